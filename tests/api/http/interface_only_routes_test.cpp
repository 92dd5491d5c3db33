// The GETs that start work, on the real server program with the fake runner
// standing in for Node: asked the way another site's page asks (an <img> or
// a link, a fetch), they are refused before anything starts; the interface's
// own requests and clients that are no web page (curl, the desktop window)
// are answered.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::HttpReply;
using qorva::testing::write_text_file;

// Runs the server program on a prepared directory and asks two GET routes for work under different
// browser headers. SetUp first fills the database and the documents, then starts the server with
// the fake runner configured, and last reads the port. The runner's log file is the shared
// evidence: its line count is taken before and after a request to tell whether a runner was
// started. A refused request must leave the count unchanged, and an answered one must raise it.
class InterfaceOnlyRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        write_text_file(dir_ / "runner/runner.js", "// the fake runner ignores it\n");
        // The database file is opened inside this directory, so it has to exist first.
        fs::create_directories(dir_ / "data");
        {
            // The inner block ends the test's own use of the pool before the server opens the same
            // database.
            auto pool = db::connect_database(dir_ / "data/qorva.sqlite");
            db::apply_pending_migrations(*pool);
            const fs::path docs = dir_ / "docs";
            write_text_file(docs / "README.md", "# Acme\n\nWelcome.\n");
            write_text_file(docs / "_sidebar.md", "* [Intro](chapters/1.md)\n");
            write_text_file(docs / "chapters/1.md", "# Intro\n");
            // One product for each route under test: the export needs real documents on disk, the
            // device list a product of type "android".
            docs_product_ = add_product(*pool, "Acme Docs", "web", docs);
            phone_product_ = add_product(*pool, "Acme Phone", "android", dir_ / "phone-docs");
        }
        // Port 0 leaves the choice of port to the system, so the real one is read further down.
        // The log and the probes go to the same file, which lets one line count cover both.
        server_ = std::make_unique<qorva::testing::ServerProcess>(
            dir_.path(), 0,
            std::map<std::string, std::string>{
                {"PATH", "/usr/local/bin:/usr/bin:/bin"},
                {"QORVA_NODE_BIN", qorva::testing::built_program("tests/services/exploration/fake_runner").string()},
                {"QORVA_AGENT_QORVA_ROOT", (dir_ / "runner").string()},
                {"FAKE_RUNNER_LOG", runner_log().string()},
                {"FAKE_RUNNER_PROBES", runner_log().string()}});
        // Must come before the port is used; the server's error output is shown if it never
        // serves.
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
        port_ = server_->port();
    }

    static std::int64_t add_product(db::Pool& pool, const std::string& name, const std::string& type,
                                    const fs::path& docs) {
        db::ProductRow row;
        row.name = row.title = name;
        row.document_language = "en";
        row.document_theme = "light";
        row.docs_path = docs.string();
        row.project_type = type;
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        // The returned row id is what the tests put into the route paths.
        return qorva::testing::insert_product_row(pool, row);
    }

    // Every line a runner wrote: its probes and the requests it was sent.
    fs::path runner_log() const { return dir_ / "runner.log"; }
    std::size_t runner_lines() const {
        std::error_code ec;
        // No file means that no runner has written yet, which counts as zero lines. The error_code
        // overload reports a failed lookup as false instead of throwing.
        if (!fs::exists(runner_log(), ec)) return 0;
        const std::string text = qorva::testing::read_text_file(runner_log());
        // Counts line ends, so a line still being written is not included.
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // Includes the port, because another port on the same host is a different origin. It is
    // meaningful only once SetUp has read the port.
    std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Declared before the server so that it is destroyed after it: the process is gone before its
    // directory is.
    qorva::testing::TempDir dir_;
    std::unique_ptr<qorva::testing::ServerProcess> server_;
    unsigned short port_ = 0;
    std::int64_t docs_product_ = 0;
    std::int64_t phone_product_ = 0;
};

TEST_F(InterfaceOnlyRoutes, AnotherSitesPageStartsNoBuildAndNoRunnerWhileTheInterfaceIsAnswered) {
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        bool refused;
    };
    const std::string own = own_origin();
    // With Sec-Fetch-Site present, "cross-site" and "same-site" are refused while "same-origin"
    // and "none" pass. Without it, a foreign Origin or Referer alone is enough for a refusal, and
    // a request with none of these headers passes.
    const Case cases[] = {
        {"another site's <img>", {"Sec-Fetch-Site: cross-site", "Referer: https://evil.example/"}, true},
        {"another site's <img> without a referrer", {"Sec-Fetch-Site: cross-site"}, true},
        {"another port of localhost", {"Sec-Fetch-Site: same-site"}, true},
        {"another site's fetch", {"Origin: https://evil.example"}, true},
        {"another site's link", {"Referer: https://evil.example/page.html"}, true},
        {"the interface's fetch", {"Sec-Fetch-Site: same-origin", "Origin: " + own, "Referer: " + own + "/"}, false},
        {"the interface's link", {"Sec-Fetch-Site: same-origin", "Referer: " + own + "/products/1"}, false},
        {"typed into the address bar", {"Sec-Fetch-Site: none"}, false},
        {"curl or the desktop window", {}, false},
    };
    const std::string routes[] = {
        "/api/v1/products/" + std::to_string(docs_product_) + "/docs/export?lang=en",
        "/api/v1/products/" + std::to_string(phone_product_) + "/mobile/devices",
    };
    for (const auto& target : routes) {
        for (const auto& c : cases) {
            SCOPED_TRACE(target + " asked by " + c.name);
            // Taken anew for each case because the log keeps growing. With 4 lines before, a
            // refused case must still find 4 and an answered one at least 5.
            const std::size_t before = runner_lines();
            const HttpReply reply = qorva::testing::http_exchange(port_, "GET", target, {}, c.headers);
            if (c.refused) {
                EXPECT_EQ(reply.status, 403) << reply.body;
                // The whole body is compared, so the refusal must carry this code and message and
                // nothing more.
                EXPECT_EQ(reply.body, R"({"code":"http.originNotAllowed","message":"HTTP origin not allowed."})");
                EXPECT_EQ(runner_lines(), before) << "a runner started";
            } else {
                EXPECT_EQ(reply.status, 200) << reply.body;
                // Only growth is required, since the number of lines one request produces is no
                // part of this check.
                EXPECT_GT(runner_lines(), before) << "no runner answered";
            }
        }
    }
}

}  // namespace
}  // namespace qorva
