#include "services/docs_export/jobs.hpp"

#include <algorithm>

#include "core/app_state.hpp"
#include "core/view_json.hpp"

namespace qorva::docs_export {

std::string_view status_text(DocsExportStatus status) {
    switch (status) {
        case DocsExportStatus::queued: return "queued";
        case DocsExportStatus::running: return "running";
        case DocsExportStatus::succeeded: return "succeeded";
        case DocsExportStatus::failed: return "failed";
    }
    return "failed";
}

std::string_view stage_text(DocsExportStage stage) {
    switch (stage) {
        case DocsExportStage::preparing: return "preparing";
        case DocsExportStage::rendering: return "rendering";
        case DocsExportStage::packaging: return "packaging";
        case DocsExportStage::completed: return "completed";
        case DocsExportStage::failed: return "failed";
    }
    return "failed";
}

Json DocsExportJobView::to_json() const {
    Json out = Json::object();
    out["id"] = id;
    out["productId"] = product_id;
    out["language"] = language;
    out["defaultTheme"] = default_theme;
    out["basePath"] = base_path;
    out["includeWebsite"] = include_website;
    out["status"] = status_text(status);
    out["stage"] = stage_text(stage);
    out["progress"] = progress;
    out["fileName"] = nullable(file_name);
    out["errorCode"] = nullable(error_code);
    out["errorMessage"] = nullable(error_message);
    return out;
}

DocsExportService::DocsExportService(std::shared_ptr<RealtimeHub> hub, std::weak_ptr<TaskExecutor>, Clock clock)
    : hub_(std::move(hub)),
      clock_(std::move(clock)),
      slots_(Lanes::make(kMaxRunningExports, {.member = [counted = counted_in_all_](std::string_view lane) {
                                                     std::lock_guard lock(counted->mutex);
                                                     return !counted->counted || counted->counted(lane);
                                                 },
                                                 .cap = kMaxRunningExports,
                                                 .refuse_surplus = false})) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

void publish_docs_export_updated(RealtimeHub& hub, const DocsExportJobView& job) {
    jobs::publish_job_updated(hub, kDocsExportJobs, job.id, job.to_json());
}

void DocsExportService::publish(const DocsExportJobView& view) {
    if (hub_) publish_docs_export_updated(*hub_, view);
}

void DocsExportService::prune_locked(std::chrono::steady_clock::time_point now) {
    std::erase_if(jobs_, [&](const auto& entry) {
        const auto& finished = entry.second.finished_at;
        return finished && now - *finished >= kFinishedJobLifetime;
    });
}

DocsExportJobView DocsExportService::create_job(const DocsExportSettings& settings) {
    const std::uint64_t number = next_id_.fetch_add(1);
    Job job;
    job.view.id = "docs-export-" + std::to_string(number);
    job.view.product_id = settings.product_id;
    job.view.language = settings.language;
    job.view.default_theme = settings.default_theme;
    job.view.base_path = settings.base_path;
    job.view.include_website = settings.include_website;
    DocsExportJobView view = job.view;
    {
        std::lock_guard lock(mutex_);
        prune_locked(clock_());
        jobs_.emplace(view.id, std::move(job));
    }
    publish(view);
    return view;
}

DocsExportService::Job& DocsExportService::find_locked(std::int64_t product_id, const std::string& job_id) {
    prune_locked(clock_());
    const auto it = jobs_.find(job_id);
    if (it == jobs_.end() || it->second.view.product_id != product_id) throw not_found("docs.exportNotFound");
    return it->second;
}

DocsExportJobView DocsExportService::get_job(std::int64_t product_id, const std::string& job_id) {
    std::lock_guard lock(mutex_);
    return find_locked(product_id, job_id).view;
}

DocsExportArchive DocsExportService::archive(std::int64_t product_id, const std::string& job_id) {
    std::lock_guard lock(mutex_);
    const Job& job = find_locked(product_id, job_id);
    if (job.view.status != DocsExportStatus::succeeded) throw conflict("docs.exportNotReady");
    if (!job.archive) throw not_found("docs.exportNotFound");
    return *job.archive;
}

// Like the floor's guarded patch: only a queued or running job changes, so
// a late report (a settle after the job has ended) never overwrites its end.
template <class Change>
void DocsExportService::change_job(const std::string& job_id, Change&& change) {
    std::optional<DocsExportJobView> view;
    {
        std::lock_guard lock(mutex_);
        const auto it = jobs_.find(job_id);
        if (it == jobs_.end() || it->second.finished_at) return;
        change(it->second);
        view = it->second.view;
    }
    publish(*view);
}

void DocsExportService::mark_running(const std::string& job_id) {
    change_job(job_id, [](Job& job) { job.view.status = DocsExportStatus::running; });
}

void DocsExportService::update_progress(const std::string& job_id, DocsExportStage stage, unsigned progress) {
    change_job(job_id, [&](Job& job) {
        job.view.status = DocsExportStatus::running;
        job.view.stage = stage;
        job.view.progress = static_cast<std::uint8_t>(std::min(progress, 99u));
    });
}

void DocsExportService::complete(const std::string& job_id, DocsExportArchive archive) {
    const auto now = clock_();
    change_job(job_id, [&](Job& job) {
        job.view.status = DocsExportStatus::succeeded;
        job.view.stage = DocsExportStage::completed;
        job.view.progress = 100;
        job.view.file_name = archive.file_name;
        job.view.error_code.reset();
        job.view.error_message.reset();
        job.archive = std::move(archive);
        job.finished_at = now;
    });
}

void DocsExportService::fail(const std::string& job_id, const ApiError& error) {
    const auto now = clock_();
    change_job(job_id, [&](Job& job) {
        job.view.status = DocsExportStatus::failed;
        job.view.stage = DocsExportStage::failed;
        job.view.error_code = error.code();
        job.view.error_message = error.message_with_reason();
        job.finished_at = now;
    });
}

void DocsExportService::count_in_all(std::function<bool(std::string_view lane)> counted) {
    std::lock_guard lock(counted_in_all_->mutex);
    counted_in_all_->counted = std::move(counted);
}

std::shared_ptr<Lanes::Waiter> DocsExportService::queue_export(const std::string& lane, std::size_t bound,
                                                               StartExport start, Lanes::Rekey rekey) {
    auto entry = slots_->enter(lane, bound, std::move(rekey),
                               [slots = slots_, start](const std::shared_ptr<Lanes::Waiter>& waiter) {
                                   start(slots->take(waiter));
                               });
    if (entry.pass) start(std::move(entry.pass));
    return entry.waiter;
}

std::shared_ptr<DocsExportService> docs_export_service(const AppState& state) {
    return find_feature_state<DocsExportService>(state);
}

}  // namespace qorva::docs_export
