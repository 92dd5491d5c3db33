// Platform views of sites, name availability and capabilities, and the local
// capability records built from them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qorva {

struct SiteDeploymentView {
    std::string site_id;
    std::uint64_t release_id = 0;
    std::string url;
    std::string path;
    std::uint64_t file_count = 0;
    std::string released_at;

    static SiteDeploymentView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

struct SiteAvailabilityView {
    std::string site_id;
    std::string domain;
    bool available = false;
    std::string reason;

    static SiteAvailabilityView read(const Json& value, const std::string& path = {});
    Json to_json() const;
};

// Product creation refuses a name the platform reports as taken.
struct ProjectNameAvailabilityView {
    bool available = false;

    static ProjectNameAvailabilityView read(const Json& value, const std::string& path = {});
};

struct CapabilitiesView {
    bool enabled = false;
    bool settings_configured = false;
    bool certificate_ready = false;
    bool custom_domains_enabled = false;
    bool email_auth_enabled = false;
    std::string platform_domain;
    std::optional<std::string> public_base_url;

    static CapabilitiesView read(const Json& value, const std::string& path = {});
};

// GET /publishing/capabilities; all false and null without a platform.
struct PublishingCapabilitiesView {
    bool configured = false;
    bool enabled = false;
    bool settings_configured = false;
    bool certificate_ready = false;
    bool custom_domains_enabled = false;
    bool email_auth_enabled = false;
    std::optional<std::string> platform_domain;

    static PublishingCapabilitiesView from(const std::optional<CapabilitiesView>& capabilities);
    Json to_json() const;
};

// GET /site-publishing/capabilities; "enabled" follows "configured".
struct SitePublishingCapabilitiesView {
    bool configured = false;
    bool enabled = false;
    std::optional<std::string> public_base_url;
    std::optional<std::string> platform_domain;
    bool custom_domains_enabled = false;
    bool email_auth_enabled = false;

    static SitePublishingCapabilitiesView from(const std::optional<CapabilitiesView>& capabilities);
    Json to_json() const;
};

// DELETE /products/{id}/site-deployments: the released subdomain's full domain.
struct SiteDomainView {
    std::string domain;

    Json to_json() const;
};

}  // namespace qorva
