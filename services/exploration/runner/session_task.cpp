#include "services/exploration/live/status_texts.hpp"
#include "services/exploration/runner/session_task.hpp"


#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"
#include "services/exploration/runner/controlled_session.hpp"
#include "services/exploration/runner/runner_failure.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/llm/billing.hpp"

namespace qorva::exploration {
namespace {

struct Failure {
    ApiError error;
    std::optional<std::pair<std::string, std::string>> model;
    // The runner's own code and account of the failure, when it gave them.
    std::string runner_code;
    std::string runner_reason;
};

}  // namespace

std::string_view exploration_failure_title(std::string_view code) {
    if (code == "model.billingRequired") return "模型已欠费";
    if (code.starts_with("exploration.codex") || code == "exploration.invalidMission" || code == "exploration.invalidGoal") {
        return "智能体执行失败";
    }
    return "探索失败";
}

void run_exploration_session(SessionTaskInput input) {
    auto& service = exploration_service(input.state);
    auto& view = input.view;
    const auto& token = input.handles.run_token;
    service.record_exploration_event("mode", "started", fixed_exploration_text("startingDevice"));

    std::optional<Failure> failure;
    const auto capture = [&](auto&& work) {
        try {
            work();
        } catch (const ModelBillingRequiredError& error) {
            failure = Failure{error, error.details()};
        } catch (const RunnerCommandError& error) {
            failure = Failure{error, std::nullopt, error.runner_code(), error.reason()};
        } catch (const ApiError& error) {
            failure = Failure{error, std::nullopt};
        } catch (const std::exception& error) {
            failure = Failure{internal_error_from(error), std::nullopt};
        }
    };

    auto runner = std::make_shared<SharedRunner>();
    capture([&] { runner->session = RunnerSession::start(*input.state.config, input.timeouts); });
    if (runner->session) {
        // A stop must end the session even while a command waits on a page
        // that never loads: that command then gives up after a short grace.
        runner->session->end_on_stop(token.stop_token());
        capture([&] {
            run_controlled_session(input.request, runner, input.plan, input.state, view, token, input.handles.commands);
        });
        {
            std::lock_guard lock(runner->mutex);
            runner->session->close();
            service.record_exploration_event("mode", "ok", fixed_exploration_text("browserClosed"));
            runner->session.reset();
        }
    }
    runner.reset();

    if (failure && !token.is_cancelled()) {
        const auto& error = failure->error;
        view.status = "failed";
        // The code's words as the interface has them (a device run's runner
        // is no browser), and beside them what the runner's own code says.
        view.last_error = StatusText(error.message(),
                                     localized_message_fallback(
                                         localized_message_new(error_message_key(error.code(), view.device_kind)),
                                         error.message()));
        view.last_error_code = error.code();
        view.last_error_detail = runner_failure_detail(failure->runner_code);
        view.last_error_provider.reset();
        view.last_error_model.reset();
        if (failure->model) {
            view.last_error_provider = failure->model->first;
            view.last_error_model = failure->model->second;
        }
        view.last_step = fixed_exploration_text("failed");
        view.finished_at = utc_now_text();
        view.updated_at = view.finished_at;
        // The event's detail: the runner's words when its code has them, with its reason as their fallback.
        std::optional<LocalizedMessage> detail_message;
        if (view.last_error_detail) {
            detail_message = localized_message_fallback(
                *view.last_error_detail, runner_failure_text(error, failure->runner_code, failure->runner_reason));
        }
        // The failure's event is recorded before the failed state is shown:
        // whoever sees the session failed finds why among its events.
        service.push_exploration_event(service.next_exploration_event_sequence(), "error", "failed",
                                       std::string(exploration_failure_title(error.code())), error.message(),
                                       std::nullopt, {}, std::nullopt, std::move(detail_message));
        service.publish_session_view(view);
        try {
            save_exploration_session(input.state, view);
        } catch (const std::exception&) {
        }
    }

    // Detach: a later session's sender is left alone.
    service.change_state_if([&](ExplorationServiceState& live) {
        if (live.view.session_id == view.session_id) live.command_sender.reset();
        return false;
    });
    input.handles.notifier->notify();
}

void spawn_exploration_session(SessionTaskInput input) {
    const auto notifier = input.handles.notifier;
    const AppState state = input.state;
    // The input moves into a shared holder: the executor's task must be copyable.
    auto held = std::make_shared<SessionTaskInput>(std::move(input));
    const bool posted = post_background(state, [held, notifier] {
        try {
            run_exploration_session(std::move(*held));
        } catch (const std::exception& error) {
            logger("qorva::services::exploration::orchestrator")->error("exploration session task failed: {}", error.what());
            notifier->notify();  // whoever waits for the end must not wait in vain
        }
    });
    if (!posted) notifier->notify();
}

}  // namespace qorva::exploration
