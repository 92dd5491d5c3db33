// One extraction run as a background task: the product's requirement
// material, chunked, read by the model chunk by chunk (or by the heading
// rules), merged and stored on the run's row. The row is the only place the
// rest of the system sees progress.
#pragma once

#include <cstdint>
#include <optional>

#include "core/tasks.hpp"
#include "services/llm/model_config.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::extraction {

inline constexpr std::string_view kExtractionTaskKind = "extraction";

// The task body. Whatever happens (an error, an exception, cancellation) the
// row ends up ended and the registry entry ("extraction", run id) is finished.
void extraction_task(const AppState& state, std::optional<ModelConfig> model, CancellationToken token,
                     std::int64_t product_id, std::int64_t run_id);

// Returns normally also when cancelled or when the row no longer takes
// writes; throws ApiError.
void run_extraction(const AppState& state, const std::optional<ModelConfig>& model, const CancellationToken& token,
                    std::int64_t product_id, std::int64_t run_id);

}  // namespace qorva::extraction
