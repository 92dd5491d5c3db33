// One started runner process (agent-qorva) and the one way to speak to it:
// a JSON request line on its stdin, one answer line per request on its
// stdout, matched by id. The process runs in its own group through the
// child-process layer, so ending it ends whatever it started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "server/json.hpp"

namespace qorva {
struct AppConfig;
namespace process {
class Child;
}
}  // namespace qorva

namespace qorva::exploration {

// How a runner process is started; kept so the session can be restarted.
struct RunnerLaunch {
    std::filesystem::path program;       // the Node program
    std::filesystem::path entry_script;  // its only argument
    std::filesystem::path working_dir;   // the runner root
};

struct RunnerTimeouts {
    std::chrono::milliseconds normal{60'000};
    std::chrono::milliseconds device_configure{300'000};  // ("mobile", "configure")
    // How long a closing runner may take to end by itself before its group is ended.
    std::chrono::milliseconds close_grace{3'000};
};

// An answer line longer than this fails the waiting request and the session.
inline constexpr std::size_t kRunnerLineCap = 64u << 20;

class RunnerSession {
public:
    // Finds the runner and its Node, spawns it; 502 "exploration.runnerUnavailable".
    static std::unique_ptr<RunnerSession> start(const AppConfig& config, RunnerTimeouts timeouts = {});
    static std::unique_ptr<RunnerSession> spawn(const RunnerLaunch& launch, RunnerTimeouts timeouts = {});
    // Ends the process group when it still runs (no close command).
    ~RunnerSession();
    RunnerSession(const RunnerSession&) = delete;
    RunnerSession& operator=(const RunnerSession&) = delete;

    // One request and its answer: the result (null when absent) or an
    // ApiError of status 502 ("exploration.runnerUnhealthy", ".runnerTimeout",
    // ".runnerFailed") or 500 "internal.error". One caller at a time.
    Json send(std::string_view domain, std::string_view command, const Json& params);
    // Asks a healthy runner to close its browser, closes its input, lets it
    // end within the grace, then ends its whole group and waits for it.
    void close();
    // Replaces the process by a new one started the same way.
    void restart();

    bool healthy() const { return healthy_; }
    int pid() const;

    struct Io;

private:
    RunnerSession(RunnerLaunch launch, RunnerTimeouts timeouts);
    void spawn_process();
    void end_process();

    RunnerLaunch launch_;
    RunnerTimeouts timeouts_;
    std::shared_ptr<Io> io_;
    std::unique_ptr<process::Child> child_;
    std::atomic<std::uint64_t> next_id_{1};
    bool healthy_ = true;
};

// A runner session shared by the holders of one exploration session; each
// holder locks it for its own commands, one command at a time.
struct SharedRunner {
    std::mutex mutex;
    std::unique_ptr<RunnerSession> session;
};

}  // namespace qorva::exploration
