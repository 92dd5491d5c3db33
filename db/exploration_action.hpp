// Row record of table exploration_action: one action request of an exploration session (the idempotent action ledger).
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct ExplorationActionRow {
    std::int64_t id = 0;
    std::int64_t session_id = 0;
    std::string request_id;
    std::optional<std::string> ir_scenario_id;
    std::optional<std::int32_t> ir_step_index;
    std::int64_t attempt = 0;
    std::string action;
    std::string delivery_status;
    std::string assertion_status;
    std::string scenario_decision;
    std::optional<std::int64_t> step_id;
    std::optional<std::int64_t> sequence;
    std::optional<std::string> before_signature;
    std::optional<std::string> after_signature;
    std::optional<std::string> stability_json;
    std::optional<std::string> feedback_json;
    std::optional<std::string> evidence_json;
    std::optional<std::string> response_json;
    std::optional<std::string> error_code;
    std::optional<std::string> error_message;
    std::optional<std::string> dispatched_at;
    std::optional<std::string> finished_at;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;

    static const RowTable<ExplorationActionRow>& table();
};

ExplorationActionRow read_exploration_action_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
