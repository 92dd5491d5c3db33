/*
 * Starts child programs and looks after each one from a thread of its own. A Child builds a shared
 * State; its thread runs spawn and then io_main, which feeds stdin, reads both outputs, applies
 * the deadlines and reaps the process. Callers queue input and requests under State's mutex and
 * wake that loop through a pipe. A process-wide registry holds the running States, so that
 * shutdown can end them and refuse new ones. Where both locks are held, the registry's is taken
 * before a State's.
 */
#include "os/child_process.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qorva::process {
namespace {

using Clock = std::chrono::steady_clock;

// child_environment drops these names even when env_set adds them, unless pass_server_secrets is
// set.
constexpr const char* kNeverPassed[] = {"QORVA_SECRET_KEY", "QORVA_PLATFORM_TOKEN"};

[[noreturn]] void throw_errno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// Resetting to -1 makes a second call a no-op, which finish() and ~State rely on when both reach
// the same descriptor.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Cuts at the first "=", so "A=b=c" gives "A"; an entry without "=" is its own name.
std::string env_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// Starts from the server's environment, or from nothing with env_clear. Names to set are dropped
// before they are appended, so an inherited value never stays beside the new one. A name in both
// env_set and env_remove ends up set, because the additions come after the removals.
std::vector<std::string> child_environment(const Options& options) {
    std::vector<std::string> env;
    for (char** item = environ; !options.env_clear && item != nullptr && *item != nullptr; ++item) {
        env.emplace_back(*item);
    }
    const auto drop = [&](const std::string& name) {
        std::erase_if(env, [&](const std::string& entry) { return env_name(entry) == name; });
    };
    for (const auto& [name, value] : options.env_set) {
        drop(name);
    }
    for (const auto& name : options.env_remove) {
        drop(name);
    }
    for (const auto& [name, value] : options.env_set) {
        env.push_back(name + "=" + value);
    }
    // Applied last so no addition can hand the server's secrets to a child.
    for (const char* name : kNeverPassed) {
        if (!options.pass_server_secrets) drop(name);
    }
    return env;
}

// Directories carry execute bits too, hence the test for a regular file; stat follows symbolic
// links.
bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A bare program name is looked up on the PATH the child will see, so an
// addition to PATH changes the lookup the same way it changes the child.
std::string resolve_program(const std::string& program, const std::vector<std::string>& env) {
    if (program.empty()) {
        throw_errno(ENOENT, "empty program name");
    }
    // A name with a slash is not checked here: a missing file shows up as the error of the start
    // itself. A relative one is resolved after the change to working_dir.
    if (program.find('/') != std::string::npos) {
        return program;
    }
    // Used when the child's environment has no PATH entry.
    std::string path_value = "/usr/local/bin:/usr/bin:/bin";
    for (const auto& entry : env) {
        if (entry.starts_with("PATH=")) {
            path_value = entry.substr(5);
        }
    }
    // For "/a::/b" the steps are "/a", an empty part that is skipped, then "/b"; the last part
    // ends at size 6, start becomes 7 and the loop stops.
    std::size_t start = 0;
    while (start <= path_value.size()) {
        const auto end = std::min(path_value.find(':', start), path_value.size());
        const auto dir = path_value.substr(start, end - start);
        if (!dir.empty()) {
            const auto candidate = dir + "/" + program;
            if (is_executable_file(candidate)) {
                return candidate;
            }
        }
        start = end + 1;
    }
    throw_errno(ENOENT, "program not found: " + program);
}

// Writing to a pipe whose reader is gone must fail with EPIPE, never end the server.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        // Only the default action is replaced; a handler the program installed itself stays.
        if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            ::signal(SIGPIPE, SIG_IGN);
        }
    });
}

// One output stream: its pipe, the line being assembled and the collected copy.
struct Stream {
    int fd = -1;
    const OutputOptions* options = nullptr;
    std::string line;
    // Set once the current line has outgrown line_cap: the rest up to the newline is discarded.
    bool dropping = false;
    std::string collected;
    bool truncated = false;
    bool ended = false;

    // With a cap of 4 in head mode, "abcdef" keeps "abcd" and sets truncated. In tail mode the
    // buffer may hold more than the cap between trims, so collected and truncated are final only
    // after finish(). A cap of 0 keeps nothing, and the first byte counts as truncation.
    void collect(std::string_view data) {
        const auto cap = options->collect_cap;
        if (cap == 0) {
            truncated = truncated || !data.empty();
            return;
        }
        if (options->keep == OutputOptions::Keep::head) {
            const auto room = cap - std::min(cap, collected.size());
            collected.append(data.substr(0, room));
            truncated = truncated || data.size() > room;
            return;
        }
        collected.append(data);
        // Trimmed in large steps so a flood costs amortised constant time.
        if (collected.size() > 2 * cap) {
            trim_tail();
        }
    }

    void trim_tail() {
        const auto cap = options->collect_cap;
        if (options->keep == OutputOptions::Keep::tail && collected.size() > cap) {
            collected.erase(0, collected.size() - cap);
            truncated = true;
        }
    }

    // Pipe reads split lines anywhere, so the unfinished rest stays in line for the next call.
    // With a line_cap of 5, "abcdefgh\nxy" delivers "abcde" and keeps "xy".
    void feed(std::string_view data) {
        collect(data);
        if (!options->on_line) {
            return;
        }
        while (!data.empty()) {
            const auto newline = data.find('\n');
            const auto segment = data.substr(0, newline);
            if (!dropping) {
                const auto room = options->line_cap - std::min(options->line_cap, line.size());
                // A line of exactly line_cap bytes is whole; one byte more, even in a later read,
                // finds no room and sets dropping.
                line.append(segment.substr(0, room));
                dropping = segment.size() > room;
            }
            if (newline == std::string_view::npos) {
                return;
            }
            deliver();
            data.remove_prefix(newline + 1);
        }
    }

    // The callback runs on the child's own thread with no State lock held, so it may call write()
    // or terminate(). It must not wait for the child or destroy it, as that would wait for its own
    // thread.
    void deliver() {
        options->on_line(line);
        line.clear();
        dropping = false;
    }

    // Runs at the end of the stream and again when io_main winds up; the ended flag keeps on_end
    // to a single call.
    void finish() {
        close_fd(fd);
        // An output that ends without a newline still delivers its last line. The dropping test
        // covers a line_cap of 0, where line is empty although bytes were seen.
        if (options->on_line && (!line.empty() || dropping)) {
            deliver();
        }
        trim_tail();
        if (!ended) {
            ended = true;
            if (options->on_end) {
                options->on_end();
            }
        }
    }
};

// In order of strength: State::ask compares the values as numbers, so a new one must be placed by
// rank.
enum class Request { none, terminate, kill };

}  // namespace

// Shared by the Child, its thread and the registry. The mutex guards stdin_queue and the fields
// after it. The descriptors, streams and pid are filled by spawn before the constructor returns;
// from then on the thread alone works on the streams and stdin, and others read the collected
// output only once done is set.
struct Child::State {
    Options options;
    pid_t pid = -1;
    // -1 where the system offers none; io_main then looks for the exit at short intervals.
    int pidfd = -1;
    int in_fd = -1;
    int wake_read = -1;
    int wake_write = -1;
    Stream out;
    Stream err;
    std::thread io;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::string stdin_queue;
    // Closing is only requested here: the thread first writes what is still queued.
    bool stdin_close_requested = false;
    bool stdin_open = false;
    Request request = Request::none;
    bool done = false;
    Exit exit;

    ~State() {
        close_fd(wake_read);
        close_fd(wake_write);
        close_fd(pidfd);
        close_fd(in_fd);
        close_fd(out.fd);
        close_fd(err.fd);
    }

    // Both ends stay open until State is destroyed, so a call after the loop has ended just leaves
    // a byte in the pipe.
    void wake() const {
        const char byte = 1;
        // A full wake pipe already holds a pending wake-up.
        [[maybe_unused]] const auto written = ::write(wake_write, &byte, 1);
    }

    void ask(Request wanted) {
        {
            std::lock_guard lock(mutex);
            // Requests only grow stronger: kill replaces terminate, while a terminate after a
            // kill, a repeat, or anything after the end is ignored.
            if (done || static_cast<int>(wanted) <= static_cast<int>(request)) {
                return;
            }
            request = wanted;
        }
        wake();
    }

    void io_main();
};

namespace {

// A State is in live from a successful start until its thread has finished io_main. closed is set
// by shutdown_all_children and stays set.
struct Registry {
    std::mutex mutex;
    std::condition_variable emptied;
    std::unordered_set<std::shared_ptr<Child::State>> live;
    bool closed = false;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

void make_pipe(int fds[2]) {
    // Close-on-exec from the start: otherwise a child that another thread starts at this moment
    // could inherit a write end and hold back this stream's end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw_errno(errno, "pipe");
    }
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    // The descriptor turns readable when the process ends, so poll can wait for the exit along
    // with the pipes. A failed call gives -1 as well.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Makes `from` the descriptor `to` for the program (kept across exec).
// Async-signal-safe.
bool descriptor_to(int from, int to) {
    // dup2 onto the same number does nothing and would leave close-on-exec set, so the flag is
    // cleared directly. Between two different numbers dup2 clears it on the copy.
    if (from == to) return ::fcntl(to, F_SETFD, 0) == 0;
    return ::dup2(from, to) == to;
}

#ifndef CLOSE_RANGE_CLOEXEC
// For system headers without the name; a kernel that does not know the flag refuses the call, and
// the loop over the descriptors takes over.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// What the forked child needs, all prepared before the fork: between fork
// and exec only async-signal-safe calls are allowed (other threads may have
// held locks, malloc's among them, at the moment of the fork).
struct ForkedStart {
    const char* program;
    char* const* argv;
    char* const* envp;
    int stdin_fd;  // -1: /dev/null
    int out_fd;
    int err_fd;
    const char* working_dir;  // null: the parent's
    int death_signal;
    pid_t parent;
    long max_fd;
    int report_fd;  // close-on-exec; receives errno when the start fails
};

// An int is far below the size up to which pipe writes are atomic, so the parent reads all of it
// or nothing. _exit skips the exit handlers and stdio buffers copied from the parent.
[[noreturn]] void report_start_failure(int report_fd, int error) {
    [[maybe_unused]] const auto written = ::write(report_fd, &error, sizeof error);
    ::_exit(127);
}

[[noreturn]] void exec_forked_child(const ForkedStart& start) {
    const auto fail = [&](int error) { report_start_failure(start.report_fd, error); };
    // Default handling of every signal, whatever the parent installed or
    // ignores; signals stay blocked (as the parent forked) until this is done.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    // Results are ignored because some numbers are reserved by the C library and are refused.
    for (int number = 1; number < NSIG; ++number) {
        if (number != SIGKILL && number != SIGSTOP) ::sigaction(number, &default_action, nullptr);
    }
    // The child leads its own group, which lets signal_group reach its descendants by the negated
    // pid. The parent waits for exec, so the group exists before anyone signals it.
    if (::setpgid(0, 0) != 0) fail(errno);
    if (::prctl(PR_SET_PDEATHSIG, start.death_signal) != 0) fail(errno);
    // The mask survives exec: without this the program would start with every signal blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A parent that died before the request above sends nothing any more:
    // the child has already been handed to another process.
    if (::getppid() != start.parent) {
        ::raise(start.death_signal);
        ::_exit(127);
    }
    int in = start.stdin_fd;
    // Without a stdin pipe the program reads end of file at once instead of the server's own
    // input.
    if (in < 0 && (in = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) fail(errno);
    if (!descriptor_to(in, STDIN_FILENO) || !descriptor_to(start.out_fd, STDOUT_FILENO) ||
        !descriptor_to(start.err_fd, STDERR_FILENO)) {
        fail(errno);
    }
    // Descriptors another thread opened without close-on-exec stay with us.
#ifdef SYS_close_range
    const bool marked = ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0;
#else
    const bool marked = false;
#endif
    // The descriptors are marked, not closed, since report_fd must still carry an error from chdir
    // or execve. The loop does the same by hand and passes over report_fd, which pipe2 already
    // marked.
    if (!marked) {
        for (long fd = 3; fd < start.max_fd; ++fd) {
            if (fd != start.report_fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        }
    }
    // Comes before execve, so a relative program path with a slash counts from the new directory.
    if (start.working_dir != nullptr && ::chdir(start.working_dir) != 0) fail(errno);
    ::execve(start.program, start.argv, start.envp);
    // Reached only when execve failed; on success it does not return.
    report_start_failure(start.report_fd, errno);
}

// posix_spawn cannot ask for a parent-death signal, so such a child is
// forked and set up by hand. Answers 0 or the error number, as posix_spawn.
int spawn_with_death_signal(pid_t& pid, ForkedStart start) {
    int report[2] = {-1, -1};
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    start.report_fd = report[1];
    start.parent = ::getpid();
    // sysconf answers -1 when there is no fixed limit; 1024 is the floor then.
    start.max_fd = std::max(::sysconf(_SC_OPEN_MAX), 1024L);
    sigset_t all;
    sigset_t previous;
    // Blocked across the fork so that no handler of the server runs in the child before the
    // default actions are back. The calling thread gets its old mask again right after.
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t child = ::fork();
    if (child == 0) exec_forked_child(start);
    // Saved at once, as the calls below may overwrite errno. The parent must also close its own
    // write end before reading, or the read would never see end of file.
    const int fork_error = child < 0 ? errno : 0;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (fork_error != 0) {
        ::close(report[0]);
        return fork_error;
    }
    // The report pipe closes at exec: nothing read means the program runs.
    int error = 0;
    // A read of 0 bytes means exec closed the pipe; a whole int is the error of the step that
    // failed.
    ssize_t got = 0;
    while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        // The failed child is already on its way out and is collected here, as no one else will
        // learn its pid.
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // 0 would look like success to the caller, so it is replaced by an error.
        return error == 0 ? ECHILD : error;
    }
    pid = child;
    return 0;
}

// The usual start: the C library's spawn, which never copies our memory.
int spawn_posix(pid_t& pid, const std::string& program, std::vector<char*>& argv, std::vector<char*>& envp,
                const Options& options, int stdin_fd, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // File actions run in the order they are added: the three standard descriptors must be in
    // place before everything from 3 up is closed.
    if (stdin_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, out_fd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_fd, STDERR_FILENO);
    // Descriptors another thread opened without close-on-exec stay with us.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, options.working_dir.c_str());
    }
    // Own group (so the whole tree can be ended), default signal handling and
    // an empty mask whatever the server itself ignores or blocks.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setpgroup(&attributes, 0);
    // Each attribute set above takes effect only with its flag here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The plain form and not posix_spawnp: resolve_program has already searched the child's PATH,
    // while posix_spawnp would search the server's. The error comes back as the return value, not
    // in errno.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return spawned;
}

// Spawns the program with its pipes; fills pid and the parent's pipe ends.
void spawn(Child::State& state) {
    const auto& options = state.options;
    if (options.argv.empty()) {
        throw_errno(EINVAL, "empty argument vector");
    }
    const auto env = child_environment(options);
    const auto program = resolve_program(options.argv.front(), env);

    const bool want_stdin = options.stdin_pipe || options.stdin_data.has_value();
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int wake_pipe[2] = {-1, -1};
    // Works at any stage, because pipes not yet made hold -1.
    const auto close_all = [&] {
        for (int* fds : {in_pipe, out_pipe, err_pipe, wake_pipe}) {
            close_fd(fds[0]);
            close_fd(fds[1]);
        }
    };
    try {
        if (want_stdin) {
            make_pipe(in_pipe);
        }
        make_pipe(out_pipe);
        make_pipe(err_pipe);
        make_pipe(wake_pipe);
    } catch (...) {
        close_all();
        throw;
    }

    // The pointers lead into options.argv and env, which must stay unchanged until the program has
    // started. Both arrays end with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (const auto& arg : options.argv) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : env) {
        envp.push_back(const_cast<char*>(entry.c_str()));
    }
    envp.push_back(nullptr);

    pid_t pid = -1;
    int spawned = 0;
    // The choice hangs on the death signal alone; both ways give 0 or an error number and set pid
    // on success.
    if (options.parent_death_signal != 0) {
        ForkedStart start{};
        start.program = program.c_str();
        start.argv = argv.data();
        start.envp = envp.data();
        start.stdin_fd = want_stdin ? in_pipe[0] : -1;
        start.out_fd = out_pipe[1];
        start.err_fd = err_pipe[1];
        start.working_dir = options.working_dir.empty() ? nullptr : options.working_dir.c_str();
        start.death_signal = options.parent_death_signal;
        spawned = spawn_with_death_signal(pid, start);
    } else {
        spawned = spawn_posix(pid, program, argv, envp, options, want_stdin ? in_pipe[0] : -1, out_pipe[1], err_pipe[1]);
    }
    if (spawned != 0) {
        close_all();
        throw_errno(spawned, "cannot start " + options.argv.front());
    }

    // The child's ends are closed here: a write end kept open would hold back the end of the
    // output, and a read end kept open would hide that the child stopped reading.
    close_fd(in_pipe[0]);
    close_fd(out_pipe[1]);
    close_fd(err_pipe[1]);
    state.pid = pid;
    state.pidfd = open_pidfd(pid);
    state.in_fd = in_pipe[1];
    state.out.fd = out_pipe[0];
    state.err.fd = err_pipe[0];
    state.wake_read = wake_pipe[0];
    state.wake_write = wake_pipe[1];
    // The two ends of a pipe have separate status flags, so the child's ends keep blocking as
    // programs expect.
    for (int fd : {state.in_fd, state.out.fd, state.err.fd, state.wake_read, state.wake_write}) {
        if (fd >= 0) {
            set_nonblocking(fd);
        }
    }
    state.stdin_open = want_stdin;
    // Fixed input is queued and closed after its last byte; with the close already requested,
    // Child::write refuses more.
    if (options.stdin_data) {
        state.stdin_queue = *options.stdin_data;
        state.stdin_close_requested = true;
    }
}

// Turns a deadline into a poll time-out. 2.4 ms left becomes 3, so poll does not wake just before
// the deadline; one passed 5 ms ago gives 0; none at all gives -1, which waits without limit.
// Longer waits are cut to a minute and computed anew on the next round.
int millis_until(Clock::time_point now, Clock::time_point when) {
    if (when == Clock::time_point::max()) {
        return -1;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

}  // namespace

// The child's whole life runs here: stdin writes, output reads, the time-out,
// ending the group, reaping, and the final drain.
void Child::State::io_main() {
    const auto start = Clock::now();
    // A time-out of zero or less means none.
    const auto timeout_at = options.timeout.count() > 0 ? start + options.timeout : Clock::time_point::max();
    auto kill_at = Clock::time_point::max();
    auto drain_until = Clock::time_point::max();
    bool term_sent = false;
    bool kill_sent = false;
    // The exit is handled in two stages: main_exited means the program ended but is still a
    // zombie, reaped that waitpid has collected it. Between the two, its group can still be
    // signalled.
    bool main_exited = false;
    bool reaped = false;
    bool timed_out = false;
    int status_code = -1;
    int status_signal = 0;

    const auto signal_group = [&](int signal) {
        // The unreaped leader keeps the group id from being reused.
        if (!reaped) {
            ::kill(-pid, signal);
        }
    };
    // Sends SIGTERM once and starts the clock for SIGKILL, so a group that ignores the first is
    // killed after term_grace.
    const auto send_term = [&](Clock::time_point now) {
        if (!term_sent) {
            term_sent = true;
            signal_group(SIGTERM);
            kill_at = std::min(kill_at, now + options.term_grace);
        }
    };
    const auto send_kill = [&] {
        if (!kill_sent) {
            kill_sent = true;
            signal_group(SIGKILL);
        }
    };
    // WNOWAIT leaves the zombie in place. With WNOHANG the call also succeeds when nothing has
    // ended, and si_pid is then 0.
    const auto check_main_exit = [&] {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid) {
            return false;
        }
        if (info.si_code == CLD_EXITED) {
            status_code = info.si_status;
        } else {
            // For a process ended by a signal, si_status holds the signal number.
            status_signal = info.si_status;
        }
        return true;
    };
    char buffer[65536];
    // Reads until the pipe is empty or ended; finish() sets fd to -1, which stops the loop.
    const auto read_stream = [&](Stream& stream) {
        while (stream.fd >= 0) {
            const auto got = ::read(stream.fd, buffer, sizeof buffer);
            if (got > 0) {
                stream.feed(std::string_view(buffer, static_cast<std::size_t>(got)));
                if (stream.options->end_when_full && stream.truncated &&
                    stream.options->keep == OutputOptions::Keep::head) {
                    // The wanted head is complete, so the group is killed without grace. send_term
                    // goes first so that term_sent is set and a later deadline is not reported as
                    // a time-out.
                    send_term(Clock::now());
                    send_kill();
                    stream.finish();
                }
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0 && errno == EAGAIN) {
                return;
            }
            // End of file, or an error that further reading would not cure.
            stream.finish();
        }
    };
    // Takes the mutex itself, so callers must have released it. Unsent input is dropped, and
    // Child::write answers false from here on.
    const auto close_stdin_fd = [&] {
        close_fd(in_fd);
        std::lock_guard lock(mutex);
        stdin_open = false;
        stdin_queue.clear();
    };
    // Writes under the mutex, which is held only briefly because the descriptor does not block. On
    // EAGAIN the rest stays queued until poll reports room.
    const auto write_stdin = [&] {
        std::unique_lock lock(mutex);
        while (in_fd >= 0 && !stdin_queue.empty()) {
            const auto wrote = ::write(in_fd, stdin_queue.data(), stdin_queue.size());
            if (wrote > 0) {
                stdin_queue.erase(0, static_cast<std::size_t>(wrote));
                continue;
            }
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote < 0 && errno == EAGAIN) {
                return;
            }
            // Usually EPIPE: the child closed its stdin, which is no failure of the run.
            lock.unlock();
            close_stdin_fd();
            return;
        }
        // Closed only with an empty queue, so the child sees end of file after the last byte.
        if (in_fd >= 0 && stdin_queue.empty() && stdin_close_requested) {
            lock.unlock();
            close_stdin_fd();
        }
    };

    // Each round first acts on requests and deadlines, then checks for the exit, reaps, and last
    // polls and moves data.
    for (;;) {
        const auto now = Clock::now();
        Request wanted;
        bool stdin_pending;
        {
            std::lock_guard lock(mutex);
            wanted = request;
            // stdin is polled only with something to do: an idle pipe is nearly always writable
            // and would end each poll at once.
            stdin_pending = in_fd >= 0 && (!stdin_queue.empty() || stdin_close_requested);
        }
        if (!main_exited) {
            if (wanted == Request::kill) {
                send_term(now);
                send_kill();
            } else if (wanted == Request::terminate) {
                send_term(now);
            }
            // Counts as a time-out only when nothing else had begun to end the child.
            if (now >= timeout_at && !term_sent) {
                timed_out = true;
                send_term(now);
            }
        }
        // Also applies after the main process has exited, for members of the group that ignored
        // SIGTERM.
        if (now >= kill_at) {
            send_kill();
        }
        if (!main_exited && check_main_exit()) {
            main_exited = true;
            // Whatever the child left behind in its group is ended with it.
            send_term(now);
            close_stdin_fd();
            stdin_pending = false;
        }
        // Reaping waits until both outputs have ended or the grace is over. The kill must come
        // before waitpid, since signal_group does nothing once reaped is set.
        if (main_exited && !reaped && ((out.fd < 0 && err.fd < 0) || now >= kill_at)) {
            send_kill();
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            reaped = true;
            // A descendant that left the group may still hold an output open. With a term_grace of
            // 2 s and a drain_grace of 0.5 s, a program that exits by itself at 10 s is killed
            // with its group at 12 s, and reading stops at 12.5 s at the latest.
            drain_until = now + options.drain_grace;
        }
        if (reaped && ((out.fd < 0 && err.fd < 0) || now >= drain_until)) {
            break;
        }

        std::vector<pollfd> fds;
        fds.push_back({wake_read, POLLIN, 0});
        // Left out after the exit, because it stays readable and would end each poll at once.
        if (!main_exited && pidfd >= 0) {
            fds.push_back({pidfd, POLLIN, 0});
        }
        for (const auto* stream : {&out, &err}) {
            if (stream->fd >= 0) {
                fds.push_back({stream->fd, POLLIN, 0});
            }
        }
        if (stdin_pending) {
            fds.push_back({in_fd, POLLOUT, 0});
        }
        auto next = std::min({kill_at, drain_until, main_exited ? Clock::time_point::max() : timeout_at});
        int wait_ms = millis_until(now, next);
        if (!main_exited && pidfd < 0) {
            wait_ms = wait_ms < 0 ? 20 : std::min(wait_ms, 20);  // no pidfd: look for the exit regularly
        }
        // After an interrupted poll the revents are still 0, so the round passes without reading.
        if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) {
            break;
        }
        // Hang-ups and errors arrive in revents too and lead to a read that finds the end. The
        // pidfd needs no branch: it only ends the poll, and the next round checks for the exit.
        for (const auto& entry : fds) {
            if (entry.revents == 0) {
                continue;
            }
            if (entry.fd == wake_read) {
                char drained[64];
                // Emptied completely, so that many wake-ups cost one round.
                while (::read(wake_read, drained, sizeof drained) > 0) {
                }
            } else if (entry.fd == out.fd) {
                read_stream(out);
            } else if (entry.fd == err.fd) {
                read_stream(err);
            } else if (entry.fd == in_fd) {
                write_stdin();
            }
        }
        // Stdin may have been queued and closed while we polled.
        {
            std::lock_guard lock(mutex);
            stdin_pending = in_fd >= 0 && (!stdin_queue.empty() || stdin_close_requested);
        }
        if (stdin_pending) {
            write_stdin();
        }
    }

    if (!reaped) {
        // Poll failed: never leave the group or a zombie behind.
        signal_group(SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // An exit seen earlier has already given its status, which is kept.
        if (!main_exited) {
            status_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            status_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    // Comes before done is set, so the last on_line and on_end calls are over when wait() returns.
    out.finish();
    err.finish();
    close_stdin_fd();
    {
        std::lock_guard lock(mutex);
        // A program that returns 3 gives code 3 and signal 0; one ended by SIGKILL gives code -1
        // and signal 9.
        exit.code = status_signal != 0 ? -1 : status_code;
        exit.signal = status_signal;
        exit.timed_out = timed_out;
        done = true;
    }
    changed.notify_all();
}

Child::Child(Options options) : state_(std::make_shared<State>()) {
    ignore_sigpipe_once();
    // Options move into the State first: the streams then point into that copy, which lives as
    // long as they do.
    state_->options = std::move(options);
    state_->out.options = &state_->options.out;
    state_->err.options = &state_->options.err;
    auto& reg = registry();
    // Held through the whole start. Shutdown cannot slip in between the check and the insert, and
    // a child that ends at once cannot be erased before it is inserted. Starts therefore run one
    // after another.
    std::lock_guard lock(reg.mutex);
    if (reg.closed) {
        throw_errno(ECANCELED, "the server is shutting down");
    }
    // Started from the thread that reaps it: a parent-death signal belongs to
    // the starting thread, and this one ends only once the child is gone.
    std::promise<void> started;
    auto start_result = started.get_future();
    state_->io = std::thread([state = state_, started = std::move(started)]() mutable {
        try {
            spawn(*state);
        } catch (...) {
            // Carries the start error to the constructor. The thread returns without locking the
            // registry, so the join below cannot deadlock while the constructor holds that lock.
            started.set_exception(std::current_exception());
            return;
        }
        started.set_value();
        state->io_main();
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        // Follows done, so a Child may be finished for a moment while it still counts as live.
        reg.live.erase(state);
        reg.emptied.notify_all();
    });
    try {
        start_result.get();
    } catch (...) {
        state_->io.join();
        throw;
    }
    reg.live.insert(state_);
}

// Blocks until the child is gone: a running one gets SIGTERM, then SIGKILL after term_grace. The
// join also waits for the thread to leave the registry, so the registry's lock must not be held
// here.
Child::~Child() {
    if (!finished()) {
        terminate();
    }
    wait();
    if (state_->io.joinable()) {
        state_->io.join();
    }
}

int Child::pid() const { return state_->pid; }

// True means queued, not that the child has read it. False once stdin was closed, by request or
// because the child stopped reading, or was never a pipe.
bool Child::write(std::string data) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stdin_open || state_->stdin_close_requested || state_->done) {
            return false;
        }
        state_->stdin_queue += data;
    }
    state_->wake();
    return true;
}

void Child::close_stdin() {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->done) {
            return;
        }
        state_->stdin_close_requested = true;
    }
    state_->wake();
}

void Child::terminate() { state_->ask(Request::terminate); }
void Child::kill() { state_->ask(Request::kill); }

bool Child::finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

Exit Child::wait() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->done; });
    return state_->exit;
}

// An empty answer means only that the limit passed; the child runs on.
std::optional<Exit> Child::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, limit, [&] { return state_->done; })) {
        return std::nullopt;
    }
    return state_->exit;
}

// Gives an empty result while the child runs, because its thread still changes the collected
// output without a lock.
Result Child::result() const {
    Result result;
    std::lock_guard lock(state_->mutex);
    if (!state_->done) {
        return result;
    }
    result.exit = state_->exit;
    result.out = state_->out.collected;
    result.err = state_->err.collected;
    result.out_truncated = state_->out.truncated;
    result.err_truncated = state_->err.truncated;
    return result;
}

Result run(Options options) {
    Child child(std::move(options));
    child.wait();
    return child.result();
}

// Closing first keeps new children out while the live ones end. The waits release the registry's
// lock, which the children's threads need to erase themselves. After the kill it waits at most 2 s
// more and then returns either way.
void shutdown_all_children(std::chrono::milliseconds limit) {
    auto& reg = registry();
    std::unique_lock lock(reg.mutex);
    reg.closed = true;
    for (const auto& state : reg.live) {
        state->ask(Request::terminate);
    }
    if (!reg.emptied.wait_for(lock, limit, [&] { return reg.live.empty(); })) {
        for (const auto& state : reg.live) {
            state->ask(Request::kill);
        }
        reg.emptied.wait_for(lock, std::chrono::seconds(2), [&] { return reg.live.empty(); });
    }
}

// Compares paths as text: "/a/b/" becomes "/a/b", which matches "/a/b" and "/a/b/c" but not
// "/a/bc". Children without a working_dir are passed over. The count is of children asked to end;
// it does not wait for them.
std::size_t terminate_children_in(const std::string& folder) {
    if (folder.empty()) {
        return 0;
    }
    std::string prefix = folder;
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    std::size_t ended = 0;
    for (const auto& state : reg.live) {
        const auto& dir = state->options.working_dir;
        // dir is longer than prefix when the index is read, as equality was tested first. "/"
        // needs its own case because it already ends in the separator.
        const bool inside = dir == prefix || (dir.starts_with(prefix) && (prefix == "/" || dir[prefix.size()] == '/'));
        if (!dir.empty() && inside) {
            state->ask(Request::terminate);
            ++ended;
        }
    }
    return ended;
}

std::size_t live_child_count() {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.live.size();
}

}  // namespace qorva::process
