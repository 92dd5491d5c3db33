// The real server program started beside products whose docs folders lie on
// shares that answer nothing at all: the start's look at their chapters
// shares one budget among them, so however many there are, the server
// gives up on them all within that budget and names each folder it left
// behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "support/server_process.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

TEST(HungSharesStart, ProductsOnHungSharesShareOneStartBudget) {
    // The start waits 3 s in all for the docs folders: once the first has
    // used the budget up, the others get the least wait each. A budget each
    // would put the four give-ups 3 s apart, 9 s from first to last. Read
    // from the server's own log, the span leaves out the program's launch
    // and all else the start does, which a loaded machine slows at will.
    constexpr long long kOneBudgetMs = 3000;
    qorva::testing::TempDir dir;
    std::vector<std::unique_ptr<qorva::testing::SlowFolder>> shares;
    std::vector<fs::path> folders;
    for (const char* share : {"east", "west"}) {
        fs::create_directories(dir / share);
        shares.push_back(std::make_unique<qorva::testing::SlowFolder>(dir / share));
        if (!shares.back()->available()) GTEST_SKIP() << "no FUSE here: " << shares.back()->why();
        for (const char* product : {"one", "two"}) {
            shares.back()->write(std::string(product) + "/docs/chapters/1.md", "# Far away\n");
            folders.push_back(dir / share / product / "docs");
        }
    }
    fs::create_directories(dir / "data");
    {
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        for (std::size_t i = 0; i < folders.size(); ++i) {
            pool->acquire()->execute(
                "INSERT INTO project (name, access_url, environment, docs_path, created_at, updated_at) "
                "VALUES (?, 'u', 'local', ?, 't', 't')",
                {"Far " + std::to_string(i), folders[i].string()});
        }
    }
    for (auto& share : shares) {
        share->hold(qorva::testing::SlowFolder::Step::look);
        share->hold(qorva::testing::SlowFolder::Step::open);
    }
    // Started from this thread, whose mount namespace holds the shares.
    qorva::testing::ServerProcess server(dir.path(), 0, std::map<std::string, std::string>{});
    const bool serving = server.wait_until_serving();
    for (auto& share : shares) share->release();
    ASSERT_TRUE(serving) << server.stderr_text();
    const fs::path log = dir / "logs/serve.log";
    const std::string text = fs::exists(log) ? qorva::testing::read_text_file(log) : std::string();
    std::vector<long long> gave_up;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("did not answer product_id") == std::string::npos) continue;
        if (const auto at = qorva::testing::log_line_ms(line)) gave_up.push_back(*at);
    }
    ASSERT_EQ(gave_up.size(), folders.size()) << text;
    const auto [first, last] = std::minmax_element(gave_up.begin(), gave_up.end());
    EXPECT_LT(*last - *first, kOneBudgetMs) << text;
    for (const auto& folder : folders) {
        EXPECT_NE(text.find(folder.string()), std::string::npos) << "the log names no " << folder << "\n" << text;
    }
    EXPECT_EQ(qorva::testing::http_exchange(server.port(), "GET", "/api/v1/health").status, 200);
}

}  // namespace
}  // namespace qorva
