// The display texts of platform failures and their local API errors.
#include <gtest/gtest.h>

#include "services/cloud/views/platform_error.hpp"

namespace qorva {
namespace {

// The mapping looks at the kind and, for remote errors, at the status. The remote code has no say:
// a 404 with other.code still becomes platform.notFound.
TEST(PlatformErrors, MapByKindAndRemoteStatusOnly) {
    struct Case {
        PlatformError error;
        int status;
        const char* code;
    };
    // Statuses without a local counterpart fall into the 502 group. A remote 401 is among them, so
    // a rejected platform token does not look like a failed login to the local API. Both 413 and
    // 429 are reported as a conflict.
    const std::vector<Case> cases = {
        {PlatformError::not_configured(), 409, "platform.disabled"},
        {PlatformError::transport("x"), 502, "platform.unreachable"},
        {PlatformError::remote(400, "a", "m"), 400, "platform.invalidRequest"},
        {PlatformError::remote(422, "a", "m"), 400, "platform.invalidRequest"},
        {PlatformError::remote(403, "a", "m"), 403, "platform.forbidden"},
        {PlatformError::remote(404, "other.code", "m"), 404, "platform.notFound"},
        {PlatformError::remote(409, "a", "m"), 409, "platform.conflict"},
        {PlatformError::remote(413, "a", "m"), 409, "platform.conflict"},
        {PlatformError::remote(429, "a", "m"), 409, "platform.conflict"},
        {PlatformError::remote(401, "a", "m"), 502, "platform.remoteFailed"},
        {PlatformError::remote(500, "a", "m"), 502, "platform.remoteFailed"},
        {PlatformError::remote(302, "a", "m"), 502, "platform.remoteFailed"},
        {PlatformError::identity("key"), 500, "internal.error"},
    };
    for (const auto& c : cases) {
        const ApiError mapped = platform_error_to_api_error(c.error);
        EXPECT_EQ(mapped.status(), c.status) << c.error.what();
        EXPECT_EQ(mapped.code(), c.code) << c.error.what();
        // the platform's own message never reaches the body
        EXPECT_EQ(mapped.body().find("\"m\""), std::string::npos);
        // No request field is named, since the failure does not concern a single input value.
        EXPECT_FALSE(mapped.field());
    }
}

// The text is a fixed prefix for the kind followed by the detail. For a remote error that is the
// message alone: neither status 409 nor code c appears.
TEST(PlatformErrors, DisplayTexts) {
    EXPECT_STREQ(PlatformError::not_configured().what(), "platform service is not configured");
    EXPECT_STREQ(PlatformError::transport("t").what(), "platform service transport failed: t");
    EXPECT_STREQ(PlatformError::remote(409, "c", "m").what(), "platform service request failed: m");
    EXPECT_STREQ(PlatformError::identity("i").what(), "platform device identity is invalid: i");
}

}  // namespace
}  // namespace qorva
