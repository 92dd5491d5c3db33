#include "core/logging.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "core/channel_log.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

constexpr const char* kStampFormat = "%Y-%m-%d_%H-%M-%S";
constexpr int kBackupKeepDays = 6;
constexpr std::size_t kMaxFilterLength = 512;
// Posting drops the line while this many lines, or this many bytes, wait
// for the writer thread (a single longer line is still taken alone).
constexpr std::size_t kMaxQueuedLines = 16384;
constexpr std::size_t kMaxQueuedBytes = 64 << 20;
constexpr std::string_view kDroppedEvent = "log lines dropped";
constexpr std::string_view kDroppedReason = "the log file was not written as fast as lines came; the queue was full";
// The writer waits up to kGatherTime for this many lines before writing.
constexpr std::size_t kBatchLines = 2048;
constexpr auto kGatherTime = std::chrono::milliseconds(5);
constexpr std::size_t kKeptBufferBytes = 1 << 20;

// The queue's lock is held for the copy of one line, or for a swap of
// buffers. Taking it, a thread that finds it held tries again for about as
// long instead of going to sleep at once: a sleeper costs a system call to
// put to sleep and another for the holder to wake, many times the wait.
std::unique_lock<std::mutex> lock_briefly_held(std::mutex& mutex) {
    for (int attempt = 0; attempt < 128; ++attempt) {
        if (mutex.try_lock()) return std::unique_lock<std::mutex>(mutex, std::adopt_lock);
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    return std::unique_lock<std::mutex>(mutex);
}

// The queue word: the lines and bytes queued in all lanes and not yet taken
// by the writer, and four flags.
//
// Posting changes it once per line, with one read-modify-write that also
// returns the flags the writer had set at that moment. All changes to one
// atomic word fall in one order, which is what the wake-up rests on:
// - the writer, holding the queue's lock, sets "waiting" and learns from the
//   same operation whether lines are queued. If a poster's addition came
//   first, the writer sees it and does not sleep. If it came after, the
//   poster sees "waiting" and takes the queue's lock to wake the writer; the
//   writer holds that lock from setting the flag until its wait releases it,
//   so the wake-up reaches it either asleep or while it checks again under
//   the lock: it is never lost.
// - "gathering" is the same with the batch threshold: exactly one addition
//   takes the count from kBatchLines - 1 to kBatchLines, and it comes after
//   the writer set the flag unless the writer saw the count already there.
// - "ended": the writer, done, sets it only when the word is zero (compare
//   and exchange), so every line counted before is written. A poster adds
//   its line in its lane, under the lane's lock, then counts it; if that
//   count finds "ended", nobody is left to take the line and the poster
//   writes its lane out itself. Either way no line stays in a lane.
// - "dropped": a poster that drops a line counts it in its lane and sets the
//   flag, so the writer takes the count (and, closing, does not end) before
//   the next notice; the writer clears the flag before it sweeps the lanes.
// A poster counts its line while it holds its lane's lock and the writer
// takes a lane's lines under the same lock before it subtracts them, so the
// counts never go below zero.
constexpr std::uint64_t kWordBytesMask = (std::uint64_t{1} << 40) - 1;
constexpr unsigned kWordLinesShift = 40;
constexpr std::uint64_t kWordLine = std::uint64_t{1} << kWordLinesShift;
constexpr std::uint64_t kWordLinesMask = ((std::uint64_t{1} << 20) - 1) << kWordLinesShift;
constexpr std::uint64_t kWordDropped = std::uint64_t{1} << 60;
constexpr std::uint64_t kWordWaiting = std::uint64_t{1} << 61;
constexpr std::uint64_t kWordGathering = std::uint64_t{1} << 62;
constexpr std::uint64_t kWordEnded = std::uint64_t{1} << 63;
static_assert(kMaxQueuedLines + 4096 < (kWordLinesMask >> kWordLinesShift));

constexpr std::size_t word_lines(std::uint64_t word) {
    return static_cast<std::size_t>((word & kWordLinesMask) >> kWordLinesShift);
}
constexpr std::size_t word_bytes(std::uint64_t word) { return static_cast<std::size_t>(word & kWordBytesMask); }
// Lines queued, or a count of dropped ones to tell.
constexpr bool word_has_work(std::uint64_t word) { return (word & (kWordLinesMask | kWordDropped)) != 0; }
// What a line adds to the byte count: past the bound one line is as good
// as any longer one, and the field stays far from full.
constexpr std::uint64_t counted_bytes(std::size_t size) {
    return std::min<std::uint64_t>(size, kMaxQueuedBytes + 1);
}

std::atomic<std::uint64_t> g_next_state_id{1};

}  // namespace

namespace detail {

// One posting thread's queue for one state: only that thread and the writer
// take its lock, so posting shares no lock with the other posters.
struct alignas(64) ChannelLogLane {
    std::mutex mutex;
    // Under the mutex.
    std::array<std::string, kAllLogChannels.size()> pending;  // posted, not yet taken
    std::array<std::uint64_t, kAllLogChannels.size()> dropped{};  // since the writer last took them
    std::uint64_t posted_lines = 0;  // ever queued
    std::uint64_t posted_bytes = 0;  // ever counted in the queue word
    bool orphaned = false;           // its thread has ended: nothing more comes
    // The writer's alone.
    std::array<std::string, kAllLogChannels.size()> taken;  // swapped with pending, so both keep their capacity
    std::uint64_t taken_lines = 0;
    std::uint64_t taken_bytes = 0;
    bool retiring = false;  // orphaned and all taken: dropped once written
    // Under the state's queue lock: of the lines taken, how many are written.
    std::uint64_t written = 0;
};

}  // namespace detail

namespace {

using Lane = detail::ChannelLogLane;

// A thread's lanes, one per state it posted to, found by the state's id: a
// state destroyed and another made at its address are told apart. Ending,
// the thread orphans its lanes; a lane whose state is gone is only kept
// alive by this list until the thread next registers one.
struct ThreadLanes {
    struct Entry {
        std::uint64_t state_id;
        std::shared_ptr<Lane> lane;
    };
    std::vector<Entry> entries;
    ~ThreadLanes();
};

// The last lane used, without the guard a thread-local with a destructor costs.
thread_local std::uint64_t t_last_state_id = 0;
thread_local Lane* t_last_lane = nullptr;
thread_local bool t_lanes_gone = false;
thread_local ThreadLanes t_lanes;

ThreadLanes::~ThreadLanes() {
    t_lanes_gone = true;
    t_last_state_id = 0;
    t_last_lane = nullptr;
    for (const Entry& entry : entries) {
        std::lock_guard lock(entry.lane->mutex);
        entry.lane->orphaned = true;
    }
}

// Console lines without the target when a main log file shows it.
constexpr const char* kConsolePattern = "[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] %v";
constexpr const char* kFilePattern = "[%Y-%m-%d %H:%M:%S.%e] [%l] %n: %v";
constexpr const char* kConsoleOnlyPattern = "[%Y-%m-%d %H:%M:%S.%e] [%n] [%^%l%$] %v";

std::atomic<ChannelLogState*> g_channel_state{nullptr};

std::error_code last_error() { return {errno, std::generic_category()}; }

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Reads exactly `width` ASCII digits at `at`.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t width) {
    if (at + width > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// The date of a whole backup folder name "YYYY-MM-DD_HH-MM-SS".
std::optional<std::chrono::year_month_day> backup_folder_date(std::string_view name) {
    if (name.size() != 19 || name[4] != '-' || name[7] != '-' || name[10] != '_' || name[13] != '-' ||
        name[16] != '-')
        return std::nullopt;
    const auto year = digits(name, 0, 4), month = digits(name, 5, 2), day = digits(name, 8, 2);
    const auto hour = digits(name, 11, 2), minute = digits(name, 14, 2), second = digits(name, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                           std::chrono::day(static_cast<unsigned>(*day))};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::chrono::year_month_day local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return std::chrono::year_month_day{std::chrono::year(tm.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(tm.tm_mday))};
}

void publish_channel_log_state(std::unique_ptr<ChannelLogState> state) {
    ChannelLogState* expected = nullptr;
    // The published state lives until the process ends; a later one is closed.
    if (g_channel_state.compare_exchange_strong(expected, state.get(), std::memory_order_acq_rel)) {
        state.release();
        // Lines still queued reach their files when the process exits normally.
        // A writer stuck on a hung file does not keep the process from ending.
        std::atexit([] { g_channel_state.load(std::memory_order_acquire)->close_for(kLogExitWriteTime); });
    }
}

}  // namespace

std::string_view log_channel_name(LogChannel channel) {
    switch (channel) {
    case LogChannel::inbound: return "inbound";
    case LogChannel::outbound: return "outbound";
    case LogChannel::llm: return "llm";
    case LogChannel::agent: return "agent";
    case LogChannel::ui: return "ui";
    }
    return "unknown";
}

// "<base>.log" to "<base>.1.log", each "<base>.N.log" to N+1, the one past
// kKeptLogRotations deleted; every error is swallowed (the file is then
// written on, past the limit, rather than a line lost).
static void shift_rotated_files(const fs::path& logs_dir, std::string_view base_name) {
    const std::string base(base_name);
    const auto numbered = [&](unsigned n) { return logs_dir / (base + "." + std::to_string(n) + ".log"); };
    std::error_code ignored;
    fs::remove(numbered(kKeptLogRotations), ignored);
    for (unsigned n = kKeptLogRotations; n > 1; --n) fs::rename(numbered(n - 1), numbered(n), ignored);
    fs::rename(logs_dir / (base + ".log"), numbered(1), ignored);
}

ChannelLogState::ChannelLogState(fs::path logs_dir, const std::vector<LogChannel>& enabled, std::uint64_t rotate_bytes)
    : logs_dir_(std::move(logs_dir)),
      rotate_bytes_(rotate_bytes),
      id_(g_next_state_id.fetch_add(1, std::memory_order_relaxed)),
      shared_lane_(std::make_shared<Lane>()) {
    slots_.fill(-1);
    lanes_.push_back(shared_lane_);
    for (const LogChannel channel : enabled) enabled_[static_cast<std::size_t>(channel)] = true;
}

ChannelLogState::~ChannelLogState() {
    close();
    for (const int fd : slots_)
        if (fd >= 0) ::close(fd);
}

bool ChannelLogState::is_enabled(LogChannel channel) const { return enabled_[static_cast<std::size_t>(channel)]; }

std::error_code ChannelLogState::open_channel_file(LogChannel channel) {
    std::lock_guard lock(mutex_);
    return open_channel_file_locked(channel);
}

std::error_code ChannelLogState::open_channel_file_locked(LogChannel channel) {
    int& slot = slots_[static_cast<std::size_t>(channel)];
    if (slot >= 0) return {};
    std::error_code error;
    fs::create_directories(logs_dir_, error);
    if (error) return error;
    const fs::path file = logs_dir_ / (std::string(log_channel_name(channel)) + ".log");
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return last_error();
    slot = fd;
    struct stat info {};
    sizes_[static_cast<std::size_t>(channel)] = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    return {};
}

void ChannelLogState::rotate_channel_file_locked(LogChannel channel) {
    int& slot = slots_[static_cast<std::size_t>(channel)];
    if (slot >= 0) ::close(slot);
    slot = -1;
    sizes_[static_cast<std::size_t>(channel)] = 0;
    shift_rotated_files(logs_dir_, log_channel_name(channel));
}

bool ChannelLogState::append_line(LogChannel channel, std::string_view line) {
    std::lock_guard lock(mutex_);
    if (open_channel_file_locked(channel)) return false;
    auto& size = sizes_[static_cast<std::size_t>(channel)];
    if (size > 0 && size + line.size() > rotate_bytes_) {
        rotate_channel_file_locked(channel);
        if (open_channel_file_locked(channel)) return false;
    }
    const int fd = slots_[static_cast<std::size_t>(channel)];
    while (!line.empty()) {
        const ssize_t written = ::write(fd, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        size += static_cast<std::uint64_t>(written);
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

detail::ChannelLogLane& ChannelLogState::lane_of_this_thread() {
    if (t_last_state_id == id_) return *t_last_lane;
    if (!t_lanes_gone) {
        for (const ThreadLanes::Entry& entry : t_lanes.entries) {
            if (entry.state_id != id_) continue;
            t_last_state_id = id_;
            t_last_lane = entry.lane.get();
            return *entry.lane;
        }
        try {
            // Lanes of states destroyed since: the state's list no longer holds them.
            std::erase_if(t_lanes.entries, [](const ThreadLanes::Entry& entry) { return entry.lane.use_count() == 1; });
            t_lanes.entries.reserve(t_lanes.entries.size() + 1);
            auto lane = std::make_shared<Lane>();
            {
                std::lock_guard lock(queue_mutex_);
                start_writer_locked();
                lanes_.push_back(lane);
            }
            t_lanes.entries.push_back({id_, lane});
            t_last_state_id = id_;
            t_last_lane = lane.get();
            return *lane;
        } catch (const std::bad_alloc&) {
            // The shared lane below takes the line.
        }
    }
    // A thread ending (its own lanes gone already) or out of memory.
    std::lock_guard lock(queue_mutex_);
    start_writer_locked();
    return *shared_lane_;
}

void ChannelLogState::start_writer_locked() {
    if (writer_running_ || closing_) return;
    writer_ = std::thread([this] { run_writer(); });
    writer_running_ = true;
    writer_process_ = ::getpid();
}

void ChannelLogState::post_line(LogChannel channel, std::string_view line) {
    const auto slot = static_cast<std::size_t>(channel);
    const std::uint64_t seen = queue_word_.load(std::memory_order_acquire);
    if ((seen & kWordEnded) != 0) {
        // The writer has written everything and ended: nothing to go behind.
        (void)append_line(channel, line);
        return;
    }
    Lane& lane = lane_of_this_thread();
    // The writer is behind (a slow, full or hung file system): waiting for
    // it would hold every thread that logs, and with them the server.
    const std::size_t lines = word_lines(seen);
    const bool full = lines >= kMaxQueuedLines || (lines > 0 && word_bytes(seen) + line.size() > kMaxQueuedBytes);
    std::uint64_t before = 0;
    {
        std::unique_lock lock = lock_briefly_held(lane.mutex);
        if (full) {
            ++lane.dropped[slot];
            // The flag is up already: the writer's next sweep takes the
            // count. A writer that ends first sweeps the counts once more
            // after it set "ended", taking this lock, so either it takes
            // this count or the look below sees "ended".
            before = (seen & kWordDropped) != 0 ? queue_word_.load(std::memory_order_relaxed)
                                                : queue_word_.fetch_or(kWordDropped, std::memory_order_seq_cst);
        } else {
            lane.pending[slot] += line;
            const std::uint64_t bytes = counted_bytes(line.size());
            ++lane.posted_lines;
            lane.posted_bytes += bytes;
            before = queue_word_.fetch_add(kWordLine + bytes, std::memory_order_seq_cst);
        }
        if ((before & kWordEnded) != 0) {
            // The writer ended between the look above and the count: this
            // thread's lines since are its own to write.
            drain_lane_locked(lane);
            return;
        }
    }
    if ((before & kWordWaiting) != 0 ||
        (!full && (before & kWordGathering) != 0 && word_lines(before) + 1 == kBatchLines))
        wake_writer();
}

void ChannelLogState::wake_writer() {
    std::lock_guard lock(queue_mutex_);
    queue_ready_.notify_one();
}

void ChannelLogState::drain_lane_locked(detail::ChannelLogLane& lane) {
    write_batch(lane.pending, lane.dropped);
    lane.dropped.fill(0);
}

void ChannelLogState::flush() { (void)flush_until(std::nullopt); }

bool ChannelLogState::flush_for(std::chrono::milliseconds limit) {
    return flush_until(std::chrono::steady_clock::now() + limit);
}

bool ChannelLogState::flush_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(queue_mutex_);
    if (!writer_running_) return true;
    // Each lane's count now: the writer may write a later line of one lane
    // before an earlier one of another, so one count over all would not do.
    std::vector<std::pair<std::shared_ptr<Lane>, std::uint64_t>> targets;
    targets.reserve(lanes_.size());
    for (const auto& lane : lanes_) {
        std::lock_guard lane_lock(lane->mutex);
        targets.emplace_back(lane, lane->posted_lines);
    }
    ++flushes_waiting_;
    queue_ready_.notify_one();
    const auto written = [&] {
        return !writer_running_ ||
               std::all_of(targets.begin(), targets.end(), [](const auto& target) { return target.first->written >= target.second; });
    };
    bool done = true;
    if (deadline) {
        done = queue_changed_.wait_until(lock, *deadline, written);
    } else {
        queue_changed_.wait(lock, written);
    }
    --flushes_waiting_;
    return done;
}

bool ChannelLogState::start_closing() {
    std::lock_guard lock(queue_mutex_);
    if (closing_) return false;
    closing_ = true;
    if (!writer_running_) {
        // Never started, so nothing is queued: lines go straight to their files.
        queue_word_.fetch_or(kWordEnded, std::memory_order_seq_cst);
        return false;
    }
    if (writer_process_ != ::getpid()) return false;
    queue_ready_.notify_one();
    return true;
}

void ChannelLogState::close() {
    if (start_closing()) writer_.join();
}

void ChannelLogState::close_for(std::chrono::milliseconds limit) {
    if (!start_closing()) return;
    std::unique_lock lock(queue_mutex_);
    const bool ended = queue_changed_.wait_for(lock, limit, [&] { return !writer_running_; });
    lock.unlock();
    if (ended) {
        writer_.join();
    } else {
        // Stuck in a write that may never return: the process goes without it.
        writer_.detach();
    }
}

bool ChannelLogState::take_lanes_locked(std::array<std::string, kAllLogChannels.size()>& buffers,
                                        std::array<std::uint64_t, kAllLogChannels.size()>& dropped) {
    // Cleared first: a count dropped while the lanes are swept sets it again.
    queue_word_.fetch_and(~kWordDropped, std::memory_order_seq_cst);
    std::uint64_t lines = 0, bytes = 0;
    for (const auto& lane : lanes_) {
        {
            std::unique_lock lock = lock_briefly_held(lane->mutex);
            for (std::size_t slot = 0; slot < buffers.size(); ++slot) {
                if (!lane->pending[slot].empty()) lane->pending[slot].swap(lane->taken[slot]);
                dropped[slot] += lane->dropped[slot];
                lane->dropped[slot] = 0;
            }
            lines += lane->posted_lines - lane->taken_lines;
            bytes += lane->posted_bytes - lane->taken_bytes;
            lane->taken_lines = lane->posted_lines;
            lane->taken_bytes = lane->posted_bytes;
            lane->retiring = lane->orphaned;
        }
        // Outside the lane's lock: its thread posts on meanwhile.
        for (std::size_t slot = 0; slot < buffers.size(); ++slot) {
            std::string& text = lane->taken[slot];
            if (text.empty()) continue;
            buffers[slot] += text;
            text.clear();
            if (text.capacity() > kKeptBufferBytes) text = std::string();
        }
    }
    if (lines > 0) queue_word_.fetch_sub(lines * kWordLine + bytes, std::memory_order_seq_cst);
    return lines > 0 || std::any_of(dropped.begin(), dropped.end(), [](std::uint64_t count) { return count > 0; });
}

void ChannelLogState::run_writer() {
    std::array<std::string, kAllLogChannels.size()> buffers;
    std::array<std::uint64_t, kAllLogChannels.size()> dropped{};
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        // Idle until a line is posted; see the queue word for why no wake-up is lost.
        if (!word_has_work(queue_word_.fetch_or(kWordWaiting, std::memory_order_seq_cst)) && !closing_) {
            queue_ready_.wait(lock, [&] { return word_has_work(queue_word_.load(std::memory_order_seq_cst)) || closing_; });
        }
        std::uint64_t word = queue_word_.fetch_and(~kWordWaiting, std::memory_order_seq_cst) & ~kWordWaiting;
        if (!word_has_work(word)) {
            // Closing with nothing queued. Ending, unless a line was counted
            // meanwhile: every line counted before this is written.
            std::uint64_t idle = 0;
            if (queue_word_.compare_exchange_strong(idle, kWordEnded, std::memory_order_seq_cst)) break;
            continue;
        }
        // Under load let a batch gather for a moment: one wake-up and one
        // write for many lines instead of one each.
        if (!closing_ && flushes_waiting_ == 0 && word_lines(word) < kBatchLines) {
            word = queue_word_.fetch_or(kWordGathering, std::memory_order_seq_cst);
            if (word_lines(word) < kBatchLines) {
                queue_ready_.wait_for(lock, kGatherTime, [&] {
                    return word_lines(queue_word_.load(std::memory_order_seq_cst)) >= kBatchLines || closing_ ||
                           flushes_waiting_ > 0;
                });
            }
            queue_word_.fetch_and(~kWordGathering, std::memory_order_seq_cst);
        }
        const bool any = take_lanes_locked(buffers, dropped);
        lock.unlock();
        if (any) write_batch(buffers, dropped);
        dropped.fill(0);
        lock.lock();
        for (const auto& lane : lanes_) lane->written = lane->taken_lines;
        // Lanes of threads that have ended, now empty and written.
        std::erase_if(lanes_, [](const std::shared_ptr<Lane>& lane) { return lane->retiring; });
        queue_changed_.notify_all();
    }
    // Counts dropped by posters that saw the flag up and so did not count
    // on the word: told now. Lines are not taken here: one counted after the
    // end is written by its own thread, behind its earlier ones.
    for (const auto& lane : lanes_) {
        std::unique_lock lane_lock = lock_briefly_held(lane->mutex);
        for (std::size_t slot = 0; slot < dropped.size(); ++slot) {
            dropped[slot] += lane->dropped[slot];
            lane->dropped[slot] = 0;
        }
    }
    if (std::any_of(dropped.begin(), dropped.end(), [](std::uint64_t count) { return count > 0; })) {
        for (std::string& text : buffers) text.clear();
        lock.unlock();
        write_batch(buffers, dropped);
        lock.lock();
    }
    writer_running_ = false;
    queue_changed_.notify_all();
}

void ChannelLogState::write_batch(std::array<std::string, kAllLogChannels.size()>& buffers,
                                  const std::array<std::uint64_t, kAllLogChannels.size()>& dropped) {
    // One write per channel and batch; each buffer keeps its lines' order.
    for (std::size_t slot = 0; slot < buffers.size(); ++slot) {
        const LogChannel channel = kAllLogChannels[slot];
        if (dropped[slot] > 0) {
            // Whoever reads the file learns that lines are missing, and why.
            try {
                const Json fields = {{"dropped", dropped[slot]}, {"level", "warn"}, {"reason", kDroppedReason}};
                (void)append_line(channel, format_channel_line(channel, kDroppedEvent, fields,
                                                               std::chrono::system_clock::now()));
            } catch (...) {
                // Without memory for the notice the lines' count is lost too.
            }
        }
        if (buffers[slot].empty()) continue;
        (void)append_line(channel, buffers[slot]);
        buffers[slot].clear();
        // A burst of long lines is not held for the process's life.
        if (buffers[slot].capacity() > kKeptBufferBytes) buffers[slot] = std::string();
    }
}

ChannelLogState* published_channel_log_state() { return g_channel_state.load(std::memory_order_acquire); }

void warn_startup_problem(std::string_view code) {
    std::cerr << "code=" << code << " description=" << message_from_code(code) << '\n' << std::flush;
}

void prune_log_backups(const fs::path& logs_dir) { prune_log_backups(logs_dir, local_today()); }

void prune_log_backups(const fs::path& logs_dir, std::chrono::year_month_day today) {
    const std::chrono::year_month_day cutoff{std::chrono::sys_days(today) - std::chrono::days(kBackupKeepDays)};
    std::error_code error;
    fs::directory_iterator entries(logs_dir / "bak", error);
    if (error) return;
    std::vector<fs::path> expired;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return;
        // Not following links: a link to a folder is not a backup folder.
        const fs::file_status status = entries->symlink_status(error);
        if (error || !fs::is_directory(status)) continue;
        const auto date = backup_folder_date(entries->path().filename().native());
        if (date && *date < cutoff) expired.push_back(entries->path());
    }
    for (const fs::path& folder : expired) fs::remove_all(folder, error);
}

void cap_log_backups(const fs::path& logs_dir, std::uint64_t max_bytes) {
    std::error_code error;
    fs::directory_iterator entries(logs_dir / "bak", error);
    if (error) return;
    struct Folder {
        fs::path path;
        std::uint64_t bytes = 0;
    };
    std::vector<Folder> folders;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return;
        // Not following links: a link to a folder is not a backup folder.
        const fs::file_status status = entries->symlink_status(error);
        if (error || !fs::is_directory(status)) continue;
        if (!backup_folder_date(entries->path().filename().native())) continue;
        Folder folder{entries->path(), 0};
        std::error_code inner;
        for (fs::recursive_directory_iterator file(folder.path, inner), end; !inner && file != end; file.increment(inner)) {
            std::error_code ignored;
            if (file->is_regular_file(ignored)) folder.bytes += file->file_size(ignored);
        }
        folders.push_back(std::move(folder));
    }
    // The stamps sort as their times do: the oldest first.
    std::sort(folders.begin(), folders.end(), [](const Folder& a, const Folder& b) { return a.path < b.path; });
    std::uint64_t total = 0;
    for (const auto& folder : folders) total += folder.bytes;
    for (std::size_t i = 0; i + 1 < folders.size() && total > max_bytes; ++i) {
        fs::remove_all(folders[i].path, error);
        if (!error) total -= folders[i].bytes;
    }
}

std::error_code rotate_log_file(const fs::path& logs_dir, std::string_view base_name) {
    const std::string base(base_name);
    const fs::path source = logs_dir / (base + ".log");
    std::error_code error;
    if (!fs::exists(source, error)) return error;
    const auto size = fs::file_size(source, error);
    if (error) return error;
    if (size == 0) return {};

    const fs::path folder = logs_dir / "bak" / local_time_text(std::chrono::system_clock::now(), kStampFormat);
    fs::create_directories(folder, error);
    if (error) return error;
    const auto move_in = [&](const fs::path& from, const std::string& name) -> std::error_code {
        std::error_code failure;
        fs::path target = folder / (name + ".log");
        for (unsigned n = 1; fs::exists(target, failure) || failure; ++n) {
            if (failure) return failure;
            target = folder / (name + "." + std::to_string(n) + ".log");
        }
        fs::rename(from, target, failure);
        return failure;
    };
    error = move_in(source, base);
    if (error) return error;
    // What the last run rotated while it ran, under names of their own.
    for (unsigned n = 1; n <= kKeptLogRotations; ++n) {
        const std::string name = base + ".rotated-" + std::to_string(n);
        const fs::path rotated = logs_dir / (base + "." + std::to_string(n) + ".log");
        std::error_code missing;
        if (fs::exists(rotated, missing)) (void)move_in(rotated, name);
    }
    return {};
}

spdlog::sink_ptr open_server_log(const fs::path& logs_dir, std::error_code& error) {
    error.clear();
    fs::create_directories(logs_dir, error);
    if (error) return nullptr;
    const fs::path old_name = logs_dir / "qorva.log";
    const fs::path current = logs_dir / "serve.log";
    std::error_code ignored;
    if (fs::exists(old_name, ignored) && !fs::exists(current, ignored)) fs::rename(old_name, current, ignored);
    error = rotate_log_file(logs_dir, "serve");
    if (error) return nullptr;
    // Opened here first so a failure carries its system error.
    const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = last_error();
        return nullptr;
    }
    ::close(fd);
    try {
        auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(current.string(), kLogRotateBytes,
                                                                           kKeptLogRotations);
        sink->set_pattern(kFilePattern);
        return sink;
    } catch (const spdlog::spdlog_ex&) {
        error = std::make_error_code(std::errc::io_error);
        return nullptr;
    }
}

std::optional<LogLevels> parse_log_filter(std::string_view text) {
    if (text.size() > kMaxFilterLength) return std::nullopt;
    LogLevels levels;
    bool any = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view directive = text.substr(start, comma - start);
        start = comma + 1;
        if (directive.empty()) continue;
        const std::size_t equals = directive.find('=');
        const std::string_view target = equals == std::string_view::npos ? std::string_view{} : trim(directive.substr(0, equals));
        std::string level_name(trim(equals == std::string_view::npos ? directive : directive.substr(equals + 1)));
        for (char& c : level_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const auto level = spdlog::level::from_str(level_name);
        if (level == spdlog::level::off && level_name != "off") return std::nullopt;
        if (target.empty()) {
            levels.global = level;
        } else {
            levels.targets.insert_or_assign(std::string(target), level);
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return levels;
}

std::string default_log_filter(std::string_view level_name) {
    return std::string(level_name) + "," + std::string(kHttpMiddlewareLogTarget) + "=info";
}

LogLevels log_levels_from_environment(std::string_view level_name) {
    if (const char* variable = std::getenv("SPDLOG_LEVEL")) {
        if (auto levels = parse_log_filter(variable)) return *levels;
    }
    return parse_log_filter(default_log_filter(level_name)).value_or(LogLevels{});
}

bool console_colors_enabled() {
    const char* no_color = std::getenv("NO_COLOR");
    return no_color == nullptr || *no_color == '\0';
}

std::vector<spdlog::sink_ptr> make_log_sinks(spdlog::sink_ptr server_log_file, bool colors) {
    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(colors ? spdlog::color_mode::always
                                                                                : spdlog::color_mode::never);
    if (!server_log_file) {
        console->set_pattern(kConsoleOnlyPattern);
        return {console};
    }
    console->set_pattern(kConsolePattern);
    server_log_file->set_pattern(kFilePattern);
    return {console, std::move(server_log_file)};
}

void init_logging(const fs::path& logs_dir, std::string_view level_name, const std::vector<LogChannel>& enabled_channels) {
    auto state = std::make_unique<ChannelLogState>(logs_dir, enabled_channels);
    std::error_code error;
    fs::create_directories(logs_dir, error);
    if (error) {
        warn_startup_problem("server.logDirectoryInitializationFailed");
    } else {
        prune_log_backups(logs_dir);
        for (const LogChannel channel : kAllLogChannels) {
            if (!state->is_enabled(channel)) continue;
            if (rotate_log_file(logs_dir, log_channel_name(channel))) warn_startup_problem("server.logRotationFailed");
            // A file that cannot be opened now is tried again by the next write.
            (void)state->open_channel_file(channel);
        }
    }
    publish_channel_log_state(std::move(state));
    // Failure texts reach the main log only with their secrets replaced.
    install_failure_text_filter(&redact_text);

    auto server_log = open_server_log(logs_dir, error);
    if (!server_log) warn_startup_problem("server.logFileInitializationFailed");
    // After the rotations: what this start moved there counts too.
    cap_log_backups(logs_dir);
    install_log_outputs(make_log_sinks(std::move(server_log), console_colors_enabled()),
                        log_levels_from_environment(level_name));
}

}  // namespace qorva
