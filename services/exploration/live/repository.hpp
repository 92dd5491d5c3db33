// The session row around the live view: recovery after a restart, saving
// the view, evidence files of a session, and the action ledger lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/exploration_action.hpp"
#include "services/exploration/live/views.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

// "The server was interrupted and the browser closed; the current scenario
// can be continued, starting again from its setup."
inline constexpr std::string_view kResumeMessage = "服务端已中断，浏览器已关闭；可以继续当前场景，从它的 setup 重新开始。";

struct RecoveredExploration {
    ExplorationStateView view;
    // The session stood in a stage (paused, waiting for the user or running).
    bool resumable = false;
};

// Marks busy sessions interrupted (rows by id) with their running stages,
// closes open recordings, and returns the view of the first such session.
std::optional<RecoveredExploration> recover_interrupted_explorations(const AppState& state);
// Writes the view into its session row; nothing without a session id.
void save_exploration_session(const AppState& state, const ExplorationStateView& view);
// The bytes of evidence/<product>/<session>/<relative path>, or none when
// the session, the path or the file is not acceptable.
std::optional<std::string> read_evidence_file(const AppState& state, std::int64_t session_id, std::string_view relative_path);
std::optional<db::ExplorationActionRow> find_action_ledger_entry(const AppState& state, std::int64_t session_id,
                                                                 const std::string& request_id);

}  // namespace qorva::exploration
