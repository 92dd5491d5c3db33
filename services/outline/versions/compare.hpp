// What reconciliation is built from: the match key that finds the same node
// again when no usable id was given, the parent paths it is made of, the
// proposal flattened into planned nodes, the test which left-out nodes may
// be deleted, and the renumbering after the merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "services/outline/tree/node_rules.hpp"
#include "services/outline/tree/node_tree.hpp"
#include "services/outline/tree/proposal.hpp"
#include "services/outline/versions/versions.hpp"

namespace qorva::outline {

using NodeMap = std::unordered_map<std::int64_t, OutlineNode>;

struct PlannedNode {
    std::optional<std::size_t> parent_index;  // into the planned list; none at the top level
    std::optional<std::int64_t> matched_id;   // the existing node taken over
    std::string kind;
    std::string document_kind;
    std::string title;
    std::vector<std::int64_t> source_refs;
    std::optional<std::string> summary;
    std::int64_t depth = 1;
    std::int64_t position = 0;  // among its siblings in the proposal
};

// "<depth>|<kind>|refs:<sha-256 of the refs>" when there are refs, else
// "<depth>|<kind>|path:<parent path>|<trimmed lower-cased title>".
std::string node_match_key(std::string_view kind, std::int64_t depth, const std::vector<std::int64_t>& source_refs,
                           std::string_view parent_path, std::string_view title);

// For each node a top-level node reaches: its ancestors' trimmed,
// lower-cased titles joined with "/" (the home node adds nothing).
std::unordered_map<std::int64_t, std::string> collect_parent_paths(const std::vector<OutlineNode>& nodes);

// Copies by id; of two nodes with one id the later wins.
NodeMap index_nodes_by_id(const std::vector<OutlineNode>& nodes);

// The existing nodes a proposal may take over, and which it already took.
class ClaimState {
public:
    // An id an explicit existing id may claim.
    void allow_claim(std::int64_t id) { claimable_.insert(id); }
    // Remembers the key of an existing node unless another node has it.
    void add_key(std::string key, std::int64_t id);
    // Remembers the place-and-title key of an existing node (its kind, depth,
    // parent path and title, whatever its refs): a proposal left unmatched by
    // id and key may still find it there (see flatten_planned_nodes).
    void add_place_key(std::string key, std::int64_t id);
    // The existing node a proposal with this explicit id and key takes over.
    std::optional<std::int64_t> claim(const std::optional<std::int64_t>& explicit_id, const std::string& key);
    // The existing node, not taken yet, that has this place-and-title key.
    std::optional<std::int64_t> claim_by_place(const std::string& key);
    const IdSet& claimed() const { return claimed_; }

private:
    void take(std::int64_t id);

    IdSet claimable_;
    IdSet claimed_;
    std::unordered_map<std::string, std::int64_t> keys_;
    std::unordered_map<std::int64_t, std::string> key_of_id_;
    std::unordered_map<std::string, std::int64_t> place_keys_;
    std::unordered_map<std::int64_t, std::string> place_key_of_id_;
};

// Appends the proposals and their subtrees in pre-order, each matched to
// an existing node by its explicit id or else by its match key.
void flatten_planned_nodes(const std::vector<OutlineProposalNode>& proposals, ClaimState& claims,
                           std::vector<PlannedNode>& planned);

// Parent id → child ids, for the nodes that have a parent.
std::unordered_map<std::int64_t, std::vector<std::int64_t>> children_by_parent(const NodeMap& nodes);

// The candidates that have a chapter file, or whose chapter has a
// non-blank body or a job in progress. Throws ApiError.
IdSet collect_chapter_protected_ids(const ProjectDocsPaths& paths, const IdSet& candidates);

// True when the candidate and every candidate below it may be deleted: not
// manual, not the home node, not protected. Decided once per id.
bool can_delete_unreferenced_node(std::int64_t id, const NodeMap& nodes, const IdSet& candidates,
                                  const IdSet& protected_ids,
                                  const std::unordered_map<std::int64_t, std::vector<std::int64_t>>& children,
                                  std::unordered_map<std::int64_t, bool>& memo);

// Every group of siblings ordered home first, then the proposal's nodes in
// its order, then the others by their previous sortOrder and id, and
// numbered from 0; depths from the top level down.
void renumber_outline_tree(NodeMap& nodes, const std::unordered_map<std::int64_t, std::int64_t>& positions);

// An empty draft document with a new id and the product's next version
// number; writes only state.json. Throws ApiError.
OutlineDocument new_generated_outline_document(const ProjectDocsPaths& paths, std::int64_t product_id);

}  // namespace qorva::outline
