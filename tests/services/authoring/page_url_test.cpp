/*
 * Checks how a project's access URL is normalised and how a requested screenshot URL is resolved
 * against it. Both tests are tables run through one helper that turns a result or an ApiError into
 * a string, so good and refused inputs share a column. The second table builds on the first: a
 * screenshot URL must keep the scheme, host and port of the access URL.
 */
#include "services/authoring/page_url.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace qorva::authoring {
namespace {

// Only ApiError becomes text; another exception escapes and fails the test. The "error:" prefix
// keeps a refusal apart from a returned URL.
template <class F>
std::string outcome(F run) {
    try {
        return run();
    } catch (const ApiError& error) {
        return "error:" + error.code();
    }
}

TEST(AccessUrl, NormalizesOrRefuses) {
    // Scheme and host are lower-cased but the path keeps its case. The default port 80 is dropped,
    // and /a/./b/../c folds to /a/c. Port 99999 is refused because ports end at 65535.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  HTTP://LocalHost:3000/App/  ", "http://localhost:3000/App/"},
        {"https://Example.com", "https://example.com/"},
        {"http://example.com:80/a/./b/../c?q=1#f", "http://example.com/a/c?q=1#f"},
        {"   ", "error:authoring.accessUrlRequired"},
        {"ftp://example.com/", "error:authoring.invalidAccessUrl"},
        {"localhost:3000", "error:authoring.invalidAccessUrl"},
        {"http://", "error:authoring.invalidAccessUrl"},
        {"http://host:99999/", "error:authoring.invalidAccessUrl"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(outcome([&] { return normalize_access_url(input); }), expected) << input;
    }
}

TEST(ScreenshotUrl, StaysOnTheAccessOrigin) {
    struct Case {
        std::string access;
        std::optional<std::string> requested;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"http://localhost:3000/app/", std::nullopt, "http://localhost:3000/app/"},
        {"http://localhost:3000/app/", "", "http://localhost:3000/app/"},
        {"http://localhost:3000/app/", "   ", "http://localhost:3000/app/"},
        {"http://localhost:3000/app/", "/orders", "http://localhost:3000/orders"},
        {"http://localhost:3000/app/", "orders", "http://localhost:3000/app/orders"},
        {"http://localhost:3000/app/list", "?page=2", "http://localhost:3000/app/list?page=2"},
        {"http://localhost:3000/app/", "../x/./y", "http://localhost:3000/x/y"},
        {"http://localhost:3000/app/", "http://localhost:3000/any/path?q", "http://localhost:3000/any/path?q"},
        {"http://localhost:3000/app/", "https://localhost:3000/", "error:authoring.screenshotUrlOutsideProject"},
        {"http://localhost:3000/app/", "//other.test/x", "error:authoring.screenshotUrlOutsideProject"},
        {"http://localhost:3000/app/", "javascript:alert(1)", "error:authoring.screenshotUrlOutsideProject"},
        {"http://localhost/", "http://localhost:80/a", "http://localhost/a"},
        {"http://localhost/", "http://127.0.0.1/a", "error:authoring.screenshotUrlOutsideProject"},
        {"http://localhost/", "http://localhost:8080/", "error:authoring.screenshotUrlOutsideProject"},
        {"http://localhost/", "http://[::1/", "error:authoring.invalidScreenshotUrl"},
        {"not a url", "/x", "error:authoring.invalidAccessUrl"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { return resolve_screenshot_url(c.access, c.requested); }), c.expected)
            << c.access << " + " << c.requested.value_or("<none>");
    }
}

}  // namespace
}  // namespace qorva::authoring
