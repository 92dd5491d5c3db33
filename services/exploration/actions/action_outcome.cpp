/*
 * Decides what an action did to the page. settle_after_action polls the page until it rests;
 * classify_action_outcome then weighs the dispatch result against the observation and probe taken
 * before the action, and gathers new feedback. delivery_status_of and action_event_text reduce
 * such findings to one status and one short text. Page reads and the clock come in as functions,
 * so this code holds no runner and no shared state.
 */
#include "services/exploration/actions/action_outcome.hpp"

#include <algorithm>
#include <thread>

#include "services/exploration/bridge/intent_steps.hpp"

namespace qorva::exploration {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// These two codes alone make an outcome uncertain. After any other ApiError the runner is still
// asked for the page.
bool is_runner_lost(const ApiError& error) {
    return error.code() == "exploration.runnerTimeout" || error.code() == "exploration.runnerUnhealthy";
}

// Empty parts are kept: "a||b" gives "a", "", "b", and an empty text gives one empty entry.
std::vector<std::string> split_form_state(const std::string& form_state) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const auto bar = form_state.find('|', start);
        out.push_back(form_state.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return out;
}

}  // namespace

// The steady clock does not jump when the system time is set, so the budget and the quiet window
// measure real elapsed time.
SettleClock real_settle_clock() {
    return SettleClock{[] { return std::chrono::steady_clock::now(); },
                       [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }};
}

// With the default timing and instant probes, a still page is probed at 0, 200, 400 and 600 ms.
// The quiet time starts at the second probe, at 200; at 600 the minimum is reached and 400 ms of
// quiet exceed the 300 needed, so the result is 4.
int settle_after_action(const std::function<PageProbe()>& probe, const SettleClock& clock, const SettleTiming& timing) {
    const auto start = clock.now();
    std::optional<PageProbe> previous;
    std::optional<std::chrono::steady_clock::time_point> unchanged_since;
    int probes = 0;
    // The budget is checked before each probe, so a zero budget returns 0 without probing.
    while (clock.now() - start < timing.budget) {
        std::optional<PageProbe> current;
        ++probes;
        try {
            current = probe();
        } catch (const ApiError&) {
            // The last good probe stays in `previous`, so the next good one is still compared with
            // it, but the quiet window must begin anew.
            unchanged_since.reset();
            clock.sleep(timing.poll);
            continue;
        }
        // The first good probe has nothing to compare with and counts as a change. A loading page
        // counts as one too, even when its URL and title are the same.
        const bool changed = !previous || current->url != previous->url || current->title != previous->title ||
                             current->loading;
        if (changed) unchanged_since.reset();
        else if (!unchanged_since) unchanged_since = clock.now();
        previous = std::move(current);
        const auto now = clock.now();
        if (unchanged_since && now - start >= timing.minimum && now - *unchanged_since >= timing.quiet) break;
        clock.sleep(timing.poll);
    }
    return probes;
}

// Checking both lists lets the same page be read twice without doubling an item. The status is not
// touched here, so refresh_feedback_status has to run after the last call.
void new_feedback_items(PageFeedback& feedback, const std::vector<std::string>& errors,
                        const std::vector<std::string>& messages, const Observation& before) {
    for (const auto& text : errors) {
        if (!contains(before.validation_errors, text) && !contains(feedback.validation_errors, text)) {
            feedback.validation_errors.push_back(text);
        }
    }
    for (const auto& text : messages) {
        if (!contains(before.messages, text) && !contains(feedback.messages, text)) feedback.messages.push_back(text);
    }
}

// Sorting makes the text independent of order: form states "b|a" and "a|b" give the same result.
// Repeated keys are kept, so one more element of the same kind still shows as a difference.
std::string form_structure_text(const Observation& observation) {
    std::vector<std::string> keys;
    for (const auto& element : observation.elements) keys.push_back(observation_element_key(element));
    std::sort(keys.begin(), keys.end());
    auto entries = split_form_state(observation.form_state);
    std::sort(entries.begin(), entries.end());
    std::string text = observation.url + "\n" + observation.title + "\n";
    for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? "\n" : "") + keys[i];
    text += "\n";
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? "\n" : "") + entries[i];
    return text;
}

// Tells the agent that the pending action is not replayed and that it must reset and start the
// scenario again from its first setup step, not continue after the step named.
std::string runner_lost_reason(std::string_view ir_scenario_id, std::int32_t ir_step_index) {
    return "执行代理已失效或超时，未决动作不会重放。受控浏览器需要重建；请调用 qorva_reset，回到本次探索的初始地址并从 setup "
           "第 1 步重新开始场景 " +
           std::string(ir_scenario_id) + "，不要在步骤 " + std::to_string(ir_step_index) + " 之后继续。";
}

ActionOutcome classify_action_outcome(const DispatchOutcome& dispatch, const ActRequest& request,
                                      const Observation& before, const PageProbe& before_probe, const OutcomePage& page) {
    ActionOutcome outcome;
    if (dispatch.error) {
        outcome.error = dispatch.error;
        outcome.result = dispatch.error->message();
        outcome.uncertain = is_runner_lost(*dispatch.error);
    } else if (dispatch.result && dispatch.result->is_string()) {
        // Only a plain text answer becomes the result; an object from the runner leaves it empty.
        outcome.result = dispatch.result->get<std::string>();
    }
    // The earlier signature also marks that no newer one is known; the comparison near the end
    // relies on this.
    outcome.after_signature = before_probe.signature;
    if (!dispatch.error) {
        outcome.stability.status = StabilityStatus::NotApplicable;
    } else if (outcome.uncertain) {
        outcome.uncertain_reason = runner_lost_reason(request.ir_scenario_id, request.ir_step_index);
        outcome.stability.status = StabilityStatus::Uncertain;
        outcome.stability.uncertain_reason = outcome.uncertain_reason;
    } else {
        try {
            // After a failed action the page may show why, so its messages are collected. A
            // failure of this probe must not hide the action's own error.
            const PageProbe probe = page.probe_with_retry();
            new_feedback_items(outcome.feedback, probe.validation_errors, probe.messages, before);
            outcome.after_signature = probe.signature;
        } catch (const ApiError&) {
            // the feedback of a failed probe is simply not known
        }
        outcome.stability.status = StabilityStatus::Uncertain;
        outcome.stability.uncertain_reason = "动作执行失败，不自动重放";
    }
    if (outcome.uncertain) {
        // A lost runner is not asked for the page. Using the earlier observation as the later one
        // yields no new feedback and no change of form structure.
        outcome.after = before;
    } else {
        try {
            outcome.after = page.observe_with_retry();
        } catch (const ApiError&) {
            // A failed dispatch already carries its own reason, which the missing snapshot must
            // not replace.
            if (!dispatch.error) {
                outcome.stability.status = StabilityStatus::Uncertain;
                outcome.stability.uncertain_reason = "动作后无法取得可信页面快照";
            }
            outcome.after = before;
        }
    }
    new_feedback_items(outcome.feedback, outcome.after.validation_errors, outcome.after.messages, before);
    refresh_feedback_status(outcome.feedback);
    // Equal signatures mean that no probe succeeded or that it saw no change; the signature is
    // then computed from the observation.
    if (outcome.after_signature == before_probe.signature) outcome.after_signature = observation_signature(outcome.after);
    outcome.stability.form_structure_changed = form_structure_text(before) != form_structure_text(outcome.after);
    return outcome;
}

DeliveryStatus delivery_status_of(const std::optional<ApiError>& error, std::string_view action, StabilityStatus status,
                                  const PageFeedback& feedback) {
    // A 4xx error counts as a refusal, so the action failed; any other leaves open whether it took
    // effect. A 504 on a click is thus Uncertain, but on a wait it is Failed.
    if (error) {
        if ((error->status() >= 400 && error->status() <= 499) || action == "wait") return DeliveryStatus::Failed;
        return DeliveryStatus::Uncertain;
    }
    const bool has_feedback = feedback.status != FeedbackStatus::None;
    switch (status) {
    // Feedback does not lift an uncertain result, while for every other stability status it takes
    // precedence.
    case StabilityStatus::Uncertain: return DeliveryStatus::Uncertain;
    case StabilityStatus::Unsettled: return has_feedback ? DeliveryStatus::Feedback : DeliveryStatus::Unsettled;
    case StabilityStatus::NoEffect: return has_feedback ? DeliveryStatus::Feedback : DeliveryStatus::NoEffect;
    case StabilityStatus::Stable:
    case StabilityStatus::NotApplicable: break;
    }
    return has_feedback ? DeliveryStatus::Feedback : DeliveryStatus::Settled;
}

std::optional<std::string> action_event_text(std::string_view action, DeliveryStatus status, const PageFeedback& feedback,
                                             const std::optional<std::string>& recovery_message) {
    std::string joined;
    auto add = [&](const std::string& text) { joined += (joined.empty() ? "" : "；") + text; };
    for (const auto& text : feedback.validation_errors) add(text);
    for (const auto& text : feedback.messages) add(text);
    if (recovery_message) add(*recovery_message);
    // Page texts and the recovery message win over the fixed texts below, which are used only when
    // nothing is left after normalizing.
    if (auto normalized = normalize_intent_text(joined)) return normalized;
    switch (status) {
    case DeliveryStatus::Uncertain: return "动作结果尚不确定";
    case DeliveryStatus::Unsettled: return "页面仍在变化";
    case DeliveryStatus::NoEffect:
        // A wait or an assert is not meant to change the page, so an unchanged page is not worth a
        // message.
        if (action == "wait" || action == "assert") return std::nullopt;
        return "页面未发生可见变化";
    default: return std::nullopt;
    }
}

}  // namespace qorva::exploration
