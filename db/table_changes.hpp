// How often each table has been written through the connections of one
// pool: a cache of rows read on every request keeps the count it was filled
// at and is dropped once the count moves, instead of asking the database.
//
// A write moves its tables' counts when it has ended (its statement, or the
// transaction it belongs to, committed or rolled back), never before: a
// reader that took the count and then read the rows may have read them just
// before the commit, and the move after it tells that reader's cache to
// go. Writes by other processes are not seen.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qorva::db {

class TableChanges {
public:
    using Count = std::atomic<std::uint64_t>;

    // The count of `table`, which lives as long as this object: read it
    // with acquire ordering, as often as needed, without a lock.
    const Count& count(std::string_view table);

    // Called by a connection when a write of `table` has ended.
    void written(std::string_view table);

private:
    Count& slot(std::string_view table);

    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Count>, std::less<>> counts_;
};

}  // namespace qorva::db
