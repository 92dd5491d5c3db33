#include "core/lanes.hpp"

#include <algorithm>

namespace qorva {

namespace {

// The holder this thread works for.
thread_local std::shared_ptr<Lanes::Held> t_working;

}  // namespace

void Lanes::answered() noexcept {
    if (t_working) t_working->last_answer.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
}

Lanes::Working::Working(std::shared_ptr<Held> held) noexcept : held_(std::move(held)), before_(t_working) {
    t_working = held_;
}

Lanes::Working::~Working() { t_working = std::move(before_); }

std::shared_ptr<Lanes::Held> Lanes::Working::current() { return t_working; }

void Lanes::Pass::release() {
    if (lanes_ != nullptr && held_ != nullptr) lanes_->leave(held_);
    lanes_.reset();
    held_.reset();
}

void Lanes::Pass::release_unanswered() {
    if (lanes_ != nullptr && held_ != nullptr) lanes_->leave(held_, false);
    lanes_.reset();
    held_.reset();
}

std::shared_ptr<Lanes> Lanes::make(std::size_t workers) { return make(workers, Group{}); }

std::shared_ptr<Lanes> Lanes::make(std::size_t workers, Group group) {
    return std::shared_ptr<Lanes>(new Lanes(workers, std::move(group)));
}

Lanes::Lanes(std::size_t workers, Group group)
    : default_workers_(workers == 0 ? 1 : workers), group_(std::move(group)) {}

void Lanes::set_epoch(std::function<std::uint64_t()> epoch) {
    std::lock_guard lock(mutex_);
    epoch_ = std::move(epoch);
}

void Lanes::set_bounds(std::function<std::size_t(std::string_view key)> bound_of) {
    std::lock_guard lock(mutex_);
    bound_of_ = std::move(bound_of);
}

Lanes::Lane& Lanes::lane_locked(const std::string& key, std::size_t workers) {
    auto [found, made] = lanes_.try_emplace(key);
    if (made) {
        Lane& lane = found->second;
        if (workers == 0 && bound_of_) workers = bound_of_(key);
        lane.bound = workers == 0 ? default_workers_ : workers;
        lane.grouped = group_.member && group_.member(key);
        if (lane.grouped && counts_quiet()) {
            lane.quiet = group_.quiet(key);
            if (const auto answered = answered_.find(key); answered != answered_.end()) {
                lane.answered = answered->second;
            }
            if (const auto gave_up = gave_up_.find(key); gave_up != gave_up_.end()) lane.gave_up = gave_up->second;
        }
    }
    return found->second;
}

// A group that counts what does not answer bounds nobody's room: its cap
// refuses entries (enter), it never keeps a place from a lane's line.
bool Lanes::lane_admits_locked(const Lane& lane) const { return !lane.grouped || counts_quiet(); }

bool Lanes::has_room_locked(const std::string& key, const Lane& lane, Clock::time_point now) const {
    const Admission admission = admission_locked(key, lane, now);
    return admission == Admission::room || admission == Admission::try_first;
}

namespace {

Lanes::Clock::time_point answer_of(const Lanes::Held& held) {
    return Lanes::Clock::time_point(Lanes::Clock::duration(held.last_answer.load(std::memory_order_relaxed)));
}

}  // namespace

Lanes::Clock::time_point Lanes::lane_answered_locked(const std::string& key, const Lane& lane) const {
    Clock::time_point answered = lane.answered;
    for (const auto& held : grouped_holds_) {
        if (held->key == key) answered = std::max(answered, answer_of(*held));
    }
    return answered;
}

Lanes::Clock::time_point Lanes::last_sign_locked(const std::string& key, const Lane& lane) const {
    Clock::time_point last = std::max(lane.last_freed, lane.answered);
    for (const auto& held : grouped_holds_) {
        if (held->key == key) last = std::max({last, held->since, answer_of(*held)});
    }
    return last;
}

// The sign read: no call of the lane has shown life (come in, answered,
// left) for its quiet bound while others wait for it. A waiter's own entry
// is no sign of the calls ahead: a line behind slow calls that keep
// answering (a model streaming for minutes) has waiters older than the
// bound and still moves.
bool Lanes::standing_still_locked(const std::string& key, const Lane& lane, Clock::time_point now) const {
    return lane.holders > 0 && !lane.waiting.empty() && now - last_sign_locked(key, lane) >= lane.quiet.bound;
}

// The sign read: one of the lane's calls has been inside for its quiet
// bound and the lane has not answered within it either. Asked of a lane
// that is not answering now only.
bool Lanes::asked_unanswered_locked(const std::string& key, const Lane& lane, Clock::time_point now) const {
    if (standing_still_locked(key, lane, now)) return true;
    if (lane.gave_up > lane_answered_locked(key, lane) && now - lane.gave_up < lane.quiet.bound) return true;
    for (const auto& held : grouped_holds_) {
        if (held->key == key && now - held->since >= lane.quiet.bound) return true;
    }
    return false;
}

std::size_t Lanes::not_answering_locked(Clock::time_point now,
                                        std::vector<std::pair<std::string, std::size_t>>* found) const {
    std::unordered_map<std::string, std::size_t> by_lane;
    if (!counts_quiet()) {
        for (const auto& [key, lane] : lanes_) {
            if (lane.grouped && lane.holders > 0) by_lane[key] = lane.holders;
        }
    } else {
        std::unordered_map<std::string, Clock::time_point> answered;
        for (const auto& [key, lane] : lanes_) {
            if (!lane.grouped || lane.holders == 0) continue;
            // A line that has stood still for its quiet bound: all its places.
            if (standing_still_locked(key, lane, now)) by_lane[key] = lane.holders;
            else answered[key] = lane.answered;
        }
        std::unordered_map<std::string, std::size_t> registered;
        for (const auto& held : grouped_holds_) {
            if (const auto at = answered.find(held->key); at != answered.end()) {
                at->second = std::max(at->second, answer_of(*held));
                ++registered[held->key];
            }
        }
        // Let in from the line but not yet taken: counted as a file system's
        // call not answered yet, a peer's as answering.
        for (const auto& [key, last] : answered) {
            const Lane& lane = lanes_.at(key);
            const std::size_t taken = registered[key];
            if (lane.quiet.answering_from_entry || lane.holders <= taken) continue;
            if (last == Clock::time_point{} || now - last >= lane.quiet.bound) by_lane[key] += lane.holders - taken;
        }
        // Elsewhere the holders that went their quiet bound without an
        // answer, counted from their entry for a peer that has bounds of
        // its own.
        for (const auto& held : grouped_holds_) {
            const auto at = answered.find(held->key);
            if (at == answered.end()) continue;
            const Lane& lane = lanes_.at(held->key);
            Clock::time_point last = std::max(at->second, answer_of(*held));
            if (lane.quiet.answering_from_entry) last = std::max(last, held->since);
            if (last == Clock::time_point{} || now - last >= lane.quiet.bound) ++by_lane[held->key];
        }
    }
    std::size_t total = 0;
    for (const auto& [key, count] : by_lane) total += count;
    if (found != nullptr) {
        found->assign(by_lane.begin(), by_lane.end());
        std::sort(found->begin(), found->end(), [](const auto& a, const auto& b) {
            return a.second != b.second ? a.second > b.second : a.first < b.first;
        });
    }
    return total;
}

bool Lanes::answering_now_locked(const std::string& key, const Lane& lane, Clock::time_point now) const {
    if (!lane.grouped || !counts_quiet()) return true;
    if (standing_still_locked(key, lane, now)) return false;
    if (const auto answered = lane_answered_locked(key, lane);
        answered != Clock::time_point{} && now - answered < lane.quiet.bound) {
        return true;
    }
    if (!lane.quiet.answering_from_entry) return false;
    // A peer with bounds of its own answers until a call of it outlasts
    // its quiet bound: idle, or every call still within it.
    for (const auto& held : grouped_holds_) {
        if (held->key == key && now - held->since >= lane.quiet.bound && now - answer_of(*held) >= lane.quiet.bound) {
            return false;
        }
    }
    return true;
}

bool Lanes::may_try_locked(Clock::time_point now) const {
    if (trying_key_.empty() || now - trying_since_ >= trying_bound_) return true;
    const auto lane = lanes_.find(trying_key_);
    return lane == lanes_.end() || lane->second.holders == 0 ||
           lane_answered_locked(trying_key_, lane->second) >= trying_since_;
}

// The cap counts what does not answer now; past it, what an entry may do
// reads its own lane's signs only (see the header): what other lanes hold
// never refuses it.
Lanes::Admission Lanes::admission_locked(const std::string& key, const Lane& lane, Clock::time_point now) const {
    const bool full = lane.holders >= lane.bound;
    if (!lane.grouped || !counts_quiet()) {
        return !full && (lane_admits_locked(lane) || group_holders_ < group_.cap) ? Admission::room
                                                                                  : Admission::wait;
    }
    if (!group_.refuse_surplus || answering_now_locked(key, lane, now) ||
        not_answering_locked(now, nullptr) < group_.cap) {
        return full ? Admission::wait : Admission::room;
    }
    // A peer that is not answering now has a call past its quiet bound
    // without a byte, or a line that stood still: it was asked and did
    // not answer.
    if (lane.quiet.answering_from_entry) return Admission::refuse;
    // A file system: no answer lately can also mean nobody asked it lately.
    if (asked_unanswered_locked(key, lane, now)) return Admission::refuse;
    if (full || lane.holders > 0) return Admission::wait;  // its try is under way
    return may_try_locked(now) ? Admission::try_first : Admission::wait;
}

void Lanes::admit_holder_locked(const std::string& key, Lane& lane, Admission admission, Clock::time_point now) {
    add_holder_locked(lane);
    if (admission != Admission::try_first) return;
    trying_key_ = key;
    trying_since_ = now;
    trying_bound_ = lane.quiet.bound;
}

void Lanes::add_holder_locked(Lane& lane) {
    ++lane.holders;
    if (lane.grouped) ++group_holders_;
}

void Lanes::drop_holder_locked(Lane& lane, bool freed) {
    if (lane.holders == 0) return;
    --lane.holders;
    if (lane.grouped && group_holders_ > 0) --group_holders_;
    if (!freed) return;
    const auto now = Clock::now();
    lane.last_freed = now;
    if (lane.grouped) group_last_freed_ = now;
}

void Lanes::tell(Wake& wake) {
    for (const auto& next : wake) {
        auto granted = std::move(next->on_granted);
        if (granted) granted(next);
    }
}

Lanes::Entry Lanes::enter(const std::string& key, std::size_t workers, Rekey rekey, Granted granted) {
    Wake wake;
    Entry entry;
    bool at_once = false;
    // Counted from the moment it is let in, under the same lock: entries
    // that come at once see it.
    auto held = counts_quiet() ? make_held(key, workers) : nullptr;
    std::vector<std::pair<std::string, std::size_t>> not_answering;
    {
        std::lock_guard lock(mutex_);
        check_epoch_locked(wake);
        Lane& lane = lane_locked(key, workers);
        const auto now = Clock::now();
        // Refused at once only when its own lane was asked and did not
        // answer while the calls that do not answer hold all the group may
        // give them: the entry is told what does not answer.
        const Admission admission = admission_locked(key, lane, now);
        if (admission == Admission::refuse) {
            // Its own lane first: it is the cause of its refusal.
            not_answering_locked(now, &not_answering);
            std::erase_if(not_answering, [&](const auto& lane) { return lane.first == key; });
            not_answering.insert(not_answering.begin(), {key, lane.holders});
            drop_if_empty_locked(key);
        } else if (lane.waiting.empty() && (admission == Admission::room || admission == Admission::try_first)) {
            admit_holder_locked(key, lane, admission, now);
            at_once = true;
            if (held) grouped_holds_.insert(held);
        } else if (lane.grouped && !counts_quiet() && group_.refuse_surplus && lane.holders < lane.bound) {
            // The lane has room but its group holds all it may: the surplus
            // is told at once rather than kept waiting behind other lanes.
            drop_if_empty_locked(key);
        } else {
            auto waiter = std::make_shared<Waiter>();
            waiter->key = key;
            waiter->workers = workers;
            waiter->rekey = rekey;
            waiter->on_granted = std::move(granted);
            waiter->since = Clock::now();
            waiter->ticket = next_ticket_++;
            lane.waiting.push_back(waiter);
            entry.waiter = std::move(waiter);
        }
    }
    tell(wake);
    for (auto& [lane, count] : not_answering) entry.not_answering.push_back(std::move(lane));
    if (at_once) entry.pass = Pass(shared_from_this(), hold(key, std::move(rekey), workers, std::move(held)));
    return entry;
}

Lanes::Clock::time_point Lanes::deadline(const std::shared_ptr<Waiter>& waiter, Clock::duration wait) const {
    std::lock_guard lock(mutex_);
    Clock::time_point from = waiter->since;
    if (!waiter->granted) {
        if (const auto lane = lanes_.find(waiter->key); lane != lanes_.end()) {
            from = std::max(from, lane->second.last_freed);
            if (!lane_admits_locked(lane->second) && lane->second.holders < lane->second.bound) {
                from = std::max(from, group_last_freed_);
            }
        }
    }
    return from + wait;
}

bool Lanes::stop_waiting(const std::shared_ptr<Waiter>& waiter) {
    std::lock_guard lock(mutex_);
    if (waiter->granted) return true;
    if (const auto lane = lanes_.find(waiter->key); lane != lanes_.end()) {
        std::erase(lane->second.waiting, waiter);
        drop_if_empty_locked(waiter->key);
    }
    waiter->on_granted = nullptr;
    return false;
}

Lanes::Pass Lanes::take(const std::shared_ptr<Waiter>& waiter) {
    std::string key;
    {
        std::lock_guard lock(mutex_);
        key = waiter->key;
    }
    return Pass(shared_from_this(), hold(std::move(key), waiter->rekey, waiter->workers));
}

std::pair<std::size_t, std::size_t> Lanes::count(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto lane = lanes_.find(key);
    if (lane == lanes_.end()) return {0, 0};
    return {lane->second.holders, lane->second.waiting.size()};
}

std::size_t Lanes::group_held() const {
    std::lock_guard lock(mutex_);
    return group_holders_;
}

std::size_t Lanes::group_not_answering() const {
    std::lock_guard lock(mutex_);
    return not_answering_locked(Clock::now(), nullptr);
}

bool Lanes::grouped(std::string_view key) const { return group_.member && group_.member(key); }

bool Lanes::answering_now(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (!grouped(key) || !counts_quiet()) return true;
    const auto now = Clock::now();
    if (const auto lane = lanes_.find(key); lane != lanes_.end()) return answering_now_locked(key, lane->second, now);
    const auto quiet = group_.quiet(key);
    if (quiet.answering_from_entry) return true;
    const auto answered = answered_.find(key);
    return answered != answered_.end() && now - answered->second < quiet.bound;
}

std::shared_ptr<Lanes::Held> Lanes::make_held(std::string key, std::size_t workers) {
    auto held = std::make_shared<Held>();
    held->key = std::move(key);
    held->workers = workers;
    held->since = Clock::now();
    return held;
}

std::shared_ptr<Lanes::Held> Lanes::hold(std::string key, Rekey rekey, std::size_t workers,
                                         std::shared_ptr<Held> counted) {
    const bool registered = counted != nullptr;
    auto held = registered ? std::move(counted) : make_held(std::move(key), workers);
    held->rekey = std::move(rekey);
    if (counts_quiet() && !registered) {
        std::lock_guard lock(mutex_);
        grouped_holds_.insert(held);
    }
    if (held->rekey) {
        Wake wake;
        {
            std::lock_guard lock(mutex_);
            following_.insert(held);
            // Its lane may have moved since it was let in.
            if (const auto now = held->rekey(); now && *now != held->key) {
                add_holder_locked(lane_locked(*now, held->workers));
                free_place_locked(held->key, wake);
                held->key = *now;
            }
        }
        tell(wake);
    }
    return held;
}

void Lanes::admit_locked(const std::string& key, Lane& lane, Wake& wake) {
    const auto now = Clock::now();
    while (!lane.waiting.empty()) {
        const Admission admission = admission_locked(key, lane, now);
        if (admission != Admission::room && admission != Admission::try_first) return;
        auto next = std::move(lane.waiting.front());
        lane.waiting.pop_front();
        next->granted = true;
        admit_holder_locked(key, lane, admission, now);
        wake.push_back(std::move(next));
    }
}

void Lanes::admit_quiet_locked(Wake& wake) {
    if (!counts_quiet()) return;
    std::vector<std::pair<std::uint64_t, std::string>> oldest_first;
    for (const auto& [key, lane] : lanes_) {
        if (lane.grouped && !lane.waiting.empty()) oldest_first.emplace_back(lane.waiting.front()->ticket, key);
    }
    std::sort(oldest_first.begin(), oldest_first.end());
    for (const auto& [ticket, key] : oldest_first) admit_locked(key, lanes_.at(key), wake);
}

void Lanes::admit_group_locked(Wake& wake) {
    // A place of the group goes to the oldest waiter of any of its lanes
    // that has room of its own.
    while (group_holders_ < group_.cap) {
        Lane* oldest = nullptr;
        for (auto& [key, lane] : lanes_) {
            if (!lane.grouped || lane.waiting.empty() || lane.holders >= lane.bound) continue;
            if (oldest == nullptr || lane.waiting.front()->ticket < oldest->waiting.front()->ticket) oldest = &lane;
        }
        if (oldest == nullptr) return;
        auto next = std::move(oldest->waiting.front());
        oldest->waiting.pop_front();
        next->granted = true;
        add_holder_locked(*oldest);
        wake.push_back(std::move(next));
    }
}

namespace {

void remember_in(std::unordered_map<std::string, Lanes::Clock::time_point>& times, const std::string& key,
                 Lanes::Clock::time_point when, std::size_t most, Lanes::Clock::duration forget_after) {
    times[key] = when;
    // Only what may still count: a lane quiet for longer is as unknown as
    // one never heard from.
    if (times.size() > most) {
        std::erase_if(times, [&](const auto& entry) { return when - entry.second >= forget_after; });
    }
}

}  // namespace

void Lanes::remember_answer_locked(const std::string& key, Clock::time_point when) {
    remember_in(answered_, key, when, kRememberedAnswers, kForgetAnswersAfter);
}

void Lanes::remember_give_up_locked(const std::string& key, Clock::time_point when) {
    remember_in(gave_up_, key, when, kRememberedAnswers, kForgetAnswersAfter);
}

void Lanes::drop_if_empty_locked(const std::string& key) {
    const auto lane = lanes_.find(key);
    if (lane != lanes_.end() && lane->second.holders == 0 && lane->second.waiting.empty()) lanes_.erase(lane);
}

void Lanes::free_place_locked(const std::string& key, Wake& wake, bool moved) {
    const auto found = lanes_.find(key);
    if (found == lanes_.end()) return;
    Lane& lane = found->second;
    drop_holder_locked(lane, moved);
    if (moved && lane.grouped && counts_quiet()) {
        lane.answered = lane.last_freed;
        remember_answer_locked(key, lane.answered);
    }
    if (!lane_admits_locked(lane)) {
        admit_group_locked(wake);
    } else {
        admit_locked(key, lane, wake);
        // A place of the group freed may end a try or bring the cap below
        // full: the other lanes' lines may move too.
        if (lane.grouped) admit_quiet_locked(wake);
    }
    drop_if_empty_locked(key);
}

void Lanes::leave(const std::shared_ptr<Held>& held, bool moved) {
    Wake wake;
    {
        std::lock_guard lock(mutex_);
        following_.erase(held);
        if (grouped_holds_.erase(held) > 0) {
            // Answered while it held its place: its lane has answered then,
            // whatever its end.
            const auto answer = answer_of(*held);
            const auto lane = lanes_.find(held->key);
            if (lane != lanes_.end() && lane->second.grouped) {
                if (answer.time_since_epoch().count() != 0) {
                    lane->second.answered = std::max(lane->second.answered, answer);
                    remember_answer_locked(held->key, lane->second.answered);
                } else if (!moved && !lane->second.quiet.answering_from_entry) {
                    // A file system's call given up at its own bound: the
                    // lane was asked and did not answer. The same sign is
                    // left by a share slower than that bound that would
                    // have answered, so it counts for one quiet bound only
                    // and the share is tried again after it.
                    lane->second.gave_up = Clock::now();
                    remember_give_up_locked(held->key, lane->second.gave_up);
                }
            }
        }
        free_place_locked(held->key, wake, moved);
        // A leave is a look at moved keys too: a line whose holders went
        // elsewhere since is let in without another entry coming.
        check_epoch_locked(wake);
    }
    tell(wake);
}

void Lanes::check_epoch_locked(Wake& wake) {
    if (!epoch_) return;
    const std::uint64_t now = epoch_();
    if (now == seen_epoch_) return;
    seen_epoch_ = now;
    rekey_locked(wake);
}

void Lanes::follow() {
    Wake wake;
    {
        std::lock_guard lock(mutex_);
        check_epoch_locked(wake);
        admit_quiet_locked(wake);
    }
    tell(wake);
}

void Lanes::rekey() {
    Wake wake;
    {
        std::lock_guard lock(mutex_);
        if (epoch_) seen_epoch_ = epoch_();
        rekey_locked(wake);
    }
    tell(wake);
}

void Lanes::rekey_locked(Wake& wake) {
    // The waiters leave their old lines first, so a place freed below is
    // not handed to a waiter that is going elsewhere.
    std::vector<std::shared_ptr<Waiter>> moved;
    for (auto& [key, lane] : lanes_) {
        for (auto it = lane.waiting.begin(); it != lane.waiting.end();) {
            const auto now = (*it)->rekey ? (*it)->rekey() : std::nullopt;
            if (!now || *now == key) {
                ++it;
                continue;
            }
            (*it)->key = *now;
            moved.push_back(std::move(*it));
            it = lane.waiting.erase(it);
        }
    }
    // A holder may go over its new lane's bound: it is inside already, and
    // no one is let in there until the lane is below its bound again.
    for (const auto& held : following_) {
        const auto now = held->rekey();
        if (!now || *now == held->key) continue;
        add_holder_locked(lane_locked(*now, held->workers));
        if (auto old = lanes_.find(held->key); old != lanes_.end()) drop_holder_locked(old->second, true);
        held->key = *now;
    }
    // In the order they came, wherever they go now.
    std::sort(moved.begin(), moved.end(), [](const auto& a, const auto& b) { return a->ticket < b->ticket; });
    for (auto& waiter : moved) {
        Lane& lane = lane_locked(waiter->key, waiter->workers);
        const auto at = std::find_if(lane.waiting.begin(), lane.waiting.end(),
                                     [&](const auto& other) { return other->ticket > waiter->ticket; });
        lane.waiting.insert(at, std::move(waiter));
    }
    // Every lane with room lets its oldest in; an empty one goes.
    for (auto& [key, lane] : lanes_) {
        if (lane_admits_locked(lane)) admit_locked(key, lane, wake);
    }
    admit_group_locked(wake);
    for (auto it = lanes_.begin(); it != lanes_.end();) {
        if (it->second.holders == 0 && it->second.waiting.empty()) it = lanes_.erase(it);
        else ++it;
    }
}

}  // namespace qorva
