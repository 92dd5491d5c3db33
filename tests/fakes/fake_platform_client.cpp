/*
 * Drives a separate fake platform program over HTTP, so the scripted steps and recorded requests
 * live in that program and not here. Each script() call posts one step as a one-element JSON
 * array. The query methods fetch and parse the current state anew on each call, so a result taken
 * earlier does not change afterwards.
 */
#include "fakes/fake_platform_client.hpp"

#include "support/test_support.hpp"

namespace qorva::testing {

FakePlatform::FakePlatform() : fake_({built_program("tests/fakes/fake_platform").string(), "0"}, "fake platform") {}

std::string FakePlatform::base_url() const { return fake_.url("/pfx"); }

void FakePlatform::script(const PlatformStep& step) {
    // For the body, empty_body wins over raw_body, which wins over body; with none of them set the
    // text is "{}".
    const nlohmann::json item = {{"path", step.path},
                                 {"method", step.method},
                                 {"status", step.status},
                                 {"body", step.empty_body ? std::string() : step.raw_body.empty() ? step.body.dump() : step.raw_body},
                                 {"delayMs", step.delay_ms},
                                 {"redirect", step.redirect},
                                 {"repeat", step.repeat},
                                 {"streamBytes", step.stream_bytes},
                                 {"streamMode", step.stream_mode}};
    fake_.control("POST", "/__fake/script", nlohmann::json::array({item}).dump());
}

nlohmann::json FakePlatform::requests() const {
    return nlohmann::json::parse(fake_.control("GET", "/__fake/requests", ""));
}

nlohmann::json FakePlatform::requests_to(const std::string& path) const {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& request : requests()) {
        std::string target = request["target"].get<std::string>();
        target = target.substr(0, target.find('?'));
        // The size check comes first because the unsigned subtraction would wrap for a short
        // target. "/pfx/v1/a?x=1" is cut to "/pfx/v1/a" and matches "/v1/a"; an empty path matches
        // every request.
        if (target.size() >= path.size() && target.compare(target.size() - path.size(), path.size(), path) == 0) {
            out.push_back(request);
        }
    }
    return out;
}

int FakePlatform::registrations() const {
    return nlohmann::json::parse(fake_.control("GET", "/__fake/stats", ""))["registrations"].get<int>();
}

void FakePlatform::reset() { fake_.control("POST", "/__fake/reset", ""); }

}  // namespace qorva::testing
