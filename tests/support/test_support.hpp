// Small helpers shared by the tests: real temporary folders, environment
// guards, free loopback ports and paths of built programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qorva {
struct AppState;
class TaskExecutor;
}  // namespace qorva

namespace qorva::testing {

// A fresh folder under the system temp folder, removed with its content on destruction.
class TempDir {
public:
    TempDir();
    // A folder below `base` instead of the system's temporary folder.
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable and restores the
// previous value on destruction.
class EnvGuard {
public:
    EnvGuard(std::string name, std::optional<std::string> value);
    ~EnvGuard();
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The background executor of a hand-built AppState, as the server has one.
// When it goes, the state's registered tasks are cancelled and every task is
// waited for, so none outlives the folders and services of its test: declare
// it after the state.
class BackgroundTasks {
public:
    explicit BackgroundTasks(AppState& state, std::size_t threads = 16);
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    TaskExecutor& executor() { return *executor_; }

private:
    AppState& state_;
    std::shared_ptr<TaskExecutor> executor_;
};

// Runs `start` (a server start) with this thread on two of its allowed
// cores, then gives the thread its cores back: the server sizes its threads
// for a small machine (two I/O threads, eight workers), so that a handful
// of requests waiting where they should not would stall it.
void start_on_two_cores(const std::function<void()>& start);

// The processor time this process has used so far. A test that guards
// against a search growing with the square of its input measures this, not
// the clock: a loaded machine stretches the wall time of a linear search
// many times over, never its processor time.
std::chrono::nanoseconds process_cpu_time();

// A TCP port on 127.0.0.1 that was free a moment ago.
unsigned short free_loopback_port();

void write_text_file(const std::filesystem::path& path, const std::string& content);
std::string read_text_file(const std::filesystem::path& path);
// Reads `descriptor` to its end, `piece` bytes at most at a time, handing
// each piece read to `take` (a pipe or FIFO read as its writer goes on);
// false when a read fails.
bool read_to_end(int descriptor, std::size_t piece, const std::function<void(std::string_view)>& take);
// Whether each page of the file at `path` is in the page cache, as mincore
// tells it (nothing when it cannot).
std::optional<std::vector<bool>> pages_in_memory(const std::filesystem::path& path);
// Writes the file, then drops it from the page cache (synced first, so the
// kernel may drop it); false when its filesystem keeps it in memory all the
// same (then a test of a file out of memory has nothing to try).
bool written_out_of_memory(const std::filesystem::path& path, const std::string& content);

// Path of a program built in this tree (for example "qorva" or a fake).
std::filesystem::path built_program(const std::string& relative);

// The source folder, the build folder, the runner's folder and the Node it
// runs on. They come from test_support.cpp alone, never from the compile
// flags of every test file: a path in those flags would keep the build of a
// second clone of the same sources from reusing the cached objects.
const char* test_source_dir();
const char* test_binary_dir();
const char* test_runner_root();
const char* test_runner_node();

// The keys of the web interface's message tables (its i18n.ts and every
// messages.ts or errors.ts under web/app/src): the codes it has words for.
std::set<std::string> web_message_keys();

// "<word> 1\n<word> 2\n..." up to `count` lines.
std::string numbered_lines(int count, const std::string& word = "line");
// `unit` written `count` times.
std::string repeat(std::string_view unit, std::size_t count);

// The real coding agent: QORVA_CODEX_PATH, else the one the install script
// put into the build folder; empty when there is neither.
std::filesystem::path real_codex();

// Whether process `pid` runs; a zombie counts as gone.
bool process_alive(pid_t pid);

// Whether process `pid` is gone within `limit`. For a process left in a
// child's group: the group is signalled as the child ends, but a process
// that was signalled may take a moment to die on a loaded machine (its
// pipes already closed), while one left running stays.
bool ends_within(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A live process found by `marked_processes`, with the start of its command line.
struct MarkedProcess {
    pid_t pid = 0;
    std::string command;
    friend std::ostream& operator<<(std::ostream& out, const MarkedProcess& process) {
        return out << process.pid << ": " << process.command;
    }
};

// Live processes (other than `except`) whose environment or command line
// carries `mark`. A process that ends while it is being looked at (its files
// in /proc vanish or answer "No such process") counts as gone.
std::vector<MarkedProcess> marked_processes(const std::string& mark, pid_t except);

// Live processes whose command line holds `text` (a test's own folder, say);
// one that ends while it is being looked at counts as gone.
std::vector<MarkedProcess> processes_naming(const std::string& text);

// The time a server log line starts with ("[YYYY-MM-DD HH:MM:SS.mmm] ..."),
// in milliseconds since the epoch of the log's own clock; nothing for a
// line without it. Two of them tell how far apart the server did two
// things, whatever the load did to the process around them.
std::optional<long long> log_line_ms(std::string_view line);

// The milliseconds of `duration` as text, for the server's *_MS variables
// and the items of QORVA_TEST_TIMEOUTS_MS, which read every number as
// milliseconds: a test states its waits in any unit and hands this over,
// never a bare `.count()` (of seconds, that is a wait a thousand times
// shorter). A duration finer than a millisecond does not compile.
template <class Rep, class Period>
std::string ms_text(std::chrono::duration<Rep, Period> duration) {
    return std::to_string(std::chrono::milliseconds(duration).count());
}

// Asks `condition` every `step` until it holds or `limit` has passed; its
// last answer.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds step = std::chrono::milliseconds(20));

// A thread that runs `action` once `path` exists, for a test that acts on a
// run from beside it (a stop, a pause once the agent has started). It waits
// at most `limit`: past it the test fails saying what never appeared, and
// `action` runs all the same so that the run under test ends instead of
// hanging the test. Stopped before then (the run is over), it does nothing.
std::jthread act_once_exists(std::filesystem::path path, std::function<void()> action,
                             std::chrono::milliseconds limit = std::chrono::seconds(60));

// The code of the ApiError that `action` throws; `when_none` when it throws none.
std::string error_code_of(const std::function<void()>& action, std::string_view when_none = "none");
// "<status> <code>" of the ApiError that `action` throws; "ok" when it throws none.
std::string status_and_code_of(const std::function<void()>& action);

}  // namespace qorva::testing

// The same paths under the names the tests have always used for them.
#define QORVA_TEST_SOURCE_DIR (::qorva::testing::test_source_dir())
#define QORVA_TEST_BINARY_DIR (::qorva::testing::test_binary_dir())
#define QORVA_RUNNER_ROOT (::qorva::testing::test_runner_root())
#define QORVA_RUNNER_NODE (::qorva::testing::test_runner_node())
