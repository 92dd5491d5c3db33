/*
 * Covers two sides of file access: storing evidence below the data root, and reading images out of
 * a project folder for a document's link. The evidence tests check the returned path, digest and
 * size against what lands on disk, and that bad paths give an ApiError. The image tests check how
 * links resolve and which message each refusal carries, with a limit on size at the end.
 */
#include "project_folder/evidence_files.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

namespace qorva {
namespace {

class EvidenceFiles : public ::testing::Test {
protected:
    TempDir dir;
    AppState state;
    // Both store functions write below data_root, so it has to be set before a test calls them.
    void SetUp() override { state.data_root = dir.path(); }
};

TEST_F(EvidenceFiles, StoresRecordingFrameBelowSessionFolder) {
    const auto stored = resolve_recording_evidence_path(state, 12, "rec-a", "frames/000001.png", "abc", false);
    EXPECT_EQ(stored.relative_path, "frames/000001.png");
    EXPECT_EQ(stored.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(stored.byte_size, 3u);
    EXPECT_FALSE(stored.redacted);
    EXPECT_EQ(read_text_file(dir / "evidence/12/recording/rec-a/frames/000001.png"), "abc");
}

TEST_F(EvidenceFiles, SecondStoreReplacesFileAndDigest) {
    resolve_evidence_path(state, -3, 7, "shot.png", "first", true);
    // The second content has 0 bytes, so an append or leftover bytes of "first" would show. The
    // negative id is used unchanged as the folder name "-3".
    const auto stored = resolve_evidence_path(state, -3, 7, "shot.png", "", true);
    EXPECT_TRUE(stored.redacted);
    EXPECT_EQ(stored.byte_size, 0u);
    EXPECT_EQ(stored.sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(read_text_file(dir / "evidence/-3/7/shot.png"), "");
}

TEST_F(EvidenceFiles, BackslashAndEmptySegmentsAreSeparators) {
    EXPECT_EQ(resolve_evidence_path(state, 1, 2, "a\\b.png", "x", false).relative_path, "a/b.png");
    EXPECT_TRUE(fs::is_regular_file(dir / "evidence/1/2/a/b.png"));
    // Empty and inner "." segments are dropped here, whereas normalize_relative_image_path keeps
    // them.
    EXPECT_EQ(resolve_evidence_path(state, 1, 2, "a//./c.png", "x", false).relative_path, "a/c.png");
}

TEST_F(EvidenceFiles, RefusesPathsLeavingTheFolder) {
    // A leading "." is refused even though an inner one is merely dropped, and a drive prefix is
    // refused with or without a slash after it.
    for (const char* path : {"../x.png", "/x.png", "\\x.png", "C:\\x.png", "C:x.png", "./x.png", "a/../../x.png", ""}) {
        try {
            resolve_recording_evidence_path(state, 1, "rec", path, "x", false);
            ADD_FAILURE() << "accepted " << path;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.status(), 400) << path;
            EXPECT_EQ(error.code(), "recording.invalidPath") << path;
        }
    }
    // The key has to be a single folder name: "a/b" would stay below the session folder and is
    // refused all the same.
    for (const char* key : {"..", ".", "", "a/b", "..\\x", "C:"}) {
        EXPECT_THROW(resolve_recording_evidence_path(state, 1, key, "x.png", "x", false), ApiError) << key;
    }
    EXPECT_FALSE(fs::exists(dir / "x.png"));
    EXPECT_FALSE(fs::exists(dir / "evidence/x.png"));
}

TEST_F(EvidenceFiles, UnwritableFolderIsInternalError) {
    // A plain file takes the place of the folder "2", so the folder cannot be made. That is
    // reported as an internal error, not as an invalid path.
    write_text_file(dir / "evidence/1/2", "a file where a folder belongs");
    try {
        resolve_evidence_path(state, 1, 2, "x.png", "x", false);
        FAIL();
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "internal.error");
    }
}

class ProjectImages : public ::testing::Test {
protected:
    TempDir dir;
    // The project is a subfolder of the temporary one, which leaves room for files that lie
    // outside it.
    fs::path project() const { return dir / "project"; }

    // Turns the outcome into text so that a table can compare it; an exception of another type
    // passes through and fails the test.
    std::string failure(std::string_view document, std::string_view link) const {
        try {
            read_project_image(project(), document, link);
        } catch (const ProjectAssetUnavailable& error) {
            return error.what();
        }
        return "accepted";
    }
};

TEST_F(ProjectImages, ResolvesLinksAgainstTheDocument) {
    write_text_file(project() / "docs/guide/img/a.PNG", "png-bytes");
    write_text_file(project() / "assets/a.png", "root-bytes");
    write_text_file(project() / "logo.svg", "<svg/>");

    // Outer blanks, the query and the fragment are cut from the link, and the upper-case extension
    // still gives image/png.
    const auto relative = read_project_image(project(), "docs/guide/intro.md", " ./img/a.PNG?raw=1#top ");
    EXPECT_EQ(relative.bytes, "png-bytes");
    EXPECT_EQ(relative.content_type, "image/png");
    // A leading slash means the project root, not the root of the file system.
    EXPECT_EQ(read_project_image(project(), "docs/guide/intro.md", "/assets/a.png").bytes, "root-bytes");
    // From docs/guide two steps up reach the project root, giving assets/a.png; backslashes count
    // as separators in both arguments.
    EXPECT_EQ(read_project_image(project(), "docs\\guide\\intro.md", "..\\..\\assets\\a.png").bytes, "root-bytes");
    EXPECT_EQ(read_project_image(project(), "README.md", "logo.svg").content_type, "image/svg+xml");
}

TEST_F(ProjectImages, FailureMessages) {
    write_text_file(project() / "notes.txt", "x");
    write_text_file(project() / "v1.2/image", "x");
    write_text_file(dir / "outside.png", "secret");
    fs::create_directories(project() / "docs");
    // The link lies inside the project but its target does not, so checking the link's text alone
    // would let it through.
    fs::create_symlink(dir / "outside.png", project() / "docs/link.png");
    fs::create_directories(project() / "folder.png");

    struct Case {
        const char* document;
        const char* link;
        const char* message;
    };
    // From docs/guide, three steps up end one level above the project. "  ?x" has no path left
    // once the query is cut. The dot in "v1.2/image" belongs to the folder, so the file counts as
    // having no image extension.
    const std::vector<Case> cases = {
        {"docs/guide/intro.md", "../../../a.png", "图片路径无效"},
        {"docs/intro.md", "  ?x", "图片路径无效"},
        {"docs/intro.md", "", "图片路径无效"},
        {"docs/intro.md", "C:/x.png", "图片路径无效"},
        {"/abs/intro.md", "x.png", "图片路径无效"},
        {"docs/intro.md", "link.png", "图片路径无效"},
        {"README.md", "folder.png", "图片路径无效"},
        {"README.md", "notes.txt", "仅支持预览项目中的图片资源"},
        {"README.md", "v1.2/image", "仅支持预览项目中的图片资源"},
        {"README.md", "missing.png", "图片不存在"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.document, c.link), c.message) << c.document << " " << c.link;
    }
}

// A missing project folder has its own message, distinct from that of a missing image.
TEST_F(ProjectImages, MissingProjectFolder) {
    try {
        read_project_image(dir / "nothing", "a.md", "a.png");
        FAIL();
    } catch (const ProjectAssetUnavailable& error) {
        EXPECT_STREQ(error.what(), "项目目录不可用");
    }
}

TEST_F(ProjectImages, SizeLimitIsInclusive) {
    fs::create_directories(project());
    // resize_file needs an existing file, so an empty one is created first; growing it sets the
    // size without writing the content out.
    const auto sized = [&](const char* name, std::uintmax_t size) {
        std::ofstream(project() / name).close();
        fs::resize_file(project() / name, size);
    };
    sized("exact.png", kProjectImageMaxBytes);
    // One byte over the limit is refused, while a file of exactly the limit is read in full.
    sized("over.png", kProjectImageMaxBytes + 1);
    EXPECT_EQ(read_project_image(project(), "a.md", "exact.png").bytes.size(), kProjectImageMaxBytes);
    EXPECT_EQ(failure("a.md", "over.png"), "图片超出大小限制");
}

}  // namespace
}  // namespace qorva
