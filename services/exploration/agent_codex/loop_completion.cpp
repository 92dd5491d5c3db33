/*
 * Writes the outcome of an agent loop into the project's stores and the session view. For an
 * accepted answer complete_agent_loop stores removals, gaps and experience before it completes the
 * stage and publishes the session, so an exception from a store leaves the session not yet marked
 * completed. A refused answer takes two other functions: keep_refused_agent_loop_answer stores it
 * and puts its gaps in the working view, and fail_refused_agent_loop_answer files the gaps and
 * builds the error to report.
 */
#include "services/exploration/agent_codex/loop_completion.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "services/docs_store/layout.hpp"
#include "services/exploration/agent_codex/loop_support.hpp"
#include "services/exploration/start/experience.hpp"
#include "services/docs_store/node_gaps.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/live/status_texts.hpp"
#include "services/outline/versions/document_store.hpp"
#include "core/text.hpp"
#include "services/exploration/runs/document_words.hpp"

namespace qorva::exploration {

namespace {

// The agent's account in a failure message: enough for a sentence or two.
constexpr std::size_t kReasonLimit = 500;

// The pointer goes into the vector, so it holds only while no node is added or erased. Null when
// the id is unknown.
docs_store::OutlineNode* node_by_id(std::vector<docs_store::OutlineNode>& nodes, std::int64_t id) {
    for (auto& node : nodes) {
        if (node.id == id) return &node;
    }
    return nullptr;
}

// The whole text must be one number: " +12 " gives 12, while "12a", an empty text or a number too
// large for the type gives the fallback. The plus sign is removed by hand because from_chars does
// not accept it.
std::int64_t scenario_node_id(std::string_view text, std::int64_t fallback) {
    auto trimmed = trim_white_space(text);
    if (trimmed.starts_with('+')) trimmed.remove_prefix(1);
    std::int64_t value = 0;
    const auto* end = trimmed.data() + trimmed.size();
    const auto [ptr, ec] = std::from_chars(trimmed.data(), end, value);
    if (trimmed.empty() || ec != std::errc() || ptr != end) return fallback;
    return value;
}

void store_outline_removals(const AppState& state, const AgentLoopTargetInput& start,
                            const std::vector<AgentLoopRemoval>& removals) {
    if (removals.empty()) return;
    const auto paths = docs_store::load_project_docs_store(state, start.product_id);
    auto document = outline::load_outline_for_generation(paths, start.document_id);
    outline::load_editable_outline(paths, document.id);
    // True as soon as a removal names an existing node, even a protected one that stays unchanged;
    // only unknown ids leave the revision and the stored document alone.
    if (!apply_outline_removals(document.nodes, removals, start.document_language)) return;
    outline::bump_document_revision(document);
    outline::save_outline_document(paths, document);
}

// Gaps go to the scenario nodes of the run's target; an id the target does
// not have (an answer that was refused may name any) files on the target.
void file_node_gaps(const AppState& state, const AgentLoopTargetInput& start, std::int64_t session_id,
                    const AgentLoopFinishInput& answer) {
    std::set<std::int64_t> targets;
    for (const auto& scenario : start.scenarios) targets.insert(scenario.id);
    std::map<std::int64_t, std::vector<docs_store::GapEntry>> per_node;
    for (const auto& result : answer.scenarios) {
        auto node_id = scenario_node_id(result.scenario_id, start.node_id);
        if (!targets.contains(node_id)) node_id = start.node_id;
        // Gaps of a partial or removed scenario are filed as limiting; the answer's general gaps
        // further down are not.
        const bool limiting = result.status == "partial" || result.status == "removed";
        for (const auto& gap : result.gaps) {
            if (trim_white_space(gap.description).empty()) continue;
            per_node[node_id].push_back({gap.description, gap.reason, "agent-loop", limiting});
        }
    }
    for (const auto& gap : answer.remaining_gaps) {
        if (trim_white_space(gap.description).empty()) continue;
        per_node[start.node_id].push_back({gap.description, gap.reason, "agent-loop", false});
    }
    // Entries are grouped first so that each node gets a single merge with all its gaps from this
    // session.
    for (const auto& [node_id, entries] : per_node) {
        docs_store::merge_node_gaps(state.data_root, start.product_id, node_id, session_id, entries);
    }
}

// Adds `text` unless the list holds it already.
void add_once(std::vector<std::string>& texts, std::string text) {
    if (std::find(texts.begin(), texts.end(), text) == texts.end()) texts.push_back(std::move(text));
}

// Nothing is saved when no scenario yields experience. A single partial scenario makes the whole
// record partial.
void store_experience(const AppState& state, const AgentLoopTargetInput& start, std::int64_t session_id,
                      const AgentLoopFinishInput& answer) {
    const auto record = build_agent_loop_experience(start, answer.scenarios);
    if (record.scenarios.empty()) return;
    bool partial = false;
    for (const auto& result : answer.scenarios) partial = partial || result.status == "partial";
    save_exploration_experience_file(state.data_root, start.product_id, start.node_id, session_id, 0,
                                     partial ? "partial" : "succeeded", record, {});
}

}  // namespace

void mark_outline_node_removed(docs_store::OutlineNode& node, std::string_view reason) {
    node.change_kind = "removed";
    const auto trimmed = trim_white_space(reason);
    // Cut to 2000 characters. A blank reason leaves one stored earlier in place.
    if (!trimmed.empty()) node.removal_reason = std::string(text::scalar_prefix(trimmed, 2000));
    node.updated_at = utc_now_text();
}

bool apply_outline_removals(std::vector<docs_store::OutlineNode>& nodes, const std::vector<AgentLoopRemoval>& removals,
                            std::string_view document_languages) {
    std::set<std::int64_t> handled;
    std::vector<std::int64_t> marked;
    bool named = false;
    for (const auto& removal : removals) {
        auto* node = node_by_id(nodes, removal.node_id);
        // Unknown ids are skipped, and for an id named twice the first reason stays. Protected
        // nodes are recorded as handled too, so the second pass leaves them alone.
        if (node == nullptr || !handled.insert(removal.node_id).second) continue;
        named = true;
        if (node->kind == "home" || node->kind == "root" || node->manual) continue;
        mark_outline_node_removed(*node, removal.reason);
        marked.push_back(node->id);
    }
    // A separate pass, because a feature can be judged only after all named children are marked.
    // If feature 10 has children 11 and 12, removing both marks 10 as well; removing only 11 does
    // not, unless 12 was already removed. Features marked here are not added to the list, so the
    // effect climbs one level.
    for (const auto id : marked) {
        const auto parent_id = node_by_id(nodes, id)->parent_id;
        // A parent the answer named itself keeps its own treatment, and one already marked through
        // another child is not marked again.
        if (!parent_id || handled.contains(*parent_id)) continue;
        auto* parent = node_by_id(nodes, *parent_id);
        if (parent == nullptr || parent->kind == "home" || parent->kind != "feature") continue;
        std::vector<std::string> titles;
        bool all_removed = true;
        for (const auto& child : nodes) {
            if (child.parent_id != parent->id) continue;
            all_removed = all_removed && child.change_kind == "removed";
            titles.push_back(child.title);
        }
        if (!all_removed) continue;
        handled.insert(parent->id);
        mark_outline_node_removed(*parent, feature_removed_reason(titles, document_languages));
    }
    return named;
}

// The order matters: the stores and the stage come first, and the view says completed only after
// they went through. Nothing is caught here, so their errors reach the caller.
void complete_agent_loop(const AppState& state, ExplorationStateView& working, const AgentLoopTargetInput& start,
                         std::int64_t session_id, const ValidatedAgentLoopResult& checked,
                         std::chrono::steady_clock::time_point started) {
    const auto& answer = checked.result;
    store_outline_removals(state, start, checked.removals);
    file_node_gaps(state, start, session_id, answer);
    store_experience(state, start, session_id, answer);

    complete_stage(state, session_id, ExplorationStage::AgentLoop, StageStatus::Succeeded,
                   serialize_agent_loop_finish_input(answer), std::nullopt);

    auto& service = exploration_service(state);
    // Starts from the live view, so fields not set below keep their current values; what the
    // caller had in working is replaced.
    working = service.session_view();
    const auto now = utc_now_text();
    working.status = "completed";
    working.finished_at = now;
    working.stage = "completed";
    working.stage_status = "succeeded";
    working.stage_message = fixed_exploration_text("agentLoopCompleted");
    working.last_step = fixed_exploration_text("agentLoopCompleted");
    working.stage_detail =
        agent_loop_generated_text(checked.completed_node_ids.size(), checked.removed_node_ids.size());
    working.stage_updated_at = now;
    // Whole seconds from the steady clock, which changes to the system time do not affect: 59.9 s
    // counts as 59.
    working.stage_elapsed_seconds = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
    working.completed_scenarios = static_cast<std::int64_t>(checked.completed_node_ids.size());
    working.total_scenarios = static_cast<std::int64_t>(answer.scenarios.size());
    working.context_notes.clear();
    working.uncovered_areas.clear();
    // Cleared first so that gaps from an earlier state do not mix with this answer's. Each
    // description is then listed once, scenario gaps before general ones.
    working.remaining_gaps.clear();
    for (const auto& result : answer.scenarios) {
        for (const auto& gap : result.gaps) add_once(working.remaining_gaps, gap.description);
    }
    for (const auto& gap : answer.remaining_gaps) add_once(working.remaining_gaps, gap.description);
    working.waiting_reason.reset();
    working.current_scenario.reset();
    working.can_finish = false;
    working.waiting_user = false;
    working.updated_at = now;
    service.publish_session_view(working);
    save_exploration_session(state, working);
    service.record_exploration_event("complete", "ok", fixed_exploration_text("agentLoopCompleted"));
}

// A gap with only a reason is kept here, whereas file_node_gaps needs a description. Duplicates
// are judged on the finished label, so the same description with another reason can appear twice.
std::vector<std::string> agent_loop_gap_texts(const AgentLoopFinishInput& answer, std::string_view document_languages) {
    std::vector<std::string> texts;
    const auto add = [&](const AgentLoopGap& gap) {
        const std::string description(trim_white_space(gap.description));
        const std::string reason(trim_white_space(gap.reason));
        if (description.empty() && reason.empty()) return;
        add_once(texts, labelled_gap_text(description, reason, document_languages));
    };
    for (const auto& result : answer.scenarios) {
        for (const auto& gap : result.gaps) add(gap);
    }
    for (const auto& gap : answer.remaining_gaps) add(gap);
    return texts;
}

// Changes only the caller's working view, which is neither published nor saved here. The answer
// itself is stored as the stage output.
void keep_refused_agent_loop_answer(const AppState& state, ExplorationStateView& working, const AgentLoopTargetInput& start,
                                    std::int64_t session_id, const AgentLoopFinishInput& answer, const ApiError& refusal) {
    const auto gaps = agent_loop_gap_texts(answer, start.document_language);
    logger("qorva")->warn("agent loop answer refused session={} code={} gaps={}", session_id, refusal.code(), gaps.size());
    // A failed store is only logged, so that it does not replace the refusal the caller is
    // handling.
    try {
        save_stage_output(state, session_id, ExplorationStage::AgentLoop, serialize_agent_loop_finish_input(answer),
                          std::nullopt);
    } catch (const std::exception& error) {
        logger("qorva")->warn("agent loop answer not stored session={} error={}", session_id, error.what());
    }
    // The live view is taken only if it still belongs to this session; otherwise another session's
    // data would end up in working.
    if (auto live = exploration_service(state).session_view(); live.session_id == working.session_id) {
        working = std::move(live);
    }
    working.context_notes.clear();
    const std::string summary(trim_white_space(answer.summary));
    if (!summary.empty()) working.context_notes.push_back(summary);
    working.remaining_gaps = gaps;
}

ApiError fail_refused_agent_loop_answer(const AppState& state, const AgentLoopTargetInput& start,
                                        std::int64_t session_id, const AgentLoopFinishInput& answer,
                                        const ApiError& refusal) {
    // Filing the gaps is secondary: if it fails, the caller still gets the refusal.
    try {
        file_node_gaps(state, start, session_id, answer);
    } catch (const std::exception& error) {
        logger("qorva")->warn("agent loop gaps not filed session={} error={}", session_id, error.what());
    }
    // The added reason explains why nothing was written, so with a saved document the refusal goes
    // back unchanged.
    if (answer.document_saved) return refusal;
    // The agent's own account of why it wrote nothing, as it stored it.
    std::string reason(trim_white_space(answer.summary));
    // Without a summary the first gap text stands in; with neither, the refusal is returned as it
    // came.
    if (reason.empty()) {
        const auto gaps = agent_loop_gap_texts(answer, start.document_language);
        if (!gaps.empty()) reason = gaps.front();
    }
    if (reason.empty()) return refusal;
    // Works on a copy, so the caller's refusal keeps its own reason.
    return ApiError(refusal).with_reason(text::scalar_prefix(reason, kReasonLimit));
}

}  // namespace qorva::exploration
