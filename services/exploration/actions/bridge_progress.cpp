#include "services/exploration/actions/bridge_progress.hpp"

#include <future>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/secret_index.hpp"
#include "core/task_executor.hpp"
#include "services/exploration/bridge/bridge_capture.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/start/cache.hpp"
#include "services/exploration/live/state.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

std::string trimmed(std::string_view text) {
    const auto begin = text.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(begin, end - begin + 1));
}

// The picture is a background task so a slow one can be given up on; an
// abandoned one finishes (or fails) by itself with its own handles, and the
// server's shut-down waits for it.
void take_waiting_user_shot(const AppState& state, std::int64_t session_id, std::chrono::milliseconds limit) {
    auto warn = logger("qorva::services::exploration::bridge");
    auto done = std::make_shared<std::promise<std::optional<ApiError>>>();
    auto future = done->get_future();
    const bool posted = post_background(state, [state, session_id, done] {
        try {
            capture_session_screenshot(state, session_id, "waiting-user");
            done->set_value(std::nullopt);
        } catch (const ApiError& error) {
            done->set_value(error);
        } catch (const std::exception& error) {
            done->set_value(internal_error_from(error));
        }
    });
    if (!posted) return;  // the server is stopping
    if (future.wait_for(limit) != std::future_status::ready) {
        warn->warn("timed out capturing waiting-user screenshot session_id={} code={} description={}", session_id,
                   "exploration.screenshotTimeout", message_from_code("exploration.screenshotTimeout"));
        return;
    }
    if (const auto failure = future.get()) {
        warn->warn("failed to capture waiting-user screenshot session_id={} code={} description={}", session_id,
                   failure->code(), failure->message());
    }
}

// What the agent tells of its progress is shown to the user and kept on
// the session's events, its last step and its stage row: it keeps out every
// secret the run knows (the stored credential, a cached sensitive value,
// what was typed into a secure field), as the agent's other texts do.
void mask_known_secrets(const AppState& state, std::int64_t session_id, const std::shared_ptr<SessionBridge>& bridge,
                        StageProgress& progress) {
    std::vector<std::string> secrets = exploration_known_secrets(state, session_id);
    if (bridge) {
        std::lock_guard lock(bridge->typed_secrets_mutex);
        secrets.insert(secrets.end(), bridge->typed_secrets.begin(), bridge->typed_secrets.end());
    }
    if (secrets.empty()) return;
    const SecretIndex index(secrets);
    progress.message = index.masked(progress.message, MaskStyle::Reading);
    if (progress.detail) progress.detail = index.masked(*progress.detail, MaskStyle::Reading);
}

}  // namespace

StageProgress stage_progress_from_input(const BridgeProgressInput& input) {
    StageProgress progress;
    progress.stage = input.stage;
    progress.status = input.status;
    progress.step_index = input.ir_step_index;
    progress.step_total = input.step_total;
    progress.step_id = input.ir_scenario_id;
    progress.current_scenario = input.ir_scenario_id;
    progress.completed_scenarios = input.completed_scenarios;
    progress.total_scenarios = input.total_scenarios ? input.total_scenarios : input.step_total;
    progress.elapsed_seconds = input.elapsed_seconds;
    const std::string detail = trimmed(input.detail.value_or(""));
    if (!detail.empty()) {
        progress.detail = detail;
        progress.message = std::string(text::scalar_prefix(detail, 200));
    } else if (input.ir_step_index) {
        progress.message = "正在探索步骤 " + std::to_string(*input.ir_step_index);
    } else {
        progress.message = "正在" + std::string(stage_label(input.stage));
    }
    return progress;
}

std::string serialize_stage_progress(const StageProgress& progress) { return to_json_text(stage_progress_to_json(progress)); }

ExplorationStateView apply_bridge_progress(const AppState& state, const BridgeAccess& access,
                                           const BridgeProgressInput& input, std::chrono::milliseconds shot_limit) {
    auto& service = exploration_service(state);
    authorize_bridge_request(service.bridges(), access);
    StageProgress progress = stage_progress_from_input(input);
    mask_known_secrets(state, access.session_id, service.bridges().find(access.session_id), progress);
    ensure_progress_stage_matches(progress, service.exploration_state_snapshot().stage);
    if (progress.status == StageStatus::WaitingUser) take_waiting_user_shot(state, access.session_id, shot_limit);

    auto view = apply_stage_progress(service, progress, true);
    if (!view) view = service.exploration_state_snapshot();
    if (view->session_id) {
        try {
            save_exploration_session(state, *view);
        } catch (const ApiError&) {
            // logged as "request failed" where it was raised; the report stands
        }
        try {
            save_stage_progress(state, access.session_id, progress.stage, serialize_stage_progress(progress));
        } catch (const std::exception&) {
            // a session without that stage row keeps no progress text
        }
    }
    return *view;
}

}  // namespace qorva::exploration
