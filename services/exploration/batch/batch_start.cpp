/*
 * Turns a start command into a queued batch and spawns its worker. The outline is reduced to a
 * candidate list, nodes with written chapters are filtered out when asked, and the user's notes
 * may add rules and ignored nodes, in which case the list is built a second time. The checks that
 * refuse a start come before the registry receives the view, the run settings and the active id.
 * The start lock is held from the busy check to the return.
 */
#include "services/exploration/batch/batch_start.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "core/app_state.hpp"
#include "core/channel_log.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/exploration/batch/notes_analysis.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/batch/worker.hpp"
#include "services/exploration/start/cache.hpp"
#include "services/exploration/start/exclusion.hpp"
#include "services/exploration/runner/orchestrator.hpp"
#include "core/random_uuid.hpp"

namespace qorva::exploration {
namespace {

// Returns a pointer into the outline, or null when the id is absent, so the result must not
// outlive `nodes`. With duplicate ids the earliest node wins.
const docs_store::OutlineNode* first_node(const OutlineNodes& nodes, std::int64_t id) {
    const auto found = std::find_if(nodes.begin(), nodes.end(), [&](const auto& node) { return node.id == id; });
    return found == nodes.end() ? nullptr : &*found;
}

struct NotesReading {
    std::vector<std::string> rules;
    std::set<std::int64_t> ignored;
};

// Never fails the start: a failure is logged and the batch starts without
// rules or ignored nodes (the rules stay when only the targets are rejected).
NotesReading read_start_notes(const AppState& state, const ExplorationBatchStart& command, const OutlineNodes& nodes,
                              const BatchItemList& list, const std::string& notes) {
    NotesReading out;
    // Needs at least one candidate: the caller refuses an empty list before it asks for the notes
    // to be read.
    const auto& first = list.candidates.front();
    std::string tree;
    render_outline_tree_lines(nodes, std::nullopt, 0, true, first.node_id, list.excluded, tree);
    std::vector<BatchPromptItem> items;
    for (std::size_t i = 0; i < list.candidates.size(); ++i) {
        const auto& candidate = list.candidates[i];
        // The first candidate is presented as running although nothing has started yet, and
        // positions count from 1: two candidates give "running" at 1 and "pending" at 2.
        items.push_back({candidate.title, i == 0 ? "running" : "pending", i + 1, candidate.node_id, i == 0});
    }
    InterventionAnalysisShell answer;
    try {
        answer = analyze_batch_notes_with_codex(state, command.product_id, first.node_id, first.title, items, tree, notes);
    } catch (...) {
        const ApiError error = error_from_exception(std::current_exception());
        write_channel_log(LogChannel::agent, "batch start guidance analysis failed",
                          Json{{"productId", command.product_id},
                               {"documentId", command.document_id},
                               {"code", error.code()},
                               {"message", error.message()}});
        return out;
    }
    out.rules = std::move(answer.rules);
    try {
        out.ignored = resolve_ignored_targets(nodes, answer.ignored_targets);
    } catch (...) {
        const ApiError error = error_from_exception(std::current_exception());
        write_channel_log(LogChannel::agent, "batch start ignored targets rejected",
                          Json{{"productId", command.product_id}, {"code", error.code()}, {"message", error.message()}});
    }
    // Also reached after the targets were rejected, so nodes found in the notes text itself are
    // still ignored; only a failed analysis, which returned above, skips this. The set absorbs ids
    // found both ways.
    for (const auto id : find_excluded_nodes_in_notes(nodes, notes)) out.ignored.insert(id);
    return out;
}

// Holds what the batch's items have in common; node_id stays 0 because the template belongs to no
// single node. The exclusions passed in are the final ones, with those added by the notes and the
// missing-only filter.
StartExplorationInput item_start_template(const ExplorationBatchStart& command, const std::string& plan_id,
                                          const ExcludedIds& excluded) {
    StartExplorationInput start;
    start.product_id = command.product_id;
    start.node_id = 0;
    start.document_id = command.document_id;
    start.plan_id = plan_id;
    start.start_url = command.start_url;
    start.device_kind = command.device_kind;
    start.mobile = command.mobile;
    start.generation_mode = "auto";
    start.exploration_notes = command.exploration_notes;
    start.excluded_node_ids.assign(excluded.begin(), excluded.end());
    sort_node_ids(start.excluded_node_ids);
    start.overwrite_existing = command.overwrite_existing;
    return start;
}

// A blank plan id counts as none and gets a generated one. A given id is trimmed before it is
// validated, so " p1 " is checked as "p1".
std::string batch_plan_id(const std::optional<std::string>& requested) {
    if (requested && !trim_white_space(*requested).empty()) {
        return validate_plan_id(std::string(trim_white_space(*requested)));
    }
    return "plan-" + random_uuid_v4();
}

}  // namespace

ExplorationBatchRegistry& exploration_batch_registry(const AppState& state) {
    return feature_state<ExplorationBatchRegistry>(state, "exploration batch registry");
}

std::string root_kind_or_document(const std::optional<std::string>& kind) { return kind.value_or("document"); }

void sort_node_ids(std::vector<std::int64_t>& ids) { std::stable_sort(ids.begin(), ids.end()); }

std::string next_exploration_batch_id(ExplorationBatchRegistry& registry) {
    // fetch_add hands each caller a different number, even within one millisecond. The time keeps
    // ids apart when a new registry counts from the beginning again: sequence 3 at 1700000000000
    // gives "exploration-batch-3-1700000000000".
    const auto n = registry.next_batch_sequence.fetch_add(1);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return "exploration-batch-" + std::to_string(n) + "-" + std::to_string(millis);
}

// One qualifying chapter marks its node as written, whatever other chapters the node has.
std::set<std::int64_t> collect_batch_written_node_ids(const std::vector<docs_store::ChapterRecord>& chapters) {
    std::set<std::int64_t> written;
    for (const auto& chapter : chapters) {
        if (!chapter.markdown || trim_white_space(*chapter.markdown).empty()) continue;
        // A direct write nobody has touched may still be replaced by exploring.
        if (chapter.direct_written && !chapter.manual_edited) continue;
        written.insert(chapter.node_id);
    }
    return written;
}

// An empty `written` set means no filtering, which is how a start without missing_only passes
// through. Written nodes deeper than level 2 are excluded first because the candidate test reads
// the enlarged set; a written node at level 1 or 2 is not excluded but still reaches that test
// through `written`.
void filter_missing_chapter_items(const OutlineNodes& nodes, ExcludedIds& excluded,
                                  std::vector<BatchItemCandidate>& candidates, const std::set<std::int64_t>& written) {
    if (written.empty()) return;
    for (const auto& node : nodes) {
        if (node.level > 2 && written.contains(node.id)) excluded.insert(node.id);
    }
    std::erase_if(candidates, [&](const BatchItemCandidate& candidate) {
        return !batch_candidate_lacks_chapter(nodes, excluded, written, candidate.node_id);
    });
}

ExplorationBatchView start_exploration_batch(const AppState& state, const ExplorationBatchStart& command) {
    auto& registry = exploration_batch_registry(state);
    // Held to the registration, so two starts cannot both pass the busy check.
    std::lock_guard start_lock(registry.start_lock);

    if (get_active_exploration_batch(registry)) throw conflict("exploration.batchBusy");
    // Comes before the document is loaded, so a start refused further down has already closed the
    // session.
    close_exploration_session(state);
    const auto paths = docs_store::load_project_docs_store(state, command.product_id);
    const auto document = docs_store::load_document_by_id(paths, command.document_id);
    if (!document) throw not_found("outline.notFound");
    if (document->id != command.document_id) throw bad_request("exploration.batchDocumentMismatch");
    const auto& nodes = document->nodes;

    std::optional<std::string> root_kind;
    if (command.root_node_id) {
        if (const auto* root = first_node(nodes, *command.root_node_id)) {
            root_kind = normalize_batch_node_kind(root->kind, root->level);
        }
    }
    std::optional<std::string> notes;
    if (command.exploration_notes && !trim_white_space(*command.exploration_notes).empty()) {
        notes = std::string(trim_white_space(*command.exploration_notes));
    }

    auto list = build_batch_item_list(nodes, command.root_node_id, command.excluded_node_ids,
                                      command.included_node_ids, notes);
    // Stays empty when overwriting, so overwrite_existing outranks missing_only. It is collected
    // once and serves both filter passes.
    std::set<std::int64_t> written;
    if (command.missing_only && !command.overwrite_existing) {
        written = collect_batch_written_node_ids(docs_store::list_chapter_files(paths));
    }
    filter_missing_chapter_items(nodes, list.excluded, list.candidates, written);
    if (list.candidates.empty()) throw bad_request("exploration.batchEmpty");

    NotesReading reading;
    if (notes) reading = read_start_notes(state, command, nodes, list, *notes);
    if (!reading.ignored.empty()) {
        // Merges both sources of exclusions; unique drops only neighbouring repeats, hence the
        // sort before it. Excluded 7, 3 and ignored 3, 9 become 3, 3, 7, 9 and then 3, 7, 9.
        std::vector<std::int64_t> ids = command.excluded_node_ids;
        ids.insert(ids.end(), reading.ignored.begin(), reading.ignored.end());
        sort_node_ids(ids);
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // The rebuilt list replaces the filtered one, so the filter has to run again, and the
        // added exclusions may leave nothing to explore.
        list = build_batch_item_list(nodes, command.root_node_id, ids, command.included_node_ids, notes);
        filter_missing_chapter_items(nodes, list.excluded, list.candidates, written);
        if (list.candidates.empty()) throw bad_request("exploration.batchEmpty");
    }

    const auto batch_id = next_exploration_batch_id(registry);
    const auto plan_id = batch_plan_id(command.plan_id);
    const auto now = utc_now_text();

    ExplorationBatchView batch;
    batch.id = batch_id;
    batch.plan_id = plan_id;
    batch.product_id = command.product_id;
    batch.document_id = command.document_id;
    batch.root_node_id = command.root_node_id;
    batch.root_kind = root_kind_or_document(root_kind);
    batch.status = "queued";
    batch.items = create_batch_items(list.candidates, batch_id);
    batch.total = batch.items.size();
    batch.created_at = batch.updated_at = now;

    BatchRunSettings settings;
    settings.start = item_start_template(command, plan_id, list.excluded);
    settings.rules = std::move(reading.rules);
    settings.ignored_node_ids = std::move(reading.ignored);

    // The worker is given only the batch id, so the view and the settings must be stored before it
    // is spawned. Publishing first lets clients hear of the queued batch before the worker changes
    // it.
    registry.batches.with([&](auto& batches) { batches[batch_id] = batch; });
    registry.runs.with([&](auto& runs) { runs[batch_id] = std::move(settings); });
    registry.active_batch_id.with([&](auto& active) { active = batch_id; });
    publish_exploration_batch(*state.hub, batch);
    spawn_exploration_batch_worker(state, find_feature_state<ExplorationBatchRegistry>(state), batch_id);
    return batch;
}

}  // namespace qorva::exploration
