// The screenshot refresh job on the job floor: its kind (rows of
// screenshot_refresh_job, the event "screenshot-refresh.updated"), its view
// brought up to date from the checkpoint and the agent's progress file, the
// reports of its run, what the routes call and its start-up recovery.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/product.hpp"
#include "db/screenshot_refresh_job.hpp"
#include "services/jobs/job.hpp"
#include "services/jobs/recovery.hpp"
#include "services/jobs/task.hpp"
#include "services/screenshot_refresh/records.hpp"

namespace qorva {

struct ScreenshotRefreshJobView {
    std::string id;
    std::int64_t product_id = 0;
    std::string target_language;
    std::string status;
    std::string stage;
    std::int64_t progress = 0;
    std::optional<std::string> current_item;
    std::int64_t total_documents = 0;
    std::int64_t processed_documents = 0;
    bool resumable = false;
    std::optional<Json> report;  // the stored report, any JSON value
    std::optional<std::string> raw_report;
    std::optional<std::string> error_code;
    std::string created_at;
    std::string updated_at;
};

Json to_json(const ScreenshotRefreshJobView& view);

}  // namespace qorva

namespace qorva::screenshot_refresh {

inline constexpr jobs::JobKind kRefreshJobs{
    .name = "screenshot-refresh",
    .table = {.name = "screenshot_refresh_job", .steps_column = "report_json", .records_cancel = true},
    .log_target = "qorva::services::screenshot_refresh",
    .label = "screenshot refresh",
};
// A resumed job's task says so when it ends with an error.
inline constexpr std::string_view kRefreshResumeErrorLine =
    "screenshot refresh resume ended with an error code={code} description={description} job_id={id}";

inline constexpr std::size_t kMaxRefreshImages = 1000;

using db::ScreenshotRefreshJobRow;

// 404 "product.notFound".
db::ProductRow find_refresh_job_product(const AppState& state, std::int64_t product_id);
std::filesystem::path refresh_docs_root(const AppState& state, const db::ProductRow& product);
// The row by id alone (deleted rows too); nothing when there is none.
std::optional<ScreenshotRefreshJobRow> load_refresh_job_row(const AppState& state, const std::string& job_id);

// The patch (the report in its steps, current_item and raw_report among its
// columns) lands under `guard`; the row then held is published. A settled
// job's final report and counts are written with JobGuard::any. 404
// "screenshotRefresh.notFound".
ScreenshotRefreshJobView update_and_publish_refresh_job(const AppState& state, const std::string& job_id,
                                                        const jobs::JobPatch& patch,
                                                        jobs::JobGuard guard = jobs::JobGuard::active);
// The documents' counts, the processed ones clamped to the total.
ScreenshotRefreshJobView store_refresh_document_counts(const AppState& state, const std::string& job_id,
                                                       std::int64_t processed, std::int64_t total);

ScreenshotRefreshJobView screenshot_refresh_job_view(const ScreenshotRefreshJobRow& row);
ScreenshotRefreshJobView load_screenshot_refresh_job_view(const AppState& state, const ScreenshotRefreshJobRow& row);
// Nothing is published for a product that is gone: 404 "product.notFound".
ScreenshotRefreshJobView publish_screenshot_refresh_job(const AppState& state, const ScreenshotRefreshJobRow& row);

// Rebuilds the checkpoint from the images on disk, the stored checkpoint and
// the progress file, writes it, and brings the row's progress and counts in line.
ScreenshotRefreshCheckpoint reconcile_refresh_checkpoint(const AppState& state, const ScreenshotRefreshJobRow& row,
                                                         const std::filesystem::path& docs_root,
                                                         const std::filesystem::path& backup_folder);

std::string validate_refresh_target_language(const db::ProductRow& product,
                                             const std::optional<std::string>& target_language);

// The view of the queued job, already published, its task started.
ScreenshotRefreshJobView start_screenshot_refresh(const AppState& state, std::int64_t product_id,
                                                  const std::optional<std::string>& target_language, bool resume);
std::optional<ScreenshotRefreshJobView> latest_screenshot_refresh_job(const AppState& state, std::int64_t product_id);
ScreenshotRefreshJobView get_screenshot_refresh_job(const AppState& state, std::int64_t product_id,
                                                    const std::string& job_id);
ScreenshotRefreshJobView cancel_screenshot_refresh_job(const AppState& state, std::int64_t product_id,
                                                       const std::string& job_id);
ScreenshotRefreshJobView dismiss_screenshot_refresh_failures(const AppState& state, std::int64_t product_id,
                                                             const std::string& job_id,
                                                             const std::vector<std::string>& images);

// The job's task: its run (`resumed` when it carries on an earlier one), the
// settling of a job the run left active, and the refresh service's count of
// the task from now until all that is done.
jobs::JobTask screenshot_refresh_task(const AppState& state, const std::string& job_id, bool resumed);
// That task run here, for a job whose task is not registered.
void screenshot_refresh_job_task(const AppState& state, const std::string& job_id, bool resumed);

// Every live "queued" or "running" job becomes failed
// "screenshotRefresh.interrupted" with its checkpoint brought up to date.
jobs::JobRecovery refresh_job_recovery();

}  // namespace qorva::screenshot_refresh
