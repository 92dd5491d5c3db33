// A real database, data root and docs folder for the chapter tests, with
// builders for products, outlines, chapters, exploration rows, recordings,
// the default model and the scripted codex program.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/tasks.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/context/extraction.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/docs_store/recordings.hpp"
#include "services/models/model_configs.hpp"
#include "support/product_rows.hpp"
#include "support/test_app.hpp"
#include "support/test_support.hpp"

namespace qorva::chapters::testing {

namespace fs = std::filesystem;
using docs_store::ChapterRecord;
using docs_store::OutlineDocument;
using docs_store::OutlineNode;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Stamped as both the created and the updated time of the nodes, chapters, outlines and rows built
// here, so tests that read those fields do not depend on the clock.
inline constexpr const char* kTime = "2026-01-01T00:00:00.000Z";

// A `level` of 0 or less means it is worked out from the parent: 1 without one, 2 with one. Only
// the parent's presence is looked at, not its depth, so a grandchild also gets 2 unless the caller
// passes 3.
inline OutlineNode node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t order, std::string title,
                        std::string kind = "feature", std::int64_t level = 0) {
    OutlineNode out;
    out.id = id;
    out.parent_id = parent;
    out.order = order;
    out.title = std::move(title);
    out.kind = std::move(kind);
    out.level = level > 0 ? level : (parent ? 2 : 1);
    out.created_at = out.updated_at = kTime;
    return out;
}

// The record's id, node and session all take the same number. The product id is left at its
// default; `write_chapter` fills it in, while tests that skip the disk set it themselves.
inline ChapterRecord queued_chapter(std::int64_t node_id, std::string mode = "auto") {
    ChapterRecord chapter;
    chapter.id = node_id;
    chapter.node_id = node_id;
    chapter.session_id = node_id;
    chapter.mode = std::move(mode);
    chapter.status = "queued";
    chapter.created_at = chapter.updated_at = kTime;
    return chapter;
}

// `add_product` comes first, since its row carries the id and docs path that the outline and
// chapter calls work from. Files go through the docs store and rows through the state's pool, so
// the code under test meets both as it would in use.
struct ChapterFixture {
    // Runs after the members are built, so `state` already exists. Each fixture puts in new locks
    // and a new extraction cache, and neither carries over from one test to the next.
    ChapterFixture() {
        put_feature_state(state, std::make_shared<ChapterLocks>());
        put_feature_state(state, std::make_shared<ContextExtractionCache>());
    }

    // A live product with its docs folder below the fixture's folder.
    db::ProductRow add_product(std::optional<std::string> root_path = std::nullopt, std::string name = "Acme") {
        db::ProductRow row;
        row.name = row.title = std::move(name);
        row.access_url = "https://acme.test";
        row.environment = "production";
        row.document_language = "zh-CN";
        row.project_type = "web";
        row.root_path = std::move(root_path);
        // The counter rises before it is read, so the first product gets `docs-1`. The path is
        // only named here; `write_outline` sets the folder up.
        row.docs_path = (temp / ("docs-" + std::to_string(++products))).string();
        row.created_at = row.updated_at = kTime;
        // The id exists only once the row is inserted. It is copied back because `paths` and the
        // chapter writers read it from the returned row.
        row.id = qorva::testing::insert_product_row(*state.db, row);
        return row;
    }

    // Dereferences `docs_path` unchecked, so the row must have one, as those from `add_product`
    // do.
    docs_store::ProjectDocsPaths paths(const db::ProductRow& product) const {
        return {fs::path(*product.docs_path), product.id};
    }

    void write_outline(const db::ProductRow& product, std::vector<OutlineNode> nodes) {
        OutlineDocument document;
        document.id = 1;
        document.product_id = product.id;
        document.created_at = document.updated_at = kTime;
        // Points each node at the document id set above, whatever the caller left there. `nodes`
        // is taken by value, so the caller's own list stays as it was.
        for (auto& n : nodes) n.document_id = 1;
        document.nodes = std::move(nodes);
        docs_store::initialize_docs_directory(paths(product).root, document);
    }

    // Stamps the product id on a copy, so one record can be written for several products without
    // changing in the caller's hands.
    void write_chapter(const db::ProductRow& product, const ChapterRecord& chapter) {
        auto copy = chapter;
        copy.product_id = product.id;
        docs_store::write_chapter_file(paths(product), copy);
    }

    // Reads from disk on each call, so a test sees what was stored and not the record it passed to
    // `write_chapter`.
    std::optional<ChapterRecord> chapter(const db::ProductRow& product, std::int64_t node_id) const {
        return docs_store::read_chapter_file(paths(product), node_id);
    }

    // The default multimodal model, pointing at `base_url`.
    void add_default_model(const std::string& base_url, bool use_multimodal = true) {
        ModelInput input;
        input.name = "Writer";
        input.provider = "openai";
        input.model = "writer-1";
        input.base_url = base_url;
        input.api_key = "sk-test-key";
        // Stays "multimodal" even when `use_multimodal` is false, which lets a test switch image
        // use off without changing the kind of model.
        input.model_type = "multimodal";
        input.use_multimodal = use_multimodal;
        input.is_default = true;
        create_model_config(state, input);
    }

    void exec(const std::string& sql, const std::vector<db::DbValue>& params = {}) {
        auto connection = state.db->acquire();
        connection->execute(sql, params);
    }

    // The session row is tied to product 1, so the product under test must be the first one
    // inserted. The returned step id is what `add_evidence` expects.
    std::int64_t add_step(std::int64_t node_id, std::int64_t plan_index, const std::string& title,
                          const std::string& status, std::optional<std::string> error = std::nullopt,
                          bool deleted = false) {
        // One session per step: steps of one session may not share a plan index.
        std::int64_t session_id = 0;
        {
            // This handle ends with the block, so the step insert below does not ask the pool for
            // a second connection while holding the first.
            auto connection = state.db->acquire();
            connection->execute(
                "INSERT INTO exploration_session (product_id, status, created_at, updated_at) VALUES (1, 'done', ?, ?)",
                {std::string(kTime), std::string(kTime)});
            // Must be read through the connection that did the insert, because the last row id is
            // kept per connection.
            session_id = connection->last_insert_rowid();
        }
        auto connection = state.db->acquire();
        // A missing error is bound as an empty value, not as an empty string, and `deleted` is
        // stored as the integer 1 or 0.
        connection->execute(
            "INSERT INTO exploration_step (session_id, plan_index, node_id, title, status, error_message, deleted, "
            "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {session_id, plan_index, node_id, title, status,
             error ? db::DbValue(*error) : db::DbValue(std::monostate{}), std::int64_t{deleted ? 1 : 0},
             std::string(kTime), std::string(kTime)});
        return connection->last_insert_rowid();
    }

    // Adds the row only: no file is made at `relative_path`, and `bytes` is taken on trust, so a
    // large size can be claimed without writing one.
    std::int64_t add_evidence(std::int64_t step_id, const std::string& relative_path, std::int64_t bytes) {
        auto connection = state.db->acquire();
        connection->execute(
            "INSERT INTO evidence_asset (step_id, kind, relative_path, byte_size, sha256, created_at, updated_at) "
            "VALUES (?, 'screenshot', ?, ?, '', ?, ?)",
            {step_id, relative_path, bytes, std::string(kTime), std::string(kTime)});
        return connection->last_insert_rowid();
    }

    fs::path recording_folder(std::int64_t product_id, const std::string& recording) const {
        return docs_store::recording_bundle_paths(state.data_root, product_id, recording);
    }

    // Declared before `state`, whose initialiser uses it. Members are destroyed in reverse order,
    // so the folder outlasts the state built on it.
    TempDir temp;
    // No seeded default model: a test that wants one points it at the fake provider.
    AppState state = qorva::testing::test_app_state(
        temp, {.database = "qorva.db", .data_root = "work/data", .seeded_model = false, .configure = [](AppConfig&) {}});
    // After the state: its work ends before the state and folders go.
    qorva::testing::BackgroundTasks background{state};
    int products = 0;
};

// The scripted codex program of tests/fakes and the records of its last run.
struct FakeCodex {
    // The variables belong to the whole process, so two of these alive at once would not keep
    // separate scripts and records.
    explicit FakeCodex(const fs::path& folder)
        : folder(folder),
          path_guard("QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string()),
          script_guard("FAKE_CODEX_SCRIPT", (folder / "script.json").string()),
          record_guard("FAKE_CODEX_RECORD", (folder / "record").string()) {
        // Creates `folder` as well as `record`, so the script written next has a place to go.
        fs::create_directories(folder / "record");
        // An empty object, so the script file exists even if a test never calls `script`.
        script(nlohmann::json::object());
    }

    void script(const nlohmann::json& value) const { write_text_file(folder / "script.json", value.dump()); }

    // Counts line ends, so "a\nb\n" gives 2 and a last line without its line end is not counted.
    // No file yet means no runs.
    int runs() const {
        if (!fs::exists(folder / "record" / "runs.txt")) return 0;
        const auto text = read_text_file(folder / "record" / "runs.txt");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // Reads a file left by the program, so `argv` and `env`, which parse such files, only make
    // sense after a run.
    std::string record(const std::string& name) const { return read_text_file(folder / "record" / name); }
    std::vector<std::string> argv() const { return nlohmann::json::parse(record("argv.json")); }
    nlohmann::json env() const { return nlohmann::json::parse(record("env.json")); }

    fs::path folder;
    qorva::testing::EnvGuard path_guard;
    qorva::testing::EnvGuard script_guard;
    qorva::testing::EnvGuard record_guard;
};

}  // namespace qorva::chapters::testing
