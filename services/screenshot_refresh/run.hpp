// The body of one refresh job: claim the queued job, back the originals up,
// build or resume the checkpoint, hand every pending image to one agent run,
// settle what the agent did, and merge it all into the final report.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "db/screenshot_refresh_job.hpp"
#include "services/screenshot_refresh/agent.hpp"
#include "services/screenshot_refresh/records.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::screenshot_refresh {

using RefreshRunResult = std::variant<ApiError, RefreshAgentOutcome>;

// Throws ApiError only for the failures that leave the row as it was (row
// gone, database, checkpoint writes); the job's own failures are stored.
void run_screenshot_refresh_job(const AppState& state, const std::string& job_id, RefreshAgentRunner& runner);

void settle_refresh_run(const AppState& state, const db::ScreenshotRefreshJobRow& reloaded, const std::string& job_id,
                        const std::string& target_language, const std::filesystem::path& docs_root,
                        const std::filesystem::path& backup_folder, const std::filesystem::path& report_file,
                        const std::vector<std::filesystem::path>& pending, const RefreshRunResult& result);

void finish_refresh_job(const AppState& state, const std::string& job_id, const std::string& status,
                        const std::string& stage, const ScreenshotRefreshReport& report, std::int64_t progress,
                        const std::optional<std::string>& raw_report, const std::optional<std::string>& error_code);
void fail_refresh_job_not_started(const AppState& state, const std::string& job_id, const std::string& target_language,
                                  const ApiError& error);

}  // namespace qorva::screenshot_refresh

namespace qorva::screenshot_refresh {

// What start-up does for a job left "queued" or "running": the checkpoint
// brought up to date (when the backup folder and images exist), the counts
// and progress stored, the work folder removed, and the row marked failed
// "screenshotRefresh.interrupted" (or `error_code`: what ended the run, as
// its end was announced) and published. Touches no process. Throws ApiError.
void recover_refresh_job(const AppState& state, const db::ScreenshotRefreshJobRow& row,
                         std::string_view error_code = "screenshotRefresh.interrupted");

}  // namespace qorva::screenshot_refresh
