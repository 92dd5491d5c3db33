// One started runner process (agent-qorva) and the one way to speak to it:
// a JSON request line on its stdin, one answer line per request on its
// stdout, matched by id. The process runs in its own group through the
// child-process layer, so ending it ends whatever it started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace qorva {
struct AppConfig;
class SecretIndex;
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

// A minute, or the server's test setting of it (runner_command of
// QORVA_TEST_TIMEOUTS_MS).
std::chrono::milliseconds default_runner_command_limit();

struct RunnerTimeouts {
    std::chrono::milliseconds normal = default_runner_command_limit();
    std::chrono::milliseconds device_configure{300'000};  // ("mobile", "configure")
    // How long a closing runner may take to end by itself before its group is ended.
    std::chrono::milliseconds close_grace{3'000};
    // Once the session is stopped, how long a command may still take (the
    // last drain, the browser's close) before the runner's group is ended.
    std::chrono::milliseconds stop_grace{3'000};
};

// A command the runner answered with a failure: the error of its code, the
// runner's own one-line account of why (bounded, no control characters), for
// the log and for an agent choosing its next step, and the runner's own code
// of that failure ("deviceOffline", "appNotForeground"; empty when it gave
// none or one that is no plain word), which says what the user can do.
class RunnerCommandError : public ApiError {
public:
    RunnerCommandError(const ApiError& error, std::string reason, std::string runner_code = {})
        : ApiError(error), reason_(std::move(reason)), runner_code_(std::move(runner_code)) {}
    const std::string& reason() const noexcept { return reason_; }
    const std::string& runner_code() const noexcept { return runner_code_; }

private:
    std::string reason_;
    std::string runner_code_;
};

// The runner's failure text as it may be shown: control characters become
// spaces, the ends are trimmed, and it is cut to 500 bytes on a character boundary.
std::string bounded_runner_reason(std::string_view text);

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
    // ".runnerFailed", ".runnerStopped") or 500 "internal.error"; a failure
    // the runner explained is a RunnerCommandError. One caller at a time.
    Json send(std::string_view domain, std::string_view command, const Json& params);
    // Secrets a page or a device screen may show (a stored credential, a
    // cached password, what was typed into a password field): each goes to
    // the runner once, beside the next browser or mobile request (at most
    // 256 a request, the runner's limit; the rest ride on the requests after
    // it), so its answers and pictures keep them out. A restarted runner
    // gets them all again. Never logged. The answers of those requests (but
    // a picture's bytes) and the reasons of their failures are masked here
    // too, in any case and in part (core/secret_index.hpp), whatever the
    // runner found: what the server stores from them never holds a secret.
    void add_device_secrets(const std::vector<std::string>& secrets);
    // Asked before each browser or mobile request for the secrets known by
    // then (a value cached during the run included); must be cheap (it is
    // asked for every command) and must not throw.
    void set_device_secrets_source(std::function<std::vector<std::string>()> source) { secrets_source_ = std::move(source); }
    // The index of every secret the session knows so far (as of its last
    // browser or mobile request); none while there is none.
    std::shared_ptr<const SecretIndex> known_secrets_index();
    // Ties the session to the run it serves: once `stop` is requested, a
    // command in flight (or sent later) gets the stop grace to finish, then
    // the runner's group is ended and the command fails with 502
    // "exploration.runnerStopped". A page that never loads cannot hold a
    // stopped session open.
    void end_on_stop(std::stop_token stop);
    // Asks a healthy runner to close its browser, closes its input, lets it
    // end within the grace, then ends its whole group and waits for it.
    void close();
    // Replaces the process by a new one started the same way; a stopped
    // session ends its process instead and fails with "exploration.runnerStopped".
    void restart();

    bool healthy() const { return healthy_; }
    int pid() const;

    // The last failure of the device itself (or of the app on it) that the
    // runner reported for a mobile command, until a later mobile command
    // succeeded: the device is still away. A restart keeps it.
    struct DeviceFailure {
        std::string runner_code;
        std::string reason;
    };
    std::optional<DeviceFailure> device_failure() const;
    void forget_device_failure();

    struct Io;

private:
    RunnerSession(RunnerLaunch launch, RunnerTimeouts timeouts);
    void spawn_process();
    void end_process();

    std::optional<std::chrono::steady_clock::time_point> stopped_at() const;

    RunnerLaunch launch_;
    RunnerTimeouts timeouts_;
    std::shared_ptr<Io> io_;
    std::unique_ptr<process::Child> child_;
    std::atomic<std::uint64_t> next_id_{1};
    std::set<std::string> secrets_sent_;
    std::vector<std::string> secrets_pending_;
    std::unordered_set<std::string> secrets_known_;  // sent or pending
    // Built again only when a secret was added.
    std::shared_ptr<const SecretIndex> answer_index_;
    bool answer_index_stale_ = false;
    // The same index for the runner's standard error, logged on the child's
    // I/O thread.
    struct LogMask;
    std::shared_ptr<LogMask> log_mask_;
    std::function<std::vector<std::string>()> secrets_source_;
    bool healthy_ = true;
    mutable std::mutex device_failure_mutex_;
    std::optional<DeviceFailure> device_failure_;
    // The stop callback runs on the stopping thread: it reads io_ (replaced
    // by a restart) and writes stopped_at_ under this lock only.
    mutable std::mutex stop_mutex_;
    std::optional<std::chrono::steady_clock::time_point> stopped_at_;
    // Last, so it is gone before anything it touches.
    std::unique_ptr<std::stop_callback<std::function<void()>>> on_stop_;
};

// A runner session shared by the holders of one exploration session; each
// holder locks it for its own commands, one command at a time.
struct SharedRunner {
    std::mutex mutex;
    std::unique_ptr<RunnerSession> session;
};

}  // namespace qorva::exploration
