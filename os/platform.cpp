#include "os/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qorva::platform {

std::optional<std::filesystem::path> user_profile_dir() {
    long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int status = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (status == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
            return std::nullopt;
        }
        return std::filesystem::path(found->pw_dir);
    }
}

namespace {

// The first line of a small /proc file, empty when it cannot be read.
std::string first_line(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string ThreadWait::text() const {
    std::string out = "thread " + std::to_string(thread);
    out += state == 'D' ? " waits in the kernel on a file system or device that does not answer (state D"
                        : std::string(" is in state ") + state + " (";
    if (!wchan.empty() && wchan != "0") out += ", in " + wchan;
    out += ")";
    return out;
}

std::optional<ThreadWait> thread_wait(int pid, int thread) {
    const std::filesystem::path task =
        std::filesystem::path("/proc") / std::to_string(pid) / "task" / std::to_string(thread);
    // "tid (comm) S ...": the name may hold spaces and parentheses, the
    // state follows the last closing one.
    const std::string stat = first_line(task / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
    ThreadWait wait;
    wait.thread = thread;
    wait.state = stat[close + 2];
    wait.wchan = first_line(task / "wchan");
    return wait;
}

std::vector<ThreadWait> threads_in_uninterruptible_wait(int pid) {
    std::vector<ThreadWait> found;
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path("/proc") / std::to_string(pid) / "task", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (auto wait = thread_wait(pid, std::stoi(name)); wait && wait->state == 'D') found.push_back(std::move(*wait));
    }
    return found;
}

namespace {

// The signals pending for one thread, its own and its process's, as the
// masks of its status file tell them; none when it cannot be read.
std::optional<unsigned long long> pending_signals(const std::filesystem::path& task) {
    std::ifstream in(task / "status");
    unsigned long long mask = 0;
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("SigPnd:") && !line.starts_with("ShdPnd:")) continue;
        mask |= std::strtoull(line.c_str() + 7, nullptr, 16);
        found = true;
    }
    if (!found) return std::nullopt;
    return mask;
}

}  // namespace

bool never_runs_again(int pid) {
    constexpr unsigned long long kKill = 1ull << (SIGKILL - 1);
    const auto tasks = std::filesystem::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto wait = thread_wait(pid, std::stoi(name));
        if (!wait) continue;  // gone meanwhile
        ++seen;
        if (wait->state == 'Z' || wait->state == 'X') continue;
        const auto pending = pending_signals(entry.path());
        if (!pending || (*pending & kKill) == 0) return false;
    }
    return !ec && seen > 0;
}

namespace {

// One line of /proc/locks that holds a lock (a waiter's "->" line is none):
// "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF", the device in hex.
struct HeldLock {
    std::string kind;  // FLOCK, POSIX, OFDLCK
    int pid = 0;
    bool on(const struct stat& info) const { return inode == info.st_ino && device == info.st_dev; }
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<HeldLock> held_lock(const std::string& line) {
    std::istringstream fields(line);
    std::string number, mode, access, where;
    HeldLock lock;
    long pid = 0;
    if (!(fields >> number >> lock.kind) || lock.kind == "->") return std::nullopt;
    if (!(fields >> mode >> access >> pid >> where) || pid <= 0) return std::nullopt;
    unsigned major_number = 0, minor_number = 0;
    unsigned long long inode = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &major_number, &minor_number, &inode) != 3) return std::nullopt;
    lock.pid = static_cast<int>(pid);
    lock.device = makedev(major_number, minor_number);
    lock.inode = static_cast<ino_t>(inode);
    return lock;
}

// The pid of the FLOCK holder of (device, inode) in one pass over
// /proc/locks, nothing when the pass did not list it.
std::optional<int> listed_flock_holder(const struct stat& info) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        const auto lock = held_lock(line);
        if (lock && lock->kind == "FLOCK" && lock->on(info)) return lock->pid;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> flock_holder(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    // The kernel lists /proc/locks a page at a time, and a lock dropped
    // elsewhere between two pages shifts the rest: one pass can skip the
    // very line looked for, as it often does beside a busy database. The
    // caller knows the file is held, so a few more passes find it.
    constexpr int kPasses = 50;
    for (int pass = 0; pass < kPasses; ++pass) {
        if (const auto holder = listed_flock_holder(info)) return holder;
    }
    return std::nullopt;
}

std::vector<int> other_lock_holders(const std::filesystem::path& file) {
    struct stat info {};
    std::vector<int> holders;
    if (::stat(file.c_str(), &info) != 0) return holders;
    const int self = static_cast<int>(::getpid());
    // As in flock_holder, one pass may skip a line while locks change elsewhere.
    constexpr int kPasses = 5;
    for (int pass = 0; pass < kPasses; ++pass) {
        std::ifstream locks("/proc/locks");
        std::string line;
        while (std::getline(locks, line)) {
            const auto lock = held_lock(line);
            if (!lock || lock->pid == self || !lock->on(info)) continue;
            if (std::find(holders.begin(), holders.end(), lock->pid) == holders.end()) holders.push_back(lock->pid);
        }
        if (!holders.empty()) break;
    }
    return holders;
}

std::vector<TcpListener> tcp_listeners() {
    std::vector<TcpListener> found;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            // "sl local rem st ... inode": the port in hex after the local
            // address's colon, the state 0A for LISTEN.
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
                continue;
            }
            const auto colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;
            const unsigned long port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
            if (port > 0xFFFF) continue;
            found.push_back({static_cast<unsigned short>(port), inode});
        }
    }
    return found;
}

std::vector<int> tcp_listen_holders(unsigned short port) {
    std::vector<unsigned long> inodes;
    for (const auto& listener : tcp_listeners()) {
        if (listener.port == port && listener.inode != 0) inodes.push_back(listener.inode);
    }
    std::vector<int> holders;
    if (inodes.empty()) return holders;
    std::vector<std::string> wanted;
    for (const auto inode : inodes) wanted.push_back("socket:[" + std::to_string(inode) + "]");
    // 0: none of `folder`'s descriptors is one of the sockets; 1: one is;
    // -1: it lists no descriptor at all.
    const auto holds_one = [&wanted](const std::filesystem::path& folder) {
        std::error_code unreadable;
        int listed = -1;
        for (const auto& fd : std::filesystem::directory_iterator(folder, unreadable)) {
            listed = 0;
            std::error_code gone;
            const auto target = std::filesystem::read_symlink(fd.path(), gone).string();
            if (!gone && std::find(wanted.begin(), wanted.end(), target) != wanted.end()) return 1;
        }
        return listed;
    };
    std::error_code ec;
    for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = process.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        int held = holds_one(process.path() / "fd");
        // A killed process whose first thread has ended lists no descriptor
        // of its own; the threads still waiting in the kernel hold them.
        if (held < 0) {
            std::error_code unreadable;
            for (const auto& task : std::filesystem::directory_iterator(process.path() / "task", unreadable)) {
                if ((held = holds_one(task.path() / "fd")) == 1) break;
            }
        }
        if (held == 1) holders.push_back(std::stoi(name));
    }
    return holders;
}

std::string process_name(int pid) {
    return first_line(std::filesystem::path("/proc") / std::to_string(pid) / "comm");
}

}  // namespace qorva::platform
