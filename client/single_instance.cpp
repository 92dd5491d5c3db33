/*
 * Decides whether this start is the first of the user's session and lets a later start reach the
 * first one. InstanceClaim::claim takes a file lock and, once it holds it, opens a Unix socket
 * beside it; the lock alone decides who is first, the socket just carries messages. The first
 * instance answers on that socket from the GLib main loop after watch() is called. A later start
 * connects through hand_over_to_first_instance and waits for "ok" within a time limit.
 */
#include "client/single_instance.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "client/shell_config.hpp"

namespace qorva::client {
namespace {

// One budget for the whole hand-over: the retries to connect and the wait for the answer share it.
constexpr auto kHandOverTime = std::chrono::seconds(10);

std::filesystem::path lock_path(const std::filesystem::path& folder) {
    return folder / (std::string(kApplicationId) + ".lock");
}
std::filesystem::path socket_path(const std::filesystem::path& folder) {
    return folder / (std::string(kApplicationId) + ".sock");
}

// A socket's address holds at most 107 bytes, and a runtime folder under a
// long TMPDIR or XDG_RUNTIME_DIR is deeper than that. Such a socket is
// reached through a descriptor of its folder, whose name under /proc is
// short whatever the folder's; the descriptor lives as long as the address.
class SocketAddress {
public:
    explicit SocketAddress(const std::filesystem::path& path) {
        address_.sun_family = AF_UNIX;
        std::string text = path.string();
        // The text needs room for its ending zero in the 108-byte field, so 107 bytes fit directly
        // and 108 take the way through the folder's descriptor.
        if (text.size() >= sizeof address_.sun_path) {
            folder_fd_ = ::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_fd_ < 0) return;
            text = "/proc/self/fd/" + std::to_string(folder_fd_) + "/" + path.filename().string();
            // A file name that is itself too long still does not fit; ok() then stays false, and
            // callers must check it before using the address.
            if (text.size() >= sizeof address_.sun_path) return;
        }
        std::memcpy(address_.sun_path, text.c_str(), text.size() + 1);
        ok_ = true;
    }
    ~SocketAddress() {
        if (folder_fd_ >= 0) ::close(folder_fd_);
    }
    SocketAddress(const SocketAddress&) = delete;
    SocketAddress& operator=(const SocketAddress&) = delete;

    bool ok() const { return ok_; }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address_); }
    socklen_t size() const { return sizeof address_; }

private:
    sockaddr_un address_{};
    int folder_fd_ = -1;
    bool ok_ = false;
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool session_bus_available() {
    // GLib would otherwise try to start a bus of its own for the display.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
        std::error_code error;
        if (!std::filesystem::exists(std::filesystem::path(g_get_user_runtime_dir()) / "bus", error)) return false;
    }
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure);
    if (bus == nullptr) {
        g_error_free(failure);
        return false;
    }
    // Gives back just the reference taken here; GLib shares the session connection within the
    // process.
    g_object_unref(bus);
    return true;
}

std::filesystem::path instance_folder() { return g_get_user_runtime_dir(); }

InstanceLock::InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceLock::~InstanceLock() {
    // The source holds a bare pointer to this object, so it goes first. The socket file is removed
    // while the lock is still held: after the lock's release another start could have bound its
    // own socket at the same path, and the removal would delete that one.
    if (watch_id_ != 0) g_source_remove(watch_id_);
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
        std::error_code ignored;
        std::filesystem::remove(socket_path_, ignored);
    }
    ::close(lock_fd_);
}

void InstanceLock::watch(std::function<void()> on_second_start) {
    // Without a listening socket there is nothing to watch, and the callback is dropped.
    if (listen_fd_ < 0) return;
    on_second_start_ = std::move(on_second_start);
    watch_id_ = g_unix_fd_add(
        listen_fd_, G_IO_IN,
        [](int fd, GIOCondition, gpointer data) -> gboolean {
            const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
            // The listening socket is non-blocking, so a caller that has already gone gives an
            // error here instead of stalling the UI thread. The source stays installed for the
            // next one.
            if (peer < 0) return G_SOURCE_CONTINUE;
            static_cast<InstanceLock*>(data)->on_second_start_();
            // The answer tells the later start that its hand-over is done.
            ::send(peer, "ok\n", 3, MSG_NOSIGNAL);
            ::close(peer);
            return G_SOURCE_CONTINUE;
        },
        this);
}

InstanceClaim InstanceClaim::claim(const std::filesystem::path& folder) {
    InstanceClaim result;
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const int lock_fd = ::open(lock_path(folder).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        // Without a lock file there is no way to find a first instance: run.
        result.problem = errno_text("cannot open the instance lock");
        // The lock object closes its first descriptor when destroyed, so it gets a harmless one to
        // own; -1 turns off watch() and the socket's removal.
        result.lock.reset(new InstanceLock(::open("/dev/null", O_RDONLY | O_CLOEXEC), -1, {}));
        return result;
    }
    // The kernel drops this lock when its holder ends, even by a crash, so a lock file left on
    // disk blocks nobody. A refused lock returns with both fields empty, which sends the caller to
    // the hand-over.
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock_fd);
        return result;
    }
    // Holding the lock, any socket file left is from an instance that ended.
    const auto path = socket_path(folder);
    // Needed because bind refuses a path that already exists, even when nobody listens on it.
    std::filesystem::remove(path, ignored);
    const SocketAddress address(path);
    int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The mode is narrowed before listen, since no connection can succeed until then. If a step
    // fails, the lock is kept and the client runs on without hearing later starts.
    if (listen_fd < 0 || !address.ok() || ::bind(listen_fd, address.get(), address.size()) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::listen(listen_fd, 8) != 0) {
        result.problem = errno_text(("cannot listen on " + path.string()).c_str());
        if (listen_fd >= 0) ::close(listen_fd);
        listen_fd = -1;
    }
    result.lock.reset(new InstanceLock(lock_fd, listen_fd, path));
    return result;
}

std::string hand_over_to_first_instance(const std::filesystem::path& folder) {
    const SocketAddress address(socket_path(folder));
    if (!address.ok()) return errno_text("cannot name the instance socket");
    // The first instance may hold the lock a moment before it listens.
    const auto deadline = std::chrono::steady_clock::now() + kHandOverTime;
    std::string problem;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return errno_text("socket");
        // A failed connect covers both a socket file not yet made and one not yet listening. Each
        // retry uses a new descriptor, and the last reason is kept for when the time runs out.
        if (::connect(fd, address.get(), address.size()) != 0) {
            problem = errno_text("cannot reach the running instance");
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        ::send(fd, "activate\n", 9, MSG_NOSIGNAL);
        std::string answer;
        char buffer[16];
        for (;;) {
            pollfd waiting{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) != 1) break;
            const auto n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            // A stream may deliver the answer in pieces, such as "o" and then "k\n", so it is
            // gathered until the other side closes or the time is up.
            answer.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return answer == "ok\n" ? "" : "the running instance did not answer";
    }
    return problem;
}

}  // namespace qorva::client
