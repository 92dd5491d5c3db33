// Shaping a proposed module list before it is merged: cutting out nodes
// the caller removes, putting back existing nodes the proposal silently
// left out, and turning the modules into the draft outline (a home node
// followed by the modules as proposals).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "services/outline/tree/extracted.hpp"
#include "services/outline/tree/node_tree.hpp"
#include "services/outline/tree/proposal.hpp"
#include "services/outline/tree/tree_view.hpp"

namespace qorva::outline {

// Drops nodes whose existing id is in the set, then containers left empty.
// An empty set changes nothing.
void prune_removed_answer_nodes(std::vector<ExtractedModule>& modules, const IdSet& removal);

// Appends existing modules, features and scenarios (not the home node, not
// removed, not in `excluded`) that no proposal node carries; returns how
// many nodes came back.
std::size_t restore_missed_existing_nodes(std::vector<ExtractedModule>& modules,
                                          const std::vector<OutlineTreeNode>& existing_roots, const IdSet& excluded);

// A record of an existing node, without children.
template <class Record>
Record existing_node_to_proposal_record(const OutlineTreeNode& node) {
    Record record;
    record.existing_node_id = node.node.id;
    record.name = node.node.title;
    record.summary = node.node.summary.value_or("");
    record.document_kind = node.node.document_kind;
    return record;
}

// The values above 0, ascending, without repeats.
std::vector<std::int64_t> normalize_source_item_ids(std::vector<std::int64_t> ids);

// The home node ("首页" for a language code starting with "zh", else
// "Home") and the modules as "section" proposals with their source refs.
std::vector<OutlineProposalNode> build_draft_outline(const std::vector<ExtractedModule>& modules,
                                                     std::string_view document_language);

}  // namespace qorva::outline
