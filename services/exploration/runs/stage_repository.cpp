/*
 * Stores the stage rows of a session and guards their status changes. ensure_stage creates a row,
 * and must have run before any write, since the writes look the live row up first. The save
 * functions, complete_stage and the resets fill a StagePatch and hand it to update_stage, which
 * writes the status it is given without judging it. Only transition_stage_status asks the table in
 * allowed whether a move is legal.
 */
#include "services/exploration/runs/stage_repository.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "db/with_connection.hpp"

namespace qorva::exploration {
namespace {

using Row = db::ExplorationStageRow;

std::optional<Row> find_row(db::Connection& connection, std::int64_t session_id, ExplorationStage stage) {
    auto rows = db::select_rows<Row>(connection, "WHERE deleted = 0 AND session_id = ? AND stage = ? LIMIT 1",
                                     {session_id, std::string(to_text(stage))});
    if (rows.empty()) return std::nullopt;
    return std::move(rows.front());
}

Row require_row(db::Connection& connection, std::int64_t session_id, ExplorationStage stage) {
    auto row = find_row(connection, session_id, stage);
    if (!row) throw not_found("exploration.stageMissing");
    return std::move(*row);
}

// Says which moves between two different statuses are legal; equal ones are let through by the
// caller before it asks. Running may go to Paused, WaitingUser or a finished status, and
// WaitingUser may go to Paused, but Paused may not go to WaitingUser. Finished statuses fall to
// the default and have no way out, so returning to pending takes a reset, which bypasses this
// table.
bool allowed(StageStatus from, StageStatus to) {
    using S = StageStatus;
    switch (from) {
    case S::Pending: return to == S::Running || to == S::Cancelled;
    case S::Running: return to != S::Pending && to != S::Running;
    case S::Paused: return to != S::Pending && to != S::Paused && to != S::WaitingUser;
    case S::WaitingUser: return to != S::Pending && to != S::WaitingUser;
    default: return false;
    }
}

void apply_patch(db::RowChange<Row>& change, const StagePatch& patch) {
    if (patch.status) change.set(&Row::status, *patch.status);
    // Unwraps one level only: an empty outer optional leaves the column out of the change, while a
    // set one passes its inner optional on, so an inner none is written as NULL.
    auto column = [&](auto field, const std::optional<std::optional<std::string>>& value) {
        if (value) change.set(field, *value);
    };
    column(&Row::input_json, patch.input_json);
    column(&Row::output_json, patch.output_json);
    column(&Row::artifact_path, patch.artifact_path);
    column(&Row::progress_json, patch.progress_json);
    column(&Row::codex_thread_id, patch.codex_thread_id);
    column(&Row::error_code, patch.error_code);
    column(&Row::error_message, patch.error_message);
    column(&Row::started_at, patch.started_at);
    column(&Row::finished_at, patch.finished_at);
}

using Null = std::optional<std::string>;

}  // namespace

// Throws on a stage or status spelling it does not know instead of falling back to a default, so a
// damaged row surfaces as an internal error.
ExplorationStageRecord stage_record_from_row(const Row& row) {
    const auto stage = stage_from_text(row.stage);
    if (!stage) throw internal_error_from("invalid stage");
    const auto status = stage_status_from_text(row.status);
    if (!status) throw internal_error_from("invalid stage status");
    return {row.id,         *stage,          *status,          row.input_json,    row.output_json,   row.artifact_path,
            row.progress_json, row.codex_thread_id, row.error_code, row.error_message, row.started_at, row.finished_at};
}

std::optional<Row> find_stage_row(const AppState& state, std::int64_t session_id, ExplorationStage stage) {
    return with_connection(state, [&](db::Connection& connection) { return find_row(connection, session_id, stage); });
}

std::optional<ExplorationStageRecord> load_stage(const AppState& state, std::int64_t session_id, ExplorationStage stage) {
    const auto row = find_stage_row(state, session_id, stage);
    if (!row) return std::nullopt;
    return stage_record_from_row(*row);
}

// Returns an existing row as it is, whatever its status. Otherwise it inserts a pending one and
// reads it back, which also supplies the id the database gave it.
ExplorationStageRecord ensure_stage(const AppState& state, std::int64_t session_id, ExplorationStage stage) {
    if (auto row = find_stage_row(state, session_id, stage)) return stage_record_from_row(*row);
    const std::string now = utc_now_text();
    db::RowChange<Row> fresh;
    fresh.set(&Row::session_id, session_id)
        .set(&Row::stage, std::string(to_text(stage)))
        .set(&Row::status, std::string("pending"))
        .set(&Row::created_at, now)
        .set(&Row::updated_at, now);
    try {
        // The handle lives only inside the try block, so it is gone before find_stage_row below
        // asks for a connection of its own.
        auto connection = state.db->acquire();
        db::insert_row(*connection, fresh);
    } catch (const db::DbError& error) {
        std::string text = error.what();
        // Lower-casing lets the search below match a message such as "UNIQUE constraint failed" in
        // any case. The cast to unsigned char is needed because tolower is undefined for negative
        // values.
        for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // A concurrent insert of the same stage lost the race; its row is read below.
        if (text.find("unique") == std::string::npos && text.find("constraint") == std::string::npos) {
            throw internal_error_from(error);
        }
    }
    const auto row = find_stage_row(state, session_id, stage);
    if (!row) throw internal_error_from("stage insert missing");
    return stage_record_from_row(*row);
}

// Moves a stage to another status and keeps its two time columns in step. Repeating the current
// status is accepted, even a finished one, and still refreshes the times.
void transition_stage_status(const AppState& state, std::int64_t session_id, ExplorationStage stage, StageStatus target) {
    with_connection(state, [&](db::Connection& connection) {
        const Row row = require_row(connection, session_id, stage);
        const auto current = stage_status_from_text(row.status);
        if (!current) throw internal_error_from("invalid status");
        if (*current != target && !allowed(*current, target)) throw bad_request("exploration.invalidStageTransition");
        const std::string now = utc_now_text();
        auto change = db::RowChange<Row>::from_row(row);
        change.set(&Row::status, std::string(to_text(target)));
        // Set on the first start only: a stage that goes running, paused, running keeps its
        // original start time. A reset clears the column, so the next run gets a new one.
        if (target == StageStatus::Running && !row.started_at) change.set(&Row::started_at, Null(now));
        // Written on every transition, so an unfinished target also clears a finish time left in
        // the row.
        change.set(&Row::finished_at, is_finished(target) ? Null(now) : Null());
        change.set(&Row::updated_at, now);
        db::update_row(connection, change);
    });
}

// The common path of the patch writes. It moves updated_at even when the patch is empty, and it
// accepts any status text, so callers that need the transition rules must use
// transition_stage_status.
void update_stage(const AppState& state, std::int64_t session_id, ExplorationStage stage, const StagePatch& patch) {
    with_connection(state, [&](db::Connection& connection) {
        const Row row = require_row(connection, session_id, stage);
        auto change = db::RowChange<Row>::from_row(row);
        apply_patch(change, patch);
        change.set(&Row::updated_at, utc_now_text());
        db::update_row(connection, change);
    });
}

void save_stage_input(const AppState& state, std::int64_t session_id, ExplorationStage stage, const std::string& input) {
    StagePatch patch;
    patch.input_json = Null(input);
    update_stage(state, session_id, stage, patch);
}

// Writes status, output, path and finish time in one update, so no reader sees the new status with
// the old output. The current status is not checked, and the error columns and started_at stay as
// they are.
void complete_stage(const AppState& state, std::int64_t session_id, ExplorationStage stage, StageStatus status,
                    const std::string& output, const std::optional<std::string>& artifact_path) {
    StagePatch patch;
    patch.status = std::string(to_text(status));
    patch.output_json = Null(output);
    // Assigning an optional string sets the outer optional, so a call without a path writes NULL
    // instead of keeping the old path. save_stage_output does the same.
    patch.artifact_path = artifact_path;
    patch.finished_at = is_finished(status) ? Null(utc_now_text()) : Null();
    update_stage(state, session_id, stage, patch);
}

void save_stage_progress(const AppState& state, std::int64_t session_id, ExplorationStage stage, const std::string& progress) {
    StagePatch patch;
    patch.progress_json = Null(progress);
    update_stage(state, session_id, stage, patch);
}

void save_stage_output(const AppState& state, std::int64_t session_id, ExplorationStage stage, const std::string& output,
                       const std::optional<std::string>& artifact_path) {
    StagePatch patch;
    patch.output_json = Null(output);
    patch.artifact_path = artifact_path;
    update_stage(state, session_id, stage, patch);
}

void save_stage_thread_id(const AppState& state, std::int64_t session_id, ExplorationStage stage, const std::string& thread_id) {
    StagePatch patch;
    patch.codex_thread_id = Null(thread_id);
    update_stage(state, session_id, stage, patch);
}

// Records the error only; the status does not change until a separate call sets it.
void save_stage_error(const AppState& state, std::int64_t session_id, ExplorationStage stage, const std::string& code,
                      const std::string& message) {
    StagePatch patch;
    patch.error_code = Null(code);
    patch.error_message = Null(message);
    update_stage(state, session_id, stage, patch);
}

namespace {

// Shared body of both resets. Status, progress, error and times go back to their starting values
// in either case; keep_work decides whether input, output, path and thread id survive.
ExplorationStageRecord reset_with(const AppState& state, std::int64_t session_id, ExplorationStage stage, bool keep_work,
                                  const char* missing_text) {
    StagePatch patch;
    patch.status = "pending";
    // Null() is a set outer optional holding none, so the column becomes NULL. Assigning
    // std::nullopt instead would leave the column unchanged.
    patch.progress_json = Null();
    patch.error_code = Null();
    patch.error_message = Null();
    patch.started_at = Null();
    patch.finished_at = Null();
    if (!keep_work) {
        patch.input_json = Null();
        patch.output_json = Null();
        patch.artifact_path = Null();
        patch.codex_thread_id = Null();
    }
    update_stage(state, session_id, stage, patch);
    auto record = load_stage(state, session_id, stage);
    if (!record) throw internal_error_from(missing_text);
    return *record;
}

}  // namespace

ExplorationStageRecord reset_stage(const AppState& state, std::int64_t session_id, ExplorationStage stage) {
    return reset_with(state, session_id, stage, false, "stage reset missing");
}

ExplorationStageRecord reset_stage_for_retry(const AppState& state, std::int64_t session_id, ExplorationStage stage) {
    return reset_with(state, session_id, stage, true, "stage retry reset missing");
}

// Each stage is reset by its own update, in the given order. A missing row throws, with the stages
// before it already reset.
void reset_stages(const AppState& state, std::int64_t session_id, const std::vector<ExplorationStage>& stages) {
    for (const auto stage : stages) reset_stage(state, session_id, stage);
}

// UiDraft resets two stages and UiImplementation one; the other stages leave the list empty and
// nothing happens.
void reset_following_stages(const AppState& state, std::int64_t session_id, ExplorationStage stage) {
    std::vector<ExplorationStage> following;
    if (stage == ExplorationStage::UiDraft) following = {ExplorationStage::UiImplementation, ExplorationStage::HelpDocument};
    if (stage == ExplorationStage::UiImplementation) following = {ExplorationStage::HelpDocument};
    for (const auto next : following) {
        // Looks first because reset_stage throws for a missing row, and a later stage may not have
        // been created yet.
        if (load_stage(state, session_id, next)) reset_stage(state, session_id, next);
    }
}

}  // namespace qorva::exploration
