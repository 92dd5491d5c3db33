// One agent-loop exploration of an outline node: the live view and stage
// row set up, the session bridge with its token, the prompt, the codex
// agent run and supervised (narration forwarded, work outside the project
// stopping the run), the answer checked and the run committed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/exploration/agent_loop/context_record.hpp"
#include "services/exploration/agent_codex/codex_narration.hpp"
#include "services/exploration/runs/stage.hpp"

namespace qorva {
struct AppState;
struct ExplorationStateView;
class CancellationToken;
class SocketAddress;
}  // namespace qorva

namespace qorva::exploration {

struct SharedRunner;
struct ExplorationStartPlan;

AgentLoopTargetInput agent_loop_start_from_plan(const ExplorationStartPlan& plan);

// The exploration MCP endpoint on the server's own address; a wildcard
// bind address is reached through 127.0.0.1.
std::string agent_loop_mcp_url(const SocketAddress& bind_address);

// 64 lower-case hexadecimal digits of 32 random bytes.
std::string new_agent_loop_token();

// The boundary watch: the first note that shows work outside the project
// is kept and stops the run. Safe from any thread.
class BoundaryWatch {
public:
    // True when this note is a violation (the first one is kept).
    bool observe(const CodexProgressNote& note);
    std::optional<std::string> violation() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> first_;
};

// Returns the stage's final status (succeeded) or throws ApiError.
StageStatus run_agent_loop(const AppState& state, ExplorationStateView& working, AgentLoopTargetInput start,
                           const std::optional<std::string>& extra_notes, const std::shared_ptr<SharedRunner>& runner,
                           const CancellationToken& token);

// The automatic exploration's agent loop, handed to the exploration service at start-up.
StageStatus launch_agent_loop(const AppState& state, const ExplorationStartPlan& plan,
                              const std::optional<std::string>& extra_notes, ExplorationStateView& working,
                              const std::shared_ptr<SharedRunner>& runner, const CancellationToken& token);

}  // namespace qorva::exploration
