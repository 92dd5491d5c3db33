// Starting or resuming a refresh job, the operations behind its routes
// (latest, one job, cancel, dismiss failures) and the start-up recovery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/product.hpp"
#include "services/screenshot_refresh/job_view.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::screenshot_refresh {

inline constexpr std::size_t kMaxRefreshImages = 1000;

std::string validate_refresh_target_language(const db::ProductRow& product,
                                             const std::optional<std::string>& target_language);

// The job view of the queued job, already published, its task posted.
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

// Every live "queued" or "running" job becomes failed
// "screenshotRefresh.interrupted" with its checkpoint brought up to date.
std::size_t recover_screenshot_refresh_jobs(const AppState& state);

}  // namespace qorva::screenshot_refresh
