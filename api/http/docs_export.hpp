// The docs export routes under "/api/v1" and the docs preview under "/preview/".
#pragma once

#include "http/route_table.hpp"

namespace qorva {

void register_docs_export_routes(RouteTable& routes);
// "/preview/{product_id}" and below, on the site's own route table.
void register_docs_preview_routes(RouteTable& site_routes);

// The download answer of an archive: the bytes are shared with the job, not copied.
HttpResponse zip_attachment_response(const std::string& file_name, std::shared_ptr<const std::string> bytes);

}  // namespace qorva
