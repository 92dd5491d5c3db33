/*
 * Drives a separate fake provider process from a test: answers are queued on it over HTTP control
 * calls, and the requests it recorded are read back as JSON. Every script_ helper ends in
 * script(), which sends one FakeStep; the Responses helpers first wrap their item in an event
 * stream. A step has to be queued before the model request that needs it, unless wait_for_steps()
 * has allowed for waiting. The proxy class at the end is independent of the provider and works
 * through environment variables of the test process.
 */
#include "fakes/fake_llm_provider_client.hpp"

#include "support/test_support.hpp"

namespace qorva::testing {

FakeLlmProvider::FakeLlmProvider() : fake_({built_program("tests/fakes/fake_llm_provider").string(), "0"}, "fake provider") {}

std::string FakeLlmProvider::base_url(const std::string& suffix) const {
    return fake_.url(suffix);
}

void FakeLlmProvider::script(const FakeStep& step) {
    const nlohmann::json item = {{"status", step.status},
                                 {"body", step.body},
                                 {"delayMs", step.delay_ms},
                                 {"bodyDelayMs", step.body_delay_ms},
                                 {"dribbleMs", step.dribble_ms},
                                 {"contentType", step.content_type},
                                 {"headers", step.headers},
                                 {"hold", step.hold},
                                 {"match", step.match}};
    // The control body is an array of steps, so a single step travels as an array of one.
    fake_.control("POST", "/__fake/script", nlohmann::json::array({item}).dump());
}

void FakeLlmProvider::script_json(int status, const nlohmann::json& body, int delay_ms) {
    // Positional initialisation follows FakeStep's field order (status, body, delay_ms);
    // reordering those fields would break this line.
    script(FakeStep{status, body.dump(), delay_ms});
}

void FakeLlmProvider::script_chat_message(const nlohmann::json& message) {
    script_json(200, {{"choices", nlohmann::json::array({{{"index", 0}, {"message", message}}})}});
}

namespace {

// "data:" lines of server-sent events; the agent needs the item as
// "response.output_item.done" and a completion that carries an id.
std::string event_stream(const nlohmann::json& item, const std::string& response_id) {
    const nlohmann::json done = {{"type", "response.output_item.done"}, {"item", item}};
    const nlohmann::json completed = {{"type", "response.completed"}, {"response", {{"id", response_id}}}};
    // The blank line after each JSON text ends its event. dump() without indentation escapes
    // newlines inside strings, so each event stays on one "data:" line.
    return "data: " + done.dump() + "\n\ndata: " + completed.dump() + "\n\n";
}

}  // namespace

void FakeLlmProvider::script_responses_message(const std::string& text, bool hold) {
    const nlohmann::json item = {{"type", "message"},
                                 {"role", "assistant"},
                                 {"content", nlohmann::json::array({{{"type", "output_text"}, {"text", text}}})}};
    FakeStep step;
    step.body = event_stream(item, "resp_message");
    // Replaces the application/json default; status stays 200.
    step.content_type = "text/event-stream";
    step.hold = hold;
    script(step);
}

void FakeLlmProvider::script_responses_mcp_call(const std::string& call_id, const std::string& server,
                                                const std::string& tool, const nlohmann::json& arguments, bool hold,
                                                int delay_ms) {
    const nlohmann::json item = {{"type", "function_call"},
                                 {"call_id", call_id},
                                 {"name", tool},
                                 {"namespace", "mcp__" + server},
                                 {"arguments", arguments.dump()}};
    FakeStep step;
    // The response id follows the call id, so "c1" completes as "resp_c1" and different calls get
    // different ids.
    step.body = event_stream(item, "resp_" + call_id);
    step.content_type = "text/event-stream";
    step.hold = hold;
    step.delay_ms = delay_ms;
    script(step);
}

void FakeLlmProvider::script_responses_shell_call(const std::string& call_id, const std::string& command) {
    const nlohmann::json item = {{"type", "function_call"},
                                 {"call_id", call_id},
                                 {"name", "exec_command"},
                                 {"arguments", nlohmann::json{{"cmd", command}}.dump()}};
    FakeStep step;
    step.body = event_stream(item, "resp_" + call_id);
    step.content_type = "text/event-stream";
    script(step);
}

void FakeLlmProvider::release() { fake_.control("POST", "/__fake/release", ""); }

void FakeLlmProvider::wait_for_steps(std::chrono::milliseconds limit) {
    // Any coarser duration converts on the way in: two seconds arrive as 2000.
    fake_.control("POST", "/__fake/wait", nlohmann::json{{"ms", limit.count()}}.dump());
}

nlohmann::json FakeLlmProvider::requests() const {
    return nlohmann::json::parse(fake_.control("GET", "/__fake/requests", ""));
}

nlohmann::json FakeLlmProvider::last_request_body() const {
    const auto all = requests();
    if (all.empty()) throw std::runtime_error("no request reached the fake provider");
    // The body was recorded as text, so it needs a second parse, which throws when the request was
    // not JSON.
    return nlohmann::json::parse(all.back()["body"].get<std::string>());
}

OutsideRequestsThrough::OutsideRequestsThrough(const std::string& proxy_url) {
    const std::string local = "127.0.0.1,localhost,::1";
    // Both spellings are set because HTTP clients differ in which they read; libcurl, for one,
    // ignores upper-case HTTP_PROXY.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        settings_.push_back(std::make_unique<EnvGuard>(name, proxy_url));
    }
    for (const char* name : {"no_proxy", "NO_PROXY"}) settings_.push_back(std::make_unique<EnvGuard>(name, local));
}

OutsideRequestsThrough::~OutsideRequestsThrough() = default;

}  // namespace qorva::testing
