// Operating-system lookups kept behind one small interface.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qorva::platform {

// The current user's profile (home) folder as the system's user database
// reports it, or nothing when it has no usable entry.
std::optional<std::filesystem::path> user_profile_dir();

// How one thread of a process waits, as /proc tells it: its state letter
// ('D' for a wait in the kernel that no signal ends, as a read from a file
// system that does not answer) and the kernel function it waits in, when
// the system names it.
struct ThreadWait {
    int thread = 0;
    char state = '?';
    std::string wchan;

    // "thread 4242 waits in the kernel on a file system (state D, in fuse_…)"
    std::string text() const;
};

std::optional<ThreadWait> thread_wait(int pid, int thread);
// The threads of `pid` that wait in the kernel where no signal reaches them.
std::vector<ThreadWait> threads_in_uninterruptible_wait(int pid);

// Whether `pid` is ending and can never run a line of its own again: every
// thread of it has ended, or waits in the kernel with the signal that ends
// it pending (a process told to exit, or killed, while a read from a file
// system that does not answer keeps it). What it holds is held by no one
// who can use it. False when the system does not say.
bool never_runs_again(int pid);

// The process that holds a whole-file lock (flock) on `file`, from
// /proc/locks (read more than once, as locks changing elsewhere can hide a
// line from one reading); nothing when none does or the system does not say.
std::optional<int> flock_holder(const std::filesystem::path& file);
// Other processes that hold any lock on `file` (a whole-file lock, or a
// byte-range lock as SQLite takes on its database), from /proc/locks, each
// once, this process left out; empty when none does or the system does not say.
std::vector<int> other_lock_holders(const std::filesystem::path& file);
// A TCP socket in the listening state, as the kernel's table lists it: its
// local port and the inode of its file (0 when it has none).
struct TcpListener {
    unsigned short port = 0;
    unsigned long inode = 0;
};
// Every listening TCP socket of this machine's network (IPv4 and IPv6),
// from /proc/net/tcp and /proc/net/tcp6; empty when the system does not say.
std::vector<TcpListener> tcp_listeners();
// The processes that hold a TCP socket listening on `port` (any address,
// IPv4 or IPv6), from /proc/net/tcp and each process's descriptors; empty
// when none does or the system does not say (another user's process).
std::vector<int> tcp_listen_holders(unsigned short port);
// The process's own name (its command, /proc/<pid>/comm), empty when gone.
std::string process_name(int pid);

}  // namespace qorva::platform
