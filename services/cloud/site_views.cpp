#include "services/cloud/site_views.hpp"

#include "core/field_reader.hpp"
#include "core/view_json.hpp"

namespace qorva {

SiteDeploymentView SiteDeploymentView::read(const Json& value, const std::string& path) {
    const FieldReader fields(value, "SiteDeploymentView",
                             {"siteId", "releaseId", "url", "path", "fileCount", "releasedAt"}, path);
    return {fields.required<std::string>(0),   fields.required<std::uint64_t>(1), fields.required<std::string>(2),
            fields.required<std::string>(3),   fields.required<std::uint64_t>(4), fields.required<std::string>(5)};
}

Json SiteDeploymentView::to_json() const {
    Json out = Json::object();
    out["siteId"] = site_id;
    out["releaseId"] = release_id;
    out["url"] = url;
    out["path"] = path;
    out["fileCount"] = file_count;
    out["releasedAt"] = released_at;
    return out;
}

SiteAvailabilityView SiteAvailabilityView::read(const Json& value, const std::string& path) {
    const FieldReader fields(value, "SiteAvailabilityView", {"siteId", "domain", "available", "reason"}, path);
    return {fields.required<std::string>(0), fields.required<std::string>(1), fields.required<bool>(2),
            fields.required<std::string>(3)};
}

Json SiteAvailabilityView::to_json() const {
    Json out = Json::object();
    out["siteId"] = site_id;
    out["domain"] = domain;
    out["available"] = available;
    out["reason"] = reason;
    return out;
}

ProjectNameAvailabilityView ProjectNameAvailabilityView::read(const Json& value, const std::string& path) {
    const FieldReader fields(value, "ProjectNameAvailabilityView", {"available"}, path);
    return {fields.required<bool>(0)};
}

CapabilitiesView CapabilitiesView::read(const Json& value, const std::string& path) {
    const FieldReader fields(value, "CapabilitiesView",
                             {"enabled", "settingsConfigured", "certificateReady", "customDomainsEnabled",
                              "emailAuthEnabled", "platformDomain", "publicBaseUrl"},
                             path);
    return {fields.required<bool>(0),        fields.required<bool>(1),          fields.required<bool>(2),
            fields.default_false(3),         fields.default_false(4),           fields.required<std::string>(5),
            fields.optional<std::string>(6)};
}

PublishingCapabilitiesView PublishingCapabilitiesView::from(const std::optional<CapabilitiesView>& capabilities) {
    if (!capabilities) return {};
    return {true,
            capabilities->enabled,
            capabilities->settings_configured,
            capabilities->certificate_ready,
            capabilities->custom_domains_enabled,
            capabilities->email_auth_enabled,
            capabilities->platform_domain};
}

Json PublishingCapabilitiesView::to_json() const {
    Json out = Json::object();
    out["configured"] = configured;
    out["enabled"] = enabled;
    out["settingsConfigured"] = settings_configured;
    out["certificateReady"] = certificate_ready;
    out["customDomainsEnabled"] = custom_domains_enabled;
    out["emailAuthEnabled"] = email_auth_enabled;
    out["platformDomain"] = nullable(platform_domain);
    return out;
}

SitePublishingCapabilitiesView SitePublishingCapabilitiesView::from(
    const std::optional<CapabilitiesView>& capabilities) {
    if (!capabilities) return {};
    return {true,
            true,
            capabilities->public_base_url,
            capabilities->platform_domain,
            capabilities->custom_domains_enabled,
            capabilities->email_auth_enabled};
}

Json SitePublishingCapabilitiesView::to_json() const {
    Json out = Json::object();
    out["configured"] = configured;
    out["enabled"] = enabled;
    out["publicBaseUrl"] = nullable(public_base_url);
    out["platformDomain"] = nullable(platform_domain);
    out["customDomainsEnabled"] = custom_domains_enabled;
    out["emailAuthEnabled"] = email_auth_enabled;
    return out;
}

Json SiteDomainView::to_json() const {
    Json out = Json::object();
    out["domain"] = domain;
    return out;
}

}  // namespace qorva
