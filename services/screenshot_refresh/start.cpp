/*
 * Starts, resumes, cancels and reads refresh jobs, and settles those left active. A start first
 * clears unused images, then either requeues the newest failed job of the same language from its
 * checkpoint or puts the last ended job's originals back and inserts a new row with a fresh
 * checkpoint. Both ways end in spawn_job_task, which hands the job to the background executor. The
 * database row carries the status, the backup folder carries the checkpoint, and the refresh
 * service tells whether an earlier agent or task still touches the files, so it is asked before
 * those folders change.
 */
#include "services/screenshot_refresh/start.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/random_uuid.hpp"
#include "core/task_executor.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/products/language_key.hpp"
#include "services/screenshot_refresh/batch.hpp"
#include "services/screenshot_refresh/images.hpp"
#include "services/screenshot_refresh/jobs.hpp"
#include "services/screenshot_refresh/run.hpp"
#include "services/screenshot_refresh/service.hpp"

namespace qorva::screenshot_refresh {
namespace fs = std::filesystem;

namespace {

using db::ScreenshotRefreshJobRow;

// The clause is SQL text and the values are bound to its question marks in order. Callers put the
// ordering and LIMIT 1 into the clause, since only the front row is used.
std::optional<ScreenshotRefreshJobRow> first_job(const AppState& state, std::string_view clause,
                                                 const std::vector<db::DbValue>& params) {
    return with_refresh_db(state, [&](db::Connection& connection) -> std::optional<ScreenshotRefreshJobRow> {
        auto rows = db::select_rows<ScreenshotRefreshJobRow>(connection, clause, params);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    });
}

std::optional<ScreenshotRefreshJobRow> find_active_refresh_job(const AppState& state, std::int64_t product_id) {
    return first_job(state,
                     "WHERE product_id = ? AND deleted = 0 AND status IN ('queued', 'running') "
                     "ORDER BY created_at DESC LIMIT 1",
                     {product_id});
}

// Cancelled jobs count here as well as failed ones, because either may have left a backup to put
// back. Succeeded jobs are left out, so their new images are not undone by the next start.
std::optional<ScreenshotRefreshJobRow> find_latest_ended_refresh_job(const AppState& state, std::int64_t product_id) {
    return first_job(state,
                     "WHERE product_id = ? AND deleted = 0 AND status IN ('failed', 'cancelled') "
                     "ORDER BY created_at DESC, id DESC LIMIT 1",
                     {product_id});
}

// Narrower than the lookup of ended jobs: a cancelled job is not resumed, and the language must
// match, so a failed "en" job is passed over when "zh-CN" is asked for.
std::optional<ScreenshotRefreshJobRow> find_resumable_refresh_job(const AppState& state, std::int64_t product_id,
                                                                  const std::string& language) {
    return first_job(state,
                     "WHERE product_id = ? AND target_language = ? AND deleted = 0 AND status = 'failed' "
                     "ORDER BY created_at DESC, id DESC LIMIT 1",
                     {product_id, language});
}

// The Markdown of the product's pending drafts: an image a draft shows is in use.
std::vector<std::string> pending_draft_texts(const AppState& state, std::int64_t product_id) {
    std::vector<std::string> out;
    const auto folder = docs_store::drafts_dir(state.data_root) / std::to_string(product_id);
    std::error_code ec;
    // A product without a drafts folder sets the error code, so the loop body does not run and the
    // result is empty.
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (it->path().extension() != ".json") continue;
        std::string text;
        try {
            text = read_file_bytes(it->path());
        } catch (const std::exception&) {
            continue;
        }
        try {
            out.push_back(docs_store::draft_from_text(text).markdown);
        } catch (const std::exception&) {
            // A draft that does not parse is kept as raw text, so the image paths written in it
            // can still count as references and hold back a deletion.
            out.push_back(std::move(text));
        }
    }
    return out;
}

// Posts the job's task. When the executor refuses it (shut-down has begun),
// the job is settled at once and its settled view is returned for the answer.
std::optional<ScreenshotRefreshJobView> spawn_job_task(const AppState& state, const std::string& job_id,
                                                       bool resumed) {
    // Counted from the post, so a start that follows at once waits for it too.
    refresh_service(state).enter_task(job_id);
    // The task outlives this call, so it captures the state and id by value. The count is given
    // back only after the job function returns, which is later than the moment the row is settled.
    const bool posted = post_background(state, [state, job_id, resumed] {
        screenshot_refresh_job_task(state, job_id, resumed);
        refresh_service(state).leave_task(job_id);
    });
    if (posted) return std::nullopt;
    // The refused task will not give its count back itself; left in place, it would make each
    // later wait for this job run to its full limit.
    refresh_service(state).leave_task(job_id);
    // No task will run it: settle it now rather than leave it active.
    const auto row = load_refresh_job_row(state, job_id);
    if (!row) return std::nullopt;
    recover_refresh_job(state, *row);
    // Recovery writes its result to the database, so the row is read again: the one loaded above
    // still shows the job as active.
    const auto settled = load_refresh_job_row(state, job_id);
    if (!settled) return std::nullopt;
    return load_screenshot_refresh_job_view(state, *settled);
}

// Undoes what an ended job did to the images. A second call for the same job finds no backup
// folder and copies nothing, so images changed since then are not overwritten.
void restore_ended_job(const AppState& state, const ScreenshotRefreshJobRow& ended) {
    db::ProductRow product;
    try {
        product = find_refresh_job_product(state, ended.product_id);
    } catch (const ApiError&) {
        return;
    }
    const auto docs_root = refresh_docs_root(state, product);
    // The agent is ended first, then the task is awaited: both may still write to the docs tree or
    // the backup, and a late write would land on top of the restored originals.
    refresh_service(state).stop_agent(ended.id);
    refresh_service(state).wait_for_task(ended.id);
    const auto backup = refresh_backup_dir(docs_root, ended.id);
    std::error_code ec;
    // The status of the path itself is taken, without following links, so a symbolic link in the
    // backup's place is not treated as a backup. The same test guards the resume.
    if (fs::is_directory(fs::symlink_status(backup, ec))) {
        copy_backup_tree(docs_root, backup);
        fs::remove_all(backup, ec);
        // A backup that stays behind would be copied over the tree again by a later start, so the
        // failure stops this start before a new job exists.
        if (ec) throw internal_error_from("cannot delete " + backup.string() + ": " + ec.message());
    }
    remove_refresh_work_dir(docs_root, ended.id);
}

// Empty means "start a new job instead": no failed job in this language, no backup folder, or
// nothing left pending. Otherwise the old row is queued again under its own id, so its backup and
// checkpoint stay in use.
std::optional<ScreenshotRefreshJobView> try_resume(const AppState& state, std::int64_t product_id,
                                                   const std::string& language, const fs::path& docs_root,
                                                   const std::vector<fs::path>& deleted) {
    const auto job = find_resumable_refresh_job(state, product_id, language);
    if (!job) return std::nullopt;
    const auto backup = refresh_backup_dir(docs_root, job->id);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(backup, ec))) return std::nullopt;
    refresh_service(state).stop_agent(job->id);
    refresh_service(state).wait_for_task(job->id);
    // Reconciling must follow the two waits above, or the old run could still change the images
    // and the checkpoint while they are compared.
    auto checkpoint = reconcile_refresh_checkpoint(state, *job, docs_root, backup);
    // The clean-up before this call may have removed images the checkpoint still lists. They are
    // marked before the pending test, so a job whose last pending images are gone is not queued
    // for nothing.
    if (mark_deleted_images_in_checkpoint(checkpoint, docs_root, deleted)) {
        write_refresh_checkpoint(state, backup, checkpoint);
        publish_screenshot_refresh_job(state, store_refresh_job_outcome(state, job->id, checkpoint.processed_documents,
                                                                         checkpoint.total_documents));
    }
    if (!refresh_checkpoint_has_pending(checkpoint)) return std::nullopt;
    const auto row = with_refresh_db(state, [&](db::Connection& connection) {
        auto change = db::RowChange<ScreenshotRefreshJobRow>::from_row(*job);
        using R = ScreenshotRefreshJobRow;
        // Everything the failed run left for display is cleared, the cancel flag too, while
        // progress and counts come from the checkpoint, so finished work stays visible. The
        // creation time is not touched.
        change.set(&R::status, std::string("queued"))
            .set(&R::stage, std::string("preparing"))
            .set(&R::progress, checkpoint_live_percent(checkpoint))
            .set(&R::current_item, std::optional<std::string>())
            .set(&R::total_documents, checkpoint.total_documents)
            .set(&R::processed_documents, checkpoint.processed_documents)
            .set(&R::report_json, std::optional<std::string>())
            .set(&R::raw_report, std::optional<std::string>())
            .set(&R::error_code, std::optional<std::string>())
            .set(&R::cancel_requested, false)
            .set(&R::updated_at, utc_now_text());
        db::update_row(connection, change);
        return change.values();
    });
    auto view = publish_screenshot_refresh_job(state, row);
    if (auto settled = spawn_job_task(state, row.id, true)) return settled;
    return view;
}

}  // namespace

// An explicit choice is trimmed and must match exactly: " en " gives "en", while "EN" is refused.
// Missing or blank input falls back to the product's own language, and to "en" when that is
// neither of the two.
std::string validate_refresh_target_language(const db::ProductRow& product,
                                             const std::optional<std::string>& target_language) {
    if (target_language) {
        const std::string trimmed(trim_white_space(*target_language));
        if (!trimmed.empty()) {
            if (trimmed != "en" && trimmed != "zh-CN") {
                throw bad_request("screenshotRefresh.targetLanguageInvalid").with_field("targetLanguage");
            }
            return trimmed;
        }
    }
    auto language = primary_document_language(product.document_language);
    return language == "en" || language == "zh-CN" ? language : std::string("en");
}

ScreenshotRefreshJobView start_screenshot_refresh(const AppState& state, std::int64_t product_id,
                                                  const std::optional<std::string>& target_language, bool resume) {
    if (refresh_service(state).runner()->needs_agent() && !state.codex_enabled) {
        throw bad_request("screenshotRefresh.codexDisabled");
    }
    const auto product = find_refresh_job_product(state, product_id);
    if (product.disabled) throw bad_request("screenshotRefresh.productDisabled");
    const auto language = validate_refresh_target_language(product, target_language);
    const auto docs_root = refresh_docs_root(state, product);
    if (find_active_refresh_job(state, product_id)) throw conflict("screenshotRefresh.alreadyRunning");
    // An agent of the last ended job could still be writing images, so it is ended before the
    // clean-up below decides what is unreferenced.
    if (const auto ended = find_latest_ended_refresh_job(state, product_id)) refresh_service(state).stop_agent(ended->id);

    // Clean-up and inventory: unreferenced chapter images go before anything is counted.
    std::vector<fs::path> deleted;
    // Runs once for a new start and twice when a resume falls through. The deleted list lives
    // outside it and grows over both passes, so images removed in the first still reach the new
    // checkpoint. Exactly kMaxRefreshImages images are accepted; one more is refused.
    const auto prepare_images = [&] {
        auto removed = delete_unreferenced_chapter_images(docs_root, pending_draft_texts(state, product_id));
        if (!removed.empty()) {
            logger("qorva::services::screenshot_refresh")
                ->info("removed unreferenced chapter images before screenshot refresh count={} product_id={}",
                       removed.size(), product_id);
        }
        deleted.insert(deleted.end(), removed.begin(), removed.end());
        auto images = scan_document_images(docs_root);
        if (images.empty()) throw bad_request("screenshotRefresh.noImages");
        if (images.size() > kMaxRefreshImages) throw bad_request("screenshotRefresh.tooManyImages");
        return images;
    };

    if (resume) {
        // Called for the clean-up and the limits; the image list is not needed, since a resumed
        // job takes its images from the checkpoint.
        prepare_images();
        if (auto view = try_resume(state, product_id, language, docs_root, deleted)) return *view;
    }

    // The newest ended job's originals go back before the new job cleans up
    // and takes its inventory, so the new job backs up the true originals.
    if (const auto ended = find_latest_ended_refresh_job(state, product_id)) restore_ended_job(state, *ended);
    // The inventory is taken again after the restore, because putting originals back can change
    // which files exist.
    const auto images = prepare_images();
    // One walk of the tree's Markdown for every image, not one per image.
    ChapterFinder finder(docs_root);
    std::map<std::string, std::string> chapter_of;
    std::set<std::string> chapters;
    for (const auto& image : images) {
        const auto text = to_forward_slash_path(image);
        auto chapter = find_image_chapter(finder, text);
        // The set counts chapters, not images, and skips images without one: two images in one
        // chapter and a third in none give a total of 1. The insert must come before the move on
        // the next line empties the string.
        if (!chapter.empty()) chapters.insert(chapter);
        chapter_of[text] = std::move(chapter);
    }

    const auto now = utc_now_text();
    ScreenshotRefreshJobRow fresh;
    fresh.id = "screenshot-refresh-" + random_uuid_v4();
    fresh.product_id = product_id;
    fresh.target_language = language;
    fresh.status = "queued";
    fresh.stage = "preparing";
    fresh.total_documents = static_cast<std::int64_t>(chapters.size());
    fresh.created_at = fresh.updated_at = now;
    fresh.created_by = fresh.updated_by = "system";
    ScreenshotRefreshJobRow row;
    try {
        auto connection = state.db->acquire();
        row = db::insert_and_fetch(*connection, db::RowChange<ScreenshotRefreshJobRow>::all_set(fresh));
    } catch (const std::exception& error) {
        // Another start may have inserted its job after the check at the top. If an active job is
        // found now, the caller gets the same conflict as from that check; other failures are
        // reported as internal errors.
        if (find_active_refresh_job(state, product_id)) throw conflict("screenshotRefresh.alreadyRunning");
        throw internal_error_from(error);
    }
    // The first checkpoint is always written: every image pending, the
    // cleaned-up ones deleted.
    std::vector<ScreenshotRefreshCheckpointItem> items;
    for (const auto& image : images) {
        const auto text = to_forward_slash_path(image);
        items.push_back({text, chapter_of[text], "pending", "", ""});
    }
    for (const auto& image : deleted) {
        items.push_back(new_deleted_checkpoint_item(to_forward_slash_path(image), finder));
    }
    // Written after the insert, because the folder is named by the row's id, and before the post,
    // so the task finds its checkpoint on disk.
    write_refresh_checkpoint(state, refresh_backup_dir(docs_root, row.id),
                             new_refresh_checkpoint(row.id, language, std::move(items), "preparing"));
    auto view = publish_screenshot_refresh_job(state, row);
    if (auto settled = spawn_job_task(state, row.id, false)) return *settled;
    return view;
}

std::optional<ScreenshotRefreshJobView> latest_screenshot_refresh_job(const AppState& state, std::int64_t product_id) {
    // No status filter: an active job and an ended one are equally eligible, and the id breaks a
    // tie between equal creation times.
    const auto row =
        first_job(state, "WHERE product_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC LIMIT 1", {product_id});
    if (!row) return std::nullopt;
    return load_screenshot_refresh_job_view(state, *row);
}

ScreenshotRefreshJobView get_screenshot_refresh_job(const AppState& state, std::int64_t product_id,
                                                    const std::string& job_id) {
    return load_screenshot_refresh_job_view(state, find_screenshot_refresh_job(state, job_id, product_id));
}

// Ended jobs come back unchanged, so cancelling twice does no harm. A queued job is settled here,
// whereas a running one only gets the flag and keeps its status until its run settles it.
ScreenshotRefreshJobView cancel_screenshot_refresh_job(const AppState& state, std::int64_t product_id,
                                                       const std::string& job_id) {
    const auto row = find_screenshot_refresh_job(state, job_id, product_id);
    if (row.status == "succeeded" || row.status == "failed" || row.status == "cancelled") {
        return screenshot_refresh_job_view(row);
    }
    const auto stored = with_refresh_db(state, [&](db::Connection& connection) {
        auto change = db::RowChange<ScreenshotRefreshJobRow>::from_row(row);
        using R = ScreenshotRefreshJobRow;
        change.set(&R::cancel_requested, true).set(&R::updated_at, utc_now_text());
        if (row.status == "queued") {
            change.set(&R::status, std::string("cancelled"))
                .set(&R::stage, std::string("cancelled"))
                .set(&R::error_code, std::optional<std::string>("screenshotRefresh.cancelled"));
        }
        db::update_row(connection, change);
        return change.values();
    });
    return publish_screenshot_refresh_job(state, stored);
}

// Marks failed images as seen without changing their items, which stay "failed" in the report. An
// empty image list means every failed image; names that are not failed items are ignored.
ScreenshotRefreshJobView dismiss_screenshot_refresh_failures(const AppState& state, std::int64_t product_id,
                                                             const std::string& job_id,
                                                             const std::vector<std::string>& images) {
    auto row = find_screenshot_refresh_job(state, job_id, product_id);
    if (row.status == "queued" || row.status == "running") throw conflict("screenshotRefresh.stillRunning");
    // An ended job's task may still be merging its final report: the
    // dismissal goes on top of that report, not under it.
    if (refresh_service(state).task_running(job_id)) {
        refresh_service(state).wait_for_task(job_id);
        // The row must be read again after the wait: the report and the later update are both
        // built from it, and the old copy would drop what the task merged meanwhile.
        row = find_screenshot_refresh_job(state, job_id, product_id);
    }
    if (!row.report_json) return screenshot_refresh_job_view(row);
    auto report = report_from_text(*row.report_json);
    if (!report) throw internal_error_from("stored screenshot refresh report does not read");
    for (const auto& item : report->items) {
        if (item.status != "failed") continue;
        if (!images.empty() && std::find(images.begin(), images.end(), item.image) == images.end()) continue;
        auto& list = report->dismissed_failures;
        if (std::find(list.begin(), list.end(), item.image) == list.end()) list.push_back(item.image);
    }
    auto& list = report->dismissed_failures;
    std::sort(list.begin(), list.end());
    // Removing neighbours that are equal needs the sorted order, and it also clears repeats stored
    // earlier. With "b" stored, "a" and "c" failed and "a" and "x" asked for, the list ends as
    // "a", "b".
    list.erase(std::unique(list.begin(), list.end()), list.end());
    const auto text = serialize_refresh_report(*report);
    const auto stored = with_refresh_db(state, [&](db::Connection& connection) {
        auto change = db::RowChange<ScreenshotRefreshJobRow>::from_row(row);
        using R = ScreenshotRefreshJobRow;
        change.set(&R::report_json, std::optional<std::string>(text)).set(&R::updated_at, utc_now_text());
        db::update_row(connection, change);
        return change.values();
    });
    return publish_screenshot_refresh_job(state, stored);
}

std::size_t recover_screenshot_refresh_jobs(const AppState& state) {
    // The rows are read in full before the first is settled, since recovery changes the very
    // status this query selects on. Meant for start-up: it would also fail jobs whose tasks are
    // still at work.
    const auto rows = with_refresh_db(state, [&](db::Connection& connection) {
        return db::select_rows<ScreenshotRefreshJobRow>(connection,
                                                        "WHERE deleted = 0 AND status IN ('queued', 'running')");
    });
    std::size_t count = 0;
    for (const auto& row : rows) {
        recover_refresh_job(state, row);
        ++count;
    }
    return count;
}

}  // namespace qorva::screenshot_refresh
