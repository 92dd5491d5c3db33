// The session row around the live view: recovery after a restart, saving
// the view, evidence files of a session, and the action ledger lookup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The sessions and recordings a previous run left busy, found at start-up
// (a read), and the view of the one to show: the marks can be written later
// when another program holds the database, and then touch these rows only.
struct InterruptedExplorations {
    std::vector<std::string> recordings;  // open recordings, by id
    struct Busy {
        std::int64_t id = 0;
        std::string status;  // as found: a row that moved on since is left alone
        bool resumable = false;
    };
    std::vector<Busy> sessions;  // by id
    std::optional<RecoveredExploration> shown;
    std::string now;
};
InterruptedExplorations find_interrupted_explorations(const AppState& state);
// Marks those sessions interrupted with their running stages and closes
// those recordings, in one transaction; a row that left the state it was
// found in is left as it is.
void mark_interrupted_explorations(const AppState& state, const InterruptedExplorations& found);
// Both: marks busy sessions interrupted (rows by id) with their running
// stages, closes open recordings, and returns the view of the first such session.
std::optional<RecoveredExploration> recover_interrupted_explorations(const AppState& state);
// Writes the view into its session row; nothing without a session id.
void save_exploration_session(const AppState& state, const ExplorationStateView& view);
// The bytes of evidence/<product>/<session>/<relative path>, or none when
// the session, the path or the file is not acceptable.
std::optional<std::string> read_evidence_file(const AppState& state, std::int64_t session_id, std::string_view relative_path);
std::optional<db::ExplorationActionRow> find_action_ledger_entry(const AppState& state, std::int64_t session_id,
                                                                 const std::string& request_id);

}  // namespace qorva::exploration
