#include "fakes/fake_platform_client.hpp"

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

FakePlatform::FakePlatform() {
    const std::string program = built_program("tests/fakes/fake_platform").string();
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
    if (!got || std::sscanf(line, "listening %u", &port) != 1) throw std::runtime_error("fake platform did not start");
    port_ = static_cast<unsigned short>(port);
}

FakePlatform::~FakePlatform() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string FakePlatform::base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/pfx"; }

std::string FakePlatform::control(const std::string& method, const std::string& path, const std::string& body) const {
    static OutboundHttpClient client;
    OutboundRequest request;
    request.method = method;
    request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    request.body = body;
    return client.send(request).body;
}

void FakePlatform::script(const PlatformStep& step) {
    const nlohmann::json item = {{"path", step.path},
                                 {"method", step.method},
                                 {"status", step.status},
                                 {"body", step.raw_body.empty() ? step.body.dump() : step.raw_body},
                                 {"delayMs", step.delay_ms},
                                 {"redirect", step.redirect},
                                 {"repeat", step.repeat}};
    control("POST", "/__fake/script", nlohmann::json::array({item}).dump());
}

nlohmann::json FakePlatform::requests() const {
    return nlohmann::json::parse(control("GET", "/__fake/requests", ""));
}

nlohmann::json FakePlatform::requests_to(const std::string& path) const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& request : requests()) {
        std::string target = request["target"].get<std::string>();
        target = target.substr(0, target.find('?'));
        if (target.size() >= path.size() && target.compare(target.size() - path.size(), path.size(), path) == 0) {
            out.push_back(request);
        }
    }
    return out;
}

int FakePlatform::registrations() const {
    return nlohmann::json::parse(control("GET", "/__fake/stats", ""))["registrations"].get<int>();
}

void FakePlatform::reset() { control("POST", "/__fake/reset", ""); }

}  // namespace qorva::testing
