// The handles of one exploration run: the command channel to the session's
// command loop and the notifier its agent run signals when it ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "services/exploration/stage.hpp"

namespace qorva::exploration {

// Runs the staged workflow from its first stage.
struct RunWorkflowCommand {};
// Continues (or with `restart` restarts) the session, from `stage` when given.
struct ContinueCommand {
    std::string notes;
    bool restart = false;
    std::optional<ExplorationStage> stage;
};
// The messages of the session command channel; the command loop may grow the set.
using ExplorationRunCommand = std::variant<RunWorkflowCommand, ContinueCommand>;

namespace detail {
struct CommandQueue {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<ExplorationRunCommand> items;
    bool receiver_open = true;
};
}  // namespace detail

// Sending never waits; it fails once the receiving loop has ended.
class CommandSender {
public:
    explicit CommandSender(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {}
    bool send(ExplorationRunCommand command) const;

private:
    std::shared_ptr<detail::CommandQueue> queue_;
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
