/*
 * Reads the core count from the affinity mask and trims glibc's heap.
 */
#include "http/worker_pool.hpp"

#include <atomic>

#include <malloc.h>
#include <sched.h>

namespace qorva::server_detail {

std::size_t cores() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
        return static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
    // hardware_concurrency may answer 0, so the floor is 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

void give_back_free_memory() {
#ifdef __GLIBC__
    static std::atomic<bool> trimming{false};
    // A trim already running makes this call a no-op.
    if (trimming.exchange(true)) return;
    ::malloc_trim(0);
    trimming.store(false);
#endif
}

}  // namespace qorva::server_detail
