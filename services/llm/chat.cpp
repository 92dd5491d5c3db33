/*
 * Turns typed chat messages into the JSON a provider reads, and the provider's answer back into
 * text and tool calls. request_chat_completion is the full path: build_llm_request_body writes the
 * body, send_llm_request does the exchange and throws when it fails, and the readers here pick the
 * text, tool calls and usage out of the first choice. Tool calls read from an answer can go out
 * again in a later message through serialize_tool_call.
 */
#include "services/llm/chat.hpp"

#include "services/llm/llm_client.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

// Accepts arguments sent as JSON text or as a plain JSON value. A string is taken as it is, since
// writing it as JSON would quote it a second time; null gives empty text, the same as when the
// member is left off.
std::string arguments_text(const Json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    // Compact; the answer was read with members sorted by name, and the
    // record copy keeps that order.
    return to_json_text(value);
}

// Each record is an object, or the array of its member values in order, in
// which only a function's trailing "arguments" may be left off.
ToolCallFunction read_function(const Json& value, const std::string& path) {
    const RecordReader reader(value, "ToolCallFunction", {"name", "arguments"}, path);
    ToolCallFunction function;
    function.name = reader.required<std::string>("name");
    if (const Json* arguments = reader.find("arguments")) function.arguments = arguments_text(*arguments);
    return function;
}

ToolCall read_tool_call(const Json& value, const std::string& path) {
    const RecordReader reader(value, "ToolCall", {"id", "type", "function"}, path);
    ToolCall call;
    call.id = reader.required<std::string>("id");
    // Without a type in the record the call keeps the default "function" set in ToolCall.
    if (auto type = reader.optional<std::string>("type")) call.type = std::move(*type);
    call.function = reader.required_record("function", read_function);
    return call;
}

std::string joined_texts(const std::vector<LlmContentPart>& parts) {
    std::string text;
    // A flag rather than a test for empty text, so an empty first part still counts: the parts ""
    // and "a" give "\na". Image parts are skipped and add no line break.
    bool first = true;
    for (const auto& part : parts) {
        if (const auto* t = std::get_if<LlmTextPart>(&part)) {
            if (!first) text.push_back('\n');
            text += t->text;
            first = false;
        }
    }
    return text;
}

// Builds one entry of "messages". Without multimodal the text parts are joined into one string and
// images are dropped, so a message holding just an image goes out with the content "".
nlohmann::json wire_message(const LlmMessage& message, bool multimodal) {
    nlohmann::json wire = nlohmann::json::object();
    wire["role"] = message.role;
    // A tool result returns early: its content is a string even with no parts, and it carries
    // neither images nor tool calls.
    if (message.role == "tool") {
        wire["tool_call_id"] = message.tool_call_id ? nlohmann::json(*message.tool_call_id) : nlohmann::json(nullptr);
        wire["content"] = joined_texts(message.content);
        return wire;
    }
    // No parts at all gives null, as for an assistant message that consists of tool calls alone.
    if (message.content.empty()) {
        wire["content"] = nullptr;
    } else if (multimodal) {
        nlohmann::json parts = nlohmann::json::array();
        for (const auto& part : message.content) {
            if (const auto* t = std::get_if<LlmTextPart>(&part)) {
                parts.push_back({{"type", "text"}, {"text", t->text}});
            } else {
                parts.push_back(
                    {{"type", "image_url"}, {"image_url", {{"url", std::get<LlmImageUrlPart>(part).url}}}});
            }
        }
        wire["content"] = std::move(parts);
    } else {
        wire["content"] = joined_texts(message.content);
    }
    // The member is left out, not sent as an empty array, when there are no calls.
    if (!message.tool_calls.empty()) {
        nlohmann::json calls = nlohmann::json::array();
        for (const auto& call : message.tool_calls) calls.push_back(serialize_tool_call(call));
        wire["tool_calls"] = std::move(calls);
    }
    return wire;
}

}  // namespace

LlmMessage llm_system_message(std::string text) {
    return LlmMessage{"system", {LlmTextPart{std::move(text)}}, {}, std::nullopt};
}

LlmMessage llm_user_message(std::vector<LlmContentPart> parts) {
    return LlmMessage{"user", std::move(parts), {}, std::nullopt};
}

nlohmann::json serialize_tool_call_function(const ToolCallFunction& function) {
    return {{"name", function.name}, {"arguments", function.arguments}};
}

// The arguments stay a JSON string inside the JSON, so {"a":1} is sent as quoted text and not as a
// nested object.
nlohmann::json serialize_tool_call(const ToolCall& call) {
    return {{"id", call.id}, {"type", call.type}, {"function", serialize_tool_call_function(call.function)}};
}

nlohmann::json build_llm_request_body(const ModelConfig& config, const LlmChatRequest& request) {
    nlohmann::json body = nlohmann::json::object();
    body["model"] = config.model;
    nlohmann::json messages = nlohmann::json::array();
    for (const auto& message : request.messages) messages.push_back(wire_message(message, config.use_multimodal));
    body["messages"] = std::move(messages);
    if (request.temperature) body["temperature"] = *request.temperature;
    if (request.max_tokens) body["max_tokens"] = *request.max_tokens;
    if (request.response_format) body["response_format"] = *request.response_format;
    if (request.tools) body["tools"] = *request.tools;
    if (request.tool_choice) body["tool_choice"] = *request.tool_choice;
    // Merged last, so the configured options win over the request's own fields: a request
    // temperature of 0.2 with a configured 0.7 sends 0.7. Only the model and the messages cannot
    // be replaced.
    merge_request_options(body, config.request_options, {"model", "messages"});
    return body;
}

// Array parts are joined with nothing between them, unlike joined_texts: [{"text":"a"}, "b",
// {"text":5}] gives "ab", because a "text" that is not a string is passed over.
std::optional<std::string> message_content_text(const nlohmann::json& content) {
    if (content.is_string()) return content.get<std::string>();
    if (!content.is_array()) return std::nullopt;
    std::string text;
    for (const auto& element : content) {
        if (element.is_object()) {
            if (const auto member = element.find("text"); member != element.end() && member->is_string()) {
                text += member->get_ref<const std::string&>();
            }
        } else if (element.is_string()) {
            text += element.get_ref<const std::string&>();
        }
    }
    if (text.empty()) return std::nullopt;
    return text;
}

std::vector<ToolCall> read_tool_calls(const nlohmann::json& value) {
    try {
        return read_record_list(Json(value), "", read_tool_call);
    } catch (const JsonShapeError& error) {
        // Gives callers one error type for a malformed list, which request_chat_completion rewords
        // as an invalid response.
        throw ToolCallReadError(error.what());
    }
}

LlmChatCompletion request_chat_completion(OutboundHttpClient& client, const ModelConfig& config,
                                          const LlmChatRequest& request, std::stop_token stop) {
    const nlohmann::json body = build_llm_request_body(config, request);
    nlohmann::json answer = send_llm_request(client, config, "chat/completions", "chat", body, std::move(stop));

    static const nlohmann::json::json_pointer kMessage("/choices/0/message");
    // Asked first because at() would throw the library's own exception, not an LlmError, for an
    // answer such as {"choices":[]}.
    if (!answer.contains(kMessage)) throw LlmError::invalid_response("missing choices[0].message");
    const nlohmann::json& message = answer.at(kMessage);

    LlmChatCompletion completion;
    // A message that is not an object leaves the completion empty and is refused by the check
    // below.
    if (message.is_object()) {
        if (const auto content = message.find("content"); content != message.end()) {
            completion.content = message_content_text(*content).value_or(std::string());
        }
        // null means the provider sent no tool calls
        if (const auto calls = message.find("tool_calls"); calls != message.end() && !calls->is_null()) {
            try {
                completion.tool_calls = read_tool_calls(*calls);
            } catch (const ToolCallReadError& error) {
                throw LlmError::invalid_response(std::string("invalid tool_calls: ") + error.what());
            }
        }
    }
    // Either part alone is enough: null content with one tool call passes, while content of "  "
    // without calls is refused. The trim is for the test only; the stored content keeps its white
    // space.
    if (trim_white_space(completion.content).empty() && completion.tool_calls.empty()) {
        throw LlmError::invalid_response("missing choices[0].message.content and tool_calls");
    }
    if (answer.is_object()) {
        if (const auto usage = answer.find("usage"); usage != answer.end()) completion.usage = *usage;
    }
    // Must stay last, since message refers into answer and is not usable once answer has been
    // moved from. What the completion needs has been copied out by now.
    completion.answer = std::move(answer);
    return completion;
}

}  // namespace qorva
