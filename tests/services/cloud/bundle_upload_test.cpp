// Idempotency keys and the multipart body of bundle uploads.
#include <gtest/gtest.h>

#include "services/cloud/client/bundle_upload.hpp"

namespace qorva {
namespace {

TEST(BundleKeys, DependOnProductLanguageAndContentOnly) {
    const std::string empty_digest = "e3b0c44298fc1c149afbf4c8996fb924";
    EXPECT_EQ(upload_idempotency_key("pub", "en", ""), "pub-en-" + empty_digest);
    EXPECT_EQ(site_upload_idempotency_key("docs", "zh-CN", ""), "site-docs-zh-CN-" + empty_digest);
    EXPECT_EQ(upload_idempotency_key("pub", "en", "zip"), upload_idempotency_key("pub", "en", "zip"));
    EXPECT_NE(upload_idempotency_key("pub", "en", "zip"), upload_idempotency_key("pub", "en", "zip2"));
}

TEST(BundleFields, LeaveOutBlankOptionalFields) {
    const MultipartFields release = release_upload_fields("pub", "Name", "en", std::string("  "), std::nullopt);
    ASSERT_EQ(release.size(), 3u);
    EXPECT_EQ(release[2].first, "language");
    const MultipartFields full = release_upload_fields("pub", "Name", "en", std::string(" a@b "), std::string(" pre "));
    EXPECT_EQ(full.at(3), (std::pair<std::string, std::string>("email", "a@b")));
    EXPECT_EQ(full.at(4), (std::pair<std::string, std::string>("prefix", "pre")));
    const MultipartFields site = site_upload_fields("s1", "pub", "Name", "en", std::nullopt);
    EXPECT_EQ(site.front().first, "siteId");
    EXPECT_EQ(site.size(), 4u);
}

TEST(BundleBody, HasTheExactLayout) {
    const std::string body =
        build_bundle_multipart_body("B", {{"projectId", "p"}, {"language", "en"}}, "a\"b\\c\r\nd中.zip", "ZIP");
    EXPECT_EQ(body,
              "--B\r\nContent-Disposition: form-data; name=\"projectId\"\r\n\r\np\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nen\r\n"
              "--B\r\nContent-Disposition: form-data; name=\"bundle\"; filename=\"a_b_c__d中.zip\"\r\n"
              "Content-Type: application/zip\r\n\r\nZIP\r\n"
              "--B--\r\n");
    const std::string boundary = new_multipart_boundary();
    EXPECT_EQ(boundary.size(), 30u);
    EXPECT_TRUE(boundary.starts_with("qorva-"));
    EXPECT_NE(boundary, new_multipart_boundary());
}

}  // namespace
}  // namespace qorva
