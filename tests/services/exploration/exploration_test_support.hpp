// The test application's state with the realtime hub and the live
// exploration service: the state the exploration services
// run on, with helpers to seed rows and read what was published.
#pragma once

#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/product.hpp"
#include "realtime/hub.hpp"
#include "core/app_state.hpp"
#include "services/exploration/live/state.hpp"
#include "support/test_app.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration::testing {

// Runs a temporary application whose database, hub and exploration service are real, and hands
// tests the ends they need. The constructor makes the hub first, because the service is built on
// it and the receiver subscribes to it. Rows are seeded through pooled connections to the same
// database the service uses, and whatever the service publishes waits in the receiver until a test
// drains it. Members are destroyed in reverse order, so the receiver and background work go before
// the state and its folder.
class ExplorationFixture {
public:
    ExplorationFixture() {
        state.hub = realtime_hub_new();
        put_feature_state(state, make_exploration_service(state.hub));
        events = state.hub->subscribe();
    }

    ExplorationService& service() { return exploration_service(state); }

    std::int64_t add_product(const std::string& name, const std::string& access_url = "https://app.test") {
        db::ProductRow row;
        row.name = name;
        row.title = name;
        row.access_url = access_url;
        row.document_language = "zh-CN";
        row.project_type = "web";
        row.docs_path = (temp.path() / ("docs-" + name)).string();
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        auto change = db::RowChange<db::ProductRow>::all_set(row);
        // The key is taken out of the change so that the database assigns the id, which insert_row
        // hands back.
        change.take(db::ProductRow::table().key().name);
        auto connection = state.db->acquire();
        return std::get<std::int64_t>(db::insert_row(*connection, change));
    }

    void exec(const std::string& sql, const std::vector<db::DbValue>& params = {}) {
        auto connection = state.db->acquire();
        connection->execute(sql, params);
    }

    // Made for queries such as SELECT COUNT(*), which yield a row whatever the table holds; column
    // 0 of that row is the result.
    std::int64_t count(const std::string& sql, const std::vector<db::DbValue>& params = {}) {
        auto connection = state.db->acquire();
        db::Statement statement(*connection, sql);
        statement.bind_all(params);
        statement.step();
        return statement.column_int64(0);
    }

    // No row and an SQL NULL both give "<null>", which keeps them apart from a stored empty
    // string.
    std::string text(const std::string& sql, const std::vector<db::DbValue>& params = {}) {
        auto connection = state.db->acquire();
        db::Statement statement(*connection, sql);
        statement.bind_all(params);
        if (!statement.step() || statement.column_type(0) == db::StoredType::Null) return "<null>";
        return statement.column_text(0);
    }

    // A session row; returns its id.
    std::int64_t add_session(std::int64_t product_id, const std::string& status, const std::string& updated_at,
                             const std::string& extra_columns = "", const std::vector<db::DbValue>& extra_values = {}) {
        std::string columns = "product_id, status, created_at, updated_at";
        std::string marks = "?, ?, ?, ?";
        std::vector<db::DbValue> values{product_id, status, updated_at, updated_at};
        if (!extra_columns.empty()) {
            columns += ", " + extra_columns;
            // One mark per extra value: two extra columns with two values make six columns and six
            // marks. A differing number makes SQLite refuse the statement.
            for (std::size_t i = 0; i < extra_values.size(); ++i) marks += ", ?";
            values.insert(values.end(), extra_values.begin(), extra_values.end());
        }
        auto connection = state.db->acquire();
        connection->execute("INSERT INTO exploration_session (" + columns + ") VALUES (" + marks + ")", values);
        // SQLite keeps the last rowid per connection, so it is read from the connection that did
        // the insert.
        return connection->last_insert_rowid();
    }

    // Every event published since the last call, as JSON values.
    std::vector<Json> published() {
        std::vector<Json> out;
        while (true) {
            auto item = events.try_recv();
            // Whatever is not a value ends the drain, so the call returns without waiting for
            // later events.
            if (item.kind != HubReceiver::Item::Kind::value) break;
            out.push_back((*item.value)->value);
        }
        return out;
    }

    qorva::testing::TempDir temp;
    AppState state = qorva::testing::test_app_state(temp, {.database = "data/qorva.sqlite"});
    // After the state: its work ends before the state and folders go.
    qorva::testing::BackgroundTasks background{state};
    HubReceiver events;
};

}  // namespace qorva::exploration::testing
