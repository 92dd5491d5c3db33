/*
 * Deletes exploration history last updated before a cutoff, first in the database and then on
 * disk. Age is judged per plan scope, not per session: sessions sharing a scope expire together,
 * by the newest of them, and the scope of the live session is spared. One transaction picks and
 * deletes the rows while the folders to remove are remembered in memory; after the commit those
 * folders go, and old experience files are pruned by the time in their names. A database error
 * ends the pass, but file errors are only logged and added to the report.
 */
#include "services/exploration/live/retention.hpp"

#include <map>
#include <mutex>
#include <vector>

#include "db/cache_entry.hpp"
#include "db/exploration_session.hpp"
#include "db/pool.hpp"
#include "db/recording_session.hpp"
#include "core/app_state.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "services/docs_store/path_segment.hpp"
#include "services/exploration/start/cache.hpp"
#include "services/docs_store/node_folder.hpp"
#include "services/exploration/live/state.hpp"

namespace qorva::exploration {
namespace {

constexpr std::string_view kTarget = "qorva::services::exploration::retention";

void warn(std::string_view message, std::string_view code) {
    logger(kTarget)->warn("{} code={} description={}", message, code, message_from_code(code));
}

// Gives one placeholder per value, for example "(?,?,?)" for 3, so the values are bound and not
// pasted into the SQL.
std::string id_list(std::size_t count) {
    std::string out = "(";
    for (std::size_t i = 0; i < count; ++i) out += i ? ",?" : "?";
    return out + ")";
}

// The head must end with the column to match, since " IN (...)" is appended to it. Without values
// there is nothing to delete, and no statement is run.
std::uint64_t delete_in(db::Connection& connection, const std::string& sql_head, const std::vector<db::DbValue>& values) {
    if (values.empty()) return 0;
    return static_cast<std::uint64_t>(connection.execute(sql_head + " IN " + id_list(values.size()), values));
}

// Reads the time out of a file name: "experience-1700000000000.yaml" gives 1700000000000. A name
// of another shape gives none, and the pruning then leaves that file alone.
std::optional<std::int64_t> experience_file_millis(const std::string& name) {
    static constexpr std::string_view kPrefix = "experience-";
    static constexpr std::string_view kSuffix = ".yaml";
    // The length test comes first: a name needs at least 11 + 5 = 16 characters, so prefix and
    // suffix cannot overlap and the size subtractions here and below cannot wrap.
    if (name.size() < kPrefix.size() + kSuffix.size() || name.rfind(kPrefix, 0) != 0 ||
        name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0) {
        return std::nullopt;
    }
    const std::string digits = name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    std::size_t i = 0;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
    // Refuses "experience-.yaml" and a name with a bare sign, as neither holds a digit.
    if (i == digits.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (; i < digits.size(); ++i) {
        if (digits[i] < '0' || digits[i] > '9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(digits[i] - '0');
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return std::nullopt;
    }
    // The negation is done unsigned, which avoids signed overflow: for "-5", 0 - 5 wraps around
    // and the cast brings back -5.
    return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

// The plan scope of the session the live state shows; retention leaves it
// alone, however old its rows are, because a resumed run still needs them.
std::optional<std::string> live_session_scope(const AppState& state, db::Connection& connection) {
    // Without a service, a live session id or a row for that id the result is none, and the caller
    // then decides by age alone.
    const auto service = find_feature_state<ExplorationService>(state);
    if (!service) return std::nullopt;
    const auto session_id = service->exploration_state_snapshot().session_id;
    if (!session_id) return std::nullopt;
    const auto rows = db::select_rows<db::ExplorationSessionRow>(connection, "WHERE id = ?", {*session_id});
    if (rows.empty()) return std::nullopt;
    return exploration_plan_scope(rows.front());
}

struct ExpiredRecording {
    std::string id;
    std::int64_t product_id = 0;
};

}  // namespace

Json retention_report_to_json(const ExplorationRetentionReport& r) {
    Json out = Json::object();
    out["plans"] = r.plans;
    out["sessions"] = r.sessions;
    out["steps"] = r.steps;
    out["evidence_assets"] = r.evidence_assets;
    out["actions"] = r.actions;
    out["stages"] = r.stages;
    out["experiences"] = r.experiences;
    out["cache_entries"] = r.cache_entries;
    out["recordings"] = r.recordings;
    out["artifacts"] = r.artifacts;
    out["artifact_errors"] = r.artifact_errors;
    return out;
}

std::string retention_report_text(const ExplorationRetentionReport& report) {
    std::string out = "ExplorationRetentionReport {";
    const char* separator = " ";
    // The text is built from the JSON form, so a counter added there appears in the log line as
    // well.
    const Json counts = retention_report_to_json(report);
    for (const auto& [name, count] : counts.items()) {
        out += separator + name + ": " + count.dump();
        separator = ", ";
    }
    return out + " }";
}

// Plan entries expire with their scope, whatever their own age; product entries expire by age
// alone; entries with other keys are kept.
bool retention_cache_key_expired(const std::string& key, const std::string& updated_at,
                                 const std::set<std::string>& expired_scopes, const std::string& cutoff_text) {
    static constexpr std::string_view kPlan = "exploration:plan:";
    static constexpr std::string_view kProduct = "exploration:product:";
    if (key.rfind(kPlan, 0) == 0) {
        const std::string rest = key.substr(kPlan.size());
        // The scope stands between the prefix and the next colon: "exploration:plan:s1:x" gives
        // "s1". Without that colon no scope can be read, and the entry is kept.
        const auto colon = rest.find(':');
        if (colon == std::string::npos) return false;
        return expired_scopes.count(rest.substr(0, colon)) > 0;
    }
    // This compares text, so the stored time must have the same format as the cutoff for the order
    // to be that of time. An entry updated exactly at the cutoff is kept.
    if (key.rfind(kProduct, 0) == 0) return updated_at < cutoff_text;
    return false;
}

void remove_exploration_artifact_dir(const std::filesystem::path& folder, ExplorationRetentionReport& report) {
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone still counts as
    // existing and is removed.
    const auto status = std::filesystem::symlink_status(folder, error);
    if (error || !std::filesystem::exists(status)) {
        // A missing folder may come with or without an error code, and both mean there is nothing
        // to do. Another error falls through to the error count below.
        if (!error || error == std::errc::no_such_file_or_directory) return;
    } else {
        // remove_all takes a link itself away, never what it points to.
        std::filesystem::remove_all(folder, error);
        if (!error) {
            ++report.artifacts;
            return;
        }
    }
    ++report.artifact_errors;
    warn("failed to remove exploration artifact", "exploration.artifactRemoveFailed");
}

std::pair<std::uint64_t, std::uint64_t> prune_experience_files(const std::filesystem::path& exploration_root,
                                                               std::int64_t cutoff_millis) {
    namespace fs = std::filesystem;
    std::uint64_t removed = 0;
    std::uint64_t failures = 0;
    // Entries are copied into a vector before the caller acts on them, so nothing is removed under
    // a running directory iterator.
    auto list = [&](const fs::path& folder, std::vector<fs::directory_entry>& entries) {
        std::error_code error;
        fs::directory_iterator it(folder, error);
        if (error) return error;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) return error;
            entries.push_back(*it);
        }
        return std::error_code{};
    };
    std::vector<fs::directory_entry> products;
    if (const auto error = list(exploration_root, products)) {
        // A missing root only means that no history was written, so it is not a failure; another
        // error is logged and counted once.
        if (error == std::errc::no_such_file_or_directory) return {0, 0};
        warn("failed to read exploration history", "exploration.historyReadFailed");
        return {0, 1};
    }
    for (const auto& product : products) {
        std::error_code error;
        // is_directory follows links, so is_symlink is asked too: a linked folder is skipped, and
        // the files it leads to are not pruned.
        if (!product.is_directory(error) || product.is_symlink(error)) continue;
        std::vector<fs::directory_entry> nodes;
        if (list(product.path(), nodes)) {
            warn("failed to read exploration history", "exploration.historyReadFailed");
            ++failures;
            continue;
        }
        for (const auto& node : nodes) {
            if (!node.is_directory(error) || node.is_symlink(error)) continue;
            // Writers of this node's files wait while its folder is pruned.
            const auto lock = docs_store::node_folder_lock(node.path());
            // The guard covers the listing, the removals and the removal of the node folder
            // itself. Being declared after the lock handle, it is released before that handle
            // goes, also on continue.
            std::lock_guard guard(*lock);
            std::vector<fs::directory_entry> files;
            if (list(node.path(), files)) {
                warn("failed to read exploration history", "exploration.historyReadFailed");
                ++failures;
                continue;
            }
            for (const auto& file : files) {
                const auto millis = experience_file_millis(file.path().filename().string());
                // The time in the name decides, not the file's modification time. With a cutoff of
                // 1000, a file stamped 999 is removed and one stamped 1000 stays.
                if (!millis || *millis >= cutoff_millis) continue;
                std::error_code remove_error;
                // When the file is already gone, remove returns false without a real error; that
                // counts neither as a removal nor as a failure.
                if (fs::remove(file.path(), remove_error)) {
                    ++removed;
                } else if (remove_error && remove_error != std::errc::no_such_file_or_directory) {
                    warn("failed to remove exploration history", "exploration.historyRemoveFailed");
                    ++failures;
                }
            }
            fs::remove(node.path(), error);  // only when empty
        }
        // remove refuses a folder that still has entries, and that error is ignored. The tree is
        // therefore cleared from the inside out: node, product, then the root.
        fs::remove(product.path(), error);
    }
    std::error_code error;
    fs::remove(exploration_root, error);
    return {removed, failures};
}

ExplorationRetentionReport run_exploration_retention(const AppState& state, std::chrono::system_clock::time_point cutoff) {
    // One cutoff in two forms: text for the updated_at columns, milliseconds for the numbers in
    // experience file names.
    const std::string cutoff_text = utc_time_text(cutoff);
    const std::int64_t cutoff_millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(cutoff.time_since_epoch()).count();
    ExplorationRetentionReport report;
    // Both lists are filled inside the transaction but declared outside it, because the folders
    // are removed only after the rows are gone.
    std::vector<std::pair<std::int64_t, std::int64_t>> expired_sessions;  // (id, product id)
    std::vector<ExpiredRecording> expired_recordings;
    try {
        auto connection = state.db->acquire();
        // Selects and deletes in one transaction: a session updated meanwhile
        // cannot lose rows to a decision taken on older data.
        db::Transaction transaction(*connection, db::Transaction::Mode::Immediate);
        const auto live_scope = live_session_scope(state, *connection);
        const auto sessions = db::select_rows<db::ExplorationSessionRow>(*connection, "ORDER BY id");
        // Maps each scope to its newest updated_at and its sessions. The pointers lead into the
        // sessions vector, which must stay unchanged while this map is in use.
        std::map<std::string, std::pair<std::string, std::vector<const db::ExplorationSessionRow*>>> scopes;
        for (const auto& session : sessions) {
            auto& [newest, members] = scopes[exploration_plan_scope(session)];
            if (members.empty() || session.updated_at > newest) newest = session.updated_at;
            members.push_back(&session);
        }
        std::set<std::string> expired_scopes;
        std::set<std::string> kept_recordings;
        for (const auto& [scope, entry] : scopes) {
            // One recent session keeps its whole scope: with one update before the cutoff and one
            // after, the newest is after, so both stay. An empty live_scope equals no string, so
            // without a live session only age counts.
            const bool expired = entry.first < cutoff_text && scope != live_scope;
            if (expired) expired_scopes.insert(scope);
            for (const auto* session : entry.second) {
                if (expired) {
                    expired_sessions.emplace_back(session->id, session->product_id);
                } else if (session->recording_session_id) {
                    // A recording named by a kept session is spared below, however old its own row
                    // is.
                    kept_recordings.insert(*session->recording_session_id);
                }
            }
        }
        report.plans = expired_scopes.size();
        std::vector<db::DbValue> session_ids;
        for (const auto& [id, product] : expired_sessions) session_ids.emplace_back(id);
        std::vector<db::DbValue> step_ids;
        if (!session_ids.empty()) {
            // Evidence rows are deleted by step id, so the ids have to be read while the step rows
            // still exist.
            db::Statement steps(*connection, "SELECT id FROM exploration_step WHERE session_id IN " + id_list(session_ids.size()));
            steps.bind_all(session_ids);
            while (steps.step()) step_ids.emplace_back(steps.column_int64(0));
        }
        std::vector<db::DbValue> recording_ids;
        // Recordings are chosen by their own age. Belonging to an expired session is not enough,
        // so a recording updated since the cutoff stays.
        for (auto& row : db::select_rows<db::RecordingSessionRow>(*connection, "WHERE updated_at < ?", {cutoff_text})) {
            if (kept_recordings.count(row.id)) continue;
            recording_ids.emplace_back(row.id);
            expired_recordings.push_back({row.id, row.product_id});
        }
        std::vector<db::DbValue> cache_keys;
        for (const auto& row : db::select_rows<db::CacheEntryRow>(*connection)) {
            if (retention_cache_key_expired(row.cache_key, row.updated_at, expired_scopes, cutoff_text)) {
                cache_keys.emplace_back(row.cache_key);
            }
        }
        // Dependent rows go first: evidence before its steps, and steps, actions, stages and
        // experiences before their session.
        report.evidence_assets = delete_in(*connection, "DELETE FROM evidence_asset WHERE step_id", step_ids);
        report.actions = delete_in(*connection, "DELETE FROM exploration_action WHERE session_id", session_ids);
        report.steps = delete_in(*connection, "DELETE FROM exploration_step WHERE session_id", session_ids);
        report.stages = delete_in(*connection, "DELETE FROM exploration_stage WHERE session_id", session_ids);
        report.experiences = delete_in(*connection, "DELETE FROM exploration_experience WHERE session_id", session_ids);
        report.sessions = delete_in(*connection, "DELETE FROM exploration_session WHERE id", session_ids);
        report.recordings = delete_in(*connection, "DELETE FROM recording_session WHERE id", recording_ids);
        report.cache_entries = delete_in(*connection, "DELETE FROM cache_entry WHERE cache_key", cache_keys);
        transaction.commit();
        // Called only after the commit, when the deletions are final, and only if an entry was in
        // fact deleted.
        if (report.cache_entries > 0) note_plan_cache_written();
    } catch (const db::DbError& error) {
        throw internal_error_from(error);
    }
    // Reached only when the commit succeeded; if the database part throws, no folder has been
    // touched yet.
    const auto evidence = state.data_root / "evidence";
    for (const auto& [id, product] : expired_sessions) {
        remove_exploration_artifact_dir(evidence / std::to_string(product) / std::to_string(id), report);
    }
    for (const auto& recording : expired_recordings) {
        // A stored id that is not one plain name would point above its own folder.
        if (!docs_store::is_plain_path_segment(recording.id)) {
            ++report.artifact_errors;
            warn("failed to remove exploration artifact", "exploration.artifactRemoveFailed");
            continue;
        }
        remove_exploration_artifact_dir(evidence / std::to_string(recording.product_id) / "recording" / recording.id, report);
    }
    // The pruning counts the failures it handles itself. An exception it throws becomes one more
    // error here, so the report on the finished deletions is still returned.
    try {
        const auto [removed, failures] = prune_experience_files(state.data_root / "exploration", cutoff_millis);
        report.artifacts += removed;
        report.artifact_errors += failures;
    } catch (const std::exception&) {
        ++report.artifact_errors;
        warn("failed to prune exploration experience files", "exploration.retentionTaskFailed");
    }
    return report;
}

void exploration_retention_task(const AppState& state) {
    // The age is 604800 seconds, which is 7 days of 86400 seconds, counted back from the moment
    // the task runs.
    const auto cutoff = std::chrono::system_clock::now() - kExplorationRetentionAge;
    try {
        const auto report = run_exploration_retention(state, cutoff);
        logger("qorva")->info("expired exploration history cleanup complete report={}", retention_report_text(report));
    } catch (const ApiError& error) {
        logger("qorva")->warn("failed to clean expired exploration history code={} description={}", error.code(), error.message());
    } catch (const std::exception&) {
        // Other exceptions are replaced by an ApiError with a fixed text, which supplies the code
        // and description for the same log line.
        const ApiError error = internal_error_from("retention pass failed");
        logger("qorva")->warn("failed to clean expired exploration history code={} description={}", error.code(), error.message());
    }
}

}  // namespace qorva::exploration
