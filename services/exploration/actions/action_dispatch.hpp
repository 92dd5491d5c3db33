// One script action as exactly one runner command of the live session (or a
// local wait): browser actions through "execute" with a selector text,
// device actions through the mobile commands with a locator object. The
// caller holds the runner's lock; nothing here writes a record, settles or
// retries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "services/exploration/ir/records.hpp"

namespace qorva::exploration {

class RunnerSession;
struct SessionBridge;

inline constexpr std::uint64_t kBrowserWaitCapMs = 30'000;
inline constexpr std::uint64_t kMobileWaitCapMs = 60'000;

// The runner's result, "waited {n}ms" for a wait, "observed" for a device
// assert; ApiError for a refused action or a runner failure.
Json dispatch_runner_action(RunnerSession& runner, bool mobile, std::string_view action,
                            const std::optional<IrLocator>& locator, const std::optional<std::string>& value,
                            const std::optional<std::string>& expected);
// dispatch_runner_action for the bridge's device. A fill the runner answers
// as gone into a secure field is kept in the bridge's typed secrets, so an
// agent's action and a reset's setup step are masked alike later.
Json dispatch_bridge_action(SessionBridge& bridge, RunnerSession& runner, std::string_view action,
                            const std::optional<IrLocator>& locator, const std::optional<std::string>& value,
                            const std::optional<std::string>& expected);
Json dispatch_mobile_action(RunnerSession& runner, std::string_view action, const std::optional<IrLocator>& locator,
                            const std::optional<std::string>& value);

// 400 "exploration.locatorUnsupported" for ref and hypium.
std::string locator_to_selector(const IrLocator& locator);
// {"selector": …} or {"ref": …}; 400 "exploration.locatorRequired".
Json build_runner_locator(const std::optional<IrLocator>& locator);
std::uint64_t parse_wait_millis(const std::optional<std::string>& value, std::uint64_t cap = kBrowserWaitCapMs);
bool is_interaction_action(std::string_view action);

}  // namespace qorva::exploration
