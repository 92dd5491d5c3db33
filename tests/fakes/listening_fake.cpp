/*
 * Runs a helper program as a child process and talks to it over loopback HTTP. The constructor
 * blocks until the child prints its port on a pipe, so url() and control() work as soon as the
 * object exists. The destructor ends the child and reaps it.
 */
#include "fakes/listening_fake.hpp"

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "services/llm/outbound_http.hpp"

extern char** environ;

namespace qorva::testing {

// Started directly rather than through the server's child-process layer, so
// a test that counts the server's live children does not count its fakes.
ListeningFake::ListeningFake(std::vector<std::string> argv, const std::string& name) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<char*> args;
    for (auto& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
    // Once the parent's write end is closed as well, only the child holds one, so fgets below sees
    // end of file instead of blocking when the child dies without printing.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + name);
    }
    FILE* out = ::fdopen(pipe_fds[0], "r");
    char line[128] = {0};
    const bool got = std::fgets(line, sizeof line, out) != nullptr;
    std::fclose(out);
    unsigned port = 0;
    if (!got || std::sscanf(line, "listening %u", &port) != 1) {
        // A throwing constructor never runs the destructor, so the child must be stopped here.
        stop();
        throw std::runtime_error(name + " did not start");
    }
    port_ = static_cast<unsigned short>(port);
}

ListeningFake::~ListeningFake() { stop(); }

void ListeningFake::stop() {
    // The guard makes a second call harmless and keeps kill from getting 0 or -1, which would
    // signal whole groups of processes.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

std::string ListeningFake::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string ListeningFake::control(const std::string& method, const std::string& path, const std::string& body) const {
    // One client is shared by all fakes in the test program.
    static OutboundHttpClient client;
    OutboundRequest request;
    request.method = method;
    request.url = url(path);
    request.body = body;
    return client.send(request).body;
}

}  // namespace qorva::testing
