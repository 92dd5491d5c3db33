// Row record of table cache_entry: an entry of the shared exploration cache; the value is cipher text.
#pragma once

#include "db/row.hpp"

namespace qorva::db {

struct CacheEntryRow {
    std::string cache_key;
    std::string value;
    std::optional<std::string> expires_at;
    std::string updated_at;
    bool deleted = false;
    std::string created_at;

    static const RowTable<CacheEntryRow>& table();
};

CacheEntryRow read_cache_entry_row(const Statement& statement, std::string_view prefix = {});

}  // namespace qorva::db
