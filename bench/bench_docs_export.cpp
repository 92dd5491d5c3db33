// How long a large docs site takes to pack, beside `zip` packing the same
// tree, how much memory packing costs, and how the runner's render time grows
// with the number of chapters. Goals are printed, not asserted.
//
//   bench_docs_export [chapters]          default: 1000 chapters
//
// The tree: chapters of about 55 KB of Markdown, a _sidebar.md, and three
// 60 KB images of incompressible bytes per chapter. The render part runs the
// runner's own benchmark (runner/bench/docs_export.js) on the managed Node
// for half, once and twice the chapter count; QORVA_RUNNER_NODE and
// QORVA_RUNNER_ROOT override the Node program and the runner folder.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "os/child_process.hpp"
#include "services/docs_export/archive.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kChapterBytes = 55 * 1024;
constexpr std::size_t kImageBytes = 60 * 1024;
constexpr int kImagesPerChapter = 3;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string chapter_markdown(int id) {
    std::string text = "# Chapter " + std::to_string(id) + "\n";
    for (int section = 1; text.size() < kChapterBytes; ++section) {
        const std::string s = std::to_string(section);
        text += "\n## Section " + s + "\n\nOpen the **settings** page, choose [the next chapter](" +
                std::to_string(id + 1) + ".md) and check the `status` field. ";
        for (int i = 0; i < 8; ++i) text += "The form keeps what was typed until it is saved. ";
        text += "\n\n- First step of section " + s + "\n- Second step with *emphasis*\n- Third step\n\n";
        text += "```js\nconst answer = await fetch(\"/api/v1/items\");\nconsole.log(answer.status);\n```\n\n";
        text += "| Field | Meaning |\n|---|---|\n| name | the item's name |\n| state | open or done |\n\n";
        text += "![Screen " + s + "](" + std::to_string(id) + ".assets/shot-" + std::to_string(section % 3) +
                ".png)\n";
    }
    return text;
}

// Writes the tree below `docs`; answers its size in bytes.
std::uint64_t generate(const fs::path& docs, int chapters) {
    fs::create_directories(docs / "chapters");
    std::mt19937_64 random(38);
    std::string image(kImageBytes, '\0');
    std::uint64_t total = 0;
    std::string sidebar = "- [Home](/)\n";
    const std::string readme = "# Generated product\n\nThe home page.\n";
    write_file(docs / "README.md", readme);
    total += readme.size();
    for (int id = 1; id <= chapters; ++id) {
        sidebar += std::string(id % 10 == 1 ? "" : "  ") + "- [Chapter " + std::to_string(id) + "](chapters/" +
                   std::to_string(id) + ".md)\n";
        const std::string markdown = chapter_markdown(id);
        write_file(docs / "chapters" / (std::to_string(id) + ".md"), markdown);
        total += markdown.size();
        const fs::path assets = docs / "chapters" / (std::to_string(id) + ".assets");
        fs::create_directory(assets);
        for (int n = 0; n < kImagesPerChapter; ++n) {
            for (std::size_t i = 0; i + 8 <= image.size(); i += 8) {
                const std::uint64_t word = random();
                std::memcpy(image.data() + i, &word, 8);
            }
            write_file(assets / ("shot-" + std::to_string(n) + ".png"), image);
            total += image.size();
        }
    }
    write_file(docs / "_sidebar.md", sidebar);
    return total + sidebar.size();
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

std::string runner_node() {
    if (const char* node = std::getenv("QORVA_RUNNER_NODE"); node && *node) return node;
    return QORVA_BENCH_RUNNER_NODE;
}

std::string runner_root() {
    if (const char* root = std::getenv("QORVA_RUNNER_ROOT"); root && *root) return root;
    return QORVA_BENCH_RUNNER_ROOT;
}

void render_part(int chapters) {
    const std::string node = runner_node();
    const std::string script = runner_root() + "/bench/docs_export.js";
    const std::string sizes = std::to_string(chapters / 2 > 0 ? chapters / 2 : 1) + " " + std::to_string(chapters) +
                              " " + std::to_string(chapters * 2);
    std::printf("\nrender (runner, %s chapters)\n", sizes.c_str());
    if (!fs::exists(node)) {
        std::printf("  managed Node not found at %s; run by hand:\n  <node> %s %s\n", node.c_str(), script.c_str(),
                    sizes.c_str());
        return;
    }
    qorva::process::Options options;
    options.argv = {node, script, std::to_string(chapters / 2 > 0 ? chapters / 2 : 1), std::to_string(chapters),
                    std::to_string(chapters * 2)};
    options.working_dir = runner_root();
    options.out.on_line = [](std::string_view line) {
        std::printf("  %.*s\n", static_cast<int>(line.size()), line.data());
        std::fflush(stdout);
    };
    options.out.collect_cap = 0;
    options.timeout = std::chrono::minutes(30);
    const auto result = qorva::process::run(std::move(options));
    if (!result.exit.ok()) {
        std::printf("  runner benchmark failed (exit %d, signal %d%s): %s\n", result.exit.code, result.exit.signal,
                    result.exit.timed_out ? ", timed out" : "", result.err.c_str());
    } else {
        std::printf("  goal: time per chapter at the largest against the smallest close to 1.00 (linear)\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int chapters = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (chapters <= 0) {
        std::fprintf(stderr, "usage: %s [chapters]\n", argv[0]);
        return 2;
    }
    std::error_code ignored;
    const fs::path root = fs::temp_directory_path() / ("qorva-docs-export-bench-" + std::to_string(::getpid()));
    fs::remove_all(root, ignored);
    try {
        const fs::path docs = root / "docs";
        const auto generated = Clock::now();
        const std::uint64_t tree_bytes = generate(docs, chapters);
        std::printf("tree: %d chapters, %d images, %.1f MiB, generated in %.2f s\n\n", chapters,
                    chapters * kImagesPerChapter, mib(static_cast<double>(tree_bytes)), seconds_since(generated));

        const long peak_before = peak_kib();
        const auto packing = Clock::now();
        const auto archive = qorva::docs_export::write_folder_zip(docs, std::nullopt, tree_bytes * 2 + (64u << 20));
        const double archive_seconds = seconds_since(packing);
        const long peak_after = peak_kib();
        const double archive_bytes = static_cast<double>(archive->size());

        qorva::process::Options zip;
        zip.argv = {"zip", "-q", "-r", "-6", "-X", (root / "zip.zip").string(), "."};
        zip.working_dir = docs.string();
        zip.timeout = std::chrono::minutes(30);
        const auto zipping = Clock::now();
        const auto zipped = qorva::process::run(std::move(zip));
        const double zip_seconds = seconds_since(zipping);

        std::printf("%-34s %12s %12s %8s\n", "measure", "value", "goal", "");
        std::printf("%-34s %10.2f s %12s\n", "archive (write_folder_zip)", archive_seconds, "");
        std::printf("%-34s %10.1f MiB %10s\n", "archive size", mib(archive_bytes), "");
        if (zipped.exit.ok()) {
            const double ratio = archive_seconds / zip_seconds;
            std::printf("%-34s %10.2f s %12s\n", "zip -q -r -6 -X", zip_seconds, "");
            std::printf("%-34s %12.2f %12s %8s\n", "archive time / zip time", ratio, "<= 1.20",
                        verdict(ratio <= 1.2));
        } else {
            std::printf("%-34s %12s   (exit %d: %s)\n", "zip -q -r -6 -X", "failed", zipped.exit.code,
                        zipped.err.c_str());
        }
        const double limit_mib = mib(archive_bytes) + 64.0;
        std::printf("%-34s %10.1f MiB\n", "peak memory before archive", peak_before / 1024.0);
        std::printf("%-34s %10.1f MiB %8.1f MiB %8s\n", "peak memory after archive", peak_after / 1024.0, limit_mib,
                    verdict(peak_after / 1024.0 <= limit_mib));
        std::fflush(stdout);

        fs::remove_all(root, ignored);
        render_part(chapters);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        fs::remove_all(root, ignored);
        return 1;
    }
    return 0;
}
