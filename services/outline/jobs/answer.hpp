// The full outline agent's answer: the records it is read into, the JSON
// Schema the agent is held to, and the cleaning that keeps at most 24
// usable modules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/outline/tree/extracted.hpp"

namespace qorva::outline {

inline constexpr std::size_t kMaxAnswerModules = 24;

struct OutlineResponse {
    std::vector<ExtractedModule> modules;
    std::vector<std::int64_t> remove_existing_node_ids;

    friend bool operator==(const OutlineResponse&, const OutlineResponse&) = default;
};

// An object by exact member names (others skipped) or an array of the two
// member values; both members default to empty. Throws JsonShapeError.
OutlineResponse deserialize_outline_response(const Json& value);

// The JSON object taken from the answer text, read as OutlineResponse, the
// removal ids kept above 0, sorted and without repeats; 502
// "outline.codexInvalidResult" when no object or the wrong one. Throws ApiError.
OutlineResponse parse_outline_response(std::string_view answer);

// Each module cleaned in answer order until 24 survive; 502
// "outline.codexEmpty" when none does. Throws ApiError.
std::vector<ExtractedModule> limit_outline_modules(std::vector<ExtractedModule> modules);

// The modules in the answer's JSON form, for the response log.
Json extracted_modules_json(const std::vector<ExtractedModule>& modules);

// The fixed text of "outline-schema.json".
const std::string& outline_response_schema();

}  // namespace qorva::outline
