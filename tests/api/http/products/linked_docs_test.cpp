// A product whose docs folder is reached through a symbolic link, on the real
// server: refused when it is made or updated, and once stored (or linked
// later) nothing of the other folder is written, served or packed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "db/product.hpp"
#include "support/linked_folders.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::HttpReply;

json product_body(const std::string& name, const fs::path& root) {
    return {{"name", name},          {"environment", "local"}, {"documentLanguage", "en"},
            {"accessUrl", "https://a.example"}, {"rootPath", root.string()}};
}

class LinkedDocsServer : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<qorva::testing::ServerProcess>(dir_.path(), 0, std::map<std::string, std::string>{});
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
    }

    HttpReply request(const std::string& method, const std::string& target, const std::string& body = {}) const {
        std::vector<std::string> headers;
        if (!body.empty()) headers.push_back("Content-Type: application/json");
        return qorva::testing::http_exchange(server_->port(), method, target, body, headers);
    }

    static void expect_linked(const HttpReply& reply, const std::string& what) {
        EXPECT_EQ(reply.status, 400) << what << ": " << reply.body;
        const auto body = json::parse(reply.body, nullptr, false);
        EXPECT_EQ(body.value("code", ""), "product.docsPathLinked") << what << ": " << reply.body;
        EXPECT_EQ(body.value("field", ""), "rootPath") << what << ": " << reply.body;
    }

    // The row as the products service stores it: the canonical root and its
    // language folder.
    std::int64_t store_product(const std::string& name, const fs::path& root) const {
        auto pool = db::Pool::open(dir_ / "data" / "qorva.sqlite");
        db::ProductRow row;
        row.name = row.title = name;
        row.document_language = "en";
        row.project_type = "web";
        row.root_path = root.string();
        row.docs_path = (root / "qorva-docs" / "en").string();
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        return qorva::testing::insert_product_row(*pool, row);
    }

    qorva::testing::TempDir dir_;
    std::unique_ptr<qorva::testing::ServerProcess> server_;
};

TEST_F(LinkedDocsServer, NothingOfTheOtherFolderIsWrittenServedOrPacked) {
    int n = 0;
    for (const auto& layout : qorva::testing::linked_docs_layouts()) {
        SCOPED_TRACE(layout.name);
        const std::string name = "Linked" + std::to_string(++n);
        const fs::path place = dir_.path() / ("case-" + std::to_string(n));
        const fs::path project = place / "project";
        std::int64_t id = 0;
        fs::path other;
        if (layout.after_creation) {
            fs::create_directories(project);
            const auto created = request("POST", "/api/v1/products", product_body(name, project).dump());
            ASSERT_EQ(created.status, 201) << created.body;
            id = json::parse(created.body)["id"];
            other = layout.arrange(place, project);
        } else {
            other = layout.arrange(place, project);
            expect_linked(request("POST", "/api/v1/products", product_body(name, project).dump()), "create");
            EXPECT_EQ(json::parse(request("GET", "/api/v1/products").body).size(), static_cast<std::size_t>(n - 1));
            id = store_product(name, fs::canonical(project));
        }
        const auto before = qorva::testing::folder_tree(other);
        const std::string product = std::to_string(id);

        expect_linked(request("PATCH", "/api/v1/products/" + product, product_body(name, fs::canonical(project)).dump()),
                      "update");
        const std::string outline = "/api/v1/generation/products/" + product + "/outline";
        expect_linked(request("GET", outline), "outline");
        expect_linked(request("POST", outline + "/nodes", R"({"title":"T"})"), "outline node");
        for (const char* file : {"private-notes.md", "README.md", ".history/notes.txt"}) {
            const auto served = request("GET", "/preview/" + product + "/" + file);
            EXPECT_EQ(served.status, 404) << file << ": " << served.body;
        }
        expect_linked(request("GET", "/api/v1/products/" + product + "/docs/export?lang=en"), "export");
        const std::string exports = "/api/v1/products/" + product + "/docs/exports";
        const auto started = request("POST", exports, R"({"language":"en"})");
        ASSERT_EQ(started.status, 202) << started.body;
        json job;
        ASSERT_TRUE(qorva::testing::wait_until([&] {
            job = json::parse(request("GET", exports + "/" + json::parse(started.body)["id"].get<std::string>()).body);
            return job["status"] == "failed" || job["status"] == "succeeded";
        }));
        EXPECT_EQ(job["errorCode"], "product.docsPathLinked") << job.dump();

        EXPECT_EQ(qorva::testing::folder_tree(other), before);
    }
}

// A link swapped in below a product's real docs folder, in the outline
// file's place, is answered as linked by the outline's routes: never read
// through nor taken for a missing outline.
TEST_F(LinkedDocsServer, ALinkSwappedInForTheOutlineIsAnsweredAsLinked) {
    const fs::path project = dir_.path() / "project";
    fs::create_directories(project);
    const auto created = request("POST", "/api/v1/products", product_body("swapped", project).dump());
    ASSERT_EQ(created.status, 201) << created.body;
    const std::string product = std::to_string(json::parse(created.body)["id"].get<std::int64_t>());
    const std::string outline = "/api/v1/generation/products/" + product + "/outline";

    const fs::path root = fs::canonical(project) / "qorva-docs" / "en";
    const fs::path other = dir_.path() / "other";
    qorva::testing::fill_other_folder(other);
    const auto before = qorva::testing::folder_tree(other);
    fs::remove_all(root / "README.md");
    fs::create_symlink(other / "README.md", root / "README.md");

    expect_linked(request("GET", outline), "outline");
    expect_linked(request("POST", outline + "/nodes", R"({"title":"U"})"), "outline node");
    EXPECT_EQ(qorva::testing::folder_tree(other), before);
}

// A product made on a "qorva-docs" folder gets its language folder there:
// never through a link in that folder's place.
TEST_F(LinkedDocsServer, NoLanguageFolderIsMadeThroughALink) {
    const fs::path shared = dir_.path() / "shared" / "qorva-docs";
    fs::create_directories(shared);
    qorva::testing::fill_other_folder(dir_.path() / "other");
    fs::create_directory_symlink(dir_.path() / "other", shared / "en");
    const auto before = qorva::testing::folder_tree(dir_.path() / "other");

    expect_linked(request("POST", "/api/v1/products", product_body("OnShared", shared).dump()), "create");
    EXPECT_EQ(json::parse(request("GET", "/api/v1/products").body).size(), 0u);
    EXPECT_EQ(qorva::testing::folder_tree(dir_.path() / "other"), before);
}

}  // namespace
}  // namespace qorva
