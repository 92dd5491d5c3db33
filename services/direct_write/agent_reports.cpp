/*
 * Handles the three reports an agent makes during a direct-write run: progress, a saved node and
 * the finish. The run and its pending plan live in the shared service and are changed only inside
 * with_run and with_pending callbacks. Each handler changes the run there, takes a copy out,
 * publishes that copy as a snapshot and answers with its counts. Saving also writes the chapter
 * file, and the save that covers the last planned node completes the run and stops the agent's
 * task.
 */
#include "services/direct_write/agent_reports.hpp"

#include <chrono>
#include <thread>
#include <tuple>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/tasks.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/records/operations.hpp"
#include "services/direct_write/service.hpp"
#include "services/direct_write/targets.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/chapters/records/chapter_view.hpp"

namespace qorva::direct_write {
namespace {

using docs_store::ChapterRecord;

Json counts_result(const DirectWriteRun& run) {
    return Json{{"completedNodes", run.completed_nodes}, {"ok", true}, {"totalNodes", run.total_nodes}};
}

// A new time text, later than the chapter's last one: an editor holding
// the old version must see that it changed.
std::string time_after(const std::optional<ChapterRecord>& chapter) {
    // Compares the texts, since those are what gets stored: two saves within the clock text's
    // resolution would look the same. The loop sleeps a millisecond at a time until the text
    // differs; without a chapter it returns at once.
    auto now = utc_now_text();
    while (chapter && now == chapter->updated_at) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = utc_now_text();
    }
    return now;
}

// An existing chapter comes back untouched, keeping its id, creation time and chat history; now
// and the ids are used only for a new one. The caller then sets the fields a save changes in both
// cases.
ChapterRecord new_direct_write_chapter(std::optional<ChapterRecord> existing, const docs_store::OutlineNode& node,
                                       std::int64_t document_id, std::int64_t product_id, const std::string& now) {
    if (existing) return std::move(*existing);
    ChapterRecord chapter;
    chapter.id = chapter.node_id = node.id;
    chapter.document_id = document_id;
    chapter.mode = "direct_write";
    chapter.status = "succeeded";
    chapter.exploration_goal = node.exploration_goal;
    chapter.chat_history = "[]";
    chapter.created_at = chapter.updated_at = now;
    chapter.product_id = product_id;
    return chapter;
}

// Tells whether there is text that a run must not replace. Missing or blank markdown is no
// content. Text a run wrote itself (direct_written true, manual_edited false) gives false and may
// be written again; once edited by hand, or when it came from elsewhere, it gives true.
bool chapter_has_content(const std::optional<ChapterRecord>& chapter) {
    if (!chapter || !chapter->markdown || trim_white_space(*chapter->markdown).empty()) return false;
    return !chapter->direct_written || chapter->manual_edited;
}

}  // namespace

Json direct_write_progress_tool(const AppState& state, const std::string& run_id, const ProgressToolInput& input) {
    auto& service = direct_write_service(state);
    const auto copy = service.with_run(run_id, [&](DirectWriteRun* run) {
        if (run == nullptr) throw not_found("directWrite.notFound");
        if (!is_live_run(*run)) throw conflict("directWrite.cancelled");
        run->status = "running";
        std::size_t position = 0;
        while (position < run->features.size() && run->features[position].node_id != input.feature_id) ++position;
        // The search ran off the end, so the id is not among this run's targets.
        if (position == run->features.size()) throw bad_request("directWrite.unknownFeature");
        auto& target = run->features[position];
        target.status = "running";
        if (input.scenario_title) {
            // Titles are the only key the agent gives here, and the first match wins. A title that
            // matches nothing changes no scenario status but is still shown as current and logged.
            for (auto& scenario : target.scenarios) {
                if (scenario.title == *input.scenario_title) {
                    scenario.status = "running";
                    break;
                }
            }
        }
        run->current_feature_node_id = input.feature_id;
        run->current_feature_title = target.title;
        // Assigned even when empty, which clears the scenario of an earlier report once the agent
        // turns to a target as a whole.
        run->current_scenario_title = input.scenario_title;
        run->updated_at = utc_now_text();
        LocalizedMessage message;
        std::string text;
        if (input.scenario_title) {
            text = "Writing scenario: " + *input.scenario_title;
            message = localized_message_param(localized_message_new("server.directWrite.scenarioStarted"), "scenario",
                                              *input.scenario_title);
        } else {
            const auto total = run->features.size();
            // position counts from 0 and the text from 1: index 1 of 5 targets reads "Writing
            // target 2/5".
            text = "Writing target " + std::to_string(position + 1) + "/" + std::to_string(total) + ": " + target.title;
            message = localized_message_new("server.directWrite.targetStarted");
            message = localized_message_count_param(std::move(message), "position", position + 1);
            message = localized_message_count_param(std::move(message), "total", total);
            message = localized_message_param(std::move(message), "title", target.title);
        }
        run->logs.push_back(direct_write_log_entry(run->updated_at, localized_message_fallback(std::move(message), text),
                                                   target.title, input.scenario_title, input.message));
        // A copy leaves the callback, so publishing and counting below do not touch the stored
        // run.
        return *run;
    });
    service.publish_direct_write_snapshot(state, copy);
    return counts_result(copy);
}

// Checks run from cheap to costly: the text, the plan, the run, then the outline on disk. Only
// after that does the locked part write the chapter and record the save, so a refused report
// leaves both the file and the run unchanged.
Json direct_write_save_tool(const AppState& state, const std::string& run_id, const SaveToolInput& input) {
    const std::string markdown(trim_white_space(input.markdown));
    if (markdown.empty()) throw bad_request("directWrite.emptyMarkdown");
    // Measured in bytes after trimming; exactly the limit is still accepted.
    if (markdown.size() > kMaxSavedMarkdownBytes) throw bad_request("directWrite.markdownTooLarge");

    auto& service = direct_write_service(state);
    const auto planned = service.with_pending(run_id, [&](const DirectWritePending* pending) {
        if (pending == nullptr) throw conflict("directWrite.finished");
        const auto found = pending->pending_nodes.find(input.node_id);
        if (found == pending->pending_nodes.end()) throw bad_request("directWrite.nodeNotTarget");
        // Returned by value, so planned stays usable after with_pending has ended.
        return found->second;
    });
    if (planned.feature_node_id != input.feature_id) throw bad_request("directWrite.featureMismatch");
    // Compared only when both sides have a title: an agent that leaves it out is accepted, since
    // the node id already picks the entry.
    if (planned.scenario_title && input.scenario_title && *planned.scenario_title != *input.scenario_title) {
        throw bad_request("directWrite.scenarioMismatch");
    }
    // An early check that also yields the product and document ids for loading the outline. The
    // run may be cancelled while that loads, which is why the same checks are repeated below.
    const auto run = service.with_run(run_id, [](const DirectWriteRun* stored) {
        if (stored == nullptr) throw not_found("directWrite.notFound");
        if (!is_live_run(*stored)) throw conflict("directWrite.cancelled");
        return *stored;
    });

    const auto paths = docs_store::load_project_docs_store(state, run.product_id);
    const auto outline = docs_store::load_docs_outline(paths.root);
    if (!outline) throw not_found("outline.notFound");
    // The run was planned against one document; if the product's outline now has another id, its
    // node ids can no longer be relied on.
    if (outline->id != run.document_id) throw conflict("directWrite.documentChanged");
    const docs_store::OutlineNode* node = nullptr;
    for (const auto& candidate : outline->nodes) {
        if (candidate.id == input.node_id) {
            node = &candidate;
            break;
        }
    }
    if (node == nullptr) throw not_found("outline.nodeNotFound");
    if (node->change_kind == "removed") throw bad_request("directWrite.nodeRemoved");

    // The run stays locked from its last liveness check until it records the
    // save: a cancel waits for a save in progress and never sees it half done.
    const auto [copy, all_saved] = service.with_run(run_id, [&](DirectWriteRun* stored) {
        if (stored == nullptr) throw not_found("directWrite.notFound");
        if (!is_live_run(*stored)) throw conflict("directWrite.cancelled");
        {
            // Taken while the run is held, and released at the end of this block. The read, the
            // busy and conflict checks and the write must share this lock, or an edit arriving
            // between them would be lost.
            const auto guard = chapters::chapter_locks(state).save_lock(paths.root, input.node_id);
            auto existing = docs_store::read_chapter_file(paths, input.node_id);
            if (chapters::is_chapter_busy(existing, *state.tasks)) throw conflict("chapter.busy");
            // Written by the user since the start: never overwritten unless the run overwrites.
            if (!stored->overwrite_existing && chapter_has_content(existing)) throw conflict("chapter.conflict");
            // Must come before existing is moved from on the next line, because it reads the old
            // updated_at.
            const auto now = time_after(existing);
            auto chapter = new_direct_write_chapter(std::move(existing), *node, outline->id, paths.project_id, now);
            // Set again here because an existing chapter arrives with its old mode, status, draft
            // and failure reason.
            chapter.mode = "direct_write";
            chapter.status = "succeeded";
            chapter.markdown = markdown;
            chapter.draft_id.reset();
            chapter.failure_reason.reset();
            chapter.generated_at = now;
            chapter.last_step = chapters::chapter_status_text("server.chapter.directWriteWritten");
            chapter.direct_written = true;
            // Together with direct_written this marks the text as the run's own, so a second save
            // of the same node passes the conflict check until someone edits it.
            chapter.manual_edited = false;
            chapter.updated_at = now;
            docs_store::write_chapter_file(paths, chapter);
        }
        for (auto& target : stored->features) {
            if (target.node_id != planned.feature_node_id) continue;
            // A target's own node holds its overview; any other planned node is one of its
            // scenarios.
            if (input.node_id == target.node_id) target.overview_written = true;
            for (auto& scenario : target.scenarios) {
                if (scenario.node_id == input.node_id) {
                    scenario.written = true;
                    scenario.status = "succeeded";
                    break;
                }
            }
            break;
        }
        refresh_direct_write_target_statuses(*stored);
        service.with_pending(run_id, [&](DirectWritePending* pending) {
            if (pending != nullptr) pending->saved_node_ids.insert(input.node_id);
        });
        recount_direct_write_run(*stored);
        const bool everything = service.with_pending(run_id, [&](const DirectWritePending* pending) {
            if (pending == nullptr) return false;
            // Set after the recount, so the number of saved ids is the value that stays.
            stored->completed_nodes = pending->saved_node_ids.size();
            if (pending->pending_nodes.empty()) return false;
            // Complete only when each planned id is saved: with a, b and c planned and a and c
            // saved, this returns false. The empty check above keeps an empty plan from passing as
            // complete.
            for (const auto& [id, entry] : pending->pending_nodes) {
                if (!pending->saved_node_ids.count(id)) return false;
            }
            return true;
        });
        stored->updated_at = utc_now_text();
        LocalizedMessage message;
        std::string text;
        // The log uses the planned title, not the one reported, which may be missing.
        if (planned.scenario_title) {
            text = "Scenario written: " + *planned.scenario_title;
            message = localized_message_param(localized_message_new("server.directWrite.scenarioSaved"), "scenario",
                                              *planned.scenario_title);
        } else {
            text = "Node overview written";
            message = localized_message_new("server.directWrite.overviewSaved");
        }
        stored->logs.push_back(direct_write_log_entry(stored->updated_at,
                                                      localized_message_fallback(std::move(message), text),
                                                      planned.feature_title, planned.scenario_title));
        // Completed in the same callback as the last save, so no reader of the run sees all nodes
        // saved but the run still open.
        if (everything) complete_direct_write_run(*stored);
        return std::make_tuple(*stored, everything);
    });
    service.publish_direct_write_snapshot(state, copy);
    // Every node is saved: the agent has nothing left to do and is stopped.
    if (all_saved) state.tasks->cancel(kDirectWriteTaskKind, run_id);
    return counts_result(copy);
}

// Accepts the finish only when no planned node is unsaved, then completes the run if the last save
// has not already done so. An empty plan counts 0 unsaved nodes and is completed here.
Json direct_write_finish_tool(const AppState& state, const std::string& run_id) {
    auto& service = direct_write_service(state);
    const auto unsaved = service.with_pending(run_id, [](const DirectWritePending* pending) {
        if (pending == nullptr) throw conflict("directWrite.finished");
        std::size_t count = 0;
        // Adds 1 for each planned id that is not saved: three planned and two of them saved gives
        // 1, which is refused as incomplete.
        for (const auto& [id, entry] : pending->pending_nodes) count += pending->saved_node_ids.count(id) ? 0 : 1;
        return count;
    });
    if (unsaved != 0) throw bad_request("directWrite.incomplete");
    const auto copy = service.with_run(run_id, [](DirectWriteRun* run) {
        if (run == nullptr) throw not_found("directWrite.notFound");
        // Looks at the cancel request alone, so a run that has already succeeded gets a normal
        // answer here.
        if (run->cancel_requested) throw conflict("directWrite.cancelled");
        if (run->status != "succeeded") complete_direct_write_run(*run);
        return *run;
    });
    service.publish_direct_write_snapshot(state, copy);
    return Json{{"completedNodes", copy.completed_nodes},
                {"ok", true},
                {"status", copy.status},
                {"totalNodes", copy.total_nodes}};
}

}  // namespace qorva::direct_write
