/*
 * Creates a table's counter at zero on first mention, whether a reader or a writer names it first.
 */
#include "db/table_changes.hpp"

namespace qorva::db {

TableChanges::Count& TableChanges::slot(std::string_view table) {
    std::lock_guard lock(mutex_);
    auto found = counts_.find(table);
    if (found == counts_.end()) found = counts_.emplace(std::string(table), std::make_unique<Count>(0)).first;
    return *found->second;
}

const TableChanges::Count& TableChanges::count(std::string_view table) { return slot(table); }

// The lock covers only the lookup; the release increment pairs with readers' acquire loads.
void TableChanges::written(std::string_view table) { slot(table).fetch_add(1, std::memory_order_release); }

}  // namespace qorva::db
