/*
 * Lists the mobile devices that fit a product's platform and connects one by network address. Both
 * requests start a runner of their own, ask it for its device list and pass the answer through the
 * same filter, which keeps known fields in a fixed shape. Product type, address and package name
 * are checked here before a runner command uses them.
 */
#include "services/exploration/runner/mobile_devices.hpp"

#include <algorithm>
#include <iterator>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/product_view.hpp"
#include "core/text.hpp"

namespace qorva::exploration {

std::optional<std::string> mobile_platform_for(std::string_view project_type) {
    // An unknown project type is treated like a web project and gives no platform.
    switch (parse_project_type(project_type).value_or(ProjectType::Web)) {
    case ProjectType::Android: return "android";
    case ProjectType::Ios: return "ios";
    case ProjectType::Harmony: return "harmonyos";
    case ProjectType::Web: break;
    }
    return std::nullopt;
}

std::optional<Json> parse_mobile_device(const Json& element) {
    if (!element.is_object()) return std::nullopt;
    const auto text_member = [&](const char* name) -> std::optional<std::string> {
        const auto found = element.find(name);
        // A member of another type counts as absent, because reading it as text would throw.
        if (found == element.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const auto raw_id = text_member("id");
    if (!raw_id) return std::nullopt;
    const std::string id(trim_white_space(*raw_id));
    if (id.empty()) return std::nullopt;
    // The id doubles as the name when the runner gives none or a blank one, so the picker has
    // something to show.
    std::string name = id;
    if (const auto raw_name = text_member("name")) {
        const std::string trimmed(trim_white_space(*raw_name));
        if (!trimmed.empty()) name = trimmed;
    }
    Json device = Json::object();
    device["id"] = id;
    device["name"] = name;
    device["platform"] = text_member("platform").value_or("");
    device["kind"] = text_member("kind").value_or("");
    const auto booted = element.find("booted");
    // Null means that the runner did not say, which is different from false for a device known to
    // be off.
    device["booted"] = booted != element.end() && booted->is_boolean() ? *booted : Json();
    // adb's word for a device that is not ready ("offline", "unauthorized",
    // "no permissions"), so the picker can say what the user must do; only
    // the words adb uses pass, the runner's text goes no further.
    // A ready device carries none.
    const auto state = text_member("state");
    static constexpr std::string_view kNotReady[] = {"offline", "unauthorized", "no permissions", "bootloader",
                                                     "recovery", "sideload", "authorizing", "connecting"};
    // The match is exact and case-sensitive; any other word leaves the device without a state.
    if (state && std::find(std::begin(kNotReady), std::end(kNotReady), *state) != std::end(kNotReady)) {
        device["state"] = *state;
    }
    return device;
}

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string platform_of_product(const AppState& state, std::int64_t product_id) {
    const auto product = find_product(state, product_id);
    const auto platform = mobile_platform_for(product.project_type);
    // Thrown before a runner is started, so a web product costs no process.
    if (!platform) throw bad_request("exploration.mobileOnly");
    return *platform;
}

Json device_list_of(const Json& result) {
    // An answer that is not an array gives an empty list and no error.
    Json items = Json::array();
    if (result.is_array()) {
        for (const auto& element : result) {
            if (auto device = parse_mobile_device(element)) items.push_back(std::move(*device));
        }
    }
    return Json{{"items", std::move(items)}};
}

bool is_package_name(std::string_view id) {
    // Two or more dot-separated parts, each a letter followed by letters, digits or '_'.
    std::size_t parts = 0;
    std::size_t at = 0;
    for (;;) {
        // Without a further dot, find returns npos and min turns it into the end of the text.
        // "com.example.app" gives the parts "com", "example" and "app".
        const auto end = std::min(id.find('.', at), id.size());
        const auto part = id.substr(at, end - at);
        // Also catches a leading, doubled or trailing dot: "com." leaves an empty second part.
        if (part.empty() || !is_ascii_alpha(part.front())) return false;
        for (const char c : part) {
            if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '_') return false;
        }
        ++parts;
        // A single part such as "app" ends here with parts at 1 and is refused.
        if (end == id.size()) return parts >= 2;
        at = end + 1;
    }
}

}  // namespace

Json list_mobile_devices(const AppState& state, std::int64_t product_id) {
    const auto platform = platform_of_product(state, product_id);
    Json result;
    {
        // The runner lives for this one question and is ended without a close command.
        auto runner = RunnerSession::start(*state.config);
        result = runner->send("mobile", "devices.list", Json{{"platform", platform}});
    }
    return device_list_of(result);
}

bool is_network_device_address(std::string_view address) {
    // Splitting at the last colon leaves any earlier one in the host, where the character check
    // refuses it. An IPv6 address is therefore not accepted.
    const auto colon = address.rfind(':');
    // The position of the colon is also the length of the host, so this demands 1 to 253
    // characters and makes host.front() below valid.
    if (colon == std::string_view::npos || colon == 0 || colon > 253) return false;
    const auto host = address.substr(0, colon);
    const auto port = address.substr(colon + 1);
    for (const char c : host) {
        if (!is_ascii_alpha(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-') return false;
    }
    if (host.front() == '-' || host.front() == '.') return false;
    // At most five digits keep the value under 100000, so the sum below cannot overflow. A leading
    // zero is refused, as in "tablet:05555".
    if (port.empty() || port.size() > 5 || port.front() == '0') return false;
    unsigned value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    // The upper bound still matters: "tablet:70000" has five digits and gets this far, but is
    // refused here.
    return value >= 1 && value <= 65535;
}

Json connect_mobile_device(const AppState& state, std::int64_t product_id, std::string_view address,
                           std::optional<std::string_view> app_id) {
    const std::string trimmed(trim_white_space(address));
    // The address is checked before the product lookup and before a runner starts, and the error
    // names the field so that the form can point at it.
    if (!is_network_device_address(trimmed)) throw bad_request("exploration.deviceAddressInvalid").with_field("address");
    const auto platform = platform_of_product(state, product_id);
    // The runner's configure names an app as well; it only keeps it and opens
    // nothing. Without a package name from the picker it keeps Android's own
    // settings app, which every device has.
    std::string app = "com.android.settings";
    if (app_id) {
        const std::string given(trim_white_space(*app_id));
        // A text that is no package name is not an error; the default app stays in place.
        if (is_package_name(given)) app = given;
    }
    Json result;
    {
        auto runner = RunnerSession::start(*state.config);
        // Both commands go to the same runner, with configure first, so the list is read after the
        // connection was asked for.
        runner->send("mobile", "configure", Json{{"platform", platform}, {"deviceId", trimmed}, {"appId", app}});
        result = runner->send("mobile", "devices.list", Json{{"platform", platform}});
    }
    return device_list_of(result);
}

}  // namespace qorva::exploration
