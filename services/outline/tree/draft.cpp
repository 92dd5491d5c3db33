/*
 * Turns the model's extracted modules, features and scenarios into a draft outline that also
 * respects the nodes already stored. Pruning drops answer nodes marked for removal, restoring adds
 * stored nodes that the answer left out, and building converts the three levels into proposals
 * behind a home node. Pruning and restoring change the module list in place, and building only
 * reads it, so both must be done before it to show in the draft. During restoring, one set of
 * carried ids tracks which stored nodes the answer already holds, so that none is added twice.
 */
#include "services/outline/tree/draft.hpp"

#include <algorithm>
#include <optional>

#include "services/outline/tree/node_rules.hpp"
#include "core/text.hpp"

namespace qorva::outline {
namespace {

bool is_removed(const OutlineTreeNode& node) { return node.node.change_kind == "removed"; }

// A missing id is in no set, so nodes that are new in the answer are never hit by a removal.
bool in_set(const std::optional<std::int64_t>& id, const IdSet& set) { return id && set.contains(*id); }

// The scenarios of an existing feature that may come back.
std::vector<ExtractedScenario> restorable_scenarios(const OutlineTreeNode& feature, IdSet& carried,
                                                    const IdSet& excluded) {
    std::vector<ExtractedScenario> out;
    for (const auto& scenario : feature.children) {
        if (is_removed(scenario) || excluded.contains(scenario.node.id) || carried.contains(scenario.node.id)) {
            continue;
        }
        out.push_back(existing_node_to_proposal_record<ExtractedScenario>(scenario));
        // Noted at once, so that a later step of the same restore treats the scenario as present.
        carried.insert(scenario.node.id);
    }
    return out;
}

// A feature comes back only with at least one scenario; otherwise the count and the carried set
// stay as they were. With three scenarios to restore, the count grows by 4, the feature included.
std::optional<ExtractedFeature> restore_missed_feature(const OutlineTreeNode& feature, IdSet& carried,
                                                       const IdSet& excluded, std::size_t& count) {
    auto scenarios = restorable_scenarios(feature, carried, excluded);
    if (scenarios.empty()) return std::nullopt;
    count += scenarios.size() + 1;
    auto record = existing_node_to_proposal_record<ExtractedFeature>(feature);
    record.scenarios = std::move(scenarios);
    carried.insert(feature.node.id);
    return record;
}

// One set serves all three levels, so a stored node counts as carried wherever the answer placed
// it, even under another parent.
IdSet carried_ids(const std::vector<ExtractedModule>& modules) {
    IdSet out;
    for (const auto& module : modules) {
        if (module.existing_node_id) out.insert(*module.existing_node_id);
        for (const auto& feature : module.features) {
            if (feature.existing_node_id) out.insert(*feature.existing_node_id);
            for (const auto& scenario : feature.scenarios) {
                if (scenario.existing_node_id) out.insert(*scenario.existing_node_id);
            }
        }
    }
    return out;
}

// An answer's node that names no existing id but has the title of an
// existing node at the same place (the same parent) is that node again: the
// model repeated it without its id. It is given the id, so the node is
// carried rather than restored beside it as a second copy. A title is the
// only sign, and it is the one reconciliation matches an id-less node by; a
// node the answer gives an id of its own, or an existing node the answer
// already carries, is never taken for it.
template <class Record>
void adopt_by_title(std::vector<Record>& answer, const OutlineTreeNode& existing, IdSet& carried) {
    if (carried.contains(existing.node.id)) return;
    const auto title = text::trimmed_lower(existing.node.title);
    for (auto& record : answer) {
        if (record.existing_node_id || text::trimmed_lower(record.name) != title) continue;
        // The first match takes the id and the search ends. If two id-less records share the
        // title, the second stays a new node.
        record.existing_node_id = existing.node.id;
        carried.insert(existing.node.id);
        return;
    }
}

// The pointer leads into the vectors themselves, so use it before a module or feature is appended,
// which may move the elements.
ExtractedFeature* first_feature_carrying(std::vector<ExtractedModule>& modules, std::int64_t id) {
    for (auto& module : modules) {
        for (auto& feature : module.features) {
            if (feature.existing_node_id == id) return &feature;
        }
    }
    return nullptr;
}

// Merges the children's source ids into one sorted list without repeats: {3, 5} and {5, 9} give
// {3, 5, 9}. The parent thus covers all that its children cite.
std::vector<std::int64_t> union_of(const std::vector<OutlineProposalNode>& nodes) {
    std::vector<std::int64_t> out;
    for (const auto& node : nodes) out.insert(out.end(), node.source_refs.begin(), node.source_refs.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// Copies only the record's own fields; children and source_refs are left for the caller to fill. A
// blank summary leaves the field unset instead of storing an empty text.
template <class Record>
OutlineProposalNode proposal_of(const Record& record, std::string_view fallback_kind) {
    OutlineProposalNode node;
    node.existing_id = record.existing_node_id;
    node.kind = "section";
    node.title = record.name;
    node.document_kind = document_kind_or_fallback(record.document_kind, fallback_kind);
    const auto summary = trim_white_space(record.summary);
    if (!summary.empty()) node.summary = std::string(summary);
    return node;
}

}  // namespace

void prune_removed_answer_nodes(std::vector<ExtractedModule>& modules, const IdSet& removal) {
    // With nothing to remove the answer is left exactly as it came, including modules without
    // features, which the pass below would drop.
    if (removal.empty()) return;
    std::erase_if(modules, [&](ExtractedModule& module) {
        if (in_set(module.existing_node_id, removal) || module.features.empty()) return true;
        std::erase_if(module.features, [&](const ExtractedFeature& feature) { return in_set(feature.existing_node_id, removal); });
        if (module.features.empty()) return true;
        for (auto& feature : module.features) {
            std::erase_if(feature.scenarios,
                          [&](const ExtractedScenario& scenario) { return in_set(scenario.existing_node_id, removal); });
        }
        // Runs after the scenarios are pruned, so a feature that lost its last one goes too, and
        // then a module that lost its last feature. Removing the only scenario of a module's only
        // feature therefore removes all three.
        std::erase_if(module.features, [](const ExtractedFeature& feature) { return feature.scenarios.empty(); });
        return module.features.empty();
    });
}

// Goes through the stored modules in order. One that the answer carries is completed in place, and
// one that it lacks is rebuilt from what can be restored and appended at the end. The result
// counts restored nodes of all levels, but not nodes that merely received their id by title.
std::size_t restore_missed_existing_nodes(std::vector<ExtractedModule>& modules,
                                          const std::vector<OutlineTreeNode>& existing_roots, const IdSet& excluded) {
    IdSet carried = carried_ids(modules);
    std::size_t count = 0;
    for (const auto& root : existing_roots) {
        // Skipping a stored module skips all that lies below it, so its features and scenarios are
        // not restored either.
        if (is_home_node(root.node) || is_removed(root) || excluded.contains(root.node.id)) continue;
        // Must run before the lookup below, so that a module repeated without its id is found as
        // carried and not restored as a second copy.
        adopt_by_title(modules, root, carried);
        const auto module_at = std::find_if(modules.begin(), modules.end(), [&](const ExtractedModule& module) {
            return module.existing_node_id == root.node.id;
        });
        if (module_at != modules.end()) {
            const auto module_index = static_cast<std::size_t>(module_at - modules.begin());
            for (const auto& feature : root.children) {
                if (is_removed(feature) || excluded.contains(feature.node.id)) continue;
                adopt_by_title(modules[module_index].features, feature, carried);
                if (carried.contains(feature.node.id)) {
                    // The feature may sit under a different module in the answer, so it is looked
                    // up across all of them. Its scenarios are matched by title there before any
                    // is restored, or a repeated one would appear twice.
                    if (auto* own = first_feature_carrying(modules, feature.node.id)) {
                        for (const auto& scenario : feature.children) {
                            if (!is_removed(scenario) && !excluded.contains(scenario.node.id)) {
                                adopt_by_title(own->scenarios, scenario, carried);
                            }
                        }
                    }
                    for (const auto& scenario : feature.children) {
                        if (is_removed(scenario) || excluded.contains(scenario.node.id) ||
                            carried.contains(scenario.node.id)) {
                            continue;
                        }
                        auto* carrier = first_feature_carrying(modules, feature.node.id);
                        // A carried id need not belong to a feature: the answer may have put it on
                        // a module or a scenario. There is then no place for the missed scenarios,
                        // and they are passed over.
                        if (carrier == nullptr) continue;
                        carrier->scenarios.push_back(existing_node_to_proposal_record<ExtractedScenario>(scenario));
                        carried.insert(scenario.node.id);
                        ++count;
                    }
                } else if (auto restored = restore_missed_feature(feature, carried, excluded, count)) {
                    modules[module_index].features.push_back(std::move(*restored));
                }
            }
            continue;
        }
        // Reached when the stored module's id is used in the answer by a node that is not a
        // module. Nothing is restored for it, as the node is already present in another role.
        if (carried.contains(root.node.id)) continue;
        std::vector<ExtractedFeature> features;
        for (const auto& feature : root.children) {
            if (is_removed(feature) || excluded.contains(feature.node.id) || carried.contains(feature.node.id)) continue;
            if (auto restored = restore_missed_feature(feature, carried, excluded, count)) {
                features.push_back(std::move(*restored));
            }
        }
        // A module with nothing to restore below it is not brought back as an empty shell.
        if (features.empty()) continue;
        // Counts the module itself; its features and scenarios were counted as they were restored.
        // One feature with two scenarios makes 4 in total.
        ++count;
        auto module = existing_node_to_proposal_record<ExtractedModule>(root);
        module.features = std::move(features);
        carried.insert(root.node.id);
        modules.push_back(std::move(module));
    }
    return count;
}

// Ids of zero or below are dropped as unusable, and the rest are sorted so that equal ones become
// neighbours for unique: {5, 0, 2, 5} becomes {2, 5}.
std::vector<std::int64_t> normalize_source_item_ids(std::vector<std::int64_t> ids) {
    std::erase_if(ids, [](std::int64_t id) { return id <= 0; });
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

std::vector<OutlineProposalNode> build_draft_outline(const std::vector<ExtractedModule>& modules,
                                                     std::string_view document_language) {
    std::vector<OutlineProposalNode> converted;
    for (const auto& module : modules) {
        auto module_node = proposal_of(module, "user");
        for (const auto& feature : module.features) {
            auto feature_node = proposal_of(feature, module_node.document_kind);
            for (const auto& scenario : feature.scenarios) {
                // The document kind falls back level by level: a scenario without a usable one
                // takes its feature's, which may itself come from the module, and a module falls
                // back to "user".
                auto scenario_node = proposal_of(scenario, feature_node.document_kind);
                scenario_node.source_refs = normalize_source_item_ids(scenario.source_item_ids);
                feature_node.children.push_back(std::move(scenario_node));
            }
            // Source ids are read from the scenarios alone and gathered upwards, so this has to
            // wait until the children are in place and come before the feature is moved into its
            // module.
            feature_node.source_refs = union_of(feature_node.children);
            module_node.children.push_back(std::move(feature_node));
        }
        module_node.source_refs = union_of(module_node.children);
        converted.push_back(std::move(module_node));
    }
    OutlineProposalNode home;
    home.kind = "home";
    // The test ignores case and looks at the start alone, so "zh-CN" and "ZH" give the Chinese
    // title; any other code, an empty one included, gives "Home".
    home.title = text::ascii_lower(document_language).starts_with("zh") ? "首页" : "Home";
    home.document_kind = "user";
    // Taken while the modules are still in the converted list, as the loop below moves them out.
    // The home node cites the sources of all modules, yet stands beside them as the first entry
    // and not as their parent.
    home.source_refs = union_of(converted);

    std::vector<OutlineProposalNode> draft;
    draft.reserve(converted.size() + 1);
    draft.push_back(std::move(home));
    for (auto& module : converted) draft.push_back(std::move(module));
    return draft;
}

}  // namespace qorva::outline

