/*
 * Checks progress reports, decides which are worth an event, and writes accepted ones into the
 * live view. Validation and application are separate calls: applying a report does not check it,
 * so callers validate first. The window of authoritative reports and the throttle for repeats both
 * keep their times in the service state, which is read and changed inside the state callback.
 */
#include "services/exploration/live/progress.hpp"

#include <array>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/exploration/ir/text_rules.hpp"
#include "services/exploration/live/status_texts.hpp"

namespace qorva::exploration {
namespace {

// Fragments of code, tool output and raw JSON that have no place in a status text. They are
// matched against lowercased text, so a new marker must be lower case to match at all.
constexpr std::array<std::string_view, 15> kMarkers{"{", "}", "=>", "await ", "page.", "locator:", "find_element", "```",
                                                    "action:", "yaml", "stdout:", "stderr:", "jsonl", "diff --git",
                                                    "\"type\":"};

// A finished status is never treated as a repeat, so the report that ends a stage is not swallowed
// by the throttle.
bool is_repeatable(StageStatus status) { return !is_finished(status); }

}  // namespace

Json stage_progress_to_json(const StageProgress& p) {
    Json out = Json::object();
    out["stage"] = std::string(to_text(p.stage));
    out["status"] = std::string(to_text(p.status));
    if (p.step_index) out["stepIndex"] = *p.step_index;
    if (p.step_total) out["stepTotal"] = *p.step_total;
    if (p.step_id) out["stepId"] = *p.step_id;
    if (p.current_scenario) out["currentScenario"] = *p.current_scenario;
    if (p.completed_scenarios) out["completedScenarios"] = *p.completed_scenarios;
    if (p.total_scenarios) out["totalScenarios"] = *p.total_scenarios;
    if (p.elapsed_seconds) out["elapsedSeconds"] = *p.elapsed_seconds;
    out["message"] = p.message;
    if (p.detail) out["detail"] = *p.detail;
    return out;
}

// The marker may stand anywhere and in any case: "Await login" is refused because its lowercased
// form contains "await ".
void validate_progress_text(std::string_view text) {
    const std::string_view t = trimmed(text);
    if (t.empty()) throw bad_request("exploration.progressTextEmpty");
    const std::string lowered = ascii_lowered(t);
    for (auto marker : kMarkers) {
        if (lowered.find(marker) != std::string::npos) throw bad_request("exploration.progressTextInvalid");
    }
}

void validate_progress_report(const StageProgress& p) {
    if (is_blank(p.message)) throw bad_request("exploration.progressMessageEmpty");
    if (char_count(p.message) > 200) throw bad_request("exploration.progressMessageTooLong");
    if (p.detail && char_count(*p.detail) > 1000) throw bad_request("exploration.progressDetailTooLong");
    if (p.detail) validate_progress_text(*p.detail);
    validate_progress_text(p.message);
    for (const auto& counter : {p.step_index, p.step_total, p.completed_scenarios, p.total_scenarios, p.elapsed_seconds}) {
        if (counter && *counter < 0) throw bad_request("exploration.progressNegative");
    }
    // Checked only when both values are present. Step 0 of 3 and 3 of 3 pass, 4 of 3 and 0 of 0
    // are refused; the scenario counts below do accept 0 of 0.
    if (p.step_index && p.step_total && (*p.step_total < 1 || *p.step_index > *p.step_total)) {
        throw bad_request("exploration.progressStepOutOfRange");
    }
    if (p.completed_scenarios && p.total_scenarios && *p.completed_scenarios > *p.total_scenarios) {
        throw bad_request("exploration.progressScenarioOutOfRange");
    }
}

// Without a current stage every stage is accepted. The stage is compared first, so a report of
// another stage gets the conflict even if its content is invalid too.
void ensure_progress_stage_matches(const StageProgress& p, const std::optional<std::string>& current_stage) {
    if (current_stage && *current_stage != to_text(p.stage)) throw conflict("exploration.progressStageMismatch");
    validate_progress_report(p);
}

bool should_publish_progress(ExplorationServiceState& state, const StageProgress& p,
                             std::chrono::steady_clock::time_point now) {
    // Totals, scenario counts and elapsed time are not part of the signature, so a report that
    // differs only in those counts as a repeat. A missing step index becomes -1, which no
    // validated index can be.
    const std::string signature = std::string(to_text(p.stage)) + "|" + std::string(to_text(p.status)) + "|" +
                                  std::to_string(p.step_index.value_or(-1)) + "|" + p.step_id.value_or("") + "|" +
                                  p.message + "|" + p.detail.value_or("");
    bool repeat = false;
    if (state.progress_signature == signature && is_repeatable(p.status) && state.progress_at) {
        // A time at or before the stored one counts as no time passed instead of a negative
        // duration.
        const auto elapsed = now > *state.progress_at ? now - *state.progress_at : std::chrono::steady_clock::duration::zero();
        repeat = elapsed < std::chrono::seconds(3);
    }
    // The time moves on even for a held-back repeat, so the three seconds run from the last report
    // and not from the last event. Equal reports at 0, 2 and 4 s give one event; the next equal
    // one passes from 7 s on.
    state.progress_at = now;
    if (repeat) return false;
    state.progress_signature = signature;
    return true;
}

std::optional<ExplorationStateView> apply_stage_progress(ExplorationService& service, const StageProgress& p,
                                                         bool authoritative) {
    return apply_stage_progress(service, p, authoritative, std::chrono::steady_clock::now());
}

std::optional<ExplorationStateView> apply_stage_progress(ExplorationService& service, const StageProgress& p,
                                                         bool authoritative, std::chrono::steady_clock::time_point now) {
    bool publish_event = false;
    const auto localised = service.change_state_if([&](ExplorationServiceState& state) {
        // An authoritative report opens a 15-second window in which other reports are dropped
        // before they touch the view or the throttle. Whole seconds are compared: after one at
        // 100.0 s, a report at 114.9 s is dropped and one at 115.0 s is applied.
        if (authoritative) {
            state.authoritative_progress_at = now;
        } else if (state.authoritative_progress_at &&
                   std::chrono::duration_cast<std::chrono::seconds>(now - *state.authoritative_progress_at).count() < 15) {
            return false;
        }
        publish_event = should_publish_progress(state, p, now);
        auto& view = state.view;
        const std::string stage(to_text(p.stage));
        const bool stage_changed = !view.stage || *view.stage != stage;
        const std::string at = utc_now_text();
        view.stage = stage;
        view.stage_status = std::string(to_text(p.status));
        view.stage_step_index = p.step_index;
        view.stage_step_total = p.step_total;
        view.stage_message = read_status_text(p.message);
        view.stage_detail = p.detail ? std::optional(read_status_text(*p.detail)) : std::nullopt;
        view.stage_updated_at = at;
        view.current_scenario = p.current_scenario;
        // Within a stage a missing count keeps its last value, so a report without counts does not
        // blank them. A new stage takes over even missing ones, so numbers of the previous stage
        // do not linger.
        if (p.completed_scenarios || stage_changed) view.completed_scenarios = p.completed_scenarios;
        if (p.total_scenarios || stage_changed) view.total_scenarios = p.total_scenarios;
        if (p.elapsed_seconds || stage_changed) view.stage_elapsed_seconds = p.elapsed_seconds;
        view.last_step = view.stage_message;
        view.updated_at = at;
        return true;
    });
    if (!localised) return std::nullopt;
    // Recorded once the state change has returned. A throttled repeat still refreshed the view and
    // only its event is left out.
    if (publish_event) service.record_exploration_event("stage", std::string(to_text(p.status)), p.message, p.detail);
    return localised;
}

}  // namespace qorva::exploration
