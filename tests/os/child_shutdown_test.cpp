/*
 * Two shells with background sleeps are started, one of them ignoring SIGTERM, and one shutdown
 * call has to end both process groups. Afterwards no child counts as live, the stubborn one has
 * died of SIGKILL, and starting another child throws.
 */
#include <atomic>
#include <csignal>
#include <thread>
#include <system_error>

#include <gtest/gtest.h>

#include "os/child_process.hpp"

namespace qorva::process {
namespace {

using namespace std::chrono_literals;

TEST(ChildShutdown, EndsEveryLiveGroupAndRefusesNewChildren) {
    Options plain;
    plain.argv = {"/bin/sh", "-c", "sleep 60 & wait"};
    Options stubborn;
    stubborn.argv = {"/bin/sh", "-c", "trap '' TERM; sleep 60 & echo ready; wait"};
    std::atomic<bool> ready{false};
    stubborn.out.on_line = [&ready](std::string_view line) { ready = ready || line == "ready"; };
    Child first(plain);
    Child second(stubborn);
    const auto limit = std::chrono::steady_clock::now() + 30s;
    // The shell echoes only after its trap is set; shutting down earlier could end it by plain
    // SIGTERM.
    while (!ready && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(ready);
    EXPECT_EQ(live_child_count(), 2u);

    shutdown_all_children(300ms);
    EXPECT_EQ(live_child_count(), 0u);
    EXPECT_TRUE(first.finished());
    EXPECT_TRUE(second.finished());
    EXPECT_EQ(second.wait().signal, SIGKILL);
    EXPECT_THROW(run(plain), std::system_error);
}

}  // namespace
}  // namespace qorva::process
