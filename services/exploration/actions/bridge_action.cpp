#include "services/exploration/actions/bridge_action.hpp"

#include <chrono>
#include <limits>

#include "db/exploration_step.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/secret_index.hpp"
#include "core/log.hpp"
#include "services/exploration/actions/action_dispatch.hpp"
#include "services/exploration/actions/action_ledger.hpp"
#include "services/exploration/actions/action_outcome.hpp"
#include "services/exploration/bridge/bridge_capture.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/bridge/bridge_screenshots.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/bridge/evidence_records.hpp"
#include "services/exploration/bridge/intent_steps.hpp"
#include "services/exploration/bridge/observation.hpp"
#include "services/exploration/bridge/page_probe.hpp"
#include "services/exploration/runner/runner_failure.hpp"
#include "services/exploration/runner/runner_session.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/runner/toolbar.hpp"
#include "services/exploration/runs/document_words.hpp"

namespace qorva::exploration {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogTarget = "qorva::services::exploration::bridge_action";

std::int64_t millis_since(Clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    return elapsed < 0 ? 0 : static_cast<std::int64_t>(elapsed);
}

RunnerSession& runner_of(SharedRunner& shared) {
    if (!shared.session) throw bad_gateway("exploration.runnerUnavailable");
    return *shared.session;
}

template <class Work>
auto with_runner(SessionBridge& bridge, Work&& work) {
    if (!bridge.runner) throw bad_gateway("exploration.runnerUnavailable");
    std::lock_guard lock(bridge.runner->mutex);
    return work(runner_of(*bridge.runner));
}

std::optional<ActOutput> remembered(SessionBridge& bridge, const std::string& request_id) {
    std::lock_guard lock(bridge.completed_mutex);
    const auto it = bridge.completed_actions.find(request_id);
    if (it == bridge.completed_actions.end()) return std::nullopt;
    return deserialize_act_output(it->second);
}

void remember(SessionBridge& bridge, const std::string& request_id, const std::string& text) {
    std::lock_guard lock(bridge.completed_mutex);
    bridge.completed_actions.emplace(request_id, text);
}

db::ExplorationStepRow load_step(const AppState& state, std::int64_t step_id) {
    auto row = with_connection(state, [&](db::Connection& c) { return db::find_row<db::ExplorationStepRow>(c, step_id); });
    if (!row || row->deleted) throw not_found("exploration.stepMissing");
    return std::move(*row);
}

void attach_step_screenshots(const AppState& state, std::int64_t step_id, const std::vector<std::string>& screenshots) {
    auto step = load_step(state, step_id);
    Json metadata = Json::object();
    if (step.metadata_json) {
        try {
            Json parsed = parse_json_strict(*step.metadata_json);
            if (parsed.is_object()) metadata = std::move(parsed);
        } catch (const std::exception&) {
            // an unreadable metadata text starts over
        }
    }
    metadata["screenshots"] = screenshots;
    with_connection(state, [&](db::Connection& connection) {
        auto change = db::RowChange<db::ExplorationStepRow>();
        change.set(&db::ExplorationStepRow::id, step_id)
            .set(&db::ExplorationStepRow::metadata_json, std::optional(to_json_text(metadata)))
            .set(&db::ExplorationStepRow::updated_at, utc_now_text());
        db::update_row(connection, change);
    });
}

// The page snapshot the agent reasons on next.
DecisionSnapshot decision_snapshot_after(RunnerSession& runner, bool mobile, bool uncertain, std::int64_t step_id,
                                         const Observation& after, const std::optional<std::string>& uncertain_reason,
                                         StabilityCheck& stability) {
    const std::string id = "obs-" + std::to_string(step_id) + "-after";
    if (uncertain || mobile) {
        auto snapshot = build_decision_snapshot(id, after, uncertain ? uncertain_reason : std::nullopt);
        stability.snapshot_ms = 0;
        stability.node_count = snapshot.total_nodes;
        stability.truncated = snapshot.truncated;
        return snapshot;
    }
    const auto start = Clock::now();
    DecisionSnapshot snapshot;
    try {
        const Json reply = runner.send("browser", "snapshot",
                                       Json{{"mode", "ai"}, {"boxes", true}, {"depth", 8}, {"maxNodes", 40}});
        const Json* text = reply.is_object() && reply.contains("snapshot") ? &reply["snapshot"] : nullptr;
        const bool blank = !text || !text->is_string() ||
                           text->get<std::string>().find_first_not_of(" \t\r\n\f\v") == std::string::npos;
        if (blank) {
            snapshot = build_decision_snapshot(id, after, "AI 语义快照为空");
        } else {
            snapshot.snapshot_id = id;
            snapshot.profile = "decide";
            snapshot.format = "aria-yaml";
            snapshot.snapshot = text->get<std::string>();
            snapshot.url = reply.contains("url") && reply["url"].is_string() ? reply["url"].get<std::string>() : after.url;
            snapshot.title =
                reply.contains("title") && reply["title"].is_string() ? reply["title"].get<std::string>() : after.title;
            const Json& nodes = reply.contains("totalNodes") ? reply["totalNodes"] : Json();
            snapshot.total_nodes = nodes.is_number_unsigned() || (nodes.is_number_integer() && nodes.get<std::int64_t>() >= 0)
                                       ? nodes.get<std::uint64_t>()
                                       : after.elements.size();
            snapshot.truncated = reply.contains("truncated") && reply["truncated"].is_boolean() && reply["truncated"].get<bool>();
        }
    } catch (const ApiError& error) {
        snapshot = build_decision_snapshot(id, after, error.message());
    }
    stability.snapshot_ms = millis_since(start);
    stability.node_count = snapshot.total_nodes;
    stability.truncated = snapshot.truncated;
    return snapshot;
}

std::string error_code_of(const ApiError& error) { return error.code(); }


}  // namespace

std::string screenshot_sequence_name(std::int64_t counter, std::int64_t n) {
    return std::to_string(counter) + "-" + std::to_string(n);
}

ActOutput execute_bridge_action(const AppState& state, std::int64_t session_id,
                                const std::shared_ptr<SessionBridge>& bridge_handle, const ActRequest& request) {
    SessionBridge& bridge = *bridge_handle;
    if (auto known = remembered(bridge, request.request_id)) return std::move(*known);
    if (const auto row = find_action_ledger_entry(state, session_id, request.request_id)) {
        if (row->response_json) {
            try {
                ActOutput stored = deserialize_act_output(*row->response_json);
                remember(bridge, request.request_id, *row->response_json);
                return stored;
            } catch (const std::exception&) {
                // an unreadable stored result is an open outcome
            }
        }
        throw conflict_with_detail("exploration.actionUncertain", "request id already in the ledger");
    }

    const auto start = Clock::now();
    const bool mobile = bridge.device == BridgeDevice::Mobile;
    const Observation before =
        with_runner(bridge, [&](RunnerSession& r) { return observe_with_retry(r, bridge.start_address, mobile); });
    const PageProbe before_probe =
        with_runner(bridge, [&](RunnerSession& r) { return probe_page_with_retry(r, bridge.start_address, mobile); });
    const std::string& before_signature = before_probe.signature;

    // What the agent wrote about the action is stored and shown: it keeps
    // the known secrets out (the value to type and the text to expect go to
    // the device as they are).
    const auto secrets = with_runner(bridge, [](RunnerSession& r) { return r.known_secrets_index(); });
    const auto told = [&secrets](const std::optional<std::string>& text) {
        return secrets && text ? std::optional(secrets->masked(*text, MaskStyle::Reading)) : text;
    };
    const std::string description = told(request.description).value_or(std::string());

    const std::int64_t node_id = load_action_step_node(state, session_id);
    IntentStepInput step_input;
    step_input.intent = description;
    step_input.step_kind = request.action;
    step_input.ir_scenario_id = request.ir_scenario_id;
    step_input.ir_step_index = request.ir_step_index;
    step_input.expected_outcome = told(request.expected);
    step_input.request_id = request.request_id;
    Json before_page = serialize_observation(before);
    before_page["pending"] = true;
    step_input.before_page = std::move(before_page);
    step_input.metadata = Json{{"pending", true}};
    step_input.session_id = session_id;
    step_input.node_id = node_id;
    const std::int64_t step_id = record_intent_step(state, step_input);
    const std::int64_t sequence = load_step(state, step_id).plan_index;

    const auto ledger = begin_action_ledger_entry(state, session_id, request, step_id, sequence, before_signature);
    const std::int64_t counter = exploration_service(state).next_exploration_event_sequence();
    const CaptureTarget target = capture_target_of(bridge_handle);

    std::vector<std::string> screenshots;
    std::vector<std::string> screenshot_errors;
    // Only a failed picture's text needs the documents' language: read once, when one fails.
    std::optional<std::string> document_languages;
    auto shot_failed = [&](bool after, const ApiError& error) {
        if (!document_languages) document_languages = load_session_document_language(state, session_id);
        return screenshot_failed_text(after, runner_failure_text(error), *document_languages);
    };
    std::optional<StoredScreenshot> before_shot;
    std::optional<StoredScreenshot> after_shot;
    auto take = [&](std::string_view kind, std::int64_t n) {
        const auto captured = capture_image(state, target, false, kind == "diagnostic" ? "action-failed" : "action");
        return store_captured_image(state, session_id, kind, screenshot_sequence_name(counter, n), captured, step_id);
    };
    if (request.screenshot == ScreenshotMode::Before || request.screenshot == ScreenshotMode::Both) {
        try {
            before_shot = take("screenshot", 1);
            screenshots.push_back(before_shot->relative_path);
        } catch (const ApiError& error) {
            screenshot_errors.push_back(shot_failed(false, error));
        }
    }

    mark_action_dispatched(state, ledger.id);

    DispatchOutcome dispatch;
    std::optional<std::string> runner_reason;
    std::string runner_code;
    ActionOutcome outcome;
    DecisionSnapshot after_snapshot;
    with_runner(bridge, [&](RunnerSession& runner) {
        try {
            dispatch.result =
                dispatch_bridge_action(bridge, runner, request.action, request.locator, request.value, request.expected);
        } catch (const RunnerCommandError& error) {
            dispatch.error = error;
            runner_reason = error.reason();
            runner_code = error.runner_code();
        } catch (const ApiError& error) {
            dispatch.error = error;
        }
        if (!dispatch.error && is_interaction_action(request.action)) {
            settle_after_action([&] { return probe_page(runner, bridge.start_address, mobile); });
        }
        const OutcomePage page{[&] { return probe_page_with_retry(runner, bridge.start_address, mobile); },
                               [&] { return observe_with_retry(runner, bridge.start_address, mobile); }};
        outcome = classify_action_outcome(dispatch, request, before, before_probe, page);
        after_snapshot = decision_snapshot_after(runner, mobile, outcome.uncertain, step_id, outcome.after,
                                                 outcome.uncertain_reason, outcome.stability);
        if (!mobile && !outcome.uncertain) sync_toolbar_state(runner, std::nullopt, false, true, false);
        return 0;
    });

    if (!outcome.uncertain && (dispatch.error || request.screenshot == ScreenshotMode::After ||
                               request.screenshot == ScreenshotMode::Both)) {
        try {
            after_shot = take(dispatch.error ? "diagnostic" : "screenshot", static_cast<std::int64_t>(screenshots.size()) + 1);
            screenshots.push_back(after_shot->relative_path);
        } catch (const ApiError& error) {
            screenshot_errors.push_back(shot_failed(true, error));
        }
    }

    std::optional<std::string> failure_text;
    if (dispatch.error) {
        // What the agent and the ledger read: the code's message, the words of
        // the runner's own code and its reason, so the agent can choose
        // another locator, wait, or tell the user the device went away.
        failure_text = runner_failure_text(*dispatch.error, runner_code, runner_reason.value_or(""));
        logger(kLogTarget)->warn(
            "exploration action failed session_id={} request_id={} action={} code={} runner_code={} reason={}", session_id,
            request.request_id, request.action, dispatch.error->code(), runner_code, runner_reason.value_or(""));
    }
    std::optional<std::string> result_text;
    if (dispatch.error) result_text = failure_text;
    else if (dispatch.result && dispatch.result->is_string()) result_text = dispatch.result->get<std::string>();
    if (outcome.uncertain) {
        if (result_text && outcome.uncertain_reason) result_text = *result_text + "；" + *outcome.uncertain_reason;
        else if (!result_text) result_text = outcome.uncertain_reason;
    }
    if (!screenshots.empty()) attach_step_screenshots(state, step_id, screenshots);

    // A command the runner refused before touching the device reached nothing: the agent must not read it as maybe done.
    // A scroll to a target that never came has swiped all the same.
    const DeliveryStatus delivery = dispatch.error && request.action != "scroll" && is_refused_before_input(runner_code)
                                        ? DeliveryStatus::Failed
                                        : delivery_status_of(dispatch.error, request.action, outcome.stability.status, outcome.feedback);
    const EvidenceSummary evidence = compute_evidence_hash(step_id, before_signature, outcome.after_signature,
                                                           before_shot, after_shot, screenshot_errors);

    IntentStepCompletion completion;
    completion.step_id = step_id;
    completion.assertion_status = "not_evaluated";
    completion.result_text = result_text;
    completion.after_page = serialize_observation(outcome.after);
    // The step's state, where verification later records its verdict too.
    completion.metadata = Json::object();
    completion.metadata["assertionStatus"] = "not_evaluated";
    completion.metadata["deliveryStatus"] = std::string(to_text(delivery));
    completion.metadata["verified"] = false;
    completion.metadata["pending"] = false;
    completion.metadata["screenshotError"] = evidence.screenshot_error ? Json(*evidence.screenshot_error) : Json(nullptr);
    completion.metadata["sensitive"] = false;
    complete_intent_step(state, completion);

    const bool fallback = bridge_requires_restart(bridge);
    ActOutput output;
    output.sequence = sequence;
    output.request_id = request.request_id;
    output.attempt = ledger.attempt;
    output.delivery_status = delivery;
    output.result = result_text;
    if (dispatch.error) output.error = failure_text;
    SnapshotSummary summary;
    summary.snapshot_id = "obs-" + std::to_string(step_id) + "-before";
    summary.signature = before_signature;
    summary.summary_only = true;
    summary.url = before.url;
    summary.title = before.title;
    summary.total_elements = std::max<std::uint64_t>(before.elements.size(), before.total_elements);
    summary.truncated = before.truncated;
    output.before = snapshot_summary_json(summary);
    output.after = decision_snapshot_json(after_snapshot);
    output.stability = outcome.stability;
    output.feedback = outcome.feedback;
    output.evidence = evidence_summary_json(evidence);
    output.screenshots = screenshots;
    output.elapsed_ms = millis_since(start);
    output.recovery_required = outcome.uncertain || fallback;
    if (outcome.uncertain) output.recovery_message = outcome.uncertain_reason;
    else if (fallback) output.recovery_message = "显示器无帧，已切换 headless；请从当前场景的 setup 重新开始";

    const std::string response = serialize_act_output(output);
    with_connection(state, [&](db::Connection& connection) {
        const std::string now = utc_now_text();
        auto change = db::RowChange<db::ExplorationActionRow>();
        change.set(&db::ExplorationActionRow::id, ledger.id)
            .set(&db::ExplorationActionRow::delivery_status, std::string(to_text(delivery)))
            .set(&db::ExplorationActionRow::assertion_status, std::string(to_text(output.assertion_status)))
            .set(&db::ExplorationActionRow::scenario_decision, std::string(to_text(output.scenario_decision)))
            .set(&db::ExplorationActionRow::after_signature, std::optional(outcome.after_signature))
            .set(&db::ExplorationActionRow::stability_json, std::optional(serialize_stability_check(output.stability)))
            .set(&db::ExplorationActionRow::feedback_json, std::optional(serialize_page_feedback(output.feedback)))
            .set(&db::ExplorationActionRow::evidence_json, std::optional(serialize_evidence_summary(evidence)))
            .set(&db::ExplorationActionRow::response_json, std::optional(response))
            .set(&db::ExplorationActionRow::error_code,
                 dispatch.error ? std::optional(error_code_of(*dispatch.error)) : std::nullopt)
            .set(&db::ExplorationActionRow::error_message, failure_text)
            .set(&db::ExplorationActionRow::finished_at, std::optional(now))
            .set(&db::ExplorationActionRow::updated_at, now);
        db::update_row(connection, change);
    });

    auto [status_word, line] = describe_action_outcome_text(request.action, description, to_text(delivery));
    exploration_service(state).record_exploration_event_full(
        "action", status_word, std::move(line), action_event_text(request.action, delivery, output.feedback, output.recovery_message),
        request.action == "assert" ? std::optional("step:" + std::to_string(sequence)) : std::nullopt, {});

    remember(bridge, request.request_id, response);
    return output;
}

}  // namespace qorva::exploration
