// The body of POST "/products/{id}/site-deployments": which finished docs
// export goes to which site. Member names are exact; others are skipped.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qorva {

struct StartSiteDeploymentInput {
    std::string export_id;
    std::string site_id;
};

enum class SiteDeploymentField { ExportId, SiteId };

// Which member a body member name names; none for any other name.
std::optional<SiteDeploymentField> match_site_deployment_field(std::string_view name);

// Objects in any member order, or the array [exportId, siteId]. Throws
// JsonShapeError ("missing field `siteId`", "duplicate field `exportId`", …).
StartSiteDeploymentInput read_start_site_deployment_input(const Json& value);

}  // namespace qorva
