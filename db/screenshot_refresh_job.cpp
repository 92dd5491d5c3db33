/*
 * Maps the job record's fields to column names in one table, built on the first call and shared by
 * all later ones, and reads records through it by column name.
 */
#include "db/screenshot_refresh_job.hpp"

namespace qorva::db {

const RowTable<ScreenshotRefreshJobRow>& ScreenshotRefreshJobRow::table() {
    using R = ScreenshotRefreshJobRow;
    // Order matters: the first entry is the key, and an entry's position is its bit in the change
    // masks, so status, at index 3, is bit 8. Each name must stand beside its own field.
    static const RowTable<R> table{"screenshot_refresh_job", {
        {"id", &R::id},
        {"product_id", &R::product_id},
        {"target_language", &R::target_language},
        {"status", &R::status},
        {"stage", &R::stage},
        {"progress", &R::progress},
        {"current_item", &R::current_item},
        {"total_documents", &R::total_documents},
        {"processed_documents", &R::processed_documents},
        {"report_json", &R::report_json},
        {"raw_report", &R::raw_report},
        {"error_code", &R::error_code},
        {"cancel_requested", &R::cancel_requested},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"created_by", &R::created_by},
        {"updated_by", &R::updated_by},
        {"disabled", &R::disabled},
        {"deleted", &R::deleted},
    }};
    return table;
}

ScreenshotRefreshJobRow read_screenshot_refresh_job_row(const Statement& statement, std::string_view prefix) {
    return read_row<ScreenshotRefreshJobRow>(statement, prefix);
}

}  // namespace qorva::db
