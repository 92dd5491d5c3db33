// The frame a tool call runs in: its arguments read into the tool's record
// (else JSON-RPC -32602), and the body's value or ApiError turned into the
// call result. The transport carries the result; the tools make one service
// call inside the frame.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/json.hpp"
#include "http/mcp/transport.hpp"

namespace qorva {

inline constexpr int kMcpInvalidParams = -32602;
inline constexpr int kMcpInternalError = -32603;

// The JSON-RPC error for arguments that do not fit the tool's record.
McpRpcError argument_error(const JsonShapeError& fault);

template <class Read>
auto read_tool_arguments(const Json& arguments, Read&& read) {
    try {
        return std::forward<Read>(read)(arguments);
    } catch (const JsonShapeError& fault) {
        throw argument_error(fault);
    }
}

// One text item with the value as compact JSON.
Json to_tool_result(const Json& value);
// One text item with {"code","message"} and the error flag set.
Json to_tool_error_result(const ApiError& error);

// Runs a tool body: its value becomes the success result, an ApiError (or
// any other failure, as "internal.error") the error result. Protocol errors
// (McpRpcError) pass through.
Json run_tool_body(const std::function<Json()>& body);

// The token after "Bearer " or "bearer " in the first Authorization header,
// untrimmed (it may be empty). None when the header is absent, holds a byte
// outside printable ASCII (tab aside) or names another scheme.
std::optional<std::string> bearer_token(const HttpRequest& request);

}  // namespace qorva
