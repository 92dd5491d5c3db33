// One chat completion that a cancellation token can abandon, for the
// background runs that call the model and must stop when their task does.
#pragma once

#include <string>
#include <variant>

#include "core/tasks.hpp"
#include "services/llm/chat.hpp"
#include "services/llm/llm_client.hpp"

namespace qorva {

class OutboundHttpClient;

struct LlmChatCancelled {};
// The answer's text, its failure, or cancelled.
using LlmChatOutcome = std::variant<std::string, LlmError, LlmChatCancelled>;

// The call is abandoned as soon as the token fires; a token fired by the
// time the call returns wins over its answer. Any other exception of the
// call is read as an invalid response.
LlmChatOutcome chat_until_cancelled(OutboundHttpClient& client, const ModelConfig& model,
                                    const LlmChatRequest& request, const CancellationToken& token);

}  // namespace qorva
