#include "db/product.hpp"

namespace qorva::db {

const RowTable<ProductRow>& ProductRow::table() {
    using R = ProductRow;
    static const RowTable<R> table{"project", {
        {"id", &R::id},
        {"public_id", &R::public_id},
        {"name", &R::name},
        {"title", &R::title},
        {"access_url", &R::access_url},
        {"environment", &R::environment},
        {"document_language", &R::document_language},
        {"related_info_cipher", &R::related_info_cipher},
        {"root_path", &R::root_path},
        {"docs_path", &R::docs_path},
        {"sdd_kind", &R::sdd_kind},
        {"project_type", &R::project_type},
        {"document_template", &R::document_template},
        {"document_theme", &R::document_theme},
        {"last_package_id", &R::last_package_id},
        {"icon_data_url", &R::icon_data_url},
        {"homepage_url", &R::homepage_url},
        {"publishing_site_id", &R::publishing_site_id},
        {"published_site_id", &R::published_site_id},
        {"published_subdomain", &R::published_subdomain},
        {"published_custom_domain", &R::published_custom_domain},
        {"published_domain_preference", &R::published_domain_preference},
        {"language_alternate_url", &R::language_alternate_url},
        {"has_website", &R::has_website},
        {"is_default", &R::is_default},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"created_by", &R::created_by},
        {"updated_by", &R::updated_by},
        {"disabled", &R::disabled},
        {"deleted", &R::deleted},
    }};
    return table;
}

ProductRow read_project_row(const Statement& statement, std::string_view prefix) {
    return read_row<ProductRow>(statement, prefix);
}

}  // namespace qorva::db
