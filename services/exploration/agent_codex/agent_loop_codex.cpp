#include "services/exploration/agent_codex/agent_loop_codex.hpp"

#include "core/error.hpp"
#include "core/secret_index.hpp"
#include "core/tasks.hpp"
#include "services/llm/billing.hpp"
#include "services/agent/agent_request.hpp"
#include "services/agent/codex_launch.hpp"

namespace qorva::exploration {

std::string_view agent_loop_output_schema() {
    static constexpr std::string_view kSchema = R"({
  "type": "object",
  "additionalProperties": false,
  "required": ["summary", "scenarios", "documentSaved", "remainingGaps"],
  "properties": {
    "summary": {"type": "string", "minLength": 1, "maxLength": 2000},
    "scenarios": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["scenarioId", "title", "status", "summary", "gaps"],
        "properties": {
          "scenarioId": {"type": "string"},
          "title": {"type": "string"},
          "status": {"type": "string", "enum": ["succeeded", "partial", "removed", "skipped"]},
          "summary": {"type": "string"},
          "gaps": {
            "type": "array",
            "items": {
              "type": "object",
              "additionalProperties": false,
              "required": ["description", "reason"],
              "properties": {
                "description": {"type": "string", "maxLength": 500},
                "reason": {"type": "string", "maxLength": 500}
              }
            }
          }
        }
      }
    },
    "documentSaved": {"type": "boolean"},
    "remainingGaps": {
      "type": "array",
      "items": {
        "type": "object",
        "additionalProperties": false,
        "required": ["description", "reason"],
        "properties": {
          "description": {"type": "string", "maxLength": 500},
          "reason": {"type": "string", "maxLength": 500}
        }
      }
    }
  }
}
)";
    return kSchema;
}

StructuredCodexRequest agent_loop_codex_request(const agent::CodexLaunch& launch, const AgentLoopCodexCall& call,
                                                const CancellationToken& cancel) {
    StructuredCodexRequest request;
    request.mcp_server = McpServerSpec{"qorva", call.mcp_url, std::string(kAgentLoopTokenVariable), 20, 300};
    request.timeout = call.time_limit;
    request.reasoning_effort = launch.reasoning_mode == AgentReasoningMode::Low ? "low" : "medium";
    request.env = {{"QORVA_EXPLORATION_SESSION_ID", std::to_string(call.session_id)},
                   {"QORVA_EXPLORATION_STAGE", "agent-loop"},
                   {std::string(kAgentLoopTokenVariable), call.token}};
    request.progress = call.progress;
    request.network_access = true;
    request.cancel = &cancel;
    request.secrets_to_mask = call.secrets_to_mask;
    return request;
}

AgentLoopCodexAnswer run_agent_loop_codex(const agent::CodexLaunch& launch, const AgentLoopCodexCall& call,
                                          const CancellationToken& cancel) {
    if (cancel.is_cancelled()) return {true, Json(), std::nullopt};
    const auto request = agent_loop_codex_request(launch, call, cancel);
    auto outcome = run_codex_for_json(launch, request, agent_loop_output_schema(), call.prompt);
    // The agent's answer and its failure become the run's rows, gaps and
    // log lines: none keeps a secret the run knows, whole or in part.
    const auto index = [&call] { return SecretIndex(call.secrets_to_mask ? call.secrets_to_mask() : std::vector<std::string>()); };
    if (auto* answer = std::get_if<CodexJsonOutput>(&outcome)) {
        mask_json_texts(answer->value, index(), MaskStyle::Reading);
        return {false, std::move(answer->value), std::move(answer->thread_id)};
    }
    const auto& failure = std::get<CodexRunFailure>(outcome);
    if (failure.cancelled) return {true, Json(), std::nullopt};
    if (failure.billing || is_billing_error(failure.text)) throw model_billing_required_error(launch.model);
    if (failure.code == agent::kModelUnreachableCode) throw bad_gateway(agent::kModelUnreachableCode);
    throw bad_gateway_with_detail("exploration.codexFailed", index().masked(failure.text, MaskStyle::Reading));
}

}  // namespace qorva::exploration
