/*
 * Turns the text of one WebSocket message into a command, runs it as a task and answers on the
 * same connection, and also brings a client up to date with hub events and replayed state. The
 * parsed command is visited once: a ping is answered in place, cancels and pauses are spawned
 * directly, and the commands that work in a product's folder first wait for their lane and get a
 * hold on it. Services are reached through the function table in the context, and a command's
 * failing service call becomes the failure reply of its family. A started chapter batch is then
 * followed on its task's thread until it ends, after the lane has been left. The hub forwarder is
 * pumped from outside and replays the whole state when its receiver has lagged.
 */
#include "api/ws/dispatch.hpp"

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/view_json.hpp"
#include "http/log_folds.hpp"
#include "services/chapters/batch/batch_view.hpp"

namespace qorva::ws {
namespace {

// The commands' refusals, one line per cause and interval: a page looping
// commands must not fill the disk. Never destroyed, so no refusal at exit
// writes through a logger that is gone.
FoldedWarnings& command_refusals() {
    // A local static is initialised once even when several threads refuse their first command at
    // the same moment.
    static auto* const warnings = new FoldedWarnings("qorva::realtime");
    return *warnings;
}

// The inner object is the same in the replies that name a request and in the plain "error" reply
// to unreadable text, which has no requestId.
Json error_object(const std::string& code, const std::string& message) {
    return Json{{"code", code}, {"message", message}};
}

// Outline failures do not come through here, because they carry a productId as well; see
// send_outline_failed.
Json failure_reply(const char* type, const std::string& request_id, const std::string& code, const std::string& message) {
    return Json{{"type", type}, {"requestId", request_id}, {"error", error_object(code, message)}};
}

// The feature call, or the wiring fault of a call start-up did not bind.
template <class Call>
const Call& bound(const Call& call, std::string_view what) {
    // Tested at the call, so a table with one unbound entry still serves the other commands. The
    // throw becomes a failure reply where the caller stands inside answer() or a try of its own;
    // the replay functions and the follow loop let it pass to their caller. The reference handed
    // back is the caller's own.
    if (!call) throw internal_error_from(std::string(what) + " not installed");
    return call;
}

// {"type": family failure type, "requestId", "error": {"code", "message"}}.
using FailurePublisher = void (*)(const ReplySender&, const std::string&, const std::string&, const std::string&);

// Runs one service call; an ApiError (or any other failure, as an internal
// error) is answered with the family's failure reply, and returned.
template <class Call, class OnSuccess>
std::optional<ApiError> answer(const ReplySender& replies, FailurePublisher publish_failed,
                               const std::string& request_id, Call&& call, OnSuccess&& on_success) {
    // Empty on success, so a caller can tell the outcomes apart and read the status of a failure,
    // as the chapter batch start does to choose how it leaves its lane.
    std::optional<ApiError> failure;
    try {
        // on_success runs inside the try as well, so a throw while the result is turned into JSON
        // is also answered with the failure reply.
        auto result = call();
        on_success(std::move(result));
        return std::nullopt;
    } catch (...) {
        // The reply is sent after the catch block, from the ApiError made here: whatever type was
        // thrown, the client gets one code and one message.
        failure = error_from_exception(std::current_exception());
    }
    publish_failed(replies, request_id, failure->code(), failure->message());
    return failure;
}

// Shared by the two commands that start a chapter batch: answer, then follow the batch.
template <class Start>
void start_and_follow_chapter_batch(const CommandContext& context, ChapterBatchReceiver& updates,
                                    const std::string& request_id, Start&& start,
                                    const std::shared_ptr<CommandLanes::Hold>& hold) {
    // Stays empty when the service call fails, which is how the end of this function knows there
    // is no batch to follow.
    std::optional<ChapterBatchView> started;
    const auto failure =
        answer(context.replies, publish_chapter_batch_failed, request_id, start, [&](ChapterBatchView view) {
            // The view is turned into JSON before it is moved away below. Sending here, ahead of
            // the follow loop, also puts "started" before the first "updated" this task sends.
            context.replies.send(
                Json{{"type", "chapter.batch.started"}, {"requestId", request_id}, {"batch", to_json(view)}});
            started = std::move(view);
        });
    // Done with the folder: following the batch reads none. A 504 says the
    // folder never answered (its read was given up, as an HTTP request's
    // is): the place is handed on, but the line behind it has not moved.
    if (hold && failure && failure->status() == 504) {
        hold->release_unanswered();
    } else if (hold) {
        // Taken on success and on failures other than 504. The hold has to go before the follow
        // loop: kept until this function returns, it would occupy a place in the lane for as long
        // as the batch runs, and with two places per lane two running batches would keep every
        // later command of that folder waiting.
        hold->release();
    }
    // A batch can come back already ended. Following it would mean waiting for a final update that
    // may have been published before, or never.
    if (!started || is_final_batch_status(started->status)) return;
    forward_chapter_batch_updates(context, updates, started->id);
}

// The started, paused, resumed and cancelled replies of an exploration batch share this shape and
// differ in `type` alone.
void exploration_batch_reply(const ReplySender& replies, const char* type, const std::string& request_id,
                             const ExplorationBatchView& view) {
    replies.send(Json{{"type", type}, {"requestId", request_id}, {"batch", to_json(view)}});
}

// The commands that only touch what the server holds in memory and the
// database (a cancel or a pause asks a running job to stop; the job leaves
// its folder itself): they never wait behind the folder or the model they
// would stop. Every other command tells its product, and waits in its lane.
template <class T>
constexpr bool kEntersNoFolder =
    std::is_same_v<T, Ping> || std::is_same_v<T, ChapterBatchCancel> || std::is_same_v<T, ExplorationBatchPause> ||
    std::is_same_v<T, ExplorationBatchCancel> || std::is_same_v<T, DirectWriteCancel>;

// The product a command works on, told at the call from memory only: the
// one it names, or the one of the batch it names.
template <class T>
std::optional<std::int64_t> command_product(const CommandContext& context, const T& command) {
    // Chosen at compile time by the members a command has, so a new command with a product_id
    // needs no entry here. A command that had both members would go by its product_id.
    if constexpr (requires { command.product_id; }) {
        return command.product_id;
    } else if constexpr (requires { command.batch_id; }) {
        // Without this lookup the batch's product is not told, and the command then runs without a
        // lane.
        const auto& find = context.features->product_of_batch;
        if (!find) return std::nullopt;
        try {
            return find(context.state, command.batch_id);
        } catch (...) {
            return std::nullopt;  // the command's own call answers what is wrong
        }
    } else {
        // command_lane returns before calling this for the types that enter no folder, so a new
        // command type with neither member stops the build here instead of silently skipping the
        // lanes.
        static_assert(kEntersNoFolder<T>, "a command that names neither a product nor a batch must say it enters no folder");
        return std::nullopt;
    }
}

// The lane of a command, chosen at the call: the agent's (the model's beside
// the product's folders) for a command that runs the agent, else the one of
// the product's docs folder; none for a command that enters no folder, or
// whose product is not told (its call answers that without a folder).
template <class T>
std::optional<CommandLane> command_lane(const CommandContext& context, const T& command) {
    // The other branch is not instantiated for these types, which keeps them clear of the
    // static_assert in command_product.
    if constexpr (kEntersNoFolder<T>) {
        return std::nullopt;
    } else {
        const FeatureCalls& features = *context.features;
        const auto product = command_product(context, command);
        // No lane means run_in_lane spawns the command at once with a null hold, so the command
        // still gets its answer from its own service call.
        if (!product || !features.command_lanes) return std::nullopt;
        constexpr bool runs_agent = std::is_same_v<T, OutlineGenerate>;
        // An outline job falls back to the docs folder's lane when no agent lane is bound; every
        // other command that gets here uses the docs folder's lane.
        const auto& lane_of = runs_agent && features.agent_lane ? features.agent_lane : features.docs_folder_lane;
        if (!lane_of) return std::nullopt;
        // Everything is captured by value, the lane function included, because the lanes may call
        // this again long after the dispatcher has returned. If the lookup throws for product 7
        // the key is "product:7", so that product's commands still queue together and do not hold
        // up other products.
        const auto key_now = [state = context.state, lane_of, product = *product]() -> std::optional<std::string> {
            try {
                return lane_of(state, product);
            } catch (...) {
                return "product:" + std::to_string(product);
            }
        };
        CommandLane lane;
        // The key is told once now, and the same function goes along as `rekey`, so that a waiting
        // command can be moved when its folder's lane changes.
        lane.key = *key_now();
        lane.rekey = key_now;
        // The provider's own lane is "model"; one of the model's beside a
        // share is that share's, and its busy answer names the share.
        lane.busy_code = runs_agent && features.agent_lane && lane.key == "model" ? kModelBusyCode : kFolderBusyCode;
        return lane;
    }
}

}  // namespace


// Runs nothing for text that cannot be read: the reply has the one fixed code and text and no
// requestId, since no command came out of the parser to take one from.
void ws_dispatch_message(const CommandContext& context, std::string_view text, const TaskSpawner& spawn) {
    auto command = parse_client_message(text);
    if (!command) {
        context.replies.send(
            Json{{"type", "error"}, {"error", error_object(kInvalidMessageCode, kInvalidMessageText)}});
        return;
    }
    ws_dispatch_command(context, std::move(*command), spawn);
}

// Runs on the caller's thread and returns once the command is spawned, waiting in its lane or
// refused. The work done here is small: the pong, the "outline.started" reply, the chapter
// subscription and the lookup of the lane. The command is taken by value so that its branch can
// move it into the task.
void ws_dispatch_command(const CommandContext& context, ClientMessage command, const TaskSpawner& spawn) {
    const ReplySender& replies = context.replies;
    // Each task owns its copy of the context (state, feature calls, sending
    // end) and of the command. A refused command is answered at once with its
    // family's failure reply.
    auto run = [&](auto publish_failed, const std::string& request_id, auto task) {
        // Once the spawner says `started`, the task alone answers the request; with any other
        // outcome the task does not run and the refusal below is the reply.
        const SpawnOutcome outcome = spawn([context, task = std::move(task)]() mutable { task(context); });
        if (outcome == SpawnOutcome::started) return;
        // An outcome other than too_many is told as the server stopping. The ApiError is built for
        // the message that belongs to the code; its 503 is not part of the reply.
        const ApiError refusal(503, outcome == SpawnOutcome::too_many ? kCommandLimitCode : kServerStoppingCode);
        publish_failed(replies, request_id, refusal.code(), refusal.message());
    };
    // A command of a product waits for the lane of what it enters without a
    // thread; its task gets its hold, to leave the lane once it is done
    // with the folder (null when the table binds no lanes, or the command
    // names no product and so enters no product's folder).
    auto run_in_lane = [&](std::optional<CommandLane> lane, auto publish_failed, const std::string& request_id,
                           auto task) {
        const FeatureCalls& features = *context.features;
        if (!lane || !features.command_lanes) {
            // Lane tasks take a hold as second argument, so this adapter passes a null one. A task
            // that uses its hold must therefore test it first, as start_and_follow_chapter_batch
            // does.
            run(publish_failed, request_id,
                [task = std::move(task)](const CommandContext& c) mutable { task(c, nullptr); });
            return;
        }
        // Counted while it waits; handed to the command's own count as it starts.
        auto place = std::make_shared<std::shared_ptr<void>>();
        // The reservation sits behind a pointer that both callbacks below share, so whichever runs
        // can drop it at that moment and not when the last copy of the callbacks goes. An empty
        // reservation refuses the command before it joins any line; with no reserve_command bound,
        // waiting commands are not counted.
        if (context.reserve_command) {
            *place = context.reserve_command();
            if (!*place) {
                const ApiError refusal(503, kCommandLimitCode);
                publish_failed(replies, request_id, refusal.code(), refusal.message());
                return;
            }
        }
        // The lanes keep their callbacks as std::function, which must be copyable, and enter()
        // copies `go` when it builds its own closure. Behind a shared pointer the copies share one
        // task and one command.
        auto shared_task = std::make_shared<decltype(task)>(std::move(task));
        features.command_lanes->enter(
            lane->key,
            [context, spawn, publish_failed, request_id, shared_task, place](std::shared_ptr<CommandLanes::Hold> hold) {
                // This callback may run after the dispatcher has returned, on the thread that
                // freed the place, so it uses its captured context and not the outer `replies`
                // reference. The reservation is given up before the spawn, so that the command is
                // not counted both as waiting and as running.
                place->reset();
                const SpawnOutcome outcome =
                    spawn([context, shared_task, hold]() mutable {
                        // What the command waits on tells its place when it
                        // answers: a slow call that answers is never taken
                        // for one that does not.
                        const Lanes::Working working(hold ? hold->held() : nullptr);
                        (*shared_task)(context, std::move(hold));
                    });
                if (outcome == SpawnOutcome::started) return;
                // No task took over the hold, so its last copy goes with this callback and the
                // place in the lane passes to the next waiter.
                const ApiError refusal(503,
                                       outcome == SpawnOutcome::too_many ? kCommandLimitCode : kServerStoppingCode);
                publish_failed(context.replies, request_id, refusal.code(), refusal.message());
            },
            [replies = context.replies, publish_failed, request_id, key = lane->key, busy = lane->busy_code, place,
             code_of = features.lane_not_answering_code](const std::vector<std::string>& not_answering) {
                // The command will not start, so its reservation is given back at once.
                place->reset();
                if (not_answering.empty()) {
                    // The first text is the cause the warnings are folded by and stays the same
                    // for every refusal; the lane and the request belong in the second, or each
                    // request would count as a cause of its own.
                    command_refusals().warn(
                        "websocket command refused: its lane stayed busy",
                        fmt::format("websocket command refused: its lane stayed busy lane={} requestId={}", key,
                                    request_id));
                    const ApiError refusal(503, busy);
                    publish_failed(replies, request_id, refusal.code(), refusal.message());
                    return;
                }
                // Its own lane had room: what holds the places is what does
                // not answer, and the refusal names it.
                std::string named;
                // Joins the names with commas and no leading one: for "a" and "b" the first round
                // adds "a", as `named` is still empty, and the second adds ",b", giving "a,b".
                for (const auto& other : not_answering) named += (named.empty() ? "" : ",") + other;
                command_refusals().warn(
                    "websocket command refused: the calls that do not answer hold every place they may",
                    fmt::format("websocket command refused: the calls that do not answer hold every place they may "
                                "lane={} requestId={} not_answering=[{}]",
                                key, request_id, named));
                // The list is not empty here, so front() is valid; it is the lane with the most
                // places held, and its code is what the client is told. Without a function to name
                // it, the lane's ordinary busy code is used.
                const ApiError refusal(503, code_of ? std::string(code_of(not_answering.front())) : std::string(busy));
                publish_failed(replies, request_id, refusal.code(), refusal.message());
            },
            lane->rekey);
    };

    // A type added to ClientMessage needs a branch here too: the chain has no closing else, so a
    // command without one would compile and go unanswered.
    std::visit(
        [&](auto&& cmd) {
            using T = std::decay_t<decltype(cmd)>;
            // Takes no task and no lane, so a ping is answered even while the command limit is
            // reached.
            if constexpr (std::is_same_v<T, Ping>) {
                replies.send(Json{{"type", "pong"}});
            } else if constexpr (std::is_same_v<T, OutlineGenerate>) {
                // Sent before the command waits for its lane, so "started" means accepted and not
                // yet running; a refusal by the lane or the spawner follows as "outline.failed".
                // The scope is sent as an explicit null when the command names none.
                const bool queued = replies.send(Json{{"type", "outline.started"},
                                                      {"requestId", cmd.request_id},
                                                      {"productId", cmd.product_id},
                                                      {"scopeNodeId", cmd.scope_node_id ? Json(*cmd.scope_node_id)
                                                                                        : Json(nullptr)}});
                if (!queued) return;  // the connection is gone: start nothing
                // Binds the product, because an outline failure names it while the refusal paths
                // pass just the request, code and message.
                const auto refused = [product = cmd.product_id](const ReplySender& r, const std::string& request_id,
                                                                const std::string& code, const std::string& message) {
                    send_outline_failed(r, request_id, product, code, message);
                };
                // Copied out because the command is moved into the task below, while the refusal
                // paths still need the id.
                const std::string request_id = cmd.request_id;
                // Worked out in a statement of its own: the order in which a call's arguments are
                // evaluated is not fixed, so inside the call below the command might be moved away
                // before it is read here.
                auto lane = command_lane(context, cmd);
                run_in_lane(std::move(lane), refused, request_id,
                            [cmd = std::move(cmd)](const CommandContext& c, std::shared_ptr<CommandLanes::Hold>) {
                                // The hold is not named but still lives as a parameter, so the
                                // place in the lane is kept until the outline job returns.
                                run_outline_generate_command(c, cmd);
                            });
            } else if constexpr (std::is_same_v<T, ChapterBatchStart> || std::is_same_v<T, ChapterBatchFillMissing>) {
                // Subscribed before the task starts, so it sees every update from now on.
                std::shared_ptr<ChapterBatchReceiver> updates;
                // The subscription happens on the dispatching thread, outside answer(), so its
                // failure has to be turned into the family's reply here; nothing has been spawned
                // or queued yet.
                try {
                    updates = std::make_shared<ChapterBatchReceiver>(
                        bound(context.features->subscribe_chapter_batches, "chapter batch service")(context.state));
                } catch (...) {
                    const auto failure = error_from_exception(std::current_exception());
                    publish_chapter_batch_failed(replies, cmd.request_id, failure.code(), failure.message());
                    return;
                }
                const std::string request_id = cmd.request_id;
                auto lane = command_lane(context, cmd);
                run_in_lane(std::move(lane), publish_chapter_batch_failed, request_id,
                                   [cmd = std::move(cmd), updates](const CommandContext& c,
                                                                   std::shared_ptr<CommandLanes::Hold> hold) {
                                       if constexpr (std::is_same_v<T, ChapterBatchStart>) {
                                           // A task runs once, so the receiver can be moved out of
                                           // the shared pointer, which is there to keep the
                                           // closure copyable. The hold goes along so that the
                                           // batch start can leave the lane before it begins to
                                           // follow.
                                           ws_start_chapter_batch(c, std::move(*updates), cmd, std::move(hold));
                                       } else {
                                           ws_fill_missing_chapters(c, std::move(*updates), cmd, std::move(hold));
                                       }
                                   });
            } else if constexpr (std::is_same_v<T, ChapterBatchCancel>) {
                const std::string request_id = cmd.request_id;
                run(publish_chapter_batch_failed, request_id,
                    [cmd = std::move(cmd)](const CommandContext& c) { ws_cancel_chapter_batch(c, cmd); });
            } else if constexpr (std::is_same_v<T, ExplorationBatchStart>) {
                const std::string request_id = cmd.request_id;
                auto lane = command_lane(context, cmd);
                run_in_lane(std::move(lane), publish_exploration_batch_failed, request_id,
                                   [cmd = std::move(cmd)](const CommandContext& c, std::shared_ptr<CommandLanes::Hold>) {
                                       // As with the outline, the unnamed hold keeps the place in
                                       // the lane for the length of the start call.
                                       ws_start_exploration_batch(c, cmd);
                                   });
            } else if constexpr (std::is_same_v<T, ExplorationBatchPause>) {
                const std::string request_id = cmd.request_id;
                run(publish_exploration_batch_failed, request_id,
                    [cmd = std::move(cmd)](const CommandContext& c) { ws_pause_exploration_batch(c, cmd); });
            } else if constexpr (std::is_same_v<T, ExplorationBatchResume>) {
                // Filled in before the command is moved, so the task sees a mode. One that was
                // sent, even an empty string, is left as it is.
                if (!cmd.mode) cmd.mode = "continue";
                const std::string request_id = cmd.request_id;
                auto lane = command_lane(context, cmd);
                run_in_lane(std::move(lane), publish_exploration_batch_failed, request_id,
                            [cmd = std::move(cmd)](const CommandContext& c, std::shared_ptr<CommandLanes::Hold>) {
                                ws_resume_exploration_batch(c, cmd);
                            });
            } else if constexpr (std::is_same_v<T, ExplorationBatchCancel>) {
                const std::string request_id = cmd.request_id;
                run(publish_exploration_batch_failed, request_id,
                    [cmd = std::move(cmd)](const CommandContext& c) { ws_cancel_exploration_batch(c, cmd); });
            } else if constexpr (std::is_same_v<T, DirectWriteStart>) {
                const std::string request_id = cmd.request_id;
                auto lane = command_lane(context, cmd);
                run_in_lane(std::move(lane), publish_direct_write_failed, request_id,
                                   [cmd = std::move(cmd)](const CommandContext& c, std::shared_ptr<CommandLanes::Hold>) {
                                       // The place in the lane is kept until the start call
                                       // returns or its failure has been answered.
                                       ws_start_direct_write(c, cmd);
                                   });
            } else if constexpr (std::is_same_v<T, DirectWriteCancel>) {
                const std::string request_id = cmd.request_id;
                run(publish_direct_write_failed, request_id,
                    [cmd = std::move(cmd)](const CommandContext& c) { ws_cancel_direct_write(c, cmd); });
            }
        },
        std::move(command));
}

// The result of the send is not looked at; a lost connection reaches the job through the
// `abandoned` check it is given.
void send_outline_event(const ReplySender& replies, const std::string& request_id, std::int64_t product_id,
                        const OutlineProgress& step) {
    replies.send(Json{{"type", "outline.event"}, {"requestId", request_id}, {"productId", product_id}, {"event", to_json(step)}});
}

// run_outline_generate_command calls this once it has seen that the view has a document.
void send_outline_completed(const ReplySender& replies, const std::string& request_id, std::int64_t product_id,
                            const outline::OutlineView& outline) {
    replies.send(Json{{"type", "outline.completed"},
                      {"requestId", request_id},
                      {"productId", product_id},
                      {"outline", outline::to_json(outline)}});
}

// Used both for a command refused before it ran and for a job that failed while running, so a
// client handles one message type for either.
void send_outline_failed(const ReplySender& replies, const std::string& request_id, std::int64_t product_id,
                         const std::string& code, const std::string& message) {
    replies.send(Json{{"type", "outline.failed"},
                      {"requestId", request_id},
                      {"productId", product_id},
                      {"error", error_object(code, message)}});
}

// Runs the whole outline job on this task's thread. It does not use answer(), because outline
// failures carry the product and, for unexpected exceptions, a code and text prefix of their own.
void run_outline_generate_command(const CommandContext& context, const OutlineGenerate& command) {
    const ReplySender& replies = context.replies;
    const auto product = command.product_id;
    const auto& request_id = command.request_id;
    // These callbacks capture this frame by reference, so the job may call them while run_outline
    // runs but must not keep them after it returns.
    auto progress = [&](const OutlineProgress& step) { send_outline_event(replies, request_id, product, step); };
    auto abandoned = [&] { return replies.is_closed(); };
    auto failed = [&](const std::string& code, const std::string& message) {
        send_outline_failed(replies, request_id, product, code, message);
    };
    try {
        const outline::OutlineView view =
            bound(context.features->run_outline, "outline jobs")(context.state, command, progress, abandoned);
        // A finished job always has a document; one without is the internal error.
        if (!view.document) throw internal_error_from("an outline job ended without a document");
        send_outline_completed(replies, request_id, product, view);
    } catch (const ApiError& error) {
        // Caught first so that its own code and message go out unchanged; the handlers below
        // replace the code with "outline.internal".
        failed(error.code(), error.message());
    } catch (const std::exception& failure) {
        failed("outline.internal", std::string(kOutlineTaskFailedPrefix) + failure.what());
    } catch (...) {
        failed("outline.internal", std::string(kOutlineTaskFailedPrefix) + "unknown failure");
    }
}

void ws_start_direct_write(const CommandContext& context, const DirectWriteStart& command) {
    try {
        // The service is handed the replies and sends what follows a successful start itself, so
        // there is no view to answer with and just failures are handled here.
        bound(context.features->start_direct_write, "direct write service")(context.state, context.replies, command);
    } catch (...) {
        const ApiError error = error_from_exception(std::current_exception());
        publish_direct_write_failed(context.replies, command.request_id, error.code(), error.message());
    }
}

void ws_cancel_direct_write(const CommandContext& context, const DirectWriteCancel& command) {
    // Both lambdas capture by reference, which holds because answer() calls them before it
    // returns.
    answer(
        context.replies, publish_direct_write_failed, command.request_id,
        [&] { return bound(context.features->cancel_direct_write, "direct write service")(context.state, command.task_id); },
        [&](const DirectWriteRunView& view) {
            context.replies.send(
                Json{{"type", "direct-write.cancelled"}, {"requestId", command.request_id}, {"task", to_json(view)}});
        });
}

// Owns the receiver for as long as the batch is followed, and returns once the start has failed,
// the batch has ended or there is nobody left to follow it for.
void ws_start_chapter_batch(const CommandContext& context, ChapterBatchReceiver updates,
                            const ChapterBatchStart& command, std::shared_ptr<CommandLanes::Hold> hold) {
    start_and_follow_chapter_batch(
        context, updates, command.request_id,
        [&] { return bound(context.features->start_chapter_batch, "chapter batch service")(context.state, command); },
        hold);
}

// Takes the same path as ws_start_chapter_batch, lane release and following included; the service
// call is the one difference.
void ws_fill_missing_chapters(const CommandContext& context, ChapterBatchReceiver updates,
                              const ChapterBatchFillMissing& command, std::shared_ptr<CommandLanes::Hold> hold) {
    start_and_follow_chapter_batch(
        context, updates, command.request_id,
        [&] { return bound(context.features->fill_missing_chapters, "chapter batch service")(context.state, command); },
        hold);
}

// Blocks its thread until the batch reaches a final status, can no longer be found, the update
// channel closes or the connection is gone. The receiver must have been subscribed before the
// batch was started, or early updates would be missed.
void forward_chapter_batch_updates(const CommandContext& context, ChapterBatchReceiver& updates,
                                   const std::string& batch_id) {
    const ReplySender& replies = context.replies;
    // True when the batch has ended.
    auto forward = [&](const ChapterBatchView& view) {
        // Updates carry no requestId, as they report the batch and do not answer a request; the
        // client matches them by the batch itself.
        replies.send(Json{{"type", "chapter.batch.updated"}, {"batch", to_json(view)}});
        return is_final_batch_status(view.status);
    };
    while (true) {
        // Following holds a task thread: once the connection is gone there
        // is nobody to follow for, so look at it now and then.
        auto item = updates.recv_for(std::chrono::milliseconds(500));
        using Kind = ChapterBatchReceiver::Item::Kind;
        if (item.kind == Kind::closed) return;
        if (item.kind == Kind::empty) {
            // Reached after half a second without an update; with the connection still open the
            // wait simply starts again.
            if (replies.is_closed()) return;
            continue;
        }
        if (item.kind == Kind::lagged) {
            // Updates were dropped, and the final one may be among them, so the batch is read
            // afresh and sent as an update. Waiting for the next update instead could leave this
            // thread here after the batch has ended.
            auto current =
                bound(context.features->find_chapter_batch, "chapter batch service")(context.state, batch_id);
            // A batch that is no longer found has nothing more to report, so it ends the loop just
            // as a final status does.
            if (!current || forward(*current)) return;
            continue;
        }
        // The receiver also brings updates of other batches. The id is compared before forwarding,
        // so while "b1" is followed the end of "b2" is neither sent from here nor taken for the
        // end of "b1".
        if (item.kind == Kind::value && item.value->id == batch_id && forward(*item.value)) return;
    }
}

void ws_cancel_chapter_batch(const CommandContext& context, const ChapterBatchCancel& command) {
    answer(
        context.replies, publish_chapter_batch_failed, command.request_id,
        [&] {
            return bound(context.features->cancel_chapter_batch, "chapter batch service")(context.state,
                                                                                          command.batch_id);
        },
        [&](const ChapterBatchView& view) {
            context.replies.send(
                Json{{"type", "chapter.batch.cancelled"}, {"requestId", command.request_id}, {"batch", to_json(view)}});
        });
}

// This and its exploration and direct write counterparts share the FailurePublisher signature, so
// they can be passed to answer() and to the refusal paths of the dispatcher alike.
void publish_chapter_batch_failed(const ReplySender& replies, const std::string& request_id, const std::string& code,
                                  const std::string& message) {
    replies.send(failure_reply("chapter.batch.failed", request_id, code, message));
}

void publish_exploration_batch_failed(const ReplySender& replies, const std::string& request_id,
                                      const std::string& code, const std::string& message) {
    replies.send(failure_reply("exploration.batch.failed", request_id, code, message));
}

void ws_start_exploration_batch(const CommandContext& context, const ExplorationBatchStart& command) {
    answer(
        context.replies, publish_exploration_batch_failed, command.request_id,
        [&] { return bound(context.features->start_exploration_batch, "exploration batch service")(context.state, command); },
        [&](const ExplorationBatchView& view) {
            exploration_batch_reply(context.replies, "exploration.batch.started", command.request_id, view);
        });
}

void ws_pause_exploration_batch(const CommandContext& context, const ExplorationBatchPause& command) {
    answer(
        context.replies, publish_exploration_batch_failed, command.request_id,
        [&] {
            return bound(context.features->pause_exploration_batch, "exploration batch service")(context.state,
                                                                                                 command.batch_id);
        },
        [&](const ExplorationBatchView& view) {
            exploration_batch_reply(context.replies, "exploration.batch.paused", command.request_id, view);
        });
}

void ws_resume_exploration_batch(const CommandContext& context, const ExplorationBatchResume& command) {
    answer(
        context.replies, publish_exploration_batch_failed, command.request_id,
        [&] {
            // The dispatcher has already filled in the mode; the fallback gives the same default
            // to a caller that comes here directly.
            return bound(context.features->resume_exploration_batch, "exploration batch service")(
                context.state, command.batch_id, command.mode.value_or("continue"), command.notes);
        },
        [&](const ExplorationBatchView& view) {
            exploration_batch_reply(context.replies, "exploration.batch.resumed", command.request_id, view);
        });
}

void ws_cancel_exploration_batch(const CommandContext& context, const ExplorationBatchCancel& command) {
    answer(
        context.replies, publish_exploration_batch_failed, command.request_id,
        [&] {
            return bound(context.features->cancel_exploration_batch, "exploration batch service")(context.state,
                                                                                                  command.batch_id);
        },
        [&](const ExplorationBatchView& view) {
            exploration_batch_reply(context.replies, "exploration.batch.cancelled", command.request_id, view);
        });
}

// Without a hub there is nothing to send, and the rest of a replay still goes on.
void ws_send_snapshots(const CommandContext& context) {
    if (!context.state.hub) return;
    for (const auto& event : context.state.hub->list_snapshot_events()) {
        // The pointer refers to the event's text but shares ownership of the event, so the text is
        // not copied and stays valid until the queue has let go of it.
        context.replies.send_text(std::shared_ptr<const std::string>(event, &event->wire));
    }
}

void ws_replay_exploration_state(const CommandContext& context) {
    const auto& features = *context.features;
    const ReplySender& replies = context.replies;
    // The session goes out first, then its events, then the active batch. The first two calls must
    // be bound, and a throw from either leaves the function, so the messages after it are not
    // sent.
    replies.send(Json{{"type", "exploration.toolbar-state"},
                      {"session", to_json(bound(features.exploration_state, "exploration state")(context.state))}});
    // Without a session the sessionId is sent as an explicit null, not left out.
    const ExplorationEventsPage page = bound(features.exploration_events, "exploration state")(context.state);
    replies.send(Json{{"type", "exploration.events"},
                      {"sessionId", page.session_id ? Json(*page.session_id) : Json(nullptr)},
                      {"events", to_json_array(page.events)},
                      {"nextSequence", page.next_sequence}});
    // Unlike the two calls above, this one is optional: unbound, or with no batch active, the
    // replay ends without a batch message.
    if (!features.active_exploration_batch) return;
    if (auto batch = features.active_exploration_batch(context.state)) {
        replies.send(Json{{"type", "exploration.batch.updated"}, {"batch", to_json(*batch)}});
    }
}

// Sends nothing when the lookup is not bound or no run is current, so a client cannot read the
// absence of this message as an error.
void ws_replay_direct_write_state(const CommandContext& context) {
    if (!context.features->current_direct_write) return;
    if (auto run = context.features->current_direct_write(context.state)) {
        context.replies.send(Json{{"type", "direct-write.updated"}, {"task", to_json(*run)}});
    }
}

// Can be sent again on a connection that already had it, since the hub forwarder calls it after a
// lag; a client has to take these messages as the present state and not as additions.
void ws_replay_all(const CommandContext& context) {
    ws_send_snapshots(context);
    ws_replay_exploration_state(context);
    ws_replay_direct_write_state(context);
}

// `high_water` is the number of messages pending in the reply queue at which pump() stops. It has
// to be above zero: with 0 every pump on an open connection would return held_back and forward
// nothing.
HubForwarder::HubForwarder(CommandContext context, HubReceiver receiver, std::size_t high_water)
    : context_(std::move(context)), receiver_(std::move(receiver)), high_water_(high_water) {}

// Moves events from the hub to the connection without waiting, and returns why it stopped: nothing
// left to take, too much still queued, or an end on either side. After idle or held_back the
// caller has to pump again later for events to keep flowing.
HubForwarder::Outcome HubForwarder::pump() {
    const ReplySender& replies = context_.replies;
    while (true) {
        if (replies.is_closed()) return Outcome::ended;
        // Looked at before an event is taken, so a held back event stays in the receiver and is
        // not lost. With a mark of 64, a queue of 63 lets one more through and a queue of 64
        // stops.
        if (replies.queue()->pending_messages() >= high_water_) return Outcome::held_back;
        auto item = receiver_.try_recv();
        using Kind = HubReceiver::Item::Kind;
        switch (item.kind) {
        case Kind::value: {
            const RealtimeEventPtr& event = *item.value;
            // A refused send means the connection is gone, so the event in hand can be dropped.
            if (!replies.send_text(std::shared_ptr<const std::string>(event, &event->wire))) return Outcome::ended;
            break;
        }
        // The missed events cannot be had back, so the present state is sent in their place. The
        // replay is not measured against the high water mark and may go past it; the check at the
        // top of the next round then holds further events back.
        case Kind::lagged: ws_replay_all(context_); break;
        case Kind::empty: return Outcome::idle;
        case Kind::closed: return Outcome::ended;
        }
    }
}

}  // namespace qorva::ws
