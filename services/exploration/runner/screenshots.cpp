/*
 * Finds a stored screenshot's path in the database, reads the file behind it, and tells an image's
 * type from its leading bytes. Both lookups share one query helper and hand the path with the
 * session id to the evidence reader. Without a path the read is skipped and the result is empty.
 */
#include "services/exploration/runner/screenshots.hpp"

#include "db/with_connection.hpp"
#include "services/exploration/live/repository.hpp"

namespace qorva::exploration {
namespace {

// Only column 0 of the first row counts, so a query that can match several rows must order them
// itself. No row and a NULL path both give nullopt.
std::optional<std::string> first_path(const AppState& state, const std::string& sql, const std::vector<db::DbValue>& params) {
    return with_connection(state, [&](db::Connection& connection) -> std::optional<std::string> {
        db::Statement statement(connection, sql);
        statement.bind_all(params);
        if (!statement.step() || statement.column_type(0) == db::StoredType::Null) return std::nullopt;
        return statement.column_text(0);
    });
}

}  // namespace

std::optional<std::string> find_event_screenshot(const AppState& state, std::int64_t session_id, std::int64_t asset_id) {
    // The join through the step ties the asset to the session: an id from another session finds
    // nothing, nor does a deleted asset or step.
    const auto path = first_path(state,
                                 "SELECT a.relative_path FROM evidence_asset a JOIN exploration_step s ON s.id = a.step_id "
                                 "WHERE a.id = ? AND a.deleted = 0 AND a.kind IN ('screenshot', 'diagnostic') "
                                 "AND s.deleted = 0 AND s.session_id = ?",
                                 {asset_id, session_id});
    if (!path) return std::nullopt;
    return read_evidence_file(state, session_id, *path);
}

std::optional<std::string> find_diagnostic_screenshot(const AppState& state, std::int64_t session_id) {
    // The newest diagnostic asset decides, even when its file is gone.
    const auto path = first_path(state,
                                 "SELECT a.relative_path FROM evidence_asset a JOIN exploration_step s ON s.id = a.step_id "
                                 "WHERE s.session_id = ? AND s.deleted = 0 AND a.deleted = 0 AND a.kind = 'diagnostic' "
                                 "ORDER BY a.id DESC LIMIT 1",
                                 {session_id});
    if (!path) return std::nullopt;
    return read_evidence_file(state, session_id, *path);
}

std::string_view screenshot_content_type(std::string_view bytes) {
    if (bytes.size() > 7 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
    if (bytes.size() < 3) return "application/octet-stream";
    if (bytes.substr(0, 3) == "\xFF\xD8\xFF") return "image/jpeg";
    // Three bytes are enough for JPEG, but GIF needs six: the four bytes "GIF8" end here.
    if (bytes.size() <= 5) return "application/octet-stream";
    if (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a") return "image/gif";
    // Bytes 4 to 7 are skipped, so 12 bytes are needed; RIFF with "WAVE" at offset 8 falls
    // through.
    if (bytes.size() > 11 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return "application/octet-stream";
}

}  // namespace qorva::exploration
