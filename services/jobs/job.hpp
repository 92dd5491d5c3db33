// The one job floor: what every background job shares, whatever it does.
//
// A job kind keeps its jobs in a table of its own, with the columns its
// routes and events show; the floor reads and writes that table through the
// columns the kind names (JobTable) and never merges tables. Beside its
// steps, a kind writes only its view. The floor gives it:
//   - the job record: id, product, status, stage, progress, steps or report,
//     error code and reason, times (find_job, active_job_ids);
//   - the guarded patch: one UPDATE that lands only while the job is live
//     and in the statuses the guard names, so a job that was cancelled,
//     settled by start-up recovery or finished is immune to late writes of a
//     task still winding down (patch_job);
//   - the "<kind>.updated" event (publish_job_updated), the task that runs a
//     job and cancelling it (task.hpp), and one start-up recovery pass over
//     the kinds (recovery.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace qorva {
struct AppState;
class RealtimeHub;
}  // namespace qorva

namespace qorva::jobs {

// A job is active while queued or running, settled once succeeded, failed
// or cancelled.
bool is_active_status(std::string_view status);
bool is_settled_status(std::string_view status);

// Where a kind keeps its jobs. A column the kind's table does not have is
// named empty; the floor reads it as absent and never writes it. A kind
// whose jobs live in memory only (a batch registry) names no table: the
// floor runs and cancels its tasks, the kind keeps its records.
struct JobTable {
    std::string_view name;
    std::string_view product_column = "product_id";
    std::string_view progress_column = "progress";
    // The job's steps or report, as stored text.
    std::string_view steps_column = {};
    std::string_view error_code_column = "error_code";
    std::string_view reason_column = {};
    // Whether the table records a cancel request (cancel_requested): such a
    // running job is asked to stop and settled by its task; a job of a table
    // without one is settled at once.
    bool records_cancel = false;
    bool integer_id = false;
};

enum class JobLogLevel { warn, error };

// The error line of a kind that names none of its own.
inline constexpr std::string_view kJobErrorLine =
    "{label} job ended with an error code={code} description={description} job_id={id}";

// A kind of job. Its name is the task registry's kind of its tasks, the type
// of its event ("<name>.updated") and the prefix of its snapshot key
// ("<name>:<id>").
struct JobKind {
    std::string_view name;
    JobTable table;
    // Where the floor logs what happens to the kind's jobs.
    std::string_view log_target;
    // The kind's jobs as its log lines name them ("project clone"); the name
    // when empty.
    std::string_view label = {};
    // The line and level of an error the steps end with: {label}, {id},
    // {code} and {description} are filled in. Each kind keeps the wording
    // whoever reads its log searches for.
    std::string_view error_line = kJobErrorLine;
    JobLogLevel error_level = JobLogLevel::warn;

    std::string_view label_or_name() const { return label.empty() ? name : label; }
};

struct JobRecord {
    std::string id;
    std::int64_t product_id = 0;
    std::string status;
    std::string stage;
    std::int64_t progress = 0;
    std::optional<std::string> steps;
    std::optional<std::string> error_code;
    std::optional<std::string> error_reason;
    bool cancel_requested = false;
    std::string created_at;
    std::string updated_at;
};

// The live job (not deleted) by id alone; nothing when there is none.
// Database failures are 500 "internal.error".
std::optional<JobRecord> find_job(const AppState& state, const JobKind& kind, std::string_view id);
// The ids of the live jobs still queued or running, oldest first.
std::vector<std::string> active_job_ids(const AppState& state, const JobKind& kind);

// The statuses a patch lands in.
enum class JobGuard {
    active,     // queued or running
    queued,
    claimable,  // queued, and no cancel asked for: a task takes its job
    running,
    failed,   // a failed job queued again by a resume
    any,      // a settled job's report and counts brought up to date
};

// A change of one job. Absent members leave their column alone; a nullable
// column takes an inner nullopt to be written NULL. `columns` are the
// kind's own (counts, results, times).
struct JobPatch {
    using Nullable = std::optional<std::optional<std::string>>;
    std::optional<std::string> status;
    std::optional<std::string> stage;
    // Written clamped to 0..100.
    std::optional<std::int64_t> progress;
    Nullable steps;
    Nullable error_code;
    Nullable error_reason;
    std::optional<bool> cancel_requested;
    std::vector<std::pair<std::string_view, db::DbValue>> columns;

    JobPatch& set(std::string_view column, db::DbValue value) {
        columns.emplace_back(column, std::move(value));
        return *this;
    }
};

// One UPDATE of the job's row, updated_at always moving on a row that takes
// it; true when the row took it. Database failures are 500 "internal.error".
bool patch_job(const AppState& state, const JobKind& kind, std::string_view id, const JobPatch& patch,
               JobGuard guard = JobGuard::active);

// Stores "<kind>.updated" with `job` as the job's latest snapshot, which a
// reconnecting client replays, and broadcasts it. Nothing without a hub.
void publish_job_updated(const AppState& state, const JobKind& kind, std::string_view id, Json job);
// The same on `hub`, for a kind that keeps its jobs in a registry of its own
// holding the hub rather than the state.
void publish_job_updated(RealtimeHub& hub, const JobKind& kind, std::string_view id, Json job);

}  // namespace qorva::jobs
