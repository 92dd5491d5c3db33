/*
 * Turns a client's message text into a typed command, runs the command on a task from the given
 * spawner and answers with JSON through the ReplySender. Failures, refusals included, are reported
 * by a publisher that belongs to the command's family, so a client can match them by message type
 * and requestId. Chapter batches are also followed after their start, on the same task, until they
 * end or the connection closes. The replay functions send the current state to a connection, and
 * HubForwarder passes hub events on to it, using the same replay when it has missed some.
 */
#include "realtime/dispatch.hpp"

#include "core/error.hpp"
#include "core/log.hpp"

namespace qorva::realtime {
namespace {

Json error_object(const std::string& code, const std::string& message) {
    return Json{{"code", code}, {"message", message}};
}

Json failure_reply(const char* type, const std::string& request_id, const std::string& code, const std::string& message) {
    return Json{{"type", type}, {"requestId", request_id}, {"error", error_object(code, message)}};
}

// {"type": family failure type, "requestId", "error": {"code", "message"}}.
using FailurePublisher = void (*)(const ReplySender&, const std::string&, const std::string&, const std::string&);

// Runs one service call; an ApiError (or any other failure, as an internal
// error) is answered with the family's failure reply.
template <class Call, class OnSuccess>
void answer(const ReplySender& replies, FailurePublisher publish_failed, const std::string& request_id, Call&& call,
            OnSuccess&& on_success) {
    // The success path returns from inside the try, so `failure` is always set when the last line
    // reads it. `on_success` runs inside the try too: if building or sending the success reply
    // throws, the client gets the failure reply instead.
    std::optional<ApiError> failure;
    try {
        auto result = call();
        on_success(std::move(result));
        return;
    } catch (...) {
        failure = error_from_exception(std::current_exception());
    }
    publish_failed(replies, request_id, failure->code(), failure->message());
}

// Any other status, an unknown one included, counts as still running and keeps the follow loop
// going.
bool is_terminal_chapter_status(const std::string& status) {
    return status == "succeeded" || status == "failed" || status == "cancelled";
}

// Shared by the two commands that start a chapter batch: answer, then follow the batch.
template <class Start>
void start_and_follow_chapter_batch(const AppState& state, const ReplySender& replies, ChapterBatchReceiver& updates,
                                    const std::string& request_id, Start&& start) {
    // answer() returns nothing, so the view is carried out through this variable. It stays empty
    // when the start failed, and then the failure reply has already gone out.
    std::optional<ChapterBatchView> started;
    answer(replies, publish_chapter_batch_failed, request_id, start, [&](ChapterBatchView view) {
        // Sent before the follow loop begins, so on this task the "started" reply precedes each
        // "updated" message. The view is turned into JSON first because the next statement moves
        // it away.
        replies.send(Json{{"type", "chapter.batch.started"}, {"requestId", request_id}, {"batch", to_json(view)}});
        started = std::move(view);
    });
    // A batch that is already over may send no further update; following it would hold this task
    // until the connection or the channel closes.
    if (!started || is_terminal_chapter_status(started->status)) return;
    forward_chapter_batch_updates(state, replies, updates, started->id);
}

void exploration_batch_reply(const ReplySender& replies, const char* type, const std::string& request_id,
                             const ExplorationBatchView& view) {
    replies.send(Json{{"type", type}, {"requestId", request_id}, {"batch", to_json(view)}});
}

}  // namespace

void ws_dispatch_message(const AppState& state, const ReplySender& replies, std::string_view text,
                         const TaskSpawner& spawn) {
    auto command = parse_client_message(text);
    // Without a parsed command there is no request id or family, so this reply has the general
    // type "error" and carries no requestId.
    if (!command) {
        replies.send(Json{{"type", "error"}, {"error", error_object(kInvalidMessageCode, kInvalidMessageText)}});
        return;
    }
    ws_dispatch_command(state, replies, std::move(*command), spawn);
}

void ws_dispatch_command(const AppState& state, const ReplySender& replies, ClientMessage command,
                         const TaskSpawner& spawn) {
    // Each task owns its copies of the state, the sending end and the command.
    // A refused command is answered at once with its family's failure reply.
    auto run = [&](auto publish_failed, const std::string& request_id, auto task) {
        // The task captures by value because `state` and `replies` are references that may be gone
        // when it runs. `run` itself captures by reference, which is fine only because it is
        // called before ws_dispatch_command returns.
        const SpawnOutcome outcome =
            spawn([state, replies, task = std::move(task)]() mutable { task(state, replies); });
        if (outcome == SpawnOutcome::started) return;
        // The error is built for its code and message and is never thrown; the 503 does not appear
        // in the reply. Any outcome other than `started` and `too_many` is reported as the server
        // stopping.
        const ApiError refusal(503, outcome == SpawnOutcome::too_many ? kCommandLimitCode : kServerStoppingCode);
        publish_failed(replies, request_id, refusal.code(), refusal.message());
    };

    // The chain of branches has no final else: a command type without a branch still compiles and
    // is dropped without a reply, so a new alternative in ClientMessage needs a branch here.
    std::visit(
        [&](auto&& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            // Answered directly, not through the spawner, so a pong does not depend on a free
            // task.
            if constexpr (std::is_same_v<T, Ping>) {
                replies.send(Json{{"type", "pong"}});
            } else if constexpr (std::is_same_v<T, OutlineGenerate>) {
                // Sent before the task is spawned, so "outline.started" comes ahead of the
                // progress and result messages. If the spawner then refuses, the client sees
                // "outline.started" followed by "outline.failed".
                const bool queued = replies.send(Json{{"type", "outline.started"},
                                                      {"requestId", cmd.request_id},
                                                      {"productId", cmd.product_id},
                                                      {"scopeNodeId", cmd.scope_node_id ? Json(*cmd.scope_node_id)
                                                                                        : Json(nullptr)}});
                if (!queued) return;  // the connection is gone: start nothing
                // Outline failures also carry the product id, which the common publisher signature
                // has no room for, so it is captured here. The copy must be taken before `cmd` is
                // moved into the task.
                const auto refused = [product = cmd.product_id](const ReplySender& r, const std::string& request_id,
                                                                const std::string& code, const std::string& message) {
                    send_outline_failed(r, request_id, product, code, message);
                };
                // Copied because the call below moves `cmd` into the task while `run` still needs
                // the id for a refusal; a reference to cmd.request_id would then read a moved-from
                // string. The other branches that call `run` copy it for the same reason.
                const std::string request_id = cmd.request_id;
                run(refused, request_id, [cmd = std::move(cmd)](const AppState& s, const ReplySender& r) {
                    run_outline_generate_command(s, r, cmd);
                });
            } else if constexpr (std::is_same_v<T, ChapterBatchStart> || std::is_same_v<T, ChapterBatchFillMissing>) {
                // Subscribed before the task starts, so it sees every update from now on.
                std::shared_ptr<ChapterBatchReceiver> updates;
                // A failed subscription is answered right here and no task is spawned, so a batch
                // never starts without a receiver to follow it.
                try {
                    // Held by shared_ptr because a broadcast receiver can only be moved, while the
                    // task that captures it should remain copyable.
                    updates = std::make_shared<ChapterBatchReceiver>(chapter_batch_service_of(state).subscribe_updates());
                } catch (...) {
                    const auto failure = error_from_exception(std::current_exception());
                    publish_chapter_batch_failed(replies, cmd.request_id, failure.code(), failure.message());
                    return;
                }
                const std::string request_id = cmd.request_id;
                run(publish_chapter_batch_failed, request_id, [cmd = std::move(cmd), updates](const AppState& s, const ReplySender& r) {
                    if constexpr (std::is_same_v<T, ChapterBatchStart>) {
                        // Moves the receiver out of the shared pointer, so this task can run only
                        // once; a second run would find an empty receiver.
                        ws_start_chapter_batch(s, r, std::move(*updates), cmd);
                    } else {
                        ws_fill_missing_chapters(s, r, std::move(*updates), cmd);
                    }
                });
            } else if constexpr (std::is_same_v<T, ChapterBatchCancel>) {
                const std::string request_id = cmd.request_id;
                run(publish_chapter_batch_failed, request_id,
                    [cmd = std::move(cmd)](const AppState& s, const ReplySender& r) { ws_cancel_chapter_batch(s, r, cmd); });
            } else if constexpr (std::is_same_v<T, ExplorationBatchStart>) {
                const std::string request_id = cmd.request_id;
                run(publish_exploration_batch_failed, request_id, [cmd = std::move(cmd)](const AppState& s, const ReplySender& r) {
                    ws_start_exploration_batch(s, r, cmd);
                });
            } else if constexpr (std::is_same_v<T, ExplorationBatchPause>) {
                const std::string request_id = cmd.request_id;
                run(publish_exploration_batch_failed, request_id, [cmd = std::move(cmd)](const AppState& s, const ReplySender& r) {
                    ws_pause_exploration_batch(s, r, cmd);
                });
            } else if constexpr (std::is_same_v<T, ExplorationBatchResume>) {
                // A resume request without a mode means "continue". It is filled in before the
                // move, so the task's copy of the command carries it.
                if (!cmd.mode) cmd.mode = "continue";
                const std::string request_id = cmd.request_id;
                run(publish_exploration_batch_failed, request_id, [cmd = std::move(cmd)](const AppState& s, const ReplySender& r) {
                    ws_resume_exploration_batch(s, r, cmd);
                });
            } else if constexpr (std::is_same_v<T, ExplorationBatchCancel>) {
                const std::string request_id = cmd.request_id;
                run(publish_exploration_batch_failed, request_id, [cmd = std::move(cmd)](const AppState& s, const ReplySender& r) {
                    ws_cancel_exploration_batch(s, r, cmd);
                });
            } else if constexpr (std::is_same_v<T, DirectWriteStart>) {
                const std::string request_id = cmd.request_id;
                run(publish_direct_write_failed, request_id, [cmd = std::move(cmd)](const AppState& s, const ReplySender& r) {
                    // answer() does not fit here: start_direct_write is handed the sender and
                    // returns no view to reply with, so only failures are answered at this place.
                    // The closure owns `cmd` and passes it as const, so its request id is still
                    // readable in the handler.
                    try {
                        direct_write_service_of(s).start_direct_write(s, r, cmd);
                    } catch (...) {
                        const ApiError error = error_from_exception(std::current_exception());
                        publish_direct_write_failed(r, cmd.request_id, error.code(), error.message());
                    }
                });
            } else if constexpr (std::is_same_v<T, DirectWriteCancel>) {
                const std::string request_id = cmd.request_id;
                run(publish_direct_write_failed, request_id,
                    [cmd = std::move(cmd)](const AppState& s, const ReplySender& r) { ws_cancel_direct_write(s, r, cmd); });
            }
        },
        std::move(command));
}

void send_outline_event(const ReplySender& replies, const std::string& request_id, std::int64_t product_id,
                        const OutlineProgress& step) {
    replies.send(Json{{"type", "outline.event"}, {"requestId", request_id}, {"productId", product_id}, {"event", to_json(step)}});
}

void send_outline_completed(const ReplySender& replies, const std::string& request_id, std::int64_t product_id,
                            const OutlineView& outline) {
    replies.send(Json{{"type", "outline.completed"},
                      {"requestId", request_id},
                      {"productId", product_id},
                      {"outline", to_json(outline)}});
}

void send_outline_failed(const ReplySender& replies, const std::string& request_id, std::int64_t product_id,
                         const std::string& code, const std::string& message) {
    replies.send(Json{{"type", "outline.failed"},
                      {"requestId", request_id},
                      {"productId", product_id},
                      {"error", error_object(code, message)}});
}

// Does the whole outline run on the calling thread and turns what the run throws into an
// "outline.failed" reply. It sends no "outline.started"; ws_dispatch_command has done that before.
void run_outline_generate_command(const AppState& state, const ReplySender& replies, const OutlineGenerate& command) {
    const auto product = command.product_id;
    const auto& request_id = command.request_id;
    // These closures refer to locals and parameters of this function, so the outline service must
    // not keep them after its call returns.
    auto progress = [&](const OutlineProgress& step) { send_outline_event(replies, request_id, product, step); };
    // Lets the service ask during a long run whether the client is gone.
    auto abandoned = [&] { return replies.is_closed(); };
    auto failed = [&](const std::string& code, const std::string& message) {
        send_outline_failed(replies, request_id, product, code, message);
    };
    try {
        auto& outline = outline_service_of(state);
        // A scope node selects the adjustment of that part of the outline; without one the outline
        // is generated for the product. Only the adjustment takes the node id, so the optional is
        // dereferenced just where it is known to be set.
        const OutlineView view =
            command.scope_node_id
                ? outline.run_outline_adjustment(state, product, *command.scope_node_id, command.notes,
                                                 command.scan_policy, progress, abandoned)
                : outline.run_outline_generation(state, product, command.notes, command.scan_policy, progress,
                                                 abandoned);
        // Still inside the try, so a failure while building this reply is reported as
        // "outline.failed" too.
        send_outline_completed(replies, request_id, product, view);
    } catch (const ApiError& error) {
        // Handlers are tried in order, so this one stands first to keep the error's own code and
        // message. Other exceptions get "outline.internal": one whose what() is "disk full" is
        // reported as the prefix followed by "disk full".
        failed(error.code(), error.message());
    } catch (const std::exception& failure) {
        failed("outline.internal", std::string(kOutlineTaskFailedPrefix) + failure.what());
    } catch (...) {
        failed("outline.internal", std::string(kOutlineTaskFailedPrefix) + "unknown failure");
    }
}

void ws_cancel_direct_write(const AppState& state, const ReplySender& replies, const DirectWriteCancel& command) {
    // Filled only in the handler; a successful cancel returns from within the try, so the
    // dereference at the end always finds an error.
    std::optional<ApiError> failure;
    try {
        const DirectWriteRunView view = direct_write_service_of(state).cancel_direct_write(state, command.task_id);
        replies.send(Json{{"type", "direct-write.cancelled"}, {"requestId", command.request_id}, {"task", to_json(view)}});
        return;
    } catch (...) {
        failure = error_from_exception(std::current_exception());
    }
    publish_direct_write_failed(replies, command.request_id, failure->code(), failure->message());
}

// Takes the receiver by value: the subscription lasts exactly as long as this call, follow loop
// included, and ends when the parameter is destroyed.
void ws_start_chapter_batch(const AppState& state, const ReplySender& replies, ChapterBatchReceiver updates,
                            const ChapterBatchStart& command) {
    start_and_follow_chapter_batch(state, replies, updates, command.request_id, [&] {
        return chapter_batch_service_of(state).start_chapter_batch(state, command.product_id, command.document_id,
                                                                   command.root_node_id, command.replace_existing,
                                                                   command.include_descendants, command.instruction);
    });
}

// Goes through the same helper as ws_start_chapter_batch, so the client gets
// "chapter.batch.started" here as well and the same stream of updates after it.
void ws_fill_missing_chapters(const AppState& state, const ReplySender& replies, ChapterBatchReceiver updates,
                              const ChapterBatchFillMissing& command) {
    start_and_follow_chapter_batch(state, replies, updates, command.request_id, [&] {
        return chapter_batch_service_of(state).fill_missing_chapter_batch(state, command.product_id,
                                                                          command.document_id);
    });
}

// Blocks the task until the batch reaches a terminal status, can no longer be found, the update
// channel closes or the connection is gone. `updates` must have been subscribed before the batch
// was started; otherwise a quick batch could end unseen and the loop would wait for a final update
// that never comes.
void forward_chapter_batch_updates(const AppState& state, const ReplySender& replies, ChapterBatchReceiver& updates,
                                   const std::string& batch_id) {
    // True when the batch has ended.
    auto forward = [&](const ChapterBatchView& view) {
        // Sent before the status is tested, so the client also gets the final state. There is no
        // requestId in it; clients have to match updates by the batch's id.
        replies.send(Json{{"type", "chapter.batch.updated"}, {"batch", to_json(view)}});
        return is_terminal_chapter_status(view.status);
    };
    while (true) {
        // Following holds a task thread: once the connection is gone there
        // is nobody to follow for, so look at it now and then.
        auto item = updates.recv_for(std::chrono::milliseconds(500));
        using Kind = ChapterBatchReceiver::Item::Kind;
        // The receiver hands out values that are still kept before it reports `closed`, so no kept
        // update is lost by returning here.
        if (item.kind == Kind::closed) return;
        if (item.kind == Kind::empty) {
            // Looked at only when 500 ms have passed without an item; while updates keep arriving,
            // the connection is not tested.
            if (replies.is_closed()) return;
            continue;
        }
        if (item.kind == Kind::lagged) {
            // The missed updates may include the one with the terminal status, so the current
            // state is read from the service. Without this the loop could wait for an ending that
            // has already been dropped from the channel.
            auto current = chapter_batch_service_of(state).get_chapter_batch(batch_id);
            if (!current || forward(*current)) return;
            continue;
        }
        // The channel carries the updates of other batches too. The order of the tests matters:
        // `value` is set only for this kind, and `forward` must send nothing for a foreign id.
        if (item.kind == Kind::value && item.value->id == batch_id && forward(*item.value)) return;
    }
}

// Only answers the cancel request. A task that follows the batch is not touched and ends by itself
// once it sees a terminal status.
void ws_cancel_chapter_batch(const AppState& state, const ReplySender& replies, const ChapterBatchCancel& command) {
    answer(
        replies, publish_chapter_batch_failed, command.request_id,
        [&] { return chapter_batch_service_of(state).cancel_chapter_batch(state, command.batch_id); },
        [&](const ChapterBatchView& view) {
            replies.send(
                Json{{"type", "chapter.batch.cancelled"}, {"requestId", command.request_id}, {"batch", to_json(view)}});
        });
}

// This and the two publishers below share the FailurePublisher signature, so the same function
// serves answer() for failed calls and the dispatcher for refused tasks.
void publish_chapter_batch_failed(const ReplySender& replies, const std::string& request_id, const std::string& code,
                                  const std::string& message) {
    replies.send(failure_reply("chapter.batch.failed", request_id, code, message));
}

void publish_exploration_batch_failed(const ReplySender& replies, const std::string& request_id,
                                      const std::string& code, const std::string& message) {
    replies.send(failure_reply("exploration.batch.failed", request_id, code, message));
}

void publish_direct_write_failed(const ReplySender& replies, const std::string& request_id, const std::string& code,
                                 const std::string& message) {
    replies.send(failure_reply("direct-write.failed", request_id, code, message));
}

// Unlike a chapter batch, an exploration batch is not followed here: the task ends once the reply
// is sent.
void ws_start_exploration_batch(const AppState& state, const ReplySender& replies,
                                const ExplorationBatchStart& command) {
    answer(
        replies, publish_exploration_batch_failed, command.request_id,
        [&] { return exploration_batch_service_of(state).start_exploration_batch(state, command); },
        [&](const ExplorationBatchView& view) {
            exploration_batch_reply(replies, "exploration.batch.started", command.request_id, view);
        });
}

void ws_pause_exploration_batch(const AppState& state, const ReplySender& replies,
                                const ExplorationBatchPause& command) {
    answer(
        replies, publish_exploration_batch_failed, command.request_id,
        [&] { return exploration_batch_service_of(state).pause_exploration_batch(state, command.batch_id); },
        [&](const ExplorationBatchView& view) {
            exploration_batch_reply(replies, "exploration.batch.paused", command.request_id, view);
        });
}

void ws_resume_exploration_batch(const AppState& state, const ReplySender& replies,
                                 const ExplorationBatchResume& command) {
    answer(
        replies, publish_exploration_batch_failed, command.request_id,
        [&] {
            // The dispatcher has already set a mode; the fallback gives the same default to a
            // caller that comes here directly.
            return exploration_batch_service_of(state).resume_exploration_batch(
                state, command.batch_id, command.mode.value_or("continue"), command.notes);
        },
        [&](const ExplorationBatchView& view) {
            exploration_batch_reply(replies, "exploration.batch.resumed", command.request_id, view);
        });
}

void ws_cancel_exploration_batch(const AppState& state, const ReplySender& replies,
                                 const ExplorationBatchCancel& command) {
    answer(
        replies, publish_exploration_batch_failed, command.request_id,
        [&] { return exploration_batch_service_of(state).cancel_exploration_batch(state, command.batch_id); },
        [&](const ExplorationBatchView& view) {
            exploration_batch_reply(replies, "exploration.batch.cancelled", command.request_id, view);
        });
}

void ws_send_snapshots(const AppState& state, const ReplySender& replies) {
    // A state without a hub has no snapshots to send, which is not an error.
    if (!state.hub) return;
    for (const auto& event : state.hub->list_snapshot_events()) {
        // Builds a shared_ptr that points at the event's wire text but shares ownership of the
        // whole event. The text is not copied, and it stays alive for as long as the sender holds
        // the pointer.
        replies.send_text(std::shared_ptr<const std::string>(event, &event->wire));
    }
}

void ws_replay_exploration_state(const AppState& state, const ReplySender& replies) {
    auto& exploration = exploration_state_service_of(state);
    replies.send(Json{{"type", "exploration.toolbar-state"}, {"session", to_json(exploration.exploration_state_snapshot())}});
    // Asks with no session and from sequence 0, not from a position the client has reached. The
    // page's own session id and next sequence go into the reply, with null for a missing session.
    const ExplorationEventsPage page = exploration.exploration_events_since(std::nullopt, 0);
    replies.send(Json{{"type", "exploration.events"},
                      {"sessionId", page.session_id ? Json(*page.session_id) : Json(nullptr)},
                      {"events", to_json_array(page.events)},
                      {"nextSequence", page.next_sequence}});
    // This return leaves the whole function, so it must stay behind the toolbar and event
    // messages; a step added below it would also be skipped when there is no batch service.
    if (!state.exploration_batches) return;
    if (auto batch = exploration_batch_service_of(state).get_exploration_batch()) {
        replies.send(Json{{"type", "exploration.batch.updated"}, {"batch", to_json(*batch)}});
    }
}

void ws_replay_direct_write_state(const AppState& state, const ReplySender& replies) {
    // Nothing is sent when the service is absent or has no current run, so a client cannot take a
    // missing message for an error.
    if (!state.direct_writes) return;
    if (auto run = direct_write_service_of(state).current_direct_write_run()) {
        replies.send(Json{{"type", "direct-write.updated"}, {"task", to_json(*run)}});
    }
}

// Also called by HubForwarder::pump in the middle of a stream, so it must stay possible to repeat
// it on a connection that already has state.
void ws_replay_all(const AppState& state, const ReplySender& replies) {
    ws_send_snapshots(state, replies);
    ws_replay_exploration_state(state, replies);
    ws_replay_direct_write_state(state, replies);
}

// `high_water` must be at least 1: with 0 the test in pump() holds for an empty queue too, and no
// event would ever be forwarded.
HubForwarder::HubForwarder(AppState state, HubReceiver receiver, ReplySender replies, std::size_t high_water)
    : state_(std::move(state)), receiver_(std::move(receiver)), replies_(std::move(replies)), high_water_(high_water) {}

// Forwards without waiting until something stops it. After `idle` the caller has to call again
// when the receiver has something new, after `held_back` when the queue has drained; `ended` is
// final.
HubForwarder::Outcome HubForwarder::pump() {
    while (true) {
        if (replies_.is_closed()) return Outcome::ended;
        // Tested before an item is taken, so a held-back event stays in the channel and is not
        // lost with this call. With a mark of 64 and 64 messages pending nothing more is added; a
        // client that stays slow falls behind in the channel and is later served by the `lagged`
        // case. The mark is not a hard limit, as one replay can add several messages.
        if (replies_.queue()->pending_messages() >= high_water_) return Outcome::held_back;
        auto item = receiver_.try_recv();
        using Kind = HubReceiver::Item::Kind;
        switch (item.kind) {
        case Kind::value: {
            const RealtimeEventPtr& event = *item.value;
            // Shares the event's wire text as ws_send_snapshots does, so each connection queues
            // the same string. A refused send means the connection is gone and ends the
            // forwarding.
            if (!replies_.send_text(std::shared_ptr<const std::string>(event, &event->wire))) return Outcome::ended;
            break;
        }
        // The missed events cannot be fetched again, so the current state is sent in their place.
        // The receiver has already moved to the oldest event still kept, and the loop goes on from
        // there.
        case Kind::lagged: ws_replay_all(state_, replies_); break;
        case Kind::empty: return Outcome::idle;
        case Kind::closed: return Outcome::ended;
        }
    }
}

}  // namespace qorva::realtime
