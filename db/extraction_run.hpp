// Row record of table extraction_run: one requirement extraction run of a project.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

// Keeps the progress, result and failure details of one run as plain values. The three chunk
// counters are independent numbers, and the struct does not enforce that processed and failed
// chunks stay within the total.
struct ExtractionRunRow {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    // Starts at 0 here; the schema's default of 1 applies when an insert leaves the column out.
    std::int64_t version = 0;
    std::string status;
    std::string mode;
    std::optional<std::string> stage;
    std::int64_t total_chunks = 0;
    std::int64_t processed_chunks = 0;
    std::int64_t failed_chunks = 0;
    std::optional<std::string> failure_reason;
    std::optional<std::string> result_json;
    std::optional<std::string> chunk_failures_json;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;

    static const RowTable<ExtractionRunRow>& table();
};

ExtractionRunRow read_extraction_run_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
