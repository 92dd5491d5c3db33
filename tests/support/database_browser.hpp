// Another program holding the server's database: a raw SQLite connection
// of its own, nothing of the pool, as a database browser left open keeps it.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace qorva::testing {

class DatabaseBrowser {
public:
    explicit DatabaseBrowser(const std::filesystem::path& path) {
        EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
        // The server's own start-up work may hold the write lock for a moment.
        sqlite3_busy_timeout(db_, 10000);
    }
    ~DatabaseBrowser() { sqlite3_close(db_); }
    DatabaseBrowser(const DatabaseBrowser&) = delete;
    DatabaseBrowser& operator=(const DatabaseBrowser&) = delete;

    void run(const std::string& sql) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
        sqlite3_free(message);
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace qorva::testing
