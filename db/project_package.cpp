#include "db/project_package.hpp"

namespace qorva::db {

const RowTable<ProjectPackageRow>& ProjectPackageRow::table() {
    using R = ProjectPackageRow;
    static const RowTable<R> table{"project_package", {
        {"id", &R::id},
        {"project_id", &R::project_id},
        {"platform", &R::platform},
        {"app_id", &R::app_id},
        {"original_file_name", &R::original_file_name},
        {"stored_file_name", &R::stored_file_name},
        {"storage_path", &R::storage_path},
        {"install_path", &R::install_path},
        {"size_bytes", &R::size_bytes},
        {"sha256", &R::sha256},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"created_by", &R::created_by},
        {"updated_by", &R::updated_by},
        {"disabled", &R::disabled},
        {"deleted", &R::deleted},
    }};
    return table;
}

ProjectPackageRow read_project_package_row(const Statement& statement, std::string_view prefix) {
    return read_row<ProjectPackageRow>(statement, prefix);
}

}  // namespace qorva::db
