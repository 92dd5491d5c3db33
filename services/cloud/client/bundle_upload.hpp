// Uploading a finished docs export archive as a release or as a site: a
// multipart body with a few text fields and the archive as the part
// "bundle", sent with an "Idempotency-Key" derived from its content.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/cloud/client/platform_client.hpp"
#include "services/cloud/views/release_views.hpp"
#include "services/cloud/views/site_views.hpp"

namespace qorva {

using MultipartFields = std::vector<std::pair<std::string, std::string>>;

struct BundleUpload {
    MultipartFields fields;  // in order
    std::string file_name;
    std::string archive;
    std::string idempotency_key;
};

// "<public id>-<language>-<first 32 hex digits of SHA-256(archive)>".
std::string upload_idempotency_key(std::string_view public_id, std::string_view language, std::string_view archive);
// "site-<site id>-<language>-<…>".
std::string site_upload_idempotency_key(std::string_view site_id, std::string_view language,
                                        std::string_view archive);

// projectId, projectName, language, then email and prefix when not blank.
MultipartFields release_upload_fields(const std::string& public_id, const std::string& name,
                                      const std::string& language, const std::optional<std::string>& email,
                                      const std::optional<std::string>& prefix);
// siteId, projectId, projectName, language, then email when not blank.
MultipartFields site_upload_fields(const std::string& site_id, const std::string& public_id,
                                   const std::string& name, const std::string& language,
                                   const std::optional<std::string>& email);

// "qorva-" and 24 random lower-case hexadecimal digits.
std::string new_multipart_boundary();
std::string build_bundle_multipart_body(std::string_view boundary, const MultipartFields& fields,
                                        std::string_view file_name, std::string_view archive);

// POST "/api/v1/client/deployments".
DeploymentAccepted upload_release_bundle(const PlatformClient& client, BundleUpload upload);
// POST "/api/v1/client/sites".
SiteDeploymentView upload_site_bundle(const PlatformClient& client, BundleUpload upload);

}  // namespace qorva
