/*
 * Writes changes to an extraction run's row through a single UPDATE statement built from whichever
 * patch members are set. The progress and finish functions only fill a patch and hand it to the
 * general update, so the guard on the row's status applies to them as well. The returned row count
 * is how callers learn that the run no longer takes writes.
 */
#include "services/extraction/run_updates.hpp"

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/pool.hpp"

namespace qorva::extraction {
namespace {

// Adds the placeholder and its value together, which keeps the two in the same order. The column
// name goes into the SQL text as it is, so pass only fixed names, never outside input.
void assign(std::string& sql, std::vector<db::DbValue>& params, std::string_view column, db::DbValue value) {
    sql += std::string(column) + " = ?, ";
    params.push_back(std::move(value));
}

template <class T>
void assign_if(std::string& sql, std::vector<db::DbValue>& params, std::string_view column, const std::optional<T>& value) {
    if (value) assign(sql, params, column, *value);
}

// Three cases: an absent outer value leaves the column alone, an absent inner value writes NULL,
// and a present inner value writes the text.
void assign_nullable(std::string& sql, std::vector<db::DbValue>& params, std::string_view column,
                     const ExtractionRunPatch::Nullable& value) {
    if (!value) return;
    if (*value) {
        assign(sql, params, column, **value);
    } else {
        assign(sql, params, column, std::monostate{});
    }
}

}  // namespace

std::int64_t update_extraction_run(const AppState& state, std::int64_t run_id, const ExtractionRunPatch& patch) {
    std::string sql = "UPDATE extraction_run SET ";
    std::vector<db::DbValue> params;
    assign_if(sql, params, "status", patch.status);
    assign_if(sql, params, "stage", patch.stage);
    assign_if(sql, params, "mode", patch.mode);
    assign_if(sql, params, "total_chunks", patch.total_chunks);
    assign_if(sql, params, "processed_chunks", patch.processed_chunks);
    assign_if(sql, params, "failed_chunks", patch.failed_chunks);
    assign_nullable(sql, params, "failure_reason", patch.failure_reason);
    assign_nullable(sql, params, "result_json", patch.result_json);
    assign_nullable(sql, params, "chunk_failures_json", patch.chunk_failures_json);
    assign_nullable(sql, params, "started_at", patch.started_at);
    assign_nullable(sql, params, "finished_at", patch.finished_at);
    // Each assignment above ends in a comma, and this fixed last one closes the list, so even an
    // empty patch gives valid SQL. The WHERE clause sees the status from before the update: a
    // patch that moves "running" to "succeeded" still lands, and the next write then changes 0
    // rows.
    sql += "updated_at = ? WHERE id = ? AND deleted = 0 AND status IN ('queued', 'running')";
    // The time and then the id must be added last, matching the two final placeholders.
    params.emplace_back(utc_now_text());
    params.emplace_back(run_id);
    // Acquiring the connection is inside the try as well, so a failure there reaches the caller as
    // the same internal error.
    try {
        auto connection = state.db->acquire();
        return connection->execute(sql, params);
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
}

std::int64_t update_extraction_progress(const AppState& state, const std::string& stage, std::int64_t run_id,
                                        std::int64_t processed, std::int64_t failed, std::int64_t total) {
    ExtractionRunPatch patch;
    patch.total_chunks = total;
    patch.processed_chunks = processed;
    patch.failed_chunks = failed;
    patch.stage = stage;
    return update_extraction_run(state, run_id, patch);
}

std::int64_t finish_extraction_run(const AppState& state, std::int64_t run_id, const std::string& status,
                                   const std::string& mode, const ExtractionResult& result,
                                   const std::vector<ChunkFailure>& chunk_failures, std::int64_t total,
                                   std::int64_t failed, const std::optional<std::string>& failure_reason) {
    ExtractionRunPatch patch;
    // Both texts are made before anything is written, so a failure here leaves the row untouched
    // and still active.
    try {
        patch.result_json.emplace(extraction_result_text(result));
        patch.chunk_failures_json.emplace(chunk_failures_text(chunk_failures));
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    patch.total_chunks = total;
    // Failed chunks count as processed: 5 chunks with 2 failures are stored as processed 5, failed
    // 2.
    patch.processed_chunks = total;
    patch.failed_chunks = failed;
    patch.status = status;
    patch.stage = "done";
    patch.mode = mode;
    // The outer value is always set here, so a missing reason clears the column instead of keeping
    // an older text.
    patch.failure_reason.emplace(failure_reason);
    patch.finished_at.emplace(utc_now_text());
    return update_extraction_run(state, run_id, patch);
}

}  // namespace qorva::extraction
