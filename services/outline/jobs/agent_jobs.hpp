// The two outline jobs that run the coding agent: the full generation from
// the product's project folder and the scoped adjustment of one module or
// feature. Each reads the outline, runs the agent without holding the
// docs-root lock, then reads the outline again under the lock, merges the
// answer in memory and saves it once as a new draft revision.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "services/outline/jobs/codex_run.hpp"
#include "services/outline/versions/view.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::outline {

struct OutlineJobInput {
    std::int64_t product_id = 0;
    std::optional<std::string> notes;  // used as given
    bool supplement_code = false;      // the "supplementCode" scan policy
    ProgressSink progress;
    // Polled while the agent runs: true ends it (the caller went away).
    std::function<bool()> abandoned;
};

// Both throw ApiError; a failure leaves the stored outline as it was.
OutlineView run_outline_generation(const AppState& state, const OutlineJobInput& input);
OutlineView run_outline_adjustment(const AppState& state, const OutlineJobInput& input, std::int64_t scope_node_id);

}  // namespace qorva::outline
