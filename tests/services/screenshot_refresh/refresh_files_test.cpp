// The refresh records and files: reading rules, the written forms, the guarded
// reads of files the agent can write, and the checkpoint's document counts.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/app_state.hpp"
#include "services/screenshot_refresh/records.hpp"
#include "services/screenshot_refresh/service.hpp"
#include "support/test_support.hpp"

namespace qorva::screenshot_refresh {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Missing keys are fine and unknown ones are ignored, but one value of the wrong kind makes the
// whole report unreadable; no half-read report comes back.
TEST(RefreshRecords, ReportReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    };
    // Null is not the same as a missing key and is refused. Counters must be written as plain
    // whole numbers without a sign, so 1e3 and 1.0 fail although their values are whole. A
    // repeated key is refused at the top and inside an item, and after the closing brace line ends
    // may follow but no second value.
    const std::vector<Case> cases = {
        {"empty object", "{}", true},
        {"unknown key ignored", R"({"extra":[1,{"a":null}],"items":[]})", true},
        {"item without backup", R"({"items":[{"image":"a.png"}]})", true},
        {"null reason", R"({"items":[{"image":"a.png","reason":null}]})", false},
        {"null summary", R"({"summary":null})", false},
        {"negative counter", R"({"summary":{"total":-1}})", false},
        {"fraction counter", R"({"summary":{"total":2.5}})", false},
        {"exponent counter", R"({"summary":{"total":1e3}})", false},
        {"whole float counter", R"({"summary":{"total":1.0}})", false},
        {"items twice", R"({"items":[],"items":[]})", false},
        {"duplicate inside item", R"({"items":[{"image":"a","image":"b"}]})", false},
        {"array instead of object", "[]", false},
        {"number as text", R"({"startedAt":5})", false},
        {"byte-order mark", "\xEF\xBB\xBF{}", false},
        {"second value after", "{} {}", false},
        {"trailing line ends", "{}\r\n\n\n", true},
        {"invalid UTF-8", "{\"reason\":\"\xFF\"}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(report_from_text(c.text).has_value(), c.readable) << c.name;
    }
}

TEST(RefreshRecords, StoredFormKeepsOrderAndDefaultsWhileTheValueFormIsSorted) {
    const auto report = report_from_text(R"({"items":[{"image":"a.png","status":"replaced","extra":1}],"zzz":1})");
    ASSERT_TRUE(report);
    const auto text = serialize_refresh_report(*report);
    // Keys stand in a fixed order with defaults written out, and the unknown "extra" and "zzz" are
    // gone. The total stays 0 despite the one item, since reading and writing do not recount the
    // summary.
    EXPECT_EQ(text,
              R"({"startedAt":"","finishedAt":"","targetLanguage":"","items":[{"image":"a.png","chapter":"",)"
              R"("status":"replaced","method":"","reason":"","backup":""}],"summary":{"total":0,"replaced":0,)"
              R"("deleted":0,"skipped":0,"failed":0,"pending":0},"dismissedFailures":[]})");
    const auto value = refresh_report_to_json_value(*report);
    // The value form sorts its keys by name, at the top level and inside items, so code that needs
    // the stored order has to use the text form.
    EXPECT_EQ(value.begin().key(), "dismissedFailures");
    EXPECT_EQ((--value.end()).key(), "targetLanguage");
    EXPECT_EQ(value["items"][0].begin().key(), "backup");
    EXPECT_EQ(report_from_text(text), report);
}

TEST(RefreshRecords, ProgressFileGuards) {
    TempDir temp;
    const auto docs = temp.path() / "docs";
    const auto work = refresh_work_dir(docs, "job-1");
    fs::create_directories(work);
    const auto progress = work / kProgressFileName;
    const std::string head = R"({"processed":2,"replaced":9,"skipped":1,"failed":0,"items":[]})";

    // Spaces after the object keep the JSON valid while bringing the file to exactly the size
    // limit, so the size alone decides between this read and the next.
    write_text_file(progress, head + std::string(kProgressMaxBytes - head.size(), ' '));
    ASSERT_TRUE(read_small_json_file(progress)) << "exactly 1 MiB is read";
    EXPECT_EQ(read_small_json_file(progress)->processed, 2);
    write_text_file(progress, head + std::string(kProgressMaxBytes - head.size() + 1, ' '));
    EXPECT_FALSE(read_small_json_file(progress)) << "one byte more is not";

    write_text_file(temp.path() / "elsewhere.json", head);
    // The old file has to go first, because create_symlink fails on an existing path. The link's
    // target is small and valid, so being a link is the one reason to refuse it.
    fs::remove(progress);
    fs::create_symlink(temp.path() / "elsewhere.json", progress);
    EXPECT_FALSE(read_small_json_file(progress)) << "a link is refused";
    fs::remove(progress);
    fs::create_directory(progress);
    EXPECT_FALSE(read_small_json_file(progress)) << "a folder is refused";
    fs::remove(progress);

    // The work folder swapped for a link to a folder outside the docs tree.
    fs::create_directories(temp.path() / "outside");
    write_text_file(temp.path() / "outside" / kProgressFileName, head);
    fs::remove_all(work);
    // The progress path now leads to an ordinary, valid file. Checking the last name alone would
    // accept it, so the folders on the way must be checked as well.
    fs::create_symlink(temp.path() / "outside", work);
    EXPECT_FALSE(read_small_json_file(progress)) << "a folder link on the way is refused";
}

TEST(RefreshRecords, CheckpointWriteReadAndDocumentCounts) {
    TempDir temp;
    AppState state;
    put_feature_state(state, std::make_shared<RefreshService>());
    const auto backup = refresh_backup_dir(temp.path() / "docs", "job-1");
    auto checkpoint = new_refresh_checkpoint("job-1", "en",
                                             {{"chapters/a.assets/1.png", "chapters/a.md", "replaced", "mock", ""},
                                              {"chapters/a.assets/2.png", "chapters/a.md", "pending", "", ""},
                                              {"chapters/b.assets/1.png", "chapters/b.md", "deleted", "", ""},
                                              {"assets/x.png", "", "pending", "", ""}},
                                             "preparing");
    // Documents are the distinct chapters named by the items: a.md and b.md. The image without a
    // chapter belongs to none.
    EXPECT_EQ(checkpoint.total_documents, 2);
    // A document is processed when none of its images is pending. a.md still waits for 2.png, so
    // b.md is the one that counts, and its deleted image is a finished one.
    EXPECT_EQ(checkpoint.processed_documents, 1);
    write_refresh_checkpoint(state, backup, checkpoint);  // creates the missing folders
    const auto text = read_text_file(backup / kCheckpointFileName);
    // The file is indented by two spaces, starts with the version and the job id, and has no line
    // end after the last brace.
    EXPECT_TRUE(text.starts_with("{\n  \"version\": 1,\n  \"jobId\": \"job-1\",")) << text;
    EXPECT_FALSE(text.ends_with("\n"));
    const auto back = read_refresh_checkpoint(backup);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->items, checkpoint.items);

    checkpoint.items.clear();
    write_refresh_checkpoint(state, backup, checkpoint);
    EXPECT_NE(read_text_file(backup / kCheckpointFileName).find("\"items\": []"), std::string::npos);
    // The empty list was written without trouble; it is the reading that treats it as no
    // checkpoint, so a caller gets either items or nothing.
    EXPECT_FALSE(read_refresh_checkpoint(backup)) << "a checkpoint without items reads as none";
    std::size_t leftovers = 0;
    // Each name other than the checkpoint's adds one. After two writes, a file used on the way to
    // the final name would show up here.
    for (const auto& entry : fs::directory_iterator(backup)) leftovers += entry.path().filename() != kCheckpointFileName;
    EXPECT_EQ(leftovers, 0u) << "no temporary file stays behind";
}

TEST(RefreshRecords, CheckpointCountersAreSignedAndVersionUnsigned) {
    // An empty item list is readable at this level; the rule that it means "no checkpoint" belongs
    // to read_refresh_checkpoint.
    EXPECT_TRUE(checkpoint_from_text(R"({"totalDocuments":-1,"items":[]})"));
    EXPECT_FALSE(checkpoint_from_text(R"({"version":-1})"));
    // 4294967296 is 2^32, one more than a 32-bit unsigned number can hold. It is refused instead
    // of wrapping round to 0.
    EXPECT_FALSE(checkpoint_from_text(R"({"version":4294967296})"));
    // Progress counters may be negative, unlike the summary counters of a report, where -1 makes
    // the text unreadable.
    EXPECT_TRUE(progress_from_text(R"({"processed":-3})"));
}

}  // namespace
}  // namespace qorva::screenshot_refresh
