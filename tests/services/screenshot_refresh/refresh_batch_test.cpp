// The image inventory and clean-up, the agent's report checked against real
// files, the restore of originals, and the merges that carry a job's state.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/screenshot_refresh/batch.hpp"
#include "services/screenshot_refresh/images.hpp"
#include "services/screenshot_refresh/refresh_job.hpp"
#include "services/screenshot_refresh/service.hpp"
#include "support/test_support.hpp"

namespace qorva::screenshot_refresh {
namespace {

// The server's own reasons for an image go to the interface with a code it
// words in its own language; the agent's reasons, in its own English, have
// none and are shown as it wrote them.
TEST(RefreshReasons, TheServersOwnReasonsCarryCodesAndTheAgentsDoNot) {
    const auto words = qorva::testing::web_message_keys();
    // The list is kept by hand: a new server reason has to be added here, or nothing checks that
    // it has a code and words.
    for (const auto reason : {kOmittedReason, kOutsideInventoryReason, kReplacementMissingReason, kReplacementUnchangedReason,
                              kBackupMissingReason, kNotProcessedReason, kTimedOutReason, kTimedOutChangedReason,
                              kCancelledReason, kCancelledChangedReason, kNoValidReportReason, kProcessFailedReason,
                              kBackupFailedReason}) {
        const auto code = refresh_reason_code(reason);
        // A fatal check, because the next line dereferences the code.
        ASSERT_TRUE(code) << reason;
        EXPECT_TRUE(words.contains(*code)) << *code << " has no words in the web interface";
    }
    EXPECT_EQ(refresh_reason_code("Login needs a one-time code"), std::nullopt);
    // The match is on the whole text: one added space is enough to lose the code.
    EXPECT_EQ(refresh_reason_code(std::string(kTimedOutReason) + " "), std::nullopt);

    ScreenshotRefreshJobView view;
    // One reason from the agent, one from the server and one empty. Just the middle one may gain a
    // reasonI18n entry, which to_json adds beside the stored reason.
    view.report = Json::parse(R"({"items":[{"image":"a.png","reason":"Login needs a one-time code"},
        {"image":"b.png","reason":"The task timed out before this image was replaced."},{"image":"c.png","reason":""}]})");
    const Json items = to_json(view)["report"]["items"];
    EXPECT_FALSE(items[0].contains("reasonI18n"));
    EXPECT_EQ(items[1]["reasonI18n"]["code"], "server.screenshotRefresh.timedOut");
    EXPECT_EQ(items[1]["reason"], std::string(kTimedOutReason)) << "the stored text stays";
    EXPECT_FALSE(items[2].contains("reasonI18n"));
}

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Gives paths as forward-slash strings in their given order, so a comparison checks the sorting
// too and prints readable text when it fails.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(to_forward_slash_path(p));
    return out;
}

// A docs tree with two chapter images (one per chapter), one shared asset
// and the job's backups of all three.
class RefreshTree : public ::testing::Test {
protected:
    RefreshTree() {
        write_text_file(docs / "chapters/a.md", "# A\n![](a.assets/one.png)\n");
        write_text_file(docs / "chapters/b.md", "# B\n![](b.assets/two.png)\n![](../assets/logo.png)\n");
        for (const auto* image : {"chapters/a.assets/one.png", "chapters/b.assets/two.png", "assets/logo.png"}) {
            // Each file holds its own path as content, so a restore from the wrong backup would
            // show up in the text. Image and backup start out equal, which the code under test
            // reads as "not replaced yet".
            write_text_file(docs / image, std::string("old ") + image);
            write_text_file(backup / image, std::string("old ") + image);
        }
    }
    // Checkpoints built from this list keep its order, so in those tests index 0 is the logo, 1 is
    // one.png and 2 is two.png.
    std::vector<fs::path> images() const {
        return {"assets/logo.png", "chapters/a.assets/one.png", "chapters/b.assets/two.png"};
    }

    TempDir temp;
    fs::path docs = temp.path() / "docs";
    // The backup folder lies inside the docs tree, under .screenshot-refresh-backup, and is
    // derived from docs, which must be declared before it.
    fs::path backup = refresh_backup_dir(docs, "job-1");
};

TEST(RefreshInventory, KeepsImagesAndPassesOverSkippedNamesAndLinks) {
    TempDir temp;
    const auto docs = temp.path() / "docs";
    // Kept are files whose last extension is an image type in either letter case, so x.PNG counts
    // and x.png.txt does not. Hidden names, tmp, node_modules and the job's own backup and work
    // folders are passed over, as are files without an extension.
    for (const auto* file : {"chapters/a.assets/x.PNG", "chapters/a.assets/x.png.txt", ".cache/history/y.png",
                             "tmp/z.png", "node_modules/q.png", ".screenshot-refresh-backup/j/a.png",
                             ".screenshot-refresh-tmp/j/b.png", "assets/.hidden.png", "assets/history",
                             "a/b.png", "a-b.png", "assets/c.jpeg", "assets/d"}) {
        write_text_file(docs / file, "x");
    }
    // The link's target is an image that is itself listed; the link must not add it a second time
    // under another name.
    fs::create_symlink(docs / "assets/c.jpeg", docs / "assets/link.png");
    fs::create_directories(temp.path() / "outside");
    write_text_file(temp.path() / "outside/secret.png", "x");
    fs::create_directory_symlink(temp.path() / "outside", docs / "linked");
    // The order compares paths name by name: "a" sorts before "a-b.png", so a/b.png comes first.
    // Comparing plain strings would swap the two, since '-' sorts before '/'.
    EXPECT_EQ(texts(scan_document_images(docs)),
              (std::vector<std::string>{"a/b.png", "a-b.png", "assets/c.jpeg", "chapters/a.assets/x.PNG"}));
    // A docs folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(scan_document_images(temp.path() / "missing").empty());
}

TEST_F(RefreshTree, CleanUpDeletesOnlyUnmentionedChapterImagesAndHonoursDrafts) {
    write_text_file(docs / "chapters/a.assets/orphan.png", "x");
    write_text_file(docs / "chapters/a.assets/drafted.png", "x");
    write_text_file(docs / "assets/unused.png", "x");
    // The draft text is not on disk, so without this argument drafted.png would be deleted and the
    // draft would lose its picture.
    const auto deleted = delete_unreferenced_chapter_images(docs, {"a draft shows ![](a.assets/drafted.png)"});
    EXPECT_EQ(texts(deleted), std::vector<std::string>{"chapters/a.assets/orphan.png"});
    EXPECT_TRUE(fs::exists(docs / "chapters/a.assets/drafted.png"));
    EXPECT_TRUE(fs::exists(docs / "assets/unused.png"));
    EXPECT_TRUE(fs::exists(docs / "chapters/a.assets/one.png"));
}

TEST(RefreshReportParse, CanonicalisesOrRefuses) {
    const std::vector<fs::path> run{"chapters/a.png"};
    // Wraps the items in a report that claims the language "xx", while the caller passes "en".
    const auto parse = [&](const std::string& items) {
        return parse_refresh_report(R"({"targetLanguage":"xx","items":[)" + items + "]}", "en", "job-1", run);
    };
    const auto ok = parse(R"({"image":" chapters\\a.png ","status":" Done ","method":"Exploration"})");
    ASSERT_EQ(ok.items.size(), 1u);
    // The image is trimmed and its backslash turned, "Done" becomes "replaced", "Exploration"
    // becomes "explore", and the missing backup is filled in from the job id and the image path.
    EXPECT_EQ(ok.items[0], (ScreenshotRefreshItem{"chapters/a.png", "", "replaced", "explore", "",
                                                  ".screenshot-refresh-backup/job-1/chapters/a.png"}));
    // The language comes from the caller, not from the agent's text.
    EXPECT_EQ(ok.target_language, "en");

    struct Case {
        const char* name;
        std::string items;
        bool valid;
    };
    // A path may not be rooted, start with a drive, or hold a "." or ".." segment; a double slash
    // and a hidden first name pass. The status must be a known finished word, so "pending" and a
    // missing status are refused. Duplicates are looked for after separators are unified, which is
    // why chapters\a.png and chapters/a.png clash. One bad item refuses the whole report.
    const std::vector<Case> cases = {
        {"skip synonym", R"({"image":"chapters/a.png","status":"SKIP"})", true},
        {"removed synonym", R"({"image":"chapters/a.png","status":"removed"})", true},
        {"pending refused", R"({"image":"chapters/a.png","status":"pending"})", false},
        {"empty status refused", R"({"image":"chapters/a.png"})", false},
        {"dot segment", R"({"image":"./chapters/a.png","status":"failed"})", false},
        {"parent segment", R"({"image":"../a.png","status":"failed"})", false},
        {"rooted", R"({"image":"/a.png","status":"failed"})", false},
        {"drive", R"({"image":"C:/a.png","status":"failed"})", false},
        {"double slash kept", R"({"image":"chapters//a.png","status":"failed"})", true},
        {"hidden first name", R"({"image":".assets/a.png","status":"failed"})", true},
        {"duplicate by separator",
         R"({"image":"chapters\\a.png","status":"failed"},{"image":"chapters/a.png","status":"failed"})", false},
        {"unsafe chapter", R"({"image":"chapters/a.png","status":"failed","chapter":"../x.md"})", false},
        {"unsafe backup", R"({"image":"chapters/a.png","status":"failed","backup":"/etc/passwd"})", false},
    };
    for (const auto& c : cases) {
        // error_code_of gives "none" when the call does not throw.
        EXPECT_EQ(qorva::testing::error_code_of([&] { parse(c.items); }), c.valid ? "none" : "screenshotRefresh.reportInvalid")
            << c.name;
    }
}

TEST(RefreshReportParse, OmittedImagesFailAndTheItemLimitHolds) {
    const std::vector<fs::path> run{"a.png", "b.png", "c.png"};
    // The report names no items, so each of the three images of the run is added as failed. The
    // claimed total of 99 is dropped and the summary counted afresh.
    const auto report = parse_refresh_report(R"({"summary":{"total":99}})", "en", "j", run);
    EXPECT_EQ(report.items.size(), 3u);
    // The numbers are total, replaced, deleted, skipped, failed and pending.
    EXPECT_EQ(report.summary, (ScreenshotRefreshSummary{3, 0, 0, 0, 3, 0}));
    EXPECT_EQ(report.items[2].reason, kOmittedReason);

    // Numbered names keep the images distinct; otherwise the duplicate rule would refuse the
    // report before the limit was tested.
    const auto many = [](std::size_t count) {
        std::string text = R"({"items":[)";
        for (std::size_t i = 0; i < count; ++i) {
            if (i != 0) text += ",";
            text += R"({"image":"i)" + std::to_string(i) + R"(.png","status":"skipped"})";
        }
        return text + "]}";
    };
    // The run list is empty here, so no omitted images are added and the count is exactly the
    // limit. One item more throws.
    EXPECT_EQ(parse_refresh_report(many(kMaxReportItems), "en", "j", {}).items.size(), kMaxReportItems);
    EXPECT_THROW(parse_refresh_report(many(kMaxReportItems + 1), "en", "j", {}), ApiError);
}

TEST_F(RefreshTree, ValidationRestoresWhatCannotStand) {
    write_text_file(docs / "chapters/a.assets/one.png", "");  // "replaced" with an empty file
    write_text_file(docs / "chapters/b.assets/two.png", "new");
    fs::remove(docs / "assets/logo.png");
    fs::create_symlink(temp.path() / "outside.png", docs / "assets/logo.png");  // "replaced" by a link
    write_text_file(temp.path() / "outside.png", "outside content");
    ScreenshotRefreshReport report;
    // In order: a replacement that is empty, a skip although the file was changed, a replacement
    // that is a link, an image outside the inventory, and a deletion of a file that is not there.
    report.items = {{"chapters/a.assets/one.png", "", "replaced", "mock", "", ""},
                    {"chapters/b.assets/two.png", "", "skipped", "", "Not a UI screenshot", ""},
                    {"assets/logo.png", "", "replaced", "explore", "", ""},
                    {"chapters/other.png", "", "replaced", "mock", "", ""},
                    {"chapters/gone.png", "chapters/a.md", "deleted", "mock", "kept", ""}};
    validate_refresh_report(docs, backup, images(), report);

    // An empty file counts as no replacement, so the item fails and the original comes back from
    // the backup.
    EXPECT_EQ(report.items[0].status, "failed");
    EXPECT_EQ(report.items[0].reason, kReplacementMissingReason);
    EXPECT_EQ(read_text_file(docs / "chapters/a.assets/one.png"), "old chapters/a.assets/one.png");
    EXPECT_EQ(report.items[1].status, "skipped") << "a skipped image gets its original back";
    EXPECT_EQ(read_text_file(docs / "chapters/b.assets/two.png"), "old chapters/b.assets/two.png");
    EXPECT_EQ(report.items[2].status, "failed");
    // The restore has to remove the link before writing. Writing through it would put the old logo
    // into outside.png and leave the link in the docs.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(docs / "assets/logo.png")));
    EXPECT_EQ(read_text_file(docs / "assets/logo.png"), "old assets/logo.png");
    EXPECT_EQ(read_text_file(temp.path() / "outside.png"), "outside content") << "the link target is not written";
    EXPECT_EQ(report.items[3].reason, kOutsideInventoryReason);
    // A deletion stands even though the image is not in the inventory. Its method is cleared and
    // its backup path filled in, while chapter and reason stay.
    EXPECT_EQ(report.items[4], (ScreenshotRefreshItem{"chapters/gone.png", "chapters/a.md", "deleted", "", "kept",
                                                      ".screenshot-refresh-backup/job-1/chapters/gone.png"}));
    // Five items: one deleted, one skipped and three failed, the failed ones being the empty file,
    // the link and the image outside the inventory.
    EXPECT_EQ(report.summary, (ScreenshotRefreshSummary{5, 0, 1, 1, 3, 0}));
}

// The agent's word is not enough: the file is compared with its backup. one.png still has the
// fixture's content and fails, while two.png differs and stands.
TEST_F(RefreshTree, ReplacedStandsOnlyWhenTheImageDiffersFromItsOriginal) {
    write_text_file(docs / "chapters/b.assets/two.png", "new");
    ScreenshotRefreshReport report;
    report.items = {{"chapters/a.assets/one.png", "", "replaced", "mock", "", ""},
                    {"chapters/b.assets/two.png", "", "replaced", "mock", "", ""}};
    validate_refresh_report(docs, backup, images(), report);
    EXPECT_EQ(report.items[0].status, "failed");
    EXPECT_EQ(report.items[0].reason, kReplacementUnchangedReason);
    EXPECT_EQ(report.items[1].status, "replaced");
    EXPECT_EQ(read_text_file(docs / "chapters/b.assets/two.png"), "new");
}

TEST_F(RefreshTree, RestoreRefusesPlantedFilesAndFoldersLeadingOutside) {
    // Planted in the backup folder by someone who can write it.
    write_text_file(backup / "chapters/a.md", "# planted\n");
    // A checkpoint normally lives in the backup folder beside the images, so copying the tree back
    // has to leave it out.
    write_text_file(backup / kCheckpointFileName, "{}");
    write_text_file(docs / "chapters/a.assets/one.png", "new");
    // Images are copied back and other files are not, so the planted chapter text does not
    // overwrite the real one.
    copy_backup_tree(docs, backup);
    EXPECT_EQ(read_text_file(docs / "chapters/a.md"), "# A\n![](a.assets/one.png)\n");
    EXPECT_EQ(read_text_file(docs / "chapters/a.assets/one.png"), "old chapters/a.assets/one.png");
    EXPECT_FALSE(fs::exists(docs / kCheckpointFileName));

    // An image folder swapped for a link to a folder outside the docs root.
    fs::create_directories(temp.path() / "outside");
    fs::remove_all(docs / "chapters/b.assets");
    fs::create_directory_symlink(temp.path() / "outside", docs / "chapters/b.assets");
    // The target's folder is now a link that leads out of the docs root. The restore reports false
    // and writes nothing, instead of creating two.png in the outside folder.
    EXPECT_FALSE(restore_image_from_backup(docs, backup / "chapters/b.assets/two.png",
                                           docs / "chapters/b.assets/two.png"));
    EXPECT_FALSE(fs::exists(temp.path() / "outside/two.png"));

    ScreenshotRefreshReport report;
    // This image has neither a file nor a backup, so its original cannot be brought back. The
    // claim of a replacement turns into a failure, and the method is cleared with it.
    report.items = {{"assets/none.png", "", "replaced", "mock", "", ""}};
    restore_refresh_originals(docs, backup, {"assets/none.png"}, report);
    EXPECT_EQ(report.items[0].status, "failed");
    EXPECT_EQ(report.items[0].reason, kBackupMissingReason);
    EXPECT_EQ(report.items[0].method, "");
}

TEST_F(RefreshTree, BackupsAreNeverOverwrittenNorWrittenThroughLinks) {
    fs::remove_all(backup);
    backup_refresh_originals(docs, backup, images());
    write_text_file(docs / "assets/logo.png", "new");
    // The second call finds the new logo in the docs and must keep the first copy. Overwriting it
    // would lose the original, and a replaced image would then look unchanged against its own
    // backup.
    backup_refresh_originals(docs, backup, images());
    EXPECT_EQ(read_text_file(backup / "assets/logo.png"), "old assets/logo.png");

    // A backup folder swapped for a link to a folder outside.
    fs::create_directories(temp.path() / "outside");
    fs::remove_all(backup / "chapters");
    fs::create_directory_symlink(temp.path() / "outside", backup / "chapters");
    // An image that cannot be backed up raises an error instead of being passed over, since a run
    // without its backup could not be undone.
    EXPECT_THROW(backup_refresh_originals(docs, backup, images()), ApiError);
    EXPECT_TRUE(fs::is_empty(temp.path() / "outside"));
    const auto other = refresh_backup_dir(docs, "job-2");
    fs::create_directories(docs / ".screenshot-refresh-backup");
    // Here the job's own backup folder is the link, and writing the checkpoint must refuse it just
    // as the image copies do.
    fs::create_directory_symlink(temp.path() / "outside", other);
    AppState state;
    put_feature_state(state, std::make_shared<RefreshService>());
    EXPECT_THROW(write_refresh_checkpoint(state, other, new_refresh_checkpoint("job-2", "en", {}, "x")), ApiError);
    EXPECT_TRUE(fs::is_empty(temp.path() / "outside"));
}

TEST(RefreshNumbers, PercentStatusAndMethodWords) {
    // Percent is 10 + 80 x done / total in whole numbers: 3 of 7 gives 10 + 34 = 44. Done is
    // capped at the total, so 9 of 7 gives 90, and a total of zero or less gives 10.
    const std::vector<std::pair<std::pair<std::uint64_t, std::int64_t>, std::int64_t>> percents = {
        {{0, 0}, 10}, {{0, 7}, 10}, {{3, 7}, 44}, {{7, 7}, 90}, {{9, 7}, 90}, {{1, -2}, 10}};
    for (const auto& [in, out] : percents) EXPECT_EQ(refresh_progress_percent(in.first, in.second), out);
    // Words are trimmed and compared without regard to case. An unknown or empty word becomes
    // "pending" here; it is parse_refresh_report that turns such an item down.
    const std::vector<std::pair<std::string, std::string>> statuses = {
        {"  DONE ", "replaced"}, {"SKIP", "skipped"}, {"removed", "deleted"}, {"Failure", "failed"},
        {"pending", "pending"},  {"maybe", "pending"}, {"", "pending"}};
    for (const auto& [in, out] : statuses) EXPECT_EQ(normalize_refresh_status(in), out) << in;
    EXPECT_EQ(normalize_refresh_method("Synthetic"), "mock");
    EXPECT_EQ(normalize_refresh_method("guess"), "");
    // A first text of blanks counts as empty, so the second one decides. In the next check the
    // first text has a message of its own, and no code is given.
    EXPECT_EQ(refresh_model_failure_code("  ", "insufficient_quota: You exceeded your current quota"),
              std::optional<std::string>("model.billingRequired"));
    EXPECT_EQ(refresh_model_failure_code("segfault", "insufficient_quota"), std::nullopt);
}

TEST_F(RefreshTree, CheckpointUpdateFromDiskAndEarlierResults) {
    write_text_file(docs / "chapters/b.assets/two.png", "new");
    // The fields are image, chapter, status, method and reason. The earlier statuses are set
    // against the disk on purpose, to show which side wins.
    ScreenshotRefreshCheckpoint previous = new_refresh_checkpoint(
        "job-1", "en",
        {{"chapters/a.assets/one.png", "", "replaced", "mock", "was replaced"},
         {"assets/logo.png", "", "skipped", "", "Not a UI screenshot"},
         {"chapters/old.png", "chapters/a.md", "pending", "", ""},
         {"assets/vanished.png", "", "pending", "", ""}},
        "running");
    const auto updated = update_refresh_checkpoint("job-1", "en", docs, backup, images(), previous, "failed");
    // one.png equals its backup, so its "replaced" falls back to pending and loses its reason. The
    // skip stays and gains the chapter that mentions the logo. two.png differs from its backup and
    // counts as replaced without an earlier entry. old.png is gone from the docs and becomes
    // deleted, while the missing shared asset vanished.png is dropped.
    std::vector<ScreenshotRefreshCheckpointItem> expected = {
        {"chapters/a.assets/one.png", "chapters/a.md", "pending", "mock", ""},  // reverted to its original
        {"assets/logo.png", "chapters/b.md", "skipped", "", "Not a UI screenshot"},
        {"chapters/b.assets/two.png", "chapters/b.md", "replaced", "", ""},
        {"chapters/old.png", "", "deleted", "", std::string(kDeletedReason)},
    };
    EXPECT_EQ(updated.items, expected);
    EXPECT_EQ(updated.stage, "failed");

    // Without backups there is nothing to compare with, so even the changed two.png is pending.
    const auto fresh = update_refresh_checkpoint("job-1", "en", docs, temp.path() / "none", images(), {}, "running");
    EXPECT_TRUE(std::all_of(fresh.items.begin(), fresh.items.end(), [](const auto& i) { return i.status == "pending"; }));
}

TEST_F(RefreshTree, ProgressCountsOnlyRealReplacementsOfKnownImages) {
    write_text_file(docs / "chapters/b.assets/two.png", "new");
    auto checkpoint = update_refresh_checkpoint("job-1", "en", docs, backup, images(), {}, "running");
    // The update has already marked two.png as replaced from the disk. Resetting all statuses
    // makes sure that what is checked below comes from the progress items.
    for (auto& item : checkpoint.items) item.status = "pending";
    RefreshProgress progress;
    progress.items = {{"chapters/a.assets/one.png", "", "done", "mock", ""},         // unchanged on disk
                      {"chapters\\b.assets\\two.png", "", "replaced", "Mock", " "},  // really replaced
                      {"assets/logo.png", "chapters/x.md", "pending", "", ""},       // only its chapter
                      {"../outside.png", "", "replaced", "", ""},
                      {"assets/unknown.png", "", "failed", "", "x"}};
    apply_refresh_progress_to_checkpoint(checkpoint, progress, docs, backup);
    EXPECT_EQ(checkpoint.items[0].image, "assets/logo.png");
    // A pending progress item changes no status, but its chapter takes the place of the one found
    // in the documents.
    EXPECT_EQ(checkpoint.items[0].chapter, "chapters/x.md");
    EXPECT_EQ(checkpoint.items[0].status, "pending");
    EXPECT_EQ(checkpoint.items[1].status, "pending") << "an unchanged image is not replaced";
    EXPECT_EQ(checkpoint.items[2].status, "replaced");
    // The backslash path was matched to the known image, and "Mock" was brought to its usual form.
    EXPECT_EQ(checkpoint.items[2].method, "mock");
    // The path outside the docs and the unknown image were not added.
    EXPECT_EQ(checkpoint.items.size(), 3u);
}

TEST_F(RefreshTree, MergeOrdersEarlierResultsProgressReportAndUntouchedImages) {
    write_text_file(docs / "chapters/b.assets/two.png", "new");
    const auto checkpoint = new_refresh_checkpoint(
        "job-1", "en",
        {{"assets/logo.png", "", "replaced", "mock", ""},
         {"chapters/a.assets/one.png", "", "pending", "", ""},
         {"chapters/b.assets/two.png", "", "pending", "", ""}},
        "running");
    ScreenshotRefreshReport report;
    // The report names two.png twice with different backups; the later entry wins, as "b2" below
    // shows. zz.png is not in the job's images and drops out.
    report.items = {{"chapters/b.assets/two.png", "", "replaced", "", "", "b1"},
                    {"chapters/b.assets/two.png", "", "replaced", "", "", "b2"},
                    {"chapters/zz.png", "", "replaced", "", "", ""}};
    RefreshProgress progress;
    progress.items = {{"assets/logo.png", "", "failed", "", "again"},
                      {"chapters/b.assets/two.png", "chapters/b.md", "replaced", "explore", "why"},
                      {"../a.png", "", "replaced", "", ""}};
    // Earlier finished results come first, then what this run reported, then images nobody
    // mentioned. The later "failed" for the logo in the progress does not undo its earlier
    // replacement.
    const auto merged = merge_refresh_batch_results(images(), checkpoint, report, progress, docs, backup);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].status, "replaced") << "an earlier result stays";
    // Status and backup come from the report; its empty chapter, method and reason are filled from
    // the progress item for the same image.
    EXPECT_EQ(merged[1], (ScreenshotRefreshItem{"chapters/b.assets/two.png", "chapters/b.md", "replaced", "explore",
                                                "why", "b2"}));
    EXPECT_EQ(merged[2].image, "chapters/a.assets/one.png");
    // No source has a result for one.png, so it is listed as failed with the server's reason and
    // does not silently disappear.
    EXPECT_EQ(merged[2].reason, kNotProcessedReason);
    EXPECT_EQ(merged[2].status, "failed");

    // The report shows the failure to the reader, while the checkpoint stores the same item as
    // pending so that a later run picks it up.
    const auto next = refresh_checkpoint_from_items("job-1", "en", docs, merged, "failed");
    EXPECT_EQ(next.items[2].status, "pending") << "failed images are tried again";
}

TEST(RefreshReports, UnfinishedItemsTurnBackToPending) {
    ScreenshotRefreshCheckpoint checkpoint;
    checkpoint.items = {{"a.png", "", "pending", "", ""}, {"b.png", "", "replaced", "", ""},
                        {"c.png", "", "pending", "", ""}};
    ScreenshotRefreshReport report;
    // An item turns back when its reason starts with one of the server's "unfinished" texts and
    // the checkpoint still has it pending. a.png meets both, b.png is finished in the checkpoint,
    // and c.png failed for a reason of the agent's.
    report.items = {{"a.png", "", "failed", "", std::string(kTimedOutReason) + " More words.", ""},
                    {"b.png", "", "failed", "", std::string(kTimedOutReason), ""},
                    {"c.png", "", "failed", "", "Login required", ""}};
    // Counted beforehand as three failed, so the check below shows that the call counts again: two
    // failed and one pending.
    report.summary = count_refresh_items_by_status(report.items);
    EXPECT_TRUE(mark_unfinished_refresh_items(report, checkpoint));
    EXPECT_EQ(report.items[0].status, "pending");
    EXPECT_EQ(report.items[1].status, "failed");
    EXPECT_EQ(report.summary, (ScreenshotRefreshSummary{3, 0, 0, 0, 2, 1}));
    // a.png is no longer failed, so a second call finds nothing to change and says so.
    EXPECT_FALSE(mark_unfinished_refresh_items(report, checkpoint));
}

TEST_F(RefreshTree, LiveReportOrdersFinishedProgressCurrentThenPending) {
    ScreenshotRefreshCheckpoint checkpoint;
    checkpoint.job_id = "job-1";
    checkpoint.items = {{"assets/logo.png", "", "pending", "mock", "earlier"},
                        {"chapters/a.assets/one.png", "chapters/a.md", "skipped", "", ""},
                        {"chapters/b.assets/two.png", "", "pending", "", ""}};
    RefreshProgress progress;
    progress.current_item = "assets/logo.png";
    progress.items = {{"chapters/a.assets/one.png", "", "replaced", "", ""},
                      {"chapters/b.assets/two.png", "", "failed", "", "blocked"}};
    // The finished checkpoint item comes first, then the progress result, then the current image.
    // Each image appears once, although two of them are named in both sources.
    const auto report = build_live_refresh_report("en", "job-1", checkpoint, progress, docs);
    ASSERT_EQ(report.items.size(), 3u);
    EXPECT_EQ(report.items[0].status, "skipped") << "a finished checkpoint item hides the progress item";
    EXPECT_EQ(report.items[1].status, "failed");
    // The current image keeps the method and reason of its checkpoint item, and its empty chapter
    // is looked up in the documents, where b.md mentions the logo.
    EXPECT_EQ(report.items[2], (ScreenshotRefreshItem{"assets/logo.png", "chapters/b.md", "pending", "mock", "earlier",
                                                      ".screenshot-refresh-backup/job-1/assets/logo.png"}));
    // One of three checkpoint items is finished: 10 + 80 x 1 / 3 = 36 in whole numbers. The
    // failure known just from the progress is not counted.
    EXPECT_EQ(checkpoint_live_percent(checkpoint), 36);
}

}  // namespace
}  // namespace qorva::screenshot_refresh
