#include "db/evidence_asset.hpp"

namespace qorva::db {

const RowTable<EvidenceAssetRow>& EvidenceAssetRow::table() {
    using R = EvidenceAssetRow;
    static const RowTable<R> table{"evidence_asset", {
        {"id", &R::id},
        {"step_id", &R::step_id},
        {"kind", &R::kind},
        {"relative_path", &R::relative_path},
        {"byte_size", &R::byte_size},
        {"sha256", &R::sha256},
        {"redacted", &R::redacted},
        {"created_at", &R::created_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
    }};
    return table;
}

EvidenceAssetRow read_evidence_asset_row(const Statement& statement, std::string_view prefix) {
    return read_row<EvidenceAssetRow>(statement, prefix);
}

}  // namespace qorva::db
