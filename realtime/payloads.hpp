// The job records that realtime events and WebSocket replies carry.
//
// Each record's `to_json` lists members in the record's declared order, which
// is what HTTP handlers write. The WebSocket channel writes the same value
// with every object's members sorted by name (see `to_wire_text`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "realtime/localized_message.hpp"
#include "services/cloud/domain_views.hpp"
#include "services/cloud/release_views.hpp"
#include "core/json.hpp"

namespace qorva {

// ---- Publishing: subdomains, custom domains, publish jobs ----

// The subdomain, custom-domain and publish-job records are the platform
// client's own views (services/cloud/domain_views.hpp, release_views.hpp):
// one definition serves both.

// ---- Docs export, screenshot refresh, project clone ----

struct DocsExportJobView {
    std::string id;
    // Numbers and flags carry initialisers in these records because a default-constructed record
    // would otherwise hold indeterminate values. Strings, vectors and optionals start empty
    // through their own constructors. Give a new number or flag an initialiser too.
    std::int64_t product_id = 0;
    std::string language;
    std::string default_theme;
    std::string base_path;
    bool include_website = false;
    std::string status;
    std::string stage;
    // A single byte, unlike the 64-bit progress of the screenshot and clone jobs. It holds 0 to
    // 255 and the type does not stop at 100; a larger value wraps on assignment, so 256 is stored
    // as 0. Streamed with << it prints as a character, so widen it before writing it as text.
    std::uint8_t progress = 0;
    std::optional<std::string> file_name;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
};

struct ScreenshotRefreshJobView {
    std::string id;
    std::int64_t product_id = 0;
    std::string target_language;
    std::string status;
    std::string stage;
    std::int64_t progress = 0;
    std::optional<std::string> current_item;
    // Starts at zero, so a ratio needs a check before dividing. These are integers, so multiply
    // first: 3 of 12 gives 3 * 100 / 12 = 25, while 3 / 12 * 100 gives 0.
    std::int64_t total_documents = 0;
    std::int64_t processed_documents = 0;
    bool resumable = false;
    // Two kinds of empty are possible here: no value at all, and a held JSON null. Testing the
    // optional detects only the first.
    std::optional<Json> report;  // the stored report, any JSON value
    std::optional<std::string> raw_report;
    std::optional<std::string> error_code;
    std::string created_at;
    std::string updated_at;
};

struct CloneStepView {
    std::string id;
    std::string status;
    std::optional<std::string> detail;  // left out when absent
};

struct ProjectCloneJobView {
    std::string id;
    std::int64_t source_product_id = 0;
    // Optional, so that a job without a target is distinct from one whose target id is 0. The
    // source id has no such state and must be filled in.
    std::optional<std::int64_t> target_product_id;
    std::string target_language;
    std::string status;
    std::string stage;
    std::int64_t progress = 0;
    // The steps have no position number of their own, so the order of this vector is the only
    // record of their sequence. Sorting or regrouping it loses that.
    std::vector<CloneStepView> steps;
    std::optional<std::string> error_code;
    bool resumable = false;
    std::string created_at;
    std::string updated_at;
};

// ---- Exploration ----

struct ExplorationStateView {
    // With these two defaults a default-constructed state already reads as an idle one with no
    // session, so a snapshot can be returned by value without a separate form for "no run".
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
    // Position 0 is a real value. Testing the optional asks only whether a position is present, so
    // 0 passes that test; comparing the held value with 0 asks something else.
    std::optional<std::uint64_t> current_goal_index;
    std::int64_t goal_count = 0;
    std::int64_t step_count = 0;
    std::optional<std::string> last_step;
    // Independent of the plain text beside it: assigning last_step leaves this member as it was.
    // Whoever replaces the text must also set or reset this one, or the two describe different
    // steps. The same holds for the other pairs of text and localized message in these records.
    std::optional<LocalizedMessage> last_step_i18n;        // left out when absent
    std::optional<std::string> last_error;
    std::optional<LocalizedMessage> last_error_i18n;       // left out when absent
    std::optional<std::string> last_error_code;            // left out when absent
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
    std::optional<std::string> stage_message;
    std::optional<LocalizedMessage> stage_message_i18n;
    std::optional<std::string> stage_detail;
    std::optional<LocalizedMessage> stage_detail_i18n;
    std::optional<std::string> stage_updated_at;
    std::optional<std::string> current_scenario;
    std::optional<std::int64_t> completed_scenarios;
    std::optional<std::int64_t> total_scenarios;
    std::optional<std::int64_t> stage_elapsed_seconds;
    std::optional<std::string> implementation_status;
    // These three lists are not optional, so the rule for absent members does not reach them. An
    // empty vector cannot say whether the list was never filled or was filled with nothing.
    std::vector<std::string> context_notes;
    std::vector<std::string> uncovered_areas;
    std::vector<std::string> remaining_gaps;
    bool waiting_user = false;
    std::optional<std::string> waiting_reason;
    std::optional<LocalizedMessage> waiting_reason_i18n;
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
    // Events in an ExplorationEventsPage ascend by this number, so whoever fills a page must keep
    // that order.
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
    // Cancelling or pausing a batch ends the live exploration session only if it is the session of
    // the current item. A stale id here could therefore leave the right session running or match
    // one that belongs to somebody else.
    std::optional<std::int64_t> session_id;
    std::optional<std::string> failure_type;
    std::optional<std::string> message;
    std::optional<LocalizedMessage> message_i18n;  // left out when absent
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
    // The counts are unsigned, so subtract the smaller from the larger. With 3 completed of 5,
    // total - completed is 2, but completed - total wraps to 18446744073709551614.
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    // A string id rather than a position in items, so finding the item takes a search through the
    // list, and reordering the list does not change what this refers to.
    std::optional<std::string> current_item_id;
    std::vector<ExplorationBatchItem> items;
    std::optional<std::string> error;
    std::optional<LocalizedMessage> error_i18n;  // left out when absent
    std::string created_at;
    std::string updated_at;
};

// ---- Direct write ----

struct DirectWriteScenarioView {
    std::int64_t node_id = 0;
    std::string title;
    std::string status;
    bool written = false;
};

struct DirectWriteFeatureView {
    std::int64_t node_id = 0;
    std::string title;
    std::string kind;
    std::string document_kind;
    std::string status;
    bool overview_written = false;
    std::vector<DirectWriteScenarioView> scenarios;
};

struct DirectWriteLogEntry {
    std::string at;
    std::optional<std::string> feature_title;
    std::optional<std::string> scenario_title;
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
    std::uint64_t total_nodes = 0;
    std::uint64_t completed_nodes = 0;
    std::optional<std::int64_t> current_feature_node_id;
    std::optional<std::string> current_feature_title;
    std::optional<std::string> current_scenario_title;
    // Features, their scenarios and the log entries are held by value, so copying a run copies all
    // of them. Pass the view by reference where no separate snapshot is needed.
    std::vector<DirectWriteFeatureView> features;
    std::vector<DirectWriteLogEntry> logs;
    std::optional<std::string> error_code;
    std::optional<std::string> error;
    // Kept apart from status, so a view can show that cancellation was asked for while the run
    // still reports the state it is in.
    bool cancel_requested = false;
    std::string created_at;
    std::string updated_at;
};

// ---- Chapter batches ----

struct ChapterBatchView {
    std::string id;
    std::int64_t product_id = 0;
    std::int64_t document_id = 0;
    std::int64_t root_node_id = 0;
    bool replace_existing = false;
    bool include_descendants = false;
    std::optional<std::string> instruction;
    std::string status;
    std::vector<std::int64_t> targets;
    std::uint64_t current_index = 0;
    std::optional<std::int64_t> current_node_id;
    std::uint64_t succeeded = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    bool cancel_requested = false;
    std::optional<std::string> error;
    std::string created_at;
    std::string updated_at;
};

// ---- Outline ----

struct OutlineDocumentView {
    std::int64_t id = 0;
    std::string status;
    std::int64_t version = 0;
    std::int64_t revision = 0;
    std::optional<std::int64_t> generated_from_run_id;
    std::optional<std::int64_t> generated_from_run_version;
    std::optional<std::int64_t> base_document_id;
    std::string origin;
    std::optional<std::int64_t> origin_sequence;
    std::optional<std::string> confirmed_at;
    std::optional<std::int64_t> confirmed_by_account_id;
    std::string created_at;
    std::string updated_at;
};

// A node carries its place twice: through parent_id, depth and sort_order, and through the
// children vector that contains it. Nothing in the type ties the two together, so code that moves
// a node must update both, including the depth of everything below it.
struct OutlineNodeView {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::int64_t depth = 0;
    std::int64_t sort_order = 0;
    std::string title;
    std::optional<std::string> summary;
    std::optional<std::string> kind;
    std::string document_kind;
    bool manual = false;
    std::optional<std::string> exploration_goal;
    std::optional<std::string> change_kind;
    std::optional<std::string> removal_reason;
    bool excluded = false;
    std::vector<std::int64_t> source_refs;
    // A vector of the type still being declared is allowed since C++17, while a plain or optional
    // member of that type would not compile. Copying or destroying a node does the same to its
    // whole subtree, recursively.
    std::vector<OutlineNodeView> children;
};

struct OutlineVersionView {
    std::int64_t id = 0;
    std::int64_t version = 0;
    std::optional<std::int64_t> generated_from_run_id;
    std::optional<std::int64_t> generated_from_run_version;
    std::optional<std::int64_t> base_document_id;
    std::string origin;
    std::optional<std::int64_t> origin_sequence;
    std::string created_at;
    std::string updated_at;
};

struct OutlineView {
    OutlineDocumentView document;
    // Looping over nodes visits just the elements of that vector; reaching every node means
    // descending into the children of each.
    std::vector<OutlineNodeView> nodes;
    std::vector<OutlineVersionView> versions;
};

// One progress step of an outline generation or adjustment.
struct OutlineProgress {
    // OutlineProgressSink receives this record by const reference, so a receiver that needs it
    // after the call returns must keep a copy.
    std::string kind;
    std::string text;
    std::optional<LocalizedMessage> text_i18n;  // left out when absent
};

// Overloads are chosen by record type, and to_json_array relies on them for its elements. A new
// record used in a list needs its own overload in this namespace, where argument-dependent lookup
// finds it even if it is declared after the template.
Json to_json(const SubdomainView& view);
Json to_json(const CustomDomainDnsRecord& record);
Json to_json(const CustomDomainCertificateView& view);
Json to_json(const CustomDomainView& view);
Json to_json(const JobView& view);
Json to_json(const DocsExportJobView& view);
Json to_json(const ScreenshotRefreshJobView& view);
Json to_json(const CloneStepView& view);
Json to_json(const ProjectCloneJobView& view);
Json to_json(const ExplorationStateView& view);
Json to_json(const ExplorationEventScreenshot& shot);
Json to_json(const ExplorationEventView& view);
Json to_json(const ExplorationBatchItem& item);
Json to_json(const ExplorationBatchView& view);
Json to_json(const DirectWriteScenarioView& view);
Json to_json(const DirectWriteFeatureView& view);
Json to_json(const DirectWriteLogEntry& entry);
Json to_json(const DirectWriteRunView& view);
Json to_json(const ChapterBatchView& view);
Json to_json(const OutlineDocumentView& view);
Json to_json(const OutlineNodeView& view);
Json to_json(const OutlineVersionView& view);
Json to_json(const OutlineView& view);
Json to_json(const OutlineProgress& progress);

// A JSON array with one element per record, in list order.
template <class T>
Json to_json_array(const std::vector<T>& records) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json out = Json::array();
    for (const auto& record : records) out.push_back(to_json(record));
    return out;
}
// Plain numbers and strings have no to_json overload here, so the template could not handle them.
// These two non-template overloads win for an exact match on the vector type; a vector of another
// number type would still select the template and fail to compile.
inline Json to_json_array(const std::vector<std::int64_t>& values) { return Json(values); }
inline Json to_json_array(const std::vector<std::string>& values) { return Json(values); }

// The channel's wire form: compact, every object's members in ascending byte
// order of their names, invalid UTF-8 replaced.
std::string to_wire_text(const Json& value);

}  // namespace qorva
