// Starts the fake model provider for one test and scripts it over HTTP.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/listening_fake.hpp"
#include "support/test_support.hpp"

namespace qorva::testing {

// A chat completion whose one choice is an assistant message saying `content`,
// and the same as text.
inline nlohmann::json chat_completion(const std::string& content) {
    return {{"choices", nlohmann::json::array({{{"index", 0}, {"message", {{"role", "assistant"}, {"content", content}}}}})}};
}
inline std::string chat_answer(const std::string& content) { return chat_completion(content).dump(); }

struct FakeStep {
    int status = 200;
    std::string body;
    int delay_ms = 0;
    int body_delay_ms = 0;
    std::string content_type = "application/json";
    nlohmann::json headers = nlohmann::json::object();
    bool hold = false;  // answered only after release()
    std::string match;  // when set, only a request whose body contains it takes this step
    int dribble_ms = 0;  // the body a byte at a time, this far apart
};

class FakeLlmProvider {
public:
    FakeLlmProvider();  // starts the program and waits for its port; stopped with the object
    FakeLlmProvider(const FakeLlmProvider&) = delete;
    FakeLlmProvider& operator=(const FakeLlmProvider&) = delete;

    unsigned short port() const { return fake_.port(); }
    // "http://127.0.0.1:<port>" followed by `suffix`.
    std::string base_url(const std::string& suffix = "") const;

    void script(const FakeStep& step);
    void script_json(int status, const nlohmann::json& body, int delay_ms = 0);
    // A chat completion whose first choice's message is `message`.
    void script_chat_message(const nlohmann::json& message);
    // A Responses API stream as the codex agent reads it: one finished
    // assistant message, or one call of its shell tool, then completion.
    void script_responses_message(const std::string& text, bool hold = false);
    void script_responses_shell_call(const std::string& call_id, const std::string& command);
    // A call of a tool of the MCP server `server` ("namespace" "mcp__<server>"),
    // held until release() or sent `delay_ms` late when asked.
    void script_responses_mcp_call(const std::string& call_id, const std::string& server, const std::string& tool,
                                   const nlohmann::json& arguments, bool hold = false, int delay_ms = 0);
    // Lets held answers go.
    void release();
    // From now on a model request that finds no scripted step waits up to
    // `limit` for one instead of failing at once: an agent that retries with
    // a growing pause gets its next step as soon as the test scripts it.
    void wait_for_steps(std::chrono::milliseconds limit);
    // Recorded requests: [{"method","target","headers":{lower-case name: value},"body"}].
    nlohmann::json requests() const;
    nlohmann::json last_request_body() const;

private:
    ListeningFake fake_;
};

// While it lives, this process's requests to any host but this machine go
// through the proxy at `proxy_url` (a fake on loopback, which records them
// with their full address): an attempt to reach another host shows there,
// and nothing leaves the machine. Requests to loopback go straight.
class OutsideRequestsThrough {
public:
    explicit OutsideRequestsThrough(const std::string& proxy_url);
    ~OutsideRequestsThrough();
    OutsideRequestsThrough(const OutsideRequestsThrough&) = delete;
    OutsideRequestsThrough& operator=(const OutsideRequestsThrough&) = delete;

private:
    std::vector<std::unique_ptr<EnvGuard>> settings_;
};

}  // namespace qorva::testing
