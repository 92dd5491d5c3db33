/*
 * Renames the case columns of exploration steps and actions to scenario, keeping their data.
 * Queries must switch to the new names at the same time, because the old ones stop resolving once
 * this has run.
 */
#include "db/migration/migration_step.hpp"

namespace qorva::db {

namespace {

constexpr const char* kUp = R"sql(ALTER TABLE exploration_step RENAME COLUMN ir_case_id TO ir_scenario_id;
ALTER TABLE exploration_action RENAME COLUMN ir_case_id TO ir_scenario_id;
ALTER TABLE exploration_action RENAME COLUMN case_decision TO scenario_decision;
)sql";

constexpr const char* kDown = R"sql(ALTER TABLE exploration_action RENAME COLUMN scenario_decision TO case_decision;
ALTER TABLE exploration_action RENAME COLUMN ir_scenario_id TO ir_case_id;
ALTER TABLE exploration_step RENAME COLUMN ir_scenario_id TO ir_case_id;
)sql";

}  // namespace

Migration m20261121_000001_scenario_terminology() {
    return sql_migration("m20261121_000001_scenario_terminology", {kUp}, {kDown});
}

}  // namespace qorva::db
