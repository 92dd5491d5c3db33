#include "db/product_credential.hpp"

namespace qorva::db {

const RowTable<ProductCredentialRow>& ProductCredentialRow::table() {
    using R = ProductCredentialRow;
    static const RowTable<R> table{"project_credential", {
        {"id", &R::id},
        {"product_id", &R::product_id},
        {"username_cipher", &R::username_cipher},
        {"secret_cipher", &R::secret_cipher},
        {"username_mask", &R::username_mask},
        {"secret_mask", &R::secret_mask},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
        {"created_at", &R::created_at},
    }};
    return table;
}

ProductCredentialRow read_project_credential_row(const Statement& statement, std::string_view prefix) {
    return read_row<ProductCredentialRow>(statement, prefix);
}

}  // namespace qorva::db
