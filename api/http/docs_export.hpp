// The docs export routes under "/api/v1" and the docs preview under "/preview/".
#pragma once

#include "http/route_table.hpp"

namespace qorva {

void register_docs_export_routes(RouteTable& routes);
// "/preview/{product_id}" and below, on the site's own route table.
void register_docs_preview_routes(RouteTable& site_routes);

namespace docs_export {
struct ArchiveFile;
}

// The download answer of an archive, sent from its file with its length;
// the file stays until the answer is done, even when the job goes meanwhile.
// 500 "internal.error" when the file cannot be opened.
HttpResponse zip_attachment_response(const std::string& file_name,
                                     std::shared_ptr<const docs_export::ArchiveFile> file);

}  // namespace qorva
