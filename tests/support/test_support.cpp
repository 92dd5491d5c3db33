/*
 * Gives the tests their hold on the machine around them: folders, environment variables, processor
 * cores, ports, the page cache, other processes and waiting. The guard types change something in
 * their constructor and undo it in their destructor, so a test is cleaned up however it ends. The
 * process helpers read /proc and count a zombie as gone. Whatever must wait for an outside event
 * polls through wait_until, which ends_within and act_once_exists build on.
 */
#include "support/test_support.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/task_executor.hpp"
#include "core/tasks.hpp"

namespace qorva::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

// The process id keeps parallel test programs apart, the counter keeps folders within one program
// apart, and the random part avoids leftovers of an earlier process with the same id.
TempDir::TempDir(const std::filesystem::path& base) {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("qorva-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                                 std::to_string(random() % 100000));
        std::error_code error;
        // create_directory returns false for a folder that is already there, so only one made here
        // is ever taken, and later removed with its content. A failure just leads to the next
        // name.
        if (std::filesystem::create_directory(candidate, error)) {
            // Symbolic links are resolved, so the path equals what a program started in the folder
            // sees as its working directory.
            path_ = std::filesystem::canonical(candidate);
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken away the owner's rights to this folder, and without them its entries
    // could not be removed. Only the top folder gets them back. Both calls report into an error
    // code because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

BackgroundTasks::BackgroundTasks(AppState& state, std::size_t threads)
    : state_(state), executor_(std::make_shared<TaskExecutor>(threads)) {
    state_.background = executor_;
}

BackgroundTasks::~BackgroundTasks() {
    // Cancelling comes before the shutdown, so the wait below is for tasks that were already told
    // to stop.
    if (state_.tasks) state_.tasks->abort_all();
    if (!executor_->shutdown(std::chrono::minutes(2))) ADD_FAILURE() << "background tasks run on after their cancel";
    executor_.reset();
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied before the change, since setenv may invalidate the pointer getenv
    // returned. A variable that was not set leaves previous_ empty, so the destructor unsets it
    // instead of leaving an empty string.
    if (const char* existing = std::getenv(name_.c_str())) previous_ = existing;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

EnvGuard::~EnvGuard() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Threads inherit the affinity of the thread that creates them, so those made inside `start` stay
// on the two cores after the caller has its own back. A failed ASSERT_EQ returns from this
// function, so `start` does not run when the cores could not be limited.
void start_on_two_cores(const std::function<void()>& start) {
    cpu_set_t before;
    CPU_ZERO(&before);
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    cpu_set_t two;
    CPU_ZERO(&two);
    // Takes the lowest allowed cores: from 2, 5 and 7 it picks 2 and 5. With a single allowed core
    // the set holds just that one.
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &before)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
    start();
    ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
}

std::chrono::nanoseconds process_cpu_time() {
    timespec now{};
    // This clock adds up the time of all threads of the process, not just the caller's.
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now) != 0) {
        throw std::system_error(errno, std::generic_category(), "clock_gettime");
    }
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

unsigned short free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then tells which one it was. The
    // socket is closed before the return, so the port is not reserved and should be used soon.
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::system_error(errno, std::generic_category(), "bind");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

void write_text_file(const std::filesystem::path& path, const std::string& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::optional<std::vector<bool>> pages_in_memory(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    // An empty file has no pages and mmap refuses a length of zero, so it gives nothing, like a
    // file that cannot be opened.
    if (::fstat(fd, &info) != 0 || info.st_size == 0) {
        ::close(fd);
        return std::nullopt;
    }
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const auto size = static_cast<std::size_t>(info.st_size);
    // Mapping alone reads no page into memory, and mincore only asks, so the check does not change
    // what it measures. The mapping outlives the closed descriptor.
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped == MAP_FAILED) return std::nullopt;
    // mincore fills one byte a page, the last partial page included: 4097 bytes with 4096-byte
    // pages make (4097 + 4095) / 4096 = 2.
    std::vector<unsigned char> resident((size + page - 1) / page);
    const bool told = ::mincore(mapped, size, resident.data()) == 0;
    ::munmap(mapped, size);
    if (!told) return std::nullopt;
    std::vector<bool> pages;
    // Only the lowest bit tells whether the page is resident; the others have no defined meaning.
    for (const unsigned char r : resident) pages.push_back((r & 1) != 0);
    return pages;
}

bool written_out_of_memory(const std::filesystem::path& path, const std::string& content) {
    write_text_file(path, content);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::fsync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    const auto pages = pages_in_memory(path);
    // When the pages cannot be told, the answer is false too, which includes empty `content`.
    return pages && std::none_of(pages->begin(), pages->end(), [](bool in) { return in; });
}

std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

const char* test_source_dir() { return QORVA_TEST_SOURCE_DIR_PATH; }

std::set<std::string> web_message_keys() {
    namespace fs = std::filesystem;
    std::set<std::string> keys;
    const fs::path root = fs::path(test_source_dir()) / "web" / "app" / "src";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto name = entry.path().filename().string();
        if (name != "messages.ts" && name != "errors.ts" && name != "i18n.ts") continue;
        std::istringstream lines(read_text_file(entry.path()));
        // One entry a line: "  'key': [...]".
        for (std::string line; std::getline(lines, line);) {
            const auto start = line.find_first_not_of(' ');
            if (start == std::string::npos || line[start] != '\'') continue;
            // For "  'a.b': [" the quotes are at 2 and 6, so the key is the 3 characters from 3
            // on. If the line ends right after the closing quote, compare sees an empty piece and
            // the line is skipped.
            const auto end = line.find('\'', start + 1);
            if (end == std::string::npos || line.compare(end + 1, 1, ":") != 0) continue;
            keys.insert(line.substr(start + 1, end - start - 1));
        }
    }
    return keys;
}
const char* test_binary_dir() { return QORVA_TEST_BINARY_DIR_PATH; }
const char* test_runner_root() { return QORVA_RUNNER_ROOT_PATH; }
const char* test_runner_node() { return QORVA_RUNNER_NODE_PATH; }

std::filesystem::path built_program(const std::string& relative) {
    return std::filesystem::path(QORVA_TEST_BINARY_DIR) / relative;
}

std::string numbered_lines(int count, const std::string& word) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += word + " " + std::to_string(i) + "\n";
    return text;
}

std::string repeat(std::string_view unit, std::size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += unit;
    return out;
}

std::filesystem::path real_codex() {
    // A variable set to an empty string counts as unset. A path named here is returned without a
    // look at whether it exists.
    if (const char* named = std::getenv("QORVA_CODEX_PATH"); named && *named) return named;
    const auto packages = std::filesystem::path(QORVA_TEST_BINARY_DIR) / "tools/codex/node_modules/@openai";
    std::error_code ec;
    // With the error code, a missing folder makes an empty loop instead of an exception, so the
    // function goes on to return an empty path.
    for (const auto& package : std::filesystem::directory_iterator(packages, ec)) {
        if (!package.path().filename().string().starts_with("codex-")) continue;
        for (const auto& target : std::filesystem::directory_iterator(package.path() / "vendor", ec)) {
            if (std::filesystem::exists(target.path() / "bin/codex")) return target.path() / "bin/codex";
        }
    }
    return {};
}

bool process_alive(pid_t pid) {
    // "<pid> (<name>) <state> ...": the name may hold spaces and parentheses.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The last parenthesis ends the name even if the name holds some itself: in "12 (my (x) app) S
    // 1" it is at 14, and the state letter two further on, at 16.
    const auto after_name = line.rfind(')');
    return after_name != std::string::npos && after_name + 2 < line.size() && line[after_name + 2] != 'Z';
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    return wait_until([&] { return !process_alive(pid); }, limit, std::chrono::milliseconds(10));
}

// The buffer is reused, so the view handed to `take` is valid only during that call. When a read
// fails, `take` has already had the pieces before it.
bool read_to_end(int descriptor, std::size_t piece, const std::function<void(std::string_view)>& take) {
    std::vector<char> buffer(piece);
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
        // A signal that interrupts the read is no failure; the read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        take(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
}

namespace {

// The whole of a file in /proc; nullopt when it cannot be opened or read to
// its end, as when its process has just ended (reads then fail with ESRCH).
std::optional<std::string> read_proc_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    const bool whole = read_to_end(fd, 8192, [&](std::string_view piece) { bytes.append(piece); });
    ::close(fd);
    if (!whole) return std::nullopt;
    return bytes;
}

}  // namespace

namespace {

// Live processes other than `except` whose command line (and, when asked,
// environment) holds `mark`.
std::vector<MarkedProcess> live_processes_with(const std::string& mark, pid_t except, bool look_in_environment) {
    std::vector<MarkedProcess> found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only the folders of processes have names made of digits alone; this passes over entries
        // such as "self" and "meminfo".
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == except) continue;
        const std::string folder = "/proc/" + name + "/";
        // "<pid> (<name>) <state> ...": the name may hold spaces and parentheses.
        const auto stat = read_proc_file(folder + "stat");
        if (!stat) continue;
        const auto after_name = stat->rfind(')');
        if (after_name == std::string::npos || after_name + 2 >= stat->size() || (*stat)[after_name + 2] == 'Z') continue;
        auto command = read_proc_file(folder + "cmdline");
        if (!command) continue;
        // An environment that cannot be read, as that of another user's process, counts as empty,
        // so the command line can still match.
        const auto environment = look_in_environment ? read_proc_file(folder + "environ").value_or("") : std::string();
        if (environment.find(mark) == std::string::npos && command->find(mark) == std::string::npos) continue;
        // Arguments in cmdline are separated by null bytes. They become spaces only after the
        // search, for display, so a mark with a space in it does not match across two arguments.
        for (char& c : *command) {
            if (c == '\0') c = ' ';
        }
        found.push_back({pid, command->substr(0, 300)});
    }
    return found;
}

}  // namespace

std::vector<MarkedProcess> marked_processes(const std::string& mark, pid_t except) {
    return live_processes_with(mark, except, true);
}

std::vector<MarkedProcess> processes_naming(const std::string& text) {
    // No process in /proc has the id 0, so none is left out, not even the calling one.
    return live_processes_with(text, 0, false);
}

std::optional<long long> log_line_ms(std::string_view line) {
    int year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0, millis = 0;
    // sscanf needs a terminated string, which a view does not promise. The time with its brackets
    // takes 25 characters, so 32 are enough and a long line is not copied whole.
    const std::string head(line.substr(0, 32));
    if (std::sscanf(head.c_str(), "[%d-%d-%d %d:%d:%d.%d]", &year, &month, &day, &hours, &minutes, &seconds,
                    &millis) != 7) {
        return std::nullopt;
    }
    // The fields are taken as they stand, with no time zone applied: "[1970-01-02 00:00:01.005]"
    // gives 86400000 + 1000 + 5 = 86401005.
    const std::chrono::sys_days date{std::chrono::year(year) / month / day};
    return (date.time_since_epoch() + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
            std::chrono::seconds(seconds) + std::chrono::milliseconds(millis)) /
           std::chrono::milliseconds(1);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
    // The steady clock keeps the limit right when the system time is changed meanwhile.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(step);
    }
    // One last question after the deadline catches a condition that came true during the final
    // sleep; with a limit of zero it is the only one.
    return condition();
}

std::jthread act_once_exists(std::filesystem::path path, std::function<void()> action,
                             std::chrono::milliseconds limit) {
    // The thread owns its path and action, so the caller's may go. A stop request also ends the
    // wait, so destroying the jthread, which requests a stop and joins, is not held up for the
    // whole limit.
    return std::jthread([path = std::move(path), action = std::move(action), limit](std::stop_token stop) {
        const bool seen = wait_until([&] { return stop.stop_requested() || std::filesystem::exists(path); }, limit);
        // The wait is also true for a stop, so this tells the two apart; a stop wins even when the
        // path exists by now.
        if (stop.stop_requested()) return;
        if (!seen) ADD_FAILURE() << path << " did not appear within " << limit.count() << " ms";
        action();
    });
}

// Only an ApiError is turned into text; any other exception passes through to the test.
std::string error_code_of(const std::function<void()>& action, std::string_view when_none) {
    try {
        action();
    } catch (const ApiError& error) {
        return error.code();
    }
    return std::string(when_none);
}

std::string status_and_code_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ApiError& error) {
        return std::to_string(error.status()) + " " + error.code();
    }
    return "ok";
}

}  // namespace qorva::testing
