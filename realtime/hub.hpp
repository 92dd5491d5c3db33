// The one realtime hub of the process: services publish job events, every
// WebSocket client receives them, and events that describe one job's state
// are also kept as that job's latest snapshot for clients that connect later.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "realtime/broadcast.hpp"
#include "realtime/payloads.hpp"
#include "core/json.hpp"

namespace qorva {

// An event as published: its JSON value and, written once for every
// connection, its wire text.
struct RealtimeEvent {
    Json value;
    std::string wire;
};
using RealtimeEventPtr = std::shared_ptr<const RealtimeEvent>;
using HubReceiver = BroadcastReceiver<RealtimeEventPtr>;

RealtimeEventPtr make_realtime_event(Json value);

class RealtimeHub {
public:
    static constexpr std::size_t kChannelCapacity = 64;

    RealtimeHub();
    ~RealtimeHub();
    RealtimeHub(const RealtimeHub&) = delete;
    RealtimeHub& operator=(const RealtimeHub&) = delete;

    // Stores the event under `key` (replacing the earlier one) and broadcasts
    // it, both under the store's lock, so a listing never holds an older state
    // than a subscriber has been sent.
    void publish_task_snapshot(const std::string& key, Json event);
    // Broadcasts without storing; lost when nobody listens.
    void broadcast(Json event);

    std::vector<Json> list_task_snapshots() const;
    std::vector<RealtimeEventPtr> list_snapshot_events() const;

    HubReceiver subscribe();
    std::size_t subscriber_count() const;

private:
    mutable std::shared_mutex snapshots_mutex_;
    std::unordered_map<std::string, RealtimeEventPtr> snapshots_;
    BroadcastChannel<RealtimeEventPtr> channel_;
};

std::shared_ptr<RealtimeHub> realtime_hub_new();

void publish_subdomain_updated(RealtimeHub& hub, std::int64_t product_id, const std::optional<SubdomainView>& subdomain);
void publish_docs_export_updated(RealtimeHub& hub, const DocsExportJobView& job);
void publish_exploration_toolbar_state(RealtimeHub& hub, const ExplorationStateView& session);
void publish_publish_job_updated(RealtimeHub& hub, const JobView& job);
void publish_direct_write_updated(RealtimeHub& hub, const DirectWriteRunView& task);
void publish_custom_domain_updated(RealtimeHub& hub, std::int64_t product_id,
                                   const std::optional<CustomDomainView>& binding);
void publish_project_clone_updated(RealtimeHub& hub, const ProjectCloneJobView& job);
void publish_exploration_batch_updated(RealtimeHub& hub, const ExplorationBatchView& batch);
void publish_exploration_event(RealtimeHub& hub, std::optional<std::int64_t> session_id,
                               const ExplorationEventView& event);
void publish_screenshot_refresh_updated(RealtimeHub& hub, const ScreenshotRefreshJobView& job);

}  // namespace qorva
