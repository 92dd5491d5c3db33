#include "fakes/fake_llm_provider_client.hpp"

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "services/llm/outbound_http.hpp"
#include "support/test_support.hpp"

extern char** environ;

namespace qorva::testing {

FakeLlmProvider::FakeLlmProvider() {
    const std::string program = built_program("tests/fakes/fake_llm_provider").string();
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("0"), nullptr};
    const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        throw std::runtime_error("cannot start " + program);
    }
    FILE* out = ::fdopen(pipe_fds[0], "r");
    char line[128] = {0};
    const bool got = std::fgets(line, sizeof line, out) != nullptr;
    std::fclose(out);
    unsigned port = 0;
    if (!got || std::sscanf(line, "listening %u", &port) != 1) throw std::runtime_error("fake provider did not start");
    port_ = static_cast<unsigned short>(port);
}

FakeLlmProvider::~FakeLlmProvider() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string FakeLlmProvider::base_url(const std::string& suffix) const {
    return "http://127.0.0.1:" + std::to_string(port_) + suffix;
}

std::string FakeLlmProvider::control(const std::string& method, const std::string& path,
                                     const std::string& body) const {
    static OutboundHttpClient client;
    OutboundRequest request;
    request.method = method;
    request.url = base_url(path);
    request.body = body;
    return client.send(request).body;
}

void FakeLlmProvider::script(const FakeStep& step) {
    const nlohmann::json item = {{"status", step.status},
                                 {"body", step.body},
                                 {"delayMs", step.delay_ms},
                                 {"bodyDelayMs", step.body_delay_ms},
                                 {"contentType", step.content_type},
                                 {"headers", step.headers},
                                 {"hold", step.hold}};
    control("POST", "/__fake/script", nlohmann::json::array({item}).dump());
}

void FakeLlmProvider::script_json(int status, const nlohmann::json& body, int delay_ms) {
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
    return "data: " + done.dump() + "\n\ndata: " + completed.dump() + "\n\n";
}

}  // namespace

void FakeLlmProvider::script_responses_message(const std::string& text, bool hold) {
    const nlohmann::json item = {{"type", "message"},
                                 {"role", "assistant"},
                                 {"content", nlohmann::json::array({{{"type", "output_text"}, {"text", text}}})}};
    FakeStep step;
    step.body = event_stream(item, "resp_message");
    step.content_type = "text/event-stream";
    step.hold = hold;
    script(step);
}

void FakeLlmProvider::script_responses_mcp_call(const std::string& call_id, const std::string& server,
                                                const std::string& tool, const nlohmann::json& arguments) {
    const nlohmann::json item = {{"type", "function_call"},
                                 {"call_id", call_id},
                                 {"name", tool},
                                 {"namespace", "mcp__" + server},
                                 {"arguments", arguments.dump()}};
    FakeStep step;
    step.body = event_stream(item, "resp_" + call_id);
    step.content_type = "text/event-stream";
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

void FakeLlmProvider::release() { control("POST", "/__fake/release", ""); }

nlohmann::json FakeLlmProvider::requests() const {
    return nlohmann::json::parse(control("GET", "/__fake/requests", ""));
}

nlohmann::json FakeLlmProvider::last_request_body() const {
    const auto all = requests();
    if (all.empty()) throw std::runtime_error("no request reached the fake provider");
    return nlohmann::json::parse(all.back()["body"].get<std::string>());
}

}  // namespace qorva::testing
