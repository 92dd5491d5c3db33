/*
 * Serves the browser tools with which an agent prepares pages and takes pictures for an article.
 * The guard admits a loopback request whose token names a session and attaches only that token; a
 * tool call then prepares its arguments, looks the session up by the token again, and does its
 * page work on it. Faults leave in two ways: unreadable arguments and a lost session are protocol
 * errors, while an ApiError from the page work becomes an error-flagged result. Schemas and
 * argument readers are written separately, so a new member has to be added to both.
 */
#include "api/mcp/screenshots/screenshot_tools.hpp"

#include <functional>

#include "api/mcp/tool_frame.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "http/mcp/endpoints.hpp"
#include "http/types.hpp"
#include "services/authoring/screenshot_sessions.hpp"
#include "services/exploration/bridge/bridge_access.hpp"

namespace qorva::authoring {
namespace {

constexpr const char* kSchemaDraft = "https://json-schema.org/draft/2020-12/schema";

// ---- input records ----

struct MockRouteInput {
    std::string url;
    std::optional<std::string> method;
    std::optional<std::uint16_t> status;
    Json body;  // null when not given
    std::optional<std::string> content_type;
    std::optional<std::uint64_t> delay_ms;
};

// An empty optional becomes an explicit null, so the route handed on has the same members whether
// or not the agent gave them.
template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// The route as the runner gets it: all six members, sorted by name.
Json route_to_json(const MockRouteInput& route) {
    return Json{{"body", route.body},
                {"contentType", optional_json(route.content_type)},
                {"delayMs", optional_json(route.delay_ms)},
                {"method", optional_json(route.method)},
                {"status", optional_json(route.status)},
                {"url", route.url}};
}

Json read_routes(const Json& value, const std::string& path) {
    if (!value.is_array()) detail::throw_type(path, value, "a sequence");
    Json routes = Json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The index goes into the path, so a fault in the second route is reported under a path
        // ending in "[1]".
        const RecordReader reader(value[i], "MockRouteInput", path + "[" + std::to_string(i) + "]");
        MockRouteInput route;
        route.url = reader.required<std::string>("url");
        route.method = reader.optional<std::string>("method");
        route.status = reader.optional<std::uint16_t>("status");
        // A missing body keeps the null that Json starts with, and an explicit null stores the
        // same value, so the two cannot be told apart afterwards.
        if (const Json* body = reader.find("body")) route.body = *body;
        route.content_type = reader.optional<std::string>("contentType");
        route.delay_ms = reader.optional<std::uint64_t>("delayMs");
        routes.push_back(route_to_json(route));
    }
    return routes;
}

std::optional<Json> optional_routes(const RecordReader& reader) {
    // Absent and null both mean that no routes were given. An empty array is different: it yields
    // a present, empty list, and the capture tool then still calls set_page_mocks with it.
    const Json* member = reader.find("routes");
    if (member == nullptr || member->is_null()) return std::nullopt;
    return read_routes(*member, reader.member_path("routes"));
}

// Runs the reading; a fault answers the call with -32602 and the tool does not run.
template <class Read>
auto read_arguments(const Json& arguments, std::string_view record, Read read) {
    // Both the opening of the record and the caller's reads lie inside the try, so a value that is
    // no record and a single bad member are reported the same way.
    try {
        const RecordReader reader(arguments, record);
        return read(reader);
    } catch (const JsonShapeError& fault) {
        throw McpRpcError(kMcpInvalidParams, std::string("failed to deserialize parameters: ") + fault.what());
    }
}

// ---- schemas ----

Json nullable(const char* type) { return Json{{"type", Json::array({type, "null"})}, {"default", nullptr}}; }

// Describes an optional number that may be null. The upper limit is published only on request: the
// route's status is read into 16 bits, hence 65535, while the wider formats name no maximum.
Json unsigned_integer(const char* format, bool with_max) {
    Json schema{{"type", Json::array({"integer", "null"})}, {"format", format}, {"minimum", 0}};
    if (with_max) schema["maximum"] = 65535;
    schema["default"] = nullptr;
    return schema;
}

// Only url is required. The body has no type at all, since a mock may answer with an object, a
// string or any other JSON value.
Json mock_route_schema() {
    return Json{{"type", "object"},
                {"properties", Json{{"url", Json{{"type", "string"}}},
                                    {"method", nullable("string")},
                                    {"status", unsigned_integer("uint16", true)},
                                    {"body", Json{{"default", nullptr}}},
                                    {"contentType", nullable("string")},
                                    {"delayMs", unsigned_integer("uint64", false)}}},
                {"required", Json::array({"url"})}};
}

// Pass with_routes whenever a property comes from route_list_schema: its items refer to
// "#/$defs/MockRouteInput", and without the definition added here that reference would point
// nowhere.
Json record_schema(const char* title, Json properties, std::vector<std::string> required, bool with_routes) {
    Json schema{{"$schema", kSchemaDraft}, {"title", title}, {"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) schema["required"] = required;
    if (with_routes) schema["$defs"] = Json{{"MockRouteInput", mock_route_schema()}};
    return schema;
}

Json route_list_schema(bool optional) {
    // The literal is wrapped in Json so that both arms of the conditional have one type: the
    // optional form allows "array" or "null", the required form only "array".
    Json schema{{"type", optional ? Json::array({"array", "null"}) : Json("array")},
                {"items", Json{{"$ref", "#/$defs/MockRouteInput"}}}};
    if (optional) schema["default"] = nullptr;
    return schema;
}

Json empty_schema() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

// ---- results ----

ScreenshotSessionPtr session_for_request(const AppState& state, const McpToolCall& call) {
    // The type named here must be the one the guard returns. With any other type the cast gives
    // null and the call ends in this internal error.
    const auto* access = std::any_cast<AuthoringScreenshotAccess>(&call.access);
    if (access == nullptr) throw McpRpcError(kMcpInternalError, "缺少配图会话上下文");
    // The guard saw the session when it admitted the request, but it passed on only the token, so
    // the session may be gone by now and has to be looked up again.
    auto session = screenshot_sessions(state).get(access->token);
    if (!session) {
        const std::string code = "authoring.screenshotTokenInvalid";
        // This throw happens outside tool_result, so the agent sees a protocol error and not an
        // error-flagged result. Code and message are packed into its text as JSON.
        throw McpRpcError(kMcpInternalError, to_json_text(Json{{"code", code}, {"message", message_from_code(code)}}));
    }
    return session;
}

// Runs a tool body; an ApiError of the work becomes an error-flagged result.
Json tool_result(const std::function<std::string()>& body) {
    // Only ApiError is turned into an answer; an exception of an unrelated type passes through to
    // the caller of the tool.
    try {
        return mcp_text_result(body(), false);
    } catch (const ApiError& error) {
        return mcp_text_result(to_json_text(Json{{"code", error.code()}, {"message", error.message()}}), true);
    }
}

std::string sorted(const Json& value) { return to_sorted_json_text(value); }

std::uint32_t observe_bound(std::optional<std::uint32_t> requested) {
    // Keeps the node limit between 20 and 300, with 120 when none is given: 5 becomes 20, 150
    // stays, 1000 becomes 300. The agent is not told that its number was changed.
    const std::uint32_t value = requested.value_or(120);
    return value < 20 ? 20 : (value > 300 ? 300 : value);
}

}  // namespace

std::any authoring_screenshot_auth_middleware(const AppState& state, const HttpRequest& request) {
    // The peer address is tested before the token, so a caller from another host gets the
    // local-only answer whatever token it sends.
    if (!exploration::is_loopback_peer(request.remote_addr)) throw bad_request("authoring.screenshotLocalOnly");
    auto token = bearer_token(request);
    if (!token) throw unauthorized("authoring.screenshotTokenMissing");
    // The session is looked up only to see that it exists; the result is not kept.
    if (!screenshot_sessions(state).get(*token)) throw unauthorized("authoring.screenshotTokenInvalid");
    return AuthoringScreenshotAccess{std::move(*token)};
}

// Chosen by the exact tool name, which must match the name passed to `add` in the router.
Json screenshot_tool_schema(std::string_view name) {
    if (name == "authoring_browser_set_mocks") {
        return record_schema("SetMocksInput", Json{{"routes", route_list_schema(false)}, {"url", nullable("string")}},
                             {"routes"}, true);
    }
    // These two take no arguments, and their readers in the router ignore whatever is sent.
    if (name == "authoring_browser_clear_mocks" || name == "authoring_browser_network") return empty_schema();
    if (name == "authoring_browser_open") {
        return record_schema("OpenInput", Json{{"url", nullable("string")}}, {}, false);
    }
    if (name == "authoring_browser_navigate") {
        return record_schema("NavigateInput", Json{{"url", Json{{"type", "string"}}}}, {"url"}, false);
    }
    if (name == "authoring_browser_observe") {
        return record_schema("ObserveInput", Json{{"maxNodes", unsigned_integer("uint32", false)}}, {}, false);
    }
    if (name == "authoring_browser_act") {
        return record_schema("ActInput",
                             Json{{"action", Json{{"type", "string"}}},
                                  {"selector", nullable("string")},
                                  {"value", nullable("string")}},
                             {"action"}, false);
    }
    if (name == "authoring_browser_screenshot") {
        return record_schema("ScreenshotInput", Json{{"fullPage", nullable("boolean")}, {"caption", nullable("string")}},
                             {}, false);
    }
    if (name == "authoring_browser_capture") {
        return record_schema("CaptureInput",
                             Json{{"url", nullable("string")},
                                  {"routes", route_list_schema(true)},
                                  {"fullPage", nullable("boolean")},
                                  {"caption", nullable("string")}},
                             {}, true);
    }
    // An unknown name gives a null schema and no error, so a tool added to the router without a
    // branch here would be published with null as its input schema.
    return Json();
}

std::shared_ptr<const McpToolServer> authoring_screenshot_tool_router(const AppState& state) {
    std::vector<McpTool> tools;
    // A tool reads its arguments (a fault is a protocol error and nothing
    // runs), then finds its session, then does its work.
    const auto add = [&](const char* name, const char* description,
                         std::function<std::function<std::string(AuthoringScreenshotSession&)>(const Json&)> read) {
        // `read` works in two stages: given the arguments it returns the work still to be done,
        // and that work waits for the session. This is how an argument fault can end the call
        // before a session is sought.
        McpTool tool;
        tool.name = name;
        tool.description = description;
        tool.input_schema = screenshot_tool_schema(name);
        // `state` is captured by value, which copies the AppState behind the reference, so the
        // tool does not depend on the router's argument staying alive.
        tool.call = [state, read = std::move(read)](const McpToolCall& call) {
            auto work = read(call.arguments);
            // The local pointer is held until the work is done, because the work receives only a
            // reference to the session.
            const auto session = session_for_request(state, call);
            return tool_result([&] { return work(*session); });
        };
        tools.push_back(std::move(tool));
    };

    add("authoring_browser_set_mocks",
        "为本次文章配图设置接口 mock。url 使用 Playwright 风格 glob，例如 **/api/orders*；method 可选；body "
        "可为 JSON 对象或字符串。可同时传 url 参数，工具会先安装 mock 再打开该页面，保证首屏请求就被拦截。后续仅修改浏览器内的"
        "模拟响应，不创建真实业务数据。",
        [state](const Json& arguments) {
            auto input = read_arguments(arguments, "SetMocksInput", [](const RecordReader& reader) {
                // The list is taken as raw JSON first and then read route by route, all before the
                // work is built. One bad route therefore stops the call with no mock installed.
                const Json routes = reader.required<Json>("routes");
                return std::make_pair(read_routes(routes, reader.member_path("routes")),
                                      reader.optional<std::string>("url"));
            });
            return std::function<std::string(AuthoringScreenshotSession&)>(
                [state, input](AuthoringScreenshotSession& session) {
                    // Mocks go in before the page opens, or the page's first requests would reach
                    // the real interfaces. If opening then fails, the call reports an error but
                    // nothing here takes the mocks back.
                    Json mocks = set_page_mocks(state, session, input.first);
                    // The answer has two shapes: the bare mock result without a url, and an object
                    // with "mocks" and "page" when a page was opened as well.
                    if (!input.second) return sorted(mocks);
                    const PageOutput page = open_page(state, session, input.second);
                    return sorted(Json{{"mocks", std::move(mocks)}, {"page", to_json(page)}});
                });
        });
    add("authoring_browser_clear_mocks", "清除本次文章配图会话设置的全部接口 mock。", [state](const Json&) {
        return std::function<std::string(AuthoringScreenshotSession&)>(
            [state](AuthoringScreenshotSession& session) { return sorted(clear_page_mocks(state, session)); });
    });
    add("authoring_browser_open",
        "打开项目页面。url 省略时使用项目访问地址；传入相对路径或同源绝对地址。打开前先调用 set_mocks 可以拦截首屏接口。",
        [state](const Json& arguments) {
            // An omitted url is passed on as an empty optional, leaving the choice of page to
            // open_page.
            auto url = read_arguments(arguments, "OpenInput",
                                      [](const RecordReader& reader) { return reader.optional<std::string>("url"); });
            return std::function<std::string(AuthoringScreenshotSession&)>(
                [state, url](AuthoringScreenshotSession& session) {
                    return to_json_text(to_json(open_page(state, session, url)));
                });
        });
    add("authoring_browser_network",
        "读取当前页面最近的数据请求（XHR/fetch 的 URL、方法、状态和响应片段）。用它确认接口和响应结构后直接构造 "
        "mock，不需要导航到 API 地址。",
        [state](const Json&) {
            return std::function<std::string(AuthoringScreenshotSession&)>(
                [state](AuthoringScreenshotSession& session) { return sorted(read_page_network(state, session)); });
        });
    add("authoring_browser_navigate", "导航到与项目访问地址同源的目标页面。已设置的 mock 路由会在后续请求中继续生效。",
        [state](const Json& arguments) {
            // Does the same work as the open tool; the difference is that url is required here, so
            // leaving it out is an argument fault and not a request for the default page.
            auto url = read_arguments(arguments, "NavigateInput",
                                      [](const RecordReader& reader) { return reader.required<std::string>("url"); });
            return std::function<std::string(AuthoringScreenshotSession&)>(
                [state, url](AuthoringScreenshotSession& session) {
                    return to_json_text(to_json(open_page(state, session, url)));
                });
        });
    add("authoring_browser_observe", "读取当前配图页面的地址、标题和可交互元素快照，用于确认控件、文案和页面状态。",
        [state](const Json& arguments) {
            auto max_nodes = read_arguments(arguments, "ObserveInput", [](const RecordReader& reader) {
                return reader.optional<std::uint32_t>("maxNodes");
            });
            return std::function<std::string(AuthoringScreenshotSession&)>(
                [state, max_nodes](AuthoringScreenshotSession& session) {
                    // The bound is applied here, after reading, so a number outside the range is
                    // adjusted and not refused. Only a value that does not fit the unsigned 32-bit
                    // type is an argument fault.
                    return sorted(snapshot_page(state, session, observe_bound(max_nodes)));
                });
        });
    add("authoring_browser_act",
        "在配图页面执行一个安全操作：click、fill、select、press、scroll、wait、assert。selector 使用 Playwright "
        "选择器；只为到达目标页面状态操作，不执行支付、删除、发布等最终副作用动作。",
        [state](const Json& arguments) {
            struct Act {
                std::string action;
                std::optional<std::string> selector, value;
            };
            // Reads the action as plain text without comparing it to the names in the description;
            // the value goes to execute_page_action as it came.
            auto act = read_arguments(arguments, "ActInput", [](const RecordReader& reader) {
                return Act{reader.required<std::string>("action"), reader.optional<std::string>("selector"),
                           reader.optional<std::string>("value")};
            });
            return std::function<std::string(AuthoringScreenshotSession&)>(
                [state, act](AuthoringScreenshotSession& session) {
                    return sorted(execute_page_action(state, session, act.action, act.selector, act.value));
                });
        });
    add("authoring_browser_screenshot",
        "截取当前配图页面并保存到当前章节的图片资产，返回可直接写入正文的 src 和 "
        "Markdown。只有页面已到达需要展示的状态时才调用；caption 写简短的图片说明。",
        [state](const Json& arguments) {
            auto input = read_arguments(arguments, "ScreenshotInput", [](const RecordReader& reader) {
                // The pair holds fullPage first and caption second.
                return std::make_pair(reader.optional<bool>("fullPage"), reader.optional<std::string>("caption"));
            });
            return std::function<std::string(AuthoringScreenshotSession&)>(
                [state, input](AuthoringScreenshotSession& session) {
                    // take_page_screenshot expects the caption before the full-page flag, the
                    // reverse of the pair, hence second and then first. An omitted fullPage means
                    // the whole page, although the schema shows null as its default.
                    return to_json_text(
                        to_json(take_page_screenshot(state, session, input.second, input.first.value_or(true))));
                });
        });
    add("authoring_browser_capture",
        "一次完成配图：可同时安装 mock、打开目标页面并截图。顺序固定为先 mock "
        "再打开，避免首屏加载真实数据。配图优先使用这个工具，减少反复 observe/click。",
        [state](const Json& arguments) {
            // Four optional members, so an empty argument object is valid: it opens the default
            // page and captures all of it without a caption.
            struct Capture {
                std::optional<std::string> url;
                std::optional<Json> routes;
                std::optional<bool> full_page;
                std::optional<std::string> caption;
            };
            auto input = read_arguments(arguments, "CaptureInput", [](const RecordReader& reader) {
                return Capture{reader.optional<std::string>("url"), optional_routes(reader),
                               reader.optional<bool>("fullPage"), reader.optional<std::string>("caption")};
            });
            return std::function<std::string(AuthoringScreenshotSession&)>(
                [state, input](AuthoringScreenshotSession& session) {
                    // Without routes the mock call is skipped entirely, so this tool does not
                    // disturb mocks set by an earlier call.
                    if (input.routes) set_page_mocks(state, session, *input.routes);
                    // The page is opened on each capture, even without a url, so a state reached
                    // earlier by clicking is not what gets captured; the separate screenshot tool
                    // takes the page as it stands.
                    const PageOutput page = open_page(state, session, input.url);
                    const ScreenshotOutput shot =
                        take_page_screenshot(state, session, input.caption, input.full_page.value_or(true));
                    // Reached only when both opening and capturing succeeded; a failure in either
                    // leaves through tool_result, and no partial answer with the page alone is
                    // given.
                    return sorted(Json{{"page", to_json(page)}, {"screenshot", to_json(shot)}});
                });
        });
    return std::make_shared<McpToolServer>("qorva-authoring-screenshot", "0.1.0", std::move(tools));
}

McpEndpoint authoring_screenshot_mcp_endpoint() {
    // The guard and the router belong together: the tools can find their session only through the
    // access record this guard attaches.
    return {"/authoring/screenshot/mcp", authoring_screenshot_auth_middleware, authoring_screenshot_tool_router};
}

}  // namespace qorva::authoring
