// Folding a log line that a flood of requests would repeat: the first event
// of a kind in an interval is written, the ones after it within the
// interval are only counted, and the count is handed back once the
// interval is over (at the next event of the kind, at a sweep, or at the
// end), so that a page looping requests cannot fill the disk with copies.
// Bounded: past `max_kinds` kinds, the others share one kind (Key{}).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/log.hpp"

namespace qorva {

template <class Key, class Detail>
class LogFolds {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxKinds = 512;

    // The events of one kind counted, not written, and the last of them.
    struct Ended {
        Detail detail;
        std::uint64_t count = 0;
    };

    explicit LogFolds(Clock::duration interval) : interval_(interval) {}

    // Whether this event is to be written. `ended` receives the count of the
    // kind's interval that is over by now, to be written first.
    bool note(Key key, Detail detail, Clock::time_point now, std::optional<Ended>& ended) {
        const std::lock_guard lock(mutex_);
        auto found = kinds_.find(key);
        if (found == kinds_.end() && kinds_.size() >= kMaxKinds) {
            // Make room from the kinds whose interval is over, else fold into
            // the shared kind.
            std::erase_if(kinds_, [&](const auto& kind) {
                return now - kind.second.since >= interval_ && kind.second.folded.count == 0;
            });
            if (kinds_.size() >= kMaxKinds) {
                key = Key{};
                found = kinds_.find(key);
            }
        }
        if (found == kinds_.end()) {
            kinds_.emplace(std::move(key), Kind{now, {std::move(detail), 0}});
            return true;
        }
        if (now - found->second.since < interval_) {
            ++found->second.folded.count;
            found->second.folded.detail = std::move(detail);
            return false;
        }
        if (found->second.folded.count > 0) ended = std::move(found->second.folded);
        found->second = Kind{now, {std::move(detail), 0}};
        return true;
    }

    // The counts of the kinds whose interval is over, looked for at most once
    // an interval; cheap otherwise (one atomic read), so it may run on every
    // request.
    std::vector<Ended> sweep(Clock::time_point now) {
        auto due = next_sweep_.load(std::memory_order_relaxed);
        if (now.time_since_epoch().count() < due) return {};
        const auto next = (now + interval_).time_since_epoch().count();
        if (!next_sweep_.compare_exchange_strong(due, next)) return {};  // another thread sweeps
        std::vector<Ended> ended;
        const std::lock_guard lock(mutex_);
        for (auto it = kinds_.begin(); it != kinds_.end();) {
            if (now - it->second.since < interval_) {
                ++it;
                continue;
            }
            if (it->second.folded.count > 0) ended.push_back(std::move(it->second.folded));
            it = kinds_.erase(it);
        }
        return ended;
    }

    // Every count so far, whether its interval is over or not (at a stop).
    std::vector<Ended> take_all() {
        std::vector<Ended> ended;
        const std::lock_guard lock(mutex_);
        for (auto& [key, kind] : kinds_) {
            if (kind.folded.count > 0) ended.push_back(std::move(kind.folded));
        }
        kinds_.clear();
        return ended;
    }

private:
    struct Kind {
        Clock::time_point since;  // the written one
        Ended folded;             // seen since, not written
    };
    const Clock::duration interval_;
    std::mutex mutex_;
    std::map<Key, Kind> kinds_;
    // When the kinds are next looked over (steady clock ticks), so that a
    // count is written though no event of its kind follows.
    std::atomic<Clock::rep> next_sweep_{0};
};

// Warnings of the server log folded by their cause: the first of a cause
// in an interval is written whole, the rest are counted, and the count is
// written with the last of them once the interval is over (looked for at
// each warning, and at flush()).
class FoldedWarnings {
public:
    explicit FoldedWarnings(std::string logger_name, LogFolds<std::string, std::string>::Clock::duration interval =
                                                         std::chrono::seconds(10))
        : logger_name_(std::move(logger_name)), folds_(interval) {}
    ~FoldedWarnings() { flush(); }
    FoldedWarnings(const FoldedWarnings&) = delete;
    FoldedWarnings& operator=(const FoldedWarnings&) = delete;

    // `cause`: what the warning says, without the details that vary from
    // one request to the next; `line`: the whole warning.
    void warn(std::string cause, std::string line) {
        const auto now = LogFolds<std::string, std::string>::Clock::now();
        std::optional<LogFolds<std::string, std::string>::Ended> ended;
        const bool write = folds_.note(std::move(cause), line, now, ended);
        if (ended) write_count(*ended);
        for (const auto& other : folds_.sweep(now)) write_count(other);
        if (write) logger(logger_name_)->warn("{}", line);
    }
    void flush() {
        for (const auto& kind : folds_.take_all()) write_count(kind);
    }

private:
    void write_count(const LogFolds<std::string, std::string>::Ended& ended) {
        logger(logger_name_)->warn("{} more like this within the interval, the last: {}", ended.count, ended.detail);
    }

    std::string logger_name_;
    LogFolds<std::string, std::string> folds_;
};

}  // namespace qorva
