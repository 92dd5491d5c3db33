#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "api/http/docs_export.hpp"

namespace qorva {
namespace {

TEST(DocsExportDownload, TheArchiveNameTravelsOnlyInTheEncodedParameter) {
    struct Case {
        const char* name;
        std::string file_name;
        std::string disposition;
    };
    const Case cases[] = {
        {"blank, hyphen and dot", "Acme Web-docs.zip",
         "attachment; filename=\"qorva-docs.zip\"; filename*=UTF-8''Acme%20Web%2Ddocs%2Ezip"},
        {"Chinese characters byte by byte", "文档-docs.zip",
         "attachment; filename=\"qorva-docs.zip\"; filename*=UTF-8''%E6%96%87%E6%A1%A3%2Ddocs%2Ezip"},
        {"quote and semicolon cannot break out", "a\";b.zip",
         "attachment; filename=\"qorva-docs.zip\"; filename*=UTF-8''a%22%3Bb%2Ezip"},
        {"control characters are encoded too", "a\r\nb.zip",
         "attachment; filename=\"qorva-docs.zip\"; filename*=UTF-8''a%0D%0Ab%2Ezip"},
    };
    for (const auto& c : cases) {
        const auto bytes = std::make_shared<const std::string>(600'000, 'z');
        HttpResponse response = zip_attachment_response(c.file_name, bytes);
        EXPECT_EQ(response.status, 200) << c.name;
        EXPECT_EQ(response.header("Content-Type"), "application/zip") << c.name;
        EXPECT_EQ(response.header("Content-Disposition"), c.disposition) << c.name;
        EXPECT_EQ(response.header("Cache-Control"), "no-store") << c.name;
        // The body is the stored bytes, sent in pieces straight from them.
        std::string sent;
        response.body_stream([&](std::string_view chunk) {
            EXPECT_GE(chunk.data(), bytes->data());
            EXPECT_LE(chunk.data() + chunk.size(), bytes->data() + bytes->size());
            sent.append(chunk);
            return true;
        });
        EXPECT_EQ(sent, *bytes) << c.name;
    }
}

}  // namespace
}  // namespace qorva
