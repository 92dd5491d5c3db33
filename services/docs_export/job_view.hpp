// A docs export job as the routes answer it and "docs-export.updated" carries it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva {

class RealtimeHub;

struct DocsExportJobView {
    std::string id;
    std::int64_t product_id = 0;
    std::string language;
    std::string default_theme;
    std::string base_path;
    bool include_website = false;
    std::string status;
    std::string stage;
    std::uint8_t progress = 0;
    std::optional<std::string> file_name;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
};

Json to_json(const DocsExportJobView& view);

// Stores "docs-export.updated" as the job's latest snapshot ("docs-export:" + id) and broadcasts it.
void publish_docs_export_updated(RealtimeHub& hub, const DocsExportJobView& job);

}  // namespace qorva
