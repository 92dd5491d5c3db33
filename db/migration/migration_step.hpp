// What one schema migration is, and the two ways most of them are made: from
// SQL texts, or from columns to add. Migration files include only this, not
// the database layer's headers: compiled one by one, those headers were most
// of each file's cost.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qorva::db {

class Connection;

struct Migration {
    std::string name;
    std::function<void(Connection&)> up;
    std::function<void(Connection&)> down;
};

// A migration made of SQL texts; each text runs only after the previous one
// succeeded. An empty list is a step that does nothing.
Migration sql_migration(std::string name, std::vector<std::string> up_texts, std::vector<std::string> down_texts = {});

// (column name, definition) pairs in the order they are added.
using ColumnDefinitions = std::vector<std::pair<std::string, std::string>>;

// A migration whose up adds the missing columns to the tables in one pass and
// whose down drops them again.
Migration missing_columns_migration(std::string name, std::vector<std::string> tables, ColumnDefinitions columns);

}  // namespace qorva::db
