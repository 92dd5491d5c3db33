#include "db/cache_entry.hpp"

namespace qorva::db {

const RowTable<CacheEntryRow>& CacheEntryRow::table() {
    using R = CacheEntryRow;
    static const RowTable<R> table{"cache_entry", {
        {"cache_key", &R::cache_key},
        {"value", &R::value},
        {"expires_at", &R::expires_at},
        {"updated_at", &R::updated_at},
        {"deleted", &R::deleted},
        {"created_at", &R::created_at},
    }};
    return table;
}

CacheEntryRow read_cache_entry_row(const Statement& statement, std::string_view prefix) {
    return read_row<CacheEntryRow>(statement, prefix);
}

}  // namespace qorva::db
