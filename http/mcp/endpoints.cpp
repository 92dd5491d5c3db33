#include "http/mcp/endpoints.hpp"

#include <array>
#include <string_view>

#include "core/error.hpp"
#include "http/route_table.hpp"

namespace qorva {

Handler guarded_mcp_handler(McpGuard guard, std::shared_ptr<McpService> service) {
    return [guard = std::move(guard), service = std::move(service)](const AppState& state, HttpRequest& request) {
        // No guard installed yet: nothing may reach the tools unchecked.
        if (!guard) throw unauthorized("mcp.unauthorized");
        const std::any access = guard(state, request);
        return service->handle(state, request, access);
    };
}

void mount_mcp_endpoints(RouteTable& api, const std::vector<McpEndpoint>& endpoints) {
    // The transport answers GET, POST and DELETE and refuses the others itself.
    static constexpr std::array<std::string_view, 5> kMethods{"GET", "POST", "DELETE", "PUT", "PATCH"};
    for (const auto& endpoint : endpoints) {
        const Handler handler = guarded_mcp_handler(endpoint.guard, std::make_shared<McpService>(endpoint.tools));
        // The guard admits only the holder of the endpoint's own header token
        // (an agent), which no page can send: no proof of the interface's.
        for (const auto method : kMethods) api.add(method, endpoint.path, handler, {.interface_only = false});
    }
}

}  // namespace qorva
