// One extraction run as a background task: the product's requirement
// material, chunked, read by the model chunk by chunk (or by the heading
// rules), merged and stored on the run's row. The row is the only place the
// rest of the system sees progress.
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

inline constexpr std::string_view kExtractionTaskKind = "extraction";

// The reason a run without a model gives when the default model exists but
// has no key for its provider on another host.
inline constexpr std::string_view kNoModelKeyReason = "默认模型未设置 API 密钥，未发送资料，已使用规则模式";

// The task body. Whatever happens (an error, an exception, cancellation) the
// row ends up ended and the registry entry ("extraction", run id) is finished.
// `rule_reason`, for a run without a model, says why no model is used; it
// leads the run's failure reason.
void extraction_task(const AppState& state, std::optional<ModelConfig> model, CancellationToken token,
                     std::int64_t product_id, std::int64_t run_id,
                     std::optional<std::string> rule_reason = std::nullopt);

// Returns normally also when cancelled or when the row no longer takes
// writes; throws ApiError.
void run_extraction(const AppState& state, const std::optional<ModelConfig>& model, const CancellationToken& token,
                    std::int64_t product_id, std::int64_t run_id,
                    const std::optional<std::string>& rule_reason = std::nullopt);

}  // namespace qorva::extraction
