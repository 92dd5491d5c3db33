// Small builders shared by the batch tests.
#pragma once

#include <string>
#include <vector>

#include "realtime/hub.hpp"
#include "services/exploration/live/views.hpp"

namespace qorva::exploration::testing_batch {

// A batch "b" style record whose items "<id>-1", "<id>-2", … have the given statuses.
inline ExplorationBatchView make_batch(const std::string& id, const std::vector<std::string>& statuses) {
    ExplorationBatchView batch;
    batch.id = id;
    batch.plan_id = "plan-x";
    batch.product_id = 1;
    batch.document_id = 2;
    batch.root_kind = "document";
    batch.status = "queued";
    batch.created_at = batch.updated_at = "2026-01-01T00:00:00.000Z";
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        ExplorationBatchItem item;
        item.id = id + "-" + std::to_string(i + 1);
        item.position = static_cast<std::int64_t>(i + 1);
        item.node_id = static_cast<std::int64_t>(100 + i);
        item.node_kind = "feature";
        item.title = "F" + std::to_string(i + 1);
        item.status = statuses[i];
        batch.items.push_back(item);
    }
    return batch;
}

// The batches of every "exploration.batch.updated" event received so far.
inline std::vector<Json> drain_batch_events(HubReceiver& events) {
    std::vector<Json> out;
    while (true) {
        auto item = events.try_recv();
        if (item.kind != HubReceiver::Item::Kind::value) break;
        const Json& value = (*item.value)->value;
        if (value.value("type", "") == "exploration.batch.updated") out.push_back(value["batch"]);
    }
    return out;
}

}  // namespace qorva::exploration::testing_batch
