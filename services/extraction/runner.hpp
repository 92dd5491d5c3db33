// Requirement extraction runs as the routes see them: start one for a
// product, list, show, read the result, cancel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "db/extraction_run.hpp"
#include "db/product.hpp"
#include "services/extraction/result.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::extraction {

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
    std::vector<ChunkFailure> chunk_failures;
    std::optional<ExtractionNodeCounts> node_counts;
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

}  // namespace qorva::extraction
