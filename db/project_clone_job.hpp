// Row record of table project_clone_job: a job that clones a project into the other document language.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct ProjectCloneJobRow {
    std::string id;
    std::int64_t source_product_id = 0;
    std::optional<std::int64_t> target_product_id;
    std::string target_language;
    std::string status;
    std::string stage;
    std::int64_t progress = 0;
    std::string steps_json;
    std::optional<std::string> error_code;
    bool cancel_requested = false;
    std::string created_at;
    std::string updated_at;
    std::string created_by;
    std::string updated_by;
    bool disabled = false;
    bool deleted = false;

    static const RowTable<ProjectCloneJobRow>& table();
};

ProjectCloneJobRow read_project_clone_job_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
