// Channel logs: one JSON object per line in "<channel>.log", with secret and
// personal values replaced by "[REDACTED]" before anything is written.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/log_field.hpp"
#include "core/logging.hpp"

namespace qorva {

inline constexpr std::string_view kRedactedMarker = "[REDACTED]";

// Hands one redacted line to the writer thread, which appends it to the
// channel's file (see ChannelLogState::post_line): the caller, often a
// thread serving requests, never waits on the file system. Never fails
// towards the caller: before logging set-up, for a disabled channel, on a
// file error or while the writer is too far behind the line is dropped.
void write_channel_log(LogChannel channel, std::string_view event, Json fields);

// The line (with its line feed) that `write_channel_log` writes at `at`:
// members sorted by name at every level, "time", "level", "channel" and
// "event" set, a non-object `fields` kept under "detail".
std::string format_channel_line(LogChannel channel, std::string_view event, Json fields,
                                std::chrono::system_clock::time_point at);

// The same line as the Json overloads for an object holding `fields`, built
// without a Json tree: the exchange log writes two per request. Names must
// be distinct; anything the direct path cannot match exactly (a repeated or
// reserved name, a text needing escapes) takes the Json path.
void write_channel_log(LogChannel channel, std::string_view event, std::span<const LogField> fields);
std::string format_channel_line(LogChannel channel, std::string_view event, std::span<const LogField> fields,
                                std::chrono::system_clock::time_point at);

// Replaces the values of "key: value" / "key=value" pairs whose key is a
// secret or personal name ("token=abc" gives "token=[REDACTED]").
std::string redact_text(std::string_view text);
// Strings through redact_text, arrays and objects walked.
void redact_json_value(Json& value);
// Members with a sensitive name get "[REDACTED]" whatever their value.
void redact_json_object(Json& object);
// Whether a member name, reduced to lower-case ASCII letters and digits, is
// one of the secret or personal names.
bool is_sensitive_field_name(std::string_view name);

}  // namespace qorva
