// Where a session stands, told from what is stored, and whether its browser
// or device can still be used: what an agent resuming the work may rely on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/bridge/observation.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

struct CaptureTarget;

struct ResumeOutput {
    std::int64_t session_id = 0;
    std::optional<std::int64_t> last_completed_sequence;
    std::optional<std::int64_t> ir_revision;
    std::optional<std::string> ir_scenario_id;
    std::optional<std::int32_t> ir_step_index;
    std::optional<std::string> last_page_signature;
    std::vector<std::string> uncertain_request_ids;
    std::int64_t evidence_high_watermark = 0;
    bool browser_available = false;
    bool requires_restart = true;
    std::optional<Observation> observed;
    std::optional<std::string> message;
};

// `granted_here` is false when the caller's token was known only from the
// database; `live_bridge` is the session's bridge in this process, if any.
ResumeOutput build_resume_summary(const AppState& state, std::int64_t session_id, bool granted_here,
                                  const CaptureTarget* live_bridge);
Json serialize_resume_output(const ResumeOutput& output);

}  // namespace qorva::exploration
