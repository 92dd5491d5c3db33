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
    : logs_dir_(std::move(logs_dir)), rotate_bytes_(rotate_bytes) {
    slots_.fill(-1);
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

void ChannelLogState::post_line(LogChannel channel, std::string_view line) {
    const auto slot = static_cast<std::size_t>(channel);
    std::unique_lock lock = lock_briefly_held(queue_mutex_);
    if (closing_ && !writer_running_) {
        // The writer has written everything and ended: nothing to go behind.
        lock.unlock();
        (void)append_line(channel, line);
        return;
    }
    // The writer is behind (a slow, full or hung file system): waiting for
    // it would hold every thread that logs, and with them the server.
    if (pending_lines_ >= kMaxQueuedLines || (pending_lines_ > 0 && pending_bytes_ + line.size() > kMaxQueuedBytes)) {
        ++dropped_[slot];
        return;
    }
    if (!writer_running_) {
        writer_running_ = true;
        writer_process_ = ::getpid();
        writer_ = std::thread([this] { run_writer(); });
    }
    pending_[slot] += line;
    pending_bytes_ += line.size();
    ++pending_lines_;
    ++posted_;
    if (writer_waiting_ || (writer_gathering_ && pending_lines_ == kBatchLines)) queue_ready_.notify_one();
}

void ChannelLogState::flush() { (void)flush_until(std::nullopt); }

bool ChannelLogState::flush_for(std::chrono::milliseconds limit) {
    return flush_until(std::chrono::steady_clock::now() + limit);
}

bool ChannelLogState::flush_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(queue_mutex_);
    const std::uint64_t target = posted_;
    ++flushes_waiting_;
    queue_ready_.notify_one();
    const auto written = [&] { return written_ >= target || !writer_running_; };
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
    if (!writer_running_ || writer_process_ != ::getpid()) return false;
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

void ChannelLogState::run_writer() {
    // Swapped with the pending bytes each batch, so both keep their capacity.
    std::array<std::string, kAllLogChannels.size()> buffers;
    std::array<std::uint64_t, kAllLogChannels.size()> dropped{};
    std::unique_lock lock(queue_mutex_);
    for (;;) {
        writer_waiting_ = true;
        queue_ready_.wait(lock, [&] { return pending_lines_ > 0 || closing_; });
        writer_waiting_ = false;
        // Lines are only dropped while some are queued, so a count is never
        // left behind here.
        if (pending_lines_ == 0) break;
        // Under load let a batch gather for a moment: one wake-up and one
        // write for many lines instead of one each.
        if (!closing_ && flushes_waiting_ == 0 && pending_lines_ < kBatchLines) {
            writer_gathering_ = true;
            queue_ready_.wait_for(lock, kGatherTime,
                                  [&] { return pending_lines_ >= kBatchLines || closing_ || flushes_waiting_ > 0; });
            writer_gathering_ = false;
        }
        buffers.swap(pending_);
        dropped = dropped_;
        dropped_.fill(0);
        const std::size_t count = pending_lines_;
        pending_lines_ = 0;
        pending_bytes_ = 0;
        queue_changed_.notify_all();
        lock.unlock();
        write_batch(buffers, dropped);
        lock = lock_briefly_held(queue_mutex_);
        written_ += count;
        queue_changed_.notify_all();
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
    install_log_outputs(make_log_sinks(std::move(server_log), console_colors_enabled()),
                        log_levels_from_environment(level_name));
}

}  // namespace qorva
