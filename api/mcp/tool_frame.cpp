#include "api/mcp/tool_frame.hpp"

#include <string_view>

namespace qorva {

McpRpcError argument_error(const JsonShapeError& fault) {
    std::string description = fault.what();
    if (fault.path() && !fault.path()->empty()) description = *fault.path() + ": " + description;
    return McpRpcError(kMcpInvalidParams, "failed to deserialize parameters: " + description);
}

Json to_tool_result(const Json& value) {
    std::string text;
    try {
        text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& failure) {
        return to_tool_error_result(internal_error_from(failure));
    }
    return mcp_text_result(std::move(text), false);
}

Json to_tool_error_result(const ApiError& error) {
    return mcp_text_result(to_json_text(Json{{"code", error.code()}, {"message", error.message()}}), true);
}

Json run_tool_body(const std::function<Json()>& body) {
    Json value;
    try {
        value = body();
    } catch (const McpRpcError&) {
        throw;
    } catch (...) {
        return to_tool_error_result(error_from_exception(std::current_exception()));
    }
    return to_tool_result(value);
}

std::optional<std::string> bearer_token(const HttpRequest& request) {
    constexpr std::string_view kAuthorization = "Authorization";
    // lower_bound: the first of repeated headers (find may give any of them)
    const auto found = request.headers.lower_bound(kAuthorization);
    if (found == request.headers.end() || HeaderNameLess{}(kAuthorization, found->first)) return std::nullopt;
    const std::string& value = found->second;
    for (const unsigned char byte : value) {
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    if (!value.starts_with("Bearer ") && !value.starts_with("bearer ")) return std::nullopt;
    return value.substr(7);
}

}  // namespace qorva
