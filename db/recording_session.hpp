// Row record of table recording_session: one manual recording for an outline node; events and evidence live in files.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct RecordingSessionRow {
    std::string id;
    std::int64_t product_id = 0;
    std::int64_t outline_node_id = 0;
    std::string status;
    std::int64_t event_count = 0;
    std::int64_t evidence_count = 0;
    std::optional<std::string> failure_reason;
    std::string started_at;
    std::optional<std::string> ended_at;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;

    static const RowTable<RecordingSessionRow>& table();
};

RecordingSessionRow read_recording_session_row(const Statement& statement, std::string_view prefix = {});
// The reader with the empty prefix.
RecordingSessionRow recording_session_row_from_query(const Statement& statement);

}  // namespace qorva::db
