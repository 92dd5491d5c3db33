/*
 * Checks the agent's reported result against the run's stored context, the recorded exploration
 * steps and the chapter files, then stores it as the stage's output. The finish call first looks
 * at the stage's status, then loads the context and passes both context and result to the
 * validation. Validation settles the scope of the whole report before it looks at evidence and
 * documents, and throws at the first failed check. The output is saved only after validation
 * returns, so a refused result is not stored.
 */
#include "services/exploration/agent_loop/finish.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "core/error.hpp"
#include "core/text.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/exploration/agent_loop/context_load.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/runs/stage_repository.hpp"

namespace qorva::exploration {
namespace {

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string trimmed(std::string_view text) { return std::string(trim_white_space(text)); }

// A signed decimal with an optional sign; anything else (spaces included) sorts as 0.
std::int64_t sort_key(std::string_view text) {
    std::string_view digits = text;
    // std::from_chars accepts a leading minus but not a plus, so "+7" loses its sign here in order
    // to sort as 7.
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+') return 0;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The end test refuses trailing text, as "12a" would otherwise sort as 12. A number too large
    // for 64 bits sets the error code and also sorts as 0.
    if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
    return value;
}

// Two passes let a reason in a later gap win over a description in an earlier one: a first gap
// with only a description "a" and a second with reason "b" give "b". Throws when no gap has either
// text.
std::string removal_reason(const AgentLoopScenarioResult& scenario) {
    for (const auto& gap : scenario.gaps) {
        if (!is_blank(gap.reason)) return trimmed(gap.reason);
    }
    for (const auto& gap : scenario.gaps) {
        if (!is_blank(gap.description)) return trimmed(gap.description);
    }
    throw bad_request("exploration.agentLoopRemovalReasonMissing");
}

bool has_document_of_session(const docs_store::ProjectDocsPaths& paths, std::int64_t node_id, std::int64_t session_id) {
    std::optional<docs_store::ChapterRecord> chapter;
    try {
        chapter = docs_store::read_chapter_file(paths, node_id);
    } catch (const ApiError&) {
        return false;  // a chapter that cannot be read holds no document
    }
    // A chapter left by another session does not count, even if it has text.
    if (!chapter || chapter->exploration_session_id != session_id) return false;
    // A draft id is enough on its own; without one the chapter needs markdown that is not blank.
    return chapter->draft_id.has_value() || (chapter->markdown && !is_blank(*chapter->markdown));
}

}  // namespace

Json agent_loop_finish_output_to_json(const AgentLoopFinishOutput& output) {
    return Json{{"accepted", output.accepted},
                {"completedNodeIds", output.completed_node_ids},
                {"removedNodeIds", output.removed_node_ids}};
}

bool scenario_has_evidence(const AppState& state, std::int64_t session_id, std::int64_t target_id) {
    return with_connection(state, [&](db::Connection& connection) {
        auto statement = connection.cached(
            "SELECT id FROM exploration_step WHERE deleted = 0 AND session_id = ? AND ir_scenario_id = ? LIMIT 1");
        // The scenario id is bound as decimal text, so target 42 is looked up as "42". One
        // matching row is enough.
        statement.bind(1, session_id).bind(2, std::to_string(target_id));
        return statement.step();
    });
}

ValidatedAgentLoopResult validate_agent_loop_result(const AppState& state, std::int64_t session_id,
                                                    const AgentLoopTargetInput& context, AgentLoopFinishInput result) {
    if (is_blank(result.summary)) throw bad_request("exploration.agentLoopSummaryMissing");
    if (!result.document_saved) throw bad_request("exploration.agentLoopDocumentMissing");
    // Keys are plain decimal text, so " 7 " matches target 7 after trimming while "007" does not.
    // The pointers refer into the caller's context, which must stay unchanged during this call.
    std::map<std::string, const AgentLoopScenarioTarget*> targets;
    for (const auto& target : context.scenarios) targets.emplace(std::to_string(target.id), &target);
    std::set<std::string> seen;
    static const std::set<std::string> kStatuses{"succeeded", "partial", "removed", "skipped"};
    for (const auto& scenario : result.scenarios) {
        const std::string id = trimmed(scenario.scenario_id);
        if (id.empty()) throw bad_request("exploration.agentLoopScenarioMissing");
        if (!targets.contains(id)) throw bad_request("exploration.agentLoopScenarioUnexpected");
        // Compared after trimming, so "7" and " 7" count as the same scenario.
        if (!seen.insert(id).second) throw bad_request("exploration.agentLoopScenarioDuplicate");
        if (!kStatuses.contains(scenario.status)) throw bad_request("exploration.agentLoopScenarioStatusInvalid");
    }
    // Each id in seen is known to be a target, so equal sizes mean that no target was left out.
    // With targets 3 and 7, a report on 3 alone gives 1 against 2 and is refused.
    if (seen.size() != targets.size()) throw bad_request("exploration.agentLoopScenariosMissing");

    const auto paths = docs_store::load_project_docs_store(state, context.product_id);
    ValidatedAgentLoopResult out;
    // The run's own node needs a document even when no scenario was completed.
    std::vector<std::int64_t> documents{context.node_id};
    for (const auto& scenario : result.scenarios) {
        const auto found = targets.find(trimmed(scenario.scenario_id));
        if (found == targets.end()) throw internal_error_from("scenario target missing");
        const AgentLoopScenarioTarget& target = *found->second;
        // A "skipped" scenario matches neither branch: it appears in no list and needs no
        // document, evidence or reason.
        if (scenario.status == "succeeded" || scenario.status == "partial") {
            out.completed_node_ids.push_back(target.id);
            documents.push_back(target.id);
            // Recorded steps are demanded for "user" documents only; other kinds pass here and
            // still need their document below.
            if (target.document_kind == "user" && !scenario_has_evidence(state, session_id, target.id)) {
                throw bad_request("exploration.agentLoopEvidenceMissing");
            }
        } else if (scenario.status == "removed") {
            out.removed_node_ids.push_back(target.id);
            out.removals.push_back({removal_reason(scenario), target.id});
        }
    }
    // The node can also be one of its own scenario targets, so repeats are removed to read each
    // chapter once.
    std::sort(documents.begin(), documents.end());
    documents.erase(std::unique(documents.begin(), documents.end()), documents.end());
    for (const auto node_id : documents) {
        if (!has_document_of_session(paths, node_id, session_id)) throw bad_request("exploration.agentLoopDocumentMissing");
    }
    // Numeric order puts "9" before "10", which text order would not. The id lists were filled
    // earlier and keep the order in which the agent reported.
    std::stable_sort(result.scenarios.begin(), result.scenarios.end(),
                     [](const AgentLoopScenarioResult& a, const AgentLoopScenarioResult& b) {
                         return sort_key(a.scenario_id) < sort_key(b.scenario_id);
                     });
    out.result = std::move(result);
    return out;
}

AgentLoopFinishOutput finish_agent_loop(const AppState& state, std::int64_t session_id, const AgentLoopFinishInput& result) {
    const auto stage = load_stage(state, session_id, ExplorationStage::AgentLoop);
    if (!stage) throw conflict("exploration.agentLoopMissing");
    // A repeated finish after success is answered as accepted with empty lists, and the new result
    // is neither validated nor saved.
    if (stage->status == StageStatus::Succeeded) return {};
    if (stage->status != StageStatus::Running) throw conflict("exploration.agentLoopNotRunning");
    const AgentLoopTargetInput context = load_agent_loop_context(state, session_id);
    ValidatedAgentLoopResult validated = validate_agent_loop_result(state, session_id, context, result);
    // Saves the validated copy, whose scenarios are sorted, and not the argument as it was sent.
    save_stage_output(state, session_id, ExplorationStage::AgentLoop, serialize_agent_loop_finish_input(validated.result),
                      std::nullopt);
    AgentLoopFinishOutput output;
    output.completed_node_ids = std::move(validated.completed_node_ids);
    output.removed_node_ids = std::move(validated.removed_node_ids);
    return output;
}

}  // namespace qorva::exploration
