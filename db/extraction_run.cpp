/*
 * Ties extraction_run columns to ExtractionRunRow members and delegates row reads to read_row,
 * keeping column names in one place.
 */
#include "db/extraction_run.hpp"

namespace qorva::db {

const RowTable<ExtractionRunRow>& ExtractionRunRow::table() {
    using R = ExtractionRunRow;
    // Created on the first call and shared by later ones. Renaming a column means changing its
    // string here as well as the schema, because a mismatch compiles without complaint.
    static const RowTable<R> table{"extraction_run", {
        {"id", &R::id},
        {"product_id", &R::product_id},
        {"version", &R::version},
        {"status", &R::status},
        {"mode", &R::mode},
        {"stage", &R::stage},
        {"total_chunks", &R::total_chunks},
        {"processed_chunks", &R::processed_chunks},
        {"failed_chunks", &R::failed_chunks},
        {"failure_reason", &R::failure_reason},
        {"result_json", &R::result_json},
        {"chunk_failures_json", &R::chunk_failures_json},
        {"started_at", &R::started_at},
        {"finished_at", &R::finished_at},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
    }};
    return table;
}

ExtractionRunRow read_extraction_run_row(const Statement& statement, std::string_view prefix) {
    return read_row<ExtractionRunRow>(statement, prefix);
}

}  // namespace qorva::db
