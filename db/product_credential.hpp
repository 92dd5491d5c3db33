// Row record of table project_credential: the login of a project's running product, stored as cipher text and masks.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct ProductCredentialRow {
    std::int64_t id = 0;
    std::int64_t product_id = 0;
    std::string username_cipher;
    std::string secret_cipher;
    std::string username_mask;
    std::string secret_mask;
    std::string updated_at;
    bool deleted = false;
    std::string created_at;

    static const RowTable<ProductCredentialRow>& table();
};

ProductCredentialRow read_project_credential_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
