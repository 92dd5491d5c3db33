/*
 * Matches proposed nodes to the stored nodes of an outline and works out what follows for the
 * stored ones. flatten_planned_nodes walks the proposals parents first and asks ClaimState for a
 * stored node by explicit id, then by exact key, and in a second pass by place, so that a node is
 * handed out once. The other functions work on nodes indexed by id: they find those protected by a
 * chapter, decide which unreferenced ones may go, and renumber siblings and levels. Paths in keys
 * must be built the same way for stored and proposed nodes, or nothing matches.
 */
#include "services/outline/versions/compare.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <tuple>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/outline/tree/node_rules.hpp"
#include "project_folder/evidence_files.hpp"

namespace qorva::outline {
namespace fs = std::filesystem;

namespace {

// An empty path means the top level and adds no leading slash. Path "billing" with title "
// Invoices " gives "billing/invoices", so case and outer blanks do not affect matching.
std::string title_path(const std::string& path, std::string_view title) {
    const auto lowered = text::trimmed_lower(title);
    return path.empty() ? lowered : path + "/" + lowered;
}

bool chapter_in_progress(const std::string& status) {
    return status == "extracting" || status == "running" || status == "queued";
}

}  // namespace

// With source refs the key leaves out title and parent path, so a renamed node still matches at
// the same depth and kind; the order of the refs counts. Without refs the place identifies it:
// depth 2, kind "feature", parent path "billing" and title "Invoices" give
// "2|feature|path:billing|invoices".
std::string node_match_key(std::string_view kind, std::int64_t depth, const std::vector<std::int64_t>& source_refs,
                           std::string_view parent_path, std::string_view title) {
    std::string key = std::to_string(depth) + "|" + std::string(kind);
    if (!source_refs.empty()) {
        std::string bytes;
        bytes.reserve(source_refs.size() * 9);
        for (const auto ref : source_refs) {
            // Each ref becomes eight bytes, lowest first, whatever the machine's byte order: 258
            // starts 02 01 and goes on with zeros. Unsigned, so that negative values shift in a
            // defined way.
            auto value = static_cast<std::uint64_t>(ref);
            for (int i = 0; i < 8; ++i) {
                bytes += static_cast<char>(value & 0xFF);
                value >>= 8;
            }
            bytes += ',';
        }
        return key + "|refs:" + sha256_hex(bytes);
    }
    return key + "|path:" + std::string(parent_path) + "|" + text::trimmed_lower(title);
}

// The value for a node is the path above it, without its own title. A module "Billing" below the
// home node maps to "", and a feature under that module to "billing".
std::unordered_map<std::int64_t, std::string> collect_parent_paths(const std::vector<OutlineNode>& nodes) {
    const NodeIndex index(nodes);
    std::unordered_map<std::int64_t, std::string> out;
    std::deque<std::pair<std::size_t, std::string>> queue;
    for (const auto at : index.children(std::nullopt)) queue.emplace_back(at, std::string());
    while (!queue.empty()) {
        // Moved out first, because the pop destroys the queue entry.
        auto [at, path] = std::move(queue.front());
        queue.pop_front();
        const auto& node = nodes[at];
        // The first path found for an id stays. Skipping the children of a repeated id also ends a
        // walk round a loop.
        if (!out.try_emplace(node.id, path).second) continue;
        const auto below = is_home_node(node) ? path : title_path(path, node.title);
        for (const auto child : index.children(node.id)) queue.emplace_back(child, below);
    }
    return out;
}

NodeMap index_nodes_by_id(const std::vector<OutlineNode>& nodes) {
    NodeMap out;
    out.reserve(nodes.size());
    // With duplicate ids the last node in the list wins.
    for (const auto& node : nodes) out.insert_or_assign(node.id, node);
    return out;
}

// The first key and the first id win; a clash on either side changes nothing. This keeps keys_ and
// key_of_id_ exact inverses, which take relies on when it erases from both.
void ClaimState::add_key(std::string key, std::int64_t id) {
    if (keys_.contains(key) || key_of_id_.contains(id)) return;
    key_of_id_.emplace(id, key);
    keys_.emplace(std::move(key), id);
}

// The same rule on a separate pair of maps, so a clash between place keys does not cost a node its
// exact key.
void ClaimState::add_place_key(std::string key, std::int64_t id) {
    if (place_keys_.contains(key) || place_key_of_id_.contains(id)) return;
    place_key_of_id_.emplace(id, key);
    place_keys_.emplace(std::move(key), id);
}

// A node taken by any road loses both its keys, so no later proposal takes it again.
void ClaimState::take(std::int64_t id) {
    // Removing the keys is not enough: an explicit id is checked against claimable_, which keeps
    // the id, so claimed_ has to remember it.
    claimed_.insert(id);
    if (const auto own = key_of_id_.find(id); own != key_of_id_.end()) {
        // The key text lives in the entry `own` points to, so that entry is erased last.
        keys_.erase(own->second);
        key_of_id_.erase(own);
    }
    if (const auto own = place_key_of_id_.find(id); own != place_key_of_id_.end()) {
        place_keys_.erase(own->second);
        place_key_of_id_.erase(own);
    }
}

// An explicit id that is unknown or already taken is no error; the key is tried instead. If two
// proposals both name id 5, the first gets it and the second depends on its key. The key lookup
// does not consult claimed_, so keys must be added before claiming starts.
std::optional<std::int64_t> ClaimState::claim(const std::optional<std::int64_t>& explicit_id, const std::string& key) {
    if (explicit_id && claimable_.contains(*explicit_id) && !claimed_.contains(*explicit_id)) {
        take(*explicit_id);
        return explicit_id;
    }
    const auto found = keys_.find(key);
    if (found == keys_.end()) return std::nullopt;
    const auto id = found->second;
    take(id);
    return id;
}

std::optional<std::int64_t> ClaimState::claim_by_place(const std::string& key) {
    const auto found = place_keys_.find(key);
    if (found == place_keys_.end()) return std::nullopt;
    const auto id = found->second;
    take(id);
    return id;
}

// Appends to `planned` in pre-order, so a parent_index refers to an earlier entry of the same
// vector. Top-level proposals have depth 1, and position is the index among siblings.
void flatten_planned_nodes(const std::vector<OutlineProposalNode>& proposals, ClaimState& claims,
                           std::vector<PlannedNode>& planned) {
    struct Pending {
        const OutlineProposalNode* proposal;
        std::optional<std::size_t> parent_index;
        std::int64_t depth;
        std::int64_t position;
        std::string parent_path;
    };
    // The place-and-title key of each proposal left unmatched, tried once
    // every proposal had its own id and key (below).
    std::vector<std::pair<std::size_t, std::string>> unmatched;
    // An explicit stack in pre-order: children are pushed in reverse.
    std::vector<Pending> stack;
    // The test comes before the decrement, so the unsigned index runs from size - 1 down to 0 and
    // an empty list is skipped.
    for (auto i = proposals.size(); i-- > 0;) {
        stack.push_back({&proposals[i], std::nullopt, 1, static_cast<std::int64_t>(i), std::string()});
    }
    while (!stack.empty()) {
        // Taken by value, since pushing the children below may reallocate the stack. The proposal
        // pointer stays good because it points into the caller's list.
        auto pending = std::move(stack.back());
        stack.pop_back();
        const auto& proposal = *pending.proposal;
        const bool home = proposal.kind == "home";
        // A home proposal is looked up under one fixed key, whatever its title, refs or depth.
        const auto key = home ? std::string("home")
                              : node_match_key(proposal.kind, pending.depth, proposal.source_refs,
                                               pending.parent_path, proposal.title);
        const auto matched = claims.claim(proposal.existing_id, key);
        const auto index = planned.size();
        if (!matched && !home) {
            // Empty refs force the path form of the key. The entry in `planned` is remembered by
            // index because the vector may still grow and move.
            unmatched.emplace_back(index, node_match_key(proposal.kind, pending.depth, {}, pending.parent_path,
                                                         proposal.title));
        }
        planned.push_back({pending.parent_index, matched, proposal.kind, proposal.document_kind, proposal.title,
                           proposal.source_refs, proposal.summary, pending.depth, pending.position});
        // The home node adds nothing to its children's path, as in collect_parent_paths.
        const auto below = home ? pending.parent_path : title_path(pending.parent_path, proposal.title);
        for (auto i = proposal.children.size(); i-- > 0;) {
            stack.push_back({&proposal.children[i], index, pending.depth + 1, static_cast<std::int64_t>(i), below});
        }
    }
    // A refs key reads the source items a node was made from, and those
    // change with every reading of the project (new item ids) or with one
    // scenario more or less under a module: a different key is no sign of a
    // different node. The same kind, depth, parent path and title at the
    // same place is, so a proposal whose refs found nothing takes the node
    // standing there, once every exact match has had its turn.
    for (const auto& [index, place_key] : unmatched) {
        // Runs in pre-order, so of two proposals with the same place key the first gets the node
        // and the other stays unmatched.
        planned[index].matched_id = claims.claim_by_place(place_key);
    }
}

// The parent itself need not be in the map. The order within each list follows the hash map and
// means nothing; renumber_outline_tree does its own sorting.
std::unordered_map<std::int64_t, std::vector<std::int64_t>> children_by_parent(const NodeMap& nodes) {
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> out;
    for (const auto& [id, node] : nodes) {
        if (node.parent_id) out[*node.parent_id].push_back(id);
    }
    return out;
}

// A candidate is protected when its chapter file exists, or when a listed chapter has a non-blank
// body or is still being worked on. The status test covers chapters that have no text yet.
IdSet collect_chapter_protected_ids(const ProjectDocsPaths& paths, const IdSet& candidates) {
    IdSet out;
    if (candidates.empty()) return out;
    for (const auto id : candidates) {
        // With an error code a failed file check does not throw; it counts as not found, and the
        // listing below can still protect the id.
        std::error_code error;
        if (fs::exists(docs_store::chapter_file_path(paths, id), error)) out.insert(id);
    }
    for (const auto& chapter : docs_store::list_chapter_files(paths)) {
        if (!candidates.contains(chapter.node_id)) continue;
        const bool has_body = chapter.markdown && !trim_white_space(*chapter.markdown).empty();
        if (has_body || chapter_in_progress(chapter.status)) out.insert(chapter.node_id);
    }
    return out;
}

// A node may go only if its own rules allow it and each of its candidate children may go too: a
// candidate module over a manual candidate feature is kept. The memo is shared between calls, so
// it is valid only while nodes, candidates, protected ids and children stay the same.
bool can_delete_unreferenced_node(std::int64_t id, const NodeMap& nodes, const IdSet& candidates,
                                  const IdSet& protected_ids,
                                  const std::unordered_map<std::int64_t, std::vector<std::int64_t>>& children,
                                  std::unordered_map<std::int64_t, bool>& memo) {
    // The node's own rules; children are decided separately.
    const auto own_verdict = [&](std::int64_t node_id) -> std::optional<bool> {
        if (const auto known = memo.find(node_id); known != memo.end()) return known->second;
        const auto node = nodes.find(node_id);
        // An unknown id is refused without a memo entry, which is why the child check below treats
        // a missing entry as a refusal.
        if (node == nodes.end()) return false;
        if (!candidates.contains(node_id) || node->second.manual || is_home_node(node->second) ||
            protected_ids.contains(node_id)) {
            memo[node_id] = false;
            return false;
        }
        return std::nullopt;  // depends on its candidate children
    };
    if (const auto verdict = own_verdict(id)) return *verdict;

    // Post-order over the candidate children with an explicit stack. A node
    // met again while still open (a parent loop) is kept: deleting is the
    // step that cannot be undone.
    IdSet open;
    std::vector<std::pair<std::int64_t, bool>> stack{{id, false}};
    while (!stack.empty()) {
        auto [current, expanded] = stack.back();
        stack.pop_back();
        if (memo.contains(current)) continue;
        const auto found = children.find(current);
        if (!expanded) {
            open.insert(current);
            // Pushed back under its children, so it comes up again, marked as expanded, once they
            // have been decided.
            stack.emplace_back(current, true);
            if (found == children.end()) continue;
            for (const auto child : found->second) {
                if (!candidates.contains(child) || memo.contains(child)) continue;
                if (open.contains(child)) {
                    // With 1 over 2 over 1, expanding 2 finds 1 open and marks it false; 2 then
                    // becomes false through its child, and 1 is skipped as already decided.
                    memo[child] = false;
                    continue;
                }
                if (const auto verdict = own_verdict(child); !verdict) stack.emplace_back(child, false);
            }
            continue;
        }
        bool deletable = true;
        if (found != children.end()) {
            for (const auto child : found->second) {
                // A child outside the candidates does not hold its parent back.
                if (!candidates.contains(child)) continue;
                const auto known = memo.find(child);
                if (known == memo.end() || !known->second) deletable = false;
            }
        }
        open.erase(current);
        memo[current] = deletable;
    }
    return memo[id];
}

// Numbers each sibling group from 0 and sets levels from 1 at the top. With positions {7: 0, 9: 1}
// and an unplaced sibling 4, the order becomes 7, 9, 4, whatever order 4 had before.
void renumber_outline_tree(NodeMap& nodes, const std::unordered_map<std::int64_t, std::int64_t>& positions) {
    const auto key_of = [&](std::int64_t id) {
        const auto& node = nodes.at(id);
        const auto position = positions.find(id);
        const bool placed = position != positions.end();
        // False sorts before true: home nodes first, then placed nodes by position, then the rest
        // by their old order. The id at the end settles ties, so the result does not depend on
        // hash map order.
        return std::make_tuple(!is_home_node(node), !placed,
                               placed ? position->second : std::numeric_limits<std::int64_t>::max(), node.order, id);
    };
    std::vector<std::int64_t> top;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> groups;
    for (const auto& [id, node] : nodes) {
        if (node.parent_id && nodes.contains(*node.parent_id)) groups[*node.parent_id].push_back(id);
        else top.push_back(id);
    }
    const auto order_group = [&](std::vector<std::int64_t>& group) {
        std::vector<std::pair<decltype(key_of(0)), std::int64_t>> keyed;
        keyed.reserve(group.size());
        // The keys are taken before any order in the group is overwritten, since they contain the
        // old order.
        for (const auto id : group) keyed.emplace_back(key_of(id), id);
        std::sort(keyed.begin(), keyed.end());
        for (std::size_t i = 0; i < keyed.size(); ++i) {
            group[i] = keyed[i].second;
            nodes.at(group[i]).order = static_cast<std::int64_t>(i);
        }
    };
    order_group(top);
    for (auto& [parent, group] : groups) order_group(group);

    IdSet visited;
    std::deque<std::pair<std::int64_t, std::int64_t>> queue;
    // Nodes in a parent loop are reached from no top node: they get an order within their group
    // but keep their stored level.
    for (const auto id : top) queue.emplace_back(id, 1);
    while (!queue.empty()) {
        const auto [id, depth] = queue.front();
        queue.pop_front();
        if (!visited.insert(id).second) continue;
        nodes.at(id).level = depth;
        if (const auto group = groups.find(id); group != groups.end()) {
            for (const auto child : group->second) queue.emplace_back(child, depth + 1);
        }
    }
}

OutlineDocument new_generated_outline_document(const ProjectDocsPaths& paths, std::int64_t product_id) {
    // Read once, so that created_at and updated_at are identical.
    const auto now = utc_now_text();
    OutlineDocument document;
    document.id = allocate_outline_document_id(paths);
    document.product_id = product_id;
    document.status = "draft";
    document.version = next_outline_version_number(paths, product_id);
    document.revision = 0;
    document.origin = "generated";
    document.created_at = now;
    document.updated_at = now;
    return document;
}

}  // namespace qorva::outline
