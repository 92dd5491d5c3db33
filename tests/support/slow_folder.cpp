/*
 * Serves an in-memory tree of files through FUSE from threads of the test's own process, so that a
 * test can make opens, reads and looks stall, slow down or fail. The kernel's calls arrive in the
 * callbacks, which go through State::pass first and then answer from the node map, while the test
 * changes the same State under its mutex. A stalled call is counted in `waiting`, which held()
 * watches, and goes on once release() raises `releases`. The constructor mounts in a namespace
 * private to the calling thread, so only that thread and what it starts afterwards see the folder.
 */
#include "support/slow_folder.hpp"

// Must stand before <fuse.h>, which picks its API by it; the fuse_loop_cfg_ calls below need this
// one.
#define FUSE_USE_VERSION 312
#include <fuse.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace qorva::testing {

struct SlowFolder::State {
    struct Node {
        bool folder = true;
        std::string content;
    };

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Keys are absolute paths without a trailing slash, in one flat map; folders are entries of
    // their own, and the root is there from the start.
    std::map<std::string, Node> nodes{{"/", Node{}}};
    timespec time{};
    bool hold_open = false;
    bool hold_read = false;
    bool hold_look = false;
    bool direct = false;
    // Positive errno values, which the callbacks return negated; 0 lets the step succeed.
    int fail_open = 0;
    int fail_read = 0;
    int fail_look = 0;
    int waiting = 0;
    // A count rather than a flag: when hold() follows release() at once, the calls already waiting
    // still see a changed number and go on.
    std::uint64_t releases = 0;

    struct fuse* fuse = nullptr;
    bool mounted = false;
    dev_t device = 0;  // of the mounted filesystem: its connection's number
    std::thread loop;
    std::string why;

    std::chrono::milliseconds slowness{0};
    bool names_kept = true;
    std::function<void()> on_look;

    // Waits while `step` is held, until release() or a minute has passed;
    // then takes the share's time to answer.
    void pass(bool State::*step) {
        std::unique_lock lock(mutex);
        if (this->*step) {
            ++waiting;
            // Wakes held(); other stalled calls wake too, but their own predicate sends them back
            // to waiting.
            changed.notify_all();
            const std::uint64_t seen = releases;
            changed.wait_for(lock, std::chrono::minutes(1), [&] { return releases != seen; });
            --waiting;
        }
        // Copied under the lock and slept after it is dropped, so slow calls overlap and the test
        // can still change the state meanwhile.
        const auto takes = slowness;
        lock.unlock();
        // The share's own pace, not a wait of the test.
        if (takes.count() > 0) std::this_thread::sleep_for(takes);
    }
};

namespace {

// Works only on a thread that is serving a FUSE call, since the context belongs to that call.
SlowFolder::State& state() { return *static_cast<SlowFolder::State*>(fuse_get_context()->private_data); }

int get_attributes(const char* path, struct stat* out, fuse_file_info*) {
    auto& s = state();
    s.pass(&SlowFolder::State::hold_look);
    std::function<void()> look;
    {
        // The callback is copied out and run without the mutex, because it may call write() or
        // set_times(), which take the same mutex.
        std::lock_guard lock(s.mutex);
        look = s.on_look;
    }
    if (look) look();
    std::lock_guard lock(s.mutex);
    // The root goes on answering, so the failure strikes the entries below the mount point and not
    // the mount point itself.
    if (s.fail_look != 0 && std::string_view(path) != "/") return -s.fail_look;
    const auto node = s.nodes.find(path);
    if (node == s.nodes.end()) return -ENOENT;
    std::memset(out, 0, sizeof *out);
    out->st_mode = node->second.folder ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    out->st_nlink = node->second.folder ? 2 : 1;
    out->st_size = static_cast<off_t>(node->second.content.size());
    out->st_mtim = out->st_ctim = out->st_atim = s.time;
    return 0;
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
    auto& s = state();
    s.pass(&SlowFolder::State::hold_look);
    std::lock_guard lock(s.mutex);
    std::string prefix = path;
    if (prefix != "/") prefix.push_back('/');
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    // Direct children are the names with no further slash after the prefix: for "/far",
    // "/far/docs" leaves "docs" and is listed, while "/far/docs/a.md" leaves "docs/a.md" and is
    // skipped.
    for (const auto& [name, node] : s.nodes) {
        if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
        const std::string rest = name.substr(prefix.size());
        if (rest.find('/') == std::string::npos) fill(buffer, rest.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int open_file(const char* path, fuse_file_info* file) {
    auto& s = state();
    s.pass(&SlowFolder::State::hold_open);
    std::lock_guard lock(s.mutex);
    if (s.fail_open != 0) return -s.fail_open;
    const auto node = s.nodes.find(path);
    if (node == s.nodes.end()) return -ENOENT;
    // Set per open, so files opened before read_directly() keep going through the page cache.
    if (s.direct) file->direct_io = 1;
    return node->second.folder ? -EISDIR : 0;
}

int read_file(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
    auto& s = state();
    s.pass(&SlowFolder::State::hold_read);
    std::lock_guard lock(s.mutex);
    if (s.fail_read != 0) return -s.fail_read;
    const auto node = s.nodes.find(path);
    if (node == s.nodes.end()) return -ENOENT;
    const std::string& content = node->second.content;
    // Zero bytes mean end of file, and the check keeps the subtraction below from wrapping. With
    // 10 bytes of content, offset 8 and size 4096, n is 2.
    if (offset >= static_cast<off_t>(content.size())) return 0;
    const std::size_t n = std::min(size, content.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, content.data() + offset, n);
    return static_cast<int>(n);
}

void* initialise(fuse_conn_info*, fuse_config* config) {
    // Names stay known to the kernel for a minute (as on a mount that
    // caches them), so an open or a read is what reaches here; attributes
    // are asked each time (a change of times shows at once), and file pages
    // are dropped at each open, so every read reaches here too.
    config->entry_timeout = state().names_kept ? 60 : 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    config->kernel_cache = 0;
    // What is returned here becomes private_data for the later calls, so state() depends on
    // handing the same pointer back.
    return fuse_get_context()->private_data;
}

// Each test thread gets its own mount namespace once, in which no mount is
// shared with the machine's.
std::optional<std::string> private_mounts() {
    // Empty after success, otherwise the reason, which later calls on this thread get again
    // without another try.
    thread_local std::optional<std::string> done;
    thread_local bool tried = false;
    if (tried) return done;
    tried = true;
    if (::unshare(CLONE_NEWNS) != 0) return done = std::string("unshare: ") + std::strerror(errno);
    // A new namespace can still pass mounts on to the one it was copied from; this cuts that tie
    // for the whole tree.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return done = std::string("private mounts: ") + std::strerror(errno);
    }
    return done;
}

// Ends the filesystem's connection, whatever still holds its files open (a
// cache of open folders, a program still running): the calls waiting on it
// fail, and its server's loop ends.
void abort_connection(dev_t device) {
    if (device == 0) return;
    char control[] = "/tmp/slow-folder-control-XXXXXX";
    if (::mkdtemp(control) == nullptr) return;
    if (::mount("fusectl", control, "fusectl", 0, nullptr) == 0) {
        // The control filesystem names each connection's folder by the device's minor number:
        // minor 53 gives "/53/abort".
        const std::string abort = std::string(control) + "/" + std::to_string(minor(device)) + "/abort";
        const int fd = ::open(abort.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            [[maybe_unused]] const auto written = ::write(fd, "1", 1);
            ::close(fd);
        }
        ::umount2(control, MNT_DETACH);
    }
    ::rmdir(control);
}

}  // namespace

// A failure does not throw: the object stays unmounted, available() is false and why() holds the
// reason.
SlowFolder::SlowFolder(const std::filesystem::path& mount_point, bool names_kept)
    : state_(std::make_unique<State>()) {
    state_->names_kept = names_kept;
    ::clock_gettime(CLOCK_REALTIME, &state_->time);
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        state_->why = "no /dev/fuse to use";
        return;
    }
    if (auto failed = private_mounts()) {
        state_->why = *failed;
        return;
    }
    static const fuse_operations operations = [] {
        fuse_operations ops{};
        ops.getattr = get_attributes;
        ops.readdir = read_folder;
        ops.open = open_file;
        ops.read = read_file;
        ops.init = initialise;
        return ops;
    }();
    char name[] = "slow-folder";
    char* argv[] = {name, nullptr};
    fuse_args args = FUSE_ARGS_INIT(1, argv);
    state_->fuse = fuse_new(&args, &operations, sizeof operations, state_.get());
    fuse_opt_free_args(&args);
    if (state_->fuse == nullptr) {
        state_->why = "fuse_new failed";
        return;
    }
    if (fuse_mount(state_->fuse, mount_point.c_str()) != 0) {
        state_->why = "fuse_mount failed";
        fuse_destroy(state_->fuse);
        // Null tells the destructor that nothing is left to end, so the handle is not destroyed
        // twice.
        state_->fuse = nullptr;
        return;
    }
    state_->mounted = true;
    state_->loop = std::thread([fuse = state_->fuse] {
        fuse_loop_config* config = fuse_loop_cfg_create();
        // A held call keeps its worker thread for as long as it waits, so this bounds how many
        // calls held() can ever count.
        fuse_loop_cfg_set_max_threads(config, 32);
        fuse_loop_cfg_set_idle_threads(config, 32);
        fuse_loop_mt(fuse, config);
        fuse_loop_cfg_destroy(config);
    });
    struct stat mounted {};
    // Has to come after the loop's start, because the loop's threads answer this very call.
    if (::stat(mount_point.c_str(), &mounted) == 0) state_->device = mounted.st_dev;
}

SlowFolder::~SlowFolder() {
    if (!state_->fuse) return;
    {
        std::lock_guard lock(state_->mutex);
        // Stalled calls are let go first, or joining the loop could wait for their minute to pass.
        state_->hold_open = state_->hold_read = state_->hold_look = false;
        ++state_->releases;
    }
    state_->changed.notify_all();
    fuse_exit(state_->fuse);
    abort_connection(state_->device);
    if (state_->mounted) fuse_unmount(state_->fuse);
    // The loop uses the handle until it ends, so the join comes before fuse_destroy.
    if (state_->loop.joinable()) state_->loop.join();
    fuse_destroy(state_->fuse);
}

bool SlowFolder::available() const { return state_->mounted; }

std::string SlowFolder::why() const { return state_->why; }

void SlowFolder::write(const std::string& path, std::string content) {
    std::lock_guard lock(state_->mutex);
    const std::string full = "/" + path;
    // Adds the missing parents: "far/docs/a.md" makes "/far" and "/far/docs". emplace leaves an
    // existing entry alone, while the file itself is replaced.
    for (std::size_t slash = full.find('/', 1); slash != std::string::npos; slash = full.find('/', slash + 1)) {
        state_->nodes.emplace(full.substr(0, slash), State::Node{});
    }
    state_->nodes[full] = State::Node{false, std::move(content)};
}

void SlowFolder::set_times(std::chrono::system_clock::time_point time) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
    std::lock_guard lock(state_->mutex);
    state_->time.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    state_->time.tv_nsec = static_cast<long>(ns % 1'000'000'000);
}

// Stalls calls that reach the step from now on; those already past it are not called back.
void SlowFolder::hold(Step step) {
    std::lock_guard lock(state_->mutex);
    (step == Step::open ? state_->hold_open : step == Step::read ? state_->hold_read : state_->hold_look) = true;
}

void SlowFolder::release() {
    {
        std::lock_guard lock(state_->mutex);
        state_->hold_open = state_->hold_read = state_->hold_look = false;
        ++state_->releases;
    }
    state_->changed.notify_all();
}

void SlowFolder::on_each_look(std::function<void()> call) {
    std::lock_guard lock(state_->mutex);
    state_->on_look = std::move(call);
}

void SlowFolder::answer_each_call_after(std::chrono::milliseconds takes) {
    std::lock_guard lock(state_->mutex);
    state_->slowness = takes;
}

// The error is looked up after the hold, so a stalled call fails too if this is set before it is
// released.
void SlowFolder::fail(Step step, int error) {
    std::lock_guard lock(state_->mutex);
    (step == Step::open ? state_->fail_open : step == Step::read ? state_->fail_read : state_->fail_look) = error;
}

void SlowFolder::read_directly() {
    std::lock_guard lock(state_->mutex);
    state_->direct = true;
}

// Counts stalled calls of all steps together; false when `limit` passes before `count` of them
// wait at the same time.
bool SlowFolder::held(int count, std::chrono::seconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->waiting >= count; });
}

}  // namespace qorva::testing
