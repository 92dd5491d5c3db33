// A wait inside a test that has a bound of its own. A call that may hang
// when the code under test is wrong (a pool whose end waits for tasks it
// dropped, a join on a thread that never returns) runs on a thread of its
// own; the test waits for it up to the bound and fails there, with its own
// words, instead of holding the whole program until ctest's time-out.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace qorva::testing {

// Whether `work` ended within `limit`. One that has not is left to itself
// on its thread: it has already failed its test, and whatever it waits on
// stays as it is until the program ends.
inline bool finishes_within(std::function<void()> work, std::chrono::milliseconds limit) {
    auto ended = std::make_shared<std::promise<void>>();
    auto done = ended->get_future();
    std::thread([work = std::move(work), ended]() mutable {
        work();
        ended->set_value();
    }).detach();
    return done.wait_for(limit) == std::future_status::ready;
}

}  // namespace qorva::testing
