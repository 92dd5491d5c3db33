// Row record of table exploration_experience: the experience kept from one exploration session.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct ExplorationExperienceRow {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    std::int64_t product_id = 0;
    std::int64_t outline_node_id = 0;
    std::optional<std::int64_t> outline_document_id;
    std::string mode;
    std::string mission_intent;
    std::string goals_json;
    std::string steps_json;
    std::string page_paths_json;
    bool success = false;
    std::int64_t duration_ms = 0;
    std::string applied_at;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;

    static const RowTable<ExplorationExperienceRow>& table();
};

ExplorationExperienceRow read_exploration_experience_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
