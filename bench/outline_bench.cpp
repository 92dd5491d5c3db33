// The outline operations on a large outline: 20 modules × 10 features × 9
// scenarios (about 2,000 nodes) with 20 stored versions, and the same at
// twice the size. Each operation should take about twice as long at the
// double size: the cost is linear in the outline.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "db/extraction_run.hpp"
#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/log.hpp"
#include "services/outline/versions/document_store.hpp"
#include "services/outline/versions/outline_service.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qorva;
using namespace qorva::outline;

// Each module adds 1 + 10 + 10 × 9 = 101 nodes. With the home node, 20 modules give 2,021 nodes
// and 40 give 4,041. The benchmarks below address nodes by fixed ids that follow from this layout,
// so a change here moves what those ids point at.
constexpr std::int64_t kFeatures = 10;
constexpr std::int64_t kScenarios = 9;
constexpr int kVersions = 20;

// Ids are handed out depth first from 2, after the home node's 1, so a parent comes before its
// children in the list. Module 0 is 2, its Feature 0 is 3 with scenarios 4 to 12, Feature 1 is 13,
// and Module 1 starts at 103.
OutlineDocument outline_of(std::int64_t modules, std::int64_t product_id) {
    OutlineDocument document;
    document.id = 1;
    document.product_id = product_id;
    document.created_at = document.updated_at = "2026-01-01T00:00:00.000Z";
    // The order counts from 0 among the children of one parent, and the level is the depth: 1 for
    // home and modules, 2 for features, 3 for scenarios.
    const auto add = [&](std::int64_t id, std::optional<std::int64_t> parent, std::int64_t order, std::int64_t level,
                         std::string title, std::string kind) {
        OutlineNode node;
        node.id = id;
        node.document_id = 1;
        node.parent_id = parent;
        node.order = order;
        node.level = level;
        node.title = std::move(title);
        node.kind = std::move(kind);
        node.summary = "What this part of the product does for its users";
        node.created_at = node.updated_at = "2026-01-01T00:00:00.000Z";
        document.nodes.push_back(std::move(node));
    };
    add(1, std::nullopt, 0, 1, "Home", "home");
    std::int64_t id = 2;
    for (std::int64_t m = 0; m < modules; ++m) {
        const auto module = id++;
        // Home already holds order 0 at the top level, so modules start at 1.
        add(module, std::nullopt, m + 1, 1, "Module " + std::to_string(m), "section");
        for (std::int64_t f = 0; f < kFeatures; ++f) {
            const auto feature = id++;
            add(feature, module, f, 2, "Feature " + std::to_string(f), "section");
            for (std::int64_t s = 0; s < kScenarios; ++s) add(id++, feature, s, 3, "Scenario " + std::to_string(s), "section");
        }
    }
    return document;
}

// The same module, feature and scenario counts as outline_of, as the JSON text stored in the
// extraction run. The item counter runs on across modules, so no two scenarios share a source
// item: Module 0 uses 1 to 90, Module 1 starts at 91.
std::string extraction_result(std::int64_t modules) {
    Json result = Json::array();
    std::int64_t item = 1;
    for (std::int64_t m = 0; m < modules; ++m) {
        Json features = Json::array();
        for (std::int64_t f = 0; f < kFeatures; ++f) {
            Json scenarios = Json::array();
            for (std::int64_t s = 0; s < kScenarios; ++s) {
                scenarios.push_back({{"name", "Scenario " + std::to_string(s)}, {"sourceItemIds", {item++}}});
            }
            features.push_back({{"name", "Feature " + std::to_string(f)}, {"scenarios", scenarios}});
        }
        result.push_back({{"name", "Module " + std::to_string(m)}, {"summary", "A module"}, {"features", features}});
    }
    return result.dump();
}

// A product with the outline and its stored versions, in a folder of its own.
struct Fixture {
    explicit Fixture(std::int64_t modules) {
        logger("qorva::db::migration")->set_level(spdlog::level::warn);
        // The process id and the size keep concurrent runs and the two sizes apart. Fixtures of
        // one size share the path, so whatever is left there is removed before the database is
        // opened.
        root = fs::temp_directory_path() / ("qorva-bench-outline-" + std::to_string(::getpid()) + "-" + std::to_string(modules));
        fs::remove_all(root);
        fs::create_directories(root);
        state.data_root = root;
        state.db = db::connect_database(root / "qorva.db");
        db::apply_pending_migrations(*state.db);
        auto connection = state.db->acquire();
        db::ProductRow product;
        product.name = product.title = "Bench";
        product.document_language = "en";
        product.docs_path = (root / "docs").string();
        product.project_type = "web";
        product.created_at = product.updated_at = "2026-01-01T00:00:00.000Z";
        auto change = db::RowChange<db::ProductRow>::all_set(product);
        // The key is taken out of the change before the insert; the id that the insert returns is
        // the one used from here on.
        change.take(db::ProductRow::table().key().name);
        product_id = std::get<std::int64_t>(db::insert_row(*connection, change));
        db::ExtractionRunRow run;
        run.product_id = product_id;
        run.version = 1;
        run.status = "succeeded";
        run.mode = "full";
        run.result_json = extraction_result(modules);
        run.created_at = run.updated_at = product.created_at;
        auto run_change = db::RowChange<db::ExtractionRunRow>::all_set(run);
        run_change.take(db::ExtractionRunRow::table().key().name);
        db::insert_row(*connection, run_change);

        // The same folder as docs_path in the product row, so that reset() and the operations
        // called by product id work on one outline.
        paths = {root / "docs", product_id};
        pristine = outline_of(modules, product_id);
        // The outline has to be stored before the loop, because save_outline_version is given only
        // the product id and no document.
        reset();
        for (int v = 0; v < kVersions; ++v) save_outline_version(state, product_id, {});
    }
    ~Fixture() { fs::remove_all(root); }

    // Puts the hand-built outline back after an operation that changed it; the extraction run
    // stays as it is.
    void reset() const { save_outline_document(paths, pristine); }

    fs::path root;
    AppState state;
    std::int64_t product_id = 0;
    ProjectDocsPaths paths;
    OutlineDocument pristine;
};

// Counts the nodes of the outline as built, not as the operations left it.
void report(benchmark::State& state, const Fixture& fixture) {
    state.counters["nodes"] = static_cast<double>(fixture.pristine.nodes.size());
}

void BM_GetOutline(benchmark::State& state) {
    Fixture fixture(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(get_outline(fixture.state, fixture.product_id, {}));
    report(state, fixture);
}

void BM_PatchNode(benchmark::State& state) {
    Fixture fixture(state.range(0));
    UpdateNodeInput input;
    input.title = "Renamed scenario";
    // Node 5 is Scenario 1 of the first feature. Renaming leaves the node count alone, so nothing
    // is reset between iterations; from the second one on, the title sent is the one already set.
    for (auto _ : state) benchmark::DoNotOptimize(update_outline_node(fixture.state, fixture.product_id, 5, input));
    report(state, fixture);
}

void BM_CreateNode(benchmark::State& state) {
    Fixture fixture(state.range(0));
    CreateNodeInput input;
    input.title = "New scenario";
    // Node 3 is Feature 0 of Module 0, so the new node becomes its tenth scenario.
    input.parent_id = 3;
    for (auto _ : state) {
        benchmark::DoNotOptimize(create_outline_node(fixture.state, fixture.product_id, input));
        state.PauseTiming();
        // Without this the outline would grow by a node with each iteration. The timer is paused
        // so that the restoring save is not counted.
        fixture.reset();
        state.ResumeTiming();
    }
    report(state, fixture);
}

void BM_DeleteModule(benchmark::State& state) {
    Fixture fixture(state.range(0));
    for (auto _ : state) {
        // Node 2 is Module 0, whose subtree holds ids 2 to 102. It has to be restored before the
        // next iteration, which deletes the same id.
        benchmark::DoNotOptimize(delete_outline_node(fixture.state, fixture.product_id, 2, {}));  // 101 nodes
        state.PauseTiming();
        fixture.reset();
        state.ResumeTiming();
    }
    report(state, fixture);
}

// The first generation replaces the hand-built outline; every timed one
// regenerates over the outline that the first one left.
void BM_GenerateFromRun(benchmark::State& state) {
    Fixture fixture(state.range(0));
    generate_outline_from_extraction(fixture.state, fixture.product_id, {});
    // Loaded after the untimed generation, as the state each timed one starts from; the
    // dereference relies on that generation having stored an outline.
    const auto generated = *docs_store::load_docs_outline(fixture.paths.root);
    for (auto _ : state) {
        benchmark::DoNotOptimize(generate_outline_from_extraction(fixture.state, fixture.product_id, {}));
        state.PauseTiming();
        save_outline_document(fixture.paths, generated);
        state.ResumeTiming();
    }
    // Taken from the generated outline rather than through report(), which would count the
    // hand-built one.
    state.counters["nodes"] = static_cast<double>(generated.nodes.size());
}

BENCHMARK(BM_GetOutline)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PatchNode)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateNode)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteModule)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GenerateFromRun)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

}  // namespace
