// What a failed runner command means for the user and the agent. The error's
// code stays the runner error ("exploration.runnerFailed"); the runner's own
// code of the failure ("deviceOffline", "appNotForeground", "adbMissing")
// goes beside it as the failure's detail, a message the interface words in
// its own language and whose English fallback the agent reads.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "realtime/localized_message.hpp"

namespace qorva::exploration {

// The detail of a runner code the system has words for: code
// "server.exploration.runnerReason.<runner code>" with the English words as
// its fallback; none for any other code.
std::optional<LocalizedMessage> runner_failure_detail(std::string_view runner_code);
// The detail of a failure: of its runner code when it is a RunnerCommandError, else none.
std::optional<LocalizedMessage> runner_failure_detail(const std::exception& failure);

// A failure of the device itself or of the tool that reaches it (adb
// missing, the device offline, unauthorized or not found): nothing on its
// screen can be observed, checked or photographed until the user acts.
bool is_device_failure(std::string_view runner_code);
// A failure after which a run on the device cannot go on by itself: the
// device failures above, and the app gone from the front, not starting or
// not installed. A run that ends after one ends with it.
bool is_device_away_failure(std::string_view runner_code);

// A command the runner refused before anything reached the device (a text
// it cannot type, no such element, a disabled one): nothing was typed or
// tapped, so the action failed; it is not uncertain.
bool is_refused_before_input(std::string_view runner_code);
// Whether a failed command shows the device answering again: the runner read
// its screen (an element not found, not visible). A screen that could not
// be read or photographed, or a command refused before it reached the
// device, says nothing of whether a device that went away is back.
bool shows_device_answering(std::string_view runner_code);

// The failure as the agent reads it: the error's message, then, for a code
// with words, "[<runner code>] <words>", and the runner's own reason:
// "Exploration runner failed [deviceOffline]: The device is offline… (the device is offline)".
// Without words it is "<message>: <reason>", or the message alone.
std::string runner_failure_text(const ApiError& error, std::string_view runner_code, std::string_view reason);
// The same for any failure, reading the runner's code and reason from a RunnerCommandError.
std::string runner_failure_text(const ApiError& error);

// The error body of a request that failed so: {"code","message"[,"field"]}
// as always, then "detailI18n" when the runner's code has words.
Json runner_failure_body(const ApiError& error);

}  // namespace qorva::exploration
