// Row record of table project: a project: one piece of software that the user documents.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct ProductRow {
    std::int64_t id = 0;
    std::optional<std::string> public_id;
    std::string name;
    std::string title;
    std::string access_url;
    std::string environment;
    std::string document_language;
    std::optional<std::string> related_info_cipher;
    std::optional<std::string> root_path;
    std::optional<std::string> docs_path;
    std::string sdd_kind;
    std::string project_type;
    std::string document_template;
    std::string document_theme;
    std::optional<std::int64_t> last_package_id;
    std::optional<std::string> icon_data_url;
    std::optional<std::string> homepage_url;
    std::optional<std::string> publishing_site_id;
    std::optional<std::string> published_site_id;
    std::optional<std::string> published_subdomain;
    std::optional<std::string> published_custom_domain;
    std::optional<std::string> published_domain_preference;
    std::optional<std::string> language_alternate_url;
    bool has_website = false;
    bool is_default = false;
    std::string created_at;
    std::string updated_at;
    std::string created_by;
    std::string updated_by;
    bool disabled = false;
    bool deleted = false;

    static const RowTable<ProductRow>& table();
};

ProductRow read_project_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
