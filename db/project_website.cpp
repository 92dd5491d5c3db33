#include "db/project_website.hpp"

namespace qorva::db {

const RowTable<ProjectWebsiteRow>& ProjectWebsiteRow::table() {
    using R = ProjectWebsiteRow;
    static const RowTable<R> table{"project_website", {
        {"id", &R::id},
        {"product_id", &R::product_id},
        {"data_json", &R::data_json},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
    }};
    return table;
}

ProjectWebsiteRow read_project_website_row(const Statement& statement, std::string_view prefix) {
    return read_row<ProjectWebsiteRow>(statement, prefix);
}

}  // namespace qorva::db
