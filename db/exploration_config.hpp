// Row record of table exploration_config: a saved start configuration of an exploration.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct ExplorationConfigRow {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    std::optional<std::int64_t> outline_node_id;
    std::optional<std::int64_t> outline_document_id;
    std::string name;
    std::string config_json;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;

    static const RowTable<ExplorationConfigRow>& table();
};

ExplorationConfigRow read_exploration_config_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
