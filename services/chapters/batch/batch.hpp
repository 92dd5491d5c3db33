// Chapter batches: the chapters of a node (and of its subtree) generated one
// node after another by one background worker per batch. Batches live in
// memory only, in the registry of the application state; every change is
// published whole on the registry's update channel.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/tasks.hpp"
#include "services/chapters/batch/batch_view.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/outline.hpp"
#include "services/jobs/job.hpp"

namespace qorva::chapters {

using ChapterBatch = ChapterBatchView;

class ChapterBatchRegistry final : public std::enable_shared_from_this<ChapterBatchRegistry> {
public:
    static constexpr std::size_t kUpdateCapacity = 64;

    // Finished batches are dropped once they have been final this long.
    static constexpr std::chrono::minutes kFinishedRetention{60};

    // A new receiver of the update channel.
    ChapterBatchReceiver subscribe_updates() { return updates_.subscribe(); }
    // 404 "product.notFound", "outline.nodeNotFound"; 400
    // "chapterBatch.documentMismatch", "chapterBatch.unsupportedLevel".
    ChapterBatch start_chapter_batch(const AppState& state, std::int64_t product_id, std::int64_t document_id,
                                     std::int64_t root_node_id, bool replace_existing, bool include_descendants,
                                     const std::optional<std::string>& instruction);
    // Every node of the document still without a written chapter.
    ChapterBatch fill_missing_chapter_batch(const AppState& state, std::int64_t product_id,
                                            std::int64_t document_id);
    // A final batch is answered unchanged; 404 "chapterBatch.notFound".
    ChapterBatch cancel_chapter_batch(const AppState& state, const std::string& batch_id);
    std::optional<ChapterBatch> get_chapter_batch(const std::string& batch_id);
    // The queued or running batch of the product and document holding the
    // node, the one created last.
    std::optional<ChapterBatch> get_active_chapter_batch(std::int64_t product_id, std::int64_t document_id,
                                                         std::int64_t node_id);

    // Registers a batch over `targets` and starts its worker; an empty batch
    // is "succeeded" at once and gets none.
    ChapterBatch create_chapter_batch(const AppState& state, std::int64_t product_id, std::int64_t document_id,
                                      std::int64_t root_node_id, bool replace_existing, bool include_descendants,
                                      const std::optional<std::string>& instruction,
                                      const std::vector<std::int64_t>& targets);

    // True also for a batch the registry does not hold: its worker must stop.
    bool is_cancel_requested(const std::string& batch_id);
    void count_failure(const std::string& batch_id);
    // Applies `change` to the batch under the lock, stamps and publishes it;
    // false (nothing done) when the batch is gone or `change` declines.
    template <class Change>
    bool change_batch(const std::string& batch_id, Change&& change);

private:
    struct Entry {
        ChapterBatch batch;
        std::optional<std::chrono::steady_clock::time_point> final_since;
    };
    void publish(const ChapterBatch& batch) { updates_.send(batch); }
    void prune_finished_locked();
    static void note_final(Entry& entry);

    std::mutex mutex_;
    std::map<std::string, Entry> batches_;
    BroadcastChannel<ChapterBatch> updates_{kUpdateCapacity};
};

std::shared_ptr<ChapterBatchRegistry> init_chapter_batch_registry();
// The registry of the state; 500 when start-up installed none.
ChapterBatchRegistry& chapter_batch_registry(const AppState& state);


// Node ids whose chapter has a body that is not blank.
std::set<std::int64_t> collect_written_chapter_node_ids(const std::vector<docs_store::ChapterRecord>& chapters);

// The root (unless excluded, removed, or written while not replacing) and,
// on request, its subtree in depth-first pre-order; an excluded or removed
// child hides its subtree, a written child only itself.
std::vector<std::int64_t> collect_chapter_batch_nodes(const std::vector<docs_store::OutlineNode>& nodes,
                                                      std::int64_t root_node_id, bool replace_existing,
                                                      bool include_descendants,
                                                      const std::set<std::int64_t>& written);

// The batches on the job floor: in memory only, their tasks run and
// cancelled there; the server's shut-down cancels a running one.
inline constexpr jobs::JobKind kChapterBatchJobs{.name = "chapterBatch",
                                                 .table = {},
                                                 .log_target = "qorva::services::chapters::batch"};
inline constexpr std::string_view kChapterBatchTaskKind = kChapterBatchJobs.name;

// The worker of one batch. Once `stop` is cancelled it starts no further
// chapter and ends the batch as cancelled.
void run_chapter_batch(const AppState& state, std::shared_ptr<ChapterBatchRegistry> registry,
                       const std::string& batch_id, const std::vector<std::int64_t>& targets,
                       const CancellationToken& stop = {});

}  // namespace qorva::chapters
