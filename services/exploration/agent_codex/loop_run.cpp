/*
 * Runs one agent session for an outline node, from the start plan to a succeeded or paused stage,
 * with other outcomes leaving as exceptions. The run publishes a fresh working view, restarts the
 * stage row, registers a bridge that knows the run's token by its digest, and then blocks in the
 * agent call. Meanwhile a separate thread carries the agent's notes to the stage row and the live
 * view, and a shared watch cancels the run when a note reports a step outside the project. Once
 * the agent has ended, that thread is joined and the bridge removed before the answer is judged,
 * so late progress cannot overwrite the outcome. The answer is then parsed, validated and
 * committed.
 */
#include "services/exploration/agent_codex/loop_run.hpp"

#include <condition_variable>
#include <deque>
#include <thread>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/random_uuid.hpp"
#include "core/tasks.hpp"
#include "services/app_settings/app_settings.hpp"
#include "services/exploration/agent_codex/agent_loop_codex.hpp"
#include "services/exploration/agent_loop/finish.hpp"
#include "services/exploration/agent_codex/loop_completion.hpp"
#include "services/exploration/agent_codex/loop_prompt.hpp"
#include "services/exploration/agent_codex/loop_support.hpp"
#include "services/exploration/live/bridge_pause.hpp"
#include "services/exploration/live/bridge_registry.hpp"
#include "services/exploration/live/progress.hpp"
#include "services/exploration/live/repository.hpp"
#include "services/exploration/runs/stage_repository.hpp"
#include "services/exploration/start/cache.hpp"
#include "services/exploration/start/start.hpp"
#include "services/exploration/live/state.hpp"
#include "services/models/model_configs.hpp"
#include "services/agent/codex_launch.hpp"
#include "services/agent/project_root.hpp"
#include "services/host/host_helpers.hpp"

namespace qorva::exploration {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kStartMessage = "正在启动单会话智能探索";
constexpr std::string_view kFirstProgressDetail = "智能体会先观察页面，再按需读取项目资料和编写文档";

// The time is stamped on the caller's own view, so a save of the same view right after carries the
// time that was published.
void publish_working(ExplorationService& service, ExplorationStateView& working) {
    working.updated_at = utc_now_text();
    service.publish_session_view(working);
}

// The run's own read: the fields it publishes later are measured against it.
ExplorationStateView live_view(ExplorationService& service) { return service.session_view(); }

// A read on behalf of another thread, which leaves the run's base alone.
ExplorationStateView live_view_copy(ExplorationService& service) {
    ExplorationStateView view;
    service.read_state([&](const ExplorationServiceState& live) { view = live.view; });
    return view;
}

// A missing setting allows the edits, and so does a value whose parse result is anything but
// false; only an explicit false turns them off.
bool identifier_edits_allowed(const AppState& state) {
    std::optional<std::string> value;
    try {
        value = get_app_setting(state, "allowUiIdentifierEdits");
    } catch (const ApiError&) {
        // An ApiError goes on unchanged and keeps its code; other standard exceptions are wrapped
        // as internal errors.
        throw;
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    if (!value) return true;
    return parse_bool_text(*value) != std::optional<bool>(false);
}

// Brings the stage to a fresh running start.
void start_stage(const AppState& state, std::int64_t session_id) {
    // The row is created when absent and read back, because its present status decides which reset
    // is needed below.
    ensure_stage(state, session_id, ExplorationStage::AgentLoop);
    const auto stage = load_stage(state, session_id, ExplorationStage::AgentLoop);
    if (!stage) throw internal_error_from("单会话探索阶段缺失");
    // A succeeded stage and one left in another state, such as paused, take different resets. A
    // pending one needs none and goes straight to running.
    if (stage->status == StageStatus::Succeeded) {
        reset_stage(state, session_id, ExplorationStage::AgentLoop);
    } else if (stage->status != StageStatus::Pending) {
        reset_stage_for_retry(state, session_id, ExplorationStage::AgentLoop);
    }
    transition_stage_status(state, session_id, ExplorationStage::AgentLoop, StageStatus::Running);
}

// The agent's narration on its way to the stage row and the live view; its
// own thread, fed without blocking from the agent's output reader.
class ProgressForwarder {
public:
    // The app state is held by reference and must outlive this object. The session id is read from
    // the bridge before the pointer is moved from, which relies on session_id_ being declared
    // ahead of bridge_.
    ProgressForwarder(const AppState& state, std::shared_ptr<const SessionBridge> bridge, Clock::time_point started,
                      CancellationToken run_token, std::shared_ptr<BoundaryWatch> watch)
        : state_(state), session_id_(bridge->session_id), bridge_(std::move(bridge)), started_(started),
          run_token_(std::move(run_token)), watch_(std::move(watch)), thread_([this] { drain(); }) {}
    // Joins the thread when an exception leaves the run as well; destroying a thread that is still
    // joinable would terminate the program.
    ~ProgressForwarder() { close(); }
    ProgressForwarder(const ProgressForwarder&) = delete;
    ProgressForwarder& operator=(const ProgressForwarder&) = delete;

    // The note is judged before it is moved into the queue. One that arrives after close is still
    // judged, but no longer forwarded.
    void push(CodexProgressNote note) {
        // The watch is judged at once, so a run is stopped even when the
        // forwarder is behind with its writes.
        if (watch_->observe(note)) run_token_.cancel();
        const std::lock_guard lock(mutex_);
        if (closed_) return;
        queue_.push_back(std::move(note));
        ready_.notify_one();
    }

    // Forwards what is queued, then ends the thread.
    void close() {
        {
            // Setting the flag under the lock keeps the wake-up from falling between the thread's
            // check of its condition and its going to sleep.
            const std::lock_guard lock(mutex_);
            closed_ = true;
            ready_.notify_one();
        }
        // Makes a second call harmless: the run closes explicitly and the destructor closes again.
        if (thread_.joinable()) thread_.join();
    }

private:
    void drain() {
        for (;;) {
            CodexProgressNote note;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
                // An empty queue after the wait means that close was called. With three notes
                // still queued at that moment, the thread forwards all three and returns on the
                // fourth round.
                if (queue_.empty()) return;
                note = std::move(queue_.front());
                queue_.pop_front();
            }
            // Runs without the lock, so push does not have to wait for a database write.
            forward(note);
        }
    }

    // The notes come masked: the agent's output reader masks each event
    // with the run's known secrets before it is cut to a note.
    void forward(const CodexProgressNote& note) {
        // Exceptions are held here because one escaping the thread's function would terminate the
        // program.
        try {
            auto progress = agent_loop_progress(StageStatus::Running, note.text, note.detail, started_);
            validate_progress_report(progress);
            try {
                save_stage_progress(state_, session_id_, ExplorationStage::AgentLoop,
                                    stage_progress_to_json(progress).dump());
            } catch (const std::exception&) {
                // The live view still follows the narration.
            }
            // A paused run shows the pause until the user continues it.
            if (bridge_->paused.load()) return;
            // Reached only while the run is not paused; the stage row above is written in either
            // case. The session is saved only when the report was applied to the live view.
            auto& service = exploration_service(state_);
            if (apply_stage_progress(service, progress, false)) save_exploration_session(state_, live_view_copy(service));
        } catch (const std::exception&) {
            // A report that fails the checks or cannot be saved is dropped.
        }
    }

    const AppState& state_;
    std::int64_t session_id_;
    std::shared_ptr<const SessionBridge> bridge_;
    Clock::time_point started_;
    CancellationToken run_token_;
    std::shared_ptr<BoundaryWatch> watch_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<CodexProgressNote> queue_;
    bool closed_ = false;
    // Declared last because members are built in declaration order: the thread starts in the
    // constructor and uses the mutex, the condition and the queue at once.
    std::thread thread_;
};

// Removes the session's bridge on every way out of the run.
class BridgeRegistration {
public:
    // If registering throws, the destructor does not run and nothing is removed. The registry is
    // held by reference and must outlive this object.
    BridgeRegistration(BridgeRegistry& registry, std::shared_ptr<SessionBridge> bridge)
        : registry_(registry), bridge_(std::move(bridge)) {
        registry_.register_bridge(bridge_);
    }
    ~BridgeRegistration() { registry_.remove_bridge(bridge_->session_id, bridge_.get()); }
    BridgeRegistration(const BridgeRegistration&) = delete;
    BridgeRegistration& operator=(const BridgeRegistration&) = delete;

private:
    BridgeRegistry& registry_;
    std::shared_ptr<SessionBridge> bridge_;
};

}  // namespace

std::string agent_loop_mcp_url(const SocketAddress& bind_address) {
    const auto& octets = bind_address.octets();
    const std::size_t length = bind_address.is_v6() ? 16 : 4;
    bool wildcard = true;
    // Only the first 4 bytes count for IPv4 and all 16 for IPv6; a single non-zero byte makes the
    // bind value concrete.
    for (std::size_t i = 0; i < length; ++i) wildcard = wildcard && octets[i] == 0;
    const std::string host = wildcard ? "127.0.0.1:" + std::to_string(bind_address.port()) : bind_address.to_string();
    return "http://" + host + "/api/v1/explore/mcp";
}

std::string new_agent_loop_token() { return random_hex(32); }

// Returns true for each note marked as outside the project, not just for the first, while the
// stored text stays that of the first. It is called from the agent's output side and read by the
// run, hence the lock.
bool BoundaryWatch::observe(const CodexProgressNote& note) {
    if (!note.outside_project) return false;
    const std::lock_guard lock(mutex_);
    // A note with text "read" and detail "notes.txt" is stored as "read：notes.txt"; without a
    // detail the text stands alone.
    if (!first_) first_ = note.detail ? note.text + "：" + *note.detail : note.text;
    return true;
}

std::optional<std::string> BoundaryWatch::violation() const {
    const std::lock_guard lock(mutex_);
    return first_;
}

// Returns Succeeded once the answer is committed, or Paused when the user held the page and the
// answer was unreadable or refused. Cancellation, a boundary violation and other failures are
// thrown. The working view is changed in place and must already carry a session id.
StageStatus run_agent_loop(const AppState& state, ExplorationStateView& working, AgentLoopTargetInput start,
                           const std::optional<std::string>& extra_notes, const std::shared_ptr<SharedRunner>& runner,
                           const CancellationToken& token) {
    if (extra_notes) {
        std::optional<std::string> notes;
        // Empty notes are passed on as absent, so the append can tell "no notes yet" from existing
        // text.
        if (!start.exploration_notes.empty()) notes = std::move(start.exploration_notes);
        append_exploration_notes(notes, *extra_notes);
        start.exploration_notes = notes.value_or("");
    }
    if (!working.session_id) throw internal_error_from("探索会话缺少标识");
    const std::int64_t session_id = *working.session_id;
    // Checked before anything is published or saved, so a refused project root leaves the view and
    // the stage row as they were.
    agent::check_project_root(state.data_root, start.project_root);
    const auto started = Clock::now();
    auto& service = exploration_service(state);

    working.workflow = "agent-loop";
    working.mode = "auto";
    working.status = "exploring";
    // Errors, waiting flags, notes and gaps of an earlier run are cleared here, so the new run
    // does not show them as its own.
    working.last_error.reset();
    working.last_error_code.reset();
    working.last_error_detail.reset();
    working.last_error_provider.reset();
    working.last_error_model.reset();
    working.waiting_reason.reset();
    working.waiting_user = false;
    working.context_notes.clear();
    working.remaining_gaps.clear();
    working.stage = "agent-loop";
    working.stage_status = "running";
    working.stage_message = fixed_exploration_text("startingAgentLoop");
    working.stage_detail = fixed_exploration_text("agentLoopHint");
    publish_working(service, working);
    save_exploration_session(state, working);

    start_stage(state, session_id);
    // Built after the extra notes were merged, so they are part of it. This same target is stored
    // as the stage input, rendered into the prompt and used to check the answer.
    const auto target = build_agent_loop_target(start);
    save_stage_input(state, session_id, ExplorationStage::AgentLoop, serialize_agent_loop_stage_input({target}));
    const auto first = agent_loop_progress(StageStatus::Running, std::string(kStartMessage),
                                           std::string(kFirstProgressDetail), started);
    save_stage_progress(state, session_id, ExplorationStage::AgentLoop, stage_progress_to_json(first).dump());
    apply_stage_progress(service, first, true);
    // Read back because the first report changed the live view, and the session saved next should
    // include it.
    working = live_view(service);
    save_exploration_session(state, working);

    const bool allow_edits = identifier_edits_allowed(state);
    // The plain token goes only into the agent call below; the bridge keeps its digest.
    const auto run_token = new_agent_loop_token();
    auto bridge = std::make_shared<SessionBridge>();
    bridge->session_id = session_id;
    bridge->token_digest = bridge_token_digest(run_token);
    bridge->runner = runner;
    // Any kind other than "mobile" is treated as web, an empty one included.
    bridge->device = start.device_kind == "mobile" ? BridgeDevice::Mobile : BridgeDevice::Web;
    bridge->start_address = start.start_url;
    bridge->identifier_edits = IdentifierEditContext{start.project_root, allow_edits};
    // Optional so that the registration can be ended by hand before the answer is judged; if
    // something throws earlier, its destructor removes the bridge.
    std::optional<BridgeRegistration> registration;
    registration.emplace(service.bridges(), bridge);

    const auto experience = previous_experience_section(state, start.product_id, start.document_id, start.node_id);
    const auto cache = shared_cache_section(state, session_id);
    const auto prompt = render_agent_loop_prompt(target, start.device_kind, cache, experience);
    auto model = load_default_model(state, "multimodal");
    const auto launch = agent::prepare_codex_launch(*state.config, start.project_root, std::move(model));

    // The run's own switch: the caller's stop and the boundary watch both end it.
    CancellationToken agent_token;
    // If the caller has already stopped, the callback runs right here and the agent starts with a
    // cancelled token. It is declared after agent_token and so destroyed first, and cannot touch a
    // token that is gone.
    const std::stop_callback follow(token.stop_token(), [&agent_token] { agent_token.cancel(); });
    auto watch = std::make_shared<BoundaryWatch>();
    std::optional<AgentLoopCodexAnswer> answer;
    // Held back instead of thrown at once, so that a boundary violation can take precedence over
    // the error it may have caused.
    std::optional<ApiError> failure;
    {
        // Read again only when what they come from changed: asked for every note.
        auto known = std::make_shared<KnownSecretsCache>(state, session_id);
        // Evaluated on each call, so a value typed into the page during the run is included from
        // the next call on. The typed list is copied under its own mutex.
        const auto run_secrets = [known, bridge] {
            auto secrets = known->current();
            std::lock_guard lock(bridge->typed_secrets_mutex);
            secrets.insert(secrets.end(), bridge->typed_secrets.begin(), bridge->typed_secrets.end());
            return secrets;
        };
        ProgressForwarder forwarder(state, bridge, started, agent_token, watch);
        AgentLoopCodexCall call;
        call.prompt = prompt;
        call.mcp_url = agent_loop_mcp_url(state.config->bind_addr);
        call.token = run_token;
        call.session_id = session_id;
        call.secrets_to_mask = run_secrets;
        // Captures the forwarder by reference; the call object is declared later and destroyed
        // first, so the callback does not outlive it.
        call.progress = [&forwarder](CodexProgressNote note) { forwarder.push(std::move(note)); };
        try {
            answer = run_agent_loop_codex(launch, call, agent_token);
        } catch (const ApiError& error) {
            failure = error;
        }
        // Waits until the queued notes are written. Otherwise a late running report could land
        // after the stage was halted or completed.
        forwarder.close();
    }
    // From here on the run's token is refused.
    const bool paused = bridge->paused.load();
    registration.reset();
    // The order of these checks decides what the user is told. The watch ends a run by cancelling
    // it, so its verdict comes first, or the violation would show up as a mere cancellation. Past
    // the failure check the answer is known to be set.
    if (watch->violation()) throw bad_request("exploration.boundaryViolation");
    if (failure) throw *failure;
    if (answer->cancelled) throw bad_request("exploration.cancelled");
    // Saved before the answer is parsed, so a run whose answer is refused still has its thread id
    // on record.
    if (answer->thread_id) save_stage_thread_id(state, session_id, ExplorationStage::AgentLoop, *answer->thread_id);

    // An agent that gave up while the user held the page has not failed: the
    // stage stays paused, and continuing it starts a new agent.
    const auto halt = [&] {
        halt_stage_at_pause(state, session_id);
        // A refused answer leaves its notes and gaps on the working view. They are set aside while
        // that view is replaced by the live one, then put back before publishing.
        auto notes = std::move(working.context_notes);
        auto gaps = std::move(working.remaining_gaps);
        working = live_view(service);
        working.context_notes = std::move(notes);
        working.remaining_gaps = std::move(gaps);
        publish_working(service, working);
        return StageStatus::Paused;
    };
    AgentLoopFinishInput result;
    try {
        result = read_agent_loop_finish_input(answer->value);
    } catch (const std::exception&) {
        // Uses the pause state read when the agent ended, so a user who continues in the meantime
        // does not turn this into a failure.
        if (paused) return halt();
        throw bad_gateway("exploration.codexInvalidOutput");
    }
    std::optional<ValidatedAgentLoopResult> checked;
    try {
        checked = validate_agent_loop_result(state, session_id, target, result);
    } catch (const ApiError& refusal) {
        // Done before the pause check, so the refused answer is kept for the user whether the
        // stage halts or fails. The gaps are added to the outline nodes only on the failing path.
        keep_refused_agent_loop_answer(state, working, start, session_id, result, refusal);
        if (paused) return halt();
        throw fail_refused_agent_loop_answer(state, start, session_id, result, refusal);
    }
    complete_agent_loop(state, working, start, session_id, *checked, started);
    return StageStatus::Succeeded;
}

// Optional texts of the plan become empty strings, which later count as no notes or get a none
// marker in the prompt. The allowed node ids are not filled here; the prompt takes them from the
// target that build_agent_loop_target returns.
AgentLoopTargetInput agent_loop_start_from_plan(const ExplorationStartPlan& plan) {
    AgentLoopTargetInput start;
    start.product_id = plan.product_id;
    start.product_name = plan.product_name;
    start.project_root = plan.project_root;
    start.document_language = plan.document_language;
    start.document_id = plan.document_id;
    start.node_id = plan.node_id;
    start.node_kind = plan.node_kind;
    start.node_title = plan.node_title;
    start.node_summary = plan.node_summary.value_or("");
    start.node_markdown = plan.node_markdown.value_or("");
    start.node_path = plan.node_path;
    start.directory_tree = plan.directory_tree;
    start.start_url = plan.start_url;
    start.device_kind = plan.device_kind;
    start.exploration_notes = plan.exploration_notes.value_or("");
    start.overwrite_existing = plan.overwrite_existing;
    // Scenarios and forbidden targets are reduced to the same three values, id, title and kind, so
    // the prompt can list both with one function.
    for (const auto& node : plan.scenarios) start.scenarios.push_back({node.id, node.title, node.document_kind});
    for (const auto& target : plan.forbidden_targets) {
        start.forbidden_targets.push_back({target.id, target.title, target.kind});
    }
    return start;
}

StageStatus launch_agent_loop(const AppState& state, const ExplorationStartPlan& plan,
                              const std::optional<std::string>& extra_notes, ExplorationStateView& working,
                              const std::shared_ptr<SharedRunner>& runner, const CancellationToken& token) {
    return run_agent_loop(state, working, agent_loop_start_from_plan(plan), extra_notes, runner, token);
}

}  // namespace qorva::exploration
