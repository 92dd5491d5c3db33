#include "core/memory_return.hpp"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qorva {
namespace {

// Enough for the I/O threads, the workers and the pools to rarely wait on
// one another: glibc's per-thread cache serves most small allocations
// without an arena lock.
constexpr int kArenas = 4;

std::atomic<bool> freed{false};

struct Returner {
    std::mutex mutex;
    std::condition_variable woken;
    bool stopping = false;
    std::thread thread;
};

Returner& returner() {
    static Returner r;
    return r;
}

}  // namespace

void set_up_allocator() {
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    ::mallopt(M_ARENA_MAX, kArenas);
}

void memory_may_be_freed() noexcept { freed.store(true, std::memory_order_relaxed); }

void give_back_free_memory() noexcept { ::malloc_trim(0); }

void start_memory_return(std::chrono::milliseconds interval) {
    auto& r = returner();
    const std::lock_guard lock(r.mutex);
    if (r.thread.joinable()) return;
    r.stopping = false;
    r.thread = std::thread([interval, &r] {
        std::unique_lock lock(r.mutex);
        while (!r.woken.wait_for(lock, interval, [&] { return r.stopping; })) {
            if (!freed.exchange(false, std::memory_order_relaxed)) continue;
            lock.unlock();
            give_back_free_memory();
            lock.lock();
        }
    });
}

void stop_memory_return() {
    auto& r = returner();
    std::thread thread;
    {
        const std::lock_guard lock(r.mutex);
        r.stopping = true;
        thread = std::move(r.thread);
    }
    r.woken.notify_all();
    if (thread.joinable()) thread.join();
}

}  // namespace qorva
