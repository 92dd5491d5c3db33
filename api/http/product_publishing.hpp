// A product's publishing routes: releases and publish jobs, the subdomain
// and the custom domain, site deployments and the site capabilities.
#pragma once

#include "http/route_table.hpp"

namespace qorva {

void register_product_publishing_routes(RouteTable& routes);

}  // namespace qorva
