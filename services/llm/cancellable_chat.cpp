/*
 * Runs one chat completion and turns its result or any std::exception into an outcome value,
 * checking the token before and after the call.
 */
#include "services/llm/cancellable_chat.hpp"

#include <exception>
#include <optional>

namespace qorva {

LlmChatOutcome chat_until_cancelled(OutboundHttpClient& client, const ModelConfig& model,
                                    const LlmChatRequest& request, const CancellationToken& token) {
    if (token.is_cancelled()) return LlmChatCancelled{};
    std::optional<LlmChatOutcome> outcome;
    try {
        outcome = request_chat_completion(client, model, request, token.stop_token()).content;
    } catch (const LlmError& error) {
        outcome = error;
    } catch (const std::exception& error) {
        outcome = LlmError::invalid_response(error.what());
    }
    // An abandoned send surfaces above as a request error; this check replaces it with
    // LlmChatCancelled.
    if (token.is_cancelled()) return LlmChatCancelled{};
    return std::move(*outcome);
}

}  // namespace qorva
