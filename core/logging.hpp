// Logging set-up at start: the logs folder, rotation of the previous run's
// files into "bak/<stamp>", pruning of old backups, the five channel files
// and the outputs of the main log ("serve.log" and the console).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <spdlog/common.h>

#include "core/log.hpp"

namespace qorva {

// The value indexes the file slots; the name is the file's base name and the
// "channel" member of every line.
enum class LogChannel : std::uint8_t { inbound = 0, outbound = 1, llm = 2, agent = 3, ui = 4 };

inline constexpr std::array<LogChannel, 5> kAllLogChannels = {
    LogChannel::inbound, LogChannel::outbound, LogChannel::llm, LogChannel::agent, LogChannel::ui};

std::string_view log_channel_name(LogChannel channel);

// A log file is rotated while the server runs once it reaches this size:
// "<base>.log" becomes "<base>.1.log", the older ones move up a number and
// the one past kKeptLogRotations is deleted, so a run's logs stay bounded
// whatever its clients send.
inline constexpr std::uint64_t kLogRotateBytes = 16 * 1024 * 1024;
inline constexpr unsigned kKeptLogRotations = 3;

// How long the process's exit waits for the channel files to be written
// out: a writer stuck on a hung file system must not keep it from ending.
inline constexpr std::chrono::milliseconds kLogExitWriteTime{5000};

namespace detail {
struct ChannelLogLane;
}

// The channel files of one logs folder. A line is never split or
// interleaved with another, and one thread's lines keep their order in each
// file; lines of different threads are ordered by the writer's batches.
class ChannelLogState {
public:
    ChannelLogState(std::filesystem::path logs_dir, const std::vector<LogChannel>& enabled,
                    std::uint64_t rotate_bytes = kLogRotateBytes);
    ~ChannelLogState();
    ChannelLogState(const ChannelLogState&) = delete;
    ChannelLogState& operator=(const ChannelLogState&) = delete;

    const std::filesystem::path& logs_dir() const { return logs_dir_; }
    bool is_enabled(LogChannel channel) const;

    // Opens the channel's file for appending unless its slot already holds one;
    // the logs folder is created again when missing.
    std::error_code open_channel_file(LogChannel channel);
    // Appends the whole line, opening the file first when its slot is empty
    // and rotating it first when the line would take it past the size limit.
    // False when the line was dropped.
    bool append_line(LogChannel channel, std::string_view line);

    // Hands the line to the writer thread, which appends queued lines in
    // batches, each thread's in the order it posted them. Each posting
    // thread queues into a lane of its own, whose lock only it and the
    // writer take. Never waits for the writer: while the queue is full (the
    // file is slow or hung) the line is dropped and counted, and the
    // writer's next batch tells each channel how many it lost before its
    // lines. After close() has ended the writer the line is appended at
    // once. The text is copied into the lane's pending bytes: no allocation
    // per line once they have grown, and nothing freed on another thread.
    void post_line(LogChannel channel, std::string_view line);
    // Returns once every line posted before the call, by any thread, is in
    // its file or was dropped.
    void flush();
    // The same, waiting at most `limit`; false when the writer is still busy
    // with those lines (stuck in a write on a hung file, say).
    bool flush_for(std::chrono::milliseconds limit);
    // Writes what is queued and ends the writer thread; the destructor does
    // this.
    void close();
    // The same, waiting at most `limit` for the writer: for the process's
    // exit, which must not hang on a hung file. A writer still busy then is
    // left to run; the state must live on (the published one does).
    void close_for(std::chrono::milliseconds limit);

private:
    std::error_code open_channel_file_locked(LogChannel channel);
    void rotate_channel_file_locked(LogChannel channel);
    bool start_closing();
    // What flush and flush_for do: without a deadline, waits as long as it takes.
    bool flush_until(std::optional<std::chrono::steady_clock::time_point> deadline);
    // The calling thread's lane, registered the first time it posts.
    detail::ChannelLogLane& lane_of_this_thread();
    void start_writer_locked();
    void wake_writer();
    // Writes out what the lane holds on the posting thread: lines that
    // reached it after the writer ended. The lane's lock is held.
    void drain_lane_locked(detail::ChannelLogLane& lane);
    void run_writer();
    // Moves what every lane holds into the writer's buffers; the queue's lock
    // is held. False when there was nothing to take.
    bool take_lanes_locked(std::array<std::string, kAllLogChannels.size()>& buffers,
                           std::array<std::uint64_t, kAllLogChannels.size()>& dropped);
    void write_batch(std::array<std::string, kAllLogChannels.size()>& buffers,
                     const std::array<std::uint64_t, kAllLogChannels.size()>& dropped);

    std::filesystem::path logs_dir_;
    std::uint64_t rotate_bytes_;
    std::array<std::uint64_t, kAllLogChannels.size()> sizes_{};  // of the open files
    std::array<bool, kAllLogChannels.size()> enabled_{};
    std::mutex mutex_;
    std::array<int, kAllLogChannels.size()> slots_;

    // Told apart from a later state at the same address by the threads'
    // lane lookup.
    const std::uint64_t id_;
    // The lines and bytes queued in all lanes and not yet taken by the
    // writer, with the writer's flags, in one word: every poster changes it
    // once per line, the writer once per batch (see logging.cpp).
    alignas(64) std::atomic<std::uint64_t> queue_word_{0};

    alignas(64) std::mutex queue_mutex_;
    std::condition_variable queue_ready_;    // lines posted, or closing
    std::condition_variable queue_changed_;  // a batch written, or the writer ended
    std::vector<std::shared_ptr<detail::ChannelLogLane>> lanes_;
    // For a thread that has no lane of its own (one ending, its lane gone).
    std::shared_ptr<detail::ChannelLogLane> shared_lane_;
    int flushes_waiting_ = 0;
    bool writer_running_ = false;
    bool closing_ = false;
    int writer_process_ = 0;  // a forked child must not touch the parent's writer
    std::thread writer_;
};

// Sets up logging once at start; never fails (problems become warning lines
// on standard error). Only the first call's channel state and outputs stay
// in force; a later call still rotates and opens the files of its folder.
void init_logging(const std::filesystem::path& logs_dir, std::string_view level_name,
                  const std::vector<LogChannel>& enabled_channels);

// The channel state of the process; null before logging set-up.
ChannelLogState* published_channel_log_state();

// "code=<code> description=<message>" on standard error.
void warn_startup_problem(std::string_view code);

// Deletes the backup folders of "bak" whose date is more than six days before
// today's local date; every error is swallowed.
void prune_log_backups(const std::filesystem::path& logs_dir);
// Same, against the given local date instead of today's.
void prune_log_backups(const std::filesystem::path& logs_dir, std::chrono::year_month_day today);

// The most the backup folders of "bak" hold together: one start keeps up to
// (1 + kKeptLogRotations) * kLogRotateBytes per log file, so this keeps the
// last start's whole and a few more of the size most starts leave.
inline constexpr std::uint64_t kBackupMaxBytes = std::uint64_t{512} << 20;
// Deletes the oldest backup folders of "bak" (by their stamp) while all of
// them hold more than `max_bytes` together; the newest is always kept.
// Every error is swallowed.
void cap_log_backups(const std::filesystem::path& logs_dir, std::uint64_t max_bytes = kBackupMaxBytes);

// Moves a non-empty "<base>.log" into "bak/<local stamp>/", as "<base>.N.log"
// when the name is taken there, and the files it was rotated into while the
// last run ran ("<base>.1.log"…) beside it.
std::error_code rotate_log_file(const std::filesystem::path& logs_dir, std::string_view base_name);

// Moves an old "qorva.log" to "serve.log", rotates it and opens a fresh main
// log file output, rotated by size while the server runs (kLogRotateBytes);
// null with `error` set on failure.
spdlog::sink_ptr open_server_log(const std::filesystem::path& logs_dir, std::error_code& error);

// Log filter in spdlog's SPDLOG_LEVEL syntax ("info,target=debug"); nullopt
// unless every directive is valid.
std::optional<LogLevels> parse_log_filter(std::string_view text);
// "<level>,<middleware target>=info".
std::string default_log_filter(std::string_view level_name);
// SPDLOG_LEVEL when it parses, else the default filter of `level_name`.
LogLevels log_levels_from_environment(std::string_view level_name);

// False when NO_COLOR is set to a non-empty value.
bool console_colors_enabled();
// The console output (without the target when a main log file is given) and
// the file output (target shown, never colours).
std::vector<spdlog::sink_ptr> make_log_sinks(spdlog::sink_ptr server_log_file, bool colors);

}  // namespace qorva
