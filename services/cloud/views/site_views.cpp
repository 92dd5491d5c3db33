/*
 * Reads platform replies about sites, names and capabilities into records, and builds the local
 * JSON answers from them. Site deployments and site availability are read and written back under
 * the same keys. Capabilities take another path: CapabilitiesView is only read, and the two
 * publishing views are derived from it by from and then written by their own to_json. An empty
 * optional passed to from stands for having no platform capabilities to report.
 */
#include "services/cloud/views/site_views.hpp"

#include "core/json.hpp"
#include "core/view_json.hpp"

namespace qorva {

// The list is positional: url and path are neighbouring strings, so swapping them would compile
// and exchange their values.
SiteDeploymentView SiteDeploymentView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "SiteDeploymentView",
                             {"siteId", "releaseId", "url", "path", "fileCount", "releasedAt"}, path);
    return {fields.required<std::string>("siteId"),   fields.required<std::uint64_t>("releaseId"), fields.required<std::string>("url"),
            fields.required<std::string>("path"),   fields.required<std::uint64_t>("fileCount"), fields.required<std::string>("releasedAt")};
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
    const RecordReader fields(value, "SiteAvailabilityView", {"siteId", "domain", "available", "reason"}, path);
    return {fields.required<std::string>("siteId"), fields.required<std::string>("domain"), fields.required<bool>("available"),
            fields.required<std::string>("reason")};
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
    const RecordReader fields(value, "ProjectNameAvailabilityView", {"available"}, path);
    return {fields.required<bool>("available")};
}

CapabilitiesView CapabilitiesView::read(const Json& value, const std::string& path) {
    const RecordReader fields(value, "CapabilitiesView",
                             {"enabled", "settingsConfigured", "certificateReady", "customDomainsEnabled",
                              "emailAuthEnabled", "platformDomain", "publicBaseUrl"},
                             path);
    // The two default_false members may be missing from a reply and then count as off, while the
    // other three flags are required. A reply without emailAuthEnabled is therefore still
    // readable.
    return {fields.required<bool>("enabled"),        fields.required<bool>("settingsConfigured"),          fields.required<bool>("certificateReady"),
            fields.default_false("customDomainsEnabled"),         fields.default_false("emailAuthEnabled"),           fields.required<std::string>("platformDomain"),
            fields.optional<std::string>("publicBaseUrl")};
}

PublishingCapabilitiesView PublishingCapabilitiesView::from(const std::optional<CapabilitiesView>& capabilities) {
    // The empty braces use the struct's member defaults, so a member added there needs a default
    // that is right for "not configured".
    if (!capabilities) return {};
    // The leading true is configured: having capabilities at all sets it, whatever they say. A
    // platform that reports enabled as false gives configured true and enabled false.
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
    // Both leading values are fixed, so the platform's own enabled flag is not consulted: where
    // PublishingCapabilitiesView shows enabled false, this view shows true. The order also differs
    // from that view, with the two texts before the last two flags, and swapping those texts would
    // still compile.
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
    // Both texts go through nullable, but for different reasons: the platform may omit
    // publicBaseUrl, while platformDomain is empty only when nothing is configured.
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
