// A direct-write run as the routes answer it and the realtime events and replies carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "realtime/localized_message.hpp"

namespace qorva {

class RealtimeHub;
class ReplySender;

// One scenario to be written within a feature target. Target computation creates it as "pending"
// and unwritten; cancelling turns "pending" or "running" into "cancelled" and leaves other
// statuses alone.
struct DirectWriteScenarioView {
    std::int64_t node_id = 0;
    std::string title;
    std::string status;
    bool written = false;
};

// One target of a run. Despite the type name, kind can also be "module" or "home", and such
// targets carry no scenarios.
struct DirectWriteFeatureView {
    std::int64_t node_id = 0;
    std::string title;
    std::string kind;
    std::string document_kind;
    std::string status;
    // True means that no overview is left to write, which also holds when only scenarios were
    // selected and the overview was never asked for.
    bool overview_written = false;
    std::vector<DirectWriteScenarioView> scenarios;
};

struct DirectWriteLogEntry {
    std::string at;
    std::optional<std::string> feature_title;
    std::optional<std::string> scenario_title;
    // Plain text of the entry, present even when the localized form is not.
    std::string message;
    std::optional<LocalizedMessage> message_i18n;  // left out when absent
    std::optional<std::string> detail;             // left out when absent
};

struct DirectWriteRunView {
    std::string id;
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    std::string status;
    bool overwrite_existing = false;
    std::optional<std::string> notes;
    std::uint64_t total_features = 0;
    std::uint64_t completed_features = 0;
    std::uint64_t total_scenarios = 0;
    std::uint64_t completed_scenarios = 0;
    // Counts the nodes to write, not targets plus scenarios: 2 features with 3 scenarios, one
    // overview already done, give totals of 2, 3 and 4.
    std::uint64_t total_nodes = 0;
    std::uint64_t completed_nodes = 0;
    // The three current fields describe the work in progress and are emptied together on cancel.
    std::optional<std::int64_t> current_feature_node_id;
    std::optional<std::string> current_feature_title;
    std::optional<std::string> current_scenario_title;
    std::vector<DirectWriteFeatureView> features;
    std::vector<DirectWriteLogEntry> logs;
    std::optional<std::string> error_code;
    std::optional<std::string> error;
    bool cancel_requested = false;
    std::string created_at;
    std::string updated_at;
};

Json to_json(const DirectWriteScenarioView& view);
Json to_json(const DirectWriteFeatureView& view);
Json to_json(const DirectWriteLogEntry& view);
Json to_json(const DirectWriteRunView& view);

// Broadcasts "direct-write.updated" {"task"} without a snapshot.
void publish_direct_write_updated(RealtimeHub& hub, const DirectWriteRunView& task);
// {"type":"direct-write.failed","requestId":…,"error":{"code":…,"message":…}}
void publish_direct_write_failed(const ReplySender& replies, const std::string& request_id, const std::string& code,
                                 const std::string& message);

}  // namespace qorva
