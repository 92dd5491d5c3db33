#include "api/http/lanes.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "api/http/docs_folder_gate.hpp"
#include "db/write_gate.hpp"
#include "http/connection_timeouts.hpp"
#include "project_folder/folder_lane.hpp"
#include "services/cloud/client/platform_client.hpp"
#include "services/cloud/client/request_pipeline.hpp"
#include "services/llm/llm_client.hpp"
#include "services/products/folders/folder_devices.hpp"

namespace qorva {

std::shared_ptr<const WorkGate> platform_gate() {
    static const auto gate = std::make_shared<const WorkGate>(WorkGate{
        .key = [](const AppState&, const PathParams&, std::string_view) -> std::optional<std::string> {
            return "platform";
        },
        .busy_code = "platform.busy",
    });
    return gate;
}

namespace {

constexpr const char* kModelBusyCode = "model.busy";
// The provider's lane: what one model provider takes at once.
constexpr std::size_t kProviderWorkers = 4;

// A lane of the model's beside a share is that share's: its busy answer
// names the share as the cause, and it holds no more than a share's lane.
std::string_view model_busy_code_of(std::string_view key) {
    return key == kModelLane ? std::string_view(kModelBusyCode) : std::string_view(kDocsFolderBusyCode);
}
std::size_t model_workers_of(std::string_view key) { return key == kModelLane ? kProviderWorkers : 0; }

}  // namespace

std::string model_lane_of_product(const AppState& state, std::int64_t product, bool with_project) {
    const auto& devices = folder_devices(state);
    const auto docs = devices.lane(product, FolderDevices::Folder::docs);
    const auto project = with_project ? devices.lane(product, FolderDevices::Folder::project) : std::nullopt;
    const bool docs_local = docs && devices.answers_locally(*docs);
    const bool project_local = !project || devices.answers_locally(*project);
    if (docs_local && project_local) return kModelLane;
    const std::string docs_key = docs.value_or("product:" + std::to_string(product));
    return std::string(kModelLane) + "|" + docs_key + (project && *project != docs_key ? "|" + *project : std::string());
}

std::shared_ptr<const WorkGate> model_call_gate(std::string param) {
    if (param.empty()) {
        return std::make_shared<const WorkGate>(WorkGate{
            .key = [](const AppState&, const PathParams&, std::string_view) -> std::optional<std::string> {
                return kModelLane;
            },
            .busy_code = kModelBusyCode,
            .workers = kProviderWorkers,
            .retry_after_seconds = 10,
        });
    }
    return std::make_shared<const WorkGate>(WorkGate{
        .key = [param = std::move(param)](const AppState& state, const PathParams& params,
                                          std::string_view) -> std::optional<std::string> {
            const auto id = id_param(params, param);
            if (!id) return std::string(kModelLane);
            return model_lane_of_product(state, *id, false);
        },
        .busy_code = kModelBusyCode,
        .busy_code_of = model_busy_code_of,
        .workers_of = model_workers_of,
        .retry_after_seconds = 10,
    });
}

std::shared_ptr<const WorkGate> agent_run_gate(std::string param) {
    return std::make_shared<const WorkGate>(WorkGate{
        .key = [param = std::move(param)](const AppState& state, const PathParams& params,
                                          std::string_view) -> std::optional<std::string> {
            const auto id = id_param(params, param);
            if (!id) return std::string(kModelLane);
            return model_lane_of_product(state, *id, true);
        },
        .busy_code = kModelBusyCode,
        .busy_code_of = model_busy_code_of,
        .workers_of = model_workers_of,
        .retry_after_seconds = 10,
    });
}

bool lane_may_not_answer(const AppState& state, std::string_view key) {
    if (key.starts_with("product:")) return false;
    if (!key.starts_with("fs:")) return true;
    return !folder_devices(state).answers_locally(key);
}

Lanes::Group::Quiet lane_quiet(std::string_view key) {
    if (key.starts_with(kModelLane)) return {model_quiet_limit(), true};
    if (key == "platform") {
        const auto& bounds = platform_timeouts();
        return {bounds.connect + bounds.first_byte, true};
    }
    if (key == "database") return {connection_timeouts().gate, true};
    return {folder_lane_quiet_bound(), false};
}

std::string_view lane_not_answering_code(std::string_view key) {
    if (key == kModelLane) return kModelBusyCode;
    if (key == "platform") return "platform.busy";
    if (key == "database") return "database.busy";
    return kDocsFolderBusyCode;
}

std::string lane_not_answering_place(const AppState& state, std::string_view key) {
    if (key == kModelLane || key == "platform" || key == "database") return {};
    return folder_devices(state).place_of_lane(key);
}

std::size_t lane_bound(std::string_view key) { return model_workers_of(key); }

std::shared_ptr<const WorkGate> product_creation_gate() {
    static const auto gate = std::make_shared<const WorkGate>(WorkGate{
        .key = [](const AppState& state, const PathParams&, std::string_view) -> std::optional<std::string> {
            if (state.platform && state.platform->configured()) return "platform";
            if (db::database_held_elsewhere()) return "database";
            return std::nullopt;
        },
        .busy_code = "platform.busy",
        .busy_code_of = [](std::string_view key) -> std::string_view {
            return key == "database" ? "database.busy" : "platform.busy";
        },
        // The registration's and the name check's bounds, and some room.
        .wait = std::chrono::seconds(30),
    });
    return gate;
}

std::shared_ptr<const WorkGate> database_write_gate() {
    static const auto gate = std::make_shared<const WorkGate>(WorkGate{
        .key = [](const AppState&, const PathParams&,
                  std::string_view) -> std::optional<std::string> {
            if (db::database_held_elsewhere()) return "database";
            return std::nullopt;
        },
        .busy_code = "database.busy",
        // Its workers' writes wait for the other program already, each up to
        // one busy time-out in all: a write that queued behind them would
        // wait for its turn here and then that long again. Past a short
        // wait (long enough for writes that go through once the file is
        // free) it is refused at once, as a database browser may hold the
        // file for minutes.
        .wait = std::chrono::milliseconds(250),
        .retry_after_seconds = 2,
    });
    return gate;
}

}  // namespace qorva
