// A refresh job's row: finding it and its product, patching it, its live
// view (brought up to date from the checkpoint and the agent's progress
// file) and the "screenshot-refresh.updated" event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/screenshot_refresh_job.hpp"
#include "services/screenshot_refresh/job_view.hpp"
#include "services/screenshot_refresh/records.hpp"

namespace qorva::screenshot_refresh {

using db::ScreenshotRefreshJobRow;

struct RefreshJobPatch {
    std::optional<std::string> status;
    std::optional<std::string> stage;
    std::optional<std::int64_t> progress;
    std::optional<std::string> current_item;
    std::optional<std::string> report_json;
    std::optional<std::string> raw_report;
    std::optional<std::string> error_code;
};

// 404 "product.notFound".
db::ProductRow find_refresh_job_product(const AppState& state, std::int64_t product_id);
// The live job of the product; 404 "screenshotRefresh.notFound".
ScreenshotRefreshJobRow find_screenshot_refresh_job(const AppState& state, const std::string& job_id,
                                                    std::int64_t product_id);
// The row by id alone (deleted rows too); nothing when there is none.
std::optional<ScreenshotRefreshJobRow> load_refresh_job_row(const AppState& state, const std::string& job_id);
// Progress clamped to 0..100, updated_at always. 404 "screenshotRefresh.notFound".
ScreenshotRefreshJobRow update_refresh_job_status(const AppState& state, const std::string& job_id,
                                                  const RefreshJobPatch& patch);
ScreenshotRefreshJobRow store_refresh_job_outcome(const AppState& state, const std::string& job_id,
                                                  std::int64_t processed, std::int64_t total);

ScreenshotRefreshJobView screenshot_refresh_job_view(const ScreenshotRefreshJobRow& row);
ScreenshotRefreshJobView load_screenshot_refresh_job_view(const AppState& state, const ScreenshotRefreshJobRow& row);
ScreenshotRefreshJobView publish_screenshot_refresh_job(const AppState& state, const ScreenshotRefreshJobRow& row);
ScreenshotRefreshJobView update_and_publish_refresh_job(const AppState& state, const std::string& job_id,
                                                        const RefreshJobPatch& patch);
ScreenshotRefreshJobView store_refresh_document_counts(const AppState& state, const std::string& job_id,
                                                       std::int64_t processed, std::int64_t total);

// Rebuilds the checkpoint from the images on disk, the stored checkpoint and
// the progress file, writes it, and brings the row's progress and counts in line.
ScreenshotRefreshCheckpoint reconcile_refresh_checkpoint(const AppState& state, const ScreenshotRefreshJobRow& row,
                                                         const std::filesystem::path& docs_root,
                                                         const std::filesystem::path& backup_folder);

std::filesystem::path refresh_docs_root(const AppState& state, const db::ProductRow& product);

// One pooled connection for a unit of work; database failures become 500
// "internal.error" (logged), ApiErrors pass unchanged.
template <class Work>
auto with_refresh_db(const AppState& state, Work&& work) {
    try {
        auto connection = state.db->acquire();
        return std::forward<Work>(work)(*connection);
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
}


}  // namespace qorva::screenshot_refresh
