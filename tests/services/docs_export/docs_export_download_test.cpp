/*
 * Checks the HTTP answer that zip_attachment_response builds around a finished archive: its
 * headers, its body and the life of the file behind it. Ownership is shared: the archive object
 * owns its export folder, the answer holds the archive, and the folder leaves the disk with the
 * last holder. A file that can't be opened has to fail while the answer is being built, when an
 * error can still be sent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "api/http/docs_export.hpp"
#include "core/error.hpp"
#include "core/open_file.hpp"
#include "services/docs_export/export_folder.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const docs_export::ArchiveFile> archive_of(const std::string& bytes) {
    docs_export::ExportFolder folder(fs::temp_directory_path() / "qorva-download-test-data");
    const fs::path path = folder.path() / "archive.zip";
    qorva::testing::write_text_file(path, bytes);
    // The path was taken before this move, as the folder now belongs to the ArchiveFile and is
    // removed along with it.
    return std::make_shared<const docs_export::ArchiveFile>(docs_export::ArchiveFile{std::move(folder), path, bytes.size()});
}

// The plain filename parameter is a fixed ASCII name. In filename* every byte here that is not an
// ASCII letter or digit becomes %XX, even the hyphen (%2D) and the dot (%2E); 文 is three bytes in
// UTF-8 and gives %E6%96%87.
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
    const std::string bytes(600'000, 'z');
    for (const auto& c : cases) {
        // A weak pointer shows whether the archive is still alive without keeping it alive itself.
        std::weak_ptr<const docs_export::ArchiveFile> watched;
        fs::path folder;
        HttpResponse response;
        {
            auto archive = archive_of(bytes);
            watched = archive;
            folder = archive->folder.path();
            // Moving the archive in leaves the response as its sole holder, which the expiry check
            // after the reset depends on.
            response = zip_attachment_response(c.file_name, std::move(archive));
        }
        EXPECT_EQ(response.status, 200) << c.name;
        EXPECT_EQ(response.header("Content-Type"), "application/zip") << c.name;
        EXPECT_EQ(response.header("Content-Disposition"), c.disposition) << c.name;
        EXPECT_EQ(response.header("Cache-Control"), "no-store") << c.name;
        // The body is the file itself, with its size for the length; the
        // answer holds the archive until it has been sent, and then lets it go.
        ASSERT_TRUE(response.body_open_file) << c.name;
        EXPECT_FALSE(response.body_stream) << c.name;
        EXPECT_EQ(response.body_open_file->size(), bytes.size()) << c.name;
        EXPECT_EQ(response.body_open_file->read_all(), bytes) << c.name;
        EXPECT_FALSE(watched.expired()) << c.name;
        response.body_open_file = nullptr;
        EXPECT_TRUE(watched.expired()) << c.name;
        EXPECT_FALSE(fs::exists(folder)) << c.name;
    }
}

TEST(DocsExportDownload, AnArchiveWhoseFileIsGoneIsAServerErrorBeforeAnythingIsSent) {
    auto archive = archive_of("zip");
    // Only the file goes; the archive object and its folder are still there, so the error must
    // come from opening the file.
    fs::remove(archive->path);
    try {
        zip_attachment_response("a.zip", archive);
        FAIL() << "answered";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "internal.error");
    }
}

}  // namespace
}  // namespace qorva
