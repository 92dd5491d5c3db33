// Row record of table evidence_asset: an evidence file kept for an exploration step.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct EvidenceAssetRow {
    std::int64_t id = 0;
    std::int64_t step_id = 0;
    std::string kind;
    std::string relative_path;
    std::int64_t byte_size = 0;
    std::string sha256;
    bool redacted = false;
    std::string created_at;
    std::string updated_at;
    bool deleted = false;

    static const RowTable<EvidenceAssetRow>& table();
};

EvidenceAssetRow read_evidence_asset_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
