// The sample product on a free loopback port, served by its own Node program.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "os/child_process.hpp"
#include "tests/support/test_support.hpp"

namespace qorva::testing {

// The constructor returns only once the server has reported its port, so url() is complete from
// then on. The line callback and the waiting test share the port and the request count under the
// mutex.
class SampleApp {
public:
    SampleApp() {
        process::Options options;
        options.argv = {QORVA_RUNNER_NODE, std::string(QORVA_TEST_SOURCE_DIR) + "/tests/fakes/sample_app_server.js", "0"};
        options.out.on_line = [this](std::string_view line) {
            std::lock_guard lock(mutex_);
            if (line == "slow") ++slow_requests_;
            // The prefix is ten characters long, so "listening 40123" gives port 40123.
            if (line.starts_with("listening ")) port_ = static_cast<unsigned short>(std::stoi(std::string(line.substr(10))));
            ready_.notify_all();
        };
        child_ = std::make_unique<process::Child>(std::move(options));
        std::unique_lock lock(mutex_);
        // Zero stands for a port not yet reported; the predicate also covers a line that came
        // before the wait began.
        if (!ready_.wait_for(lock, std::chrono::seconds(30), [&] { return port_ != 0; })) {
            throw std::runtime_error("sample app did not start");
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // Waits until the never-finishing page "/slow" has been asked for `count` times.
    bool wait_for_slow_requests(int count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return ready_.wait_for(lock, limit, [&] { return slow_requests_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    unsigned short port_ = 0;
    int slow_requests_ = 0;
    // Declared last and so destroyed first: the callback uses the members above, which must
    // outlive the child.
    std::unique_ptr<process::Child> child_;
};

}  // namespace qorva::testing
