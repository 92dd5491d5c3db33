// Helpers of the end-to-end runs with the real codex agent: where the
// build put the agent, the server set up to run it, and numbers read out
// of the tool results the agent handed back. Which processes a run left is
// `marked_processes` of the shared test support.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/server_process.hpp"
#include "tests/support/test_support.hpp"

namespace qorva::testing {

// The real server with the runner, chromium and the real agent, its
// temporary files under `root`/work/tmp and its children marked with `mark`,
// and a default multimodal model on the stand-in provider at `provider_v1`.
// Port 0 lets the system pick one, answered by the server's `port()`.
// Null, with the test failed, when it does not come up.
// `extra_env` adds to (or replaces) the server's variables.
inline std::unique_ptr<ServerProcess> start_agent_run_server(const std::filesystem::path& root, unsigned short port,
                                                             const std::string& mark, const std::string& provider_v1,
                                                             const std::map<std::string, std::string>& extra_env = {}) {
    std::map<std::string, std::string> env{{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                           {"QORVA_DATABASE_PATH", (root / "qorva.db").string()},
                                           {"TMPDIR", (root / "work" / "tmp").string()},
                                           {"QORVA_NODE_BIN", QORVA_RUNNER_NODE},
                                           {"QORVA_AGENT_QORVA_ROOT", QORVA_RUNNER_ROOT},
                                           {"QORVA_CHROME_PATH", "/usr/bin/chromium"},
                                           {"QORVA_CODEX_PATH", real_codex().string()},
                                           {"QORVA_TEST_MARK", mark}};
    for (const auto& [name, value] : extra_env) env[name] = value;
    auto server = std::make_unique<ServerProcess>(root / "work", port, std::move(env));
    if (!server->wait_until_serving()) {
        ADD_FAILURE() << server->stderr_text();
        return nullptr;
    }
    const nlohmann::json model = {{"name", "Explorer"}, {"provider", "openai"}, {"model", "test-model"},
                                  {"baseUrl", provider_v1}, {"apiKey", "sk-test-key"},
                                  {"modelType", "multimodal"}, {"useMultimodal", true}, {"disabled", false},
                                  {"isDefault", true}};
    const auto reply = http_exchange(server->port(), "POST", "/api/v1/models", model.dump(), {"Content-Type: application/json"});
    if (reply.status != 201) {
        ADD_FAILURE() << "model not added: " << reply.body;
        return nullptr;
    }
    return server;
}

// The result of the tool call `call_id` as the agent handed it back to the
// model, among the provider's recorded `requests`; none until it has.
inline std::optional<std::string> recorded_tool_output(const nlohmann::json& requests, const std::string& call_id) {
    for (const auto& request : requests) {
        const auto body = nlohmann::json::parse(request["body"].get<std::string>(), nullptr, false);
        if (!body.is_object() || !body.contains("input")) continue;
        for (const auto& item : body["input"]) {
            if (item.value("type", "") == "function_call_output" && item.value("call_id", "") == call_id) {
                return item["output"].dump();
            }
        }
    }
    return std::nullopt;
}

// One call of the server's API at `port`: its status and its body read as JSON.
inline std::pair<int, nlohmann::json> api_call(unsigned short port, const std::string& method, const std::string& path,
                                               const nlohmann::json& body = nullptr) {
    std::vector<std::string> headers;
    std::string text;
    if (!body.is_null()) {
        text = body.dump();
        headers.push_back("Content-Type: application/json");
    }
    const auto reply = http_exchange(port, method, "/api/v1" + path, text, headers);
    return {reply.status, nlohmann::json::parse(reply.body, nullptr, false)};
}

inline bool exploration_running(const std::string& status) {
    return status == "launching" || status == "ready" || status == "exploring";
}

// The result of the tool call `call_id` once the agent has handed it back
// (among `requests()`, the provider's recorded requests); until the next
// step is scripted the agent's request waits at the fake. Fails the test
// when the session ends, or two minutes pass, without it.
template <typename Requests>
std::string wait_for_tool_output(unsigned short port, Requests&& requests, const std::string& call_id) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < until) {
        if (auto output = recorded_tool_output(requests(), call_id)) return *output;
        if (!exploration_running(api_call(port, "GET", "/explore/session").second.value("status", ""))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "no result of " << call_id << ": " << api_call(port, "GET", "/explore/session").second.dump();
    return {};
}

// The live session once it has settled: ended, or its automatic run failed
// or cancelled (which leaves the session open); at most three minutes.
inline nlohmann::json wait_for_settled_exploration(unsigned short port) {
    nlohmann::json live;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < until) {
        live = api_call(port, "GET", "/explore/session").second;
        const auto stage = live.value("stageStatus", "");
        if (stage == "failed" || stage == "cancelled") break;
        if (!exploration_running(live.value("status", ""))) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return live;
}

// The digits that follow `key` (within a few characters) in `text`.
inline std::optional<std::int64_t> number_after(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    auto digit = text.find_first_of("0123456789", at + key.size());
    if (digit == std::string::npos || digit > at + key.size() + 6) return std::nullopt;
    const auto end = text.find_first_not_of("0123456789", digit);
    return std::stoll(text.substr(digit, end == std::string::npos ? std::string::npos : end - digit));
}

}  // namespace qorva::testing
