/*
 * Reconciles what the agent says about a batch of images with what the docs tree and the backup
 * folder show, and turns the result into reports and checkpoints. A checkpoint holds the state of
 * each image across runs, a report the results shown to the user, and progress is the agent's own
 * unproven word during a run. Reports are parsed first and then validated against the files, which
 * can also put old images back. Merging joins the checkpoint, the progress and the report into one
 * item per image, and a new checkpoint can be built from that list. Images are matched by their
 * normalised relative path, and summaries are counted again whenever items change.
 */
#include "services/screenshot_refresh/batch.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/llm/billing.hpp"
#include "services/screenshot_refresh/images.hpp"

namespace qorva::screenshot_refresh {

// Matches the whole text: kOmittedReason gives "server.screenshotRefresh.omitted", while a reason
// in the agent's own words, or one with something appended, gives nothing. A new fixed reason
// needs a row here to get a code.
std::optional<std::string> refresh_reason_code(std::string_view reason) {
    static constexpr std::pair<std::string_view, std::string_view> kCodes[] = {
        {kOmittedReason, "omitted"},
        {kOutsideInventoryReason, "outsideInventory"},
        {kReplacementMissingReason, "replacementMissing"},
        {kReplacementUnchangedReason, "replacementUnchanged"},
        {kBackupMissingReason, "backupMissing"},
        {kNotProcessedReason, "notProcessed"},
        {kTimedOutReason, "timedOut"},
        {kTimedOutChangedReason, "timedOutChanged"},
        {kCancelledReason, "cancelled"},
        {kCancelledChangedReason, "cancelledChanged"},
        {kNoValidReportReason, "noValidReport"},
        {kProcessFailedReason, "processFailed"},
        {kBackupFailedReason, "backupFailed"},
    };
    for (const auto& [text, key] : kCodes) {
        if (reason == text) return "server.screenshotRefresh." + std::string(key);
    }
    return std::nullopt;
}
namespace fs = std::filesystem;

namespace {

// Lowers ASCII letters only; the bytes of other UTF-8 characters pass unchanged.
std::string folded(std::string_view text) {
    std::string out(trim_white_space(text));
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

// Accepts common synonyms, so "Done" and " success " both become "replaced". An unknown word gives
// nothing instead of a default, because the callers differ: parse_refresh_report refuses the
// report, normalize_refresh_status reads it as pending.
std::optional<std::string> canonical_status(std::string_view text) {
    const auto word = folded(text);
    if (word == "replaced" || word == "done" || word == "success" || word == "succeeded") return "replaced";
    if (word == "skipped" || word == "skip") return "skipped";
    if (word == "failed" || word == "failure" || word == "error") return "failed";
    if (word == "deleted" || word == "delete" || word == "removed") return "deleted";
    return std::nullopt;
}

// The backup folder is named after the job, so its last path component serves as the id; the path
// must not end in a separator. A name that is not UTF-8 gives an empty id.
std::string job_id_of(const fs::path& backup_folder) {
    const auto name = backup_folder.filename().string();
    return is_valid_utf8(name) ? name : std::string();
}

// lstat does not follow links, so a symbolic link put in place of an image does not count, and
// neither does an empty file.
bool plain_non_empty_file(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// Blank or unusable text becomes an empty string, which callers take as "chapter not known".
std::string normalized_chapter(std::string_view text) {
    auto normalized = normalize_relative_image_path(text);
    return normalized ? *normalized : std::string();
}

// A "replaced" from the agent stands only when the image really changed.
bool agent_replacement_stands(const fs::path& docs_root, const fs::path& backup_folder, const std::string& image) {
    return image_replaced_since_backup(docs_root, backup_folder, fs::path(image));
}

}  // namespace

// The word "pending" has no entry of its own in canonical_status; it gets here through the
// fallback, like any unknown word.
std::string normalize_refresh_status(std::string_view text) { return canonical_status(text).value_or("pending"); }

// An unknown method becomes empty and is not an error, since the method only describes how an
// image was made.
std::string normalize_refresh_method(std::string_view text) {
    const auto word = folded(text);
    if (word == "explore" || word == "exploration") return "explore";
    if (word == "mock" || word == "synthetic") return "mock";
    return {};
}

// Maps the work onto 10..90: 3 of 8 gives 10 + 3 * 80 / 8 = 40. A processed count above the total
// is held at 90, and a total of zero or less gives 10.
std::int64_t refresh_progress_percent(std::uint64_t processed, std::int64_t total) {
    if (total <= 0) return 10;
    const auto t = static_cast<std::uint64_t>(total);
    return 10 + static_cast<std::int64_t>(std::min(processed, t) * 80 / t);
}

// The fallback is examined only when the detail is blank. Only billing errors have a code here;
// for others the caller gets nothing and must choose its own.
std::optional<std::string> refresh_model_failure_code(std::string_view detail, std::string_view fallback) {
    const auto text = trim_white_space(detail).empty() ? fallback : detail;
    if (is_billing_error(text)) return std::string("model.billingRequired");
    return std::nullopt;
}

// Uses the forward-slash form in which items name their images, so the set can be searched with
// item.image directly.
std::set<std::string> inventory_image_texts(const std::vector<fs::path>& images) {
    std::set<std::string> out;
    for (const auto& image : images) out.insert(to_forward_slash_path(image));
    return out;
}

// Strict about form: one bad path, repeated image or unknown status rejects the whole report.
// Images the agent left out are no such error and are added as failed. The claims themselves are
// not checked against the files; that is the work of validate_refresh_report, which expects the
// normalised paths made here.
ScreenshotRefreshReport parse_refresh_report(std::string_view text, const std::string& target_language,
                                             std::string_view job_id, const std::vector<fs::path>& images) {
    const auto invalid = [] { return ApiError(502, "screenshotRefresh.reportInvalid"); };
    auto parsed = report_from_text(text);
    // The size is checked before the items are walked.
    if (!parsed || parsed->items.size() > kMaxReportItems) throw invalid();
    auto report = std::move(*parsed);
    // The job's language replaces whatever the agent wrote.
    report.target_language = target_language;
    std::set<std::string> seen;
    for (auto& item : report.items) {
        auto image = normalize_relative_image_path(item.image);
        // Checked after normalising, so two texts that come to the same path count as a repeat.
        if (!image || !seen.insert(*image).second) throw invalid();
        item.image = std::move(*image);
        // A blank chapter is allowed, but one that is given must be a usable relative path.
        if (trim_white_space(item.chapter).empty()) {
            item.chapter.clear();
        } else {
            auto chapter = normalize_relative_image_path(item.chapter);
            if (!chapter) throw invalid();
            item.chapter = std::move(*chapter);
        }
        auto status = canonical_status(item.status);
        if (!status) throw invalid();
        item.status = std::move(*status);
        item.method = normalize_refresh_method(item.method);
        item.reason = std::string(trim_white_space(item.reason));
        // A missing backup path is not an error, as it follows from the job id and the image.
        if (trim_white_space(item.backup).empty()) {
            item.backup = refresh_backup_text(job_id, item.image);
        } else {
            auto backup = normalize_relative_image_path(item.backup);
            if (!backup) throw invalid();
            item.backup = std::move(*backup);
        }
    }
    // What the agent did not mention is added as failed: with a.png and b.png in the batch and
    // only a.png reported, b.png gets kOmittedReason. Inserting into seen also keeps an image
    // listed twice in the batch from being added twice.
    for (const auto& image : images) {
        const auto image_text = to_forward_slash_path(image);
        if (!seen.insert(image_text).second) continue;
        report.items.push_back({image_text, "", "failed", "", std::string(kOmittedReason),
                                refresh_backup_text(job_id, image_text)});
    }
    report.summary = count_refresh_items_by_status(report.items);
    return report;
}

// Checks each claim against the files and, unless the item is a deletion, lies outside the batch
// or is a proven replacement, puts the old image back. It therefore changes the docs tree as well
// as the report. The last name in backup_folder must be the job id, since the backup texts are
// built from it.
void validate_refresh_report(const fs::path& docs_root, const fs::path& backup_folder,
                             const std::vector<fs::path>& images, ScreenshotRefreshReport& report) {
    const auto run_images = inventory_image_texts(images);
    const auto job_id = job_id_of(backup_folder);
    for (auto& item : report.items) {
        const auto backup_text = refresh_backup_text(job_id, item.image);
        // Handled before the batch check, since a deleted image need not be part of the batch, and
        // there is nothing to restore for it.
        if (item.status == "deleted") {
            item.method.clear();
            item.backup = backup_text;
            continue;
        }
        item.backup = backup_text;
        // Decided before the first file access, so an image that is not in the batch is neither
        // compared nor restored, whatever the report says.
        if (!run_images.contains(item.image)) {
            item.status = "failed";
            item.method.clear();
            item.reason = std::string(kOutsideInventoryReason);
            continue;
        }
        const auto image_file = docs_root / item.image;
        const auto backup_file = backup_folder / item.image;
        if (item.status == "replaced") {
            // A replacement stands only if the file is a regular, non-empty one and differs from
            // its backup.
            if (plain_non_empty_file(image_file) && image_files_differ(image_file, backup_file)) continue;
            // Must be read before the restore, which puts a file back in place and would make a
            // missing replacement look like an unchanged one.
            const bool unchanged = plain_non_empty_file(image_file);
            const bool restored = restore_image_from_backup(docs_root, backup_file, image_file);
            item.status = "failed";
            item.method.clear();
            // A failed restore outweighs the other two reasons, because then the old image is not
            // back in place either.
            item.reason = std::string(!restored    ? kBackupMissingReason
                                      : unchanged ? kReplacementUnchangedReason
                                                  : kReplacementMissingReason);
        } else if (!restore_image_from_backup(docs_root, backup_file, image_file)) {
            // For a skipped or failed image the old file is put back in case the agent had half
            // changed it. The agent's status and reason stay unless the restore itself fails.
            item.status = "failed";
            item.reason = std::string(kBackupMissingReason);
        }
    }
    report.summary = count_refresh_items_by_status(report.items);
}

// Puts back each listed image, including those without a report item, for which there is just
// nothing to record. An item's status changes only when its restore fails.
void restore_refresh_originals(const fs::path& docs_root, const fs::path& backup_folder,
                               const std::vector<fs::path>& images, ScreenshotRefreshReport& report) {
    const auto job_id = job_id_of(backup_folder);
    for (const auto& image : images) {
        const auto text = to_forward_slash_path(image);
        const bool restored = restore_image_from_backup(docs_root, backup_folder / image, docs_root / image);
        const auto found =
            std::find_if(report.items.begin(), report.items.end(), [&](const auto& i) { return i.image == text; });
        if (found == report.items.end()) continue;
        found->backup = refresh_backup_text(job_id, text);
        if (!restored) {
            found->status = "failed";
            found->method.clear();
            found->reason = std::string(kBackupMissingReason);
        }
    }
    report.summary = count_refresh_items_by_status(report.items);
}

// Rebuilds the checkpoint from the files, using the previous one only for what files cannot show.
// An image is skipped if it was skipped before, replaced if it differs from its backup, and
// pending otherwise. An earlier "failed" is thus not kept: unless the file did change, the image
// becomes pending and can be tried again. Images that have gone from the inventory are then looked
// at for deletion.
ScreenshotRefreshCheckpoint update_refresh_checkpoint(const std::string& job_id, const std::string& target_language,
                                                      const fs::path& docs_root, const fs::path& backup_folder,
                                                      const std::vector<fs::path>& inventory,
                                                      const std::optional<ScreenshotRefreshCheckpoint>& previous,
                                                      const std::string& stage) {
    const auto inventory_texts = inventory_image_texts(inventory);
    std::vector<std::string> order;
    std::set<std::string> taken;
    std::map<std::string, const ScreenshotRefreshCheckpointItem*> last_of;
    if (previous) {
        for (const auto& item : previous->items) {
            // Holds pointers into previous, which is not changed here. If an image occurs twice,
            // its last entry supplies the details while its first decides the position.
            last_of[item.image] = &item;
            if (inventory_texts.contains(item.image) && taken.insert(item.image).second) order.push_back(item.image);
        }
    }
    // Images new to the inventory come after the known ones, so the order stays steady from one
    // run to the next.
    for (const auto& image : inventory) {
        auto text = to_forward_slash_path(image);
        if (taken.insert(text).second) order.push_back(std::move(text));
    }
    ChapterFinder chapters(docs_root);
    std::vector<ScreenshotRefreshCheckpointItem> items;
    for (const auto& image : order) {
        const auto found = last_of.find(image);
        const ScreenshotRefreshCheckpointItem* q = found == last_of.end() ? nullptr : found->second;
        ScreenshotRefreshCheckpointItem item;
        item.image = image;
        item.chapter = find_image_chapter(chapters, image);
        // The chapter found in the docs as they are now has priority; the remembered one only
        // fills a gap.
        if (item.chapter.empty() && q != nullptr) item.chapter = q->chapter;
        // Taken on trust from the previous checkpoint, since a skipped image is normally unchanged
        // and looks on disk like one not yet handled.
        if (q != nullptr && q->status == "skipped") {
            item.status = "skipped";
            item.method = q->method;
            item.reason = q->reason;
        } else if (image_replaced_since_backup(docs_root, backup_folder, fs::path(image))) {
            // The file comparison decides, even if the last checkpoint said pending, as when a run
            // ended before its result was recorded. The method is kept only if it belonged to an
            // earlier replacement.
            item.status = "replaced";
            item.method = q != nullptr && q->status == "replaced" ? q->method : std::string();
            item.reason = q != nullptr ? q->reason : std::string();
        } else {
            // The old reason is dropped here, so the text of an earlier failure does not cling to
            // an image that is to be tried again.
            item.status = "pending";
            item.method = q != nullptr ? q->method : std::string();
        }
        items.push_back(std::move(item));
    }
    if (previous) {
        for (const auto& item : previous->items) {
            // From here on only images that are no longer in the inventory. Under "chapters/" such
            // an image becomes deleted if its file is gone or it was deleted before; one whose
            // file is still there drops out of the checkpoint. Elsewhere only an earlier "deleted"
            // is carried on.
            if (taken.contains(item.image)) continue;
            if (item.image.starts_with("chapters/")) {
                std::error_code ec;
                const bool present = fs::is_regular_file(fs::symlink_status(docs_root / item.image, ec));
                if (!present || item.status == "deleted") {
                    items.push_back(new_deleted_checkpoint_item(item.image, chapters));
                }
            } else if (item.status == "deleted") {
                items.push_back(new_deleted_checkpoint_item(item.image, chapters));
            }
        }
    }
    std::error_code ec;
    // Finds deletions that no checkpoint recorded: images that exist in the backup but no longer
    // in the docs tree.
    if (fs::is_directory(backup_folder, ec)) {
        std::vector<fs::path> backed_up;
        try {
            backed_up = scan_document_images(backup_folder);
        } catch (const ApiError&) {
            // A backup folder that cannot be scanned costs only these extra entries, not the whole
            // checkpoint.
            backed_up.clear();
        }
        std::set<std::string> present;
        // Includes the deleted items added just above, so none of them is listed a second time.
        for (const auto& item : items) present.insert(item.image);
        for (const auto& image : backed_up) {
            const auto text = to_forward_slash_path(image);
            if (!text.starts_with("chapters/") || present.contains(text)) continue;
            std::error_code exists_error;
            // Looks at the entry itself, so a link whose target is missing still counts as
            // present.
            if (fs::exists(fs::symlink_status(docs_root / image, exists_error))) continue;
            // If a chapter is still found for the image, its absence is not taken for a deletion.
            if (!find_image_chapter(chapters, text).empty()) continue;
            items.push_back(new_deleted_checkpoint_item(text, chapters));
            present.insert(text);
        }
    }
    return new_refresh_checkpoint(job_id, target_language, std::move(items), stage);
}

// Lays the agent's progress over the checkpoint in place. Images the checkpoint does not know are
// ignored and none are added. Entries are applied in order, so a later one for the same image
// overwrites an earlier one.
void apply_refresh_progress_to_checkpoint(ScreenshotRefreshCheckpoint& checkpoint,
                                          const std::optional<RefreshProgress>& progress, const fs::path& docs_root,
                                          const fs::path& backup_folder) {
    if (!progress) return;
    for (const auto& entry : progress->items) {
        const auto image = normalize_relative_image_path(entry.image);
        if (!image) continue;
        const auto found = std::find_if(checkpoint.items.begin(), checkpoint.items.end(),
                                        [&](const auto& i) { return i.image == *image; });
        if (found == checkpoint.items.end()) continue;
        const auto status = normalize_refresh_status(entry.status);
        const bool stands = status != "replaced" || agent_replacement_stands(docs_root, backup_folder, *image);
        // A pending or unknown word never takes back a settled status, and an unproven "replaced"
        // changes nothing. If the agent says "done" but the file still equals its backup, the item
        // keeps its status, method and reason.
        if (status != "pending" && stands) {
            found->status = status;
            found->method = normalize_refresh_method(entry.method);
            found->reason = std::string(trim_white_space(entry.reason));
        }
        const auto chapter = normalized_chapter(entry.chapter);
        // Taken over even when the status was not, as it says where the image belongs and not
        // whether it is finished.
        if (!chapter.empty()) found->chapter = chapter;
    }
}

// Carries over the agent's word without looking at the image file. A caller that needs proof must
// check a "replaced" itself, as merge_refresh_batch_results does and the live report does not.
ScreenshotRefreshItem report_item_from_progress_item(std::string_view job_id, const std::string& image,
                                                     const RefreshProgressItem& source, ChapterFinder& chapters) {
    ScreenshotRefreshItem item;
    item.image = image;
    item.chapter = normalized_chapter(source.chapter);
    if (item.chapter.empty()) item.chapter = find_image_chapter(chapters, image);
    item.status = normalize_refresh_status(source.status);
    item.method = normalize_refresh_method(source.method);
    item.reason = std::string(trim_white_space(source.reason));
    item.backup = refresh_backup_text(job_id, image);
    return item;
}

// Gives a checkpoint item the shape of a report item. The backup path is derived again from
// job_id, since it is not read from the checkpoint.
ScreenshotRefreshItem normalized_item_from_checkpoint_item(std::string_view job_id,
                                                           const ScreenshotRefreshCheckpointItem& source,
                                                           ChapterFinder& chapters) {
    ScreenshotRefreshItem item;
    item.image = source.image;
    item.chapter = source.chapter.empty() ? find_image_chapter(chapters, source.image) : source.chapter;
    item.status = normalize_refresh_status(source.status);
    item.method = normalize_refresh_method(source.method);
    item.reason = source.reason;
    item.backup = refresh_backup_text(job_id, source.image);
    return item;
}

// Joins the sources in order of precedence: settled checkpoint items, images named in the
// progress, the remaining report items, and last a failed entry for each batch image still without
// one. The first item placed for an image wins, so the order of the four passes is the rule
// itself. The result has one item per image and covers the whole batch.
std::vector<ScreenshotRefreshItem> merge_refresh_batch_results(const std::vector<fs::path>& batch,
                                                               const ScreenshotRefreshCheckpoint& checkpoint,
                                                               const ScreenshotRefreshReport& report,
                                                               const std::optional<RefreshProgress>& progress,
                                                               const fs::path& docs_root,
                                                               const fs::path& backup_folder) {
    const auto& job_id = checkpoint.job_id;
    const auto batch_texts = inventory_image_texts(batch);
    ChapterFinder chapters(docs_root);
    std::set<std::string> placed;
    std::vector<ScreenshotRefreshItem> out;
    const auto add = [&](ScreenshotRefreshItem item) {
        if (placed.insert(item.image).second) out.push_back(std::move(item));
    };
    for (const auto& item : checkpoint.items) {
        // Pending items are held back so that the progress or the report can still settle them.
        if (item.status == "pending") continue;
        add({item.image, item.chapter.empty() ? find_image_chapter(chapters, item.image) : item.chapter, item.status,
             item.method, item.reason, refresh_backup_text(job_id, item.image)});
    }
    if (progress) {
        for (const auto& entry : progress->items) {
            const auto image = normalize_relative_image_path(entry.image);
            // The agent's word counts only for images of the job.
            if (!image || !batch_texts.contains(*image) || placed.contains(*image)) continue;
            const ScreenshotRefreshItem* last = nullptr;
            for (const auto& item : report.items) {
                if (item.image == *image) last = &item;
            }
            // Where the report also covers the image, its status wins and the progress only fills
            // blank fields. If the report says "failed" without a reason, the item stays failed
            // but takes over the reason from the progress.
            if (last != nullptr) {
                auto copy = *last;
                if (copy.method.empty()) copy.method = normalize_refresh_method(entry.method);
                if (copy.reason.empty()) copy.reason = std::string(trim_white_space(entry.reason));
                if (copy.chapter.empty()) copy.chapter = normalized_chapter(entry.chapter);
                add(std::move(copy));
                continue;
            }
            auto item = report_item_from_progress_item(job_id, *image, entry, chapters);
            // A claimed replacement without a changed file becomes pending rather than failed. As
            // the image is then placed, the last pass does not mark it as not processed.
            if (item.status == "replaced" && !agent_replacement_stands(docs_root, backup_folder, *image)) {
                item.status = "pending";
                item.method.clear();
            }
            add(std::move(item));
        }
    }
    for (const auto& item : report.items) {
        // Report items for images outside the batch are dropped; those already placed are ignored
        // by add.
        if (batch_texts.contains(item.image)) add(item);
    }
    // Runs over the whole batch, but add lets through only images that no earlier pass has placed.
    for (const auto& image : batch) {
        const auto text = to_forward_slash_path(image);
        add({text, find_image_chapter(chapters, text), "failed", "", std::string(kNotProcessedReason),
             refresh_backup_text(job_id, text)});
    }
    return out;
}

// Keeps the order and number of the items and does not merge repeats, so the list should hold each
// image once, as merge_refresh_batch_results delivers it.
ScreenshotRefreshCheckpoint refresh_checkpoint_from_items(const std::string& job_id, const std::string& target_language,
                                                          const fs::path& docs_root,
                                                          const std::vector<ScreenshotRefreshItem>& items,
                                                          const std::string& stage) {
    ChapterFinder chapters(docs_root);
    std::vector<ScreenshotRefreshCheckpointItem> out;
    for (const auto& item : items) out.push_back(to_checkpoint_item(chapters, item));
    return new_refresh_checkpoint(job_id, target_language, std::move(out), stage);
}

// Makes a report without any word from the agent: each image is judged by comparing its file with
// the backup. The two reasons are for images found replaced and for the rest, so the caller can
// say why no proper report exists, such as a time-out or a cancel.
ScreenshotRefreshReport build_refresh_report_from_comparison(const std::string& target_language,
                                                             const fs::path& docs_root, const fs::path& backup_folder,
                                                             std::string_view job_id,
                                                             const std::vector<fs::path>& images,
                                                             std::string_view reason_replaced,
                                                             std::string_view reason_other) {
    ScreenshotRefreshReport report;
    ChapterFinder chapters(docs_root);
    for (const auto& image : images) {
        report.items.push_back(refresh_item_from_comparison(image, docs_root, backup_folder, chapters, job_id,
                                                            reason_replaced, reason_other));
    }
    report.finished_at = utc_now_text();
    report.target_language = target_language;
    report.summary = count_refresh_items_by_status(report.items);
    return report;
}

// One report item per checkpoint item, pending ones included. The job id comes from the
// checkpoint, so the backup paths belong to the job that wrote it.
ScreenshotRefreshReport build_refresh_report_from_checkpoint(const std::string& target_language,
                                                             const ScreenshotRefreshCheckpoint& checkpoint,
                                                             const fs::path& docs_root) {
    ScreenshotRefreshReport report;
    ChapterFinder chapters(docs_root);
    for (const auto& item : checkpoint.items) {
        report.items.push_back(refresh_item_from_checkpoint_item(item, chapters, checkpoint.job_id));
    }
    report.finished_at = utc_now_text();
    report.target_language = target_language;
    report.summary = count_refresh_items_by_status(report.items);
    return report;
}

// Turns "failed" back into "pending" for images the run did not get to, so that they are not shown
// as real failures. Both sides must agree: the checkpoint still has the image as pending, and the
// reason is a time-out, a cancel or not processed. An image that failed for a reason of its own
// stays failed. Returns whether the report was changed, so the caller knows if it must be stored
// again.
bool mark_unfinished_refresh_items(ScreenshotRefreshReport& report, const ScreenshotRefreshCheckpoint& checkpoint) {
    std::set<std::string> pending;
    for (const auto& item : checkpoint.items) {
        if (item.status == "pending") pending.insert(item.image);
    }
    bool changed = false;
    for (auto& item : report.items) {
        if (item.status != "failed" || !pending.contains(item.image)) continue;
        // Compared by prefix, so a time-out or cancel reason with more text after it counts too.
        if (item.reason.starts_with(kTimedOutReason) || item.reason.starts_with(kCancelledReason) ||
            item.reason == kNotProcessedReason) {
            item.status = "pending";
            changed = true;
        }
    }
    if (changed) report.summary = count_refresh_items_by_status(report.items);
    return changed;
}

// Finished means no longer pending, so failed, skipped and deleted images count as well as
// replaced ones.
std::size_t count_finished_refresh_items(const std::vector<ScreenshotRefreshCheckpointItem>& items) {
    return static_cast<std::size_t>(
        std::count_if(items.begin(), items.end(), [](const auto& item) { return item.status != "pending"; }));
}

// An empty checkpoint has nothing pending.
bool refresh_checkpoint_has_pending(const ScreenshotRefreshCheckpoint& checkpoint) {
    return count_finished_refresh_items(checkpoint.items) < checkpoint.items.size();
}

// Same scale as refresh_progress_percent: 2 finished out of 5 gives 10 + 2 * 80 / 5 = 42, all
// finished gives 90. Without items it stays at 10, which also avoids a division by zero.
std::int64_t checkpoint_live_percent(const ScreenshotRefreshCheckpoint& checkpoint) {
    const auto total = checkpoint.items.size();
    if (total == 0) return 10;
    return 10 + static_cast<std::int64_t>(count_finished_refresh_items(checkpoint.items) * 80 / total);
}

// The view of a job while it runs. It lists settled checkpoint items, then the agent's entries,
// then the image in work, then what still waits; the first item for an image wins. A "replaced"
// from the progress is shown without checking the file, so this report is for display and not for
// settling the job.
ScreenshotRefreshReport build_live_refresh_report(const std::string& target_language, std::string_view job_id,
                                                  const ScreenshotRefreshCheckpoint& checkpoint,
                                                  const std::optional<RefreshProgress>& progress,
                                                  const fs::path& docs_root) {
    std::set<std::string> seen;
    ChapterFinder chapters(docs_root);
    ScreenshotRefreshReport report;
    const auto add = [&](ScreenshotRefreshItem item) {
        if (seen.insert(item.image).second) report.items.push_back(std::move(item));
    };
    for (const auto& item : checkpoint.items) {
        if (item.status != "pending") add(normalized_item_from_checkpoint_item(job_id, item, chapters));
    }
    if (progress) {
        for (const auto& entry : progress->items) {
            const auto image = normalize_relative_image_path(entry.image);
            // Placed before the pending checkpoint items, so the fresher word of the agent hides
            // the older "pending" of the same image.
            if (image) add(report_item_from_progress_item(job_id, *image, entry, chapters));
        }
        // Shows the image in work as pending even if no list names it yet. If it already has an
        // item from the steps above, add drops this one.
        if (const auto current = normalize_relative_image_path(progress->current_item)) {
            const auto in_checkpoint = std::find_if(checkpoint.items.begin(), checkpoint.items.end(),
                                                    [&](const auto& i) { return i.image == *current; });
            ScreenshotRefreshItem item;
            item.image = *current;
            if (in_checkpoint != checkpoint.items.end() && !in_checkpoint->chapter.empty()) {
                item.chapter = in_checkpoint->chapter;
            } else {
                // Without a chapter in the checkpoint, the first progress entry for this image is
                // asked, and only then are the docs searched. An entry with an unusable path gives
                // an empty optional, which never equals the text.
                for (const auto& entry : progress->items) {
                    if (normalize_relative_image_path(entry.image) == *current) {
                        item.chapter = normalized_chapter(entry.chapter);
                        break;
                    }
                }
                if (item.chapter.empty()) item.chapter = find_image_chapter(chapters, *current);
            }
            item.status = "pending";
            if (in_checkpoint != checkpoint.items.end()) {
                item.method = normalize_refresh_method(in_checkpoint->method);
                item.reason = in_checkpoint->reason;
            }
            item.backup = refresh_backup_text(job_id, *current);
            add(std::move(item));
        }
    }
    // Last, so that waiting images follow those already handled or in work and cannot displace
    // their items.
    for (const auto& item : checkpoint.items) {
        if (item.status == "pending") add(normalized_item_from_checkpoint_item(job_id, item, chapters));
    }
    report.target_language = target_language;
    report.summary = count_refresh_items_by_status(report.items);
    return report;
}

// Three answers: nothing without a checkpoint, false for one that belongs to another job or has no
// items, true for a usable one. An optional holding false still tests as true, so callers must
// look at the value and not only at its presence.
std::optional<bool> checkpoint_matches_job(const std::optional<ScreenshotRefreshCheckpoint>& checkpoint,
                                           std::string_view job_id) {
    if (!checkpoint) return std::nullopt;
    return checkpoint->job_id == job_id && !checkpoint->items.empty();
}

// An absent text and one that cannot be read as a report give the same empty result.
std::optional<ScreenshotRefreshReport> parse_stored_refresh_report(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return report_from_text(*text);
}

}  // namespace qorva::screenshot_refresh
