// One operation per cloud platform endpoint. Each forms its path, body and
// bearer token, sends through the signed pipeline and returns the reply's
// view. Failures are thrown as PlatformError (turn them into the API error
// with platform_error_to_api_error); an identifier that cannot stand as a
// path segment is refused with 400 "platform.invalidRequest" before sending.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "services/cloud/views/account_views.hpp"
#include "services/cloud/views/domain_views.hpp"
#include "services/cloud/client/platform_client.hpp"
#include "services/cloud/views/release_views.hpp"
#include "services/cloud/views/site_views.hpp"

namespace qorva {

// Account and sign-in.
EmailCodeView post_email_code(const PlatformClient& client, const std::string& email);
LoginView post_login(const PlatformClient& client, const std::string& email, const std::string& code);
void post_account_device(const PlatformClient& client, const std::string& token, const std::string& device_id);
AccountMeView fetch_account_me(const PlatformClient& client, const std::string& token);
void post_account_logout(const PlatformClient& client, const std::string& token);

// Capabilities, product names and the certificate.
CapabilitiesView fetch_platform_capabilities(const PlatformClient& client);
// Whether a product name is free on the platform; `name` is trimmed and
// percent-encoded here. Product creation calls this only when
// `client.configured()`.
ProjectNameAvailabilityView fetch_project_name_availability(const PlatformClient& client, std::string_view name);
CertificateStatusView fetch_platform_certificate(const PlatformClient& client);
void post_certificate_renewal(const PlatformClient& client);

// Subdomains; `project_id` is the platform project key.
std::vector<SubdomainView> fetch_platform_subdomains(const PlatformClient& client);
// `timeout` replaces the client's default for this one read; `stop` abandons it.
std::optional<SubdomainView> fetch_project_subdomain(const PlatformClient& client, const std::string& project_id,
                                                     std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                                                     std::stop_token stop = {});
SubdomainRemoteView fetch_subdomain_remote_status(const PlatformClient& client, const std::string& project_id);
SubdomainView put_project_subdomain(const PlatformClient& client, const std::string& project_id,
                                    const std::string& prefix);
SubdomainView post_subdomain_verification(const PlatformClient& client, const std::string& project_id);
SubdomainView delete_project_subdomain(const PlatformClient& client, const std::string& project_id);

// Custom domains.
std::optional<CustomDomainView> fetch_project_custom_domain(
    const PlatformClient& client, const std::string& project_id,
    std::optional<std::chrono::milliseconds> timeout = std::nullopt, std::stop_token stop = {});
CustomDomainView put_project_custom_domain(const PlatformClient& client, const std::string& project_id,
                                           const std::string& hostname);
CustomDomainView post_custom_domain_verification(const PlatformClient& client, const std::string& project_id);
CustomDomainView post_custom_domain_retry(const PlatformClient& client, const std::string& project_id);
CustomDomainView delete_project_custom_domain(const PlatformClient& client, const std::string& project_id);

// Releases and jobs.
std::vector<ReleaseView> fetch_project_releases(const PlatformClient& client, const std::string& project_id);
DeploymentAccepted post_release_rollback(const PlatformClient& client, std::uint64_t release_id);
JobView fetch_publish_job(const PlatformClient& client, std::uint64_t job_id, std::stop_token stop = {});
std::vector<EventView> fetch_publish_job_events(const PlatformClient& client, std::uint64_t job_id);

// Sites; `site_id` in its stored form.
void delete_platform_site(const PlatformClient& client, const std::string& site_id, const std::string& project_id);
SiteAvailabilityView fetch_site_availability(const PlatformClient& client, const std::string& site_id,
                                             const std::string& project_id);

// Administrator requests: the service token as bearer, unsigned, no device
// registration. Without a service token: the identity error, nothing sent.
std::vector<AccountUserView> fetch_admin_users(const PlatformClient& client);
// `status` none is sent as null.
AccountUserView update_admin_user(const PlatformClient& client, const std::string& user_id,
                                  const std::optional<std::string>& status);

}  // namespace qorva
