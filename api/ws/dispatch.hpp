// Reading and running the commands of one WebSocket connection, and the
// state every connection is sent when it starts or falls behind.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "api/ws/client_message.hpp"
#include "api/ws/feature_calls.hpp"
#include "core/app_state.hpp"
#include "realtime/hub.hpp"
#include "realtime/reply_queue.hpp"

namespace qorva::ws {

// Starts one command task, or refuses it. The connection never waits for
// its tasks and never cancels them.
enum class SpawnOutcome {
    started,
    too_many,  // the connection has as many commands unfinished as it may
    stopping,  // the server is shutting down
};
using TaskSpawner = std::function<SpawnOutcome(std::function<void()>)>;

inline constexpr const char* kInvalidMessageCode = "ws.invalidMessage";
inline constexpr const char* kInvalidMessageText = "WebSocket 消息格式无效";
inline constexpr const char* kOutlineTaskFailedPrefix = "大纲生成任务异常终止：";
// A refused command is answered with its family's failure reply and one of these.
inline constexpr const char* kCommandLimitCode = "realtime.commandLimitReached";
inline constexpr const char* kServerStoppingCode = "server.shuttingDown";
// A command whose folder's lane stayed busy for the lanes' wait.
inline constexpr const char* kFolderBusyCode = "docs.folderBusy";
// A command whose lane is the model's beside its folders (one that runs the
// agent) and stayed busy.
inline constexpr const char* kModelBusyCode = "model.busy";

// The lane a command waits in and the code it is refused with when its
// wait is over.
struct CommandLane {
    std::string key;
    const char* busy_code = kFolderBusyCode;
    // The key as of now: a share mounted over the product's folder moves it.
    Lanes::Rekey rekey;
};

// What a command runs with: the state, the feature calls and the sending
// end of its connection. Copies share all three.
struct CommandContext {
    AppState state;
    FeatureCallsPtr features;
    ReplySender replies;
    // A place in the connection's count of unfinished commands, held while
    // a command waits for its folder's lane (a waiting command is as
    // unfinished as a running one); null when the count is full (a place
    // points at something, whatever it is). Unset: a
    // waiting command is not counted.
    std::function<std::shared_ptr<void>()> reserve_command;
};

// Reads one text message; answers a malformed message or "ping" itself and
// starts a task for every other command. Never waits for a command.
void ws_dispatch_message(const CommandContext& context, std::string_view text, const TaskSpawner& spawn);
void ws_dispatch_command(const CommandContext& context, ClientMessage command, const TaskSpawner& spawn);

// Command tasks: each takes its decoded command, makes its one feature call
// and encodes the answer, or its family's failure.
void run_outline_generate_command(const CommandContext& context, const OutlineGenerate& command);
void send_outline_event(const ReplySender& replies, const std::string& request_id, std::int64_t product_id,
                        const OutlineProgress& step);
void send_outline_completed(const ReplySender& replies, const std::string& request_id, std::int64_t product_id,
                            const outline::OutlineView& outline);
void send_outline_failed(const ReplySender& replies, const std::string& request_id, std::int64_t product_id,
                         const std::string& code, const std::string& message);
void ws_start_direct_write(const CommandContext& context, const DirectWriteStart& command);
void ws_cancel_direct_write(const CommandContext& context, const DirectWriteCancel& command);
// A batch start leaves its folder's lane (`hold`, when it waited in one)
// once the batch is started, before it follows the batch.
void ws_start_chapter_batch(const CommandContext& context, ChapterBatchReceiver updates,
                            const ChapterBatchStart& command, std::shared_ptr<CommandLanes::Hold> hold = nullptr);
void ws_fill_missing_chapters(const CommandContext& context, ChapterBatchReceiver updates,
                              const ChapterBatchFillMissing& command,
                              std::shared_ptr<CommandLanes::Hold> hold = nullptr);
void ws_cancel_chapter_batch(const CommandContext& context, const ChapterBatchCancel& command);
void forward_chapter_batch_updates(const CommandContext& context, ChapterBatchReceiver& updates,
                                   const std::string& batch_id);
void ws_start_exploration_batch(const CommandContext& context, const ExplorationBatchStart& command);
void ws_pause_exploration_batch(const CommandContext& context, const ExplorationBatchPause& command);
void ws_resume_exploration_batch(const CommandContext& context, const ExplorationBatchResume& command);
void ws_cancel_exploration_batch(const CommandContext& context, const ExplorationBatchCancel& command);

void publish_chapter_batch_failed(const ReplySender& replies, const std::string& request_id, const std::string& code,
                                  const std::string& message);
void publish_exploration_batch_failed(const ReplySender& replies, const std::string& request_id,
                                      const std::string& code, const std::string& message);

// Replays: the stored snapshots, the live exploration state with its event
// log and active batch, and the active direct-write run.
void ws_send_snapshots(const CommandContext& context);
void ws_replay_exploration_state(const CommandContext& context);
void ws_replay_direct_write_state(const CommandContext& context);
// All three, in that order.
void ws_replay_all(const CommandContext& context);

// Moves hub events into a connection's reply queue. It holds back while the
// queue already has `high_water` messages waiting, so a slow client makes
// its subscription fall behind instead of growing the queue; a subscription
// that fell behind gets the full replay, then the events still held.
class HubForwarder {
public:
    static constexpr std::size_t kDefaultHighWater = 256;

    HubForwarder(CommandContext context, HubReceiver receiver, std::size_t high_water = kDefaultHighWater);

    enum class Outcome { idle, held_back, ended };
    // Forwards what is there now without waiting.
    Outcome pump();

    HubReceiver& receiver() { return receiver_; }

private:
    CommandContext context_;
    HubReceiver receiver_;
    std::size_t high_water_;
};

}  // namespace qorva::ws
