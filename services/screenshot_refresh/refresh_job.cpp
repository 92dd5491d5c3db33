/*
 * Runs the life of a product's screenshot refresh jobs: start or resume, show, cancel, dismiss
 * failures, and settle. A job's state is split between its database row and the checkpoint in its
 * backup folder, and views join the two, adding the agent's progress file. A start first silences
 * an ended job's agent and task, then either requeues that job or restores its originals, cleans
 * up, counts images and inserts a new row. The queued view is published before the task starts.
 * Status changes go through guarded patches, and the row is read again afterwards so that answers
 * show what was stored.
 */
#include "services/screenshot_refresh/refresh_job.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/random_uuid.hpp"
#include "core/text.hpp"
#include "core/view_json.hpp"
#include "db/row.hpp"
#include "db/with_connection.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/docs_store/layout.hpp"
#include "services/products/folders/language_key.hpp"
#include "services/jobs/create.hpp"
#include "services/jobs/ends.hpp"
#include "services/screenshot_refresh/batch.hpp"
#include "services/screenshot_refresh/images.hpp"
#include "services/screenshot_refresh/run.hpp"
#include "services/screenshot_refresh/service.hpp"
#include "realtime/localized_message.hpp"

namespace qorva {

namespace {

// The report as stored, each item whose reason is one of the server's own
// with "reasonI18n" beside it.
Json report_view_json(const std::optional<Json>& report) {
    if (!report) return nullptr;
    Json out = *report;
    // The stored report is generic JSON and may have any shape, so each level is tested before it
    // is used. Whatever does not look like a list of items is passed on unchanged.
    if (!out.is_object() || !out.contains("items") || !out["items"].is_array()) return out;
    for (auto& item : out["items"]) {
        if (!item.is_object() || !item.contains("reason") || !item["reason"].is_string()) continue;
        const auto reason = item["reason"].get<std::string>();
        // The plain reason stays in the item and also serves as the fallback of the localized
        // message. A reason without a known code, such as free text from the agent, gets no second
        // member.
        if (auto code = screenshot_refresh::refresh_reason_code(reason)) {
            item["reasonI18n"] = to_json(localized_message_fallback(localized_message_new(std::move(*code)), reason));
        }
    }
    return out;
}

}  // namespace

Json to_json(const ScreenshotRefreshJobView& v) {
    return Json{{"id", v.id},
                {"productId", v.product_id},
                {"targetLanguage", v.target_language},
                {"status", v.status},
                {"stage", v.stage},
                {"progress", v.progress},
                {"currentItem", nullable(v.current_item)},
                {"totalDocuments", v.total_documents},
                {"processedDocuments", v.processed_documents},
                {"resumable", v.resumable},
                {"report", report_view_json(v.report)},
                {"rawReport", nullable(v.raw_report)},
                {"errorCode", nullable(v.error_code)},
                {"createdAt", v.created_at},
                {"updatedAt", v.updated_at}};
}

}  // namespace qorva

namespace qorva::screenshot_refresh {
namespace fs = std::filesystem;

namespace {

// The row keeps a refused report as the agent wrote it; the view shows only
// a report that was taken: it reads as a report, and the job did not end
// refusing it.
bool shows_raw_report(const ScreenshotRefreshJobRow& row) {
    // Dereferences raw_report, so the caller has to make sure it is set, as
    // screenshot_refresh_job_view does.
    return row.error_code != "screenshotRefresh.reportInvalid" && report_from_text(*row.raw_report).has_value();
}

// Gives the row as stored now, and turns a row that has vanished into a not-found answer instead
// of an empty optional.
ScreenshotRefreshJobRow reload_row(const AppState& state, const std::string& job_id) {
    auto row = load_refresh_job_row(state, job_id);
    if (!row) throw not_found("screenshotRefresh.notFound");
    return std::move(*row);
}

// Returns the first row the clause yields, so where several can match, its ORDER BY decides which.
// Callers pass a fixed clause and hand the values over separately in params, in the order of the
// question marks.
std::optional<ScreenshotRefreshJobRow> first_job(const AppState& state, std::string_view clause,
                                                 const std::vector<db::DbValue>& params) {
    return with_connection(state, [&](db::Connection& connection) -> std::optional<ScreenshotRefreshJobRow> {
        auto rows = db::select_rows<ScreenshotRefreshJobRow>(connection, clause, params);
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    });
}

// The live job of the product; 404 "screenshotRefresh.notFound".
ScreenshotRefreshJobRow find_screenshot_refresh_job(const AppState& state, const std::string& job_id,
                                                    std::int64_t product_id) {
    // The product is part of the condition, so a job id that belongs to another product is
    // answered like one that does not exist.
    auto row = first_job(state, "WHERE id = ? AND product_id = ? AND deleted = 0", {job_id, product_id});
    if (!row) throw not_found("screenshotRefresh.notFound");
    return std::move(*row);
}

std::optional<ScreenshotRefreshJobRow> find_active_refresh_job(const AppState& state, std::int64_t product_id) {
    return first_job(state,
                     "WHERE product_id = ? AND deleted = 0 AND status IN ('queued', 'running') "
                     "ORDER BY created_at DESC LIMIT 1",
                     {product_id});
}

// Succeeded jobs are left out, because their new images are meant to stay and must not be replaced
// by backed-up originals. The id breaks ties between jobs created at the same time, so repeated
// calls in one start agree on the job.
std::optional<ScreenshotRefreshJobRow> find_latest_ended_refresh_job(const AppState& state, std::int64_t product_id) {
    return first_job(state,
                     "WHERE product_id = ? AND deleted = 0 AND status IN ('failed', 'cancelled') "
                     "ORDER BY created_at DESC, id DESC LIMIT 1",
                     {product_id});
}

// Narrower than the lookup above: a cancelled job is never resumed, and a failed job in "en" is
// not picked up by a start in "zh-CN". Such jobs are restored instead, and a new job begins.
std::optional<ScreenshotRefreshJobRow> find_resumable_refresh_job(const AppState& state, std::int64_t product_id,
                                                                  const std::string& language) {
    return first_job(state,
                     "WHERE product_id = ? AND target_language = ? AND deleted = 0 AND status = 'failed' "
                     "ORDER BY created_at DESC, id DESC LIMIT 1",
                     {product_id, language});
}

ScreenshotRefreshJobRow patch_refresh_job(const AppState& state, const std::string& job_id,
                                          const jobs::JobPatch& patch, jobs::JobGuard guard) {
    // Only here to answer not found before anything is patched. The second read returns the row as
    // it stands, also when the guard kept the patch from applying, since the result of patch_job
    // is not looked at.
    reload_row(state, job_id);
    jobs::patch_job(state, kRefreshJobs, job_id, patch, guard);
    return reload_row(state, job_id);
}

ScreenshotRefreshJobRow store_refresh_job_outcome(const AppState& state, const std::string& job_id,
                                                  std::int64_t processed, std::int64_t total) {
    // The total is raised to at least 0 first, because std::clamp needs a lower bound that is not
    // above the upper one. With processed 7 and total 5 the row gets 5 of 5; with total -1 it gets
    // 0 of 0.
    const std::int64_t stored_total = total < 1 ? 0 : total;
    jobs::JobPatch counts;
    counts.set("total_documents", stored_total)
        .set("processed_documents", std::clamp<std::int64_t>(processed, 0, stored_total));
    return patch_refresh_job(state, job_id, counts, jobs::JobGuard::any);
}

// The Markdown of the product's pending drafts: an image a draft shows is in use.
std::vector<std::string> pending_draft_texts(const AppState& state, std::int64_t product_id) {
    std::vector<std::string> out;
    const auto folder = docs_store::drafts_dir(state.data_root) / std::to_string(product_id);
    std::error_code ec;
    // A product without a drafts folder sets ec at once, so the loop does not run and the list is
    // empty.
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
            // A file that reads but is not a valid draft is kept as raw text. An image named
            // anywhere in it can then still be found as in use, which leans towards keeping
            // images.
            out.push_back(std::move(text));
        }
    }
    return out;
}

// Starts the job's task. When it cannot start (shut-down has begun), the
// job is settled at once and its settled view is returned for the answer.
std::optional<ScreenshotRefreshJobView> start_refresh_task(const AppState& state, const std::string& job_id,
                                                           bool resumed) {
    // An empty result means the task is running and the caller answers with the view it already
    // has. A filled one replaces that view, because the job ended before it could begin.
    if (jobs::start_job(state, kRefreshJobs, job_id, screenshot_refresh_task(state, job_id, resumed))) {
        return std::nullopt;
    }
    const auto settled = load_refresh_job_row(state, job_id);
    if (!settled) return std::nullopt;
    return load_screenshot_refresh_job_view(state, *settled);
}

void restore_ended_job(const AppState& state, const ScreenshotRefreshJobRow& ended) {
    db::ProductRow product;
    try {
        // When the product is gone there is no docs root to restore into, so the job is left as it
        // is and the start is not stopped by it.
        product = find_refresh_job_product(state, ended.product_id);
    } catch (const ApiError&) {
        return;
    }
    const auto docs_root = refresh_docs_root(state, product);
    // Both must be quiet before the copy. An agent or task that is still writing could otherwise
    // put a new image over an original that was just restored.
    refresh_service(state).stop_agent(ended.id);
    refresh_service(state).wait_for_task(ended.id);
    const auto backup = refresh_backup_dir(docs_root, ended.id);
    std::error_code ec;
    // symlink_status does not follow a link, so a link in the place of the backup folder is not a
    // directory here and nothing is copied from it.
    if (fs::is_directory(fs::symlink_status(backup, ec))) {
        copy_backup_tree(docs_root, backup);
        // Deleted only after the copy returned, so a copy that throws leaves the originals in the
        // backup. The folder must then really go: this job can stay the newest ended one even
        // after a later job succeeds, and a remaining backup would be copied over the refreshed
        // images at the next start. That is why a failed deletion stops the start.
        fs::remove_all(backup, ec);
        if (ec) throw internal_error_from("cannot delete " + backup.string() + ": " + ec.message());
    }
    remove_refresh_work_dir(docs_root, ended.id);
}

// Returns nothing when there is no failed job in this language, when its backup folder is gone, or
// when no image is left pending. The caller then falls through to a new job. Otherwise the old row
// is queued again under its old id, and the checkpoint decides what remains to be done.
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
    // Comes after the wait above, so the task can no longer change the checkpoint while it is
    // matched against the images on disk.
    auto checkpoint = reconcile_refresh_checkpoint(state, *job, docs_root, backup);
    // The clean-up ran before this call, and an image it removed could still be pending in the
    // checkpoint. Marking it first keeps the resumed run from waiting for a file that no longer
    // exists, and may leave nothing pending at all.
    if (mark_deleted_images_in_checkpoint(checkpoint, docs_root, deleted)) {
        write_refresh_checkpoint(state, backup, checkpoint);
        store_refresh_document_counts(state, job->id, checkpoint.processed_documents, checkpoint.total_documents);
    }
    if (!refresh_checkpoint_has_pending(checkpoint)) return std::nullopt;
    jobs::JobPatch queued;
    queued.status = "queued";
    queued.stage = "preparing";
    queued.progress = checkpoint_live_percent(checkpoint);
    // These two members are nested optionals: an emplaced nullopt sets the outer one with an empty
    // value inside, which differs from leaving the member unset. The old report and error code are
    // cleared this way, so the requeued job does not show how its last run ended.
    queued.steps.emplace(std::nullopt);
    queued.error_code.emplace(std::nullopt);
    queued.cancel_requested = false;
    queued.set("current_item", std::monostate{})
        .set("total_documents", checkpoint.total_documents)
        .set("processed_documents", checkpoint.processed_documents)
        .set("raw_report", std::monostate{});
    if (!jobs::patch_job(state, kRefreshJobs, job->id, queued, jobs::JobGuard::failed)) {
        // Another resume took the job since it was looked up: the answer is
        // that job as it stands. A fresh job here would bring an older job's
        // originals back under the running one.
        return load_screenshot_refresh_job_view(state, reload_row(state, job->id));
    }
    // The view is built while the job is still queued. Starting the task first would let the run
    // change the row and publish newer states before this one.
    auto view = publish_screenshot_refresh_job(state, reload_row(state, job->id));
    if (auto settled = start_refresh_task(state, job->id, true)) return settled;
    return view;
}

}  // namespace

fs::path refresh_docs_root(const AppState& state, const db::ProductRow& product) {
    return docs_store::resolve_project_docs_paths(state, product).root;
}

// Finds disabled products too, so jobs of a product that was disabled later can still be shown and
// settled; start_screenshot_refresh checks that flag itself. A deleted product is an ApiError,
// which several callers catch and treat as having no docs root.
db::ProductRow find_refresh_job_product(const AppState& state, std::int64_t product_id) {
    return with_connection(state, [&](db::Connection& connection) {
        auto rows = db::select_rows<db::ProductRow>(connection, "WHERE id = ? AND deleted = 0", {product_id});
        if (rows.empty()) throw not_found("product.notFound");
        return std::move(rows.front());
    });
}

std::optional<ScreenshotRefreshJobRow> load_refresh_job_row(const AppState& state, const std::string& job_id) {
    return with_connection(state, [&](db::Connection& connection) {
        return db::find_row<ScreenshotRefreshJobRow>(connection, db::DbValue{job_id});
    });
}

ScreenshotRefreshJobView update_and_publish_refresh_job(const AppState& state, const std::string& job_id,
                                                        const jobs::JobPatch& patch, jobs::JobGuard guard) {
    return publish_screenshot_refresh_job(state, patch_refresh_job(state, job_id, patch, guard));
}

// The publishing twin of store_refresh_job_outcome. It builds a full view, so it must not be
// called from reconcile_refresh_checkpoint, which that view may run.
ScreenshotRefreshJobView store_refresh_document_counts(const AppState& state, const std::string& job_id,
                                                       std::int64_t processed, std::int64_t total) {
    return publish_screenshot_refresh_job(state, store_refresh_job_outcome(state, job_id, processed, total));
}

// Uses the row alone and touches neither the disk nor the database. resumable keeps its default
// here, and a stored report that is not JSON simply leaves the view without one.
ScreenshotRefreshJobView screenshot_refresh_job_view(const ScreenshotRefreshJobRow& row) {
    ScreenshotRefreshJobView view;
    view.id = row.id;
    view.product_id = row.product_id;
    view.target_language = row.target_language;
    view.status = row.status;
    view.stage = row.stage;
    view.progress = row.progress;
    view.current_item = row.current_item;
    view.total_documents = row.total_documents;
    view.processed_documents = row.processed_documents;
    if (row.report_json) view.report = sorted_json_value(*row.report_json);
    if (row.raw_report && shows_raw_report(row)) view.raw_report = row.raw_report;
    view.error_code = row.error_code;
    view.created_at = row.created_at;
    view.updated_at = row.updated_at;
    return view;
}

// Succeeded and cancelled jobs are shown from the row alone. An active job takes counts, progress
// and report from its checkpoint and progress file, without writing. A failed job is reconciled
// with the disk, so merely looking at it can rewrite its checkpoint and its row. Where the files
// cannot be used, the view falls back to what the row says.
ScreenshotRefreshJobView load_screenshot_refresh_job_view(const AppState& state, const ScreenshotRefreshJobRow& row) {
    auto view = screenshot_refresh_job_view(row);
    const bool active = jobs::is_active_status(row.status);
    // An end that did not land yet: the job cannot go on, and says how it ends.
    if (active) {
        if (auto code = jobs::ending_code(state, kRefreshJobs, row.id)) {
            // "ending" exists only in the view; the row still says queued or running. Returning
            // here also keeps live progress from being shown for a job that cannot go on.
            view.status = "ending";
            view.error_code = std::move(code);
            return view;
        }
    }
    const bool failed = row.status == "failed";
    if (!active && !failed) return view;
    fs::path docs_root;
    try {
        docs_root = refresh_docs_root(state, find_refresh_job_product(state, row.product_id));
    } catch (const ApiError&) {
        return view;
    }
    const auto backup_folder = refresh_backup_dir(docs_root, row.id);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(backup_folder, ec))) return view;
    const auto progress_path = refresh_work_dir(docs_root, row.id) / kProgressFileName;
    if (active) {
        const auto checkpoint = read_refresh_checkpoint(backup_folder);
        // Without a readable checkpoint, for example before the run has written the first one, the
        // values from the row are good enough.
        if (!checkpoint) return view;
        view.total_documents = checkpoint->total_documents;
        view.processed_documents = checkpoint->processed_documents;
        view.progress = checkpoint_live_percent(*checkpoint);
        const auto progress = read_small_json_file(progress_path);
        view.report = refresh_report_to_json_value(
            build_live_refresh_report(row.target_language, row.id, *checkpoint, progress, docs_root));
        return view;
    }
    const auto base = view;
    ScreenshotRefreshCheckpoint checkpoint;
    try {
        // The caller's row may be old by now, and the reconciliation compares the row's counts
        // with the checkpoint before it writes. A job deleted meanwhile ends in the handler below
        // and is shown as it was.
        const auto reloaded = find_screenshot_refresh_job(state, row.id, row.product_id);
        checkpoint = reconcile_refresh_checkpoint(state, reloaded, docs_root, backup_folder);
    } catch (const ApiError&) {
        return base;
    }
    if (view.report) {
        // The report is converted back only when an item was changed. A stored value that does not
        // read as a report is left in the view untouched.
        if (auto report = report_from_json(*view.report); report && mark_unfinished_refresh_items(*report, checkpoint)) {
            view.report = refresh_report_to_json_value(*report);
        }
    }
    // The single place where a job is offered for resuming: it failed, its backup folder exists
    // and at least one image is still pending.
    view.resumable = refresh_checkpoint_has_pending(checkpoint);
    view.total_documents = checkpoint.total_documents;
    view.processed_documents = checkpoint.processed_documents;
    view.progress = checkpoint_live_percent(checkpoint);
    // A stored report has precedence. Only a job that failed before it stored one gets a report
    // built from the checkpoint and the last progress file.
    if (!view.report) {
        view.report = refresh_report_to_json_value(build_live_refresh_report(
            row.target_language, row.id, checkpoint, read_small_json_file(progress_path), docs_root));
    }
    return view;
}

ScreenshotRefreshJobView publish_screenshot_refresh_job(const AppState& state, const ScreenshotRefreshJobRow& row) {
    // The result is not used; the call is there to throw. The view builder swallows a missing
    // product, so without this line an update would still go out for a job whose product is
    // deleted.
    find_refresh_job_product(state, row.product_id);
    auto view = load_screenshot_refresh_job_view(state, row);
    jobs::publish_job_updated(state, kRefreshJobs, row.id, to_json(view));
    return view;
}

// Brings three sources together in a fixed order: the images on disk update the saved checkpoint,
// the agent's progress is laid over that, and the result is saved before the row follows it. If
// saving throws, the row keeps its old numbers. Needs the agent's files to be in place, but a
// missing checkpoint or progress file is passed on as empty.
ScreenshotRefreshCheckpoint reconcile_refresh_checkpoint(const AppState& state, const ScreenshotRefreshJobRow& row,
                                                         const fs::path& docs_root, const fs::path& backup_folder) {
    const auto images = scan_document_images(docs_root);
    auto checkpoint = update_refresh_checkpoint(row.id, row.target_language, docs_root, backup_folder, images,
                                                read_refresh_checkpoint(backup_folder), row.stage);
    apply_refresh_progress_to_checkpoint(
        checkpoint, read_small_json_file(refresh_work_dir(docs_root, row.id) / kProgressFileName), docs_root,
        backup_folder);
    write_refresh_checkpoint(state, backup_folder, checkpoint);
    // Measured against the images found on disk just now, not against the document counts, which
    // count chapters.
    const auto percent = refresh_progress_percent(count_finished_refresh_items(checkpoint.items),
                                                  static_cast<std::int64_t>(images.size()));
    const bool counts_match = row.processed_documents == checkpoint.processed_documents &&
                              row.total_documents == checkpoint.total_documents;
    // Skips the database when nothing moved, which matters because each view of a failed job comes
    // through here. For a succeeded job a different percentage alone is no reason to write, so its
    // final progress is not pulled back.
    if (!counts_match || (row.status != "succeeded" && row.progress != percent)) {
        jobs::JobPatch progress;
        progress.progress = percent;
        // Both writes use the variants that do not publish. Publishing would build a view, and for
        // a failed job that view would start this reconciliation again.
        patch_refresh_job(state, row.id, progress, jobs::JobGuard::any);
        store_refresh_job_outcome(state, row.id, checkpoint.processed_documents, checkpoint.total_documents);
    }
    return checkpoint;
}

// An explicit value wins after trimming: " zh-CN " gives "zh-CN" and "fr" is refused. A blank one
// counts as not given and falls to the product's language, where anything but the two supported
// values becomes "en" without an error, since the user did not choose it here.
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

// The order of steps carries the correctness: refuse what cannot run, settle or reject an active
// job, try to resume, restore originals, clean up, take the inventory, insert the row, save the
// first checkpoint, publish, and only then start the task. A resume that finds nothing to do
// continues as a normal start.
ScreenshotRefreshJobView start_screenshot_refresh(const AppState& state, std::int64_t product_id,
                                                  const std::optional<std::string>& target_language, bool resume) {
    if (refresh_service(state).runner()->needs_agent() && !state.codex_enabled) {
        throw bad_request("screenshotRefresh.codexDisabled");
    }
    const auto product = find_refresh_job_product(state, product_id);
    if (product.disabled) throw bad_request("screenshotRefresh.productDisabled");
    const auto language = validate_refresh_target_language(product, target_language);
    const auto docs_root = refresh_docs_root(state, product);
    if (const auto active = find_active_refresh_job(state, product_id)) {
        // A job whose end is not written yet cannot go on: its end is tried
        // at once (and its failure answered), then the start goes on.
        if (!jobs::end_now_if_ending(state, kRefreshJobs, active->id)) throw conflict("screenshotRefresh.alreadyRunning");
        // Looked up again because another start may have queued a job while the old one was being
        // ended.
        if (find_active_refresh_job(state, product_id)) throw conflict("screenshotRefresh.alreadyRunning");
    }
    // The agent of the last ended job may still be writing below the docs root, so it is stopped
    // before the clean-up decides which images are unreferenced.
    if (const auto ended = find_latest_ended_refresh_job(state, product_id)) refresh_service(state).stop_agent(ended->id);

    // Clean-up and inventory: unreferenced chapter images go before anything is counted.
    std::vector<fs::path> deleted;
    // Runs once for a plain start and twice when a resume falls through. The second pass is needed
    // because restoring an ended job can bring images back. deleted collects the removals of both
    // passes, so the new job's first checkpoint lists them all.
    const auto prepare_images = [&] {
        auto removed = delete_unreferenced_chapter_images(docs_root, pending_draft_texts(state, product_id));
        if (!removed.empty()) {
            logger(kRefreshJobs.log_target)
                ->info("removed unreferenced chapter images before screenshot refresh count={} product_id={}",
                       removed.size(), product_id);
        }
        deleted.insert(deleted.end(), removed.begin(), removed.end());
        auto images = scan_document_images(docs_root);
        // Both limits are judged after the clean-up, so unreferenced images neither make an empty
        // product look startable nor push a full one over the maximum.
        if (images.empty()) throw bad_request("screenshotRefresh.noImages");
        if (images.size() > kMaxRefreshImages) throw bad_request("screenshotRefresh.tooManyImages");
        return images;
    };

    if (resume) {
        // Called for its clean-up and its checks; the returned list is not needed, since the
        // reconciliation scans the images itself.
        prepare_images();
        if (auto view = try_resume(state, product_id, language, docs_root, deleted)) return *view;
    }

    // The newest ended job's originals go back before the new job cleans up
    // and takes its inventory, so the new job backs up the true originals.
    if (const auto ended = find_latest_ended_refresh_job(state, product_id)) restore_ended_job(state, *ended);
    const auto images = prepare_images();
    // One walk of the tree's Markdown for every image, not one per image.
    ChapterFinder finder(docs_root);
    // Counts documents, not images: two images in a.md and one without a chapter give a total of
    // 1.
    std::set<std::string> chapters;
    for (const auto& image : images) {
        auto chapter = find_image_chapter(finder, to_forward_slash_path(image));
        if (!chapter.empty()) chapters.insert(std::move(chapter));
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
    // The earlier check for an active job can be passed by two starts at the same time. The
    // callback repeats it as part of the insertion, and an empty result means that another job was
    // there first.
    const auto stored =
        jobs::insert_queued_job(state, fresh, [&] { return find_active_refresh_job(state, product_id).has_value(); });
    if (!stored) throw conflict("screenshotRefresh.alreadyRunning");
    const ScreenshotRefreshJobRow& row = *stored;
    // The images the clean-up removed are the job's first checkpoint, so its
    // report lists them; the run adds every image it inventories. Without
    // them the new job is the row as inserted: progress 0 and no report.
    if (!deleted.empty()) {
        std::vector<ScreenshotRefreshCheckpointItem> items;
        for (const auto& image : deleted) {
            items.push_back(new_deleted_checkpoint_item(to_forward_slash_path(image), finder));
        }
        // Saved before the view is built and before the task starts, so the first published view
        // can already list the removed images and the run finds them in place.
        write_refresh_checkpoint(state, refresh_backup_dir(docs_root, row.id),
                                 new_refresh_checkpoint(row.id, language, std::move(items), "preparing"));
    }
    auto view = publish_screenshot_refresh_job(state, row);
    if (auto settled = start_refresh_task(state, row.id, false)) return *settled;
    return view;
}

// Looks at jobs in any state, unlike the lookups used by a start, so the last succeeded job is
// found as well.
std::optional<ScreenshotRefreshJobView> latest_screenshot_refresh_job(const AppState& state, std::int64_t product_id) {
    const auto row =
        first_job(state, "WHERE product_id = ? AND deleted = 0 ORDER BY created_at DESC, id DESC LIMIT 1", {product_id});
    if (!row) return std::nullopt;
    return load_screenshot_refresh_job_view(state, *row);
}

ScreenshotRefreshJobView get_screenshot_refresh_job(const AppState& state, std::int64_t product_id,
                                                    const std::string& job_id) {
    return load_screenshot_refresh_job_view(state, find_screenshot_refresh_job(state, job_id, product_id));
}

ScreenshotRefreshJobView cancel_screenshot_refresh_job(const AppState& state, std::int64_t product_id,
                                                       const std::string& job_id) {
    const auto row = find_screenshot_refresh_job(state, job_id, product_id);
    // Cancelling an ended job changes nothing and is no error. The answer comes from the row
    // alone, so a failed job is not reconciled with the disk by this call.
    if (jobs::is_settled_status(row.status)) return screenshot_refresh_job_view(row);
    jobs::JobPatch cancelled;
    cancelled.status = "cancelled";
    cancelled.stage = "cancelled";
    cancelled.error_code.emplace("screenshotRefresh.cancelled");
    jobs::cancel_job(state, kRefreshJobs, job_id, cancelled);
    // The row is read again rather than derived from the patch, so the answer shows the state that
    // was really stored.
    return publish_screenshot_refresh_job(state, reload_row(state, job_id));
}

// An empty images list means every failed item of the report. With failures a.png and b.png, and
// b.png dismissed before, an empty list stores a.png and b.png. Names that match no failed item
// are ignored, and repeating a call changes nothing.
ScreenshotRefreshJobView dismiss_screenshot_refresh_failures(const AppState& state, std::int64_t product_id,
                                                             const std::string& job_id,
                                                             const std::vector<std::string>& images) {
    auto row = find_screenshot_refresh_job(state, job_id, product_id);
    if (jobs::is_active_status(row.status)) throw conflict("screenshotRefresh.stillRunning");
    // An ended job's task may still be merging its final report: the
    // dismissal goes on top of that report, not under it.
    if (refresh_service(state).task_running(job_id)) {
        refresh_service(state).wait_for_task(job_id);
        // The row read above dates from before the task finished, so its report may be the one
        // that was just replaced.
        row = find_screenshot_refresh_job(state, job_id, product_id);
    }
    if (!row.report_json) return screenshot_refresh_job_view(row);
    auto report = report_from_text(*row.report_json);
    // A report that is stored but does not read is an error, not an empty report: going on would
    // overwrite it and lose its items.
    if (!report) throw internal_error_from("stored screenshot refresh report does not read");
    for (const auto& item : report->items) {
        if (item.status != "failed") continue;
        if (!images.empty() && std::find(images.begin(), images.end(), item.image) == images.end()) continue;
        auto& list = report->dismissed_failures;
        if (std::find(list.begin(), list.end(), item.image) == list.end()) list.push_back(item.image);
    }
    auto& list = report->dismissed_failures;
    // unique removes only neighbours, hence the sort first. This also drops duplicates that were
    // already in the stored list.
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    jobs::JobPatch dismissed;
    // The report is stored through the patch's steps member; the resume above clears the same
    // member to drop an old report.
    dismissed.steps.emplace(serialize_refresh_report(*report));
    return update_and_publish_refresh_job(state, job_id, dismissed, jobs::JobGuard::any);
}

jobs::JobTask screenshot_refresh_task(const AppState& state, const std::string& job_id, bool resumed) {
    // Counted from here, so a start that follows at once waits for it too,
    // and until its settling is done; a state without the service fails in
    // the run and is settled like any other failure.
    const auto service = find_feature_state<RefreshService>(state);
    // The count is raised when the task is built and lowered only in its done step. A task that is
    // built must therefore be handed to the job runner, or wait_for_task would have a job to wait
    // for that never finishes.
    if (service) service->enter_task(job_id);
    // The steps capture their own copies of the state and the job id, because they run after the
    // caller has returned and its references may be gone.
    return {.steps = [state, job_id, resumed](const CancellationToken&) {
                if (resumed) logger(kRefreshJobs.log_target)->info("screenshot refresh job resumes job_id={}", job_id);
                run_screenshot_refresh_job(state, job_id, *refresh_service(state).runner());
            },
            .settle = [state, job_id](const CancellationToken&) {
                // Loaded afresh, since the run has changed the row since the task was built. A row
                // that no longer exists needs no settling.
                if (const auto row = load_refresh_job_row(state, job_id)) recover_refresh_job(state, *row);
            },
            // A run ended by its storage (a full disk) ends with what happened,
            // the code it is shown ending with until the write lands; any other
            // failure leaves the job interrupted, to be resumed.
            .fail = [state, job_id](const CancellationToken&, const ApiError& error) {
                const auto row = load_refresh_job_row(state, job_id);
                if (!row) return;
                if (is_storage_error(error)) return recover_refresh_job(state, *row, error.code());
                recover_refresh_job(state, *row);
            },
            .ending = [state, job_id] {
                // Publishes without a patch: the view builder itself notices the pending end and
                // shows the job as "ending" with its code.
                if (const auto row = load_refresh_job_row(state, job_id)) publish_screenshot_refresh_job(state, *row);
            },
            .done = [service, job_id] {
                if (service) service->leave_task(job_id);
            },
            .error_line = resumed ? kRefreshResumeErrorLine : std::string_view()};
}

// Builds the same task as a normal start but passes it to run_job directly, with a token created
// here that no other code holds, so this run cannot be cancelled through it.
void screenshot_refresh_job_task(const AppState& state, const std::string& job_id, bool resumed) {
    jobs::run_job(state, kRefreshJobs, job_id, CancellationToken(), screenshot_refresh_task(state, job_id, resumed));
}

// Ends a job left over from an interrupted process through the same recover_refresh_job call that
// settles a finished run, so both leave the row in the same kind of state.
jobs::JobRecovery refresh_job_recovery() {
    return {.kind = &kRefreshJobs, .end_interrupted = [](const AppState& state, const std::string& id) {
                if (const auto row = load_refresh_job_row(state, id)) recover_refresh_job(state, *row);
            }};
}

}  // namespace qorva::screenshot_refresh
