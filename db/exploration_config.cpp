#include "db/exploration_config.hpp"

namespace qorva::db {

const RowTable<ExplorationConfigRow>& ExplorationConfigRow::table() {
    using R = ExplorationConfigRow;
    static const RowTable<R> table{"exploration_config", {
        {"id", &R::id},
        {"product_id", &R::product_id},
        {"outline_node_id", &R::outline_node_id},
        {"outline_document_id", &R::outline_document_id},
        {"name", &R::name},
        {"config_json", &R::config_json},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
    }};
    return table;
}

ExplorationConfigRow read_exploration_config_row(const Statement& statement, std::string_view prefix) {
    return read_row<ExplorationConfigRow>(statement, prefix);
}

}  // namespace qorva::db
