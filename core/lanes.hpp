// Lanes: named lines of work on something that may be slow or stop
// answering (a file system, a peer). A lane lets at most its bound of
// holders in at once; the others wait in its line, oldest first, holding no
// thread, and a place freed goes on to the oldest waiter. HTTP requests,
// WebSocket commands and export jobs all wait here.
//
// A wait follows its line: it is over once the line has not moved for the
// caller's wait, counted from the later of the waiter's entry and the last
// place its lane freed (deadline()). A long line that keeps moving is waited
// out however loaded the machine; a line whose holders never leave still
// ends every wait in time, and so does one whose holders leave only at
// their own bounds, their peer never answering (Pass::release_unanswered).
//
// The lanes of things that may not answer may form one group with a cap on
// what all of them hold at once (Group), so that many such lanes together
// cannot take the threads the rest of the program needs: past the cap an
// entry is refused at once (refuse_surplus) or waits for a place of the
// group, oldest first across its lanes.
//
// A group that knows its lanes' quiet bounds (Group::quiet) counts against
// its cap only the places held by calls that are not answering now: a
// holder that went its lane's quiet bound without an answer (a place freed
// with one, or a call answered: Lanes::answered), or one in a lane whose
// line has stood still that long, counted from the last sign of any call
// inside it (its entry, a byte, a place freed), never from a waiter's own
// entry: a line behind slow calls that keep answering is moving. A peer
// with bounds of its own (the model, the platform) answers until its bound
// says otherwise; a folder's file system, of which there may be any number,
// answers once it has answered (so that many shares that hang at once are
// caught at their first calls).
//
// Once the cap is reached, an entry is refused at once only when its own
// lane was asked and did not answer: a call of it went the lane's quiet
// bound without an answer (still inside, or given up at its own bound
// within the last quiet bound; past that it is tried again). The sign "no answer lately" alone also means a
// lane nobody asked for a while (a healthy share left idle, or not read
// since the start), so a file system not heard from lately is tried: one
// call goes in, the others of its lane wait in its line behind it (within
// their own wait) and come in as soon as it answers. Tries of different
// lanes go one at a time past the cap, each for its quiet bound at most, so
// that many shares that hang together take one worker each at that pace;
// an entry waiting for its lane's try waits, it is never refused for what
// other lanes hold.
//
// A lane's key may move (a share mounted over a folder): with an epoch set,
// the holders and waiters that named a rekey are counted where their rule
// keys them now, once the epoch has grown.
//
// Nothing here waits: entering, leaving and giving up take one short lock;
// a waiter let in is told through its `granted` call, on the thread that
// freed the place, outside the lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qorva {

class Lanes : public std::enable_shared_from_this<Lanes> {
public:
    using Clock = std::chrono::steady_clock;
    // An entry's lane as its rule tells it now; nothing keeps it where it is.
    using Rekey = std::function<std::optional<std::string>()>;
    // How often a caller whose lanes' keys may move looks (follow()) while
    // entries wait: one kept behind holders that went elsewhere is let in.
    static constexpr std::chrono::milliseconds kFollowLook{250};

    struct Waiter;
    // Told once, outside the lock, when the waiter was let in: it holds its
    // lane from then on and must take() its pass (or let stop_waiting()
    // hand it on).
    using Granted = std::function<void(const std::shared_ptr<Waiter>&)>;

    struct Waiter {
        // Under the lanes' lock.
        bool granted = false;
        std::string key;  // the lane it waits in now
        std::size_t workers = 0;
        Rekey rekey;
        Granted on_granted;
        Clock::time_point since;
        std::uint64_t ticket = 0;
    };

    // A hold on a lane, under the lanes' lock: the lane it is counted in may
    // change while it holds it.
    struct Held {
        std::string key;
        std::size_t workers = 0;
        Rekey rekey;
        // When it came in, and when what it waits on last answered (0:
        // not yet), as counts of Clock ticks; told from any thread
        // (answered()).
        Clock::time_point since{};
        std::atomic<Clock::rep> last_answer{0};
    };

    // Tells the holder the calling thread works for (Working), if any, that
    // the peer it waits on answered: a byte came. Elsewhere it does
    // nothing. (A folder's calls tell nothing here: the walk to a share
    // answers on the local disk before it reaches the share, so a folder's
    // lane answers only by a place freed with an answer.)
    static void answered() noexcept;
    // While it lives, answered() on this thread is told to `held`; the one
    // before comes back after it.
    class Working {
    public:
        explicit Working(std::shared_ptr<Held> held) noexcept;
        ~Working();
        Working(const Working&) = delete;
        Working& operator=(const Working&) = delete;
        // The holder this thread works for now (null: none), to hand to a
        // thread that works for it.
        static std::shared_ptr<Held> current();

    private:
        std::shared_ptr<Held> held_;
        std::shared_ptr<Held> before_;
    };

    // One holder's place in its lane; handed on when destroyed or released.
    class Pass {
    public:
        Pass() = default;
        Pass(Pass&& other) noexcept
            : lanes_(std::move(other.lanes_)), held_(std::move(other.held_)) {}
        Pass& operator=(Pass&& other) noexcept {
            if (this != &other) {
                release();
                lanes_ = std::move(other.lanes_);
                held_ = std::move(other.held_);
            }
            return *this;
        }
        ~Pass() { release(); }
        void release();
        // Hands the place on as release() does, but as the end of a holder
        // whose peer never answered (it gave up at its own bound): the line
        // has not moved, so the waiters' waits are counted on as before. A
        // line behind a peer that answers nobody ends its waits in time,
        // though its holders leave one by one at their bounds.
        void release_unanswered();
        explicit operator bool() const { return held_ != nullptr; }
        // Its hold, for a Working scope on the thread that works for it.
        const std::shared_ptr<Held>& held() const { return held_; }

    private:
        friend class Lanes;
        Pass(std::shared_ptr<Lanes> lanes, std::shared_ptr<Held> held)
            : lanes_(std::move(lanes)), held_(std::move(held)) {}
        std::shared_ptr<Lanes> lanes_;
        std::shared_ptr<Held> held_;
    };

    // The lanes of things that may not answer, bounded together.
    struct Group {
        std::function<bool(std::string_view key)> member;  // unset: no group
        std::size_t cap = 0;                               // what its lanes hold at once
        // Past the cap: refused at once (a request that answers "busy, try
        // again"), or queued for a place of the group (a job).
        bool refuse_surplus = true;
        // The quiet bound of lane `key`: how long a call there may go
        // without an answer and still count as answering, and whether it
        // counts as answering from its entry (a peer with bounds of its
        // own) or only once its lane has answered (a file system). Set,
        // the cap counts only what does not answer now (see above); unset,
        // every place held.
        struct Quiet {
            Clock::duration bound{};
            bool answering_from_entry = true;
        };
        std::function<Quiet(std::string_view key)> quiet;
    };

    // `workers`: a lane's bound when its first holder names 0.
    static std::shared_ptr<Lanes> make(std::size_t workers);
    static std::shared_ptr<Lanes> make(std::size_t workers, Group group);

    // The lanes' keys may move: `epoch` grows each time they do (see above).
    // Set before use.
    void set_epoch(std::function<std::uint64_t()> epoch);
    // The bound of lane `key` when its entry names 0, whoever enters it
    // first: every road into a lane finds it the same size. Set before use.
    void set_bounds(std::function<std::size_t(std::string_view key)> bound_of);

    // An entry: a pass when it was let in at once, a waiter when it waits in
    // the line, neither when its group is full and refuses the surplus.
    struct Entry {
        Pass pass;
        std::shared_ptr<Waiter> waiter;
        // Refused: its own lane, which was asked and did not answer, then
        // the others whose calls are not answering, most places first,
        // that reached the group's cap.
        std::vector<std::string> not_answering;
        bool refused() const { return !pass && !waiter; }
    };
    // `workers` is the lane's bound (0: the default) as its first holder
    // named it.
    Entry enter(const std::string& key, std::size_t workers = 0, Rekey rekey = {}, Granted granted = {});

    // When the wait of `waiter` is over for a caller that waits `wait`
    // while its line stands still: `wait` after the later of its entry and
    // the last move of what it waits for (its lane's last freed place, or,
    // while its lane has room, its group's).
    Clock::time_point deadline(const std::shared_ptr<Waiter>& waiter, Clock::duration wait) const;

    // A waiter that stops waiting: true when it was let in meanwhile (it
    // holds its lane and must take its pass), false when it left the line.
    bool stop_waiting(const std::shared_ptr<Waiter>& waiter);
    // The pass of a waiter that was let in.
    Pass take(const std::shared_ptr<Waiter>& waiter);

    // How many hold lane `key` and how many wait for it.
    std::pair<std::size_t, std::size_t> count(const std::string& key) const;
    // How many hold a lane of the group.
    std::size_t group_held() const;
    // How many places of the group's lanes are held by calls that are not
    // answering now (every place held, for a group without quiet bounds).
    std::size_t group_not_answering() const;
    // Whether `key` is a lane of the group.
    bool grouped(std::string_view key) const;
    // Whether lane `key` answered within its quiet bound: a place freed
    // with an answer, or a holder that was answered (a lane outside the
    // group always does).
    bool answering_now(const std::string& key) const;
    // Whether the group counts only what does not answer now: its waiters
    // may be let in by time passing alone (a try that went its bound), so
    // they look now and then (follow()).
    bool counts_quiet() const { return group_.member && group_.quiet != nullptr; }

    // Counts every entry in its lane as told now: at once (rekey), or when
    // the epoch has grown since it was last looked at (follow). follow()
    // also lets in the waiters whose room came with time (a try over).
    void rekey();
    void follow();

    Lanes(const Lanes&) = delete;
    Lanes& operator=(const Lanes&) = delete;

private:
    Lanes(std::size_t workers, Group group);

    struct Lane {
        std::size_t bound = 1;
        std::size_t holders = 0;
        bool grouped = false;
        Group::Quiet quiet{};
        // When it last freed a place with an answer, or a holder that left
        // had been answered.
        Clock::time_point answered{};
        // When a call of it last left at its own bound without an answer
        // (a file system's only).
        Clock::time_point gave_up{};
        std::deque<std::shared_ptr<Waiter>> waiting;
        Clock::time_point last_freed{};
    };
    using Wake = std::vector<std::shared_ptr<Waiter>>;

    static std::shared_ptr<Held> make_held(std::string key, std::size_t workers);
    // `counted`: made by make_held and counted already (enter).
    std::shared_ptr<Held> hold(std::string key, Rekey rekey, std::size_t workers,
                               std::shared_ptr<Held> counted = nullptr);
    // `moved`: the holder ended with an answer, so its line has moved.
    void leave(const std::shared_ptr<Held>& held, bool moved = true);
    Lane& lane_locked(const std::string& key, std::size_t workers);
    // What an entry into lane `key` may do now: come in, come in as the
    // lane's try, wait in its line, or be refused at once.
    enum class Admission { room, try_first, wait, refuse };
    Admission admission_locked(const std::string& key, const Lane& lane, Clock::time_point now) const;
    bool has_room_locked(const std::string& key, const Lane& lane, Clock::time_point now) const;
    // One holder more in `key`, let in under `admission`.
    void admit_holder_locked(const std::string& key, Lane& lane, Admission admission, Clock::time_point now);
    void add_holder_locked(Lane& lane);
    void drop_holder_locked(Lane& lane, bool freed);
    // One holder less in `key`; the places it frees go to the oldest waiters.
    // `moved`: whether the line counts as having moved (see deadline()).
    void free_place_locked(const std::string& key, Wake& wake, bool moved = true);
    // Lets the oldest waiters in wherever there is room.
    void admit_locked(const std::string& key, Lane& lane, Wake& wake);
    // The same over every grouped lane with waiters, oldest first: room
    // that came elsewhere (a try over, the cap no longer full).
    void admit_quiet_locked(Wake& wake);
    void admit_group_locked(Wake& wake);
    void drop_if_empty_locked(const std::string& key);
    void remember_answer_locked(const std::string& key, Clock::time_point when);
    void remember_give_up_locked(const std::string& key, Clock::time_point when);
    static constexpr std::size_t kRememberedAnswers = 1024;
    static constexpr std::chrono::minutes kForgetAnswersAfter{30};
    bool lane_admits_locked(const Lane& lane) const;
    // The lanes whose places are held by calls not answering now, with how
    // many, and their sum.
    std::size_t not_answering_locked(Clock::time_point now, std::vector<std::pair<std::string, std::size_t>>* lanes) const;
    bool answering_now_locked(const std::string& key, const Lane& lane, Clock::time_point now) const;
    // When lane `key` last answered: a place freed with an answer, or one
    // of its holders answered.
    Clock::time_point lane_answered_locked(const std::string& key, const Lane& lane) const;
    // The last sign of life of lane `key`'s calls: a place freed, an
    // answer, a holder's entry.
    Clock::time_point last_sign_locked(const std::string& key, const Lane& lane) const;
    bool standing_still_locked(const std::string& key, const Lane& lane, Clock::time_point now) const;
    // Whether a call of lane `key` went its quiet bound without an answer.
    bool asked_unanswered_locked(const std::string& key, const Lane& lane, Clock::time_point now) const;
    // Whether a file system not heard from lately may try a call now: one
    // at a time past the cap, each until it answers or for its quiet bound
    // at most.
    bool may_try_locked(Clock::time_point now) const;
    void rekey_locked(Wake& wake);
    void check_epoch_locked(Wake& wake);
    static void tell(Wake& wake);

    const std::size_t default_workers_;
    const Group group_;
    std::function<std::uint64_t()> epoch_;
    std::function<std::size_t(std::string_view)> bound_of_;
    mutable std::mutex mutex_;
    std::uint64_t seen_epoch_ = 0;
    std::uint64_t next_ticket_ = 0;
    std::size_t group_holders_ = 0;
    Clock::time_point group_last_freed_{};
    std::unordered_map<std::string, Lane> lanes_;
    // The holds that follow their lane.
    std::unordered_set<std::shared_ptr<Held>> following_;
    // Every hold of a grouped lane, while the group counts what does not
    // answer.
    std::unordered_set<std::shared_ptr<Held>> grouped_holds_;
    // When each grouped lane last answered, kept while the lane is empty
    // too, so a lane that answered a moment ago is known to answer when its
    // next call comes.
    std::unordered_map<std::string, Clock::time_point> answered_;
    // When a call of each grouped file system last gave up unanswered, kept
    // the same way: its lane was asked and did not answer, though nobody
    // holds it now.
    std::unordered_map<std::string, Clock::time_point> gave_up_;
    // The lane of the last try of a file system not heard from, let in
    // past the cap; over once the lane is empty or its quiet bound is.
    std::string trying_key_;
    Clock::time_point trying_since_{};
    Clock::duration trying_bound_{};
};

}  // namespace qorva
