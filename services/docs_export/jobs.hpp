// The docs export jobs of this run: an in-memory registry of jobs with their
// status, stage and progress, the finished archives, and the
// "docs-export.updated" events that let the interface follow a job.
//
// Jobs live in memory only, a kind on the job floor without a table: the
// floor registers, runs and settles their tasks, the registry keeps their
// records. Their finished archives live on disk (see export_folder.hpp). A
// finished job (succeeded or failed) and its archive are dropped once they
// have been finished for kFinishedJobLifetime, so a long-running server does
// not keep every archive it ever built.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/lanes.hpp"
#include "services/docs_export/options.hpp"
#include "services/jobs/job.hpp"

namespace qorva {
struct AppState;
class RealtimeHub;
class TaskExecutor;
}  // namespace qorva

namespace qorva::docs_export {

inline constexpr std::chrono::seconds kFinishedJobLifetime{900};
// Exports that run at once. Each renders in a Node process of its own, and
// forty at once starve one another into time-outs; the others wait, still
// "queued", and start in the order they came.
inline constexpr std::size_t kMaxRunningExports = 4;
// Exports of docs folders on one share (a file system that may not answer)
// that run at once: a slow share's exports leave the other slots to the
// other file systems. A local disk's may take every slot.
inline constexpr std::size_t kExportsPerShare = 2;

inline constexpr jobs::JobKind kDocsExportJobs{.name = "docs-export", .table = {}, .log_target = kLogTarget};

enum class DocsExportStatus { queued, running, succeeded, failed };
enum class DocsExportStage { preparing, rendering, packaging, completed, failed };

std::string_view status_text(DocsExportStatus status);
std::string_view stage_text(DocsExportStage stage);

struct ArchiveFile;

// A finished archive. Its file is shared between the job and every answer
// that sends it, and removed once none of them holds it any more.
struct DocsExportArchive {
    std::string file_name;
    std::shared_ptr<const ArchiveFile> file;
};

// A job as the routes and events show it (never its archive).
struct DocsExportJobView {
    std::string id;
    std::int64_t product_id = 0;
    std::string language;
    std::string default_theme;
    std::string base_path;
    bool include_website = false;
    DocsExportStatus status = DocsExportStatus::queued;
    DocsExportStage stage = DocsExportStage::preparing;
    std::uint8_t progress = 0;
    std::optional<std::string> file_name;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;

    Json to_json() const;
};

inline Json to_json(const DocsExportJobView& view) { return view.to_json(); }

// Stores "docs-export.updated" as the job's latest snapshot ("docs-export:" + id), which a
// reconnecting client replays, and broadcasts it.
void publish_docs_export_updated(RealtimeHub& hub, const DocsExportJobView& job);

class DocsExportService {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `hub` may be null (no events); `clock` replaces the steady clock in tests.
    // The executor is no longer used: the job floor posts the exports on the
    // state's background executor. It stays for the constructions that name it.
    explicit DocsExportService(std::shared_ptr<RealtimeHub> hub, std::weak_ptr<TaskExecutor> /*executor*/ = {},
                               Clock clock = {});

    // Inserts a queued job and publishes it; drops finished jobs past their lifetime first.
    DocsExportJobView create_job(const DocsExportSettings& settings);

    // 404 "docs.exportNotFound" for an unknown id or another product's job.
    DocsExportJobView get_job(std::int64_t product_id, const std::string& job_id);
    // Also 409 "docs.exportNotReady" unless the job has succeeded.
    DocsExportArchive archive(std::int64_t product_id, const std::string& job_id);

    // Changes reported by a running job; an unknown id changes nothing, nor
    // does one for a job that has ended already (it keeps its outcome).
    void mark_running(const std::string& job_id);
    // Progress above 99 shows 99: only completion shows 100.
    void update_progress(const std::string& job_id, DocsExportStage stage, unsigned progress);
    void complete(const std::string& job_id, DocsExportArchive archive);
    void fail(const std::string& job_id, const ApiError& error);

    // The export slots (core/lanes.hpp): a lane per file system of the docs
    // folders, `bound` of one at once and kMaxRunningExports in all, given
    // in the order the exports came. A slot is held from an
    // export's start to its end (its Slot), then handed on to the next.
    // queue_export calls `start` with the slot at once when one is free,
    // else later on the thread that frees one, and answers the export's
    // place in the line then (see Lanes::deadline, stop_waiting).
    using Slot = Lanes::Pass;
    using StartExport = std::function<void(Slot)>;
    // `rekey` tells the export's lane as of now: a share mounted over its
    // docs folder moves a queued or running export into the share's lane,
    // so it holds none of the local disk's slots.
    std::shared_ptr<Lanes::Waiter> queue_export(const std::string& lane, std::size_t bound, StartExport start,
                                                Lanes::Rekey rekey = {});
    Lanes& slots() const { return *slots_; }
    // Which slots' lanes count toward the kMaxRunningExports of all: those
    // of the docs folders that answer locally (and the ones not placed). An
    // export on a share is bounded by its share's lane alone, so exports
    // held by a share that stopped answering, once counted there, never
    // keep a local product's export from a slot. Unset: every lane counts.
    // Called under the slots' lock: memory only.
    void count_in_all(std::function<bool(std::string_view lane)> counted);

private:
    struct Job {
        DocsExportJobView view;
        std::optional<DocsExportArchive> archive;
        std::optional<std::chrono::steady_clock::time_point> finished_at;
    };

    template <class Change>
    void change_job(const std::string& job_id, Change&& change);
    void publish(const DocsExportJobView& view);
    void prune_locked(std::chrono::steady_clock::time_point now);
    Job& find_locked(std::int64_t product_id, const std::string& job_id);

    std::shared_ptr<RealtimeHub> hub_;
    Clock clock_;
    std::mutex mutex_;
    std::map<std::string, Job> jobs_;
    struct CountedInAll {
        std::mutex mutex;
        std::function<bool(std::string_view)> counted;
    };
    const std::shared_ptr<CountedInAll> counted_in_all_ = std::make_shared<CountedInAll>();
    const std::shared_ptr<Lanes> slots_;
    std::atomic<std::uint64_t> next_id_{1};
};

// The state's export jobs; null when start-up put none.
std::shared_ptr<DocsExportService> docs_export_service(const AppState& state);

// The reporting side a build holds: the service and the job id.
struct DocsExportProgress {
    DocsExportService* service = nullptr;
    std::string job_id;

    void report(DocsExportStage stage, unsigned progress) const {
        if (service != nullptr) service->update_progress(job_id, stage, progress);
    }
};

}  // namespace qorva::docs_export
