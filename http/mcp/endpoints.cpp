#include "http/mcp/endpoints.hpp"

#include <array>
#include <string_view>

#include "core/error.hpp"
#include "http/route_table.hpp"

namespace qorva {
namespace {

std::shared_ptr<McpService> build_service(McpServerFactory tools) {
    return std::make_shared<McpService>(std::move(tools));
}

void add_endpoint(RouteTable& api, std::string_view path, const McpGuard& guard, std::shared_ptr<McpService> service) {
    // The transport answers GET, POST and DELETE and refuses the others itself.
    static constexpr std::array<std::string_view, 5> kMethods{"GET", "POST", "DELETE", "PUT", "PATCH"};
    const Handler handler = guarded_mcp_handler(guard, std::move(service));
    for (const auto method : kMethods) api.add(method, path, handler);
}

}  // namespace

std::shared_ptr<McpService> build_explore_mcp_service(McpServerFactory tools) {
    return build_service(std::move(tools));
}

std::shared_ptr<McpService> build_explore_document_mcp_service(McpServerFactory tools) {
    return build_service(std::move(tools));
}

std::shared_ptr<McpService> build_direct_write_mcp_service(McpServerFactory tools) {
    return build_service(std::move(tools));
}

std::shared_ptr<McpService> build_authoring_screenshot_mcp_service(McpServerFactory tools) {
    return build_service(std::move(tools));
}

Handler guarded_mcp_handler(McpGuard guard, std::shared_ptr<McpService> service) {
    return [guard = std::move(guard), service = std::move(service)](const AppState& state, HttpRequest& request) {
        // No guard installed yet: nothing may reach the tools unchecked.
        if (!guard) throw unauthorized("mcp.unauthorized");
        const std::any access = guard(state, request);
        return service->handle(state, request, access);
    };
}

void mount_mcp_endpoints(RouteTable& api, const McpEndpointParts& parts) {
    add_endpoint(api, "/explore/mcp", parts.bridge_token_guard,
                 build_explore_mcp_service(parts.exploration_tools));
    add_endpoint(api, "/explore/mcp/document", parts.bridge_token_guard,
                 build_explore_document_mcp_service(parts.document_tools));
    add_endpoint(api, "/direct-write/mcp", parts.direct_write_auth_middleware,
                 build_direct_write_mcp_service(parts.direct_write_tools));
    add_endpoint(api, "/authoring/screenshot/mcp", parts.authoring_screenshot_auth_middleware,
                 build_authoring_screenshot_mcp_service(parts.authoring_screenshot_tools));
}

}  // namespace qorva
