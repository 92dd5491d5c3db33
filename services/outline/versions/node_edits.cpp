/*
 * Applies edits to the nodes of an outline document held in memory; loading, saving and bumping
 * the document's revision are left to the caller. The nodes lie in one flat vector, and the tree
 * exists only through each node's parent id, level and order, so an edit that changes a node's
 * place has to keep these three in step. Where a function returns a bool, false means that the
 * document was left as it was. Refused edits are thrown as errors.
 */
#include "services/outline/versions/node_edits.hpp"

#include <algorithm>

#include "core/view_json.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/outline/versions/document_store.hpp"
#include "services/outline/tree/node_tree.hpp"
#include "services/outline/tree/sibling_order.hpp"

namespace qorva::outline {
namespace {

// The default value is the top level: no parent, depth 1.
struct Placement {
    std::optional<std::int64_t> parent_id;
    std::int64_t depth = 1;
};

// The home node, or no node, as parent means the top level.
Placement placement_under(OutlineDocument& document, const std::optional<std::int64_t>& parent_id) {
    if (!parent_id) return {};
    const auto& parent = find_outline_node(document, *parent_id);
    if (is_home_node(parent)) return {};
    // A parent at level 2 puts its children at depth 3.
    return {parent.id, parent.level + 1};
}

// Opens a gap right behind the given sibling and returns its order. With siblings at 1, 2 and 3
// and the first one given, the result is 2 and the other two move to 3 and 4.
std::int64_t insert_after(OutlineDocument& document, const Placement& place, std::int64_t after_id) {
    const auto& after = find_outline_node(document, after_id);
    // The sibling must already be under the parent the new node gets, and the home node cannot
    // serve as the reference.
    if (after.parent_id != place.parent_id || is_home_node(after)) throw bad_request("outline.invalidAfter");
    const auto order = saturating_next(after.order);
    for (auto& node : document.nodes) {
        if (node.parent_id == place.parent_id && node.order >= order) node.order = saturating_next(node.order);
    }
    return order;
}

}  // namespace

void create_node(OutlineDocument& document, const CreateNodeInput& input,
                 const std::function<std::int64_t()>& allocate_id) {
    auto title = validate_node_title(input.title);
    auto summary = validate_node_summary(input.summary);
    auto goal = validate_exploration_goal(input.exploration_goal);

    const auto place = placement_under(document, input.parent_id);
    if (place.depth > kMaxNodeDepth) throw bad_request("outline.depthExceeded");
    auto order = next_sibling_sort_order(document.nodes, place.parent_id);
    if (input.after_id) order = insert_after(document, place, *input.after_id);

    const auto kind = level_kind(place.depth);
    std::optional<std::string> asked;
    if (input.kind) asked = std::string(trim_white_space(*input.kind));
    // The depth alone decides the kind; a kind named in the request can only confirm it, and any
    // other is refused.
    if (const auto requested = requested_node_kind(asked); requested && *requested != kind) {
        throw bad_request("outline.invalidKind");
    }

    OutlineNode node;
    // Allocated after the last check, so a refused request uses up no id.
    node.id = allocate_id();
    node.document_id = document.id;
    node.parent_id = place.parent_id;
    node.level = place.depth;
    node.order = order;
    node.title = std::move(title);
    node.summary = std::move(summary);
    node.exploration_goal = std::move(goal);
    node.kind = kind;
    node.document_kind = "user";
    // Manual nodes are exempt from deletion when a later proposal leaves them out (see
    // can_delete_unreferenced_node).
    node.manual = true;
    node.change_kind = "unchanged";
    node.excluded = false;
    node.source_refs = "[]";
    node.created_at = utc_now_text();
    node.updated_at = utc_now_text();
    // May reallocate the vector, so references to nodes obtained earlier must not be used after
    // this.
    document.nodes.push_back(std::move(node));
}

namespace {

// The node's texts as a save names them; a text not given is left out.
Json node_text_fields(const std::optional<std::string>& title, const std::optional<std::optional<std::string>>& summary,
                      const std::optional<std::optional<std::string>>& goal) {
    Json out = Json::object();
    if (title) out["title"] = *title;
    if (summary) out["summary"] = nullable(*summary);
    if (goal) out["explorationGoal"] = nullable(*goal);
    return out;
}

// Left out: not given; null: cleared.
std::optional<std::optional<std::string>> merged_text(const Json& merged, const char* key) {
    const auto found = merged.find(key);
    if (found == merged.end()) return std::nullopt;
    // Outer set, inner empty: a plain nullopt would read as not given and leave the old text in
    // place.
    if (found->is_null()) return std::optional<std::string>();
    return std::optional<std::string>(found->get<std::string>());
}

}  // namespace

// The given texts are validated and merged before the node is touched, so a refused text or a
// conflict leaves it unchanged.
void update_node_texts(OutlineDocument& document, std::int64_t node_id, const UpdateNodeInput& input) {
    auto& node = find_outline_node(document, node_id);
    std::optional<std::string> title;
    if (input.title) title = validate_node_title(*input.title);
    std::optional<std::optional<std::string>> summary;
    if (input.summary) summary = validate_node_summary(*input.summary);
    std::optional<std::optional<std::string>> goal;
    if (input.exploration_goal) goal = validate_exploration_goal(*input.exploration_goal);

    // Against the node the editor loaded: a text it did not change keeps what
    // another writer stored meanwhile.
    const Json merged = merge_saved_fields(node_text_fields(node.title, node.summary, node.exploration_goal),
                                           node.updated_at, node_text_fields(title, summary, goal), input.base,
                                           "outline.nodeConflict");
    // Only a string is taken over: unlike the other two texts, a title cannot be cleared.
    if (const auto found = merged.find("title"); found != merged.end() && found->is_string()) {
        node.title = found->get<std::string>();
    }
    if (auto text = merged_text(merged, "summary")) node.summary = std::move(*text);
    if (auto text = merged_text(merged, "explorationGoal")) node.exploration_goal = std::move(*text);
    // The merge above is given this stamp as the state of the stored node, so the new one is
    // derived from the old one and not from the clock alone.
    node.updated_at = utc_now_text_after(node.updated_at);
}

void delete_node(OutlineDocument& document, std::int64_t node_id) {
    const auto& node = find_outline_node(document, node_id);
    if (is_home_node(node)) throw bad_request("outline.homeProtected");
    // Copied now, because node refers into the vector that the removal below changes.
    const auto parent = node.parent_id;
    const NodeIndex index(document.nodes);
    // Everything below the node goes with it, so no child is left pointing at a missing parent.
    const auto subtree = collect_subtree_ids(document.nodes, index, node_id);
    const IdSet removed(subtree.begin(), subtree.end());
    remove_nodes_by_id(document.nodes, removed);
    normalize_sibling_order(document.nodes, parent, removed);
}

// Moves the given nodes as one block, in the order given, under the target parent. Every check
// that can refuse the move comes before the first write, so a refusal leaves the document
// unchanged.
bool move_nodes(OutlineDocument& document, const ReorderInput& input) {
    if (input.node_ids.empty()) return false;
    auto& nodes = document.nodes;

    const auto target = placement_under(document, input.parent_id);
    const IdSet moved(input.node_ids.begin(), input.node_ids.end());
    // The set is smaller than the list when an id is repeated; such a node would otherwise get two
    // places among the siblings.
    if (moved.size() != input.node_ids.size()) throw bad_request("outline.invalidMove");
    for (const auto id : input.node_ids) {
        if (is_home_node(find_outline_node(document, id))) throw bad_request("outline.homeProtected");
    }

    NodeIndex index(nodes);
    if (target.parent_id) {
        // Up from the target parent: a moved node on the way would put a node under itself.
        IdSet seen;
        // Example: moving 5 under 9, where 9 is under 7 and 7 under 5, meets 5 on the way up and
        // is refused. The seen set ends the walk if parent ids form a loop.
        for (std::optional<std::int64_t> at = target.parent_id; at && seen.insert(*at).second;) {
            if (moved.contains(*at)) throw bad_request("outline.invalidMove");
            const auto position = index.position(*at);
            if (!position) break;
            at = nodes[*position].parent_id;
        }
    }
    for (const auto id : input.node_ids) {
        // The whole subtree counts: a node that fits at the target may still carry children that
        // would end up too deep.
        if (subtree_height(nodes, index, id) + target.depth > kMaxNodeDepth) throw bad_request("outline.depthExceeded");
    }

    // Collected before the parent ids are overwritten, each parent once, so that the groups the
    // nodes leave can be renumbered at the end.
    std::vector<std::optional<std::int64_t>> former_parents;
    for (const auto id : input.node_ids) {
        const auto parent = nodes[*index.position(id)].parent_id;
        if (std::find(former_parents.begin(), former_parents.end(), parent) == former_parents.end()) {
            former_parents.push_back(parent);
        }
    }

    // The target's children without the moved ones, so a move within one parent takes the nodes
    // out first and then puts them back in.
    std::vector<std::int64_t> list;
    for (const auto at : index.children(target.parent_id)) {
        if (!is_home_node(nodes[at]) && !moved.contains(nodes[at].id)) list.push_back(nodes[at].id);
    }
    sort_siblings_by_order(list, nodes, index);
    // The end is the default, also when before_id is not in the list. The home node is never in
    // it, so naming it at the top level means the front. Example: moving 4 before 2 among 1, 2, 3,
    // 4 leaves the list 1, 2, 3, inserts at index 1 and gives 1, 4, 2, 3.
    auto insert_at = list.size();
    if (input.before_id) {
        const auto before_at = index.position(*input.before_id);
        const bool before_home = before_at && is_home_node(nodes[*before_at]);
        if ((!target.parent_id && before_home) || list.empty()) {
            insert_at = 0;
        } else if (const auto found = std::find(list.begin(), list.end(), *input.before_id); found != list.end()) {
            insert_at = static_cast<std::size_t>(found - list.begin());
        }
    }
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(insert_at), input.node_ids.begin(), input.node_ids.end());

    const auto now = utc_now_text();
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto& node = nodes[*index.position(list[i])];
        node.parent_id = target.parent_id;
        node.level = target.depth;
        // Top-level nodes count from 1, which leaves 0 for the home node; children of a parent
        // count from 0.
        node.order = static_cast<std::int64_t>(target.parent_id ? i : i + 1);
        node.updated_at = now;
    }
    index = NodeIndex(nodes);  // the moved nodes have new parents now
    // The loop above set the level of the listed nodes only; their descendants still have the old
    // depths.
    for (const auto id : list) assign_subtree_depth(nodes, index, id, target.depth);
    for (const auto& parent : former_parents) {
        // The target's children were numbered above, so only the other groups remain.
        if (parent != target.parent_id) normalize_sibling_order(nodes, parent, moved);
    }
    return true;
}

bool step_node(OutlineDocument& document, std::int64_t node_id, std::string_view direction) {
    const auto& node = find_outline_node(document, node_id);
    if (is_home_node(node)) throw bad_request("outline.homeProtected");
    if (direction != "up" && direction != "down") throw bad_request("outline.directionInvalid");

    auto& nodes = document.nodes;
    const NodeIndex index(nodes);
    std::vector<std::int64_t> siblings;
    // Unlike in move_nodes, the home node stays in this list and is sorted to the front.
    for (const auto at : index.children(node.parent_id)) siblings.push_back(nodes[at].id);
    sort_siblings_home_first(siblings, nodes, index);
    const auto i = static_cast<std::size_t>(std::find(siblings.begin(), siblings.end(), node_id) - siblings.begin());
    std::size_t target = 0;
    if (direction == "down") {
        if (i + 1 >= siblings.size()) return false;
        target = i + 1;
    } else {
        if (i == 0) return false;
        target = i - 1;
    }
    // Nothing may step past the home node, so the topmost node below it stays where it is.
    if (is_home_node(nodes[*index.position(siblings[target])])) return false;
    std::swap(siblings[i], siblings[target]);
    // Numbers the whole group rather than exchanging two orders, which also removes gaps and ties:
    // with orders 2, 5 and 9, moving the last one up gives 0 for the first, 1 for the moved node
    // and 2 for the other.
    for (std::size_t p = 0; p < siblings.size(); ++p) {
        auto& sibling = nodes[*index.position(siblings[p])];
        sibling.order = static_cast<std::int64_t>(p);
        sibling.updated_at = utc_now_text();
    }
    return true;
}

bool set_nodes_excluded(OutlineDocument& document, const std::vector<std::int64_t>& node_ids, bool excluded) {
    if (node_ids.empty()) return false;
    // Looks up every id only for the throw, so an unknown one is refused before any node changes.
    for (const auto id : node_ids) find_outline_node(document, id);
    const IdSet listed(node_ids.begin(), node_ids.end());
    for (auto& node : document.nodes) {
        if (!listed.contains(node.id)) continue;
        // Only the listed nodes are set; their descendants keep their own flag.
        node.excluded = excluded;
        node.updated_at = utc_now_text();
    }
    return true;
}

bool clear_node_markers(OutlineDocument& document, const ClearMarkersInput& input) {
    bool cleared = false;
    for (auto& node : document.nodes) {
        const bool clear = (node.change_kind == "added" && input.added) ||
                           (node.change_kind == "modified" && input.modified) ||
                           (node.change_kind == "removed" && input.removed);
        if (!clear) continue;
        // The reason belongs to the removed mark and goes with it, while the node itself stays.
        // This has to come before change_kind is overwritten below.
        if (node.change_kind == "removed") node.removal_reason.reset();
        node.change_kind = "unchanged";
        node.updated_at = utc_now_text();
        cleared = true;
    }
    return cleared;
}

}  // namespace qorva::outline
