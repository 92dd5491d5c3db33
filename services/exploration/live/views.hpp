// The live exploration, its event log and the exploration batches as the
// routes answer them and the realtime events carry them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "core/view_json.hpp"  // lists of these records: to_json_array
#include "realtime/localized_message.hpp"

namespace qorva {

class RealtimeHub;

// A status text of the live view and its message, always set together: the
// message made beside a text the code made, or read once from a text that
// came from elsewhere (an error, a stored row). There is no way to set the
// text alone, so no write can leave an older text's message behind.
class StatusText {
public:
    StatusText(std::string text, std::optional<LocalizedMessage> message)
        : text_(std::move(text)), message_(std::move(message)) {}

    const std::string& text() const { return text_; }
    const std::optional<LocalizedMessage>& message() const { return message_; }

    bool operator==(const StatusText&) const = default;
    friend bool operator==(const StatusText& status, std::string_view text) { return status.text_ == text; }

private:
    std::string text_;
    std::optional<LocalizedMessage> message_;
};

// The text alone, as rows and logs keep it.
inline std::optional<std::string> text_of(const std::optional<StatusText>& status) {
    if (!status) return std::nullopt;
    return status->text();
}

struct ExplorationStateView {
    std::string status = "idle";
    std::string device_kind = "web";
    std::optional<std::int64_t> session_id;
    std::optional<std::int64_t> product_id;
    std::optional<std::int64_t> document_id;
    std::optional<std::int64_t> node_id;
    std::optional<std::string> mode;
    bool overwrite_existing = false;
    std::optional<std::string> start_url;
    std::optional<std::string> current_url;
    std::optional<std::string> current_goal_id;
    std::optional<std::uint64_t> current_goal_index;
    std::int64_t goal_count = 0;
    std::int64_t step_count = 0;
    std::optional<StatusText> last_step;
    std::optional<StatusText> last_error;
    std::optional<std::string> last_error_code;            // left out when absent
    // What the code alone does not say and the user can act on (the device
    // went offline, the app did not come to the front); left out when absent.
    std::optional<LocalizedMessage> last_error_detail;
    std::optional<std::string> last_error_provider;        // left out when absent
    std::optional<std::string> last_error_model;           // left out when absent
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
    std::optional<std::string> updated_at;
    bool can_finish = false;
    // From here on every optional member is left out when absent.
    std::optional<std::string> workflow;
    std::optional<std::string> stage;
    std::optional<std::string> stage_status;
    std::optional<std::int64_t> stage_step_index;
    std::optional<std::int64_t> stage_step_total;
    std::optional<StatusText> stage_message;
    std::optional<StatusText> stage_detail;
    std::optional<std::string> stage_updated_at;
    std::optional<std::string> current_scenario;
    std::optional<std::int64_t> completed_scenarios;
    std::optional<std::int64_t> total_scenarios;
    std::optional<std::int64_t> stage_elapsed_seconds;
    std::optional<std::string> implementation_status;
    std::vector<std::string> context_notes;
    std::vector<std::string> uncovered_areas;
    std::vector<std::string> remaining_gaps;
    bool waiting_user = false;
    std::optional<StatusText> waiting_reason;
    // Never serialised: the recording a manual recording attached; it decides
    // canFinish when the run is cancelled and is saved with the session.
    std::optional<std::string> recording_id;
};

struct ExplorationEventScreenshot {
    std::int64_t id = 0;
    std::string kind;
    std::string name;
};

struct ExplorationEventView {
    std::int64_t sequence = 0;
    std::string at;
    std::string kind;
    std::string status;
    std::string title;
    std::optional<LocalizedMessage> title_i18n;
    std::optional<std::string> detail;
    std::optional<LocalizedMessage> detail_i18n;
    std::optional<std::string> correlation_id;
    std::vector<ExplorationEventScreenshot> screenshots;  // left out when empty
};

struct ExplorationBatchItem {
    std::string id;
    std::int64_t position = 0;
    std::int64_t node_id = 0;
    std::string node_kind;
    std::string title;
    std::string status;
    std::optional<std::int64_t> session_id;
    std::optional<std::string> failure_type;
    std::optional<std::string> message;
    std::optional<LocalizedMessage> message_i18n;  // left out when absent
    // What the failure's code alone does not say (the device went offline); left out when absent.
    std::optional<LocalizedMessage> detail_i18n;
    std::optional<std::string> started_at;
    std::optional<std::string> finished_at;
};

struct ExplorationBatchView {
    std::string id;
    std::string plan_id;
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    std::optional<std::int64_t> root_node_id;
    std::string root_kind;
    std::string status;
    std::optional<std::string> pause_reason;
    std::optional<LocalizedMessage> pause_reason_i18n;  // left out when absent
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    std::optional<std::string> current_item_id;
    std::vector<ExplorationBatchItem> items;
    std::optional<std::string> error;
    std::optional<LocalizedMessage> error_i18n;  // left out when absent
    std::string created_at;
    std::string updated_at;
};

Json to_json(const ExplorationStateView& view);
Json to_json(const ExplorationEventScreenshot& view);
Json to_json(const ExplorationEventView& view);
Json to_json(const ExplorationBatchItem& view);
Json to_json(const ExplorationBatchView& view);

// The event log of the live exploration from a sequence on.
struct ExplorationEventsPage {
    std::vector<ExplorationEventView> events;  // ascending by sequence
    std::int64_t next_sequence = 0;
    std::optional<std::int64_t> session_id;
};

// Broadcast without a snapshot: "exploration.toolbar-state" {"session"},
// "exploration.event" {"sessionId" (null without one), "event"} and
// "exploration.batch.updated" {"batch"}.
void publish_exploration_toolbar_state(RealtimeHub& hub, const ExplorationStateView& session);
void publish_exploration_event(RealtimeHub& hub, std::optional<std::int64_t> session_id,
                               const ExplorationEventView& event);
void publish_exploration_batch_updated(RealtimeHub& hub, const ExplorationBatchView& batch);

}  // namespace qorva
