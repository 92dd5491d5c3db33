/*
 * Carries one screenshot refresh job from its queued row to a settled one. A run scans the images,
 * backs up the originals, works out from the checkpoint which images are still pending, hands
 * those to the agent and settles the job by how the agent ended and what report it left. The
 * settled report covers the pending images, so a last pass merges it with the checkpoint into a
 * report for the whole scan. State is shared through the job row, the checkpoint in the backup
 * folder, and the progress and report files in the work folder. Recovery takes the place of
 * settling when a run was cut short, and keeps the images already replaced.
 */
#include "services/screenshot_refresh/run.hpp"

#include <set>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "services/screenshot_refresh/batch.hpp"
#include "services/screenshot_refresh/images.hpp"
#include "services/screenshot_refresh/refresh_job.hpp"
#include "services/screenshot_refresh/service.hpp"

namespace qorva::screenshot_refresh {
namespace fs = std::filesystem;

namespace {

// Turns a missing row into a 404, so callers get a row they can use directly. The run calls it
// again after each long step, because the status, the cancel flag and the report may have changed
// since the last read.
db::ScreenshotRefreshJobRow reload(const AppState& state, const std::string& job_id) {
    auto row = load_refresh_job_row(state, job_id);
    if (!row) throw not_found_with_detail("screenshotRefresh.notFound", "refresh job not found");
    return std::move(*row);
}

// The task takes its queued job, unless a cancel came first.
bool mark_refresh_job_started(const AppState& state, const std::string& job_id) {
    // The claimable guard makes check and change one step: when the patch does not land the result
    // is false and the run ends without touching any file.
    jobs::JobPatch running;
    running.status = "running";
    running.stage = "preparing";
    running.progress = 0;
    return jobs::patch_job(state, kRefreshJobs, job_id, running, jobs::JobGuard::claimable);
}

// The agent's report: a regular file below the docs root, reached through no
// link, at most 8 MiB of UTF-8 text.
std::optional<std::string> read_report_text(const fs::path& docs_root, const fs::path& report_file) {
    auto bytes = read_file_below(docs_root, report_file, kReportMaxBytes);
    // Absent, oversized and non-UTF-8 reports all give the same empty result, so after a completed
    // run a report in another encoding is settled as missing, not as invalid.
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

// For a finished agent run that left no usable report: without one there is no account of what was
// changed, so the originals go back before the row is settled. Progress stops at 99, since 100 is
// kept for success.
void fail_refresh_job_restoring_originals(const AppState& state, std::optional<std::string> raw_report,
                                          const std::string& job_id, const std::string& target_language,
                                          const fs::path& docs_root, const fs::path& backup_folder,
                                          const std::vector<fs::path>& images, const std::string& error_code) {
    auto report = build_failed_refresh_report(target_language, job_id, images, kNoValidReportReason);
    restore_refresh_originals(docs_root, backup_folder, images, report);
    finish_refresh_job(state, job_id, "failed", "failed", report, 99, raw_report, error_code);
}

// Settles a cancelled or timed-out run without restoring originals, so images the agent already
// replaced stay. The agent's own report is preferred; failing that, one is built by comparing the
// images with their backups, using the two reasons for changed and unreplaced images.
void finish_interrupted_refresh_job(const AppState& state, const std::string& job_id,
                                    const std::string& target_language, const fs::path& docs_root,
                                    const fs::path& backup_folder, const fs::path& report_file,
                                    const std::vector<fs::path>& images, const std::string& status,
                                    const std::string& error_code, std::string_view reason_not_replaced,
                                    std::string_view reason_changed) {
    const auto text = read_report_text(docs_root, report_file);
    std::optional<ScreenshotRefreshReport> report;
    if (text) {
        try {
            report = parse_refresh_report(*text, target_language, job_id, images);
        } catch (const ApiError&) {
            // A refused report is handled like an absent one: the comparison below takes over, and
            // its text is not stored in raw_report.
            report.reset();
        }
    }
    // Taken before the fallback fills `report`; afterwards has_value() would be true in both cases
    // and a refused text would be stored as the agent's.
    const bool from_agent = report.has_value();
    if (!report) {
        report = build_refresh_report_from_comparison(target_language, docs_root, backup_folder, job_id, images,
                                                      reason_changed, reason_not_replaced);
    }
    validate_refresh_report(docs_root, backup_folder, images, *report);
    const auto row = load_refresh_job_row(state, job_id);
    // Keeps the progress reached but holds it below 100: a row at 57 stays at 57, one at 100
    // becomes 99.
    const std::int64_t progress = row ? std::clamp<std::int64_t>(row->progress, 0, 99) : 99;
    finish_refresh_job(state, job_id, status, status, *report, progress,
                       from_agent ? text : std::optional<std::string>(), error_code);
}

}  // namespace

// Writes status, stage, progress and report in one patch, so nobody reads a settled status beside
// an old report. It lands under the default active guard, hence each run settles through here
// once; later corrections need JobGuard::any.
void finish_refresh_job(const AppState& state, const std::string& job_id, const std::string& status,
                        const std::string& stage, const ScreenshotRefreshReport& report, std::int64_t progress,
                        const std::optional<std::string>& raw_report, const std::optional<std::string>& error_code) {
    jobs::JobPatch patch;
    patch.status = status;
    patch.stage = stage;
    patch.progress = progress;
    patch.steps.emplace(serialize_refresh_report(report));
    // Absent values stay out of the patch instead of being written as empty.
    if (raw_report) patch.set("raw_report", *raw_report);
    if (error_code) patch.error_code.emplace(*error_code);
    update_and_publish_refresh_job(state, job_id, patch);
}

// For failures before any backup exists. No image has been touched, so the report is built from an
// empty image list, nothing is restored and progress goes back to 0.
void fail_refresh_job_not_started(const AppState& state, const std::string& job_id, const std::string& target_language,
                                  const ApiError& error) {
    const auto report = build_failed_refresh_report(target_language, job_id, {}, "");
    finish_refresh_job(state, job_id, "failed", "failed", report, 0, std::nullopt, error.code());
}

// Picks the ending in a fixed order: cancel request, runner error, timeout, cancelled outcome,
// then the report. `reloaded` must be read after the agent ended, or a cancel made during the run
// is missed. `pending` holds the images given to the agent; those finished earlier are not judged
// or restored here.
void settle_refresh_run(const AppState& state, const db::ScreenshotRefreshJobRow& reloaded, const std::string& job_id,
                        const std::string& target_language, const fs::path& docs_root, const fs::path& backup_folder,
                        const fs::path& report_file, const std::vector<fs::path>& pending,
                        const RefreshRunResult& result) {
    // Null when the result holds an ApiError. It is dereferenced only below the branch that
    // returns for that error.
    const auto* outcome = std::get_if<RefreshAgentOutcome>(&result);
    const auto cancel = [&] {
        finish_interrupted_refresh_job(state, job_id, target_language, docs_root, backup_folder, report_file, pending,
                                       "cancelled", "screenshotRefresh.cancelled", kCancelledReason,
                                       kCancelledChangedReason);
    };
    // The request outranks the result: an agent that finished successfully after the cancel still
    // leaves a cancelled job.
    if (reloaded.cancel_requested) return cancel();
    if (const auto* error = std::get_if<ApiError>(&result)) {
        const auto text = read_report_text(docs_root, report_file);
        if (text) {
            try {
                auto report = parse_refresh_report(*text, target_language, job_id, pending);
                validate_refresh_report(docs_root, backup_folder, pending, report);
                // A valid report is trusted for what was replaced even though the run failed, so
                // the files stay as they are and the job takes the runner's error code.
                return finish_refresh_job(state, job_id, "failed", "failed", report, 99, text, error->code());
            } catch (const ApiError& invalid) {
                // Only a refused report goes on to the restore below. Other errors, such as a
                // failed row update, leave the function, so they do not cause images to be put
                // back.
                if (invalid.code() != "screenshotRefresh.reportInvalid") throw;
            }
        }
        // A report that was refused is kept in the row as the agent wrote
        // it; the job's view never shows it, nor does the log.
        auto report = build_failed_refresh_report(target_language, job_id, pending, kProcessFailedReason);
        // With no accepted report, the pending images are restored before the job is marked
        // failed.
        restore_refresh_originals(docs_root, backup_folder, pending, report);
        return finish_refresh_job(state, job_id, "failed", "failed", report, 99, text, error->code());
    }
    if (outcome->kind == RefreshAgentOutcome::Kind::timed_out) {
        return finish_interrupted_refresh_job(state, job_id, target_language, docs_root, backup_folder, report_file,
                                              pending, "failed", "screenshotRefresh.timeout", kTimedOutReason,
                                              kTimedOutChangedReason);
    }
    if (outcome->kind == RefreshAgentOutcome::Kind::cancelled) return cancel();

    // The job stays "running" here, so the settling patches that follow still pass the active
    // guard.
    jobs::JobPatch reporting;
    reporting.progress = 95;
    reporting.status = "running";
    reporting.stage = "reporting";
    update_and_publish_refresh_job(state, job_id, reporting);
    // A lambda so that the agent's output is examined only when a failure code is needed; the
    // generic code stands in when no model failure is recognised.
    const auto failure_code = [&] {
        return refresh_model_failure_code(outcome->stderr_text, outcome->stdout_text)
            .value_or("screenshotRefresh.codexFailed");
    };
    const auto text = read_report_text(docs_root, report_file);
    if (!text) {
        // A run that claims success but leaves no report still fails. If the agent itself failed,
        // its own failure says more than the missing file.
        const auto code = outcome->success ? std::string("screenshotRefresh.reportMissing") : failure_code();
        return fail_refresh_job_restoring_originals(state, std::nullopt, job_id, target_language, docs_root,
                                                    backup_folder, pending, code);
    }
    ScreenshotRefreshReport report;
    try {
        report = parse_refresh_report(*text, target_language, job_id, pending);
    } catch (const ApiError&) {
        // Kept in the row as it came, never shown or logged: it may hold
        // anything the agent saw.
        return fail_refresh_job_restoring_originals(state, text, job_id, target_language, docs_root, backup_folder,
                                                    pending, "screenshotRefresh.reportInvalid");
    }
    validate_refresh_report(docs_root, backup_folder, pending, report);
    // The agent's outcome sets the job's status, not the items: a report listing failed images
    // still ends as "succeeded" if the run did.
    if (outcome->success) {
        finish_refresh_job(state, job_id, "succeeded", "completed", report, 100, text, std::nullopt);
    } else {
        finish_refresh_job(state, job_id, "failed", "failed", report, 99, text, failure_code());
    }
}

// Runs the job from claim to cleanup on the calling thread. Failures before the agent starts
// settle the job and return; ApiErrors from the runner become a result to settle, except the
// shut-down one, which is rethrown with the job still active.
void run_screenshot_refresh_job(const AppState& state, const std::string& job_id, RefreshAgentRunner& runner) {
    const auto row = reload(state, job_id);
    if (row.cancel_requested || row.status == "cancelled") return;
    if (!mark_refresh_job_started(state, job_id)) return;
    const auto& language = row.target_language;

    db::ProductRow product;
    try {
        product = find_refresh_job_product(state, row.product_id);
    } catch (const ApiError& error) {
        return fail_refresh_job_not_started(state, job_id, language, error);
    }
    const auto docs_root = refresh_docs_root(state, product);
    // The agent's project root is the folder above the docs root, or the docs root itself when its
    // path has no parent.
    const auto project_root = docs_root.has_parent_path() ? docs_root.parent_path() : docs_root;
    const auto work_folder = refresh_work_dir(docs_root, job_id);
    const auto backup_folder = refresh_backup_dir(docs_root, job_id);
    const auto progress_file = work_folder / kProgressFileName;
    const auto report_file = work_folder / kReportFileName;

    jobs::JobPatch scanning;
    scanning.progress = 2;
    scanning.status = "running";
    scanning.stage = "scanning";
    update_and_publish_refresh_job(state, job_id, scanning);

    std::vector<fs::path> images;
    try {
        images = scan_document_images(docs_root);
        // Thrown inside the try so that an empty scan takes the same exit as a failed scan or an
        // uncreatable work folder.
        if (images.empty()) {
            throw bad_request_with_detail("screenshotRefresh.noImages", "the project has no document images to refresh");
        }
        std::error_code ec;
        fs::create_directories(work_folder, ec);
        if (ec) throw internal_error_from("cannot create " + work_folder.string() + ": " + ec.message());
    } catch (const ApiError& error) {
        return fail_refresh_job_not_started(state, job_id, language, error);
    }
    // Read before the agent runs, so one finder serves this whole pass.
    ChapterFinder chapters(docs_root);
    // A set, so a document counts once however many images it holds: three images in two chapters
    // give 2. Images without a chapter add nothing.
    std::set<std::string> scan_documents;
    for (const auto& image : images) {
        if (auto chapter = find_image_chapter(chapters, to_forward_slash_path(image)); !chapter.empty()) {
            scan_documents.insert(chapter);
        }
    }

    try {
        // Must come before the agent runs, since restoring and comparing both rely on these
        // copies. If it fails, no image has been replaced yet, so the job fails without a restore
        // and just drops the work folder.
        backup_refresh_originals(docs_root, backup_folder, images);
    } catch (const ApiError& error) {
        const auto report = build_failed_refresh_report(language, job_id, images, kBackupFailedReason);
        finish_refresh_job(state, job_id, "failed", "failed", report, 0, std::nullopt, error.code());
        remove_refresh_work_dir(docs_root, job_id);
        return;
    }

    auto stored = read_refresh_checkpoint(backup_folder);
    // Both "false" and "no answer" discard the stored checkpoint; only a definite match is carried
    // on, so another job's finished items cannot make this job skip images.
    if (checkpoint_matches_job(stored, job_id) != std::optional<bool>(true)) stored.reset();
    auto checkpoint = update_refresh_checkpoint(job_id, language, docs_root, backup_folder, images, stored, "running");
    // Takes in what an earlier pass of this job recorded. It has to happen before the progress
    // file is removed below, or images finished since the last checkpoint would be pending again.
    apply_refresh_progress_to_checkpoint(checkpoint, read_small_json_file(progress_file), docs_root, backup_folder);
    write_refresh_checkpoint(state, backup_folder, checkpoint);
    const auto document_total =
        std::max<std::int64_t>(checkpoint.total_documents, static_cast<std::int64_t>(scan_documents.size()));
    store_refresh_document_counts(state, job_id, checkpoint.processed_documents, document_total);

    std::set<std::string> pending_texts;
    for (const auto& item : checkpoint.items) {
        if (item.status == "pending") pending_texts.insert(to_forward_slash_path(fs::path(item.image)));
    }
    std::vector<fs::path> pending;
    // Walks the scan instead of the checkpoint, so the agent gets the images in scan order. Both
    // sides are compared as forward-slash text, as path separators may differ.
    for (const auto& image : images) {
        if (pending_texts.contains(to_forward_slash_path(image))) pending.push_back(image);
    }
    const auto total = static_cast<std::int64_t>(images.size());
    const auto completed = std::max<std::int64_t>(0, total - static_cast<std::int64_t>(pending.size()));
    jobs::JobPatch preparing;
    // Image work spans 10 to 90 percent, in whole numbers: 40 images with 10 pending means 30
    // completed, and 10 + 30 * 80 / 40 = 70.
    preparing.progress = total == 0 ? 10 : 10 + completed * 80 / total;
    preparing.status = "running";
    preparing.stage = "preparing";
    update_and_publish_refresh_job(state, job_id, preparing);

    // A resumed job may have nothing left to do. It then succeeds from the checkpoint alone,
    // without starting the agent.
    if (pending.empty()) {
        const auto report = build_refresh_report_from_checkpoint(language, checkpoint, docs_root);
        finish_refresh_job(state, job_id, "succeeded", "completed", report, 100, std::nullopt, std::nullopt);
        auto done = checkpoint;
        done.stage = "completed";
        done.updated_at = utc_now_text();
        write_refresh_checkpoint(state, backup_folder, done);
        remove_refresh_work_dir(docs_root, job_id);
        return;
    }

    // Files the agent is asked to write start absent, so nothing of an
    // earlier run (or planted) passes for this run's answer.
    std::error_code ec;
    fs::remove(report_file, ec);
    fs::remove(progress_file, ec);

    RefreshAgentRequest request;
    request.job_id = job_id;
    request.product_name = product.name;
    request.access_url = product.access_url;
    request.target_language = language;
    request.project_root = project_root;
    request.docs_root = docs_root;
    request.backup_folder = backup_folder;
    request.work_folder = work_folder;
    request.progress_file = progress_file;
    request.report_file = report_file;
    // The request lists the pending images only, while total_images below counts the whole scan,
    // so list size and total differ on a resumed job.
    for (const auto& image : pending) {
        const auto text = to_forward_slash_path(image);
        request.images.push_back({text, find_image_chapter(chapters, text)});
    }
    request.total_images = total;
    request.completed_images = completed;
    request.total_documents = document_total;
    request.completed_documents = checkpoint.processed_documents;

    // Starts as an error; each path that reaches the settling below has replaced it, by the
    // runner's result or by the caught error.
    RefreshRunResult result = ApiError(502, "screenshotRefresh.codexFailed");
    try {
        result = runner.run(state, request);
    } catch (const ApiError& error) {
        // Shut-down: nothing is settled or restored here; the task applies
        // the recovery transition, which keeps what the agent replaced.
        if (error.code() == kRefreshInterrupted) throw;
        result = error;
    }

    // The row is read again here because a cancel may have been requested while the agent ran.
    settle_refresh_run(state, reload(state, job_id), job_id, language, docs_root, backup_folder, report_file, pending,
                       result);

    // Read once more, since settling has just written the status and the report that the merge
    // builds on.
    const auto final_row = reload(state, job_id);
    // An unreadable stored report counts as an empty one, so the merge can still work from the
    // checkpoint and the progress file.
    const auto stored_report = parse_stored_refresh_report(final_row.report_json).value_or(ScreenshotRefreshReport{});
    // The progress file the agent left: it was removed before the agent started.
    const auto progress = read_small_json_file(progress_file);
    // The stored report speaks for the pending images only; the checkpoint from before the run
    // supplies those finished earlier, and the result is laid over the full scan.
    const auto merged = merge_refresh_batch_results(images, checkpoint, stored_report, progress, docs_root, backup_folder);
    ScreenshotRefreshReport final_report;
    final_report.started_at = stored_report.started_at;
    final_report.finished_at = utc_now_text();
    final_report.target_language = final_row.target_language;
    final_report.items = merged;
    final_report.summary = count_refresh_items_by_status(merged);
    // The whole report is replaced below, so the dismissed failures must be copied or they would
    // be lost.
    final_report.dismissed_failures = stored_report.dismissed_failures;
    const auto final_checkpoint = refresh_checkpoint_from_items(job_id, language, docs_root, merged, final_row.status);
    write_refresh_checkpoint(state, backup_folder, final_checkpoint);
    jobs::JobPatch merge;
    if (final_row.status == "succeeded") {
        merge.progress = 100;
    } else {
        const auto settled = static_cast<std::int64_t>(count_finished_refresh_items(final_checkpoint.items));
        // Same scale as before the run: a failed job with 25 of 40 images settled shows 10 + 25 *
        // 80 / 40 = 60. The cap on `settled` keeps the value at 90 or less.
        merge.progress = total == 0 ? 10 : 10 + std::min(settled, total) * 80 / total;
    }
    // Status, stage, error code and raw_report are left out of this patch, so they stay as
    // settled.
    merge.steps.emplace(serialize_refresh_report(final_report));
    // The job is settled by now: its final report and counts still land.
    update_and_publish_refresh_job(state, job_id, merge, jobs::JobGuard::any);
    store_refresh_document_counts(state, job_id, final_checkpoint.processed_documents, final_checkpoint.total_documents);
    // Comes last because the merge reads the progress file from this folder. A shut-down skips it
    // by rethrowing, which leaves that file for recover_refresh_job.
    remove_refresh_work_dir(docs_root, job_id);
}

// Ends a job whose run was cut short: saves what was achieved in the checkpoint, removes the work
// folder, then marks the row failed with `error_code`. Replaced images are not restored, so a
// resumed run can build on them.
void recover_refresh_job(const AppState& state, const db::ScreenshotRefreshJobRow& row, std::string_view error_code) {
    try {
        const auto product = find_refresh_job_product(state, row.product_id);
        const auto docs_root = refresh_docs_root(state, product);
        const auto backup_folder = refresh_backup_dir(docs_root, row.id);
        std::error_code ec;
        std::vector<fs::path> images;
        // A run stopped before its backup has nothing to compare with, so the checkpoint step is
        // skipped. symlink_status does not follow a link, so a link in the folder's place does not
        // count as a directory.
        if (fs::is_directory(fs::symlink_status(backup_folder, ec))) {
            try {
                images = scan_document_images(docs_root);
            } catch (const ApiError&) {
                // A failed scan costs the checkpoint update but must not stop the job from being
                // marked failed.
                images.clear();
            }
        }
        if (!images.empty()) {
            auto checkpoint = update_refresh_checkpoint(row.id, row.target_language, docs_root, backup_folder, images,
                                                        read_refresh_checkpoint(backup_folder), "failed");
            // The progress file may be newer than the stored checkpoint, so it is applied before
            // the checkpoint is written and before the work folder goes.
            apply_refresh_progress_to_checkpoint(
                checkpoint, read_small_json_file(refresh_work_dir(docs_root, row.id) / kProgressFileName), docs_root,
                backup_folder);
            write_refresh_checkpoint(state, backup_folder, checkpoint);
            store_refresh_document_counts(state, row.id, checkpoint.processed_documents, checkpoint.total_documents);
            jobs::JobPatch patch;
            patch.progress = refresh_progress_percent(count_finished_refresh_items(checkpoint.items),
                                                      static_cast<std::int64_t>(images.size()));
            // Goes out under the active guard, so it has to precede the patch that marks the job
            // failed.
            update_and_publish_refresh_job(state, row.id, patch);
        }
        remove_refresh_work_dir(docs_root, row.id);
    } catch (const ApiError& error) {
        // With the product gone there is no docs root to work on, but the row must still be
        // settled below. Other errors end the recovery here.
        if (error.code() != "product.notFound") throw;
    }
    jobs::JobPatch interrupted;
    interrupted.status = "failed";
    interrupted.stage = "failed";
    interrupted.error_code.emplace(error_code);
    jobs::patch_job(state, kRefreshJobs, row.id, interrupted);
    // Whoever follows the job sees it end, not the last progress published
    // above while it still read as active.
    try {
        // Loads the row afresh because `row` still holds the values from before the patches.
        // Publishing for a missing product throws, which is harmless now that the job is settled.
        if (const auto settled = load_refresh_job_row(state, row.id)) publish_screenshot_refresh_job(state, *settled);
    } catch (const ApiError& error) {
        if (error.code() != "product.notFound") throw;
    }
}

}  // namespace qorva::screenshot_refresh
