// The steps of one extraction run: the product's requirement material,
// chunked, read by the model chunk by chunk (or by the heading rules), merged
// and stored on the run's row. The row is the only place the rest of the
// system sees progress.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/tasks.hpp"
#include "services/llm/model_config.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::extraction {

// Returns normally also when cancelled or when the row no longer takes
// writes; throws ApiError.
void run_extraction(const AppState& state, const std::optional<ModelConfig>& model, const CancellationToken& token,
                    std::int64_t product_id, std::int64_t run_id,
                    const std::optional<std::string>& rule_reason = std::nullopt);

}  // namespace qorva::extraction
