/*
 * Carries the live exploration view to and from its database row, and settles what an ended run
 * left busy. Recovery has two halves: a read collects open recordings and busy sessions and builds
 * the view to show, then a single transaction writes the marks. The collected result is their only
 * link, so it holds the status each session was found in and one timestamp for both halves.
 * Outside recovery, the same row is updated from a live view, and it supplies the product id under
 * which a session's evidence files are looked up.
 */
#include "services/exploration/live/repository.hpp"

#include "db/exploration_session.hpp"
#include "db/exploration_stage.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "services/docs_store/path_segment.hpp"
#include "db/with_connection.hpp"
#include "services/exploration/live/status_texts.hpp"
#include "core/text.hpp"

namespace qorva::exploration {
namespace {

using Session = db::ExplorationSessionRow;
using Null = std::optional<std::string>;

// Builds the view from the row as it was read, before any mark is written, so the interrupted
// status, the error code and the end times are filled in here and not taken from the row. Of the
// times, only started_at is the stored one.
ExplorationStateView recovered_view(const Session& row, bool resumable, const std::string& now) {
    const std::string resume(kResumeMessage);
    ExplorationStateView view;
    view.status = "interrupted";
    view.device_kind = "web";
    view.session_id = row.id;
    view.product_id = row.product_id;
    view.document_id = row.outline_document_id;
    view.node_id = row.outline_node_id;
    view.mode = row.mode;
    view.start_url = row.current_url;
    view.current_url = row.current_url;
    view.current_goal_id = row.current_goal_id;
    view.goal_count = row.goal_count;
    view.step_count = row.completed_count;
    const StatusText resume_text = read_status_text(resume);
    view.last_step = resume_text;
    view.last_error = resume_text;
    view.last_error_code = "exploration.interrupted";
    view.last_error_detail.reset();
    view.started_at = row.started_at;
    view.finished_at = now;
    view.updated_at = now;
    view.stage_updated_at = now;
    view.workflow = row.workflow;
    view.stage = row.stage;
    // A missing status and the resumable ones become "interrupted"; any other stored status is
    // kept, so a stage that was not in progress does not look cut off.
    view.stage_status = resumable || !row.stage_status ? Null("interrupted") : row.stage_status;
    view.stage_step_index = row.stage_step_index;
    view.stage_step_total = row.stage_step_total;
    // A stored row keeps the texts alone: their messages are read from them.
    const auto stored = [&](const std::optional<std::string>& text) {
        return text ? read_status_text(*text) : resume_text;
    };
    // A resumable session shows the resume text in place of its old stage message, while its
    // detail is still the stored one. A column without text falls back to the resume text in both
    // fields.
    view.stage_message = resumable ? resume_text : stored(row.stage_message);
    view.stage_detail = stored(row.stage_detail);
    view.recording_id = row.recording_session_id;
    return view;
}

// Accepts only a path made of plain names. With std::filesystem, joining an absolute path discards
// what stands to its left, so a leading slash, a leading backslash or a drive is refused before
// the components are looked at.
bool is_plain_relative(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.front() == '\\' || text::starts_with_drive(path)) return false;
    bool any = false;
    for (const auto component : text::split_keeping_empty(path, "/\\")) {
        // Doubled or trailing separators give empty components, which are passed over: "a//b/" is
        // judged by "a" and "b".
        if (component.empty()) continue;
        if (!docs_store::is_plain_path_segment(component)) return false;
        any = true;
    }
    return any;
}

}  // namespace

InterruptedExplorations find_interrupted_explorations(const AppState& state) {
    return with_connection(state, [&](db::Connection& connection) {
        InterruptedExplorations found;
        // Taken once, so the view shown and the rows marked later carry the same time even when
        // the marks are delayed.
        found.now = utc_now_text();
        {
            auto open = connection.cached(
                "SELECT id FROM recording_session WHERE status IN ('recording', 'paused') AND deleted = 0 ORDER BY id");
            while (open.step()) found.recordings.push_back(open.column_text(0));
            open.reset();
        }
        // Rows by id, so a repeated recovery handles them in the same order.
        const auto sessions = db::select_rows<Session>(
            connection,
            "WHERE deleted = 0 AND status IN ('launching', 'ready', 'mission-planning', 'goal-ready', 'goal-executing', "
            "'goal-judging', 'manual-recording', 'finishing', 'exploring') ORDER BY id",
            {});
        for (const auto& row : sessions) {
            // A row without a stage status equals none of these and is not resumable, though its
            // session status still makes it busy.
            const bool resumable =
                row.stage_status == Null("paused") || row.stage_status == Null("waiting-user") || row.stage_status == Null("running");
            found.sessions.push_back({row.id, row.status, resumable});
            RecoveredExploration recovered{recovered_view(row, resumable, found.now), resumable};
            // Each view has updated_at equal to found.now, so the comparison cannot hold after the
            // first row: with sessions 3 and 7 busy, session 3 is shown.
            if (!found.shown || recovered.view.updated_at > found.shown->view.updated_at) found.shown = std::move(recovered);
        }
        return found;
    });
}

void mark_interrupted_explorations(const AppState& state, const InterruptedExplorations& found) {
    // With nothing found, no transaction is opened, so an ordinary start writes nothing here.
    if (found.recordings.empty() && found.sessions.empty()) return;
    with_connection(state, [&](db::Connection& connection) {
        const std::string& now = found.now;
        const std::string resume(kResumeMessage);
        db::Transaction transaction(connection);
        for (const auto& id : found.recordings) {
            // The status is tested again because time may have passed since the read; a recording
            // closed in between keeps its own end time and reason.
            connection.execute(
                "UPDATE recording_session SET status = 'stopped', failure_reason = '探索会话已中断', ended_at = ?, "
                "updated_at = ? WHERE id = ? AND status IN ('recording', 'paused') AND deleted = 0",
                {now, now, id});
        }
        for (const auto& session : found.sessions) {
            // The values bind to the ? marks by position, hence the repeated resume and now. Both
            // forms match on the status found earlier: a session found as 'ready' that is now
            // 'finishing' gives 0 changed rows. The resumable form also overwrites the stage
            // status and message; the other leaves those two as stored and clears
            // stage_updated_at.
            const std::int64_t changed =
                session.resumable
                    ? connection.execute(
                          "UPDATE exploration_session SET status = 'interrupted', failure_reason = ?, last_step = ?, "
                          "finished_at = ?, updated_at = ?, stage_status = 'interrupted', stage_message = ?, "
                          "stage_updated_at = ? WHERE id = ? AND status = ? AND deleted = 0",
                          {resume, resume, now, now, resume, now, session.id, session.status})
                    : connection.execute(
                          "UPDATE exploration_session SET status = 'interrupted', failure_reason = ?, last_step = ?, "
                          "finished_at = ?, updated_at = ?, stage_updated_at = NULL WHERE id = ? AND status = ? "
                          "AND deleted = 0",
                          {resume, resume, now, now, session.id, session.status});
            // A session taken up again since it was found keeps its stages.
            if (changed == 0) continue;
            // Takes in whichever stages of the session are still in progress, not just the one
            // named in its row; finished stages keep their result and times.
            connection.execute(
                "UPDATE exploration_stage SET status = 'interrupted', error_code = 'exploration.interrupted', "
                "error_message = ?, finished_at = ?, updated_at = ? WHERE deleted = 0 AND session_id = ? "
                "AND status IN ('running', 'paused', 'waiting-user')",
                {resume, now, now, session.id});
        }
        transaction.commit();
    });
}

std::optional<RecoveredExploration> recover_interrupted_explorations(const AppState& state) {
    auto found = find_interrupted_explorations(state);
    mark_interrupted_explorations(state, found);
    // The view is handed out only after the marks are written: if marking throws, the caller gets
    // the exception and no view. The move is spelled out because a member of a local variable is
    // not moved automatically on return.
    return std::move(found.shown);
}

void save_exploration_session(const AppState& state, const ExplorationStateView& view) {
    if (!view.session_id) return;
    with_connection(state, [&](db::Connection& connection) {
        Session key;
        key.id = *view.session_id;
        auto change = db::RowChange<Session>::from_row(key);
        // Messages are reduced to their text by text_of; recovered_view turns such texts back with
        // read_status_text. A view without a workflow is stored as "legacy", and updated_at is the
        // time of saving, not the view's own value.
        change.set(&Session::status, view.status)
            .set(&Session::failure_reason, text_of(view.last_error))
            .set(&Session::finished_at, view.finished_at)
            .set(&Session::outline_node_id, view.node_id)
            .set(&Session::outline_document_id, view.document_id)
            .set(&Session::mode, view.mode)
            .set(&Session::recording_session_id, view.recording_id)
            .set(&Session::current_goal_id, view.current_goal_id)
            .set(&Session::goal_count, view.goal_count)
            .set(&Session::current_url, view.current_url)
            .set(&Session::last_step, text_of(view.last_step))
            .set(&Session::workflow, view.workflow.value_or("legacy"))
            .set(&Session::stage, view.stage)
            .set(&Session::stage_status, view.stage_status)
            .set(&Session::stage_step_index, view.stage_step_index)
            .set(&Session::stage_step_total, view.stage_step_total)
            .set(&Session::stage_message, text_of(view.stage_message))
            .set(&Session::stage_detail, text_of(view.stage_detail))
            .set(&Session::stage_updated_at, view.stage_updated_at)
            .set(&Session::updated_at, utc_now_text());
        db::update_row(connection, change);
    });
}

std::optional<std::string> read_evidence_file(const AppState& state, std::int64_t session_id, std::string_view relative_path) {
    // The row is needed for the product id in the folder path, so a deleted session gives no
    // evidence even if its files are still there.
    const auto sessions = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<Session>(connection, "WHERE id = ? AND deleted = 0", {session_id});
    });
    if (sessions.empty() || !is_plain_relative(relative_path)) return std::nullopt;
    // The check above splits at both separators, but a backslash is an ordinary name character on
    // POSIX systems, so "shots\1.png" is turned into "shots/1.png" before the join.
    const auto path = state.data_root / "evidence" / std::to_string(sessions.front().product_id) / std::to_string(session_id) /
                      std::filesystem::path(text::backslashes_to_slashes(relative_path));
    std::error_code error;
    // The error_code overload does not throw, so a missing file, a folder and a failed status
    // query all give none.
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    // The file was just seen to exist, so a failed read is raised as an internal error and not
    // reported as a missing file.
    try {
        return read_file_bytes(path);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

std::optional<db::ExplorationActionRow> find_action_ledger_entry(const AppState& state, std::int64_t session_id,
                                                                 const std::string& request_id) {
    return with_connection(state, [&](db::Connection& connection) -> std::optional<db::ExplorationActionRow> {
        // A request id counts only within its session; the same id under another session is not
        // found.
        auto rows = db::select_rows<db::ExplorationActionRow>(
            connection, "WHERE deleted = 0 AND session_id = ? AND request_id = ? LIMIT 1", {session_id, request_id});
        if (rows.empty()) return std::nullopt;
        return std::move(rows.front());
    });
}

}  // namespace qorva::exploration
