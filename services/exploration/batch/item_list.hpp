// The ordered features a batch explores, chosen from a loaded outline: one
// candidate per feature below the root, minus excluded nodes, nodes the
// notes exclude, nodes outside an included set and features with nothing
// left to explore. Pure computation: nothing is locked, stored or published.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/exploration/live/views.hpp"
#include "services/exploration/start/scope.hpp"

namespace qorva::exploration {

struct BatchItemCandidate {
    std::int64_t node_id = 0;
    std::string kind;
    std::string title;
    friend bool operator==(const BatchItemCandidate&, const BatchItemCandidate&) = default;
};

struct BatchItemList {
    ExcludedIds excluded;
    std::vector<BatchItemCandidate> candidates;
};

// The five known kinds unchanged; any other is "module", "feature" or
// "scenario" at depth 1, 2 or 3, and unchanged elsewhere.
std::string normalize_batch_node_kind(std::string_view kind, std::int64_t depth);

// Throws 404 "outline.nodeNotFound" or 400 "exploration.batchUnsupportedLevel".
BatchItemList build_batch_item_list(const OutlineNodes& nodes, std::optional<std::int64_t> root_node_id,
                                    const std::vector<std::int64_t>& excluded_node_ids,
                                    const std::optional<std::vector<std::int64_t>>& included_node_ids,
                                    const std::optional<std::string>& notes);
// The candidates of a root before any filter; same errors.
std::vector<BatchItemCandidate> collect_batch_items(const OutlineNodes& nodes, std::optional<std::int64_t> root_node_id);
// Appends the features below `parent` (the top level when none), depth first.
void collect_feature_items(const OutlineNodes& nodes, std::optional<std::int64_t> parent,
                           std::vector<BatchItemCandidate>& out);
void push_batch_item(const docs_store::OutlineNode& node, std::vector<BatchItemCandidate>& out);
void drop_excluded_batch_candidates(std::vector<BatchItemCandidate>& candidates, const ExcludedIds& excluded);
void drop_batch_candidates_without_scope(std::vector<BatchItemCandidate>& candidates, const OutlineNodes& nodes,
                                         const ExcludedIds& excluded);
// Whether something in the candidate's scope has no chapter yet.
bool batch_candidate_lacks_chapter(const OutlineNodes& nodes, const ExcludedIds& excluded,
                                   const std::set<std::int64_t>& written, std::int64_t node_id);
// Items "<batch id>-<position>", all "pending".
std::vector<ExplorationBatchItem> create_batch_items(const std::vector<BatchItemCandidate>& candidates,
                                                     const std::string& batch_id);

}  // namespace qorva::exploration
