#include "db/recording_session.hpp"

namespace qorva::db {

const RowTable<RecordingSessionRow>& RecordingSessionRow::table() {
    using R = RecordingSessionRow;
    static const RowTable<R> table{"recording_session", {
        {"id", &R::id},
        {"product_id", &R::product_id},
        {"outline_node_id", &R::outline_node_id},
        {"status", &R::status},
        {"event_count", &R::event_count},
        {"evidence_count", &R::evidence_count},
        {"failure_reason", &R::failure_reason},
        {"started_at", &R::started_at},
        {"ended_at", &R::ended_at},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
    }};
    return table;
}

RecordingSessionRow read_recording_session_row(const Statement& statement, std::string_view prefix) {
    return read_row<RecordingSessionRow>(statement, prefix);
}

RecordingSessionRow recording_session_row_from_query(const Statement& statement) { return read_row<RecordingSessionRow>(statement); }

}  // namespace qorva::db
