// Chat completions: messages, the request body, one "chat/completions" call
// and the reading of its answer, tool calls included.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/llm/model_config.hpp"

namespace qorva {

class OutboundHttpClient;

struct ToolCallFunction {
    std::string name;
    // The call's arguments as JSON text, never parsed here.
    std::string arguments;
    bool operator==(const ToolCallFunction&) const = default;
};

struct ToolCall {
    std::string id;
    std::string type = "function";
    ToolCallFunction function;
    bool operator==(const ToolCall&) const = default;
};

struct LlmTextPart {
    std::string text;
};
struct LlmImageUrlPart {
    std::string url;
};
using LlmContentPart = std::variant<LlmTextPart, LlmImageUrlPart>;

struct LlmMessage {
    std::string role;  // "system", "user", "assistant" or "tool"
    std::vector<LlmContentPart> content;
    std::vector<ToolCall> tool_calls;
    std::optional<std::string> tool_call_id;
};

struct LlmChatRequest {
    std::vector<LlmMessage> messages;
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    std::optional<nlohmann::json> response_format;
    std::optional<nlohmann::json> tools;
    std::optional<nlohmann::json> tool_choice;
};

struct LlmChatCompletion {
    std::string content;
    std::vector<ToolCall> tool_calls;
    std::optional<nlohmann::json> usage;
    nlohmann::json answer;
};

// A malformed tool-call list; what() is the reader's reason.
class ToolCallReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

LlmMessage llm_system_message(std::string text);
LlmMessage llm_user_message(std::vector<LlmContentPart> parts);

nlohmann::json serialize_tool_call_function(const ToolCallFunction& function);
nlohmann::json serialize_tool_call(const ToolCall& call);

nlohmann::json build_llm_request_body(const ModelConfig& config, const LlmChatRequest& request);

// One "chat/completions" call; throws LlmError.
LlmChatCompletion request_chat_completion(OutboundHttpClient& client, const ModelConfig& config,
                                          const LlmChatRequest& request, std::stop_token stop = {});

// The text of an answer's "content": a text as it is, or the concatenated
// texts of an array of parts; nothing for anything else or an empty result.
std::optional<std::string> message_content_text(const nlohmann::json& content);

// Reads a list of tool calls; throws ToolCallReadError.
std::vector<ToolCall> read_tool_calls(const nlohmann::json& value);

}  // namespace qorva
