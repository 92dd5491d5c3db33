// The lanes of the WebSocket commands that enter a product's folder (a
// batch start reads the outline from the docs folder). A folder may lie on
// a share that stops answering, and a command thread inside such a read
// cannot be ended: the commands into one lane (the folder's file system)
// run at most `per_lane` at once, and the others wait without a thread,
// oldest first, until one of those leaves the lane or their wait is over;
// then they are answered with their family's failure and the lane's busy
// code. Other products' commands, and commands that enter no folder, go on.
//
// Nothing here waits on the caller's thread: entering and leaving take one
// short lock, and one thread of the lanes' own answers the waits that are
// over.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace qorva::ws {

class CommandLanes {
public:
    // A command's hold on its lane: handed to the next waiter once released
    // or destroyed, whichever comes first.
    class Hold {
    public:
        Hold(std::weak_ptr<CommandLanes> lanes, std::string key) : lanes_(std::move(lanes)), key_(std::move(key)) {}
        ~Hold() { release(); }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        void release();

    private:
        std::weak_ptr<CommandLanes> lanes_;
        std::string key_;
        std::once_flag released_;
    };
    using Go = std::function<void(std::shared_ptr<Hold>)>;

    static std::shared_ptr<CommandLanes> make(std::size_t per_lane = 2,
                                              std::chrono::milliseconds wait = std::chrono::seconds(10));
    ~CommandLanes();
    CommandLanes(const CommandLanes&) = delete;
    CommandLanes& operator=(const CommandLanes&) = delete;

    // Calls `go` with the command's hold once lane `key` has room: at once
    // on this thread, or later on the thread of the command that leaves the
    // lane. `too_long` is called instead once the command has waited the
    // lanes' wait (or the lanes end first). Neither may block.
    void enter(const std::string& key, Go go, std::function<void()> too_long);

    // How many hold lane `key` and how many wait for it.
    std::pair<std::size_t, std::size_t> count(const std::string& key) const;

private:
    CommandLanes(std::size_t per_lane, std::chrono::milliseconds wait);
    struct Waiter {
        Go go;
        std::function<void()> too_long;
        std::chrono::steady_clock::time_point until;
    };
    struct Lane {
        std::size_t holders = 0;
        std::deque<Waiter> waiting;
    };
    void leave(const std::string& key);
    void watch();

    const std::size_t per_lane_;
    const std::chrono::milliseconds wait_;
    std::weak_ptr<CommandLanes> self_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, Lane> lanes_;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace qorva::ws
