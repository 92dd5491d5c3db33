#include "services/exploration/batch/resume_notes.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/exploration/batch/batch_start.hpp"
#include "services/exploration/batch/item_list.hpp"
#include "services/exploration/batch/notes_analysis.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/start/exclusion.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

constexpr std::size_t kDirectiveLimit = 2000;

// The stage output of the session's "ui-implementation" stage, or none when
// the stage or its output is missing; an unreadable output is an internal fault.
std::optional<StageOutput> load_stage_output(const AppState& state, std::int64_t session_id) {
    const auto stage = load_stage(state, session_id, ExplorationStage::UiImplementation);
    if (!stage || !stage->output_json) return std::nullopt;
    try {
        return deserialize_stage_output(*stage->output_json);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

void save_output(const AppState& state, std::int64_t session_id, const StageOutput& output) {
    save_stage_output(state, session_id, ExplorationStage::UiImplementation, serialize_stage_output(output), std::nullopt);
}

}  // namespace

bool add_user_directive(StageOutput& output, std::string_view text) {
    const std::string kept(text::scalar_prefix(trim_white_space(text), kDirectiveLimit));
    if (kept.empty()) return false;
    if (std::find(output.user_directives.begin(), output.user_directives.end(), kept) != output.user_directives.end()) {
        return false;
    }
    output.user_directives.push_back(kept);
    return true;
}

void sort_forbidden_targets(std::vector<ForbiddenTarget>& targets) {
    std::stable_sort(targets.begin(), targets.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}

std::vector<ForbiddenTarget> collect_forbidden_targets(const OutlineNodes& nodes, const std::set<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, const docs_store::OutlineNode*> by_id;
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> children;
    for (const auto& node : nodes) {
        by_id.emplace(node.id, &node);
        if (node.parent_id) children[*node.parent_id].push_back(node.id);
    }
    std::unordered_set<std::int64_t> visited;
    std::vector<std::int64_t> stack(ids.begin(), ids.end());
    while (!stack.empty()) {
        const auto id = stack.back();
        stack.pop_back();
        if (!by_id.contains(id) || !visited.insert(id).second) continue;
        if (const auto below = children.find(id); below != children.end()) {
            stack.insert(stack.end(), below->second.begin(), below->second.end());
        }
    }
    auto has_visited_ancestor = [&](const docs_store::OutlineNode& node) {
        std::unordered_set<std::int64_t> seen{node.id};
        for (auto parent = node.parent_id; parent;) {
            if (visited.contains(*parent)) return true;
            const auto found = by_id.find(*parent);
            // Parent links that loop end the walk.
            if (found == by_id.end() || !seen.insert(*parent).second) return false;
            parent = found->second->parent_id;
        }
        return false;
    };
    std::vector<ForbiddenTarget> out;
    for (const auto& node : nodes) {
        if (!visited.contains(node.id) || node.change_kind == "removed" || has_visited_ancestor(node)) continue;
        out.push_back({node.id, node.title, normalize_batch_node_kind(node.kind, node.level)});
    }
    sort_forbidden_targets(out);
    return out;
}

void append_stage_user_directives(const AppState& state, std::int64_t session_id, const std::vector<std::string>& rules) {
    auto output = load_stage_output(state, session_id);
    if (!output) return;
    bool added = false;
    for (const auto& rule : rules) added = add_user_directive(*output, rule) || added;
    if (added) save_output(state, session_id, *output);
}

void append_stage_forbidden_targets(const AppState& state, std::int64_t session_id,
                                    const std::vector<ForbiddenTarget>& targets) {
    auto output = load_stage_output(state, session_id);
    if (!output) return;
    bool added = false;
    for (const auto& target : targets) {
        const bool known = std::any_of(output->forbidden_targets.begin(), output->forbidden_targets.end(),
                                       [&](const auto& kept) { return kept.id == target.id; });
        if (known) continue;
        output->forbidden_targets.push_back(target);
        added = true;
    }
    if (!added) return;
    sort_forbidden_targets(output->forbidden_targets);
    save_output(state, session_id, *output);
}

ResumeNotesReading reanalyze_resume_notes(const AppState& state, const ExplorationBatchView& batch,
                                          const BatchRunSettings& settings,
                                          const std::optional<ExplorationBatchItem>& current_item,
                                          const std::string& notes) {
    const auto paths = docs_store::load_project_docs_store(state, batch.product_id);
    const auto document = docs_store::load_document_by_id(paths, batch.document_id);
    if (!document) throw not_found("outline.notFound");
    const auto& nodes = document->nodes;
    const auto excluded =
        collect_excluded_node_ids(nodes, settings.start.excluded_node_ids, settings.start.exploration_notes);

    std::optional<std::int64_t> current_id;
    std::string current_title = "（无）";
    if (current_item) {
        current_id = current_item->node_id;
        current_title = current_item->title;
    } else if (!batch.items.empty()) {
        current_id = batch.items.front().node_id;
        current_title = batch.items.front().title;
    }
    const auto tree = render_outline_tree_text(nodes, current_id.has_value(), current_id.value_or(0), excluded);
    std::vector<BatchPromptItem> items;
    for (const auto& item : batch.items) {
        items.push_back({item.title, item.status, static_cast<std::uint64_t>(item.position), item.node_id,
                         batch.current_item_id == item.id});
    }
    auto answer = analyze_batch_notes_with_codex(state, batch.product_id, current_id.value_or(0), current_title, items,
                                                 tree, notes);
    ResumeNotesReading out;
    out.rules = std::move(answer.rules);
    out.ignored = resolve_ignored_targets(nodes, answer.ignored_targets);
    for (const auto id : find_excluded_nodes_in_notes(nodes, notes)) out.ignored.insert(id);
    return out;
}

void apply_resume_notes(const AppState& state, const std::string& batch_id, const ResumeNotesReading& reading,
                        const std::optional<ExplorationBatchItem>& current_item) {
    struct Copied {
        std::optional<std::int64_t> document_id;
        std::int64_t product_id = 0;
        std::set<std::int64_t> ignored;
    };
    auto copied = exploration_batch_registry(state).runs.with([&](auto& runs) -> std::optional<Copied> {
        const auto found = runs.find(batch_id);
        if (found == runs.end()) return std::nullopt;
        auto& settings = found->second;
        for (const auto& rule : reading.rules) {
            if (std::find(settings.rules.begin(), settings.rules.end(), rule) == settings.rules.end()) {
                settings.rules.push_back(rule);
            }
        }
        settings.ignored_node_ids.insert(reading.ignored.begin(), reading.ignored.end());
        auto& excluded = settings.start.excluded_node_ids;
        for (const auto id : settings.ignored_node_ids) {
            if (std::find(excluded.begin(), excluded.end(), id) == excluded.end()) excluded.push_back(id);
        }
        sort_node_ids(excluded);
        return Copied{settings.start.document_id, settings.start.product_id, settings.ignored_node_ids};
    });
    if (!copied) throw not_found("exploration.batchNotFound");
    // The user dropped the feature being explored: its session is not told.
    if (current_item && reading.ignored.contains(current_item->node_id)) return;

    std::vector<ForbiddenTarget> targets;
    if (copied->document_id) {
        try {
            const auto paths = docs_store::load_project_docs_store(state, copied->product_id);
            if (const auto document = docs_store::load_document_by_id(paths, *copied->document_id)) {
                targets = collect_forbidden_targets(document->nodes, copied->ignored);
            }
        } catch (const std::exception&) {
            // Without the outline the session gets its directives only.
        }
    }
    if (!current_item || !current_item->session_id) return;
    if (!reading.rules.empty()) append_stage_user_directives(state, *current_item->session_id, reading.rules);
    if (!targets.empty()) append_stage_forbidden_targets(state, *current_item->session_id, targets);
}

}  // namespace qorva::exploration
