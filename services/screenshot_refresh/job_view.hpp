// A screenshot refresh job as the routes answer it and "screenshot-refresh.updated" carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva {

class RealtimeHub;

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

// Stores "screenshot-refresh.updated" as the job's latest snapshot ("screenshot-refresh:" + id) and broadcasts it.
void publish_screenshot_refresh_updated(RealtimeHub& hub, const ScreenshotRefreshJobView& job);

}  // namespace qorva
