#include "realtime/hub.hpp"

#include <mutex>

namespace qorva {

RealtimeEventPtr make_realtime_event(Json value) {
    auto event = std::make_shared<RealtimeEvent>();
    event->wire = to_wire_text(value);
    event->value = std::move(value);
    return event;
}

RealtimeHub::RealtimeHub() : channel_(kChannelCapacity) {}
RealtimeHub::~RealtimeHub() { channel_.close(); }

void RealtimeHub::publish_task_snapshot(const std::string& key, Json event) {
    auto prepared = make_realtime_event(std::move(event));
    std::unique_lock lock(snapshots_mutex_);
    snapshots_.insert_or_assign(key, prepared);
    channel_.send(std::move(prepared));
}

void RealtimeHub::broadcast(Json event) { channel_.send(make_realtime_event(std::move(event))); }

std::vector<Json> RealtimeHub::list_task_snapshots() const {
    std::vector<Json> out;
    for (const auto& event : list_snapshot_events()) out.push_back(event->value);
    return out;
}

std::vector<RealtimeEventPtr> RealtimeHub::list_snapshot_events() const {
    std::shared_lock lock(snapshots_mutex_);
    std::vector<RealtimeEventPtr> out;
    out.reserve(snapshots_.size());
    for (const auto& [key, event] : snapshots_) out.push_back(event);
    return out;
}

HubReceiver RealtimeHub::subscribe() { return channel_.subscribe(); }

std::size_t RealtimeHub::subscriber_count() const { return channel_.receiver_count(); }

std::shared_ptr<RealtimeHub> realtime_hub_new() { return std::make_shared<RealtimeHub>(); }

namespace {

template <class T>
Json nullable_record(const std::optional<T>& record) {
    return record ? to_json(*record) : Json(nullptr);
}

}  // namespace

void publish_subdomain_updated(RealtimeHub& hub, std::int64_t product_id, const std::optional<SubdomainView>& subdomain) {
    hub.publish_task_snapshot(
        "subdomain:" + std::to_string(product_id),
        Json{{"type", "subdomain.updated"}, {"productId", product_id}, {"subdomain", nullable_record(subdomain)}});
}

void publish_docs_export_updated(RealtimeHub& hub, const DocsExportJobView& job) {
    hub.publish_task_snapshot("docs-export:" + job.id, Json{{"type", "docs-export.updated"}, {"job", to_json(job)}});
}

void publish_exploration_toolbar_state(RealtimeHub& hub, const ExplorationStateView& session) {
    hub.broadcast(Json{{"type", "exploration.toolbar-state"}, {"session", to_json(session)}});
}

void publish_publish_job_updated(RealtimeHub& hub, const JobView& job) {
    hub.publish_task_snapshot("publish-job:" + std::to_string(job.id),
                              Json{{"type", "publish-job.updated"}, {"job", to_json(job)}});
}

void publish_direct_write_updated(RealtimeHub& hub, const DirectWriteRunView& task) {
    hub.broadcast(Json{{"type", "direct-write.updated"}, {"task", to_json(task)}});
}

void publish_custom_domain_updated(RealtimeHub& hub, std::int64_t product_id,
                                   const std::optional<CustomDomainView>& binding) {
    hub.publish_task_snapshot(
        "custom-domain:" + std::to_string(product_id),
        Json{{"type", "custom-domain.updated"}, {"productId", product_id}, {"binding", nullable_record(binding)}});
}

void publish_project_clone_updated(RealtimeHub& hub, const ProjectCloneJobView& job) {
    hub.publish_task_snapshot("project-clone:" + job.id,
                              Json{{"type", "project-clone.updated"}, {"job", to_json(job)}});
}

void publish_exploration_batch_updated(RealtimeHub& hub, const ExplorationBatchView& batch) {
    hub.broadcast(Json{{"type", "exploration.batch.updated"}, {"batch", to_json(batch)}});
}

void publish_exploration_event(RealtimeHub& hub, std::optional<std::int64_t> session_id,
                               const ExplorationEventView& event) {
    hub.broadcast(Json{{"type", "exploration.event"},
                       {"sessionId", session_id ? Json(*session_id) : Json(nullptr)},
                       {"event", to_json(event)}});
}

void publish_screenshot_refresh_updated(RealtimeHub& hub, const ScreenshotRefreshJobView& job) {
    hub.publish_task_snapshot("screenshot-refresh:" + job.id,
                              Json{{"type", "screenshot-refresh.updated"}, {"job", to_json(job)}});
}

}  // namespace qorva
