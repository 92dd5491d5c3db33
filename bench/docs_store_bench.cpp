// Reading and writing an outline document should stay linear in its size:
// compare the per-node cost at a small and a large outline.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include "services/docs_store/outline.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qorva::docs_store;

// Lays the tree out as a flat list in which each module is followed by its four features, so
// `modules` modules give five times as many nodes: 250 for 50 and 25000 for 5000.
OutlineDocument outline_of(std::int64_t modules) {
    OutlineDocument document;
    document.id = 1;
    document.product_id = 1;
    std::int64_t id = 1;
    for (std::int64_t m = 0; m < modules; ++m) {
        OutlineNode module;
        // Modules and features draw on one counter, so ids are unique in the document: module 0
        // gets 1 and its features 2 to 5, then module 1 gets 6.
        module.id = id++;
        module.order = m;
        module.kind = "module";
        module.title = "Module " + std::to_string(m);
        module.summary = "What the module does";
        document.nodes.push_back(module);
        for (std::int64_t f = 0; f < 4; ++f) {
            OutlineNode feature;
            feature.id = id++;
            feature.parent_id = module.id;
            feature.order = f;
            feature.kind = "feature";
            feature.title = "Feature " + std::to_string(f);
            document.nodes.push_back(feature);
        }
    }
    return document;
}

void BM_RenderSidebar(benchmark::State& state) {
    const auto document = outline_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(render_sidebar(document.nodes));
    // Items are nodes, not modules. If the cost is linear, the items per second stay about the
    // same at both sizes.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(document.nodes.size()));
}
BENCHMARK(BM_RenderSidebar)->Arg(50)->Arg(5000);

void BM_LoadOutline(benchmark::State& state) {
    // The process id keeps runs side by side apart. Both sizes use this same path within one
    // process, so the folder has to be removed at the end.
    const auto folder = fs::temp_directory_path() / ("qorva-bench-outline-" + std::to_string(::getpid()));
    initialize_docs_directory(folder, outline_of(state.range(0)));
    std::size_t nodes = 0;
    for (auto _ : state) {
        const auto document = load_docs_outline(folder);
        // Counted from what was read back, so the rate rests on the nodes really loaded.
        nodes = document->nodes.size();
        benchmark::DoNotOptimize(document);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(nodes));
    fs::remove_all(folder);
}
BENCHMARK(BM_LoadOutline)->Arg(50)->Arg(5000);

}  // namespace
