// The requests that drive the live session through the bridge: one action,
// a batch of form actions, an extra screenshot and a progress report. The
// MCP tools read them from their arguments, the HTTP routes from the body;
// readers throw JsonShapeError with the first fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/ir/records.hpp"
#include "services/exploration/runs/stage.hpp"

namespace qorva::exploration {

enum class ScreenshotMode { None, Before, After, Both };

struct BridgeActInput {
    std::string request_id;
    std::string ir_scenario_id;
    std::int32_t ir_step_index = 0;
    IrAction action = IrAction::Click;
    std::optional<IrLocator> locator;
    std::optional<std::string> value;
    std::optional<std::string> expected;
    std::string description;
    ScreenshotMode screenshot = ScreenshotMode::None;
};

struct BatchActBridgeAction {
    std::string ir_scenario_id;
    std::int32_t ir_step_index = 0;
    IrAction action = IrAction::Click;
    std::optional<IrLocator> locator;
    std::optional<std::string> value;
    std::optional<std::string> expected;
    std::string description;
};

struct BatchActBridgeInput {
    std::string request_id;
    std::vector<BatchActBridgeAction> actions;
};

struct BridgeScreenshotInput {
    bool full_page = false;
    std::optional<std::string> scenario_id;
    std::optional<std::string> description;
};

struct BridgeProgressInput {
    ExplorationStage stage = ExplorationStage::UiDraft;
    StageStatus status = StageStatus::Running;
    std::optional<std::string> ir_scenario_id;
    std::optional<std::int64_t> ir_step_index;
    std::optional<std::int64_t> step_total;
    std::optional<std::string> detail;
    std::optional<std::string> artifact;
    std::optional<std::int64_t> completed_scenarios;
    std::optional<std::int64_t> total_scenarios;
    std::optional<std::int64_t> elapsed_seconds;
};

std::string_view to_text(ScreenshotMode mode);
ScreenshotMode deserialize_screenshot_mode(const Json& value, const std::string& path = {});
Json screenshot_mode_to_json(ScreenshotMode mode);

BridgeActInput deserialize_bridge_act_input(const Json& value);
BatchActBridgeInput deserialize_batch_act_bridge_input(const Json& value);
BatchActBridgeAction deserialize_batch_act_bridge_action(const Json& value, const std::string& path = {});
BridgeScreenshotInput deserialize_bridge_screenshot_input(const Json& value);
BridgeProgressInput deserialize_bridge_progress_input(const Json& value);

// The input schemas the exploration tools publish: "properties" sorted by
// name, "required" in member order, defaults written, aliases not
// advertised; named types inline.
Json ir_action_schema();
Json bridge_act_input_schema();
Json batch_act_bridge_action_schema();
Json batch_act_bridge_input_schema();
Json bridge_screenshot_input_schema();
Json bridge_progress_input_schema();

}  // namespace qorva::exploration
