// Helpers shared by the database tests.
#pragma once

#include <memory>
#include <sstream>
#include <string>

#include <spdlog/sinks/ostream_sink.h>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "core/log.hpp"

namespace qorva::db::testing {

// The whole schema as text: one entry per catalogue row, sorted by type and name.
inline std::string schema_dump(Connection& connection) {
    Statement statement(connection,
                        "SELECT type, name, tbl_name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' "
                        "ORDER BY type, name");
    std::string text;
    while (statement.step()) {
        text += "-- " + statement.column_text(0) + " " + statement.column_text(1) + " on " + statement.column_text(2) +
                "\n";
        text += (statement.column_type(3) == StoredType::Null ? std::string("(no sql)") : statement.column_text(3)) +
                ";\n\n";
    }
    return text;
}

inline std::int64_t count_rows(Connection& connection, const std::string& sql) {
    Statement statement(connection, sql);
    statement.step();
    return statement.column_int64(0);
}

inline std::string text_of(Connection& connection, const std::string& sql) {
    Statement statement(connection, sql);
    if (!statement.step() || statement.column_type(0) == StoredType::Null) return "<null>";
    return statement.column_text(0);
}

// A connection that skips disk syncs: the tests migrate many files and
// nothing here needs to survive a power cut.
inline Connection& unsynced(Connection& connection) {
    connection.execute_script("PRAGMA synchronous = OFF");
    return connection;
}

// Applies the first `count` migrations of the list.
inline void apply_first(Connection& connection, std::size_t count) {
    const auto& list = migration_list();
    apply_migrations(connection, std::span<const Migration>(list.data(), count));
}

// Collects the events of one log target while alive.
class LogCapture {
public:
    explicit LogCapture(const std::string& target) : logger_(qorva::logger(target)) {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_);
        sink_->set_pattern("%v");
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() {
        auto& sinks = logger_->sinks();
        std::erase(sinks, sink_);
    }
    std::string text() const { return stream_.str(); }

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace qorva::db::testing
