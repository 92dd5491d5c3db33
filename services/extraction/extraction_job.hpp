// The extraction run on the job floor: its kind (rows of extraction_run; no
// event, the row is the only place progress is seen), its view, what the
// routes call, the writes of a run's steps and its task. A run interrupted
// by a stop of the server is failed by the database's start-up recovery.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/tasks.hpp"
#include "db/extraction_run.hpp"
#include "db/product.hpp"
#include "services/extraction/reasons.hpp"
#include "services/extraction/result.hpp"
#include "services/jobs/job.hpp"
#include "services/llm/model_config.hpp"

namespace qorva::extraction {

inline constexpr jobs::JobKind kExtractionJobs{
    .name = "extraction",
    .table = {.name = "extraction_run", .progress_column = {}, .error_code_column = {},
              .reason_column = "failure_reason", .integer_id = true},
    .log_target = "qorva::services::extraction::runner",
    .error_line = "extraction runner failed run_id={id} code={code} description={description}",
    .error_level = jobs::JobLogLevel::error,
};
inline constexpr std::string_view kExtractionTaskKind = kExtractionJobs.name;

struct ExtractionRunView {
    std::int64_t id = 0;
    std::int64_t version = 0;
    std::string status;
    std::string stage;
    std::optional<std::string> mode;
    std::int64_t total_chunks = 0;
    std::int64_t processed_chunks = 0;
    std::int64_t failed_chunks = 0;
    std::string created_at;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> failure_reason;
    // The reason's parts by code (left out when a part is not one the run writes).
    std::vector<LocalizedMessage> failure_reason_i18n;
    std::vector<ChunkFailure> chunk_failures;
    std::optional<ExtractionNodeCounts> node_counts;
    // From the result: the documents of the material the run did not read.
    std::optional<OmittedProjectDocuments> omitted_documents;
    // From the result: the documents the model did not read to the end.
    std::optional<OmittedProjectDocuments> chunk_limit_documents;
    // From the result: the documents read with passages of an untold encoding.
    std::optional<OmittedProjectDocuments> untold_documents;
};

// Every key always written, absent values as null.
Json to_json(const ExtractionRunView& view);
Json to_json(const std::vector<ExtractionRunView>& views);

// Never fails: unreadable JSON columns show as no failures and no counts.
ExtractionRunView extraction_run_view(const db::ExtractionRunRow& row);

// 404 "product.notFound" for a missing or deleted product.
db::ProductRow load_extraction_product(const AppState& state, std::int64_t product_id);
// 404 "extraction.runNotFound", also for a run of another product.
db::ExtractionRunRow find_extraction_run(const AppState& state, std::int64_t product_id, std::int64_t run_id);

// The product's active run when there is one; otherwise a new queued run
// (mode "model" with a default model, "rule" without) and its task. 400
// "extraction.noContext" without requirement material.
ExtractionRunView start_extraction_run(const AppState& state, std::int64_t product_id);
// Newest first; limit 50 by default, at most 200, at least 1.
std::vector<ExtractionRunView> list_extraction_runs(const AppState& state, std::int64_t product_id,
                                                    std::optional<std::uint64_t> limit);
ExtractionRunView get_extraction_run(const AppState& state, std::int64_t product_id, std::int64_t run_id);
// 409 "extraction.resultUnavailable" while the run has no readable result.
ExtractionResult get_extraction_result(const AppState& state, std::int64_t product_id, std::int64_t run_id);
// Stops an active run and marks it cancelled; an ended run is answered as it is.
ExtractionRunView cancel_extraction_run(const AppState& state, std::int64_t product_id, std::int64_t run_id);

// A run's writes: each lands only while the run is live and queued or
// running (1), or changes nothing (0); updated_at always moves on a row that
// takes it. The run's own columns (mode, counts, result, times) go in the
// patch's columns. Throws ApiError "internal.error" on a database failure.
std::int64_t update_extraction_run(const AppState& state, std::int64_t run_id, const jobs::JobPatch& patch);
std::int64_t update_extraction_progress(const AppState& state, const std::string& stage, std::int64_t run_id,
                                        std::int64_t processed, std::int64_t failed, std::int64_t total);
// The final write: stage "done", processed = total, the result and failures
// as JSON, finished_at now, failure_reason NULL when none is given.
std::int64_t finish_extraction_run(const AppState& state, std::int64_t run_id, const std::string& status,
                                   const std::string& mode, const ExtractionResult& result,
                                   const std::vector<ChunkFailure>& chunk_failures, std::int64_t total,
                                   std::int64_t failed, const std::optional<std::string>& failure_reason);

// The task body. Whatever happens (an error, an exception, cancellation) the
// row ends up ended and the registry entry ("extraction", run id) is finished.
// `rule_reason`, for a run without a model, says why no model is used; it
// leads the run's failure reason.
void extraction_task(const AppState& state, std::optional<ModelConfig> model, CancellationToken token,
                     std::int64_t product_id, std::int64_t run_id,
                     std::optional<std::string> rule_reason = std::nullopt);

}  // namespace qorva::extraction
