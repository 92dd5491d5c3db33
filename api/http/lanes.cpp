#include "api/http/lanes.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "db/write_gate.hpp"
#include "services/cloud/client/platform_client.hpp"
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

std::shared_ptr<const WorkGate> model_call_gate(std::string param) {
    constexpr const char* kBusyCode = "model.busy";
    if (param.empty()) {
        return std::make_shared<const WorkGate>(WorkGate{
            .key = [](const AppState&, const PathParams&, std::string_view) -> std::optional<std::string> {
                return "model";
            },
            .busy_code = kBusyCode,
            .workers = 4,
            .retry_after_seconds = 10,
        });
    }
    return std::make_shared<const WorkGate>(WorkGate{
        .key = [param = std::move(param)](const AppState& state, const PathParams& params,
                                          std::string_view) -> std::optional<std::string> {
            const auto id = id_param(params, param);
            if (!id) return std::string("model");
            if (auto lane = folder_devices(state).lane(*id, FolderDevices::Folder::docs)) return "model|" + *lane;
            return "model|product:" + std::to_string(*id);
        },
        .busy_code = kBusyCode,
        .retry_after_seconds = 10,
    });
}

std::shared_ptr<const WorkGate> agent_run_gate(std::string param) {
    return std::make_shared<const WorkGate>(WorkGate{
        .key = [param = std::move(param)](const AppState& state, const PathParams& params,
                                          std::string_view) -> std::optional<std::string> {
            const auto id = id_param(params, param);
            if (!id) return std::string("model");
            const auto& devices = folder_devices(state);
            const std::string docs =
                devices.lane(*id, FolderDevices::Folder::docs).value_or("product:" + std::to_string(*id));
            const auto project = devices.lane(*id, FolderDevices::Folder::project);
            return "model|" + docs + (project && *project != docs ? "|" + *project : std::string());
        },
        .busy_code = "model.busy",
        .retry_after_seconds = 10,
    });
}

bool lane_may_not_answer(const AppState& state, std::string_view key) {
    if (key.starts_with("product:")) return false;
    if (!key.starts_with("fs:")) return true;
    return !folder_devices(state).answers_locally(key);
}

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
