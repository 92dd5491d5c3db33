// The server process the client started, the slot that holds it, and its
// output on the way into the client log.
#pragma once

#include <condition_variable>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "client/client_log.hpp"
#include "client/client_text.hpp"
#include "client/local_service.hpp"

namespace qorva::client {

class ClientApp;

// How long the server gets for its own clean exit (log flush, children
// ended, database closed) before it is killed.
inline constexpr std::chrono::seconds kSidecarStopGrace{10};

// What the server reports while it runs, in order.
struct SidecarEvent {
    enum class Kind { StdoutLine, StderrLine, ProcessError, Terminated };
    Kind kind = Kind::StdoutLine;
    std::string text;                // the line (without its end) or the error
    std::optional<int> exit_code;    // Terminated only
    std::optional<int> signal;       // Terminated only
};

// A started server: stop() asks it to shut down, kills it after the grace
// time, and returns once it has ended. Destroying a running one stops it.
class SidecarProcess {
public:
    virtual ~SidecarProcess() = default;
    virtual void stop() = 0;
};

struct SidecarCommand {
    std::filesystem::path program;
    std::map<std::string, std::string> env;  // set on top of the client's own
    std::chrono::milliseconds stop_grace = kSidecarStopGrace;
};

// The server program: "qorva" beside the client's own executable (beside
// the parent folder when that folder is named "deps"). Throws
// std::system_error when the client's own path cannot be read.
std::filesystem::path sidecar_program_path();

// Starts the server; `on_event` runs on a reader thread for every event,
// ending with Terminated. Throws std::runtime_error when it cannot start.
std::unique_ptr<SidecarProcess> spawn_sidecar(const SidecarCommand& command,
                                              std::function<void(const SidecarEvent&)> on_event);

// The log line and echo for each event.
void forward_sidecar_output(ClientLogger& logger, const SidecarEvent& event);
// "code=0 signal=none" style record of how the process ended.
std::string exit_status_text(const SidecarEvent& event);

// Follows the events of one start: whether the server has ended, how, and
// the last line it wrote, which for a server that gives up while starting
// is its own reason ("code=server.… description=…" on its error stream).
class SidecarWatch {
public:
    // Any thread; meant to be called for every event of the server.
    void record(const SidecarEvent& event);
    // Stop is requested on it once the server has ended.
    std::stop_token ended() const { return ended_.get_token(); }
    // Once ended: the failure shown to the user, naming the server's last
    // line (its error stream first) and how it ended. Nothing while it runs.
    std::optional<ClientText> exit_failure() const;

private:
    mutable std::mutex mutex_;
    std::string last_stdout_;
    std::string last_stderr_;
    std::optional<SidecarEvent> terminated_;
    std::stop_source ended_;
};

// The one slot for the running server and the address it serves on.
class ClientState {
public:
    // Stores the server unless the client is already ending, in which case
    // the server is stopped and false is answered.
    bool store(std::unique_ptr<SidecarProcess> process, LocalAddress address);
    // The address of the stored server, if one is stored.
    std::optional<LocalAddress> address();
    // Takes the server out and begins its stop on a thread of its own, never
    // waiting for it: a server that waits on a file system that does not
    // answer may take long to end, or never end, and the window, the event
    // loop and the single instance must not wait with it. With `final`,
    // later stores are refused.
    void stop(ClientLogger& logger, bool final);
    // Waits up to `limit` for every stop begun to end; false when a server
    // has still not ended (it is left to end on its own).
    bool wait_stopped(std::chrono::milliseconds limit);

private:
    struct Stopping {
        std::mutex mutex;
        std::condition_variable ended;
        int running = 0;
    };
    void stop_in_background(std::unique_ptr<SidecarProcess> process);

    std::mutex mutex_;
    std::unique_ptr<SidecarProcess> process_;
    std::optional<LocalAddress> address_;
    bool ending_ = false;
    std::shared_ptr<Stopping> stopping_ = std::make_shared<Stopping>();
};

// Stops the stored server, if any. Never fails.
void stop_sidecar(ClientApp& app, bool final = false);

}  // namespace qorva::client
