// What following the mount table costs beside many products, on a table
// the bench writes (through the same parser as the machine's): the watch at
// rest, and beside a table of 200 mounts that changes once a second (each
// reported as the CPU of one second of it).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "os/mount_table.hpp"
#include "services/products/folders/folder_devices.hpp"

namespace fs = std::filesystem;

namespace {

std::chrono::microseconds process_cpu() {
    rusage used{};
    ::getrusage(RUSAGE_SELF, &used);
    return std::chrono::seconds(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
           std::chrono::microseconds(used.ru_utime.tv_usec + used.ru_stime.tv_usec);
}

// A table of `mounts` mounts: the root, then shares below /srv; `variant`
// changes the last one, as a mount and an unmount would.
std::string mount_text(int mounts, int variant) {
    std::string text = "20 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n";
    for (int n = 1; n < mounts; ++n) {
        const int minor = n == mounts - 1 ? 100 + variant % 2 : n;
        text += std::to_string(20 + n) + " 20 0:" + std::to_string(minor) + " / /srv/share" + std::to_string(n) +
                " rw - nfs4 host:/x rw\n";
    }
    return text;
}

void remember_products(qorva::FolderDevices& devices, int products) {
    for (int p = 0; p < products; ++p) {
        const fs::path root = "/home/writer/products/p" + std::to_string(p);
        devices.remember(p, root, root / "docs");
    }
}

const qorva::MountTable::ReadLink kNoLinks = [](const fs::path&) -> std::optional<std::string> { return std::nullopt; };

// The watch following the table while nothing changes and nothing is
// asked: the CPU of one second of it, in microseconds (counters).
void BM_MountWatchAtRest(benchmark::State& state) {
    const int products = static_cast<int>(state.range(0));
    const std::string text = mount_text(20, 0);
    qorva::FolderDevices devices([&] { return qorva::MountTable::parse(text); }, kNoLinks);
    remember_products(devices, products);
    devices.follow_mounts();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the first read is over
    for (auto _ : state) {
        const auto before = process_cpu();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        state.counters["cpu_us_per_s"] = static_cast<double>((process_cpu() - before).count());
    }
}
BENCHMARK(BM_MountWatchAtRest)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

// The watch beside a table of 200 mounts that changes once a second: a
// real mount in a mount namespace of the bench's own makes the kernel's
// mark (the table read is the bench's, through the same parser, changed at
// each mark); reported as the CPU of one second of it, in microseconds.
void BM_MountWatchOneChangeASecond(benchmark::State& state) {
    const int products = static_cast<int>(state.range(0));
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        state.SkipWithError("no mount namespace of its own here (needs CAP_SYS_ADMIN)");
        return;
    }
    const fs::path point = fs::temp_directory_path() / ("qorva-bench-mount-" + std::to_string(::getpid()));
    fs::create_directories(point);
    std::atomic<int> variant{0};
    qorva::FolderDevices devices([&] { return qorva::MountTable::parse(mount_text(200, variant.load())); },
                                 kNoLinks);
    remember_products(devices, products);
    devices.follow_mounts();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (auto _ : state) {
        const auto before = process_cpu();
        ++variant;
        ::mount("none", point.c_str(), "tmpfs", 0, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ++variant;
        ::umount(point.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        state.counters["cpu_us_per_s"] = static_cast<double>((process_cpu() - before).count());
    }
    fs::remove(point);
}
BENCHMARK(BM_MountWatchOneChangeASecond)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
