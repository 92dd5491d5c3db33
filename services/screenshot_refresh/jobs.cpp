/*
 * Reads and patches refresh job rows, and builds the view of a job from its row plus the files in
 * its work and backup folders. Updates go to the database first; the publishing functions then
 * pass the resulting row on to have its view built and broadcast. For a failed job, building the
 * view also reconciles the checkpoint, which can write both the checkpoint file and the row. The
 * row is therefore the stored state, while the checkpoint supplies fresher counts and progress for
 * active and failed jobs.
 */
#include "services/screenshot_refresh/jobs.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "realtime/hub.hpp"
#include "services/docs_store/layout.hpp"
#include "services/screenshot_refresh/batch.hpp"
#include "services/screenshot_refresh/images.hpp"

namespace qorva::screenshot_refresh {
namespace fs = std::filesystem;

namespace {

// Works on the caller's connection, so an update reads and writes its row through one pooled
// connection. The lookup is by id alone and does not filter on the deleted flag.
ScreenshotRefreshJobRow require_row(db::Connection& connection, const std::string& job_id) {
    auto row = db::find_row<ScreenshotRefreshJobRow>(connection, db::DbValue{job_id});
    if (!row) throw not_found("screenshotRefresh.notFound");
    return std::move(*row);
}

}  // namespace

fs::path refresh_docs_root(const AppState& state, const db::ProductRow& product) {
    return docs_store::resolve_project_docs_paths(state, product).root;
}

db::ProductRow find_refresh_job_product(const AppState& state, std::int64_t product_id) {
    return with_refresh_db(state, [&](db::Connection& connection) {
        auto rows = db::select_rows<db::ProductRow>(connection, "WHERE id = ? AND deleted = 0", {product_id});
        if (rows.empty()) throw not_found("product.notFound");
        return std::move(rows.front());
    });
}

ScreenshotRefreshJobRow find_screenshot_refresh_job(const AppState& state, const std::string& job_id,
                                                    std::int64_t product_id) {
    return with_refresh_db(state, [&](db::Connection& connection) {
        // The product id is part of the condition, so a job that belongs to another product gives
        // the same 404 as one that does not exist.
        auto rows = db::select_rows<ScreenshotRefreshJobRow>(
            connection, "WHERE id = ? AND product_id = ? AND deleted = 0", {job_id, product_id});
        if (rows.empty()) throw not_found("screenshotRefresh.notFound");
        return std::move(rows.front());
    });
}

std::optional<ScreenshotRefreshJobRow> load_refresh_job_row(const AppState& state, const std::string& job_id) {
    return with_refresh_db(state, [&](db::Connection& connection) {
        return db::find_row<ScreenshotRefreshJobRow>(connection, db::DbValue{job_id});
    });
}

ScreenshotRefreshJobRow update_refresh_job_status(const AppState& state, const std::string& job_id,
                                                  const RefreshJobPatch& patch) {
    return with_refresh_db(state, [&](db::Connection& connection) {
        auto row = require_row(connection, job_id);
        auto change = db::RowChange<ScreenshotRefreshJobRow>::from_row(row);
        using R = ScreenshotRefreshJobRow;
        // An unset patch field leaves its column alone. A patch can therefore give current_item,
        // report_json, raw_report or error_code a new value, but cannot set them back to null.
        if (patch.status) change.set(&R::status, *patch.status);
        if (patch.stage) change.set(&R::stage, *patch.stage);
        // For example, 140 is stored as 100 and -5 as 0.
        if (patch.progress) change.set(&R::progress, std::clamp<std::int64_t>(*patch.progress, 0, 100));
        if (patch.current_item) change.set(&R::current_item, patch.current_item);
        if (patch.report_json) change.set(&R::report_json, patch.report_json);
        if (patch.raw_report) change.set(&R::raw_report, patch.raw_report);
        if (patch.error_code) change.set(&R::error_code, patch.error_code);
        change.set(&R::updated_at, utc_now_text());
        db::update_row(connection, change);
        return change.values();
    });
}

ScreenshotRefreshJobRow store_refresh_job_outcome(const AppState& state, const std::string& job_id,
                                                  std::int64_t processed, std::int64_t total) {
    return with_refresh_db(state, [&](db::Connection& connection) {
        auto row = require_row(connection, job_id);
        auto change = db::RowChange<ScreenshotRefreshJobRow>::from_row(row);
        using R = ScreenshotRefreshJobRow;
        // The total is settled first because it is the upper bound of the clamp below, and
        // std::clamp needs a bound that is not under 0. With processed 7 and total 5 the row gets
        // 5 of 5; with total -3 it gets 0 of 0.
        const std::int64_t stored_total = total < 1 ? 0 : total;
        change.set(&R::total_documents, stored_total);
        change.set(&R::processed_documents, std::clamp<std::int64_t>(processed, 0, stored_total));
        change.set(&R::updated_at, utc_now_text());
        db::update_row(connection, change);
        return change.values();
    });
}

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
    // A row without a report leaves view.report empty, which load_screenshot_refresh_job_view
    // later takes as the sign to build one. The resumable flag is not set here and keeps its
    // default of false.
    if (row.report_json) view.report = sorted_json_value(*row.report_json);
    view.raw_report = row.raw_report;
    view.error_code = row.error_code;
    view.created_at = row.created_at;
    view.updated_at = row.updated_at;
    return view;
}

// Starts from the stored row and replaces parts of it with what the files say. An active job is
// only read; a failed one is reconciled first, which may write. Any other status, such as
// "succeeded", is answered from the row without touching the disk.
ScreenshotRefreshJobView load_screenshot_refresh_job_view(const AppState& state, const ScreenshotRefreshJobRow& row) {
    auto view = screenshot_refresh_job_view(row);
    const bool active = row.status == "queued" || row.status == "running";
    const bool failed = row.status == "failed";
    if (!active && !failed) return view;
    fs::path docs_root;
    try {
        docs_root = refresh_docs_root(state, find_refresh_job_product(state, row.product_id));
    } catch (const ApiError&) {
        // A job whose product is gone can still be viewed, with the stored values only.
        return view;
    }
    const auto backup_folder = refresh_backup_dir(docs_root, row.id);
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder does not count as the backup
    // folder. An error or a missing path also ends here, because the error code overload does not
    // throw.
    if (!fs::is_directory(fs::symlink_status(backup_folder, ec))) return view;
    const auto progress_path = refresh_work_dir(docs_root, row.id) / kProgressFileName;
    if (active) {
        const auto checkpoint = read_refresh_checkpoint(backup_folder);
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
        // The row is read again because the caller's copy may be older than the database, and
        // reconciling compares the row's counts with the checkpoint. A job deleted meanwhile
        // throws here and falls back to the stored view.
        const auto reloaded = find_screenshot_refresh_job(state, row.id, row.product_id);
        checkpoint = reconcile_refresh_checkpoint(state, reloaded, docs_root, backup_folder);
    } catch (const ApiError&) {
        return base;
    }
    if (view.report) {
        // The stored report is replaced only when it can be parsed and the marking returns true;
        // otherwise its JSON stays exactly as it was stored.
        if (auto report = report_from_json(*view.report); report && mark_unfinished_refresh_items(*report, checkpoint)) {
            view.report = refresh_report_to_json_value(*report);
        }
    }
    // Active jobs have returned by now, so only a failed job can be shown as resumable, and only
    // while its checkpoint has pending items.
    view.resumable = refresh_checkpoint_has_pending(checkpoint);
    // The view was filled before the reconcile, so counts and progress are taken from the
    // checkpoint instead of the older row.
    view.total_documents = checkpoint.total_documents;
    view.processed_documents = checkpoint.processed_documents;
    view.progress = checkpoint_live_percent(checkpoint);
    if (!view.report) {
        view.report = refresh_report_to_json_value(build_live_refresh_report(
            row.target_language, row.id, checkpoint, read_small_json_file(progress_path), docs_root));
    }
    return view;
}

ScreenshotRefreshJobView publish_screenshot_refresh_job(const AppState& state, const ScreenshotRefreshJobRow& row) {
    // Nothing is published for a product that is gone: 404 "product.notFound".
    find_refresh_job_product(state, row.product_id);
    // The view is built even without a hub, since callers use the returned value.
    auto view = load_screenshot_refresh_job_view(state, row);
    if (state.hub) publish_screenshot_refresh_updated(*state.hub, view);
    return view;
}

ScreenshotRefreshJobView update_and_publish_refresh_job(const AppState& state, const std::string& job_id,
                                                        const RefreshJobPatch& patch) {
    // The patch is stored before publishing checks the product, so a 404 "product.notFound" from
    // here can come after the row has already changed.
    return publish_screenshot_refresh_job(state, update_refresh_job_status(state, job_id, patch));
}

ScreenshotRefreshJobView store_refresh_document_counts(const AppState& state, const std::string& job_id,
                                                       std::int64_t processed, std::int64_t total) {
    return publish_screenshot_refresh_job(state, store_refresh_job_outcome(state, job_id, processed, total));
}

// The steps build on each other: scan the images, merge them with the stored checkpoint, apply the
// progress file, and only then write. The saved checkpoint thus includes the latest progress, and
// the row is compared with that final state.
ScreenshotRefreshCheckpoint reconcile_refresh_checkpoint(const AppState& state, const ScreenshotRefreshJobRow& row,
                                                         const fs::path& docs_root, const fs::path& backup_folder) {
    const auto images = scan_document_images(docs_root);
    auto checkpoint = update_refresh_checkpoint(row.id, row.target_language, docs_root, backup_folder, images,
                                                read_refresh_checkpoint(backup_folder), row.stage);
    apply_refresh_progress_to_checkpoint(
        checkpoint, read_small_json_file(refresh_work_dir(docs_root, row.id) / kProgressFileName), docs_root,
        backup_folder);
    write_refresh_checkpoint(state, backup_folder, checkpoint);
    const auto percent = refresh_progress_percent(count_finished_refresh_items(checkpoint.items),
                                                  static_cast<std::int64_t>(images.size()));
    const bool counts_match = row.processed_documents == checkpoint.processed_documents &&
                              row.total_documents == checkpoint.total_documents;
    // A row that already agrees is not written, so its updated_at stays put. With 3 of 10 stored
    // and 4 of 10 in the checkpoint, both updates below run. A succeeded row with matching counts
    // is left alone even if its progress differs.
    if (!counts_match || (row.status != "succeeded" && row.progress != percent)) {
        RefreshJobPatch patch;
        patch.progress = percent;
        // These are the updates that do not publish. The publishing ones would build the view
        // again, which for a failed job leads back into this function. Each call takes its own
        // connection, so the progress and the counts are stored as two separate writes.
        update_refresh_job_status(state, row.id, patch);
        store_refresh_job_outcome(state, row.id, checkpoint.processed_documents, checkpoint.total_documents);
    }
    return checkpoint;
}

}  // namespace qorva::screenshot_refresh
