// The real server program on a loopback port, many overlapping edits of one
// product: every acknowledged change must be in the saved outline, no node
// id twice, and concurrent version saves get distinct document ids.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "services/outline/outline_test_support.hpp"
#include "services/outline/versions/document_store.hpp"
#include "support/server_process.hpp"

namespace qorva::outline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::TempDir;
using testing::document_with;
using testing::home;
using testing::node;

// One JSON request on its own connection, read to the end.
qorva::testing::HttpReply json_request(unsigned short port, const std::string& method, const std::string& target,
                                       const std::string& body) {
    // The header is sent even with an empty body, as in the final GET of the test.
    return qorva::testing::http_exchange(port, method, target, body, {"Content-Type: application/json"});
}

TEST(OutlineOverHttp, OverlappingEditsAllSurvive) {
    constexpr int kWorkers = 8;
    constexpr int kCreatesPerWorker = 6;
    TempDir dir;
    const auto database = dir / "data/qorva.sqlite";
    const auto docs = dir / "docs";
    std::int64_t product = 0;
    {
        // The inner block destroys this state before the server program opens the same database.
        testing::OutlineState db(dir, "data/qorva.sqlite");
        product = db.add_product(docs);
    }
    // One module per worker, each renamed by its own worker.
    std::vector<OutlineNode> nodes{home(1)};
    // Workers 0 to 7 own the modules 10 to 17, at the sort orders 1 to 8 behind the home node.
    for (int w = 0; w < kWorkers; ++w) nodes.push_back(node(10 + w, std::nullopt, 1 + w, "Module " + std::to_string(w), "module", 1));
    save_outline_document({docs, product}, document_with(1, product, nodes));

    qorva::testing::ServerProcess server(dir.path(), 0, {{"QORVA_DATABASE_PATH", database.string()}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    const std::string base = "/api/v1/generation/products/" + std::to_string(product) + "/outline";

    // Guards the two result lists. The failure counter is atomic because it is raised outside the
    // lock.
    std::mutex mutex;
    std::vector<std::string> acknowledged_titles;
    std::vector<std::int64_t> version_ids;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // The worker number is copied, since the loop variable changes while the threads run. The
        // rest is captured by reference and outlives the threads because they are joined below.
        workers.emplace_back([&, w] {
            for (int i = 0; i < kCreatesPerWorker; ++i) {
                const auto title = "Node " + std::to_string(w) + "-" + std::to_string(i);
                const json body{{"title", title}, {"parentId", 10 + w}};
                const auto reply = json_request(port, "POST", base + "/nodes", body.dump());
                if (reply.status != 200) {
                    ++failures;
                    // A refused create was never acknowledged, so its title is not looked for
                    // later; the counter still fails the test.
                    continue;
                }
                std::lock_guard lock(mutex);
                acknowledged_titles.push_back(title);
            }
            // Each worker renames its own module from the module as it was stored.
            const json rename{{"title", "Renamed " + std::to_string(w)},
                              {"summary", "by worker " + std::to_string(w)},
                              {"baseUpdatedAt", "2026-01-01T00:00:00.000Z"}};
            // The base time belongs to this worker's own module, so overlapping edits of the other
            // modules must not cause a refusal.
            if (json_request(port, "PATCH", base + "/nodes/" + std::to_string(10 + w), rename.dump()).status != 200) ++failures;
            const auto saved = json_request(port, "POST", base + "/versions", "{}");
            if (saved.status != 200) {
                ++failures;
                return;
            }
            std::lock_guard lock(mutex);
            version_ids.push_back(json::parse(saved.body)["document"]["id"].get<std::int64_t>());
        });
    }
    // Joining first makes it valid to read the lists below without the lock.
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(failures.load(), 0);

    const auto final_reply = json_request(port, "GET", base, "");
    ASSERT_EQ(final_reply.status, 200);
    const auto view = json::parse(final_reply.body);
    // A multiset keeps repeated ids, so an id given out twice makes it larger than the set built
    // from it.
    std::multiset<std::int64_t> ids;
    std::map<std::string, int> titles;
    std::vector<json> stack(view["nodes"].begin(), view["nodes"].end());
    while (!stack.empty()) {
        const auto current = stack.back();
        // The node was copied before this line; a reference to the top of the stack would be left
        // dangling here.
        stack.pop_back();
        for (const auto& child : current["children"]) stack.push_back(child);
        ids.insert(current["id"].get<std::int64_t>());
        ++titles[current["title"].get<std::string>()];
    }
    EXPECT_EQ(ids.size(), std::set<std::int64_t>(ids.begin(), ids.end()).size()) << "no node id twice";
    EXPECT_EQ(acknowledged_titles.size(), static_cast<std::size_t>(kWorkers * kCreatesPerWorker));
    for (const auto& title : acknowledged_titles) EXPECT_EQ(titles[title], 1) << title;
    for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(titles["Renamed " + std::to_string(w)], 1) << w;
    // 8 workers with 6 creates and 1 rename each give 8 * 7 = 56. Saving a version does not count,
    // and a lost update would leave the number lower.
    EXPECT_EQ(view["document"]["revision"], kWorkers * (kCreatesPerWorker + 1));
    EXPECT_EQ(std::set<std::int64_t>(version_ids.begin(), version_ids.end()).size(), version_ids.size())
        << "concurrent version saves get distinct document ids";
    // Eight saved versions plus the current document make nine.
    EXPECT_EQ(view["versions"].size(), static_cast<std::size_t>(kWorkers + 1));
}

}  // namespace
}  // namespace qorva::outline
