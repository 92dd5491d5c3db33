// The one realtime hub of the process: services publish job events, every
// WebSocket client receives them, and events that describe one job's state
// are also kept as that job's latest snapshot for clients that connect later.
// Each feature builds its own events from its own view records and hands the
// hub their JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "realtime/broadcast.hpp"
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

}  // namespace qorva
