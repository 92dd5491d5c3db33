// One client per user session. With a session bus GtkApplication's own
// uniqueness decides; without one (a machine with no desktop bus) a lock
// file and a Unix socket in the user's runtime folder do the same.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qorva::client {

// True when a session bus answers; never starts one.
bool session_bus_available();

// The first start's claim: holds the lock for the whole run and listens for
// later starts.
class InstanceLock {
public:
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Calls `on_second_start` on the UI thread for every later start, which
    // waits until it has run.
    void watch(std::function<void()> on_second_start);

private:
    friend struct InstanceClaim;
    InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path);

    int lock_fd_;
    int listen_fd_;
    std::filesystem::path socket_path_;
    unsigned watch_id_ = 0;
    std::function<void()> on_second_start_;
};

struct InstanceClaim {
    // Set for the first start; empty when another instance holds the lock.
    std::unique_ptr<InstanceLock> lock;
    // Why listening for later starts failed (the first start still runs).
    std::string problem;

    static InstanceClaim claim(const std::filesystem::path& folder);
};

// A later start asks the first one to bring its window forward. Empty on
// success, else why it could not.
std::string hand_over_to_first_instance(const std::filesystem::path& folder);

// The user's runtime folder (XDG_RUNTIME_DIR, or GLib's fallback).
std::filesystem::path instance_folder();

}  // namespace qorva::client
