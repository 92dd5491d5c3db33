// Database layer: migrating an empty file, and single-row insert and read
// through the row records next to the same work done with raw sqlite3 calls.
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/rows.hpp"
#include "core/log.hpp"

namespace {

using namespace qorva::db;

// The runner's progress lines would drown the results.
const bool quiet_logs = [] {
    qorva::logger("qorva::db::migration")->set_level(spdlog::level::warn);
    return true;
}();

std::filesystem::path bench_file(const std::string& name) {
    const auto dir = std::filesystem::temp_directory_path() / "qorva-db-bench";
    std::filesystem::create_directories(dir);
    const auto path = dir / name;
    std::filesystem::remove(path);
    return path;
}

// Target: under 100 ms from an empty file to all 50 migrations applied.
void BM_MigrateEmptyFile(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = bench_file("migrate.sqlite");
        state.ResumeTiming();
        auto pool = connect_database(path);
        apply_pending_migrations(*pool);
    }
}
BENCHMARK(BM_MigrateEmptyFile)->Unit(benchmark::kMillisecond);

struct Fixture {
    explicit Fixture(const std::string& name) : connection(bench_file(name)) {
        apply_migrations(connection, migration_list());
        connection.execute_script(
            "INSERT INTO project (id, name, access_url, environment, created_at, updated_at) VALUES (1, 'p', 'u', 'local', 't', 't');");
    }
    Connection connection;
};

ExtractionRunRow sample_run() {
    ExtractionRunRow row;
    row.product_id = 1;
    row.version = 1;
    row.status = "running";
    row.mode = "model";
    row.stage = "extract";
    row.total_chunks = 12;
    row.processed_chunks = 3;
    row.result_json = R"({"modules":[]})";
    row.started_at = "2026-12-01T10:00:00.000Z";
    row.created_at = "2026-12-01T10:00:00.000Z";
    row.updated_at = "2026-12-01T10:00:00.000Z";
    return row;
}

// Inserts run inside one transaction per batch so the numbers show the
// layer's own cost rather than the disk's sync time.
constexpr int kBatch = 1000;

void BM_InsertRowLayer(benchmark::State& state) {
    Fixture fixture("insert-layer.sqlite");
    auto change = RowChange<ExtractionRunRow>::all_set(sample_run());
    change.take("id");
    std::unique_ptr<Transaction> transaction;
    int in_batch = 0;
    for (auto _ : state) {
        if (in_batch == 0) transaction = std::make_unique<Transaction>(fixture.connection);
        benchmark::DoNotOptimize(insert_row(fixture.connection, change));
        if (++in_batch == kBatch) {
            transaction->commit();
            in_batch = 0;
        }
    }
    if (in_batch != 0) transaction->commit();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertRowLayer);

void BM_InsertRawSqlite(benchmark::State& state) {
    Fixture fixture("insert-raw.sqlite");
    sqlite3* db = fixture.connection.handle();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO extraction_run (product_id, version, status, mode, stage, total_chunks, "
                       "processed_chunks, failed_chunks, failure_reason, result_json, chunk_failures_json, started_at, "
                       "finished_at, created_at, updated_at, deleted) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       -1, &stmt, nullptr);
    const auto row = sample_run();
    int in_batch = 0;
    for (auto _ : state) {
        if (in_batch == 0) sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(stmt, 1, row.product_id);
        sqlite3_bind_int64(stmt, 2, row.version);
        sqlite3_bind_text(stmt, 3, row.status.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 4, row.mode.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 5, row.stage->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 6, row.total_chunks);
        sqlite3_bind_int64(stmt, 7, row.processed_chunks);
        sqlite3_bind_int64(stmt, 8, row.failed_chunks);
        sqlite3_bind_null(stmt, 9);
        sqlite3_bind_text(stmt, 10, row.result_json->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_null(stmt, 11);
        sqlite3_bind_text(stmt, 12, row.started_at->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_null(stmt, 13);
        sqlite3_bind_text(stmt, 14, row.created_at.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 15, row.updated_at.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 16, row.deleted ? 1 : 0);
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(sqlite3_last_insert_rowid(db));
        if (++in_batch == kBatch) {
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            in_batch = 0;
        }
    }
    if (in_batch != 0) sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertRawSqlite);

constexpr std::int64_t kRows = 1000;

void fill_runs(Fixture& fixture) {
    auto change = RowChange<ExtractionRunRow>::all_set(sample_run());
    change.take("id");
    Transaction transaction(fixture.connection);
    for (std::int64_t i = 0; i < kRows; ++i) insert_row(fixture.connection, change);
    transaction.commit();
}

void BM_ReadRowLayer(benchmark::State& state) {
    Fixture fixture("read-layer.sqlite");
    fill_runs(fixture);
    std::int64_t id = 0;
    for (auto _ : state) {
        auto row = find_row<ExtractionRunRow>(fixture.connection, DbValue(id % kRows + 1));
        benchmark::DoNotOptimize(row);
        ++id;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRowLayer);

// The same lookup by hand: prepared once, columns read by position into the record.
void BM_ReadRawSqlite(benchmark::State& state) {
    Fixture fixture("read-raw.sqlite");
    fill_runs(fixture);
    sqlite3* db = fixture.connection.handle();
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, ExtractionRunRow::table().find_sql().c_str(), -1, &stmt, nullptr);
    auto text = [&](int i) {
        return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                           static_cast<std::size_t>(sqlite3_column_bytes(stmt, i)));
    };
    auto optional_text = [&](int i) -> std::optional<std::string> {
        if (sqlite3_column_type(stmt, i) == SQLITE_NULL) return std::nullopt;
        return text(i);
    };
    std::int64_t id = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(stmt, 1, id % kRows + 1);
        std::optional<ExtractionRunRow> result;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            ExtractionRunRow row;
            row.id = sqlite3_column_int64(stmt, 0);
            row.product_id = sqlite3_column_int64(stmt, 1);
            row.version = sqlite3_column_int64(stmt, 2);
            row.status = text(3);
            row.mode = text(4);
            row.stage = optional_text(5);
            row.total_chunks = sqlite3_column_int64(stmt, 6);
            row.processed_chunks = sqlite3_column_int64(stmt, 7);
            row.failed_chunks = sqlite3_column_int64(stmt, 8);
            row.failure_reason = optional_text(9);
            row.result_json = optional_text(10);
            row.chunk_failures_json = optional_text(11);
            row.started_at = optional_text(12);
            row.finished_at = optional_text(13);
            row.created_at = text(14);
            row.updated_at = text(15);
            row.deleted = sqlite3_column_int64(stmt, 16) != 0;
            result = std::move(row);
        }
        sqlite3_reset(stmt);
        benchmark::DoNotOptimize(result);
        ++id;
    }
    sqlite3_finalize(stmt);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadRawSqlite);

}  // namespace
