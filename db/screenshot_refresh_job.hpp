// Row record of table screenshot_refresh_job: a job that replaces a project's document screenshots with another language's.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

// A new field also needs an entry in table(): without one it is neither read nor written, and
// RowChange::set throws for it.
struct ScreenshotRefreshJobRow {
    std::string id;
    std::int64_t product_id = 0;
    std::string target_language;
    std::string status;
    std::string stage;
    std::int64_t progress = 0;
    std::optional<std::string> current_item;
    std::int64_t total_documents = 0;
    std::int64_t processed_documents = 0;
    std::optional<std::string> report_json;
    std::optional<std::string> raw_report;
    std::optional<std::string> error_code;
    // Any nonzero stored integer reads as true, but a write stores 1.
    bool cancel_requested = false;
    std::string created_at;
    std::string updated_at;
    std::string created_by;
    std::string updated_by;
    bool disabled = false;
    bool deleted = false;

    static const RowTable<ScreenshotRefreshJobRow>& table();
};

// The statement must stand on a result row. With prefix "job_", the id is looked up as "job_id"; a
// missing column throws.
ScreenshotRefreshJobRow read_screenshot_refresh_job_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
