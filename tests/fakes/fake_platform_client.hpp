// Starts the fake cloud platform for one test and scripts it over HTTP.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "fakes/listening_fake.hpp"

namespace qorva::testing {

// QORVA_TEST_PLATFORM_TIMEOUTS_MS for a test: the first-byte bound the
// platform's lane counts a silent call by, and the whole bound that ends it.
inline std::string platform_bounds_text(int first_byte_ms, int whole_ms) {
    return "first_byte=" + std::to_string(first_byte_ms) + ",whole=" + std::to_string(whole_ms);
}

struct PlatformStep {
    std::string path;    // suffix of the request path; empty matches any
    std::string method;  // empty matches any
    int status = 200;
    nlohmann::json body = nlohmann::json::object();  // sent as JSON text
    std::string raw_body;                            // sent as it is when not empty
    bool empty_body = false;                         // sends no body at all
    int delay_ms = 0;
    std::string redirect;
    bool repeat = false;
    // When not 0: an answer of this many filler bytes, written as they go,
    // with "length" declared, "chunked", or until the fake "close"s.
    std::uint64_t stream_bytes = 0;
    std::string stream_mode = "length";
};

class FakePlatform {
public:
    FakePlatform();  // starts the program and waits for its port; stopped with the object
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    unsigned short port() const { return fake_.port(); }
    // "http://127.0.0.1:<port>/pfx": a base address with a path of its own.
    std::string base_url() const;

    void script(const PlatformStep& step);
    // Recorded requests: [{"method","target","headers","body","signature"}].
    nlohmann::json requests() const;
    // The recorded requests whose target ends with `path` (query ignored).
    nlohmann::json requests_to(const std::string& path) const;
    int registrations() const;
    void reset();

private:
    ListeningFake fake_;
};

}  // namespace qorva::testing
