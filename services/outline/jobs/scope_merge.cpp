/*
 * Edits trees of proposals in which existing_id ties a proposal to a stored node, while a proposal
 * without one stands for a new node. An answer is parsed into a root that carries the scope's id;
 * the other functions filter the ids of such a tree, drop nodes from it, bring lost ones back or
 * put it into a list of proposals. They recurse over the children and change the tree in place,
 * and the id sets passed by reference carry what was already met from one branch to the next.
 */
#include "services/outline/jobs/scope_merge.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "services/llm/json_answer.hpp"
#include "services/outline/tree/title_cleanup.hpp"

namespace qorva::outline {
namespace {

// Walks the existing and adjusted trees side by side. If the existing scope has children B and C
// and the target still has B, the walk goes down into B and appends C after it.
void restore_children(OutlineProposalNode& target, const OutlineProposalNode& existing, const IdSet& kept_out,
                      IdSet& present, std::size_t& count) {
    for (const auto& child : existing.children) {
        // Without an id there is nothing to match by, so such a child is passed over together with
        // what lies below it.
        if (!child.existing_id) continue;
        const auto id = *child.existing_id;
        if (kept_out.contains(id)) continue;
        if (present.contains(id)) {
            const auto kept = std::find_if(target.children.begin(), target.children.end(),
                                           [&](const OutlineProposalNode& node) { return node.existing_id == id; });
            // A node the agent moved elsewhere does not bring its missing descendants back.
            if (kept != target.children.end()) restore_children(*kept, child, kept_out, present, count);
            continue;
        }
        target.children.push_back(child);
        // The ids of the whole copied subtree are noted, so a later child with one of them is not
        // appended a second time.
        collect_proposal_existing_ids(child, present);
        count += count_proposal_nodes(child);
    }
}

bool replace_in(std::vector<OutlineProposalNode>& proposals, std::int64_t id, const OutlineProposalNode& replacement) {
    for (auto& proposal : proposals) {
        // A proposal without an id never compares equal, so new nodes are passed over but still
        // searched below.
        if (proposal.existing_id == id) {
            proposal = replacement;
            return true;
        }
        if (replace_in(proposal.children, id, replacement)) return true;
    }
    return false;
}

}  // namespace

std::pair<OutlineProposalNode, std::vector<std::int64_t>> parse_outline_adjustment_answer(
    std::string_view answer, std::int64_t scope_id, std::int64_t scope_depth, std::string_view scope_document_kind) {
    OutlineAdjustmentResponse response;
    try {
        response = deserialize_outline_adjustment_response(parse_model_json_object(answer));
    } catch (const std::runtime_error& error) {
        // Text that cannot be parsed is reported as a failure of the model's reply, with the
        // parser's message as detail.
        throw bad_gateway_with_detail("outline.codexInvalidResult", error.what());
    }
    if (!response.node) throw bad_gateway("outline.codexEmpty");
    auto root = clean_extracted_node_title(std::move(*response.node), scope_depth, scope_document_kind, true);
    // Cleaning can reject the node altogether, so emptiness is checked again after it.
    if (!root) throw bad_gateway("outline.codexEmpty");
    // Set last, so the scope's id wins over whatever id the model wrote on its root.
    root->existing_id = scope_id;
    auto& ids = response.remove_existing_node_ids;
    // Sorting has to come before unique, which drops only neighbouring repeats: {7, 0, 3, 7, -1}
    // becomes {3, 7}.
    std::erase_if(ids, [](std::int64_t id) { return id <= 0; });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return {std::move(*root), std::move(ids)};
}

void keep_scoped_existing_ids(OutlineProposalNode& proposal, const IdSet& scope_ids, std::int64_t scope_id,
                              IdSet& seen) {
    if (proposal.existing_id) {
        const auto id = *proposal.existing_id;
        if (id == scope_id) {
            seen.insert(id);
        } else if (scope_ids.contains(id) && seen.insert(id).second) {
            // the first proposal naming an in-scope node keeps it
        } else {
            // Only the link is dropped: the proposal keeps its title and children and from here on
            // counts as a new node.
            proposal.existing_id.reset();
        }
    }
    for (auto& child : proposal.children) keep_scoped_existing_ids(child, scope_ids, scope_id, seen);
}

// The proposal passed in is never removed, even if its id is in the set, so the caller has to act
// on the answer. A proposal without an id answers false.
bool remove_proposals_in_set(OutlineProposalNode& proposal, const IdSet& ids) {
    std::erase_if(proposal.children, [&](OutlineProposalNode& child) { return remove_proposals_in_set(child, ids); });
    return proposal.existing_id && ids.contains(*proposal.existing_id);
}

bool replace_proposal_by_existing_id(std::vector<OutlineProposalNode>& proposals, std::int64_t id,
                                     const OutlineProposalNode& replacement) {
    return replace_in(proposals, id, replacement);
}

void collect_proposal_existing_ids(const OutlineProposalNode& proposal, IdSet& ids) {
    if (proposal.existing_id) ids.insert(*proposal.existing_id);
    for (const auto& child : proposal.children) collect_proposal_existing_ids(child, ids);
}

std::size_t count_proposal_nodes(const OutlineProposalNode& proposal) {
    std::size_t count = 1;
    for (const auto& child : proposal.children) count += count_proposal_nodes(child);
    return count;
}

// Ids are gathered from the entire adjusted tree before the walk, so a node moved to a later
// branch is already known as present. A lost child with three descendants adds 4 to the count.
std::size_t restore_missed_scope_nodes(OutlineProposalNode& adjusted_root, const OutlineProposalNode& existing_scope,
                                       const IdSet& kept_out) {
    IdSet present;
    collect_proposal_existing_ids(adjusted_root, present);
    std::size_t count = 0;
    restore_children(adjusted_root, existing_scope, kept_out, present, count);
    return count;
}

}  // namespace qorva::outline
