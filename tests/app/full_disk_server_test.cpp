// The real server program whose data disk fills up: a small tmpfs holds its
// data folder, the database and the products' docs. Every write that finds
// no room answers 507 "storage.diskFull" (never 500 "internal.error"), what
// was stored before stays as it was, and once room is made the same write
// goes through.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_llm_provider_client.hpp"
#include "services/docs_store/outline.hpp"
#include "support/multipart_form.hpp"
#include "support/outline_nodes.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "tests/api/ws/ws_client.hpp"

namespace qorva {
namespace full_disk {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kJson = {"Content-Type: application/json"};

// A tmpfs of `megabytes` at `folder`, in a mount namespace of this thread's
// own (which the server it starts shares), so it goes with the test.
std::string mount_small_disk(const fs::path& folder, int megabytes) {
    fs::create_directories(folder);
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("private mounts: ") + std::strerror(errno);
    }
    const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return std::string("mount tmpfs: ") + std::strerror(errno);
    }
    return {};
}

// Writes `file` until the disk has no room left.
void fill(const fs::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string block(64 * 1024, 'x');
    while (std::fwrite(block.data(), 1, block.size(), out) == block.size() && std::fflush(out) == 0) {
    }
    // Whatever a partial block left: byte by byte to the very end.
    while (std::fputc('x', out) != EOF && std::fflush(out) == 0) {
    }
    std::fclose(out);
}

// The first text member `name` of a JSON answer; empty when there is none.
std::string text_member(const std::string& body, const std::string& name) {
    const std::string key = "\"" + name + "\":\"";
    const auto at = body.find(key);
    if (at == std::string::npos) return {};
    const auto from = at + key.size();
    return body.substr(from, body.find('"', from) - from);
}

std::string code_of(const qorva::testing::HttpReply& reply) { return text_member(reply.body, "code"); }

// Every regular file below `folder` with its bytes, by its path there.
std::map<std::string, std::string> files_below(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        files[entry.path().lexically_relative(folder).generic_string()] =
            qorva::testing::read_text_file(entry.path());
    }
    return files;
}

// A product made through the API and its outline of three nodes ("Setup",
// which has a chapter, "Orders", which has none yet, and "Billing"), on a
// disk then filled up: each save and edit of the writer's work answers that
// the disk is full, and leaves the docs folder as it was to the byte and
// every answer about it as before; once room is made the same writes go
// through.
TEST(FullDiskServer, ChapterSavesOutlineEditsAndUploadsOnAFullDiskLeaveTheDocsAsTheyWere) {
    qorva::testing::TempDir dir;
    const fs::path disk = dir / "disk";
    if (const std::string why = mount_small_disk(disk, 24); !why.empty()) GTEST_SKIP() << "no tmpfs here: " << why;

    qorva::testing::ServerProcess server(disk, 0, std::map<std::string, std::string>{});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    const auto send = [&](const std::string& method, const std::string& target, const std::string& body = {},
                          const std::string& type = "application/json") {
        return qorva::testing::http_exchange(port, method, "/api/v1" + target, body, {"Content-Type: " + type},
                                             std::chrono::seconds(60));
    };
    const auto product = send("POST", "/products",
                              R"({"name":"Kept","environment":"local","documentLanguage":"en","accessUrl":"https://a.example"})");
    ASSERT_EQ(product.status, 201) << product.body;
    ASSERT_NE(product.body.find(R"("id":1,)"), std::string::npos) << product.body;
    const fs::path docs = disk / "data/.qorva-projects/1/qorva-docs/en";
    ASSERT_TRUE(fs::is_directory(docs)) << docs;
    const auto outline = qorva::testing::flat_outline(1, {"Setup", "Orders", "Billing"});
    docs_store::initialize_docs_directory(docs, outline);
    const std::string chapters = "/generation/products/1/chapters/";
    const std::string nodes = "/generation/products/1/outline/nodes";
    const auto saved = send("PUT", chapters + "1", R"({"markdown":"# Setup\n\nThe first words."})");
    ASSERT_EQ(saved.status, 200) << saved.body;
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    const std::string image_form = qorva::testing::multipart_form("XyZ", {{"file", "shot.png", png}});

    // What the writer sees of the work, read back after every refused write.
    const std::vector<std::string> views = {"/generation/products/1/outline", chapters + "1", chapters + "2",
                                            "/settings/app"};
    std::map<std::string, std::string> seen;
    for (const auto& view : views) {
        const auto reply = send("GET", view);
        ASSERT_EQ(reply.status, 200) << view << " " << reply.body;
        seen[view] = reply.body;
    }
    const auto stored = files_below(docs);
    ASSERT_TRUE(stored.contains("chapters/1.md")) << stored.size();

    ASSERT_NO_FATAL_FAILURE(fill(disk / "filler"));

    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::string body;
        std::string type = "application/json";
    };
    // In this order once there is room: the node moved and renamed is the
    // one deleted last.
    const Case cases[] = {
        {"a chapter's save", "PUT", chapters + "1",
         R"({"markdown":"# Setup\n\nNew words, longer than the old.","baseUpdatedAt":")" +
             text_member(seen[chapters + "1"], "updatedAt") + R"("})"},
        {"a new chapter", "PUT", chapters + "2", R"({"markdown":"# Orders\n\nAn order."})"},
        {"a node added", "POST", nodes, R"({"title":"Refunds"})"},
        {"a node renamed", "PATCH", nodes + "/3", R"({"title":"Payments","baseUpdatedAt":")" + outline.created_at + R"("})"},
        {"a node moved", "POST", nodes + "/3/move", R"({"direction":"up"})"},
        {"a node deleted", "DELETE", nodes + "/3", ""},
        {"an image uploaded into a chapter", "POST", chapters + "1/assets", image_form,
         "multipart/form-data; boundary=XyZ"},
        {"the settings saved", "PATCH", "/settings/app", R"({"allowUiIdentifierEdits":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = send(c.method, c.target, c.body, c.type);
        EXPECT_EQ(reply.status, 507) << reply.body;
        EXPECT_EQ(code_of(reply), "storage.diskFull") << reply.body;
        EXPECT_NE(reply.body.find("Storage disk full."), std::string::npos) << reply.body;
        for (const auto& view : views) {
            EXPECT_EQ(send("GET", view).body, seen[view]) << view;
        }
        EXPECT_EQ(files_below(docs), stored);
    }

    fs::remove(disk / "filler");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = send(c.method, c.target, c.body, c.type);
        EXPECT_EQ(reply.status / 100, 2) << reply.status << " " << reply.body.substr(0, 300);
    }
    const auto written = send("GET", chapters + "2");
    EXPECT_NE(written.body.find("An order."), std::string::npos) << written.body;
}

// A product whose docs folder holds a home page and one chapter, and a disk
// filled up to its last byte: creating a product, an export and the direct
// download each answer that the disk is full; once room is made, they work.
TEST(FullDiskServer, EveryWriteOnAFullDiskSaysSoAndKeepsWhatWasStored) {
    qorva::testing::TempDir dir;
    const fs::path disk = dir / "disk";
    if (const std::string why = mount_small_disk(disk, 24); !why.empty()) GTEST_SKIP() << "no tmpfs here: " << why;

    qorva::testing::ServerProcess server(disk, 0, std::map<std::string, std::string>{});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    const auto product = qorva::testing::http_exchange(
        port, "POST", "/api/v1/products",
        R"({"name":"Before","environment":"local","documentLanguage":"en","accessUrl":"https://a.example"})", kJson);
    ASSERT_EQ(product.status, 201) << product.body;
    ASSERT_NE(product.body.find(R"("id":1,)"), std::string::npos) << product.body;
    const fs::path docs = disk / "data/.qorva-projects/1/qorva-docs/en";
    ASSERT_TRUE(fs::is_directory(docs)) << docs;
    fs::create_directories(docs / "chapters");
    qorva::testing::write_text_file(docs / "README.md", "# Before\n\nWelcome.\n");
    qorva::testing::write_text_file(docs / "_sidebar.md", "* [Setup](chapters/1.md)\n");
    qorva::testing::write_text_file(docs / "chapters/1.md", "# Setup\n\n" + std::string(200'000, 'a') + "\n");

    ASSERT_NO_FATAL_FAILURE(fill(disk / "filler"));

    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::string body;
        int done;  // the status once there is room; 0: anything but the disk's
    };
    const Case cases[] = {
        {"product creation", "POST", "/api/v1/products",
         R"({"name":"After","environment":"local","documentLanguage":"en","accessUrl":"https://a.example"})", 201},
        // Past the copy it needs the site runner, which this test has not.
        {"the direct download", "GET", "/api/v1/products/1/docs/export?lang=en", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = qorva::testing::http_exchange(port, c.method, c.target, c.body, kJson, std::chrono::seconds(60));
        EXPECT_EQ(reply.status, 507) << reply.body;
        EXPECT_EQ(code_of(reply), "storage.diskFull") << reply.body;
        EXPECT_NE(reply.body.find("Storage disk full."), std::string::npos) << reply.body;
    }
    // An export job ends failed with the same code.
    const auto started = qorva::testing::http_exchange(port, "POST", "/api/v1/products/1/docs/exports",
                                                       R"({"language":"en"})", kJson);
    ASSERT_EQ(started.status, 202) << started.body;
    ASSERT_NE(started.body.find(R"("id":"docs-export-1")"), std::string::npos) << started.body;
    std::string latest;
    EXPECT_TRUE(qorva::testing::wait_until(
        [&] {
            latest = qorva::testing::http_exchange(port, "GET", "/api/v1/products/1/docs/exports/docs-export-1").body;
            return latest.find(R"("status":"failed")") != std::string::npos ||
                   latest.find(R"("status":"succeeded")") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << latest;
    EXPECT_NE(latest.find(R"("errorCode":"storage.diskFull")"), std::string::npos) << latest;

    // Nothing stored before was lost, nothing half-written shows.
    const auto products = qorva::testing::http_exchange(port, "GET", "/api/v1/products");
    EXPECT_EQ(products.status, 200) << products.body;
    EXPECT_NE(products.body.find("Before"), std::string::npos) << products.body;
    EXPECT_EQ(products.body.find("After"), std::string::npos) << products.body;
    EXPECT_EQ(qorva::testing::read_text_file(docs / "README.md"), "# Before\n\nWelcome.\n");

    fs::remove(disk / "filler");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = qorva::testing::http_exchange(port, c.method, c.target, c.body, kJson, std::chrono::seconds(60));
        if (c.done != 0) {
            EXPECT_EQ(reply.status, c.done) << reply.body.substr(0, 300);
        }
        EXPECT_NE(code_of(reply), "storage.diskFull") << reply.body.substr(0, 300);
    }
}

// A clone and an extraction that meet a full disk while they run: their end
// cannot be written either, so each is shown as ending (never running) with
// the disk's code, a new start tries that end at once and answers the disk's
// refusal instead of the stuck job; once room is made each ends failed with
// the disk's code, without a restart, and the next start runs to its end.
class FullDiskJobs : public ::testing::Test {
protected:
    using Json = nlohmann::json;

    void SetUp() override {
        if (const std::string why = mount_small_disk(disk, 24); !why.empty()) GTEST_SKIP() << "no tmpfs here: " << why;
        server = std::make_unique<qorva::testing::ServerProcess>(disk, 0, std::map<std::string, std::string>{});
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
        const Json model = {{"name", "Writer"}, {"provider", "openai"}, {"model", "test-model"},
                            {"baseUrl", provider.base_url("/v1")}, {"apiKey", "sk-test-key"},
                            {"modelType", "multimodal"}, {"useMultimodal", true}, {"disabled", false},
                            {"isDefault", true}};
        ASSERT_EQ(send("POST", "/models", model.dump()).status, 201);
    }

    qorva::testing::HttpReply send(const std::string& method, const std::string& target, const std::string& body = {}) {
        return qorva::testing::http_exchange(server->port(), method, "/api/v1" + target, body, kJson,
                                             std::chrono::seconds(60));
    }
    Json json_of(const qorva::testing::HttpReply& reply) { return Json::parse(reply.body, nullptr, false); }

    // Polls `target` until its status is `status`; the last answer.
    Json wait_for_status(const std::string& target, const std::string& status, std::chrono::seconds limit) {
        Json seen;
        const bool reached = qorva::testing::wait_until(
            [&] {
                seen = json_of(send("GET", target));
                return seen.is_object() && seen.value("status", "") == status;
            },
            limit);
        EXPECT_TRUE(reached) << target << " never became " << status << ": " << seen.dump();
        return seen;
    }

    bool provider_asked(std::size_t count) {
        return qorva::testing::wait_until([&] { return provider.requests().size() >= count; });
    }

    void script(const std::string& match, const std::string& content, bool hold) {
        qorva::testing::FakeStep step;
        step.body = qorva::testing::chat_answer(content);
        step.match = match;
        step.hold = hold;
        provider.script(step);
    }

    qorva::testing::TempDir dir;
    fs::path disk = dir / "disk";
    qorva::testing::FakeLlmProvider provider;
    std::unique_ptr<qorva::testing::ServerProcess> server;
};

TEST_F(FullDiskJobs, ACloneThatMeetsAFullDiskEndsFailedOnceThereIsRoomAndTheNextOneRuns) {
    const auto product = send("POST", "/products",
                              R"({"name":"Shop","environment":"local","documentLanguage":"en","accessUrl":"https://a.example"})");
    ASSERT_EQ(product.status, 201) << product.body;
    const fs::path docs = disk / "data/.qorva-projects/1/qorva-docs/en";
    qorva::testing::write_text_file(docs / "README.md",
                                    R"(<!-- qorva-document: {"id":1,"productId":1} -->)" "\n# Shop README-BODY\n");
    qorva::testing::write_text_file(docs / "_sidebar.md",
                                    "<!-- qorva-node: {\"id\":1} -->\n- [NodeAlpha](chapters/1.md)\n");
    qorva::testing::write_text_file(docs / "chapters/1.md",
                                    R"(<!-- qorva-chapter: {"id":1,"nodeId":1,"title":"x"} -->)" "\n\n# CHAPTER-BODY\n\nText.\n");
    const auto script_docs = [&](bool hold) {
        script("NodeAlpha", Json{{"nodes", {{{"id", 1}, {"title", "Alpha"}, {"summary", nullptr},
                                             {"explorationGoal", nullptr}}}}}.dump(), hold);
        script("README-BODY", "# Shop README-ZH", hold);
        script("CHAPTER-BODY", "# CHAPTER-ZH\n\nText ZH.", hold);
    };
    script_docs(true);
    const auto started = send("POST", "/products/1/clones", "{}");
    ASSERT_EQ(started.status, 202) << started.body;
    const std::string first = json_of(started).value("id", "");
    ASSERT_TRUE(provider_asked(3)) << provider.requests().dump();

    // A card follows the job by its events: the kept end is one of them.
    qorva::testing::WsTestClient events(server->port(), {{}, 0, std::chrono::milliseconds(30000)});
    ASSERT_NO_FATAL_FAILURE(fill(disk / "filler"));
    provider.release();
    const std::string job = "/products/1/clones/" + first;
    const auto ending = wait_for_status(job, "ending", std::chrono::seconds(30));
    EXPECT_EQ(ending.value("errorCode", ""), "storage.diskFull") << ending.dump();
    {
        Json told;
        try {
            for (;;) {
                told = Json::parse(events.read_text(), nullptr, false);
                if (told.is_object() && told.value("type", "") == "project-clone.updated" &&
                    told["job"].value("id", "") == first && told["job"].value("status", "") == "ending") {
                    break;
                }
            }
        } catch (const std::runtime_error& failure) {
            ADD_FAILURE() << "the clone's ending was never sent: " << failure.what() << " last: " << told.dump();
        }
        EXPECT_EQ(told["job"].value("errorCode", ""), "storage.diskFull") << told.dump();
    }
    const auto refused = send("POST", "/products/1/clones", "{}");
    EXPECT_EQ(refused.status, 507) << refused.body;
    EXPECT_EQ(code_of(refused), "storage.diskFull") << refused.body;

    fs::remove(disk / "filler");
    const auto failed = wait_for_status(job, "failed", std::chrono::seconds(30));
    EXPECT_EQ(failed.value("errorCode", ""), "storage.diskFull") << failed.dump();

    script_docs(false);
    const auto next = send("POST", "/products/1/clones", "{}");
    ASSERT_EQ(next.status, 202) << next.body;
    const std::string second = json_of(next).value("id", "");
    EXPECT_NE(second, first);
    const auto done = wait_for_status("/products/1/clones/" + second, "succeeded", std::chrono::seconds(60));
    EXPECT_EQ(done.value("errorCode", Json()).is_null(), true) << done.dump();
}

TEST_F(FullDiskJobs, AnExtractionThatMeetsAFullDiskEndsFailedOnceThereIsRoomAndTheNextOneRuns) {
    const fs::path project = dir / "project";
    qorva::testing::write_text_file(project / "req/shop.md", "## Orders\nPlace an order and pay for it.\n");
    const auto product = send("POST", "/products",
                              Json{{"name", "Shop"}, {"environment", "local"}, {"documentLanguage", "en"},
                                   {"accessUrl", "https://a.example"}, {"rootPath", project.string()}}
                                  .dump());
    ASSERT_EQ(product.status, 201) << product.body;
    const std::string modules =
        R"({"modules":[{"name":"Orders","features":[{"name":"Pay","scenarios":[{"name":"Card","sourceItemIds":[1]}]}]}]})";
    script("", modules, true);
    const std::string runs = "/generation/products/1/extractions";
    const auto started = send("POST", runs);
    ASSERT_EQ(started.status, 200) << started.body;
    const auto first = json_of(started).value("id", std::int64_t{0});
    ASSERT_TRUE(provider_asked(1)) << provider.requests().dump();

    ASSERT_NO_FATAL_FAILURE(fill(disk / "filler"));
    provider.release();
    const std::string run = runs + "/" + std::to_string(first);
    wait_for_status(run, "ending", std::chrono::seconds(30));
    const auto refused = send("POST", runs);
    EXPECT_EQ(refused.status, 507) << refused.body;
    EXPECT_EQ(code_of(refused), "storage.diskFull") << refused.body;

    fs::remove(disk / "filler");
    const auto failed = wait_for_status(run, "failed", std::chrono::seconds(30));
    ASSERT_TRUE(failed["failureReasonI18n"].is_array()) << failed.dump();
    EXPECT_EQ(failed["failureReasonI18n"][0].value("code", ""), "server.extraction.diskFull") << failed.dump();

    script("", modules, false);
    const auto next = send("POST", runs);
    ASSERT_EQ(next.status, 200) << next.body;
    const auto second = json_of(next).value("id", std::int64_t{0});
    EXPECT_NE(second, first);
    wait_for_status(runs + "/" + std::to_string(second), "succeeded", std::chrono::seconds(60));
}

}  // namespace
}  // namespace full_disk
}  // namespace qorva
