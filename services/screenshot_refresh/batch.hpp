// What a refresh run makes of the agent's files: the report checked and
// canonicalised, items that cannot stand restored from the backups, the
// run's results merged with earlier ones into the next checkpoint, and the
// live report of a job still in progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/screenshot_refresh/records.hpp"

namespace qorva::screenshot_refresh {

// Every constant here is inline constexpr, so each source file that includes this header shares
// one definition and none needs a matching line in a .cpp file.
inline constexpr std::size_t kMaxReportItems = 10'000;
// refresh_reason_code gives no code for a text it does not know. Rewording a reason therefore has
// a cost: a report stored earlier with the old wording no longer has a code, and the interface can
// only show its English text.
inline constexpr std::string_view kOmittedReason = "screenshot refresh report omitted this image";
inline constexpr std::string_view kOutsideInventoryReason =
    "The report contains an image that was not part of the scanned inventory.";
// The wording states the restore as a fact, so it holds only once the original is back in place.
// When there is no backup to restore from, kBackupMissingReason is the text that fits.
inline constexpr std::string_view kReplacementMissingReason =
    "The replacement image is missing or empty, so the original image was restored.";
inline constexpr std::string_view kReplacementUnchangedReason =
    "The image was reported as replaced but still equals its original.";
inline constexpr std::string_view kBackupMissingReason =
    "The original image backup is missing and could not be restored.";
inline constexpr std::string_view kNotProcessedReason = "This image was not processed in the current batch.";
// Timeout and cancellation each have two wordings: the plain one for an image that was not
// replaced, and the "Changed" one for an image that did change and that a person still has to
// check.
inline constexpr std::string_view kTimedOutReason = "The task timed out before this image was replaced.";
inline constexpr std::string_view kTimedOutChangedReason =
    "The image changed before the task timed out; verify it manually.";
inline constexpr std::string_view kCancelledReason = "The task was cancelled before this image was replaced.";
inline constexpr std::string_view kCancelledChangedReason =
    "The image changed before the task was cancelled; verify it manually.";
// Like kReplacementMissingReason, this text and the next one claim a finished restore, so they
// belong to an item only after its original has been put back.
inline constexpr std::string_view kNoValidReportReason =
    "No valid report was produced, so the original image was restored for manual correction.";
inline constexpr std::string_view kProcessFailedReason =
    "The screenshot refresh process failed, so the original image was restored for manual correction.";
inline constexpr std::string_view kBackupFailedReason =
    "The original image backup could not be created, so no screenshot was replaced.";

// The message code of one of the reasons above ("server.screenshotRefresh.timedOut"),
// so the interface can word it in its own language; none for any other text
// (the agent's own reason, which it writes in English).
std::optional<std::string> refresh_reason_code(std::string_view reason);

std::string normalize_refresh_status(std::string_view text);
std::string normalize_refresh_method(std::string_view text);
// The two counts differ in signedness. Comparing them without a cast would turn a negative total
// into a huge unsigned number, so the sign of total has to be tested first.
std::int64_t refresh_progress_percent(std::uint64_t processed, std::int64_t total);
// "model.billingRequired" when the detail (or the fallback when the detail
// is blank) reads as a billing or quota refusal, as the agent floor stores
// a billing refusal it sees itself.
std::optional<std::string> refresh_model_failure_code(std::string_view detail, std::string_view fallback);

// A set keeps one copy of each text and sorts by plain bytes, which is not the order of
// scan_document_images. Here "a-b/x.png" comes before "a/x.png", because '-' is a smaller byte
// than '/'; the scan compares folder by folder and puts "a" first.
std::set<std::string> inventory_image_texts(const std::vector<std::filesystem::path>& images);

// Throws 502 "screenshotRefresh.reportInvalid".
ScreenshotRefreshReport parse_refresh_report(std::string_view text, const std::string& target_language,
                                             std::string_view job_id, const std::vector<std::filesystem::path>& images);
// The report is passed in to be changed, so a caller that still needs the agent's own version has
// to copy it beforehand.
void validate_refresh_report(const std::filesystem::path& docs_root, const std::filesystem::path& backup_folder,
                             const std::vector<std::filesystem::path>& images, ScreenshotRefreshReport& report);
void restore_refresh_originals(const std::filesystem::path& docs_root, const std::filesystem::path& backup_folder,
                               const std::vector<std::filesystem::path>& images, ScreenshotRefreshReport& report);

// previous is read-only and may be absent, as on a first run. The new state exists only in the
// returned checkpoint, which the caller has to keep.
ScreenshotRefreshCheckpoint update_refresh_checkpoint(const std::string& job_id, const std::string& target_language,
                                                      const std::filesystem::path& docs_root,
                                                      const std::filesystem::path& backup_folder,
                                                      const std::vector<std::filesystem::path>& inventory,
                                                      const std::optional<ScreenshotRefreshCheckpoint>& previous,
                                                      const std::string& stage);
// Copies the agent's finished results into the checkpoint; a "replaced"
// counts only when the image really differs from its backup.
void apply_refresh_progress_to_checkpoint(ScreenshotRefreshCheckpoint& checkpoint,
                                          const std::optional<RefreshProgress>& progress,
                                          const std::filesystem::path& docs_root,
                                          const std::filesystem::path& backup_folder);
// All inputs are const, so neither the checkpoint nor the report changes here. The returned items
// have the type that refresh_checkpoint_from_items takes, which is how they can become the next
// checkpoint.
std::vector<ScreenshotRefreshItem> merge_refresh_batch_results(const std::vector<std::filesystem::path>& batch,
                                                               const ScreenshotRefreshCheckpoint& checkpoint,
                                                               const ScreenshotRefreshReport& report,
                                                               const std::optional<RefreshProgress>& progress,
                                                               const std::filesystem::path& docs_root,
                                                               const std::filesystem::path& backup_folder);
ScreenshotRefreshCheckpoint refresh_checkpoint_from_items(const std::string& job_id, const std::string& target_language,
                                                          const std::filesystem::path& docs_root,
                                                          const std::vector<ScreenshotRefreshItem>& items,
                                                          const std::string& stage);
// The finder is passed by reference so that one instance can serve a whole list of items, as
// mark_deleted_images_in_checkpoint does with its own.
ScreenshotRefreshItem report_item_from_progress_item(std::string_view job_id, const std::string& image,
                                                     const RefreshProgressItem& item, ChapterFinder& chapters);
// The job id comes first here but last in refresh_item_from_checkpoint_item, which takes the same
// three things.
ScreenshotRefreshItem normalized_item_from_checkpoint_item(std::string_view job_id,
                                                           const ScreenshotRefreshCheckpointItem& item,
                                                           ChapterFinder& chapters);
// The two reasons are neighbouring parameters of one type, so the compiler accepts them swapped.
// The order matches refresh_item_from_comparison: first the text for a changed image, then the one
// for the rest.
ScreenshotRefreshReport build_refresh_report_from_comparison(const std::string& target_language,
                                                             const std::filesystem::path& docs_root,
                                                             const std::filesystem::path& backup_folder,
                                                             std::string_view job_id,
                                                             const std::vector<std::filesystem::path>& images,
                                                             std::string_view reason_replaced,
                                                             std::string_view reason_other);
// No job id is passed, since the checkpoint carries its own in job_id.
ScreenshotRefreshReport build_refresh_report_from_checkpoint(const std::string& target_language,
                                                             const ScreenshotRefreshCheckpoint& checkpoint,
                                                             const std::filesystem::path& docs_root);
bool mark_unfinished_refresh_items(ScreenshotRefreshReport& report, const ScreenshotRefreshCheckpoint& checkpoint);

// By the formula given for checkpoint_live_percent, 3 finished items of 8 make 10 + 240 ÷ 8 = 40,
// and 8 of 8 make 90, so a checkpoint alone never shows 100.
std::size_t count_finished_refresh_items(const std::vector<ScreenshotRefreshCheckpointItem>& items);
bool refresh_checkpoint_has_pending(const ScreenshotRefreshCheckpoint& checkpoint);
// 10 + finished × 80 ÷ items; 10 without items.
std::int64_t checkpoint_live_percent(const ScreenshotRefreshCheckpoint& checkpoint);
// progress may be absent, so a live report can be requested before the agent has written any.
ScreenshotRefreshReport build_live_refresh_report(const std::string& target_language, std::string_view job_id,
                                                  const ScreenshotRefreshCheckpoint& checkpoint,
                                                  const std::optional<RefreshProgress>& progress,
                                                  const std::filesystem::path& docs_root);

// The result has three states. Testing the optional itself only tells whether there is an answer:
// an optional holding false still counts as true in an if, so callers have to look at the value
// inside.
std::optional<bool> checkpoint_matches_job(const std::optional<ScreenshotRefreshCheckpoint>& checkpoint,
                                           std::string_view job_id);
// Accepts an absent text, so a stored value that may be null can be passed straight in; the caller
// has to handle an empty result.
std::optional<ScreenshotRefreshReport> parse_stored_refresh_report(const std::optional<std::string>& text);

}  // namespace qorva::screenshot_refresh
