#include "app/ws_commands.hpp"

#include "api/http/lanes.hpp"
#include "http/connection_timeouts.hpp"
#include "services/chapters/batch/batch.hpp"
#include "services/direct_write/service.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/batch/service.hpp"
#include "services/exploration/live/state.hpp"
#include "services/outline/jobs/agent_jobs.hpp"
#include "services/products/folders/folder_devices.hpp"

namespace qorva {

ws::FeatureCallsPtr ws_commands(std::shared_ptr<Lanes> lanes) {
    auto calls = std::make_shared<ws::FeatureCalls>();

    // "outline.generate"
    calls->run_outline = [](const AppState& state, const OutlineGenerate& command,
                            const ws::OutlineProgressSink& progress, const ws::OutlineAbandoned& abandoned) {
        outline::OutlineJobInput input;
        input.product_id = command.product_id;
        input.notes = command.notes;
        input.supplement_code = command.scan_policy == OutlineScanPolicy::supplement_code;
        input.progress = progress;
        input.abandoned = abandoned;
        return command.scope_node_id ? outline::run_outline_adjustment(state, input, *command.scope_node_id)
                                     : outline::run_outline_generation(state, input);
    };

    // "chapter.batch.start", "chapter.batch.fill-missing", "chapter.batch.cancel"
    calls->subscribe_chapter_batches = [](const AppState& state) {
        return chapters::chapter_batch_registry(state).subscribe_updates();
    };
    calls->start_chapter_batch = [](const AppState& state, const ChapterBatchStart& command) {
        return chapters::chapter_batch_registry(state).start_chapter_batch(
            state, command.product_id, command.document_id, command.root_node_id, command.replace_existing,
            command.include_descendants, command.instruction);
    };
    calls->fill_missing_chapters = [](const AppState& state, const ChapterBatchFillMissing& command) {
        return chapters::chapter_batch_registry(state).fill_missing_chapter_batch(state, command.product_id,
                                                                                  command.document_id);
    };
    calls->cancel_chapter_batch = [](const AppState& state, const std::string& batch_id) {
        return chapters::chapter_batch_registry(state).cancel_chapter_batch(state, batch_id);
    };
    calls->find_chapter_batch = [](const AppState& state, const std::string& batch_id) {
        return chapters::chapter_batch_registry(state).get_chapter_batch(batch_id);
    };

    // "exploration.batch.start", "exploration.batch.pause", "exploration.batch.resume", "exploration.batch.cancel"
    calls->start_exploration_batch = exploration::start_exploration_batch_view;
    calls->pause_exploration_batch = exploration::pause_exploration_batch_view;
    calls->resume_exploration_batch = exploration::resume_exploration_batch_view;
    calls->cancel_exploration_batch = exploration::cancel_exploration_batch_view;

    // "direct-write.start", "direct-write.cancel"
    calls->start_direct_write = [](const AppState& state, const ReplySender& replies, const DirectWriteStart& command) {
        direct_write::direct_write_service(state).start_direct_write(state, replies, command);
    };
    calls->cancel_direct_write = [](const AppState& state, const std::string& task_id) {
        return direct_write::direct_write_service(state).cancel_direct_write(state, task_id);
    };

    // The batch and direct-write starts read the product's docs folder: a
    // few of them per file system at once, the others wait without a
    // command thread (a share that hangs takes its lane's threads only).
    calls->docs_folder_lane = [](const AppState& state, std::int64_t product) {
        if (auto lane = folder_devices(state).lane(product, FolderDevices::Folder::docs)) return *lane;
        return "product:" + std::to_string(product);
    };
    // "outline.generate" reads the docs folder, walks the project folder
    // and waits for the agent and its model: it waits in the model's lane
    // of the product, beside both folders' file systems when either lies on
    // a share, so a share that hangs or a provider that never answers takes
    // that lane's threads only.
    calls->agent_lane = [](const AppState& state, std::int64_t product) {
        return model_lane_of_product(state, product, true);
    };
    // A batch's product, for the commands that name a batch (a resume reads
    // the docs folder and may ask the model); from memory only.
    calls->product_of_batch = [](const AppState& state,
                                 const std::string& batch_id) -> std::optional<std::int64_t> {
        if (const auto registry = find_feature_state<exploration::ExplorationBatchRegistry>(state)) {
            if (auto batch = exploration::lookup_exploration_batch(*registry, batch_id)) return batch->product_id;
        }
        if (auto batch = chapters::chapter_batch_registry(state).get_chapter_batch(batch_id)) return batch->product_id;
        return std::nullopt;
    };
    // The same wait as a request's for its lane: a command's line is a
    // request's line.
    calls->command_lanes = lanes ? ws::CommandLanes::sharing(std::move(lanes), connection_timeouts().gate)
                                 : ws::CommandLanes::make(2, connection_timeouts().gate);
    calls->lane_not_answering_code = lane_not_answering_code;

    // The replay of every new connection.
    calls->exploration_state = [](const AppState& state) {
        return exploration::exploration_service(state).exploration_state_snapshot();
    };
    calls->exploration_events = [](const AppState& state) {
        return exploration::exploration_service(state).exploration_events_since(std::nullopt, 0);
    };
    calls->active_exploration_batch = exploration::active_exploration_batch_view;
    calls->current_direct_write = [](const AppState& state) -> std::optional<DirectWriteRunView> {
        const auto service = find_feature_state<direct_write::DirectWriteService>(state);
        if (!service) return std::nullopt;
        return service->current_direct_write_run();
    };
    return calls;
}

}  // namespace qorva
