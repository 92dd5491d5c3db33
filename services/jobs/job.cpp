/*
 * Reads and changes job rows through SQL assembled from the table and column names a kind
 * declares. Reads share one fixed column list, in which a column the table lacks is replaced by a
 * constant, so one reader serves all kinds. Changes go through patch_job, which builds a single
 * UPDATE whose WHERE clause also checks the job's status. Publishing is separate: patch_job sends
 * no event, so a caller that wants clients to see a change publishes it as well.
 */
#include "services/jobs/job.hpp"

#include <algorithm>

#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "db/with_connection.hpp"
#include "realtime/hub.hpp"

namespace qorva::jobs {
namespace {

// Column names come from the kinds' program text, never from input.
std::string column_or(std::string_view column, std::string_view absent) {
    return column.empty() ? std::string(absent) : std::string(column);
}

// The id must be bound with the column's type. For an integer table "42" becomes 42, while "abc"
// or a number too large for 64 bits becomes -1, so the lookup finds nothing instead of throwing.
db::DbValue key_of(const JobKind& kind, std::string_view id) {
    if (!kind.table.integer_id) return std::string(id);
    try {
        return std::stoll(std::string(id));
    } catch (const std::exception&) {
        return std::int64_t{-1};  // no row has it
    }
}

// Yields eleven columns whose order read_record relies on by index; change both together. A kind
// without a steps column gets NULL in that place, read back as an absent value. Callers append
// their own WHERE.
std::string record_sql(const JobTable& table) {
    return "SELECT " + std::string(table.integer_id ? "CAST(id AS TEXT)" : "id") + ", " +
           std::string(table.product_column) + ", status, COALESCE(stage, ''), " +
           column_or(table.progress_column, "0") + ", " + column_or(table.steps_column, "NULL") + ", " +
           column_or(table.error_code_column, "NULL") + ", " + column_or(table.reason_column, "NULL") + ", " +
           (table.records_cancel ? "cancel_requested" : "0") + ", created_at, updated_at FROM " +
           std::string(table.name);
}

// Keeps NULL apart from stored empty text.
std::optional<std::string> optional_text(const db::Statement& statement, int index) {
    if (statement.column_type(index) == db::StoredType::Null) return std::nullopt;
    return statement.column_text(index);
}

JobRecord read_record(const db::Statement& statement) {
    JobRecord record;
    record.id = statement.column_text(0);
    record.product_id = statement.column_int64(1);
    record.status = statement.column_text(2);
    record.stage = statement.column_text(3);
    record.progress = statement.column_int64(4);
    record.steps = optional_text(statement, 5);
    record.error_code = optional_text(statement, 6);
    record.error_reason = optional_text(statement, 7);
    record.cancel_requested = statement.column_int64(8) != 0;
    record.created_at = statement.column_text(9);
    record.updated_at = statement.column_text(10);
    return record;
}

std::string_view guard_sql(JobGuard guard, const JobTable& table) {
    switch (guard) {
        case JobGuard::active: return " AND status IN ('queued', 'running')";
        case JobGuard::queued: return " AND status = 'queued'";
        case JobGuard::claimable:
            // The cancel column is named just for tables that have it; elsewhere the statement
            // would fail to prepare.
            return table.records_cancel ? " AND status = 'queued' AND cancel_requested = 0" : " AND status = 'queued'";
        case JobGuard::running: return " AND status = 'running'";
        case JobGuard::failed: return " AND status = 'failed'";
        case JobGuard::any: return "";
    }
    return "";
}

// Appends one assignment and its value together, so placeholders and parameters stay in the same
// order. The trailing comma is always valid because patch_job closes the list with updated_at.
void assign(std::string& sql, std::vector<db::DbValue>& params, std::string_view column, db::DbValue value) {
    if (column.empty()) return;  // the kind keeps no such column
    sql += std::string(column) + " = ?, ";
    params.push_back(std::move(value));
}

void assign_nullable(std::string& sql, std::vector<db::DbValue>& params, std::string_view column,
                     const JobPatch::Nullable& value) {
    // The outer optional says whether to touch the column, the inner one whether to write text or
    // NULL.
    if (!value) return;
    assign(sql, params, column, *value ? db::DbValue(**value) : db::DbValue(std::monostate{}));
}

}  // namespace

// The same two statuses are spelled out in guard_sql and in active_job_ids' query; a new active
// status has to be added in all three places.
bool is_active_status(std::string_view status) { return status == "queued" || status == "running"; }

bool is_settled_status(std::string_view status) {
    return status == "succeeded" || status == "failed" || status == "cancelled";
}

std::optional<JobRecord> find_job(const AppState& state, const JobKind& kind, std::string_view id) {
    return with_connection(state, [&](db::Connection& connection) -> std::optional<JobRecord> {
        auto statement = connection.cached(record_sql(kind.table) + " WHERE id = ? AND deleted = 0");
        statement.bind(1, key_of(kind, id));
        std::optional<JobRecord> found;
        if (statement.step()) found = read_record(statement);
        // The record is copied out first, since SQLite's column values do not outlast the reset.
        // The reset ends the read, so the cached statement does not keep it open.
        statement.reset();
        return found;
    });
}

std::vector<std::string> active_job_ids(const AppState& state, const JobKind& kind) {
    return with_connection(state, [&](db::Connection& connection) {
        // Jobs created at the same time are ordered by id, which keeps the order stable between
        // calls.
        auto statement = connection.cached(record_sql(kind.table) +
                                           " WHERE deleted = 0 AND status IN ('queued', 'running') ORDER BY created_at, id");
        std::vector<std::string> ids;
        while (statement.step()) ids.push_back(statement.column_text(0));
        statement.reset();
        return ids;
    });
}

// A patch of status "running" and progress 130 under the queued guard gives "SET status = ?,
// progress = ?, updated_at = ? WHERE id = ? AND deleted = 0 AND status = 'queued'", with 130
// stored as 100. Having the guard in the UPDATE itself leaves no gap between checking the status
// and writing.
bool patch_job(const AppState& state, const JobKind& kind, std::string_view id, const JobPatch& patch,
               JobGuard guard) {
    const JobTable& table = kind.table;
    std::string sql = "UPDATE " + std::string(table.name) + " SET ";
    std::vector<db::DbValue> params;
    if (patch.status) assign(sql, params, "status", *patch.status);
    if (patch.stage) assign(sql, params, "stage", *patch.stage);
    if (patch.progress) assign(sql, params, table.progress_column, std::clamp<std::int64_t>(*patch.progress, 0, 100));
    assign_nullable(sql, params, table.steps_column, patch.steps);
    assign_nullable(sql, params, table.error_code_column, patch.error_code);
    assign_nullable(sql, params, table.reason_column, patch.error_reason);
    if (patch.cancel_requested && table.records_cancel) {
        assign(sql, params, "cancel_requested", std::int64_t{*patch.cancel_requested ? 1 : 0});
    }
    // These names go into the SQL text as they are and must come from program text; the values are
    // bound.
    for (const auto& [column, value] : patch.columns) assign(sql, params, column, value);
    sql += "updated_at = ? WHERE id = ? AND deleted = 0";
    sql += guard_sql(guard, table);
    // Time first, then id, matching the last two placeholders.
    params.emplace_back(utc_now_text());
    params.push_back(key_of(kind, id));
    // False covers a missing id, a deleted row and a status outside the guard alike; a caller that
    // must tell them apart reads the job.
    return with_connection(state, [&](db::Connection& connection) { return connection.execute(sql, params); }) > 0;
}

void publish_job_updated(const AppState& state, const JobKind& kind, std::string_view id, Json job) {
    if (state.hub) publish_job_updated(*state.hub, kind, id, std::move(job));
}

void publish_job_updated(RealtimeHub& hub, const JobKind& kind, std::string_view id, Json job) {
    hub.publish_task_snapshot(std::string(kind.name) + ":" + std::string(id),
                              Json{{"type", std::string(kind.name) + ".updated"}, {"job", std::move(job)}});
}

}  // namespace qorva::jobs
