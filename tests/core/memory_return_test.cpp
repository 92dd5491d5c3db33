// What a burst of work freed goes back to the system once it is said to
// have ended, and not before: the process's resident size, as the system
// counts it, after a burst of small blocks (kept in the allocator's heap,
// below the size that gets mappings of its own) is freed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/memory_return.hpp"

namespace qorva {
namespace {

long resident_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

TEST(MemoryReturn, FreedPagesGoBackOnceWorkSaysItEndedAndNotBefore) {
    set_up_allocator();
    constexpr std::size_t kBlocks = 64 * 1024;
    constexpr std::size_t kBlockSize = 2048;  // 128 MiB in all
    constexpr long kBurstKib = static_cast<long>(kBlocks * kBlockSize / 1024);
    const auto interval = std::chrono::milliseconds(50);
    start_memory_return(interval);
    struct Stop {
        ~Stop() { stop_memory_return(); }
    } const stop;

    const long before = resident_kib();
    std::vector<void*> blocks;
    blocks.reserve(kBlocks);
    for (std::size_t i = 0; i < kBlocks; ++i) {
        void* block = std::malloc(kBlockSize);
        std::memset(block, 1, kBlockSize);
        blocks.push_back(block);
    }
    // One block kept above the rest, so the heap's top cannot shrink by itself.
    void* fence = std::malloc(kBlockSize);
    std::memset(fence, 1, kBlockSize);
    for (void* block : blocks) std::free(block);
    blocks.clear();
    blocks.shrink_to_fit();
    const long freed = resident_kib();
    ASSERT_GT(freed - before, kBurstKib / 2) << "the burst was not resident: nothing to give back";

    // Nothing said: the pages stay with the allocator for the next burst.
    std::this_thread::sleep_for(interval * 6);
    EXPECT_GT(resident_kib() - before, kBurstKib / 2) << "given back without anyone saying work had ended";

    memory_may_be_freed();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    long now = resident_kib();
    while (now - before > kBurstKib / 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(interval);
        now = resident_kib();
    }
    EXPECT_LE(now - before, kBurstKib / 4) << "resident " << now << " KiB, " << before << " before the burst";
    std::free(fence);
}

}  // namespace
}  // namespace qorva
