/*
 * Turns a request body into the two ids that start a site deployment, accepting an object or a
 * two-element array. Object names go through match_site_deployment_field and values through
 * text_at; shape errors found here go through fail, which throws JsonShapeError.
 */
#include "services/cloud/views/site_deployment_input.hpp"

namespace qorva {
namespace {

[[noreturn]] void fail(const std::string& path, const std::string& message) {
    throw JsonShapeError(path.empty() ? message : path + ": " + message, path);
}

std::string text_at(const Json& value, const std::string& path) { return json_value_as<std::string>(value, path); }

}  // namespace

std::optional<SiteDeploymentField> match_site_deployment_field(std::string_view name) {
    if (name == "exportId") return SiteDeploymentField::ExportId;
    if (name == "siteId") return SiteDeploymentField::SiteId;
    return std::nullopt;
}

StartSiteDeploymentInput read_start_site_deployment_input(const Json& value) {
    StartSiteDeploymentInput input;
    if (value.is_array()) {
        // The length must be exactly 2: one element is answered with the expected struct and its 2
        // elements, three with "fewer elements in array".
        if (value.size() != 2) {
            fail("", "invalid length " + std::to_string(value.size()) + ", expected " +
                         (value.size() < 2 ? "struct StartSiteDeploymentInput with 2 elements" : "fewer elements in array"));
        }
        input.export_id = text_at(value[0], "[0]");
        input.site_id = text_at(value[1], "[1]");
        return input;
    }
    if (!value.is_object()) {
        fail("", "invalid type: " + describe_json_value(value) + ", expected struct StartSiteDeploymentInput");
    }
    // Optionals tell a member not yet seen from one holding an empty string, which still counts as
    // present.
    std::optional<std::string> export_id;
    std::optional<std::string> site_id;
    for (auto it = value.begin(); it != value.end(); ++it) {
        const auto field = match_site_deployment_field(it.key());
        // Unknown names are skipped before their value is looked at, so its type does not matter.
        if (!field) continue;
        auto& slot = *field == SiteDeploymentField::ExportId ? export_id : site_id;
        if (slot) fail("", "duplicate field `" + it.key() + "`");
        slot = text_at(it.value(), it.key());
    }
    // With both missing, exportId is the one reported.
    if (!export_id) fail("", "missing field `exportId`");
    if (!site_id) fail("", "missing field `siteId`");
    return StartSiteDeploymentInput{std::move(*export_id), std::move(*site_id)};
}

}  // namespace qorva
