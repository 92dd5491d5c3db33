// Every change to a stored extraction run after its creation: one guarded
// UPDATE that only lands while the row is live and still queued or running,
// so a run that was cancelled, failed by start-up recovery or finished is
// immune to late writes from a task that is still winding down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "services/extraction/result.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::extraction {

// Absent members leave their column alone; the nullable columns take
// std::optional<std::optional<…>> so that a caller can write NULL.
struct ExtractionRunPatch {
    using Nullable = std::optional<std::optional<std::string>>;
    std::optional<std::int64_t> total_chunks;
    std::optional<std::int64_t> processed_chunks;
    std::optional<std::int64_t> failed_chunks;
    std::optional<std::string> status;
    std::optional<std::string> stage;
    std::optional<std::string> mode;
    Nullable failure_reason;
    Nullable result_json;
    Nullable chunk_failures_json;
    Nullable started_at;
    Nullable finished_at;
};

// Rows changed (0 or 1); updated_at always moves on a row that accepts the
// write. Throws ApiError "internal.error" on a database failure.
std::int64_t update_extraction_run(const AppState& state, std::int64_t run_id, const ExtractionRunPatch& patch);

std::int64_t update_extraction_progress(const AppState& state, const std::string& stage, std::int64_t run_id,
                                        std::int64_t processed, std::int64_t failed, std::int64_t total);

// The final write: stage "done", processed = total, the result and failures
// as JSON, finished_at now, failure_reason NULL when none is given.
std::int64_t finish_extraction_run(const AppState& state, std::int64_t run_id, const std::string& status,
                                   const std::string& mode, const ExtractionResult& result,
                                   const std::vector<ChunkFailure>& chunk_failures, std::int64_t total,
                                   std::int64_t failed, const std::optional<std::string>& failure_reason);

}  // namespace qorva::extraction
