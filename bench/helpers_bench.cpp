// Shared helpers on the paths that run per file or per request.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "http/mcp/transport.hpp"
#include "project_folder/doc_paths.hpp"
#include "project_folder/project_inspection.hpp"
#include "project_folder/sdd_sources.hpp"

namespace fs = std::filesystem;

namespace {

// A docs root of `chapters` chapters, each with an ".assets" folder beside it.
struct DocsTree {
    fs::path root;
    // Writes chapters/c0.md, chapters/c1.md and so on. Each holds 4000 filler bytes and then a
    // link to shot.png in its own ".assets" folder, so a reader looking for the link has to get
    // past the filler first. The image files themselves are not created; only the links name them.
    explicit DocsTree(int chapters) {
        root = fs::temp_directory_path() / ("qorva-bench-docs-" + std::to_string(::getpid()));
        fs::create_directories(root / "chapters");
        for (int i = 0; i < chapters; ++i) {
            const std::string name = "c" + std::to_string(i);
            fs::create_directories(root / "chapters" / (name + ".assets"));
            std::ofstream(root / "chapters" / (name + ".md")) << std::string(4000, 'x') << "![](" << name
                                                              << ".assets/shot.png)\n";
        }
    }
    // The folder name depends on the process id alone, so the next tree built in this process
    // starts from an empty place only because this one is removed.
    ~DocsTree() { fs::remove_all(root); }
};

void BM_FindChapterBySibling(benchmark::State& state) {
    DocsTree tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The image path lies in the folder right beside chapters/c7.md, so its own name points to
        // the chapter. The tree needs at least 8 chapters for c7 to exist.
        benchmark::DoNotOptimize(qorva::find_chapter_referencing_image(tree.root, "chapters/c7.assets/shot.png"));
    }
}
BENCHMARK(BM_FindChapterBySibling)->Arg(200);

void BM_FindChapterByFullScan(benchmark::State& state) {
    DocsTree tree(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // No chapter sits beside this path, as the chapters are all under chapters/. The link in
        // c7.md, taken from its own folder, leads to chapters/c7.assets/shot.png and not here.
        benchmark::DoNotOptimize(qorva::find_chapter_referencing_image(tree.root, "assets/c7.assets/shot.png"));
    }
}
BENCHMARK(BM_FindChapterByFullScan)->Arg(200);

// The chapter of every image of a tree whose images lie outside the chapters'
// own folders, as a screenshot refresh start looks them up: one finder reads
// the tree once for all of them.
void BM_FindChaptersOfEveryImage(benchmark::State& state) {
    const int chapters = static_cast<int>(state.range(0));
    DocsTree tree(chapters);
    for (auto _ : state) {
        // Made inside the timed loop, so every iteration pays for a new finder as well as its
        // lookups. One iteration is the whole batch, 200 lookups with the registered argument, not
        // a single one.
        qorva::ChapterFinder finder(tree.root);
        for (int i = 0; i < chapters; ++i) {
            benchmark::DoNotOptimize(finder.find("assets/c" + std::to_string(i) + ".assets/shot.png"));
        }
    }
}
BENCHMARK(BM_FindChaptersOfEveryImage)->Arg(200);

// The paths mix several folder layouts, both Markdown endings and a source file. One iteration
// makes six calls: one for each of the five paths, then one for the whole list.
void BM_ClassifySpecSources(benchmark::State& state) {
    const std::vector<std::string> paths = {"openspec/changes/add-login/specs/auth/spec.md", "openspec/project.md",
                                            "docs/superpowers/plans/notes.markdown", "specs/001-a/spec.md",
                                            "src/main.rs"};
    for (auto _ : state) {
        for (const auto& path : paths) {
            benchmark::DoNotOptimize(qorva::classify_spec_source_path(path, qorva::SddKind::OpenSpec));
        }
        benchmark::DoNotOptimize(qorva::classify_spec_path(paths));
    }
}
BENCHMARK(BM_ClassifySpecSources);

void BM_TextPreview(benchmark::State& state) {
    std::string text;
    // Two characters of three UTF-8 bytes each, 2000 times over: 4000 characters in 12000 bytes,
    // so counting characters and counting bytes give different results.
    for (int i = 0; i < 2000; ++i) text += "需求";
    for (auto _ : state) benchmark::DoNotOptimize(qorva::text_preview(text, qorva::kInspectionPreviewChars));
}
BENCHMARK(BM_TextPreview);

// Times one tool call through the service's request handler, with no socket involved. The session
// is opened once beforehand and shared by all iterations.
void BM_McpToolCall(benchmark::State& state) {
    using qorva::Json;
    const qorva::AppState app_state;
    qorva::McpService service([](const qorva::AppState&) {
        // The tool ignores its arguments and returns a fixed text, so the time measured is that of
        // the handling around it.
        std::vector<qorva::McpTool> tools{{"echo", "", Json{{"type", "object"}},
                                           [](const qorva::McpToolCall&) { return qorva::mcp_text_result("ok"); }}};
        return std::make_shared<qorva::McpToolServer>("bench", "1", std::move(tools));
    });
    auto request = [](const Json& body, const std::string& session) {
        qorva::HttpRequest r;
        r.method = "POST";
        r.headers.emplace("Host", "127.0.0.1:9001");
        r.headers.emplace("Accept", "application/json, text/event-stream");
        r.headers.emplace("Content-Type", "application/json");
        // The first request has no session yet, as the id comes back in its answer, so the header
        // is left out when the id is empty.
        if (!session.empty()) r.headers.emplace("Mcp-Session-Id", session);
        r.body = qorva::to_json_text(body);
        return r;
    };
    // This has to come before the tool call, which needs the session id from this answer's header.
    const auto opened = service.handle(app_state, request(
        Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"}, {"params", Json{{"protocolVersion", "2025-03-26"}}}},
        ""));
    const std::string session = opened.header("Mcp-Session-Id").value_or("");
    // Put together and serialized once, so the loop does not time building the body. Every
    // iteration sends the same request, with the same id 2.
    const auto call = request(Json{{"jsonrpc", "2.0"},
                                   {"id", 2},
                                   {"method", "tools/call"},
                                   {"params", Json{{"name", "echo"}, {"arguments", Json::object()}}}},
                              session);
    for (auto _ : state) benchmark::DoNotOptimize(service.handle(app_state, call));
}
BENCHMARK(BM_McpToolCall);

}  // namespace
