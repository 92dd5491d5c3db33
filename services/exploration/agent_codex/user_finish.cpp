#include "services/exploration/agent_codex/user_finish.hpp"

#include <fstream>
#include <iterator>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/chapters/drafts.hpp"
#include "services/exploration/start/experience.hpp"
#include "services/chapters/generation/recording.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/docs_store/recordings.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/live/state.hpp"
#include "services/exploration/live/status_texts.hpp"
#include "services/llm/billing.hpp"

namespace qorva::exploration {

namespace {


ExplorationStateView snapshot(ExplorationService& service) {
    ExplorationStateView view;
    service.read_state([&](const ExplorationServiceState& live) { view = live.view; });
    return view;
}

// The finish's changes as field updates over what it last read.
void install(ExplorationService& service, ExplorationStateView& base, ExplorationStateView& view) {
    view.updated_at = utc_now_text();
    service.publish_view_changes(base, view);
}

void save_ignoring_errors(const AppState& state, const ExplorationStateView& view) {
    try {
        save_exploration_session(state, view);
    } catch (const std::exception&) {
    }
}

// The recording row stopped with the manifest's counts.
void stop_recording(const AppState& state, std::int64_t product_id, const std::string& recording_id) {
    docs_store::RecordingManifest manifest;
    const auto file = docs_store::recording_bundle_paths(state.data_root, product_id, recording_id) / "recording.json";
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) throw internal_error_from("recording manifest unreadable");
        try {
            manifest = docs_store::recording_manifest_from_text(text);
        } catch (const std::exception& error) {
            throw internal_error_from(error);
        }
    }
    const std::string now = utc_now_text();
    try {
        with_connection(state, [&](db::Connection& connection) {
            connection.execute(
                "UPDATE recording_session SET status = 'stopped', event_count = ?, evidence_count = ?, ended_at = ?, "
                "updated_at = ? WHERE id = ?",
                {static_cast<std::int64_t>(manifest.events.size()), static_cast<std::int64_t>(manifest.evidence.size()),
                 now, now, recording_id});
        });
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
}

}  // namespace

void record_draft_failure_state(const AppState& state, const ApiError& error) {
    auto& service = exploration_service(state);
    std::optional<std::pair<std::string, std::string>> details;
    if (const auto* billing = dynamic_cast<const ModelBillingRequiredError*>(&error)) details = billing->details();
    ExplorationStateView view;
    service.change_state([&](ExplorationServiceState& live) {
        auto& v = live.view;
        v.status = "cancelled";
        v.can_finish = true;
        v.last_error = read_status_text(error.message());
        v.last_error_code = error.code();
        v.last_error_detail.reset();
        v.last_error_provider = details ? std::optional<std::string>(details->first) : std::nullopt;
        v.last_error_model = details ? std::optional<std::string>(details->second) : std::nullopt;
        v.last_step = fixed_exploration_text("draftFailedRetry");
        v.updated_at = utc_now_text();
        view = v;
    });
    service.record_exploration_event("error", "failed", fixed_exploration_text("draftFailed"), error.message());
    save_ignoring_errors(state, view);
}

ExplorationStateView finish_exploration_and_draft_chapter(const AppState& state, std::chrono::milliseconds stop_wait) {
    auto& service = exploration_service(state);
    auto view = snapshot(service);
    auto base = view;
    const auto& status = view.status;
    if (status == "completed") return service.exploration_state_snapshot();
    if (status == "finishing") throw conflict("exploration.busy");
    if (status == "exploring" && view.mode == std::optional<std::string>("auto") && !view.waiting_user) {
        throw conflict("exploration.autoRunning");
    }
    if (status == "ready" || status == "launching" || status == "exploring") {
        if (!view.recording_id) throw conflict("exploration.noRecording");
        service.record_exploration_event("user", "ok", fixed_exploration_text("user.finish"));
        const auto stopped = service.exploration_shared_handle();
        service.cancel_exploration_state();
        save_ignoring_errors(state, snapshot(service));
        if (!stopped->wait_for(stop_wait)) {
            const auto error = bad_gateway("exploration.stopTimeout");
            service.record_exploration_event("error", "failed", fixed_exploration_text("stopTimeout"), error.message());
            throw error;
        }
        view = snapshot(service);
        base = view;
    } else if (status == "cancelled" || status == "interrupted") {
        service.record_exploration_event("user", "ok", fixed_exploration_text("user.finish"));
    } else {
        throw conflict("exploration.notReady");
    }
    if (!view.recording_id || !view.product_id || !view.node_id) throw conflict("exploration.noRecording");

    view.status = "finishing";
    view.last_step = fixed_exploration_text("generatingDraft");
    view.last_error.reset();
    view.last_error_code.reset();
    view.last_error_detail.reset();
    view.last_error_provider.reset();
    view.last_error_model.reset();
    install(service, base, view);
    save_ignoring_errors(state, view);
    service.record_exploration_event("complete", "started", fixed_exploration_text("generatingDraft"));

    try {
        stop_recording(state, *view.product_id, *view.recording_id);
        chapters::GenerateFromRecordingInput input;
        input.recording_id = *view.recording_id;
        // The finish is not given up with its request: the chapter and the
        // "finishing" state are always settled.
        const auto chapter = chapters::generate_chapter_from_recording(state, *view.product_id, *view.node_id, input,
                                                                       [] { return false; });
        if (!chapter.draft_id || chapter.draft_id->empty()) throw bad_request("exploration.draftFailed");
        // Without overwrite the draft stays pending for the user to apply.
        if (view.overwrite_existing) {
            const auto applied = chapters::apply_chapter_draft(state, *view.product_id, *chapter.draft_id, std::nullopt);
            if (applied.exploration_session_id) record_exploration_experience(state, *applied.exploration_session_id);
        }
    } catch (const ApiError& error) {
        record_draft_failure_state(state, error);
        throw;
    } catch (const std::exception& error) {
        const auto internal = internal_error_from(error);
        record_draft_failure_state(state, internal);
        throw internal;
    }

    view.status = "completed";
    view.finished_at = utc_now_text();
    view.last_step = fixed_exploration_text("draftGenerated");
    install(service, base, view);
    service.record_exploration_event("complete", "ok", fixed_exploration_text("draftGenerated"));
    save_ignoring_errors(state, view);
    return service.exploration_state_snapshot();
}

}  // namespace qorva::exploration
