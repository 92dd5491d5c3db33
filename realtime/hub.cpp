/*
 * Turns a JSON value into one shared, read-only event whose wire text is written up front, then
 * sends that same pointer through a channel to the subscribers. Task events also replace the entry
 * stored under their key, and the listings copy out what is stored. A client that subscribes first
 * and lists afterwards finds a task event in the listing or is sent it, perhaps both.
 */
#include "realtime/hub.hpp"

#include <mutex>

#include "realtime/wire_text.hpp"

namespace qorva {

RealtimeEventPtr make_realtime_event(Json value) {
    auto event = std::make_shared<RealtimeEvent>();
    // The text must be taken first, because the next line moves value away.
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

}  // namespace qorva
