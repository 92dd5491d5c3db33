// Outline routes: "/generation/products/{id}/outline" and below.
#pragma once

#include <string_view>

#include "http/route_table.hpp"
#include "services/outline/versions/inputs.hpp"

namespace qorva {

void register_outline_routes(RouteTable& routes);

// The query records of the outline routes ("runId=5&documentId=2"): unknown
// keys are ignored; a member given twice or a value that is not a decimal
// 64-bit integer is the frame's 400 (RequestRejection).
outline::GenerateOutlineInput read_generate_outline_query(std::string_view raw_query);
outline::DocumentInput read_document_query(std::string_view raw_query);

}  // namespace qorva
