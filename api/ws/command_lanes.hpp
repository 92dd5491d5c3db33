// The lanes of the WebSocket commands that enter a product's folder (a
// batch start reads the outline from the docs folder) or wait for the
// model. A folder may lie on a share that stops answering, and a command
// thread inside such a read cannot be ended: the commands into one lane
// (the folder's file system) run at most `per_lane` at once, and the others
// wait without a thread, oldest first, until one of those leaves the lane
// or their line has stood still for the lanes' wait (a place freed counts
// the wait again, as the HTTP lanes do: both are core/lanes.hpp); then they
// are answered with their family's failure and the lane's busy code. One
// refused because the calls that do not answer hold all they may is told
// what does not answer instead, as a request is. Other products' commands,
// and commands that enter no folder, go on.
//
// Nothing here waits on the caller's thread: entering and leaving take one
// short lock, and one thread of the lanes' own answers the waits that are
// over.
#pragma once

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/lanes.hpp"

namespace qorva::ws {

class CommandLanes {
public:
    // A command's hold on its lane: handed to the next waiter once released
    // or destroyed, whichever comes first.
    class Hold {
    public:
        explicit Hold(Lanes::Pass pass) : pass_(std::move(pass)) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        void release();
        // Hands the place on as release() does, for a command that gave up
        // on what it waited for (a folder past its quiet limit): its line
        // has not moved, so the waits behind it are not counted anew.
        void release_unanswered();
        // Its place in the lanes while it holds one (for Lanes::Working).
        std::shared_ptr<Lanes::Held> held();

    private:
        std::mutex mutex_;
        Lanes::Pass pass_;
    };
    using Go = std::function<void(std::shared_ptr<Hold>)>;
    // A command not let in: `not_answering` names the lanes whose calls do
    // not answer, most places first, when those refused it; it is empty when
    // its own line stood still for the wait (or the lanes ended).
    using Refused = std::function<void(const std::vector<std::string>& not_answering)>;

    static std::shared_ptr<CommandLanes> make(std::size_t per_lane = 2,
                                              std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Commands that wait in `lanes`, another road's (the server's): one
    // line and one size per lane, whichever road comes first, and one
    // bound over the calls that do not answer for every road.
    static std::shared_ptr<CommandLanes> sharing(std::shared_ptr<Lanes> lanes, std::chrono::milliseconds wait);
    ~CommandLanes();
    CommandLanes(const CommandLanes&) = delete;
    CommandLanes& operator=(const CommandLanes&) = delete;

    // Calls `go` with the command's hold once lane `key` has room: at once
    // on this thread, or later on the thread of the command that leaves the
    // lane. `refused` is called instead once the command's line has stood
    // still for the lanes' wait (or the lanes end first), and at once when
    // the lanes refuse it (the calls that do not answer hold all they may).
    // Neither may block.
    // `rekey` tells the command's lane as of now, for lanes whose keys move.
    void enter(const std::string& key, Go go, Refused refused, Lanes::Rekey rekey = {});

    // The keys of lanes of their own may move (a share mounted over a
    // product's folder after its commands came): `epoch` grows each time
    // they do. Lanes shared with another road take the epoch that road sets
    // on them. Either way, while commands wait the keys are looked at a few
    // times a second, so a waiter behind holders that left its lane is let
    // in without another command coming. Set before use.
    void follow_moves(std::function<std::uint64_t()> epoch);

    // How many hold lane `key` and how many wait for it.
    std::pair<std::size_t, std::size_t> count(const std::string& key) const;

private:
    CommandLanes(std::shared_ptr<Lanes> lanes, std::chrono::milliseconds wait);
    void watch();

    const std::chrono::milliseconds wait_;
    const std::shared_ptr<Lanes> lanes_;
    std::weak_ptr<CommandLanes> self_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // The commands waiting, in the order they came, with their refusal.
    std::map<std::uint64_t, std::pair<std::shared_ptr<Lanes::Waiter>, Refused>> waiting_;
    std::uint64_t next_ = 0;
    bool stopping_ = false;
    std::thread watcher_;
};

}  // namespace qorva::ws
