/*
 * Generates the chapters of many outline nodes as one background batch that can be cancelled. A
 * start reads the outline and the written chapters, chooses the target nodes, registers the batch
 * and hands a job to run_chapter_batch, which takes the targets one after another. The registry's
 * entries are shared by callers and workers, so they are read and changed under its mutex, and
 * copies of changed batches are published after it is released. A cancel ends the batch's status
 * at once and leaves a flag that the worker polls. Finished batches stay readable for a while and
 * are dropped when a later batch is created.
 */
#include "services/chapters/batch/batch.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <unordered_map>

#include "core/text.hpp"
#include "services/chapters/batch/fill_missing.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/task_executor.hpp"
#include "core/tasks.hpp"
#include "services/chapters/generation/generation_task.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/chapters/records/operations.hpp"
#include "services/docs_store/layout.hpp"
#include "services/jobs/task.hpp"
#include "services/products/folders/real_folders.hpp"
#include "services/products/records/find_product.hpp"
#include "project_folder/folder_lane.hpp"

namespace qorva::chapters {
namespace {

using namespace std::chrono_literals;

constexpr auto kPollInterval = 100ms;
// How long a node may have neither a chapter file nor a registered task
// before the worker gives up on it.
constexpr auto kVanishedGrace = 2s;

std::string next_batch_id() {
    // The counter separates batches created in the same millisecond, as in "batch-1000-1" and
    // "batch-1000-2". It starts again with the process, and the time part then keeps new ids apart
    // from earlier ones.
    static std::atomic<std::uint64_t> sequence{0};
    const auto n = sequence.fetch_add(1) + 1;
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return "batch-" + std::to_string(millis) + "-" + std::to_string(n);
}

// What a batch's start reads of the product's docs folder: its outline,
// checked against the document the caller means, and the nodes whose
// chapter is written.
struct BatchSource {
    docs_store::OutlineDocument outline;
    std::set<std::int64_t> written;
};

// Read on a thread of the lane of the docs folder's file system, never on
// the caller's (a WebSocket command's or a request's, which others need): a
// share that stops answering holds only its lane's few threads, and the
// caller gives the read up with 504 "docs.folderNotAnswering" once the
// folder has kept quiet for its quiet limit, or at once while every thread
// of that lane still waits on it. A slow share that answers each call is
// waited for. The lane is told from the path's text and the mount table,
// so the caller never touches the folder itself; a request's reads take
// as many of the lane's threads as they may, so a long export's copies on
// the same file system never keep a start out.
BatchSource read_batch_source(const AppState& state, std::int64_t product_id, std::int64_t document_id) {
    // The product is looked up on the caller's thread; the reads of the docs folder happen inside
    // the lane below.
    const db::ProductRow product = find_product(state, product_id);
    const std::filesystem::path root = docs_store::project_docs_root(state, product);
    FolderLaneWait wait = docs_folder_lane_wait(FolderWait{.quiet_limit = folder_quiet_limit(), .folder = root.string()});
    wait.threads = kFolderReadThreads;
    // The lane's thread may outlive this call (a folder that stopped
    // answering): it holds copies of its own.
    const auto source = std::make_shared<BatchSource>();
    run_in_file_system_lane(folder_lane_key(root), wait, [state, product, document_id, source](const auto&) {
        const auto paths = docs_store::resolve_project_docs_paths(state, product);
        auto outline = docs_store::load_docs_outline(paths.root);
        if (!outline) throw not_found("outline.nodeNotFound");
        // The outline can have been replaced since the caller loaded it. Its id is compared before
        // the chapter files are listed, so node ids are not applied to a different document.
        if (outline->id != document_id) throw bad_request("chapterBatch.documentMismatch");
        source->written = collect_written_chapter_node_ids(docs_store::list_chapter_files(paths));
        source->outline = std::move(*outline);
    });
    // Reached once the lane's work has ended normally; a read that was given up leaves by
    // exception and its half-filled result is not touched.
    return std::move(*source);
}

// Walks the flat node list depth first, so a chapter comes before its subchapters and siblings
// keep the order of the list. The caller's list must stay unchanged during the walk, because
// parent is a reference into it.
void collect_children(const std::vector<docs_store::OutlineNode>& nodes, const docs_store::OutlineNode& parent,
                      bool replace_existing, const std::set<std::int64_t>& written, std::vector<std::int64_t>& out) {
    for (const auto& child : nodes) {
        // Requiring the next level as well as the parent id makes the level rise with each
        // recursion, so the walk ends even if parent ids form a circle.
        if (child.parent_id != parent.id || child.level != parent.level + 1) continue;
        // Skipping before the recursion cuts off the whole branch: the children of an excluded or
        // removed node are not collected either.
        if (child.excluded || child.change_kind == "removed") continue;
        // A written chapter is left out itself, but the walk goes on below it. With 2 written and
        // its children 2.1 and 2.2 unwritten, the targets are 2.1 and 2.2.
        if (replace_existing || !written.contains(child.id)) out.push_back(child.id);
        collect_children(nodes, child, replace_existing, written, out);
    }
}

}  // namespace

std::set<std::int64_t> collect_written_chapter_node_ids(const std::vector<docs_store::ChapterRecord>& chapters) {
    std::set<std::int64_t> written;
    for (const auto& chapter : chapters) {
        // A chapter whose file holds nothing but white space counts as missing, so a batch that
        // does not replace existing chapters still generates it.
        if (chapter.markdown && !trim_white_space(*chapter.markdown).empty()) written.insert(chapter.node_id);
    }
    return written;
}

std::vector<std::int64_t> collect_chapter_batch_nodes(const std::vector<docs_store::OutlineNode>& nodes,
                                                      std::int64_t root_node_id, bool replace_existing,
                                                      bool include_descendants,
                                                      const std::set<std::int64_t>& written) {
    std::vector<std::int64_t> out;
    const auto root = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == root_node_id; });
    if (root == nodes.end()) return out;
    // This decides about the root node alone. When it is left out, its descendants are still
    // considered below if they were asked for.
    if (!root->excluded && root->change_kind != "removed" && (replace_existing || !written.contains(root->id))) {
        out.push_back(root->id);
    }
    if (include_descendants) collect_children(nodes, *root, replace_existing, written, out);
    return out;
}

std::shared_ptr<ChapterBatchRegistry> init_chapter_batch_registry() {
    // The registry must be owned by a shared pointer, because create_chapter_batch calls
    // shared_from_this to keep it alive for the job.
    return std::make_shared<ChapterBatchRegistry>();
}

ChapterBatchRegistry& chapter_batch_registry(const AppState& state) {
    return feature_state<ChapterBatchRegistry>(state, "chapter batch registry");
}

// Records when a batch reached a final status; the caller holds mutex_. The first time is kept, so
// later changes to a finished batch do not prolong its stay. The steady clock keeps the retention
// independent of changes to the system time.
void ChapterBatchRegistry::note_final(Entry& entry) {
    if (is_final_batch_status(entry.batch.status) && !entry.final_since) {
        entry.final_since = std::chrono::steady_clock::now();
    }
}

void ChapterBatchRegistry::prune_finished_locked() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(batches_, [&](const auto& item) {
        const auto& since = item.second.final_since;
        // A batch without a final time is still queued or running and stays, however old it is.
        return since && now - *since > kFinishedRetention;
    });
}

// Applies one change to a batch under the lock, stamps it and publishes the result. The change
// returns false to leave the batch alone, and then nothing is stamped or published; an unknown
// batch gives false too. The change runs with mutex_ held, so it must not call registry methods
// that take it.
template <class Change>
bool ChapterBatchRegistry::change_batch(const std::string& batch_id, Change&& change) {
    ChapterBatch copy;
    {
        std::lock_guard lock(mutex_);
        const auto found = batches_.find(batch_id);
        if (found == batches_.end() || !change(found->second.batch)) return false;
        found->second.batch.updated_at = utc_now_text();
        note_final(found->second);
        copy = found->second.batch;
    }
    // The copy is published after the lock is released, so publishing does not hold up other users
    // of the registry.
    publish(copy);
    return true;
}

ChapterBatch ChapterBatchRegistry::create_chapter_batch(const AppState& state, std::int64_t product_id,
                                                        std::int64_t document_id, std::int64_t root_node_id,
                                                        bool replace_existing, bool include_descendants,
                                                        const std::optional<std::string>& instruction,
                                                        const std::vector<std::int64_t>& targets) {
    ChapterBatch batch;
    batch.id = next_batch_id();
    batch.product_id = product_id;
    batch.document_id = document_id;
    batch.root_node_id = root_node_id;
    batch.replace_existing = replace_existing;
    batch.include_descendants = include_descendants;
    batch.instruction = instruction;
    // With nothing to generate the batch is born finished: it is registered and published, but no
    // job is started for it.
    batch.status = targets.empty() ? "succeeded" : "queued";
    batch.targets = targets;
    batch.created_at = batch.updated_at = utc_now_text();
    {
        std::lock_guard lock(mutex_);
        prune_finished_locked();
        Entry entry{batch, std::nullopt};
        // A batch without targets is final already and will see no further change, so its
        // retention has to start here.
        note_final(entry);
        // The entry must exist before the job starts: the worker's first step looks the batch up
        // and gives up if it is unknown.
        batches_[batch.id] = std::move(entry);
    }
    publish(batch);
    if (!targets.empty()) {
        // The steps hold their own copies of the state, the id and the targets, since the job goes
        // on after this call has returned.
        jobs::start_job(state, kChapterBatchJobs, batch.id,
                        {.steps = [state, registry = shared_from_this(), id = batch.id,
                                   targets](const CancellationToken& stop) {
                             run_chapter_batch(state, registry, id, targets, stop);
                         },
                         // The server is stopping: nothing will run the batch.
                         .unstarted = [&] {
                             change_batch(batch.id, [&](ChapterBatch& current) {
                                 current.cancel_requested = true;
                                 current.status = "cancelled";
                                 // Brings the cancelled status into the batch returned below, so
                                 // the caller is not told that it is still queued.
                                 batch = current;
                                 return true;
                             });
                         }});
    }
    return batch;
}

ChapterBatch ChapterBatchRegistry::start_chapter_batch(const AppState& state, std::int64_t product_id,
                                                       std::int64_t document_id, std::int64_t root_node_id,
                                                       bool replace_existing, bool include_descendants,
                                                       const std::optional<std::string>& instruction) {
    const auto source = read_batch_source(state, product_id, document_id);
    const auto& root = find_outline_node(source.outline, root_node_id);
    // The outline's root node cannot start a batch. The home node can, but just for its own
    // chapter and not together with its descendants.
    if (root.kind == "root" || (root.kind == "home" && include_descendants)) {
        throw bad_request("chapterBatch.unsupportedLevel");
    }
    const auto targets = collect_chapter_batch_nodes(source.outline.nodes, root_node_id, replace_existing,
                                                     include_descendants, source.written);
    return create_chapter_batch(state, product_id, document_id, root_node_id, replace_existing, include_descendants,
                                instruction, targets);
}

ChapterBatch ChapterBatchRegistry::fill_missing_chapter_batch(const AppState& state, std::int64_t product_id,
                                                              std::int64_t document_id) {
    const auto source = read_batch_source(state, product_id, document_id);
    const auto targets = collect_fill_missing_nodes(source.outline.nodes, source.written);
    // The targets are already chosen from the whole outline, so this id merely gives the batch a
    // node to be shown under: the home node, else the first node that is not the root, else 0.
    std::int64_t root_node_id = 0;
    const auto& nodes = source.outline.nodes;
    if (auto home = std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.kind == "home"; });
        home != nodes.end()) {
        root_node_id = home->id;
    } else if (auto first = std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.kind != "root"; });
               first != nodes.end()) {
        root_node_id = first->id;
    }
    return create_chapter_batch(state, product_id, document_id, root_node_id, false, true, std::nullopt, targets);
}

// Cancels in two steps: the registry entry becomes final under the lock, then the chapter being
// generated is cancelled outside it. A batch that has already ended is returned as it is, without
// being stamped or published again.
ChapterBatch ChapterBatchRegistry::cancel_chapter_batch(const AppState& state, const std::string& batch_id) {
    ChapterBatch copy;
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        const auto found = batches_.find(batch_id);
        if (found == batches_.end()) throw not_found("chapterBatch.notFound");
        auto& batch = found->second.batch;
        if (!is_final_batch_status(batch.status)) {
            batch.cancel_requested = true;
            batch.status = "cancelled";
            batch.updated_at = utc_now_text();
            note_final(found->second);
            changed = true;
        }
        copy = batch;
    }
    if (!changed) return copy;
    publish(copy);
    // No node is named between two chapters or while a generation is just being started. In the
    // second case the worker sees the flag after its start call and cancels that chapter itself.
    if (copy.current_node_id) {
        try {
            cancel_chapter_generation(state, copy.product_id, *copy.current_node_id);
        } catch (const std::exception&) {
            // The batch is cancelled either way; the chapter keeps what it had.
        }
    }
    // The batch is read again because the worker may have changed it while the chapter was being
    // cancelled.
    if (auto current = get_chapter_batch(batch_id)) return *current;
    throw not_found("chapterBatch.notFound");
}

std::optional<ChapterBatch> ChapterBatchRegistry::get_chapter_batch(const std::string& batch_id) {
    std::lock_guard lock(mutex_);
    const auto found = batches_.find(batch_id);
    if (found == batches_.end()) return std::nullopt;
    return found->second.batch;
}

// Finds the unfinished batch that covers a node, so that it can be shown at that node. Among
// several the latest created wins, and the larger id decides between equal times.
std::optional<ChapterBatch> ChapterBatchRegistry::get_active_chapter_batch(std::int64_t product_id,
                                                                           std::int64_t document_id,
                                                                           std::int64_t node_id) {
    std::lock_guard lock(mutex_);
    const ChapterBatch* best = nullptr;
    for (const auto& [id, entry] : batches_) {
        const auto& batch = entry.batch;
        if (batch.product_id != product_id || batch.document_id != document_id) continue;
        if (batch.status != "queued" && batch.status != "running") continue;
        // The whole target list is searched, so a node whose chapter is already done still belongs
        // to the batch while the batch runs.
        if (std::find(batch.targets.begin(), batch.targets.end(), node_id) == batch.targets.end()) continue;
        if (!best || batch.created_at > best->created_at ||
            (batch.created_at == best->created_at && batch.id > best->id)) {
            best = &batch;
        }
    }
    if (!best) return std::nullopt;
    // The pointer leads into the map, so the batch is copied while the lock is still held.
    return *best;
}

bool ChapterBatchRegistry::is_cancel_requested(const std::string& batch_id) {
    std::lock_guard lock(mutex_);
    const auto found = batches_.find(batch_id);
    // An unknown batch counts as cancelled, so a worker whose entry is gone stops instead of
    // generating chapters nobody can follow.
    return found == batches_.end() || found->second.batch.cancel_requested;
}

void ChapterBatchRegistry::count_failure(const std::string& batch_id) {
    change_batch(batch_id, [](ChapterBatch& batch) {
        ++batch.failed;
        return true;
    });
}

namespace {

// Cancelled means that this one chapter was cancelled. Stop means that the wait itself ended,
// because the batch was cancelled or the server is stopping.
enum class NodeOutcome { Succeeded, Failed, Cancelled, Stop };

// Polls the node's chapter as the interface shows it until it has ended.
NodeOutcome wait_for_node(const AppState& state, ChapterBatchRegistry& registry, const std::string& batch_id,
                          std::int64_t product_id, std::int64_t node_id, const CancellationToken& stop) {
    // When the node was first seen with neither a file nor a task.
    auto vanished_since = std::chrono::steady_clock::time_point::max();
    while (true) {
        // Asked first in each round, so a cancelled batch ends the wait even if the chapter has
        // finished in the meantime.
        if (stop.is_cancelled() || registry.is_cancel_requested(batch_id)) return NodeOutcome::Stop;
        std::optional<ChapterView> view;
        try {
            view = get_chapter_view(state, docs_store::load_project_docs_store(state, product_id), node_id);
        } catch (const std::exception&) {
            // A read that throws is not tried again: the node counts as failed and the batch goes
            // on with the next one.
            return NodeOutcome::Failed;
        }
        if (view && view->status == "succeeded") return NodeOutcome::Succeeded;
        if (view && view->status == "cancelled") return NodeOutcome::Cancelled;
        // Success and cancellation are handled above, so a status that is no longer active means
        // failure here.
        if (view && !is_active_chapter_status(view->status)) return NodeOutcome::Failed;
        // A missing view alone proves nothing, because a running task may not have written its
        // file yet. The grace period counts while both the view and the task are missing.
        if (!view && !state.tasks->is_running(kChapterTaskKind, chapter_task_id(node_id))) {
            // Removed while nothing generates it: it will not come back.
            const auto now = std::chrono::steady_clock::now();
            // The first such round sets the start, so the difference below is 0. At one poll every
            // 100 ms it takes about twenty rounds in a row to reach the two seconds.
            if (vanished_since == std::chrono::steady_clock::time_point::max()) vanished_since = now;
            if (now - vanished_since >= kVanishedGrace) return NodeOutcome::Failed;
        } else {
            // A sign of life starts the grace period afresh, so short gaps do not add up.
            vanished_since = std::chrono::steady_clock::time_point::max();
        }
        stop.wait_for(std::chrono::duration_cast<std::chrono::milliseconds>(kPollInterval));
    }
}

}  // namespace

// The body of the batch's job. It keeps no counters of its own: progress goes through
// change_batch, so followers see each step. Chapters are generated strictly one after another, and
// the next one starts when the wait for the previous one has ended.
void run_chapter_batch(const AppState& state, std::shared_ptr<ChapterBatchRegistry> registry,
                       const std::string& batch_id, const std::vector<std::int64_t>& targets,
                       const CancellationToken& stop) {
    ChapterBatch batch;
    const bool started = registry->change_batch(batch_id, [&](ChapterBatch& current) {
        // The batch can be cancelled while it is still queued. Returning false then keeps
        // "running" from overwriting the final status.
        if (current.cancel_requested || current.status == "cancelled") return false;
        current.status = "running";
        // This copy supplies the product, document and instruction below, which stay the same
        // during the run. Counters and status in it grow stale and must be read from the registry.
        batch = current;
        return true;
    });
    if (!started) return;

    std::unordered_map<std::int64_t, std::optional<std::string>> goals;
    try {
        const auto paths = docs_store::load_project_docs_store(state, batch.product_id);
        if (const auto outline = docs_store::load_docs_outline(paths.root)) {
            for (const auto& node : outline->nodes) goals[node.id] = node.exploration_goal;
        }
    } catch (const std::exception&) {
        // Without goals the chapters are still generated.
    }

    // A server that stops ends the batch where it is; followers of its
    // updates see it end instead of waiting for it.
    const auto end_stopped = [&] {
        registry->change_batch(batch_id, [](ChapterBatch& current) {
            // A batch that was cancelled or finished just before the stop keeps the status it has.
            if (is_final_batch_status(current.status)) return false;
            current.status = "cancelled";
            return true;
        });
    };
    for (std::size_t i = 0; i < targets.size(); ++i) {
        const auto node_id = targets[i];
        if (stop.is_cancelled()) return end_stopped();
        // Nothing needs to be written here, since whoever set the flag has already made the status
        // final.
        if (registry->is_cancel_requested(batch_id)) return;
        const bool taken = registry->change_batch(batch_id, [&](ChapterBatch& current) {
            // Asked again under the lock, because a cancel can arrive after the check above.
            if (current.cancel_requested) return false;
            current.current_index = i;
            // Clears the previous node, so a cancel that arrives during the preparation is not
            // sent to a chapter that has already ended.
            current.current_node_id.reset();
            return true;
        });
        if (!taken) return;

        CreateChapterInput input;
        input.node_id = node_id;
        input.document_id = batch.document_id;
        input.mode = "auto";
        input.instruction = batch.instruction;
        if (const auto goal = goals.find(node_id); goal != goals.end()) input.exploration_goal = goal->second;
        // A stop that came while the node was being prepared must not start
        // (and write the record of) a generation the stop will never see.
        if (stop.is_cancelled()) return end_stopped();
        bool start_failed = false;
        try {
            start_chapter_generation(state, batch.product_id, input);
        } catch (const std::exception&) {
            // The failure is merely noted here. The node still has to be named and a cancel looked
            // for before it is counted.
            start_failed = true;
        }
        // The node is named current once its generation is asked for, so
        // whoever sees it named may cancel or stop it; a cancel that came
        // before is caught just below.
        registry->change_batch(batch_id, [&](ChapterBatch& current) {
            current.current_node_id = node_id;
            return true;
        });
        // Closes the gap before the node was named: a cancel in that time found no current node
        // and could not cancel its generation, so it is done here. A later cancel finds the node
        // named, and both sides may then ask for the same cancellation.
        if (registry->is_cancel_requested(batch_id)) {
            try {
                cancel_chapter_generation(state, batch.product_id, node_id);
            } catch (const std::exception&) {
            }
            return;
        }
        if (start_failed) {
            registry->count_failure(batch_id);
            // A chapter that could not be started does not end the batch; there is nothing to wait
            // for, so the next target follows.
            continue;
        }

        switch (wait_for_node(state, *registry, batch_id, batch.product_id, node_id, stop)) {
            case NodeOutcome::Stop:
                // A cancelled batch already has its final status; a stopping server has set none,
                // so it is written here.
                if (stop.is_cancelled()) end_stopped();
                return;
            case NodeOutcome::Succeeded:
                registry->change_batch(batch_id, [](ChapterBatch& current) {
                    ++current.succeeded;
                    return true;
                });
                break;
            case NodeOutcome::Cancelled:
                // Cancelling one chapter of a batch cancels the batch.
                registry->change_batch(batch_id, [](ChapterBatch& current) {
                    // The flag is set along with the status, because the checks for a cancelled
                    // batch read the flag. The remaining targets are not started.
                    current.cancel_requested = true;
                    current.status = "cancelled";
                    return true;
                });
                return;
            case NodeOutcome::Failed:
                // Failures are counted and do not stop the batch. With five targets of which two
                // fail, it ends as "succeeded" with succeeded 3 and failed 2.
                registry->count_failure(batch_id);
                break;
        }
    }

    registry->change_batch(batch_id, [](ChapterBatch& current) {
        // A cancel can arrive after the last chapter has ended. The status is tested under the
        // lock, so such a batch stays cancelled.
        if (current.status != "failed" && current.status != "cancelled") current.status = "succeeded";
        current.current_node_id.reset();
        return true;
    });
}

}  // namespace qorva::chapters
