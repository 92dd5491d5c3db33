// The readiness routes over a real database, a temporary working folder and
// a PATH and environment the test controls.
#pragma once

#include <memory>

#include "api/http/readiness.hpp"
#include "support/test_app.hpp"
#include "support/route_client.hpp"
#include "services/tool_setup/install_progress.hpp"
#include "services/tool_setup/tools_test_support.hpp"

namespace qorva::testing {

struct ToolsRouteFixture {
    TempDir dir;
    // Only what the test puts there is on PATH; no Node or runner from the machine.
    EnvGuard path{"PATH", (dir / "bin").string()};
    EnvGuard node{"QORVA_NODE_BIN", std::nullopt};
    EnvGuard old_node{"PELMORA_LITE_NODE_BIN", std::nullopt};
    EnvGuard root1{"QORVA_AGENT_QORVA_ROOT", std::nullopt};
    EnvGuard root2{"QORVA_AGENT_RUNNER_ROOT", std::nullopt};
    EnvGuard root3{"PELMORA_LITE_AGENT_QORVA_ROOT", std::nullopt};
    EnvGuard root4{"PELMORA_LITE_AGENT_RUNNER_ROOT", std::nullopt};
    EnvGuard codex{"QORVA_CODEX_PATH", std::nullopt};
    // Nothing listens here, so the manifest cannot be fetched unless a test says so.
    EnvGuard manifest{"QORVA_TOOLS_MANIFEST_URL", "http://127.0.0.1:" + std::to_string(free_loopback_port()) + "/m.json"};
    AppState state;
    std::unique_ptr<RouteClient> client;

    ToolsRouteFixture() {
        std::filesystem::create_directories(dir / "bin");
        state = test_app_state(
            dir, {.data_root = "work/data", .configure = [&](AppConfig& config) { config = tools_test_config(dir); }});
        put_feature_state(state, std::make_shared<InstallProgressStore>());
        RouteTable routes;
        register_readiness_routes(routes);
        client = std::make_unique<RouteClient>(state, std::move(routes));
    }

    const AppConfig& config() const { return *state.config; }
    std::filesystem::path tools() const { return config().workdir / "tools"; }

    nlohmann::json readiness() const {
        const auto response = client->send("GET", "/settings/readiness");
        EXPECT_EQ(response.status, 200) << response.body;
        return RouteClient::body_of(response);
    }

    static nlohmann::json entry(const nlohmann::json& report, const std::string& key) {
        for (const auto& item : report["dependencies"]) {
            if (item["key"] == key) return item;
        }
        return nullptr;
    }
};

}  // namespace qorva::testing
