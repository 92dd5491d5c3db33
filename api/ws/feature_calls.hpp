// The feature operations behind the WebSocket commands and the replay, one
// call each, in the features' own types. Start-up binds every one to its
// feature (app/ws_commands.cpp), as it lists the routes; a test binds what it
// needs. A command whose call is unbound is answered like one whose service
// is missing: its family's failure with "internal.error".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/ws/client_message.hpp"
#include "api/ws/command_lanes.hpp"
#include "core/app_state.hpp"
#include "realtime/reply_queue.hpp"
#include "services/chapters/batch/batch_view.hpp"
#include "services/direct_write/run_view.hpp"
#include "services/exploration/live/views.hpp"
#include "services/outline/jobs/progress.hpp"
#include "services/outline/versions/view.hpp"

namespace qorva::ws {

// Receives each progress step of an outline job, in order.
using OutlineProgressSink = std::function<void(const OutlineProgress&)>;
// True once nobody waits for the job's result (its connection is gone).
using OutlineAbandoned = std::function<bool()>;

struct FeatureCalls {
    // "outline.generate": the generation, or the adjustment of the command's
    // scope node. Returns the new outline.
    std::function<outline::OutlineView(const AppState&, const OutlineGenerate&, const OutlineProgressSink&,
                                       const OutlineAbandoned&)>
        run_outline;

    // A new receiver of the chapter batch updates, taken before the command's task starts.
    std::function<ChapterBatchReceiver(const AppState&)> subscribe_chapter_batches;
    std::function<ChapterBatchView(const AppState&, const ChapterBatchStart&)> start_chapter_batch;
    std::function<ChapterBatchView(const AppState&, const ChapterBatchFillMissing&)> fill_missing_chapters;
    std::function<ChapterBatchView(const AppState&, const std::string& batch_id)> cancel_chapter_batch;
    std::function<std::optional<ChapterBatchView>(const AppState&, const std::string& batch_id)> find_chapter_batch;

    std::function<ExplorationBatchView(const AppState&, const ExplorationBatchStart&)> start_exploration_batch;
    std::function<ExplorationBatchView(const AppState&, const std::string& batch_id)> pause_exploration_batch;
    std::function<ExplorationBatchView(const AppState&, const std::string& batch_id, const std::string& mode,
                                       const std::optional<std::string>& notes)>
        resume_exploration_batch;
    std::function<ExplorationBatchView(const AppState&, const std::string& batch_id)> cancel_exploration_batch;

    // Answers through the sending end with exactly one "direct-write.started" or "direct-write.failed".
    std::function<void(const AppState&, const ReplySender&, const DirectWriteStart&)> start_direct_write;
    std::function<DirectWriteRunView(const AppState&, const std::string& task_id)> cancel_direct_write;

    // The lane of the commands that enter `product`'s docs folder (a
    // batch start reads its outline): the folder's file system, told from
    // memory only. With `command_lanes` set, those commands run a few per
    // lane at once and the others wait without a command thread; unbound,
    // they run as they come.
    std::function<std::string(const AppState&, std::int64_t product)> docs_folder_lane;
    // The lane of a command that runs the agent in `product`'s project
    // folder and writes its docs folder ("outline.generate"): the model's
    // beside both folders' file systems. Unbound: the docs folder's.
    std::function<std::string(const AppState&, std::int64_t product)> agent_lane;
    // The product of the batch a command names (exploration or chapter),
    // from memory only; nothing when no such batch is known.
    std::function<std::optional<std::int64_t>(const AppState&, const std::string& batch_id)> product_of_batch;
    // Kept for the server's life by whoever binds the table.
    std::shared_ptr<CommandLanes> command_lanes;
    // The code a command is refused with when the calls that do not answer
    // hold all they may, by the lane most of them are in (the model's, the
    // platform's, a share's): the code a request refused so is answered
    // with. Unbound: the command's own lane's busy code.
    std::function<std::string_view(std::string_view not_answering_lane)> lane_not_answering_code;

    // The replay: the live exploration and its event log (both required),
    // the active exploration batch and direct-write run (none when unbound).
    std::function<ExplorationStateView(const AppState&)> exploration_state;
    std::function<ExplorationEventsPage(const AppState&)> exploration_events;
    std::function<std::optional<ExplorationBatchView>(const AppState&)> active_exploration_batch;
    std::function<std::optional<DirectWriteRunView>(const AppState&)> current_direct_write;
};

using FeatureCallsPtr = std::shared_ptr<const FeatureCalls>;

}  // namespace qorva::ws
