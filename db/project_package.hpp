// Row record of table project_package: an install package uploaded for a mobile project.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct ProjectPackageRow {
    std::int64_t id = 0;
    std::int64_t project_id = 0;
    std::string platform;
    std::optional<std::string> app_id;
    std::string original_file_name;
    std::string stored_file_name;
    std::string storage_path;
    std::string install_path;
    std::int64_t size_bytes = 0;
    std::string sha256;
    std::string created_at;
    std::string updated_at;
    std::string created_by;
    std::string updated_by;
    bool disabled = false;
    bool deleted = false;

    static const RowTable<ProjectPackageRow>& table();
};

ProjectPackageRow read_project_package_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
