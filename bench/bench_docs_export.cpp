// The docs export at the size of real documentation, measured through the
// product, each figure beside its anchor from the same run. Goals are
// printed, not asserted.
//
//   bench_docs_export [largest]          default: 5000 text-only chapters
//
// The products: chapters of about 6 KB of Markdown in a generated sidebar
// (ten to a section), text only at 100, 500, 1,000 and `largest` chapters,
// and 1,000 chapters with three 60 KB screenshots each (incompressible
// bytes, like real PNG files).
//
// 1. Render: the runner alone writes each site (its time is the anchor of
//    the whole export); bytes per page must stay flat from 500 to the
//    largest (at most 1.2x).
// 2. Packing: write_folder_zip beside `zip -q -r -6 -X` of the same built
//    site (at most 1.2x), and the memory it takes (at most the archive plus
//    64 MiB).
// 3. Through the API of the real server program: six exports of the
//    screenshot product, the idle memory before and after them (within
//    10 MiB), eight exports of it at once, its peak and the idle memory
//    once they are over (at most 150 MiB), then every product twice, each export right after render +
//    zip of the same site (so both meet the machine as it is then; the
//    faster of each pair counts): the time from the start request to the
//    finished job beside render + zip (at most 2x), the archive checked
//    with `unzip -t`, and the cost of each added chapter from one size of
//    the text products to the next, which stays flat when the export is
//    linear (the last step's at most 1.25x the first's).
// QORVA_RUNNER_NODE and QORVA_RUNNER_ROOT override the Node program and the
// runner folder; QORVA_BENCH_SERVER the server program.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/bench_server.hpp"
#include "core/log.hpp"
#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "os/child_process.hpp"
#include "services/docs_export/archive.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qorva::bench::Child;
using qorva::bench::Client;

constexpr std::size_t kChapterBytes = 6 * 1024;
constexpr std::size_t kImageBytes = 60 * 1024;
constexpr int kImagesPerChapter = 3;

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string chapter_markdown(int id, bool images) {
    std::string text = "<!-- qorva-chapter: {\"id\":" + std::to_string(id) + "} -->\n\n# Chapter " + std::to_string(id) + "\n";
    for (int section = 1; text.size() < kChapterBytes; ++section) {
        const std::string s = std::to_string(section);
        text += "\n## Section " + s + "\n\nOpen the **settings** page, choose [the next chapter](" +
                std::to_string(id + 1) + ".md) and check the `status` field. ";
        for (int i = 0; i < 4; ++i) text += "The form keeps what was typed until it is saved. ";
        text += "\n\n- First step of section " + s + "\n- Second step with *emphasis*\n- Third step\n\n";
        text += "```js\nconst answer = await fetch(\"/api/v1/items\");\nconsole.log(answer.status);\n```\n\n";
        text += "| Field | Meaning |\n|---|---|\n| name | the item's name |\n| state | open or done |\n";
        if (images && section <= kImagesPerChapter) {
            text += "\n![Screen " + s + "](" + std::to_string(id) + ".assets/shot-" + std::to_string(section - 1) + ".png)\n";
        }
    }
    return text;
}

struct Tree {
    std::string name;
    fs::path docs;
    int chapters = 0;
    bool images = false;
    std::uint64_t bytes = 0;
};

// Writes a docs tree as the store keeps one: README.md, _sidebar.md and the chapters.
Tree generate(const fs::path& root, const std::string& name, int chapters, bool images) {
    Tree tree{name, root / name / "docs", chapters, images, 0};
    fs::create_directories(tree.docs / "chapters");
    std::mt19937_64 random(38);
    std::string image(kImageBytes, '\0');
    std::string sidebar = "- [Home](/)\n";
    const std::string readme = "# Generated product\n\nThe home page.\n";
    write_file(tree.docs / "README.md", readme);
    tree.bytes += readme.size();
    for (int id = 1; id <= chapters; ++id) {
        sidebar += std::string(id % 10 == 1 ? "" : "  ") + "- [Chapter " + std::to_string(id) + "](chapters/" +
                   std::to_string(id) + ".md)\n";
        const std::string markdown = chapter_markdown(id, images);
        write_file(tree.docs / "chapters" / (std::to_string(id) + ".md"), markdown);
        tree.bytes += markdown.size();
        if (!images) continue;
        const fs::path assets = tree.docs / "chapters" / (std::to_string(id) + ".assets");
        fs::create_directory(assets);
        for (int n = 0; n < kImagesPerChapter; ++n) {
            for (std::size_t i = 0; i + 8 <= image.size(); i += 8) {
                const std::uint64_t word = random();
                std::memcpy(image.data() + i, &word, 8);
            }
            write_file(assets / ("shot-" + std::to_string(n) + ".png"), image);
            tree.bytes += image.size();
        }
    }
    write_file(tree.docs / "_sidebar.md", sidebar);
    tree.bytes += sidebar.size();
    return tree;
}

long peak_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;  // KiB on Linux
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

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

// A command's wall time; throws when it fails.
double run_timed(std::vector<std::string> argv, const fs::path& working_dir, std::optional<std::string> input = {}) {
    qorva::process::Options options;
    options.argv = std::move(argv);
    options.working_dir = working_dir.string();
    options.stdin_data = std::move(input);
    options.timeout = std::chrono::minutes(30);
    const std::string program = options.argv.front();
    const auto started = Clock::now();
    const auto result = qorva::process::run(std::move(options));
    const double seconds = seconds_since(started);
    if (!result.exit.ok()) throw std::runtime_error(program + " failed: " + result.err);
    return seconds;
}

// The runner writes the site of `tree` into `out`, as the server asks it to.
double render_with_runner(const Tree& tree, const fs::path& out) {
    const nlohmann::json request = {
        {"id", 1}, {"domain", "docs"}, {"command", "docs.export"}, {"projectRoot", tree.docs.parent_path().string()},
        {"sourceDir", tree.docs.string()}, {"outDir", out.string()}, {"name", tree.name}, {"title", tree.name},
        {"base", "/"}, {"lang", "en"}, {"documentLanguages", "en"}, {"blogArticles", nlohmann::json::array()},
        {"defaultTheme", "dark"}};
    return run_timed({runner_node(), runner_root() + "/runner.js"}, runner_root(), request.dump() + "\n");
}

struct SiteBytes {
    std::uint64_t total = 0;
    std::uint64_t pages = 0;
    std::uint64_t page_bytes = 0;
};

SiteBytes measure_site(const fs::path& site) {
    SiteBytes bytes;
    for (const auto& entry : fs::recursive_directory_iterator(site)) {
        if (!entry.is_regular_file()) continue;
        bytes.total += entry.file_size();
        if (entry.path().filename() == "index.html") {
            ++bytes.pages;
            bytes.page_bytes += entry.file_size();
        }
    }
    return bytes;
}

double zip_seconds(const fs::path& site, const fs::path& zip) {
    fs::remove(zip);
    return run_timed({"/usr/bin/zip", "-q", "-r", "-6", "-X", zip.string(), "."}, site);
}

struct Rendered {
    Tree tree;
    fs::path site;
    double render_seconds = 0;
    double zip_seconds = 0;
    SiteBytes bytes;
};

struct ApiExport {
    double seconds = 0;
    std::string status;
    std::uint64_t archive_bytes = 0;
    bool archive_ok = false;
};

// Starts an export through the API, waits for its end and checks its archive.
ApiExport export_through_api(unsigned short port, std::int64_t product, const fs::path& scratch) {
    Client client(port);
    const std::string exports = "/api/v1/products/" + std::to_string(product) + "/docs/exports";
    ApiExport result;
    const auto started = Clock::now();
    const auto [status, body] = client.call("POST", exports, R"({"language":"en"})");
    if (status != 202) throw std::runtime_error("export not started: " + body);
    const std::string id = nlohmann::json::parse(body)["id"];
    for (;;) {
        const auto [job_status, job] = client.call("GET", exports + "/" + id);
        result.status = nlohmann::json::parse(job)["status"];
        if (result.status == "succeeded" || result.status == "failed") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.seconds = seconds_since(started);
    if (result.status != "succeeded") return result;
    const auto [archive_status, chunked] = client.call("GET", exports + "/" + id + "/archive");
    const fs::path zip = scratch / ("download-" + id + ".zip");
    write_file(zip, chunked);
    result.archive_bytes = chunked.size();
    qorva::process::Options test;
    test.argv = {"/usr/bin/unzip", "-t", "-qq", zip.string()};
    test.timeout = std::chrono::minutes(10);
    result.archive_ok = archive_status == 200 && qorva::process::run(std::move(test)).exit.ok();
    fs::remove(zip);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const int largest = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (largest < 500) {
        std::fprintf(stderr, "usage: %s [largest chapter count, at least 500]\n", argv[0]);
        return 2;
    }
    qorva::logger("qorva::db::migration")->set_level(spdlog::level::warn);
    qorva::bench::TempFolder root("qorva-docs-export-bench-");
    try {
        // 1. The trees and their sites as the runner writes them.
        std::vector<Rendered> sites;
        for (const auto& [name, chapters, images] : std::vector<std::tuple<std::string, int, bool>>{
                 {"text-100", 100, false}, {"text-500", 500, false}, {"text-1000", 1000, false},
                 {"text-" + std::to_string(largest), largest, false}, {"screenshots-1000", 1000, true}}) {
            Rendered rendered;
            rendered.tree = generate(root.path, name, chapters, images);
            rendered.site = root.path / name / "site";
            rendered.render_seconds = render_with_runner(rendered.tree, rendered.site);
            rendered.bytes = measure_site(rendered.site);
            rendered.zip_seconds = zip_seconds(rendered.site, root.path / "anchor.zip");
            sites.push_back(std::move(rendered));
        }
        fs::remove(root.path / "anchor.zip");
        std::printf("%-18s %8s %10s %10s %12s %10s %10s\n", "site", "pages", "sources", "built",
                    "bytes/page", "render", "zip -r");
        for (const auto& site : sites) {
            std::printf("%-18s %8llu %6.1f MiB %6.1f MiB %9.1f KB %8.2f s %8.2f s\n", site.tree.name.c_str(),
                        static_cast<unsigned long long>(site.bytes.pages), mib(static_cast<double>(site.tree.bytes)),
                        mib(static_cast<double>(site.bytes.total)),
                        static_cast<double>(site.bytes.page_bytes) / static_cast<double>(site.bytes.pages) / 1024.0,
                        site.render_seconds, site.zip_seconds);
        }
        const auto per_page = [](const Rendered& site) {
            return static_cast<double>(site.bytes.page_bytes) / static_cast<double>(site.bytes.pages);
        };
        const double growth = per_page(sites[3]) / per_page(sites[1]);
        std::printf("bytes per page at %d against 500 chapters: %.2f (goal <= 1.20) %s\n\n", largest, growth,
                    verdict(growth <= 1.2));

        // 2. Packing the largest built sites, beside zip of the same folder.
        std::printf("%-34s %10s %10s %10s %8s\n", "packing", "ours", "zip -r", "ratio", "");
        for (const std::size_t at : {std::size_t{4}, std::size_t{3}}) {
            const auto& site = sites[at];
            // Each figure is the best of three pairs, ours and zip taken one
            // right after the other: a single run of each, minutes apart, once
            // read a passing neighbour's load as ours (1.20 where five pairs
            // gave 0.92).
            const long peak_before = peak_kib();
            std::uint64_t archive_bytes = 0;
            double ours = 0;
            double zip = 0;
            for (int pair = 0; pair < 3; ++pair) {
                const double zip_run = zip_seconds(site.site, root.path / "anchor.zip");
                const auto packing = Clock::now();
                archive_bytes = qorva::docs_export::write_folder_zip(site.site, root.path / "ours.zip");
                const double ours_run = seconds_since(packing);
                fs::remove(root.path / "ours.zip");
                if (pair == 0 || ours_run < ours) ours = ours_run;
                if (pair == 0 || zip_run < zip) zip = zip_run;
            }
            fs::remove(root.path / "anchor.zip");
            const double peak_mib = static_cast<double>(peak_kib() - peak_before) / 1024.0;
            const double ratio = ours / zip;
            std::printf("%-34s %8.2f s %8.2f s %10.2f %8s   (goal <= 1.20, best of 3 pairs)\n", site.tree.name.c_str(),
                        ours, zip, ratio, verdict(ratio <= 1.2));
            std::printf("%-34s %6.1f MiB for an archive of %.1f MiB  %s   (goal <= archive + 64 MiB)\n",
                        "  peak memory added", peak_mib, mib(static_cast<double>(archive_bytes)),
                        verdict(peak_mib <= mib(static_cast<double>(archive_bytes)) + 64));
        }
        std::printf("\n");

        // 3. Through the API of the real server.
        qorva::bench::TempFolder server_folder("qorva-docs-export-bench-server-");
        std::map<std::string, std::int64_t> products;
        {
            auto pool = qorva::db::connect_database(server_folder.path / "qorva.db");
            qorva::db::apply_pending_migrations(*pool);
            for (const auto& site : sites) products[site.tree.name] = qorva::bench::insert_docs_product(*pool, site.tree.name, site.tree.docs);
        }
        for (auto& site : sites) fs::remove_all(site.site);
        const auto port = qorva::bench::free_port();
        auto env = qorva::bench::server_env(server_folder.path, port);
        env.push_back("QORVA_DATABASE_PATH=" + (server_folder.path / "qorva.db").string());
        env.push_back("QORVA_NODE_BIN=" + runner_node());
        env.push_back("QORVA_AGENT_QORVA_ROOT=" + runner_root());
        Child server({qorva::bench::server_program()}, env);
        if (!server.started() || !qorva::bench::wait_for_port(port)) throw std::runtime_error("the server did not start");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double idle_before = qorva::bench::resident_mib(server.pid());
        double largest_six = 0;
        for (int n = 0; n < 6; ++n) {
            const auto run = export_through_api(port, products["screenshots-1000"], root.path);
            if (run.status != "succeeded" || !run.archive_ok) throw std::runtime_error("a screenshot export failed");
            largest_six = std::max(largest_six, run.seconds);
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double idle_after = qorva::bench::resident_mib(server.pid());
        std::printf("idle server: %.1f MiB before six exports of screenshots-1000, %.1f MiB after: +%.1f MiB  %s"
                    "   (goal <= 10 MiB)\n",
                    idle_before, idle_after, idle_after - idle_before, verdict(idle_after - idle_before <= 10));
        // Eight at once (the four slots and four waiting): what the burst
        // takes at its peak is given back once it is over.
        {
            std::atomic<bool> bursting{true};
            std::atomic<bool> failed{false};
            double peak = 0;
            std::thread watch([&] {
                while (bursting) {
                    peak = std::max(peak, qorva::bench::resident_mib(server.pid()));
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                }
            });
            std::vector<std::thread> burst;
            for (int n = 0; n < 8; ++n) {
                burst.emplace_back([&] {
                    try {
                        const auto run = export_through_api(port, products["screenshots-1000"], root.path);
                        if (run.status != "succeeded" || !run.archive_ok) failed = true;
                    } catch (const std::exception&) {
                        failed = true;
                    }
                });
            }
            for (auto& one : burst) one.join();
            bursting = false;
            watch.join();
            if (failed) throw std::runtime_error("an export of the eight at once failed");
            // The memory's return runs at most every two seconds after work ended.
            std::this_thread::sleep_for(std::chrono::seconds(5));
            const double idle_burst = qorva::bench::resident_mib(server.pid());
            std::printf("eight exports of screenshots-1000 at once: peak %.1f MiB, idle after %.1f MiB  %s"
                        "   (goal idle <= 150 MiB)\n\n",
                        peak, idle_burst, verdict(idle_burst <= 150));
        }

        std::printf("%-18s %10s %10s %12s %8s %10s %8s\n", "through the API", "export", "archive", "render+zip",
                    "ratio", "unzip -t", "");
        // Chapter counts and export times of the text products, smallest first.
        std::vector<std::pair<int, double>> text_exports;
        std::vector<std::pair<int, double>> text_anchors;
        for (const auto& site : sites) {
            double anchor = 0;
            ApiExport run;
            for (int round = 0; round < 2; ++round) {
                const double render = render_with_runner(site.tree, site.site);
                const double packed = render + zip_seconds(site.site, root.path / "anchor.zip");
                fs::remove(root.path / "anchor.zip");
                fs::remove_all(site.site);
                const auto exported = export_through_api(port, products[site.tree.name], root.path);
                if (round == 0 || packed < anchor) anchor = packed;
                // A failed export is what is shown; of two good ones, the faster.
                const bool good = exported.status == "succeeded" && exported.archive_ok;
                const bool kept_good = run.status == "succeeded" && run.archive_ok;
                if (round == 0 || (kept_good && (!good || exported.seconds < run.seconds))) run = exported;
            }
            const double ratio = run.seconds / anchor;
            std::printf("%-18s %8.2f s %6.1f MiB %10.2f s %8.2f %10s %8s   (goal <= 2.00)\n", site.tree.name.c_str(),
                        run.seconds, mib(static_cast<double>(run.archive_bytes)), anchor, ratio,
                        run.status != "succeeded" ? run.status.c_str() : run.archive_ok ? "ok" : "FAILED",
                        verdict(run.status == "succeeded" && run.archive_ok && ratio <= 2));
            if (!site.tree.images) {
                text_exports.emplace_back(site.tree.chapters, run.seconds);
                text_anchors.emplace_back(site.tree.chapters, anchor);
            }
        }
        std::sort(text_exports.begin(), text_exports.end());
        std::sort(text_anchors.begin(), text_anchors.end());
        std::printf("\n%-18s %14s %14s\n", "each added chapter", "export", "render+zip");
        std::vector<double> steps;
        for (std::size_t i = 1; i < text_exports.size(); ++i) {
            const double added = text_exports[i].first - text_exports[i - 1].first;
            const double per = (text_exports[i].second - text_exports[i - 1].second) / added;
            const double anchor_per = (text_anchors[i].second - text_anchors[i - 1].second) / added;
            steps.push_back(per);
            const std::string span = std::to_string(text_exports[i - 1].first) + " to " + std::to_string(text_exports[i].first);
            std::printf("%-18s %11.2f ms %11.2f ms\n", span.c_str(), per * 1e3, anchor_per * 1e3);
        }
        if (steps.size() >= 2 && steps.front() > 0) {
            const double growth = steps.back() / steps.front();
            std::printf("cost per added chapter, last step against the first: %.2f (1.00 is linear; goal <= 1.25) %s\n",
                        growth, verdict(growth <= 1.25));
        }
        std::printf("the six screenshot exports took at most %.2f s each\n", largest_six);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
    return 0;
}
