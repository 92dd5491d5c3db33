// The argument records of the exploration tools that the bridge does not
// declare itself: the reset and write-document inputs, and the published
// schemas of the cache, reset and write-document tools. Readers throw
// JsonShapeError with the first fault.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "services/exploration/ir/records.hpp"

namespace qorva::exploration {

struct ResetToolInput {
    std::string base_url;
    std::string scenario_id;  // no second names here, unlike the HTTP reset body
    std::vector<Json> setup;  // turned into script steps by the tool
};

struct WriteDocumentToolInput {
    std::int64_t node_id = 0;
    std::string markdown;
    std::vector<std::string> used_screenshots;
};

ResetToolInput read_reset_tool_input(const Json& value);
WriteDocumentToolInput read_write_document_tool_input(const Json& value);

// Each element read as one script step; 400 "exploration.resetInvalid" for the first that does not fit.
std::vector<IrStep> reset_setup_steps(const std::vector<Json>& setup);

Json cache_input_schema();
Json reset_tool_input_schema();
Json write_document_tool_input_schema();

}  // namespace qorva::exploration
