#include "db/exploration_experience.hpp"

namespace qorva::db {

const RowTable<ExplorationExperienceRow>& ExplorationExperienceRow::table() {
    using R = ExplorationExperienceRow;
    static const RowTable<R> table{"exploration_experience", {
        {"id", &R::id},
        {"session_id", &R::session_id},
        {"product_id", &R::product_id},
        {"outline_node_id", &R::outline_node_id},
        {"outline_document_id", &R::outline_document_id},
        {"mode", &R::mode},
        {"mission_intent", &R::mission_intent},
        {"goals_json", &R::goals_json},
        {"steps_json", &R::steps_json},
        {"page_paths_json", &R::page_paths_json},
        {"success", &R::success},
        {"duration_ms", &R::duration_ms},
        {"applied_at", &R::applied_at},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
    }};
    return table;
}

ExplorationExperienceRow read_exploration_experience_row(const Statement& statement, std::string_view prefix) {
    return read_row<ExplorationExperienceRow>(statement, prefix);
}

}  // namespace qorva::db
