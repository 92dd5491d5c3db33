/*
 * Keeps the state of one live exploration behind a single mutex and tells the hub about each
 * change. A method that changes the view does so under the lock, makes a localised copy there and
 * publishes that copy after the lock is released. A run starts with replace_exploration_state,
 * reads its own copy through session_view and hands it back through publish_session_view, which
 * merges just the fields the run changed since its base. Log entries first take a sequence number
 * and are then pushed, in two separate lock periods, so readers sort by number. The mutex is not
 * recursive, so a callback run under it must not call another locking method of the service.
 */
#include "services/exploration/live/state.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "realtime/hub.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/live/status_texts.hpp"

namespace qorva::exploration {
namespace {

// The statuses that end a session; cancel_exploration_state leaves a view in one of them as it is.
// A status can be outside both this list and the one in exploration_session_busy, so neither is
// the negation of the other.
bool is_final(const std::string& status) {
    return status == "failed" || status == "interrupted" || status == "completed" || status == "cancelled";
}

// Swaps a known text for its English fallback and keeps the message in `companion`. An unknown
// text stays as written with an empty companion, so a companion left from earlier use does not
// survive.
void localise_event_text(std::string& text, std::optional<LocalizedMessage>& companion) {
    companion.reset();
    auto found = lookup_exploration_message_i18n(text);
    if (found && found->fallback) {
        text = *found->fallback;
        companion = std::move(found);
    }
}

// Every field of the view, in order. The structured binding fails to compile
// once the record gains or loses a field, so a new field cannot be left out
// of the merge.
template <class View>
auto view_fields(View& v) {
    // The names bind by position, so they must follow the order in which the record declares its
    // fields.
    auto& [status, device_kind, session_id, product_id, document_id, node_id, mode, overwrite_existing, start_url,
           current_url, current_goal_id, current_goal_index, goal_count, step_count, last_step,
           last_error, last_error_code, last_error_detail, last_error_provider, last_error_model, started_at,
           finished_at, updated_at, can_finish, workflow, stage, stage_status, stage_step_index, stage_step_total,
           stage_message, stage_detail, stage_updated_at, current_scenario,
           completed_scenarios, total_scenarios, stage_elapsed_seconds, implementation_status, context_notes,
           uncovered_areas, remaining_gaps, waiting_user, waiting_reason, recording_id] = v;
    // The tuple holds references into `v`: assigning to an element writes the view itself, and the
    // view must outlive the tuple. The compiler counts the names of the binding above but not
    // those listed here, so a new field has to be added in both places to take part in the merge.
    return std::tie(status, device_kind, session_id, product_id, document_id, node_id, mode, overwrite_existing,
                    start_url, current_url, current_goal_id, current_goal_index, goal_count, step_count, last_step,
                    last_error, last_error_code, last_error_detail, last_error_provider,
                    last_error_model, started_at, finished_at, updated_at, can_finish, workflow, stage, stage_status,
                    stage_step_index, stage_step_total, stage_message, stage_detail,
                    stage_updated_at, current_scenario, completed_scenarios, total_scenarios,
                    stage_elapsed_seconds, implementation_status, context_notes, uncovered_areas, remaining_gaps,
                    waiting_user, waiting_reason, recording_id);
}

// A run's copy of another session's view has no fields in common with the
// live one: it replaces the view whole, as a new session does.
void merge_or_replace(const ExplorationStateView& base, const ExplorationStateView& working, ExplorationStateView& live) {
    // All three copies must belong to the same session for a field-by-field merge to mean
    // anything. Two empty ids compare equal, so views without a session are merged too.
    if (live.session_id == working.session_id && base.session_id == working.session_id) {
        merge_view_changes(base, working, live);
    } else {
        live = working;
    }
}

}  // namespace

// A three-way merge by field. If base and working both say "exploring" while a stop has set live
// to "cancelled", the status stays "cancelled"; if working moved step_count from 3 to 4, live gets
// 4. Where both sides changed the same field, working wins.
void merge_view_changes(const ExplorationStateView& base, const ExplorationStateView& working,
                        ExplorationStateView& live) {
    const auto from = view_fields(base);
    const auto to = view_fields(working);
    auto into = view_fields(live);
    // Expands to one compare-and-assign for each tuple index. Both branches are cast to void
    // because the assignments have different types from field to field.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((std::get<I>(to) != std::get<I>(from) ? void(std::get<I>(into) = std::get<I>(to)) : void()), ...);
    }(std::make_index_sequence<std::tuple_size_v<decltype(into)>>{});
}

ExplorationStateView default_exploration_state_view() { return ExplorationStateView{}; }

// Changes just the view it is given, so the caller still has to publish it. On a run's working
// copy the emptied fields count as changes and are merged into the live view. The status and the
// stage texts are not touched.
void clear_view_errors(ExplorationStateView& view) {
    view.waiting_user = false;
    view.waiting_reason.reset();
    view.last_error.reset();
    view.last_error_code.reset();
    view.last_error_detail.reset();
    view.last_error_provider.reset();
    view.last_error_model.reset();
}

// The hub may be null; the service then keeps its state as usual and sends nothing.
ExplorationService::ExplorationService(std::shared_ptr<RealtimeHub> hub, AgentLoopLauncher agent_loop)
    : hub_(std::move(hub)), bridges_(std::make_shared<BridgeRegistry>()), agent_loop_(std::move(agent_loop)) {}

// Takes no lock itself. Callers release mutex_ first, so sending does not hold up other users of
// the state.
void ExplorationService::publish_view(const ExplorationStateView& localised) {
    if (hub_) publish_exploration_toolbar_state(*hub_, localised);
}

ExplorationStateView ExplorationService::exploration_state_snapshot() {
    std::lock_guard lock(mutex_);
    return localize_exploration_state_view(state_.view);
}

// Returns the log entries numbered above `after`, in ascending order, and the position to ask from
// next. With entries 4, 5 and 6 and `after` 4, the page holds 5 and 6 and next_sequence is 6. With
// an empty log the caller's position is handed back.
ExplorationEventsPage ExplorationService::exploration_events_since(std::optional<std::int64_t> session_filter,
                                                                           std::int64_t after) {
    std::lock_guard lock(mutex_);
    ExplorationEventsPage page;
    page.session_id = state_.view.session_id;
    page.next_sequence = after;
    // A filter for another session gets an empty page that still names the live session, which
    // tells the caller that the session has changed.
    if (session_filter && session_filter != state_.view.session_id) return page;
    if (!state_.events.empty()) {
        // The last entry need not have the highest number: two threads can take 7 and 8 and push 8
        // first. So the maximum is searched for, and the page is sorted below.
        page.next_sequence = std::max_element(state_.events.begin(), state_.events.end(), [](const auto& a, const auto& b) {
                                 return a.sequence < b.sequence;
                             })->sequence;
    }
    for (const auto& event : state_.events) {
        if (event.sequence > after) page.events.push_back(event);
    }
    std::stable_sort(page.events.begin(), page.events.end(),
                     [](const auto& a, const auto& b) { return a.sequence < b.sequence; });
    return page;
}

// Tells that a channel was installed, not that its loop still listens; send_exploration_command
// can still throw after a true answer.
bool ExplorationService::has_exploration_command_channel() {
    std::lock_guard lock(mutex_);
    return state_.command_sender.has_value();
}

// Starts a new session: the view, log and progress marks of the old one go, and the new run gets
// its own token, command queue and notifier. The state keeps one end of each and the returned
// handles carry the other. A caller that wants the previous run stopped must cancel it beforehand.
ExplorationRunHandles ExplorationService::replace_exploration_state(ExplorationStateView view) {
    CancellationToken token;
    auto queue = std::make_shared<detail::CommandQueue>();
    auto notifier = std::make_shared<RunNotifier>();
    ExplorationStateView localised;
    {
        std::lock_guard lock(mutex_);
        state_.view = std::move(view);
        // The run's first publication is compared with the view as installed here.
        state_.session_base = state_.view;
        state_.mission.reset();
        state_.run_token = token;  // the previous token is released, not triggered
        state_.auto_run_token.reset();
        state_.command_sender.emplace(queue);
        state_.run_notifier = notifier;
        state_.events.clear();
        // Numbers start again at 1 together with the emptied log, so a sequence number is unique
        // within a session only.
        state_.next_event_sequence = 1;
        state_.progress_signature.reset();
        state_.progress_at.reset();
        state_.authoritative_progress_at.reset();
        localised = localize_exploration_state_view(state_.view);
    }
    publish_view(localised);
    return {token, CommandReceiver(queue), notifier};
}

void ExplorationService::install_recovered_view(ExplorationStateView view) {
    ExplorationStateView localised;
    {
        std::lock_guard lock(mutex_);
        // Resets everything, not just the view: no command sender remains, so commands are refused
        // with a conflict until a new run is installed, and the notifier is a fresh one.
        state_ = ExplorationServiceState{};
        state_.view = std::move(view);
        state_.session_base = state_.view;
        localised = localize_exploration_state_view(state_.view);
    }
    publish_view(localised);
}

// The pointer belongs to the run that is current now. After a replacement it still refers to the
// earlier run's notifier, so ask again for a new run.
std::shared_ptr<RunNotifier> ExplorationService::exploration_shared_handle() {
    std::lock_guard lock(mutex_);
    return state_.run_notifier;
}

// Checking and sending share one lock period, so the channel cannot be swapped between the two. A
// missing channel and a refused send raise the same error.
void ExplorationService::send_exploration_command(ExplorationRunCommand command) {
    std::lock_guard lock(mutex_);
    if (!state_.command_sender || !state_.command_sender->send(std::move(command))) throw conflict("exploration.notReady");
}

void ExplorationService::record_exploration_event(std::string kind, std::string status, std::string title,
                                                  std::optional<std::string> detail) {
    record_exploration_event_full(std::move(kind), std::move(status), std::move(title), std::move(detail), std::nullopt, {});
}

// The title's own message travels along as title_message, which push_exploration_event shows
// instead of looking the text up.
void ExplorationService::record_exploration_event(std::string kind, std::string status, ExplorationText title,
                                                  std::optional<std::string> detail) {
    const std::int64_t sequence = next_exploration_event_sequence();
    push_exploration_event(sequence, std::move(kind), std::move(status), std::move(title.text), std::move(detail),
                           std::nullopt, {}, std::move(title.message));
}

void ExplorationService::record_exploration_event_full(std::string kind, std::string status, std::string title,
                                                       std::optional<std::string> detail,
                                                       std::optional<std::string> correlation_id,
                                                       std::vector<ExplorationEventScreenshot> screenshots) {
    const std::int64_t sequence = next_exploration_event_sequence();
    push_exploration_event(sequence, std::move(kind), std::move(status), std::move(title), std::move(detail),
                           std::move(correlation_id), std::move(screenshots));
}

void ExplorationService::record_exploration_event_full(std::string kind, std::string status, ExplorationText title,
                                                       std::optional<std::string> detail,
                                                       std::optional<std::string> correlation_id,
                                                       std::vector<ExplorationEventScreenshot> screenshots) {
    const std::int64_t sequence = next_exploration_event_sequence();
    push_exploration_event(sequence, std::move(kind), std::move(status), std::move(title.text), std::move(detail),
                           std::move(correlation_id), std::move(screenshots), std::move(title.message));
}

// Reserves a number, so a caller can fix an entry's place before the work it describes is done and
// push it later. A number that is never pushed leaves a gap.
std::int64_t ExplorationService::next_exploration_event_sequence() {
    std::lock_guard lock(mutex_);
    return state_.next_event_sequence++;
}

// Settles the texts before taking the lock, then stamps, stores and publishes the entry. A message
// given by the caller takes precedence over a lookup of the text, for the title and the detail
// alike.
void ExplorationService::push_exploration_event(std::int64_t sequence, std::string kind, std::string status,
                                                std::string title, std::optional<std::string> detail,
                                                std::optional<std::string> correlation_id,
                                                std::vector<ExplorationEventScreenshot> screenshots,
                                                std::optional<LocalizedMessage> title_message,
                                                std::optional<LocalizedMessage> detail_message) {
    ExplorationEventView event;
    event.sequence = sequence;
    event.kind = std::move(kind);
    event.status = std::move(status);
    event.title = std::move(title);
    if (title_message) {
        if (title_message->fallback) event.title = *title_message->fallback;
        event.title_i18n = std::move(title_message);
    } else {
        localise_event_text(event.title, event.title_i18n);
    }
    if (detail_message) {
        // A message without a fallback leaves the plain detail on show, or an empty text when
        // there is none.
        event.detail = detail_message->fallback ? *detail_message->fallback : detail.value_or("");
        event.detail_i18n = std::move(detail_message);
    } else if (detail) {
        std::string text = std::move(*detail);
        localise_event_text(text, event.detail_i18n);
        event.detail = std::move(text);
    }
    event.correlation_id = std::move(correlation_id);
    event.screenshots = std::move(screenshots);
    std::optional<std::int64_t> session_id;
    {
        std::lock_guard lock(mutex_);
        // Keeps the counter above numbers chosen by the caller: pushing 10 while the counter is at
        // 4 moves it to 11. The test avoids the overflow that adding 1 to the largest value would
        // cause.
        if (sequence < INT64_MAX) state_.next_event_sequence = std::max(state_.next_event_sequence, sequence + 1);
        event.at = utc_now_text();
        // Stored as a copy, because the entry is still needed for publishing after the lock.
        // Beyond 500 entries the oldest are dropped.
        state_.events.push_back(event);
        while (state_.events.size() > kExplorationEventLogLimit) state_.events.pop_front();
        // Read in the same lock period as the push, so the published entry names the session whose
        // log it went into.
        session_id = state_.view.session_id;
    }
    if (hub_) publish_exploration_event(*hub_, session_id, event);
}

ExplorationStateView ExplorationService::cancel_exploration_state() {
    ExplorationStateView localised;
    {
        std::lock_guard lock(mutex_);
        // The token is triggered even when the view is already final, so a run that is still
        // winding down is told to stop as well.
        state_.run_token.cancel();
        auto& view = state_.view;
        if (!is_final(view.status)) {
            const std::string now = utc_now_text();
            view.status = "cancelled";
            view.finished_at = now;
            view.updated_at = now;
            // A cancelled session can be finished only if it has a recording to work from.
            view.can_finish = view.recording_id.has_value();
        }
        localised = localize_exploration_state_view(view);
    }
    publish_view(localised);
    return localised;
}

bool ExplorationService::exploration_session_busy() {
    std::lock_guard lock(mutex_);
    const auto& status = state_.view.status;
    return status == "ready" || status == "launching" || status == "exploring" || status == "finishing";
}

// If `change` throws, the lock is released and nothing is published, but what it had already
// altered stays.
ExplorationStateView ExplorationService::change_state(const std::function<void(ExplorationServiceState&)>& change) {
    ExplorationStateView localised;
    {
        std::lock_guard lock(mutex_);
        change(state_);
        localised = localize_exploration_state_view(state_.view);
    }
    publish_view(localised);
    return localised;
}

std::optional<ExplorationStateView> ExplorationService::change_state_if(
    const std::function<bool(ExplorationServiceState&)>& change) {
    ExplorationStateView localised;
    {
        std::lock_guard lock(mutex_);
        // Nothing is rolled back on false, so `change` must decide before it alters the state.
        if (!change(state_)) return std::nullopt;
        localised = localize_exploration_state_view(state_.view);
    }
    publish_view(localised);
    return localised;
}

// The copy is not localised, because publish_session_view writes it back into the live view.
// Taking it moves the base, so the run must go on with this copy: an older one would show other
// writers' updates as its own changes.
ExplorationStateView ExplorationService::session_view() {
    std::lock_guard lock(mutex_);
    state_.session_base = state_.view;
    return state_.view;
}

void ExplorationService::publish_session_view(ExplorationStateView& working) {
    ExplorationStateView localised;
    {
        std::lock_guard lock(mutex_);
        merge_or_replace(state_.session_base, working, state_.view);
        // Must follow the merge, which needs the old base. All three copies then agree, and the
        // next publication carries just what the run changes from here on.
        state_.session_base = working = state_.view;
        localised = localize_exploration_state_view(state_.view);
    }
    publish_view(localised);
}

// Leaves session_base alone, so this writer's fields do not pass for changes made by the session's
// run.
void ExplorationService::publish_view_changes(ExplorationStateView& base, ExplorationStateView& working) {
    ExplorationStateView localised;
    {
        std::lock_guard lock(mutex_);
        merge_or_replace(base, working, state_.view);
        base = working = state_.view;
        localised = localize_exploration_state_view(state_.view);
    }
    publish_view(localised);
}

// The reference is good only during the call; copy out what is needed later, as
// current_exploration_mission does.
void ExplorationService::read_state(const std::function<void(const ExplorationServiceState&)>& read) {
    std::lock_guard lock(mutex_);
    read(state_);
}

ExplorationService& exploration_service(const AppState& state) {
    return feature_state<ExplorationService>(state, "exploration service");
}

std::optional<ExplorationMission> current_exploration_mission(const AppState& state) {
    std::optional<ExplorationMission> mission;
    exploration_service(state).read_state([&](const ExplorationServiceState& live) { mission = live.mission; });
    return mission;
}

std::shared_ptr<ExplorationService> make_exploration_service(std::shared_ptr<RealtimeHub> hub,
                                                             AgentLoopLauncher agent_loop) {
    return std::make_shared<ExplorationService>(std::move(hub), std::move(agent_loop));
}

}  // namespace qorva::exploration
