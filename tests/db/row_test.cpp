/*
 * Checks the mapping between record structs and their tables. Each record type describes its
 * columns with a name and a pointer to the member, and the same description drives the generated
 * select, insert and update as well as the test helpers here. A typed test sends every listed
 * record through insert, read and update on a freshly migrated file. The remaining tests cover how
 * column values are converted or refused on reading, and how a RowChange decides which columns a
 * statement writes.
 */
#include <gtest/gtest.h>

#include "db/migration/migration.hpp"
#include "db/rows.hpp"
#include "db_test_support.hpp"
#include "support/test_support.hpp"

namespace qorva::db {
namespace {

using qorva::testing::TempDir;
using testing::text_of;

// A migrated file with one project, session and step for the records that point at them.
class RowDatabase {
public:
    // The migrations come first because they create the tables. The three parents all get id 1,
    // which is the value filled() puts into the columns that refer to them.
    RowDatabase() {
        testing::unsynced(connection);
        apply_migrations(connection, migration_list());
        connection.execute_script(
            "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) VALUES (1, 'p', 'u', 'local', 't', 't');"
            "INSERT INTO exploration_session (id, product_id, status, created_at, updated_at) VALUES (1, 1, 'done', 't', 't');"
            "INSERT INTO exploration_step (id, session_id, plan_index, node_id, title, created_at, updated_at) VALUES (1, 1, 0, 1, 's', 't', 't');");
    }
    // Must stay above connection: members are built in declared order and the connection's path is
    // made from dir. Destruction runs the other way, so the connection closes first.
    TempDir dir;
    Connection connection{dir / "qorva.sqlite"};
};

// A record with a distinct value in every field (or NULL in every optional one).
template <class Row>
Row filled(int seed, bool nulls = false) {
    // Value-initialised, so fields that are skipped when nulls is true stay empty and no plain
    // field is left undefined.
    Row row{};
    int position = 0;
    for (const auto& column : Row::table().columns()) {
        const std::string name(column.name);
        // The seed sets the thousands and the position the rest, so a mix-up of columns shows:
        // with seed 1 the third column gets 1002, with seed 2 it gets 2002.
        const std::int64_t number = seed * 1000 + position++;
        // The column holds a variant of member pointers. The lambda is compiled once for each
        // alternative, and the constexpr branches keep only the assignment that fits the field's
        // type.
        std::visit(
            [&](auto member) {
                auto& field = row.*member;
                using T = std::decay_t<decltype(field)>;
                if constexpr (std::is_same_v<T, bool>) {
                    // Two values cannot be distinct in every column, so flags alternate by
                    // position: 1003 gives true, 1004 gives false.
                    field = (number % 2) == 1;
                } else if constexpr (std::is_same_v<T, std::int64_t>) {
                    field = number;
                } else if constexpr (std::is_same_v<T, std::string>) {
                    // The check mark is not ASCII, so the text must also survive the round trip as
                    // multi-byte UTF-8.
                    field = name + "-" + std::to_string(seed) + " ✓";
                } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
                    if (!nulls) field = name + "-" + std::to_string(seed);
                } else if constexpr (std::is_same_v<T, std::optional<std::int32_t>>) {
                    // Negative, to cover the sign as well; values such as -1005 fit easily in 32
                    // bits.
                    if (!nulls) field = static_cast<std::int32_t>(-number);
                } else {
                    // Takes whichever types the branches above leave over, here the optional
                    // 64-bit integer. Number 1007 becomes 1007000000000, which a 32-bit step on
                    // the way would cut short.
                    if (!nulls) field = number * 1'000'000'000;  // wider than 32 bits
                }
            },
            column.field);
        // Columns that point at other rows or carry a checked value.
        if (name == "product_id" || name == "project_id" || name == "session_id" || name == "step_id") {
            // Overrides the generated number with the parent id 1. This ignores nulls, so optional
            // references of these names are filled even in the record that is otherwise NULL. A
            // text column of such a name keeps its generated text.
            std::visit(
                [&](auto member) {
                    using T = std::decay_t<decltype(row.*member)>;
                    if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::optional<std::int64_t>>) {
                        row.*member = 1;
                    }
                },
                column.field);
        }
    }
    // Seed 1 gives "published" and seed 2 "draft", so the update also changes the status. The
    // constexpr test keeps the line from being compiled for records that may have no such field.
    if constexpr (std::is_same_v<Row, BlogArticleRow>) row.status = seed % 2 ? "published" : "draft";
    return row;
}

template <class Row>
void expect_same(const Row& expected, const Row& actual, bool skip_key) {
    // Skipping the key means starting at index 1, which relies on each record declaring its key as
    // the first column.
    const auto& columns = Row::table().columns();
    for (std::size_t i = skip_key ? 1 : 0; i < columns.size(); ++i) {
        // Compares the fields in their database form and names the column, so a failure points at
        // the field and not just at the record.
        EXPECT_EQ(field_value(expected, columns[i]), field_value(actual, columns[i])) << columns[i].name;
    }
}

template <class Row>
class RowRoundTrip : public ::testing::Test {};

using AllRows = ::testing::Types<AppSettingRow, ModelConfigRow, ProductCredentialRow, BlogArticleRow, ProjectWebsiteRow,
                                 ExtractionRunRow, ProjectCloneJobRow, ExplorationConfigRow, ExplorationActionRow,
                                 EvidenceAssetRow, CacheEntryRow, ProductRow, ProjectPackageRow, ExplorationSessionRow,
                                 ExplorationStageRow, ExplorationStepRow, ExplorationExperienceRow, RecordingSessionRow,
                                 ScreenshotRefreshJobRow>;
// Makes a separate test for each type in AllRows. A new record type is covered only once it is
// added to that list.
TYPED_TEST_SUITE(RowRoundTrip, AllRows);

TYPED_TEST(RowRoundTrip, InsertReadUpdateAndNulls) {
    using Row = TypeParam;
    // Built inside the test body, so each record type starts from its own newly migrated file.
    RowDatabase db;
    const auto& table = Row::table();
    const bool assigned = table.key_assigned_by_database();

    // Insert: an assigned id is left not set and read back.
    auto change = RowChange<Row>::all_set(filled<Row>(1));
    // take() turns the key back to not set, so the insert leaves it out. Keys that the caller
    // supplies, such as text ones, stay in.
    if (assigned) change.take(table.key().name);
    // The returned key is the only way to find the row when the database chose the id.
    const DbValue key = insert_row(db.connection, change);
    auto stored = find_row<Row>(db.connection, key);
    ASSERT_TRUE(stored.has_value());
    // The key is left out of the comparison if the database assigned it, because filled() had put
    // 1000 there.
    expect_same(filled<Row>(1), *stored, assigned);

    // Update every other column, with optional ones made NULL.
    auto next = filled<Row>(2, true);
    // The seed 2 record has a key of its own, which would match no row. Copying the stored key
    // aims the update at the row just inserted.
    std::visit([&](auto member) { next.*member = (*stored).*member; }, table.key().field);
    update_row(db.connection, RowChange<Row>::all_set(next));
    auto updated = find_row<Row>(db.connection, key);
    ASSERT_TRUE(updated.has_value());
    // The key now takes part in the comparison, since next holds the stored one.
    expect_same(next, *updated, false);

    // The generated select lists the columns in declared order.
    const auto rows = select_rows<Row>(db.connection, "WHERE " + std::string(table.key().name) + " = ?", {key});
    // The filter is needed because some tables already hold a parent row from RowDatabase.
    ASSERT_EQ(rows.size(), 1u);
    expect_same(next, rows.front(), false);
}

TEST(RowRecords, ColumnCountsAndKeys) {
    struct Case {
        std::string_view table;
        std::size_t columns;
        std::string_view key;
        bool assigned;
    };
    const Case cases[] = {
        {AppSettingRow::table().table(), AppSettingRow::table().columns().size(), AppSettingRow::table().key().name,
         AppSettingRow::table().key_assigned_by_database()},
        {ProductRow::table().table(), ProductRow::table().columns().size(), ProductRow::table().key().name,
         ProductRow::table().key_assigned_by_database()},
        {ExplorationStepRow::table().table(), ExplorationStepRow::table().columns().size(),
         ExplorationStepRow::table().key().name, ExplorationStepRow::table().key_assigned_by_database()},
        {RecordingSessionRow::table().table(), RecordingSessionRow::table().columns().size(),
         RecordingSessionRow::table().key().name, RecordingSessionRow::table().key_assigned_by_database()},
    };
    EXPECT_EQ(cases[0].table, "app_setting");
    EXPECT_EQ(cases[0].key, "key");
    EXPECT_FALSE(cases[0].assigned);
    EXPECT_EQ(cases[1].table, "project");
    // Pinned on purpose: adding or removing a column in the record has to be matched here.
    EXPECT_EQ(cases[1].columns, 31u);
    EXPECT_TRUE(cases[1].assigned);
    EXPECT_EQ(cases[2].columns, 29u);
    EXPECT_EQ(cases[3].columns, 12u);
    EXPECT_FALSE(cases[3].assigned);
    // Positions count from zero, so this is the twentieth column, and a column inserted before it
    // shifts the check. An optional number reports its type and its nullability separately.
    EXPECT_EQ(ExplorationStepRow::table().columns()[19].column_type(), ColumnType::Integer);
    EXPECT_TRUE(ExplorationStepRow::table().columns()[19].nullable());
    EXPECT_EQ(ProductRow::table().columns()[24].column_type(), ColumnType::Boolean);
}

// ---- reading rules ----

class RowReading : public ::testing::Test {
protected:
    // Only some columns are given, so the rest of run 5 holds defaults or NULL, and each test then
    // swaps in the one value it needs.
    void SetUp() override {
        db.connection.execute_script(
            "INSERT INTO extraction_run (id, product_id, status, mode, created_at, updated_at) VALUES (5, 1, 'queued', 'rule', 't', 't');");
    }
    // The record's own select with one column replaced by another expression.
    std::string select_with(const std::string& column, const std::string& expression) {
        std::string sql = ExtractionRunRow::table().select_sql() + " WHERE id = 5";
        const std::string quoted = "\"" + column + "\"";
        // For "deleted" and 2, the quoted name in the column list becomes 2 AS deleted, so the
        // reader still finds the column but gets another value. The name must occur in the select:
        // otherwise find returns npos and replace throws.
        sql.replace(sql.find(quoted), quoted.size(), expression + " AS " + column);
        return sql;
    }
    DbError read_failure(const std::string& sql) {
        Statement statement(db.connection, sql);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(statement.step());
        try {
            read_extraction_run_row(statement);
        } catch (const DbError& failure) {
            return failure;
        }
        ADD_FAILURE() << "read succeeded: " << sql;
        return DbError(DbErrorKind::Sqlite, "none");
    }
    RowDatabase db;
};

TEST_F(RowReading, FailuresNameTheColumn) {
    struct Case {
        std::string sql;
        DbErrorKind kind;
        std::string text;
    };
    // The first select has the first two columns only, so the error names version, the next one
    // looked for. The others show that stored types are not coerced: 7 is not accepted as text,
    // nor 1.5 cut down to 1.
    const std::vector<Case> cases{
        {"SELECT id, product_id FROM extraction_run", DbErrorKind::ColumnNotFound, "no column found for name: version"},
        {select_with("status", "NULL"), DbErrorKind::UnexpectedNull, "\"status\": unexpected null"},
        {select_with("total_chunks", "'abc'"), DbErrorKind::TypeMismatch,
         "\"total_chunks\": mismatched types; expected INTEGER, found TEXT"},
        {select_with("deleted", "'yes'"), DbErrorKind::TypeMismatch, "\"deleted\""},
        {select_with("mode", "7"), DbErrorKind::TypeMismatch, "\"mode\": mismatched types; expected TEXT, found INTEGER"},
        {select_with("version", "1.5"), DbErrorKind::TypeMismatch, "found REAL"},
    };
    for (const auto& c : cases) {
        const auto failure = read_failure(c.sql);
        EXPECT_EQ(failure.kind(), c.kind) << c.sql;
        EXPECT_NE(std::string(failure.what()).find(c.text), std::string::npos) << failure.what();
    }
}

TEST_F(RowReading, BooleansNullsAndPrefixes) {
    // A flag is not limited to 0 and 1 on reading: 2 counts as true.
    Statement twos(db.connection, select_with("deleted", "2"));
    ASSERT_TRUE(twos.step());
    const auto run = read_extraction_run_row(twos);
    EXPECT_TRUE(run.deleted);
    EXPECT_FALSE(run.result_json.has_value());
    EXPECT_FALSE(run.stage.has_value());

    // Prefixed aliases let one query carry the columns of several records, with each reader
    // looking up its own names. The row read here comes from the migrations, not from the fixture.
    Statement prefixed(db.connection,
                       "SELECT key AS s_key, value AS s_value, updated_at AS s_updated_at, deleted AS s_deleted, "
                       "created_at AS s_created_at FROM app_setting");
    ASSERT_TRUE(prefixed.step());
    EXPECT_EQ(read_app_setting_row(prefixed, "s_").key, "allowUiIdentifierEdits");
    // With a prefix given, the reader does not fall back to the bare name: the column key is
    // present, yet s_key is reported as missing.
    Statement plain(db.connection, "SELECT * FROM app_setting");
    ASSERT_TRUE(plain.step());
    try {
        read_app_setting_row(plain, "s_");
        FAIL();
    } catch (const DbError& failure) {
        EXPECT_STREQ(failure.what(), "no column found for name: s_key");
    }
}

TEST_F(RowReading, ThirtyTwoBitFieldRefusesWiderValues) {
    // 3000000000 is above the 32-bit limit of 2147483647, but an SQLite integer holds up to 64
    // bits, so the insert succeeds and the refusal comes on reading. Plan index 9 tells this row
    // from the fixture's step, which has 0.
    db.connection.execute_script(
        "INSERT INTO exploration_step (session_id, plan_index, node_id, title, ir_step_index, created_at, updated_at) "
        "VALUES (1, 9, 1, 's', 3000000000, 't', 't');");
    Statement statement(db.connection, ExplorationStepRow::table().select_sql() + " WHERE plan_index = 9");
    ASSERT_TRUE(statement.step());
    try {
        read_exploration_step_row(statement);
        FAIL();
    } catch (const DbError& failure) {
        // An error instead of a silent wrap to -1294967296.
        EXPECT_EQ(failure.kind(), DbErrorKind::TypeMismatch);
        EXPECT_NE(std::string(failure.what()).find("ir_step_index"), std::string::npos);
    }
}

// ---- change form ----

TEST(ChangeForm, StatesGetAndTake) {
    RowChange<AppSettingRow> fresh;
    // A column that was never set gives an empty optional, unlike an unknown name, which throws
    // further down.
    EXPECT_EQ(fresh.state("value"), ChangeState::NotSet);
    EXPECT_FALSE(fresh.get("value").has_value());
    fresh.set(&AppSettingRow::value, "on");
    EXPECT_EQ(fresh.state("value"), ChangeState::Set);
    EXPECT_EQ(fresh.get("value"), DbValue(std::string("on")));
    // take() hands out the value and also forgets it, which is how the round trip above drops a
    // key before its insert.
    EXPECT_EQ(fresh.take("value"), DbValue(std::string("on")));
    EXPECT_EQ(fresh.state("value"), ChangeState::NotSet);

    auto loaded = RowChange<AppSettingRow>::from_row(AppSettingRow{"k", "v", "u", true, "c"});
    // Values loaded from a row are known but not marked for writing, so get() answers while the
    // mask stays 0. The flag is held in its database form, the integer 1.
    EXPECT_EQ(loaded.state("deleted"), ChangeState::Unchanged);
    EXPECT_EQ(loaded.get("deleted"), DbValue(std::int64_t{1}));
    EXPECT_EQ(loaded.set_mask(), 0u);
    EXPECT_THROW(loaded.get("nope"), DbError);
}

TEST(ChangeForm, NotSetColumnsTakeTheirDefaults) {
    RowDatabase db;
    RowChange<ExplorationActionRow> action;
    action.set(&ExplorationActionRow::session_id, std::int64_t{1})
        .set(&ExplorationActionRow::request_id, "r-1")
        .set(&ExplorationActionRow::action, "click")
        .set(&ExplorationActionRow::delivery_status, "accepted")
        .set(&ExplorationActionRow::created_at, "t")
        .set(&ExplorationActionRow::updated_at, "t");
    // The form lacks the defaults that the database fills in, so the row has to be read back to
    // check them.
    const auto row = insert_and_fetch(db.connection, action);
    EXPECT_GT(row.id, 0);
    EXPECT_EQ(row.attempt, 1);
    EXPECT_EQ(row.assertion_status, "not_evaluated");
    EXPECT_EQ(row.scenario_decision, "pending");
    EXPECT_FALSE(row.dispatched_at.has_value());
    // Three values joined by two bars. If any of them were NULL, the whole result would be NULL
    // and not "||0".
    EXPECT_EQ(text_of(db.connection, "SELECT created_by || '|' || updated_by || '|' || disabled FROM exploration_action"),
              "||0");

    RowChange<ProductRow> project;
    project.set(&ProductRow::name, "Demo")
        .set(&ProductRow::access_url, "http://localhost")
        .set(&ProductRow::environment, "local")
        .set(&ProductRow::public_id, std::optional<std::string>(""))
        .set(&ProductRow::created_at, "t")
        .set(&ProductRow::updated_at, "t");
    const auto stored = insert_and_fetch(db.connection, project);
    ASSERT_TRUE(stored.public_id.has_value());
    EXPECT_EQ(stored.public_id->size(), 36u);
    EXPECT_EQ(stored.title, "");
    EXPECT_EQ(stored.document_template, "classic");
    EXPECT_EQ(stored.project_type, "web");
}

TEST(ChangeForm, UpdateWritesOnlySetColumns) {
    RowDatabase db;
    auto loaded = find_row<AppSettingRow>(db.connection, std::string("allowUiIdentifierEdits"));
    ASSERT_TRUE(loaded.has_value());
    // Someone else changes updated_at meanwhile; an update of value alone keeps it.
    db.connection.execute_script("UPDATE app_setting SET updated_at = 'theirs'");
    auto change = RowChange<AppSettingRow>::from_row(*loaded);
    // Only this column is now marked as set. The loaded updated_at is out of date but unchanged,
    // so it stays out of the statement; the loaded key still says which row to update.
    change.set(&AppSettingRow::value, "false");
    update_row(db.connection, change);
    EXPECT_EQ(text_of(db.connection, "SELECT value || ' ' || updated_at FROM app_setting"), "false theirs");
}

TEST(ChangeForm, WriteFailuresAreReported) {
    RowDatabase db;
    auto missing = RowChange<AppSettingRow>::from_row(AppSettingRow{"nope", "v", "u", false, "c"});
    // Gives the form something to write, so that the missing row is what makes the update fail. An
    // update that matches no row is an error and not a quiet success.
    missing.set(&AppSettingRow::value, "x");
    try {
        update_row(db.connection, missing);
        FAIL();
    } catch (const DbError& failure) {
        EXPECT_EQ(failure.kind(), DbErrorKind::RecordNotFound);
    }
    // The migrations already put in a row with this key, so the insert breaks the key's
    // uniqueness.
    auto duplicate = RowChange<AppSettingRow>::all_set(AppSettingRow{"allowUiIdentifierEdits", "v", "u", false, "c"});
    try {
        insert_row(db.connection, duplicate);
        FAIL();
    } catch (const DbError& failure) {
        EXPECT_TRUE(failure.is_constraint()) << failure.what();
    }
    // A failed statement leaves the cached statement usable.
    EXPECT_NO_THROW(insert_row(db.connection,
                               RowChange<AppSettingRow>::all_set(AppSettingRow{"other", "v", "u", false, "c"})));
}

}  // namespace
}  // namespace qorva::db
