/*
 * Decides which outline nodes a run has to write. A first pass over the sorted nodes picks modules
 * and features by scenario ids, by node ids or, with neither, by taking every feature. A second
 * pass turns the picks into targets, attaches the scenarios and drops whatever has nothing left to
 * write. Existing content counts as done unless overwriting was asked for.
 */
#include "services/direct_write/targets.hpp"

#include <algorithm>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "core/text.hpp"
#include "services/docs_store/chapters.hpp"

namespace qorva::direct_write {
namespace {

using docs_store::OutlineNode;
using IdSet = std::unordered_set<std::int64_t>;

// Reads each node's chapter at most once per computation.
class ContentCache {
public:
    explicit ContentCache(const docs_store::ProjectDocsPaths& paths) : paths_(paths) {}
    bool has_content(std::int64_t node_id) {
        const auto found = known_.find(node_id);
        if (found != known_.end()) return found->second;
        const bool content = node_has_content(paths_, node_id);
        // Negative answers are remembered too, so an empty chapter is not read again.
        known_.emplace(node_id, content);
        return content;
    }

private:
    // A reference, so the paths must outlive the cache.
    const docs_store::ProjectDocsPaths& paths_;
    std::unordered_map<std::int64_t, bool> known_;
};

// The nearest chosen ancestor decides. With feature 30 under module 20 under home 1, choosing 20
// selects the feature, but choosing only 1 does not: home stands for its own document alone.
bool chosen_module_ancestor(const std::unordered_map<std::int64_t, const OutlineNode*>& by_id, const OutlineNode& feature,
                            const IdSet& chosen) {
    auto parent = feature.parent_id;
    // A parent chain that loops cannot be longer than the outline.
    for (std::size_t steps = 0; parent && steps <= by_id.size(); ++steps) {
        const auto found = by_id.find(*parent);
        if (found == by_id.end()) return false;
        const OutlineNode& ancestor = *found->second;
        if (chosen.count(ancestor.id)) return direct_write_node_kind(ancestor) == "module";
        if (direct_write_node_kind(ancestor) == "home") return false;
        parent = ancestor.parent_id;
    }
    return false;
}

}  // namespace

// Tells whether a chapter holds text to keep. A chapter that cannot be read, is missing or is
// blank counts as having none.
bool node_has_content(const docs_store::ProjectDocsPaths& paths, std::int64_t node_id) {
    std::optional<docs_store::ChapterRecord> chapter;
    try {
        chapter = docs_store::read_chapter_file(paths, node_id);
    } catch (...) {
        return false;
    }
    if (!chapter || !chapter->markdown || trim_white_space(*chapter->markdown).empty()) return false;
    // Text from an earlier direct write may be written anew, unless someone edited it by hand.
    return !chapter->direct_written || chapter->manual_edited;
}

std::vector<DirectWriteTarget> compute_direct_write_targets(const docs_store::OutlineDocument& outline,
                                                            const TargetSelection& selection,
                                                            const docs_store::ProjectDocsPaths& paths) {
    std::vector<const OutlineNode*> nodes;
    std::unordered_map<std::int64_t, const OutlineNode*> by_id;
    for (const auto& node : outline.nodes) {
        // The pointers refer into the outline, which must stay unchanged during the computation.
        nodes.push_back(&node);
        by_id.emplace(node.id, &node);
    }
    // Parents come before deeper nodes, then order and id break ties: (1, 5, 9) sorts before (2,
    // 0, 3). Targets and their scenarios inherit this order.
    std::stable_sort(nodes.begin(), nodes.end(), [](const OutlineNode* a, const OutlineNode* b) {
        return std::make_tuple(direct_write_node_depth(*a), a->order, a->id) <
               std::make_tuple(direct_write_node_depth(*b), b->order, b->id);
    });
    const IdSet chosen(selection.node_ids.begin(), selection.node_ids.end());
    const IdSet scenarios(selection.scenario_ids.begin(), selection.scenario_ids.end());
    // Any scenario id switches the whole selection to scenarios, and the chosen node ids are then
    // ignored.
    const bool by_scenario = !scenarios.empty();

    IdSet modules;
    IdSet features;
    for (const OutlineNode* node : nodes) {
        const auto kind = direct_write_node_kind(*node);
        if (by_scenario) {
            if (kind != "scenario" || !scenarios.count(node->id) || !node->parent_id) continue;
            const auto parent = by_id.find(*node->parent_id);
            if (parent != by_id.end() && direct_write_node_kind(*parent->second) == "feature") {
                // The feature is picked only as the container of its scenario; several scenarios
                // of one feature insert it once.
                features.insert(parent->second->id);
            }
        } else if (chosen.empty()) {
            // An empty choice means every feature, but no module or home document.
            if (kind == "feature") features.insert(node->id);
        } else if (kind == "module" || kind == "home") {
            if (chosen.count(node->id)) modules.insert(node->id);
        } else if (kind == "feature") {
            if (chosen.count(node->id) ||
                (selection.include_descendants && chosen_module_ancestor(by_id, *node, chosen))) {
                features.insert(node->id);
            }
        }
    }

    ContentCache content(paths);
    auto overview_written = [&](const OutlineNode& node) {
        // Checked first so that overwriting does not pull in overviews nobody selected; true here
        // means "not wanted", not "exists".
        if (by_scenario) return true;
        if (selection.overwrite_existing) return false;
        return content.has_content(node.id);
    };

    std::vector<DirectWriteTarget> targets;
    for (const OutlineNode* node : nodes) {
        const bool in_modules = modules.count(node->id) > 0;
        if (!in_modules && !features.count(node->id)) continue;
        const auto kind = direct_write_node_kind(*node);
        DirectWriteTarget target;
        target.node_id = node->id;
        target.title = node->title;
        target.kind = kind;
        target.document_kind = node->document_kind;
        target.status = "pending";
        if (kind == "feature") {
            for (const OutlineNode* child : nodes) {
                if (child->parent_id != node->id || direct_write_node_kind(*child) != "scenario") continue;
                // Scenarios picked by id are taken whatever the descendants flag says; otherwise
                // the flag admits all or none.
                if (by_scenario ? !scenarios.count(child->id) : !selection.include_descendants) continue;
                // Skipped scenarios do not appear in the target at all, so they are not part of
                // the run's totals.
                if (!selection.overwrite_existing && content.has_content(child->id)) continue;
                target.scenarios.push_back({child->id, child->title, "pending", false});
            }
            target.overview_written = overview_written(*node);
            // Can be judged only after the scenarios are collected. A feature with a finished
            // overview stays if one scenario is left.
            if (target.scenarios.empty() && target.overview_written) continue;
            targets.push_back(std::move(target));
        } else if (kind == "module" || kind == "home") {
            // Modules and home have only their own document to write, so a finished one leaves no
            // target.
            if (overview_written(*node)) continue;
            target.overview_written = false;
            targets.push_back(std::move(target));
        }
    }
    return targets;
}

}  // namespace qorva::direct_write
