// Exports on the real server (the fake runner copies the folder it is given,
// as the real one does) while the docs folders are swapped for links to
// another folder, over and over: the docs folder named by a docs path, the
// language folder of "qorva-docs", "qorva-docs" itself and a folder below a
// docs root. No archive, of a job or of a direct download, holds a file of
// the other folder, and the other folder is left as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <zip.h>

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "services/docs_store/outline.hpp"
#include "support/linked_folders.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qorva::testing::HttpReply;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// What the other folder holds and the product's own does not.
constexpr std::string_view kOutsideMark = "OUTSIDE";

// The mark goes into the home page, the chapter and the picture, so a search of a copied file's
// bytes tells which folder it came from.
void write_docs(const fs::path& folder, const std::string& mark) {
    write_text_file(folder / "README.md", "# " + mark + " home\n");
    write_text_file(folder / "_sidebar.md", "* [One](chapters/1.md)\n");
    write_text_file(folder / "chapters/1.md", "# " + mark + " chapter\n");
    write_text_file(folder / "chapters/1.assets/shot.png", mark + " picture");
}

// Beyond the marked files this adds one that the product's own folders lack and whose name holds
// "outside", so a copy of it shows by its name as well as by its bytes.
void write_outside(const fs::path& folder) {
    write_docs(folder, std::string(kOutsideMark));
    write_text_file(folder / "outside-only.md", std::string(kOutsideMark) + " notes\n");
}

// A place in a product's folders and a link beside it to another folder:
// the two are exchanged in one step, so the place always exists, now as the
// real folder and now as the link. The folder that holds them is held open,
// so a place below another swapped place stays in the product's own folder.
struct SwapPlace {
    // Descriptor of the parent folder, or -1 when the open failed or the value was moved away.
    // This object owns it, and the destructor closes it.
    int folder = -1;
    // Both names are single path components, resolved below the descriptor and never as full
    // paths.
    std::string name;
    std::string link;
    // A plain integer is enough: one swapper thread counts, and the sum is taken after that thread
    // is joined.
    std::uint64_t swaps = 0;

    // The place must already exist, because the exchange needs both names. For "p1/docs/chapters"
    // the descriptor is that of "p1/docs", the name is "chapters" and the link is "chapters-link".
    // The link name is built from the member above it, so the declaration order of the members
    // matters.
    SwapPlace(const fs::path& place, const fs::path& other)
        : folder(::open(place.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
          name(place.filename()),
          link(name + "-link") {
        EXPECT_GE(folder, 0) << place;
        fs::create_directory_symlink(other, place.parent_path() / link);
    }
    // The vector needs a way to move its elements. The source is left with -1, so its destructor
    // does not close the descriptor the new object now owns; declaring this move also rules out
    // copies, which would close it twice.
    SwapPlace(SwapPlace&& other) noexcept
        : folder(std::exchange(other.folder, -1)), name(other.name), link(other.link), swaps(other.swaps) {}
    ~SwapPlace() {
        if (folder >= 0) ::close(folder);
    }
    // RENAME_EXCHANGE swaps the two names atomically; a pair of ordinary renames would leave a
    // moment without the place. A failure is recorded without ending the loop, since this runs on
    // a swapper thread, where a fatal assertion would not stop the test.
    void swap() {
        if (::renameat2(folder, name.c_str(), folder, link.c_str(), RENAME_EXCHANGE) != 0) {
            ADD_FAILURE() << "cannot exchange " << name << ": " << std::strerror(errno);
        }
        ++swaps;
    }
};

// Every entry of the archive whose name or bytes come from the other folder.
std::vector<std::string> outside_entries(const std::string& bytes, const fs::path& file) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before libzip opens it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
    // A body that cannot be opened as an archive is returned as a finding, so it fails the test
    // instead of passing as an archive with nothing foreign in it.
    if (archive == nullptr) return {"(not an archive)"};
    std::vector<std::string> found;
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const std::string name = zip_get_name(archive, static_cast<zip_uint64_t>(i), 0);
        std::string content;
        if (zip_file_t* entry = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
            char buffer[4096];
            // zip_fread gives 0 at the end of the entry and a negative number on an error; both
            // end the loop, and the bytes read so far are still searched.
            zip_int64_t got = 0;
            while ((got = zip_fread(entry, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(got));
            zip_fclose(entry);
        }
        // The two searches differ in case: "outside-only.md" is found by its lower-case name, a
        // README.md by the upper-case mark in "# OUTSIDE home".
        if (name.find("outside") != std::string::npos || content.find(kOutsideMark) != std::string::npos) {
            found.push_back(name);
        }
    }
    zip_close(archive);
    return found;
}

// One server with three products, each with another docs layout, and four places to swap. SetUp
// only prepares the places; the tests start the swapping threads. Members are destroyed in reverse
// order, so the server object goes before the temporary folder it works in.
class DocsExportSwap : public ::testing::Test {
protected:
    void SetUp() override {
        write_text_file(dir_ / "runner/runner.js", "// the fake runner ignores it\n");
        fs::create_directories(dir_ / "data");
        fs::create_directories(dir_ / "tmp");
        // The migrations have to run before add_product can insert its rows, and the server
        // started below is pointed at this same database.
        auto pool = db::connect_database(dir_ / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);

        // A docs folder named by its docs path, and a folder below it.
        write_docs(dir_ / "p1/docs", "INSIDE");
        // This product has no root path, so its docs path stands alone. The order of the ids
        // matters: the chapter test pairs index 0 with "p1", 1 with "p2" and 2 with "p3".
        products_.push_back(add_product(*pool, "Docs path", std::nullopt, dir_ / "p1/docs"));
        // The language folder of "qorva-docs".
        write_docs(dir_ / "p2/qorva-docs/en", "INSIDE");
        products_.push_back(add_product(*pool, "Language folder", dir_ / "p2", dir_ / "p2/qorva-docs/en"));
        // "qorva-docs" itself.
        write_docs(dir_ / "p3/qorva-docs/en", "INSIDE");
        products_.push_back(add_product(*pool, "Qorva docs", dir_ / "p3", dir_ / "p3/qorva-docs/en"));

        // Each foreign folder has the shape of the place it stands in for, so a path still
        // resolves after a swap: with "p3/qorva-docs" exchanged, "p3/qorva-docs/en" leads to
        // "outside/qorva-docs/en" and its complete docs.
        write_outside(dir_ / "outside/docs");
        write_outside(dir_ / "outside/chapters-parent/chapters");
        write_outside(dir_ / "outside/qorva-docs/en");
        // Room for all four at once, so growing the vector moves no element and its descriptor.
        places_.reserve(4);
        // This place lies inside the next one, and each gets a thread of its own. Its link is
        // created in the real "p1/docs", while "docs-link" is created in "p1".
        places_.emplace_back(dir_ / "p1/docs/chapters", dir_ / "outside/chapters-parent/chapters");
        places_.emplace_back(dir_ / "p1/docs", dir_ / "outside/docs");
        places_.emplace_back(dir_ / "p2/qorva-docs/en", dir_ / "outside/docs");
        places_.emplace_back(dir_ / "p3/qorva-docs", dir_ / "outside/qorva-docs");

        // Started last, when the rows, folders and links it will meet are in place.
        server_ = std::make_unique<qorva::testing::ServerProcess>(
            dir_.path(), 0,
            std::map<std::string, std::string>{
                {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                {"QORVA_DATABASE_PATH", (dir_ / "data/qorva.sqlite").string()},
                {"QORVA_NODE_BIN", qorva::testing::built_program("tests/services/exploration/fake_runner").string()},
                {"QORVA_AGENT_QORVA_ROOT", (dir_ / "runner").string()},
                {"TMPDIR", (dir_ / "tmp").string()}});
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test sends requests
        // to a server that never came up.
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
    }

    // Without a root the row's root path stays unset. The returned id is the one the tests put
    // into their URLs.
    static std::int64_t add_product(db::Pool& pool, const std::string& name, const std::optional<fs::path>& root,
                                    const fs::path& docs) {
        db::ProductRow row;
        row.name = row.title = name;
        row.document_language = "en";
        if (root) row.root_path = root->string();
        row.docs_path = docs.string();
        row.project_type = "web";
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        return qorva::testing::insert_product_row(pool, row);
    }

    // Called from several exporter threads at once; it only reads the server's port and builds the
    // rest locally. The 60 s limit leaves room for the export itself after the longest wait for a
    // slot.
    HttpReply request(const std::string& method, const std::string& target, const std::string& body = {}) const {
        std::vector<std::string> headers;
        if (method == "POST") headers.push_back("Content-Type: application/json");
        // A direct download may wait for a slot of its own (up to 30 s).
        return qorva::testing::http_exchange(server_->port(), method, target, body, headers, std::chrono::seconds(60));
    }

    TempDir dir_;
    std::unique_ptr<qorva::testing::ServerProcess> server_;
    std::vector<std::int64_t> products_;
    // The swapper threads hold references to these elements while they run, so the vector must not
    // change after SetUp.
    std::vector<SwapPlace> places_;
};

// Two exporter threads per product, one for downloads and one for jobs, run against one swapper
// per place: 6 and 4 threads. With 20 rounds each that makes 3 * 2 * 20 = 120 exports.
TEST_F(DocsExportSwap, NoArchiveHoldsAFileOfAFolderSwappedInForTheDocs) {
    constexpr int kRounds = 20;
    const auto outside_before = qorva::testing::folder_tree(dir_ / "outside");

    // Shared by the six exporter threads, which write under the mutex. The checks at the end read
    // it without the lock, after the threads are joined.
    struct Outcomes {
        std::mutex mutex;
        std::map<std::string, int> count;  // "<kind> packed", "<kind> <code>"
        std::vector<std::string> leaks;
        int archives = 0;
        void add(const std::string& what) {
            std::lock_guard lock(mutex);
            ++count[what];
        }
    } outcomes;
    // The lock is held to draw a number and again to record the result, but not while the archive
    // is read, so exporters do not wait for each other's unpacking. The number gives each archive
    // its own file, as in "archive-7.zip"; a shared name would let one thread overwrite what
    // another is reading.
    const auto check_archive = [&](const std::string& kind, std::int64_t product, const std::string& bytes) {
        int number = 0;
        {
            std::lock_guard lock(outcomes.mutex);
            number = ++outcomes.archives;
        }
        const auto found = outside_entries(bytes, dir_ / ("archive-" + std::to_string(number) + ".zip"));
        std::lock_guard lock(outcomes.mutex);
        ++outcomes.count[kind + " packed"];
        for (const auto& name : found) {
            outcomes.leaks.push_back(kind + " of product " + std::to_string(product) + ": " + name);
        }
    };
    const auto refused = [&](const std::string& kind, const std::string& code) { outcomes.add(kind + " " + code); };

    std::atomic<bool> exporting{true};
    std::vector<std::thread> swappers;
    for (auto& place : places_) {
        // The reference captured here is to the vector's element, so it outlives the loop
        // iteration. The length of the name varies the seed: "en" gives 4 + 2 = 6 and "chapters" 4
        // + 8 = 12, so the threads pause in different rhythms of under 2 ms.
        swappers.emplace_back([&place, &exporting, seed = places_.size()] {
            std::minstd_rand random(static_cast<unsigned>(seed + place.name.size()));
            while (exporting) {
                place.swap();
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
            }
        });
    }

    std::vector<std::thread> exporters;
    for (const std::int64_t product : products_) {
        const std::string base = "/api/v1/products/" + std::to_string(product) + "/docs/";
        // The base and the id are copied because they end with this iteration while the thread
        // runs on; what is taken by reference lives until the joins.
        exporters.emplace_back([&, base, product] {
            for (int round = 0; round < kRounds; ++round) {
                const auto reply = request("GET", base + "export?lang=en");
                if (reply.status == 200) {
                    check_archive("download", product, reply.body);
                } else {
                    // Counted by the code of the reply, or by its status when the object has no
                    // code: "download product.docsPathLinked" passes the check at the end,
                    // "download 500" does not.
                    refused("download", json::parse(reply.body, nullptr, false).value("code", std::to_string(reply.status)));
                }
            }
        });
        exporters.emplace_back([&, base, product] {
            for (int round = 0; round < kRounds; ++round) {
                const auto started = request("POST", base + "exports", R"({"language":"en"})");
                // A refused start is counted by its status, a key the final check does not accept.
                // Starting a job therefore has to succeed even while a link is in place; the
                // refusal may come only as the job's own error code.
                if (started.status != 202) {
                    refused("job start", std::to_string(started.status));
                    continue;
                }
                const std::string job = base + "exports/" + json::parse(started.body)["id"].get<std::string>();
                json view;
                // The last answer stays in the view, so the branches below judge the same state
                // that ended the wait.
                const bool ended = qorva::testing::wait_until(
                    [&] {
                        view = json::parse(request("GET", job).body, nullptr, false);
                        return view.value("status", "") == "succeeded" || view.value("status", "") == "failed";
                    },
                    std::chrono::seconds(60));
                if (!ended) {
                    refused("job", "unfinished");
                } else if (view["status"] == "failed") {
                    refused("job", view.value("errorCode", "?"));
                } else {
                    const auto archive = request("GET", job + "/archive");
                    if (archive.status == 200) check_archive("job", product, archive.body);
                    else refused("job archive", std::to_string(archive.status));
                }
            }
        });
    }
    // The exporters are joined while the swapping goes on, so even the last export runs under it.
    // Only then is the flag cleared; waiting for the swappers first would never end.
    for (auto& exporter : exporters) exporter.join();
    exporting = false;
    for (auto& swapper : swappers) swapper.join();

    std::uint64_t swaps = 0;
    for (const auto& place : places_) swaps += place.swaps;
    std::cout << "exports: " << products_.size() * 2 * kRounds << ", swaps: " << swaps << ", archives checked: "
              << outcomes.archives << "\n";
    for (const auto& [what, count] : outcomes.count) std::cout << "  " << what << ": " << count << "\n";

    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(outcomes.leaks.empty()) << outcomes.leaks.size() << " files of the other folder were packed, first: "
                                        << outcomes.leaks.front();
    // An export either packs the folder it opened or is refused as linked.
    for (const auto& [what, count] : outcomes.count) {
        EXPECT_TRUE(what.ends_with(" packed") || what.ends_with(" product.docsPathLinked")) << what << ": " << count;
    }
    // Without these two a run in which every export was refused would pass, having checked no
    // archive.
    EXPECT_GT(outcomes.count["download packed"], 0);
    EXPECT_GT(outcomes.count["job packed"], 0);
    EXPECT_EQ(qorva::testing::folder_tree(dir_ / "outside"), outside_before);
}

// Chapter saves while the same folders are swapped for links: a save that
// meets a link is refused as linked, as the writes are, never answered 500,
// and the other folder is left as it was.
TEST_F(DocsExportSwap, ChapterSavesUnderSwapsAreWrittenOrRefusedAsLinked) {
    // The node's id 3 is the chapter number in the URL the savers write to, and its document id
    // matches the outline's.
    const auto outline_of = [](std::int64_t product) {
        docs_store::OutlineDocument outline;
        outline.id = 1;
        outline.product_id = product;
        outline.created_at = outline.updated_at = "2026-01-01T00:00:00.000Z";
        docs_store::OutlineNode node;
        node.id = 3;
        node.document_id = 1;
        node.title = "Orders";
        node.kind = "feature";
        node.created_at = node.updated_at = outline.created_at;
        outline.nodes.push_back(node);
        return outline;
    };
    // Written before the swappers start, while the paths still lead to the real folders; later the
    // same calls could write through a link.
    docs_store::initialize_docs_directory(dir_ / "p1/docs", outline_of(products_[0]));
    docs_store::initialize_docs_directory(dir_ / "p2/qorva-docs/en", outline_of(products_[1]));
    docs_store::initialize_docs_directory(dir_ / "p3/qorva-docs/en", outline_of(products_[2]));
    const auto outside_before = qorva::testing::folder_tree(dir_ / "outside");

    std::atomic<bool> saving{true};
    std::vector<std::thread> swappers;
    for (auto& place : places_) {
        // Pauses stay under 500 microseconds here, a quarter of those in the export test, as a
        // save is a much shorter target than an export.
        swappers.emplace_back([&place, &saving] {
            std::minstd_rand random(static_cast<unsigned>(place.name.size()));
            while (saving) {
                place.swap();
                std::this_thread::sleep_for(std::chrono::microseconds(random() % 500));
            }
        });
    }
    std::mutex mutex;
    std::map<std::string, int> outcomes;
    std::vector<std::thread> savers;
    for (const std::int64_t product : products_) {
        // Two writers per product save the same chapter, so they also collide with each other: 3 *
        // 2 * 150 = 900 saves in all.
        for (int writer = 0; writer < 2; ++writer) {
            savers.emplace_back([&, product] {
                const std::string target = "/api/v1/generation/products/" + std::to_string(product) + "/chapters/3";
                for (int round = 0; round < 150; ++round) {
                    const auto reply = qorva::testing::http_exchange(server_->port(), "PUT", target,
                                                                     R"({"markdown":"# Orders"})",
                                                                     {"Content-Type: application/json"});
                    // The key is the status, a space and the code. A success has no code and so
                    // becomes "200 " with the space at its end, which the lookup below has to
                    // spell the same way.
                    const std::string what =
                        std::to_string(reply.status) + " " +
                        json::parse(reply.body, nullptr, false).value("code", std::string());
                    std::lock_guard lock(mutex);
                    ++outcomes[what];
                }
            });
        }
    }
    for (auto& saver : savers) saver.join();
    saving = false;
    for (auto& swapper : swappers) swapper.join();

    // Saves without the time they edited meet each other's versions
    // (409); none fails inside the server.
    for (const auto& [what, count] : outcomes) {
        std::cout << "  " << what << ": " << count << "\n";
        EXPECT_FALSE(what.starts_with("5")) << what << ": " << count;
    }
    // Both outcomes must occur: the first shows that saves still get through, the second that some
    // did meet a link.
    EXPECT_GT(outcomes["200 "], 0);
    EXPECT_GT(outcomes["400 product.docsPathLinked"], 0);
    EXPECT_EQ(qorva::testing::folder_tree(dir_ / "outside"), outside_before);
}

}  // namespace
}  // namespace qorva
