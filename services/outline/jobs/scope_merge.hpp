// Putting an adjusted subtree back into the whole outline: the agent's
// answer for one module or feature may take over only nodes inside that
// scope, nodes it drops are put back unless it removed them, and the
// result replaces the scope node among the outline's proposals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "services/outline/tree/node_tree.hpp"
#include "services/outline/tree/proposal.hpp"

namespace qorva::outline {

// The answer's node cleaned at the scope's depth (its own title may name a
// UI structure) with the scope node's id, and the removal ids above 0,
// sorted, without repeats. 502 "outline.codexInvalidResult" for text that
// is not such an answer, 502 "outline.codexEmpty" for no usable node.
// Throws ApiError.
std::pair<OutlineProposalNode, std::vector<std::int64_t>> parse_outline_adjustment_answer(
    std::string_view answer, std::int64_t scope_id, std::int64_t scope_depth, std::string_view scope_document_kind);

// Pre-order: the scope id is always kept, an in-scope id only by its first
// proposal, an id outside the scope never.
void keep_scoped_existing_ids(OutlineProposalNode& proposal, const IdSet& scope_ids, std::int64_t scope_id,
                              IdSet& seen);
// Removes, below the proposal, every proposal whose id is in the set (with
// its subtree); answers whether the proposal itself is in the set.
bool remove_proposals_in_set(OutlineProposalNode& proposal, const IdSet& ids);
// Replaces the first proposal (pre-order) carrying the id with a copy.
bool replace_proposal_by_existing_id(std::vector<OutlineProposalNode>& proposals, std::int64_t id,
                                     const OutlineProposalNode& replacement);
void collect_proposal_existing_ids(const OutlineProposalNode& proposal, IdSet& ids);
std::size_t count_proposal_nodes(const OutlineProposalNode& proposal);
// Appends the existing scope's children the adjusted root lost (not those
// kept out), following the ones it kept; answers how many nodes came back.
std::size_t restore_missed_scope_nodes(OutlineProposalNode& adjusted_root, const OutlineProposalNode& existing_scope,
                                       const IdSet& kept_out);

}  // namespace qorva::outline
