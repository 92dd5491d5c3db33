// Mounts a test makes in a mount namespace of its own, so they vanish with
// it whatever happens, and a file system on a file of the test's own.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

namespace qorva::testing {

// Runs `body` in a child process with a mount namespace of its own, so
// what it mounts vanishes with it; the child's exit code (10 or 11: no
// namespace here), -1 when the child did not exit. Only an exit code comes
// back: the child is single-threaded, a copy of a threaded test.
inline int in_own_mount_namespace(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) ::_exit(10);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(11);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Mounts the file system of type `type` held in the file `image` at
// `point`, through a loop device that lets itself go once the mount is
// gone (the namespace's end). False when no loop device can be had.
inline bool mount_image(const std::filesystem::path& image, const std::filesystem::path& point, const char* type) {
    const int file = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0) return false;
    bool mounted = false;
    // Another test may take the free device between the ask and the use.
    for (int attempt = 0; attempt < 8 && !mounted; ++attempt) {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0) break;
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        ::close(control);
        if (number < 0) break;
        const std::string device = "/dev/loop" + std::to_string(number);
        const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0) continue;
        loop_config config{};
        config.fd = static_cast<__u32>(file);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
            mounted = ::mount(device.c_str(), point.c_str(), type, 0, nullptr) == 0;
        }
        ::close(loop);
    }
    ::close(file);
    return mounted;
}

}  // namespace qorva::testing
