// The handles of one exploration run: the command channel to the session's
// command loop and the notifier its agent run signals when it ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <stop_token>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "services/exploration/runs/stage.hpp"

namespace qorva::exploration {

// Runs the staged workflow from its first stage.
struct RunWorkflowCommand {};
// Continues (or with `restart` restarts) the session, from `stage` when given.
struct ContinueCommand {
    std::string notes;
    bool restart = false;
    std::optional<ExplorationStage> stage;
};
// Starts (true) or leaves (false) a manual recording: the toolbar's explore.
struct SetRecordingCommand {
    bool recording = true;
};
// Stops the automatic exploration; the command loop itself takes no action on it.
struct StopAutoCommand {};
// Terminates the session.
struct StopSessionCommand {};
// The messages of the session command channel, which are also the actions
// of the page toolbar: RunWorkflowCommand is "auto", ContinueCommand "auto"
// with a request.
using ExplorationRunCommand =
    std::variant<RunWorkflowCommand, ContinueCommand, SetRecordingCommand, StopAutoCommand, StopSessionCommand>;

namespace detail {
struct CommandQueue {
    std::mutex mutex;
    std::condition_variable_any ready;
    std::deque<ExplorationRunCommand> items;
    bool receiver_open = true;
    int senders = 0;
};
}  // namespace detail

// Sending never waits; it fails once the receiving loop has ended. The
// channel closes when its last sender is gone.
class CommandSender {
public:
    explicit CommandSender(std::shared_ptr<detail::CommandQueue> queue);
    CommandSender(const CommandSender& other);
    CommandSender& operator=(const CommandSender& other);
    ~CommandSender();
    bool send(ExplorationRunCommand command) const;

private:
    void release();
    std::shared_ptr<detail::CommandQueue> queue_;
};

// What the command loop's wait ended with.
struct CommandWait {
    enum class Kind { command, timeout, stopped, closed };
    Kind kind = Kind::timeout;
    std::optional<ExplorationRunCommand> command;
};

// The command loop's end; dropping it closes the channel.
class CommandReceiver {
public:
    explicit CommandReceiver(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {}
    CommandReceiver(CommandReceiver&&) noexcept = default;
    CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
    CommandReceiver(const CommandReceiver&) = delete;
    ~CommandReceiver();
    // The next command, or none when `timeout` passes first.
    std::optional<ExplorationRunCommand> receive_for(std::chrono::milliseconds timeout);
    // Waits for a command, `deadline`, a stop request or the channel's closing,
    // whichever comes first; queued commands are taken before a closing is seen.
    CommandWait receive_until(std::chrono::steady_clock::time_point deadline, std::stop_token stop);

private:
    std::shared_ptr<detail::CommandQueue> queue_;
};

// A wake-up signal: a signal given while nobody waits is kept for the next waiter.
class RunNotifier {
public:
    void notify();
    // True when signalled within `timeout`; consumes the signal.
    bool wait_for(std::chrono::milliseconds timeout);

private:
    std::mutex mutex_;
    std::condition_variable signalled_;
    bool permit_ = false;
};

}  // namespace qorva::exploration
