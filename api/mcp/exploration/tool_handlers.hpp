// The bodies of the exploration tools, each inside the common frame: its
// arguments read first, then the call's bridge context, then its work.
// Each returns the call result (success or error form).
#pragma once

#include "core/json.hpp"
#include "http/mcp/transport.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::exploration {

Json qorva_observe_handler(const AppState& state, const McpToolCall& call);
Json qorva_resume_handler(const AppState& state, const McpToolCall& call);
Json qorva_screenshot_handler(const AppState& state, const McpToolCall& call);
Json qorva_act_handler(const AppState& state, const McpToolCall& call);
Json qorva_act_batch_handler(const AppState& state, const McpToolCall& call);
Json qorva_verify_handler(const AppState& state, const McpToolCall& call);
Json qorva_progress_handler(const AppState& state, const McpToolCall& call);
Json qorva_edit_identifier_handler(const AppState& state, const McpToolCall& call);
Json qorva_cache_handler(const AppState& state, const McpToolCall& call);
Json qorva_reset_handler(const AppState& state, const McpToolCall& call);
Json qorva_write_document_handler(const AppState& state, const McpToolCall& call);
Json qorva_finish_handler(const AppState& state, const McpToolCall& call);

}  // namespace qorva::exploration
