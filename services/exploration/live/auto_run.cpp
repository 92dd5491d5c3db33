#include "services/exploration/live/auto_run.hpp"

#include <stop_token>

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/live/status_texts.hpp"
#include "services/llm/billing.hpp"

namespace qorva::exploration {
namespace {

void publish_working(ExplorationService& service, ExplorationStateView& working) {
    working.updated_at = utc_now_text();
    service.publish_session_view(working);
}

void save_quietly(const AppState& state, const ExplorationStateView& working) {
    try {
        save_exploration_session(state, working);
    } catch (const std::exception&) {
        // The live view is published all the same; the row catches up on the next save.
    }
}

void set_ready(ExplorationStateView& working) {
    working.status = "ready";
    working.waiting_user = false;
    working.waiting_reason.reset();
}

void stop_staged(const AutoRunCollaborators& collaborators, ExplorationStateView& working) {
    if (!collaborators.stop_staged_exploration) return;
    try {
        collaborators.stop_staged_exploration(working);
    } catch (const std::exception&) {
    }
}

std::string event_title(const std::string& code) {
    if (code == "model.billingRequired") return "模型已欠费";
    if (code.rfind("exploration.codex", 0) == 0 || code == "exploration.invalidGoal" || code == "exploration.invalidMission") {
        return "智能体执行失败";
    }
    return "探索失败";
}

// What the user reads of a failure: the agent's own account first (why the
// sign-in was refused), then what it meant for the exploration; the code's
// words alone when there is no account.
std::string failure_headline(const ApiError& error) {
    const std::string_view reason = error.reason() ? trim_white_space(*error.reason()) : std::string_view();
    if (reason.empty()) return error.message();
    std::string out(reason);
    const bool wide_stop = out.ends_with("。") || out.ends_with("！") || out.ends_with("？");
    const bool stop = out.ends_with('.') || out.ends_with('!') || out.ends_with('?');
    if (!wide_stop && !stop) {
        // A reason in Chinese closes with a Chinese stop, which needs no space after it.
        if (static_cast<unsigned char>(out.back()) >= 0x80) {
            out += "。";
        } else {
            out += ". ";
        }
    } else if (stop) {
        out += ' ';
    }
    out += error.message();
    return out;
}

using ModelDetails = std::optional<std::pair<std::string, std::string>>;

void report_error(const AppState& state, ExplorationService& service, ExplorationStateView& working, const ApiError& error,
                  const ModelDetails& details, const std::optional<LocalizedMessage>& device_words = std::nullopt) {
    std::optional<std::string> provider;
    std::optional<std::string> model;
    if (details) {
        provider = details->first;
        model = details->second;
    }
    // The device's own words, when it went away: they say what the user can do.
    const std::string message = device_words && device_words->fallback ? *device_words->fallback : failure_headline(error);
    // A failure told by its code alone (the model could not be reached) is
    // worded by the interface in its own language; the code is its key.
    StatusText shown = device_words ? StatusText(message, device_words) : read_status_text(message);
    const bool told_why = error.reason() && !trim_white_space(*error.reason()).empty();
    if (!shown.message() && !told_why) {
        shown = StatusText(message, localized_message_fallback(
                                        localized_message_new(error_message_key(error.code(), working.device_kind)), message));
    }
    auto set_error = [&] {
        set_ready(working);
        working.last_error = shown;
        working.last_error_code = error.code();
        // The device's own words go beside the code, as a runner failure's
        // detail does: whoever reads the error later (a batch's row and
        // card) still tells a lost phone from a failed browser.
        working.last_error_detail = device_words;
        working.last_error_provider = provider;
        working.last_error_model = model;
    };
    const auto stage = working.stage ? stage_from_text(*working.stage) : std::nullopt;
    if (working.session_id && stage && *stage != ExplorationStage::Completed) {
        const auto status = working.stage_status ? stage_status_from_text(*working.stage_status) : std::nullopt;
        const StageStatus current = status.value_or(StageStatus::Running);
        const bool active = current == StageStatus::Running || current == StageStatus::Paused || current == StageStatus::WaitingUser;
        if (active) {
            try {
                transition_stage_status(state, *working.session_id, *stage, StageStatus::Failed);
                save_stage_error(state, *working.session_id, *stage, error.code(), message);
            } catch (const std::exception&) {
            }
        }
        if (active || current == StageStatus::Pending) {
            working.stage_status = "failed";
            working.stage_message = shown;
            working.stage_detail = stage_execution_failed_text(error.code());
            working.stage_updated_at = utc_now_text();
            set_error();
            working.last_step = fixed_exploration_text("stageFailedRetry");
        }
    }
    set_error();
    working.last_step = fixed_exploration_text(device_words ? "autoDeviceFailedRetry" : "autoFailedRetry");
    publish_working(service, working);
    save_quietly(state, working);
    service.record_exploration_event("error", "failed", event_title(error.code()), message);
}

}  // namespace

void run_auto_exploration(const AppState& state, ExplorationStateView& working, const CancellationToken& session_token,
                          const AutoRunCollaborators& collaborators) {
    auto& service = exploration_service(state);
    CancellationToken auto_token;
    // Installing the switch changes nothing the interface shows: no publication.
    service.change_state_if([&](ExplorationServiceState& live) {
        live.auto_run_token = auto_token;  // an earlier token is dropped, not cancelled
        return false;
    });
    // Detached once its outcome is on the live view, so a "run attached"
    // check never sees a run that has already ended; a later run's switch
    // is left in place.
    struct Detach {
        ExplorationService& service;
        const CancellationToken& token;
        ~Detach() {
            service.change_state_if([&](ExplorationServiceState& live) {
                if (live.auto_run_token == token) live.auto_run_token.reset();
                return false;
            });
        }
    } detach{service, auto_token};
    CancellationToken agent_token;
    std::optional<StageStatus> outcome;
    std::optional<ApiError> failure;
    std::optional<LocalizedMessage> device_words;
    ModelDetails details;
    {
        // The agent token follows the session's token and the stop switch;
        // both links end when the agent loop returns.
        std::stop_callback follow_session(session_token.stop_token(), [&] { agent_token.cancel(); });
        std::stop_callback follow_stop(auto_token.stop_token(), [&] { agent_token.cancel(); });
        try {
            if (!collaborators.run_agent_loop) throw internal_error_from("agent loop missing");
            outcome = collaborators.run_agent_loop(working, agent_token);
        } catch (const ModelBillingRequiredError& error) {
            failure = error;
            details = error.details();
        } catch (const ApiError& error) {
            failure = error;
            // Asked here, while the failure is still of its own type.
            if (collaborators.device_failure_words) {
                try {
                    device_words = collaborators.device_failure_words(error);
                } catch (const std::exception&) {
                }
            }
        } catch (const std::exception& error) {
            failure = internal_error_from(error);
        }
    }
    if (session_token.is_cancelled()) {
        stop_staged(collaborators, working);
        return;
    }
    if (auto_token.is_cancelled()) {
        stop_staged(collaborators, working);
        set_ready(working);
        working.finished_at.reset();
        working.last_step = fixed_exploration_text("autoStopped");
        publish_working(service, working);
        save_quietly(state, working);
        service.record_exploration_event("auto", "cancelled", fixed_exploration_text("autoStopped"));
        return;
    }
    if (failure) {
        report_error(state, service, working, *failure, details, device_words);
        return;
    }
    switch (*outcome) {
    case StageStatus::Paused:
    case StageStatus::WaitingUser:
    case StageStatus::Succeeded:
        return;
    case StageStatus::Cancelled:
        set_ready(working);
        working.last_step = fixed_exploration_text("autoCancelled");
        break;
    default:
        set_ready(working);
        working.last_error = stage_ended_text(to_text(*outcome));
        working.last_error_code.reset();
        working.last_error_detail.reset();
        working.last_error_provider.reset();
        working.last_error_model.reset();
        break;
    }
    publish_working(service, working);
    save_quietly(state, working);
}

bool is_auto_exploration_running(const AppState& state) {
    bool attached = false;
    exploration_service(state).read_state(
        [&](const ExplorationServiceState& live) { attached = live.auto_run_token.has_value(); });
    return attached;
}

void stop_auto_exploration(const AppState& state) {
    std::optional<CancellationToken> token;
    exploration_service(state).read_state([&](const ExplorationServiceState& live) { token = live.auto_run_token; });
    if (!token) throw conflict("exploration.autoNotRunning");
    token->cancel();
}

}  // namespace qorva::exploration
