/*
 * Packs small folders with write_folder_zip and judges the result from outside, with zipinfo and
 * unzip run through a shell, so those tools must be installed. The fixture owns a fresh temporary
 * directory with the input folder and, beside it, the path of the archive. Two tests bring input
 * folders of their own and use the fixture only for the output. Refusals are compared as one
 * string of status and code, and progress is read back through a DocsExportService job.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "realtime/hub.hpp"
#include "services/docs_export/archive.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_export {
namespace {

namespace fs = std::filesystem;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Output and exit status of a shell command made of fixed words and test paths.
std::pair<std::string, int> run_command(const std::string& command) {
    // Only stdout is captured, so a command whose messages matter on stderr has to add 2>&1
    // itself.
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {"", -1};
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    // pclose waits for the command and returns its raw wait status, not the exit code: on Linux,
    // exit code 1 arrives as 256. Callers should therefore compare it with 0 and nothing else.
    return {out, ::pclose(pipe)};
}

// A final newline adds no empty line: "a\nb\n" gives {"a", "b"}, and an empty text gives no lines,
// so the size of the result can be used as a count.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        // Without a further newline end is npos, and the oversized length makes substr take the
        // rest of the text.
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The member order matters: site and zip_path are built from dir, so dir has to be declared first.
// The archive lies next to site, not in it, so it can't become part of its own input.
struct ArchiveFixture : ::testing::Test {
    TempDir dir;
    fs::path site = dir / "site";
    fs::path zip_path = dir / "out.zip";

    void SetUp() override { fs::create_directories(site); }

    // "-rw-r--r--  ... defN 80-Jan-01 00:00 name" rows of zipinfo, names only.
    std::vector<std::string> zip_names() {
        const auto [out, status] = run_command("zipinfo -1 '" + zip_path.string() + "'");
        EXPECT_EQ(status, 0) << out;
        return lines_of(out);
    }

    // Gives for example "400 docs.invalidPath", or "none" when the call returns. Exceptions other
    // than ApiError pass through and fail the test.
    std::string error_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const ApiError& error) {
            return std::to_string(error.status()) + " " + error.code();
        }
        return "none";
    }
};

// The order is by byte value, so 'B' (0x42) comes before 'a' (0x61), and everything below c comes
// before d.txt. The folder "empty" leaves no entry.
TEST_F(ArchiveFixture, EntriesAreSortedDepthFirstDeflatedWithFixedModeAndDate) {
    write_text_file(site / "a.txt", std::string(4000, 'a'));
    write_text_file(site / "B.txt", "upper case sorts first");
    write_text_file(site / "c/d.txt", "inside c");
    write_text_file(site / "c/e/f.html", "<p>deeper</p>");
    write_text_file(site / "d.txt", "after the folder c");
    fs::create_directories(site / "empty");
    const auto size = write_folder_zip(site, zip_path);
    EXPECT_EQ(size, fs::file_size(zip_path));

    EXPECT_EQ(zip_names(), (std::vector<std::string>{"B.txt", "a.txt", "c/d.txt", "c/e/f.html", "d.txt"}));
    const auto [test_out, test_status] = run_command("unzip -t '" + zip_path.string() + "'");
    EXPECT_EQ(test_status, 0) << test_out;
    EXPECT_NE(test_out.find("No errors detected"), std::string::npos) << test_out;
    // zipinfo -l: permissions, version, system, sizes, method, date and time.
    const auto [info, info_status] = run_command("zipinfo -T '" + zip_path.string() + "'");
    ASSERT_EQ(info_status, 0);
    int entries = 0;
    for (const auto& line : lines_of(info)) {
        // zipinfo also prints header and total lines. Rows for regular files begin with "-", the
        // file type in the permission column.
        if (!line.starts_with("-")) continue;
        ++entries;
        EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
        EXPECT_NE(line.find(" unx "), std::string::npos) << line;
        EXPECT_NE(line.find(" defN "), std::string::npos) << line;
        // 1980-01-01 is the earliest date that the DOS time field of a ZIP entry can hold.
        EXPECT_NE(line.find(" 19800101.000000 "), std::string::npos) << line;
    }
    // Without this count the test would pass if no row matched, since the checks in the loop would
    // not run.
    EXPECT_EQ(entries, 5);
    // No ZIP64 records in a small archive: the end record is the classic one.
    const auto [verbose, verbose_status] = run_command("zipinfo -v '" + zip_path.string() + "'");
    ASSERT_EQ(verbose_status, 0);
    EXPECT_EQ(verbose.find("Zip64"), std::string::npos);
    // And the content survives the round trip.
    const auto [extracted, extract_status] = run_command("unzip -p '" + zip_path.string() + "' c/e/f.html");
    EXPECT_EQ(extract_status, 0);
    EXPECT_EQ(extracted, "<p>deeper</p>");
}

// A link to a file and a link to a folder are both tried, because a folder walk can treat them
// differently. Their targets lie outside site, so following either would bring secret.txt into the
// listing.
TEST_F(ArchiveFixture, SymbolicLinksAreNeitherFollowedNorStored) {
    write_text_file(dir / "outside/secret.txt", "not part of the site");
    write_text_file(site / "page.html", "<p>page</p>");
    fs::create_symlink(dir / "outside/secret.txt", site / "link.txt");
    fs::create_directory_symlink(dir / "outside", site / "linked-folder");
    write_folder_zip(site, zip_path);
    EXPECT_EQ(zip_names(), std::vector<std::string>{"page.html"});
}

TEST_F(ArchiveFixture, AnEmptyFolderGivesAValidEmptyArchiveAndReportsTheEndOnce) {
    DocsExportService service(nullptr);
    const auto job = service.create_job({1, "en", "dark", "/", false});
    // The end record is 4 signature bytes and 18 zero bytes, 22 in all. With no file to move the
    // progress, it must still arrive at 85, the upper end of the range.
    EXPECT_EQ(write_folder_zip(site, zip_path, ZipProgress{{&service, job.id}, 45, 85}), 22u);
    EXPECT_EQ(service.get_job(1, job.id).progress, 85);
    // The end record alone, which unzip reads as an archive without files.
    EXPECT_EQ(qorva::testing::read_text_file(zip_path), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    const auto [out, status] = run_command("unzip -l '" + zip_path.string() + "' 2>&1");
    EXPECT_NE(out.find("zipfile is empty"), std::string::npos) << out;
}

TEST_F(ArchiveFixture, PackagingProgressRisesOnePerFileThroughTheRange) {
    for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt"}) write_text_file(site / name, name);
    auto hub = realtime_hub_new();
    // The subscription has to exist before packing starts, or the first steps would be missed.
    // Events of other stages, such as preparing at the job's creation, are filtered out below.
    auto receiver = hub->subscribe();
    DocsExportService service(hub);
    const auto job = service.create_job({1, "en", "dark", "/", false});
    write_folder_zip(site, zip_path, ZipProgress{{&service, job.id}, 45, 85});
    std::vector<int> seen;
    // The loop does not wait for events, so it relies on all of them being published before
    // write_folder_zip returns.
    for (auto item = receiver.try_recv(); item.value; item = receiver.try_recv()) {
        const Json& event = (*item.value)->value;
        if (event["job"]["stage"] == "packaging") seen.push_back(event["job"]["progress"]);
    }
    // The range 45 to 85 has 40 points, 10 for each of the four files: 45 + 10 = 55 after the
    // first and 85 after the last.
    EXPECT_EQ(seen, (std::vector<int>{55, 65, 75, 85}));
}

// The two files hold 600 + 400 = 1000 bytes, so a limit of 999 refuses and 1000 passes. Runs of
// one letter deflate to far less than 999 bytes, which shows that the limit applies to the input
// and not to the archive.
TEST_F(ArchiveFixture, TheSizeLimitCountsTheBytesReadAndTheExactLimitPasses) {
    write_text_file(site / "a.bin", std::string(600, 'a'));
    write_text_file(site / "b.bin", std::string(400, 'b'));
    EXPECT_EQ(error_of([&] { write_folder_zip(site, zip_path, std::nullopt, 999); }), "400 docs.exportTooLarge");
    // A refused archive leaves no file behind, finished or half written.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1) << "only the site";
    EXPECT_EQ(error_of([&] { write_folder_zip(site, zip_path, std::nullopt, 1000); }), "none");
    EXPECT_TRUE(fs::exists(zip_path));
}

// Linux allows backslashes and arbitrary bytes in file names, so such files can really exist. An
// extractor that takes the backslash for a separator would read the first name as a path that
// climbs out of its folder. The third case needs the whole relative path checked, not just the
// last part.
TEST_F(ArchiveFixture, NamesThatCannotBeWrittenSafelyAreRefused) {
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"backslash", "a\\..\\..\\x.txt"},
        {"invalid UTF-8", "bad\xff.txt"},
        {"backslash in a folder name", "dir\\x/inner.txt"},
    };
    for (const auto& c : cases) {
        TempDir case_dir;
        // An acceptable file lies beside the refused one: a single bad name must stop the whole
        // archive, not just be skipped.
        write_text_file(case_dir / "ok.txt", "fine");
        write_text_file(case_dir.path() / c.file, "refused");
        EXPECT_EQ(error_of([&] { write_folder_zip(case_dir.path(), zip_path); }), "400 docs.invalidPath") << c.name;
    }
}

// More entries than the classic end record can count: the archive must carry
// its ZIP64 records, or extractors would see a truncated listing.
TEST_F(ArchiveFixture, SitesWithMoreThan65535FilesGetZip64Records) {
    // Tens of thousands of files to create, pack and remove: in memory where
    // the machine has a memory file system, since on a busy disk they took
    // most of the case, and as links to one file (one call each, not three).
    std::error_code ec;
    // The error code overload makes a missing /dev/shm count as false instead of throwing.
    const fs::path memory = "/dev/shm";
    const TempDir big = fs::is_directory(memory, ec) ? TempDir(memory) : TempDir();
    const fs::path many = big / "site";
    // The classic record counts entries in 16 bits, at most 65,535; this is 65 more.
    constexpr int kFiles = 65'600;
    // Gives folders 0 to 65, as the last file, 65599, goes into folder 65599 / 1000 = 65.
    for (int folder = 0; folder < kFiles / 1000 + 1; ++folder) fs::create_directories(many / std::to_string(folder));
    // The link source stays outside the packed folder, or the listing would have one entry too
    // many. It shares a file system with the links, as hard links require.
    const fs::path one = big / "one.txt";
    write_text_file(one, "the same small page");
    for (int i = 0; i < kFiles; ++i) fs::create_hard_link(one, many / std::to_string(i / 1000) / (std::to_string(i) + ".txt"));
    write_folder_zip(many, zip_path);
    // The status is echoed into the output because pclose would report that of echo, the last
    // command, not that of unzip.
    const auto [out, status] = run_command("unzip -t -qq '" + zip_path.string() + "' 2>&1; echo status=$?");
    EXPECT_NE(out.find("status=0"), std::string::npos) << out.substr(0, 2000);
    EXPECT_EQ(zip_names().size(), static_cast<std::size_t>(kFiles));
}

}  // namespace
}  // namespace qorva::docs_export
