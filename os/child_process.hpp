// The one way this server starts other programs: an argument vector (never a
// shell), its own process group, pipes drained while it runs, a time-out that
// ends the whole group, and a registry so shut-down leaves nothing running.
// Each child is started from its own I/O thread, which lives until the child
// has been reaped, so nothing tied to the starting thread ends it early.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorva::process {

// How one output stream (stdout or stderr) is handled.
struct OutputOptions {
    enum class Keep { head, tail };
    // Called on the child's I/O thread for every line, without its "\n" (a
    // trailing "\r" is kept). Must not block for long nor wait on the child.
    std::function<void(std::string_view line)> on_line;
    // Called once on the child's I/O thread when the stream has ended (after
    // its last line): the child closed it, or it was abandoned at the end.
    std::function<void()> on_end;
    // A longer line is cut to this many bytes and the rest of it dropped.
    std::size_t line_cap = 16u << 20;
    // The collected copy of the raw stream; 0 collects nothing.
    std::size_t collect_cap = 16u << 20;
    Keep keep = Keep::head;
    // With Keep::head: the first byte past collect_cap kills the whole group at
    // once and the stream is read no further (the result shows it truncated),
    // so a flooding child costs neither memory nor time.
    bool end_when_full = false;
};

struct Options {
    // argv[0] is the program: a path, or a bare name looked up on the child's PATH.
    std::vector<std::string> argv;
    std::string working_dir;  // empty: the server's own
    // The child's environment is the server's own (empty with env_clear)
    // without QORVA_SECRET_KEY and QORVA_PLATFORM_TOKEN, then these removals
    // and additions.
    bool env_clear = false;
    // Only for the desktop client starting the server itself: the server's
    // own key and token are then the child's to read.
    bool pass_server_secrets = false;
    std::vector<std::string> env_remove;
    std::vector<std::pair<std::string, std::string>> env_set;
    // Without a stdin pipe the child reads /dev/null.
    bool stdin_pipe = false;
    // Written to stdin and then closed (implies a pipe).
    std::optional<std::string> stdin_data;
    OutputOptions out;
    OutputOptions err;
    // Counted from the start; zero means none.
    std::chrono::milliseconds timeout{0};
    // SIGTERM to SIGKILL when the group is ended.
    std::chrono::milliseconds term_grace{2000};
    // How long output is still read once the group is gone (a process that left
    // the group may hold the pipes open).
    std::chrono::milliseconds drain_grace{500};
    // Sent to the child when this process dies, however it dies (SIGKILL and
    // crashes included); 0 sends nothing. Set before the program runs; a
    // child whose parent died while it was being started gets it at once.
    int parent_death_signal = 0;
};

struct Exit {
    int code = -1;       // exit status, or -1 when ended by a signal
    int signal = 0;      // the ending signal, or 0
    bool timed_out = false;
    bool ok() const { return code == 0 && !timed_out; }
};

struct Result {
    Exit exit;
    std::string out;
    std::string err;
    bool out_truncated = false;
    bool err_truncated = false;
};

// Starts the child and waits for it, its group and its output. Throws
// std::system_error when the program cannot be started.
Result run(Options options);

// A long-lived child (line protocols, event streams). The destructor ends the
// group when it still runs and waits for it.
class Child {
public:
    // Throws std::system_error when the program cannot be started, or when
    // shut-down has begun.
    explicit Child(Options options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const;
    // Queues bytes for stdin; false once stdin is closed or the child is gone.
    bool write(std::string data);
    // Closes stdin after the queued bytes are written.
    void close_stdin();
    // SIGTERM to the group, SIGKILL after the grace; kill() skips the grace.
    // Neither blocks, and both are safe from an output callback.
    void terminate();
    void kill();
    bool finished() const;
    // Waits until the child is reaped and its output read. Not from a callback.
    Exit wait();
    std::optional<Exit> wait_for(std::chrono::milliseconds limit);
    // The collected copies; complete once finished.
    Result result() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Ends every live child group (SIGTERM, the grace, SIGKILL), waits up to
// `limit` for them to be reaped, and refuses new children afterwards.
void shutdown_all_children(std::chrono::milliseconds limit = std::chrono::seconds(5));
std::size_t live_child_count();

// Ends (as terminate() does) every live child started in `folder` or a folder
// below it; answers how many. Left-over work of one job is ended this way,
// never by a process id read from a file.
std::size_t terminate_children_in(const std::string& folder);

}  // namespace qorva::process
