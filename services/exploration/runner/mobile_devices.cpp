#include "services/exploration/runner/mobile_devices.hpp"

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "services/products/records/find_product.hpp"
#include "services/products/records/product_view.hpp"
#include "core/text.hpp"

namespace qorva::exploration {

std::optional<std::string> mobile_platform_for(std::string_view project_type) {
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
        if (found == element.end() || !found->is_string()) return std::nullopt;
        return found->get<std::string>();
    };
    const auto raw_id = text_member("id");
    if (!raw_id) return std::nullopt;
    const std::string id(trim_white_space(*raw_id));
    if (id.empty()) return std::nullopt;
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
    device["booted"] = booted != element.end() && booted->is_boolean() ? *booted : Json();
    return device;
}

Json list_mobile_devices(const AppState& state, std::int64_t product_id) {
    const auto product = find_product(state, product_id);
    const auto platform = mobile_platform_for(product.project_type);
    if (!platform) throw bad_request("exploration.mobileOnly");
    Json result;
    {
        // The runner lives for this one question and is ended without a close command.
        auto runner = RunnerSession::start(*state.config);
        result = runner->send("mobile", "devices.list", Json{{"platform", *platform}});
    }
    Json items = Json::array();
    if (result.is_array()) {
        for (const auto& element : result) {
            if (auto device = parse_mobile_device(element)) items.push_back(std::move(*device));
        }
    }
    return Json{{"items", std::move(items)}};
}

}  // namespace qorva::exploration
