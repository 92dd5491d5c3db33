#include "services/llm/chat.hpp"

#include "services/llm/llm_client.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

std::string kind_of(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string: return "string " + value.dump();
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "value";
    }
}

[[noreturn]] void fail(const std::string& path, const std::string& reason) {
    throw ToolCallReadError(path.empty() ? reason : path + ": " + reason);
}

[[noreturn]] void fail_type(const std::string& path, const nlohmann::json& found, std::string_view expected) {
    fail(path, "invalid type: " + kind_of(found) + ", expected " + std::string(expected));
}

std::string read_string(const nlohmann::json& value, const std::string& path) {
    if (!value.is_string()) fail_type(path, value, "a string");
    return value.get<std::string>();
}

std::string arguments_text(const nlohmann::json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump();  // compact, object members in name order
}

ToolCallFunction read_function(const nlohmann::json& value, const std::string& path) {
    ToolCallFunction function;
    if (value.is_array()) {
        if (value.empty()) fail(path, "invalid length 0, expected struct ToolCallFunction with 2 elements");
        if (value.size() > 2) fail(path, "trailing elements: expected struct ToolCallFunction with 2 elements");
        function.name = read_string(value[0], path + "[0]");
        if (value.size() == 2) function.arguments = arguments_text(value[1]);
        return function;
    }
    if (!value.is_object()) fail_type(path, value, "struct ToolCallFunction");
    const auto name = value.find("name");
    if (name == value.end()) fail(path, "missing field `name`");
    function.name = read_string(*name, path + ".name");
    if (const auto arguments = value.find("arguments"); arguments != value.end()) {
        function.arguments = arguments_text(*arguments);
    }
    return function;
}

ToolCall read_tool_call(const nlohmann::json& value, const std::string& path) {
    ToolCall call;
    if (value.is_array()) {
        if (value.size() != 3) {
            fail(path, "invalid length " + std::to_string(value.size()) + ", expected struct ToolCall with 3 elements");
        }
        call.id = read_string(value[0], path + "[0]");
        if (!value[1].is_null()) call.type = read_string(value[1], path + "[1]");
        call.function = read_function(value[2], path + "[2]");
        return call;
    }
    if (!value.is_object()) fail_type(path, value, "struct ToolCall");
    const auto id = value.find("id");
    if (id == value.end()) fail(path, "missing field `id`");
    call.id = read_string(*id, path + ".id");
    if (const auto type = value.find("type"); type != value.end() && !type->is_null()) {
        call.type = read_string(*type, path + ".type");
    }
    const auto function = value.find("function");
    if (function == value.end()) fail(path, "missing field `function`");
    call.function = read_function(*function, path + ".function");
    return call;
}

std::string joined_texts(const std::vector<LlmContentPart>& parts) {
    std::string text;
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

nlohmann::json wire_message(const LlmMessage& message, bool multimodal) {
    nlohmann::json wire = nlohmann::json::object();
    wire["role"] = message.role;
    if (message.role == "tool") {
        wire["tool_call_id"] = message.tool_call_id ? nlohmann::json(*message.tool_call_id) : nlohmann::json(nullptr);
        wire["content"] = joined_texts(message.content);
        return wire;
    }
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
    merge_request_options(body, config.request_options, {"model", "messages"});
    return body;
}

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
    if (!value.is_array()) fail_type("", value, "a sequence");
    std::vector<ToolCall> calls;
    calls.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) calls.push_back(read_tool_call(value[i], "[" + std::to_string(i) + "]"));
    return calls;
}

LlmChatCompletion request_chat_completion(OutboundHttpClient& client, const ModelConfig& config,
                                          const LlmChatRequest& request, std::stop_token stop) {
    const nlohmann::json body = build_llm_request_body(config, request);
    nlohmann::json answer = send_llm_request(client, config, "chat/completions", "chat", body, std::move(stop));

    static const nlohmann::json::json_pointer kMessage("/choices/0/message");
    if (!answer.contains(kMessage)) throw LlmError::invalid_response("missing choices[0].message");
    const nlohmann::json& message = answer.at(kMessage);

    LlmChatCompletion completion;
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
    if (trim_white_space(completion.content).empty() && completion.tool_calls.empty()) {
        throw LlmError::invalid_response("missing choices[0].message.content and tool_calls");
    }
    if (answer.is_object()) {
        if (const auto usage = answer.find("usage"); usage != answer.end()) completion.usage = *usage;
    }
    completion.answer = std::move(answer);
    return completion;
}

}  // namespace qorva
