// A proposed outline node, the form in which every proposal (an agent's
// answer, an extraction run's draft, the existing outline re-expressed)
// reaches reconciliation; and the answer records of a scoped adjustment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace qorva::outline {

struct OutlineProposalNode {
    std::optional<std::int64_t> existing_id;
    std::string kind;  // the stored kind, or "section" for proposed nodes
    std::string title;
    std::string document_kind;
    std::vector<std::int64_t> source_refs;
    std::vector<OutlineProposalNode> children;
    std::optional<std::string> summary;

    friend bool operator==(const OutlineProposalNode&, const OutlineProposalNode&) = default;
};

// One node of a scoped adjustment answer.
struct AdjustedNode {
    std::string title;
    std::string summary;
    std::string document_kind;
    std::optional<std::int64_t> existing_node_id;
    std::vector<AdjustedNode> children;

    friend bool operator==(const AdjustedNode&, const AdjustedNode&) = default;
};

struct OutlineAdjustmentResponse {
    std::vector<std::int64_t> remove_existing_node_ids;
    std::optional<AdjustedNode> node;

    friend bool operator==(const OutlineAdjustmentResponse&, const OutlineAdjustmentResponse&) = default;
};

// Read by exact member names with defaults; unknown members are skipped.
// Throw JsonShapeError naming the first problem.
AdjustedNode deserialize_adjusted_node(const Json& value, const std::string& path = {});
std::vector<AdjustedNode> deserialize_adjusted_node_list(const Json& value, const std::string& path = {});
OutlineAdjustmentResponse deserialize_outline_adjustment_response(const Json& value);

// {"children","document_kind","existing_id","kind","source_refs","summary","title"}:
// members sorted by name, absent values as null.
nlohmann::json serialize_proposal_node(const OutlineProposalNode& node);

// The JSON Schema text of the scoped adjustment's answer file
// "outline-adjustment-schema.json".
const std::string& outline_adjustment_schema();

}  // namespace qorva::outline
