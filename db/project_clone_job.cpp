#include "db/project_clone_job.hpp"

namespace qorva::db {

const RowTable<ProjectCloneJobRow>& ProjectCloneJobRow::table() {
    using R = ProjectCloneJobRow;
    static const RowTable<R> table{"project_clone_job", {
        {"id", &R::id},
        {"source_product_id", &R::source_product_id},
        {"target_product_id", &R::target_product_id},
        {"target_language", &R::target_language},
        {"status", &R::status},
        {"stage", &R::stage},
        {"progress", &R::progress},
        {"steps_json", &R::steps_json},
        {"error_code", &R::error_code},
        {"cancel_requested", &R::cancel_requested},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"created_by", &R::created_by},
        {"updated_by", &R::updated_by},
        {"disabled", &R::disabled},
        {"deleted", &R::deleted},
    }};
    return table;
}

ProjectCloneJobRow read_project_clone_job_row(const Statement& statement, std::string_view prefix) {
    return read_row<ProjectCloneJobRow>(statement, prefix);
}

}  // namespace qorva::db
