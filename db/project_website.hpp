// Row record of table project_website: the website page data of a project (at most one row per project).
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct ProjectWebsiteRow {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    std::string data_json;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;

    static const RowTable<ProjectWebsiteRow>& table();
};

ProjectWebsiteRow read_project_website_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
