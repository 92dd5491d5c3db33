// Project clones on the real server program with the fake model provider:
// the whole run, a failed site stage and its resume, billing, a refused
// language, a cancel during a slow answer, and a kill in the middle.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/blog_article.hpp"
#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/project_website.hpp"
#include "fakes/fake_llm_provider_client.hpp"
#include "support/linked_folders.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::FakeLlmProvider;
using qorva::testing::FakeStep;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

constexpr const char* kReadmeMeta = R"(<!-- qorva-document: {"id":1,"productId":1,"note":"--\u003e"} -->)";
constexpr const char* kChapterMeta = R"(<!-- qorva-chapter: {"id":1,"nodeId":1,"title":"x"} -->)";

// The body is a discarded JSON value when the reply is not JSON; the status can be checked all the
// same.
struct Reply {
    int status = 0;
    json body;
};

// Holds one temp folder, one database file, one fake provider and at most one server per test.
// Members are destroyed in reverse order, so the pool and the server go before the provider and
// the folder they use. SetUp starts no server: a test calls start or start_with_model itself,
// after any rows it wants in place first.
class CloneHttp : public ::testing::Test {
protected:
    TempDir temp;
    FakeLlmProvider provider;
    std::unique_ptr<qorva::testing::ServerProcess> server;
    std::shared_ptr<db::Pool> pool;
    // These paths are computed from temp as the members are initialised, so temp has to stay
    // declared above them. The source docs lie in shop/qorva-docs/cn, and a copy is expected
    // beside them in shop/qorva-docs/en.
    fs::path root = temp / "shop";
    fs::path docs = root / "qorva-docs" / "cn";
    // Lies below the folder handed to the server process, which is where the tests look for the
    // clone work folders and the website images.
    fs::path data_root = temp / "work" / "data";
    std::int64_t shop = 0;

    // Writes the database and the source project straight to disk. The server later opens the same
    // database file through QORVA_DATABASE_PATH, and the tests go on reading and changing rows
    // through this pool while it runs.
    void SetUp() override {
        fs::create_directories(temp / "work" / "tmp");
        pool = db::connect_database(temp / "qorva.db");
        db::apply_pending_migrations(*pool);
        // Removes any model rows the migrations leave, so the model that start_with_model adds is
        // the one in use, and plain start runs with none.
        exec("DELETE FROM model_config");
        // README-BODY, NodeAlpha and CHAPTER-BODY are marker words that script_docs matches on.
        // They tie each scripted answer to its file whatever order the requests come in.
        write_text_file(docs / "README.md", std::string(kReadmeMeta) + "\n# Shop README-BODY\n");
        // Node 1 has a summary and node 2 has none, so both forms pass through a translation.
        // chapters/2.md is linked here but never written, which leaves three files to translate:
        // this outline, README.md and chapters/1.md. That is the 3 in the "0/3" that
        // wait_for_translation looks for.
        write_text_file(docs / "_sidebar.md",
                        "<!-- qorva-node: {\"id\":1,\"summary\":\"NodeAlpha summary\"} -->\n"
                        "- [NodeAlpha](chapters/1.md)\n"
                        "  <!-- qorva-node: {\"id\":2} -->\n"
                        "  - [NodeBeta](chapters/2.md)\n");
        write_text_file(docs / "chapters" / "1.md",
                        std::string(kChapterMeta) + "\n\n# CHAPTER-BODY title\n\nText.\n");
        // Gives the source a .cache folder, so that its absence from the copy means it was left
        // out.
        write_text_file(docs / ".cache" / "history" / "old.md", "history\n");
        shop = add_product("Shop", root, docs, true);
        // The href is a value the model must not see but the copy must still hold; the title is
        // the text to translate.
        exec("INSERT INTO project_website (product_id, data_json, created_at, updated_at, deleted) VALUES (?, ?, "
             "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 0)",
             {shop, std::string(R"({"content":[{"props":{"href":"/start","id":"hero","title":"SITE-TITLE"},"type":"Hero"}]})")});
        exec("INSERT INTO blog_article (product_id, title, summary, content_markdown, status, created_at, updated_at, "
             "created_by, updated_by, disabled, deleted) VALUES (?, 'BLOG-TITLE', 'sum', 'Body ![i](a.png)', "
             "'published', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z', 'u', 'u', 0, 0)",
             {shop});
    }

    void exec(const std::string& sql, const std::vector<db::DbValue>& params = {}) {
        auto connection = pool->acquire();
        connection->execute(sql, params);
    }

    // Inserts the row directly, past the server's own checks, and returns the new id. The row is
    // live and in zh-CN; tests that need another language or a deleted product change it
    // afterwards with exec.
    std::int64_t add_product(const std::string& name, const fs::path& project_root, const fs::path& docs_path,
                             bool has_website) {
        db::ProductRow row;
        row.name = row.title = name;
        row.access_url = "https://shop.test";
        row.environment = "production";
        row.document_language = "zh-CN";
        row.project_type = "web";
        row.sdd_kind = "none";
        row.document_template = "classic";
        row.document_theme = "dark";
        row.root_path = project_root.string();
        row.docs_path = docs_path.string();
        row.has_website = has_website;
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        row.created_by = row.updated_by = "u";
        auto change = db::RowChange<db::ProductRow>::all_set(row);
        // Takes the id out of the full column set so that the database assigns it. The key comes
        // back as a variant, and std::get throws if it is not an integer.
        change.take("id");
        auto connection = pool->acquire();
        return std::get<std::int64_t>(db::insert_row(*connection, change));
    }

    // Starts the server on this test's folder and database. A second call reuses both, which is
    // how a restart is played. The new process is built before the old object is destroyed, so the
    // old server should have exited by then, as in the kill test.
    void start(std::map<std::string, std::string> env = {}) {
        // emplace leaves an existing key alone, so a value passed in by the caller wins over these
        // defaults.
        env.emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
        env.emplace("QORVA_DATABASE_PATH", (temp / "qorva.db").string());
        env.emplace("TMPDIR", (temp / "work" / "tmp").string());
        server = std::make_unique<qorva::testing::ServerProcess>(temp / "work", 0, std::move(env));
        // ASSERT macros compile only in functions that return void; the helpers that return a
        // value use EXPECT or ADD_FAILURE instead.
        ASSERT_TRUE(server->wait_until_serving());
    }

    // Adds the model through the API, with its base URL pointing at the fake provider. It is made
    // the default because the clone requests in these tests name no model.
    void start_with_model(std::map<std::string, std::string> env = {}) {
        start(std::move(env));
        const json model = {{"name", "Writer"}, {"provider", "openai"}, {"model", "test-model"},
                            {"baseUrl", provider.base_url("/v1")}, {"apiKey", "sk-test-key"},
                            {"modelType", "multimodal"}, {"useMultimodal", true}, {"disabled", false},
                            {"isDefault", true}};
        ASSERT_EQ(call("POST", "/models", model).status, 201);
    }

    // A null body sends no text and no Content-Type, while json::object() sends "{}" as JSON.
    // Clone starts with nothing to say therefore pass json::object().
    Reply call(const std::string& method, const std::string& path, const json& body = nullptr) {
        std::vector<std::string> headers;
        std::string text;
        if (!body.is_null()) {
            text = body.dump();
            headers.push_back("Content-Type: application/json");
        }
        const auto reply = qorva::testing::http_exchange(server->port(), method, "/api/v1" + path, text, headers);
        // Parsing with exceptions off turns a reply that is not JSON into a discarded value, so
        // the caller's status check can still report it.
        return {reply.status, json::parse(reply.body, nullptr, false)};
    }

    std::string clones(std::int64_t product) const { return "/products/" + std::to_string(product) + "/clones"; }

    // Starts a clone of the shop into its other language and waits for its end.
    json clone_shop_to_end() {
        // The empty object names no target language; for this zh-CN shop the server then picks
        // "en".
        const auto started = call("POST", clones(shop), json::object());
        EXPECT_EQ(started.status, 202) << started.body.dump();
        return wait_for_end(shop, started.body.value("id", ""));
    }

    // Polls every 50 ms for up to 30 s. Any status other than queued or running counts as the end,
    // so an error reply without a status returns at once. On a timeout it records a failure and
    // still returns the last job seen, so that the caller's checks print it.
    json wait_for_end(std::int64_t product, const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        json job;
        while (std::chrono::steady_clock::now() < deadline) {
            job = call("GET", clones(product) + "/" + id).body;
            const std::string status = job.value("status", "");
            if (status != "queued" && status != "running") return job;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "clone did not end: " << job.dump();
        return job;
    }

    // Until the docs translation has started (its step reads "0/3").
    json wait_for_translation(std::int64_t product, const std::string& id) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        json job;
        while (std::chrono::steady_clock::now() < deadline) {
            job = call("GET", clones(product) + "/" + id).body;
            // Step 2 is the docs translation. The detail reads "0/3" only until the first file is
            // done, so callers script held answers beforehand; quick answers could move the count
            // on between two polls.
            if (job["steps"][2].value("detail", "") == "0/3") return job;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the docs translation never started: " << job.dump();
        return job;
    }

    // One held answer for each of the three docs files translated at once.
    void hold_docs_answers() {
        // The callers release these answers only after the job is cancelled or the server is dead,
        // so the content never becomes part of a copy.
        for (int i = 0; i < 3; ++i) script("", "never read", 200, true);
    }

    // Queues one answer for a request that holds `match`. With status 200 the content is wrapped
    // as a chat answer; with another status it is sent as the raw body, as the billing test does
    // with its 402 error.
    void script(const std::string& match, const std::string& content, int status = 200, bool hold = false) {
        FakeStep step;
        step.status = status;
        step.body = status == 200 ? qorva::testing::chat_answer(content) : content;
        step.match = match;
        step.hold = hold;
        // The delay is copied into the step here, so answer_delay_ms has to be set before the
        // answers are scripted.
        step.delay_ms = answer_delay_ms;
        provider.script(step);
    }

    // How long each scripted answer waits before it is sent, whole.
    int answer_delay_ms = 0;

    // `hold`: the answers go only once released.
    void script_docs(bool hold = false) {
        // The outline is answered as JSON for both nodes together, the two Markdown files as plain
        // text without their meta lines, which the copy has to take from the source. An answer
        // serves one request, so a test that runs a second full copy scripts the set again.
        script("NodeAlpha", json{{"nodes",
                                  {{{"id", 1}, {"title", "Alpha EN"}, {"summary", "Alpha summary EN"},
                                    {"explorationGoal", nullptr}},
                                   {{"id", 2}, {"title", "Beta EN"}, {"summary", nullptr}, {"explorationGoal", nullptr}}}}}
                                .dump(),
               200, hold);
        script("README-BODY", "# Shop README-EN", 200, hold);
        script("CHAPTER-BODY", "# CHAPTER-EN title\n\nText EN.", 200, hold);
    }

    void script_site(const std::string& blog_answer) {
        // The model is never shown the link: it answers the rest.
        script("Puck website",
               R"({"content":[{"props":{"id":"hero","title":"Site title EN"},"type":"Hero"}]})");
        // Takes the blog answer as a parameter, while the website answer is fixed and valid. A
        // test that wants a bad website answer scripts its own.
        script("blog title, summary", blog_answer);
    }

    // Requests whose system prompt is the given one's (by a phrase of it).
    std::size_t requests_with(const std::string& phrase) const {
        // Counts over the provider's whole life, so requests from before a resume are included and
        // a test compares the count before and after. The phrase is looked for in the raw JSON
        // text of the body.
        std::size_t count = 0;
        for (const auto& request : provider.requests()) {
            if (request["body"].get<std::string>().find(phrase) != std::string::npos) ++count;
        }
        return count;
    }

    // Returns deleted products too, as the query filters by name alone. The match is exact in
    // case: "shop_EN" is not found under "Shop_en".
    std::vector<db::ProductRow> products_named(const std::string& name) {
        auto connection = pool->acquire();
        return db::select_rows<db::ProductRow>(*connection, "WHERE name = ?", {name});
    }

    // An absent folder sets the error code and gives an empty list, so "no work folders" holds
    // whether or not the parent was ever made. The names come in directory order, so a caller that
    // compares several sorts them first.
    std::vector<std::string> clone_work_folders() const {
        std::vector<std::string> names;
        std::error_code ignored;
        for (fs::directory_iterator it(data_root / ".qorva-projects", ignored), end; !ignored && it != end; ++it) {
            names.push_back(it->path().filename().string());
        }
        return names;
    }
};

// The x in the delimiter is needed because the text holds a closing bracket followed by a quote,
// in (a.png)", which would end a plain raw string there.
constexpr const char* kBlogAnswer =
    R"x({"title":"Blog EN","summary":"Summary EN","contentMarkdown":"Body EN ![i](a.png)"})x";

TEST_F(CloneHttp, ClonesDocsSiteAndBlogIntoANewEnglishProduct) {
    start_with_model();
    script_docs();
    script_site(kBlogAnswer);

    const auto started = call("POST", clones(shop), json::object());
    ASSERT_EQ(started.status, 202) << started.body.dump();
    // The start answers before the work is done: it returns the queued job, and its progress is
    // read by polling.
    EXPECT_EQ(started.body["status"], "queued");
    EXPECT_EQ(started.body["targetLanguage"], "en");
    // Other tests index these seven steps: 0 is where a taken name or folder stops a copy, 2 is
    // the docs translation, 4 is translatingSite and 6 is the last one, where the target is
    // checked again.
    EXPECT_EQ(started.body["steps"].size(), 7u);
    const json job = wait_for_end(shop, started.body["id"]);
    ASSERT_EQ(job["status"], "succeeded") << job.dump();
    EXPECT_EQ(job["progress"], 100);
    for (const auto& step : job["steps"]) EXPECT_EQ(step["status"], "succeeded") << step.dump();

    const auto created = products_named("Shop_en");
    ASSERT_EQ(created.size(), 1u);
    // Checked apart from the count, because products_named also returns rows marked as deleted.
    EXPECT_FALSE(created[0].deleted);
    EXPECT_EQ(job["targetProductId"], created[0].id);
    const fs::path en = root / "qorva-docs" / "en";
    EXPECT_EQ(created[0].docs_path, en.string());
    EXPECT_EQ(created[0].document_language, "en");
    // The meta line comes back unchanged, with its escape, and is followed by the answer. The
    // scripted answer has no newline at its end; the written file has one.
    EXPECT_EQ(read_text_file(en / "README.md"), std::string(kReadmeMeta) + "\n# Shop README-EN\n");
    // The chapter head is kept as the source holds it (start-up may have
    // rewritten the hand-made fixture's meta), the blank line after it is not.
    const std::string source_chapter = read_text_file(docs / "chapters" / "1.md");
    // Takes everything up to and including the first newline. Without a newline, npos + 1 wraps to
    // 0 and the head is empty.
    const std::string head = source_chapter.substr(0, source_chapter.find('\n') + 1);
    EXPECT_EQ(read_text_file(en / "chapters" / "1.md"), head + "# CHAPTER-EN title\n\nText EN.\n");
    // Titles and node 1's summary are the model's, while ids, links and indentation are the
    // source's. Node 2 was answered with a null summary, and its meta gets no summary key at all.
    EXPECT_EQ(read_text_file(en / "_sidebar.md"),
              "<!-- qorva-node: {\"id\":1,\"summary\":\"Alpha summary EN\"} -->\n"
              "- [Alpha EN](chapters/1.md)\n"
              "  <!-- qorva-node: {\"id\":2} -->\n"
              "  - [Beta EN](chapters/2.md)\n");
    EXPECT_FALSE(fs::exists(en / ".qorva-clone-owner"));
    EXPECT_FALSE(fs::exists(en / ".cache"));
    EXPECT_TRUE(clone_work_folders().empty());

    // Picks out the outline's request and returns its whole body together with the user message,
    // which is itself JSON and so is parsed a second time. The message content may be a plain
    // string or a list of parts, in which case the first part's text is taken. The lambda is
    // called on the spot.
    const auto node_requests = [&] {
        for (const auto& request : provider.requests()) {
            const auto body = json::parse(request["body"].get<std::string>());
            const auto user = body["messages"][1]["content"];
            const std::string text = user.is_string() ? user.get<std::string>() : user[0]["text"].get<std::string>();
            if (text.find("NodeAlpha") != std::string::npos) return std::make_pair(body, json::parse(text));
        }
        return std::make_pair(json(), json());
    }();
    // Both nodes travel in one request, so the model sees the whole outline at once.
    EXPECT_EQ(node_requests.second["nodes"].size(), 2u);
    EXPECT_DOUBLE_EQ(node_requests.first["temperature"].get<double>(), 0.1);
    // The outline's answer has to parse as JSON, and this asks the provider for its JSON mode.
    EXPECT_EQ(node_requests.first["response_format"], json({{"type", "json_object"}}));

    auto connection = pool->acquire();
    const auto articles = db::select_rows<db::BlogArticleRow>(*connection, "WHERE product_id = ?", {created[0].id});
    ASSERT_EQ(articles.size(), 1u);
    EXPECT_EQ(articles[0].title, "Blog EN");
    EXPECT_EQ(articles[0].status, "published");
    const auto site = db::select_rows<db::ProjectWebsiteRow>(*connection, "WHERE product_id = ?", {created[0].id});
    ASSERT_EQ(site.size(), 1u);
    EXPECT_NE(site[0].data_json.find("Site title EN"), std::string::npos);
    // The link the model never saw is the source's.
    EXPECT_EQ(json::parse(site[0].data_json)["content"][0]["props"]["href"], "/start") << site[0].data_json;
    // A valid answer is taken the first time; an invalid one would show here as a second request.
    EXPECT_EQ(requests_with("Puck website"), 1u);
    for (const auto& r : provider.requests()) {
        const std::string body = r["body"].get<std::string>();
        if (body.find("Puck website") != std::string::npos) {
            EXPECT_EQ(body.find("/start"), std::string::npos) << body;
        }
    }

    // The same language again is refused now that the slot is taken only at the
    // last stage; the source's own language is refused at once.
    const auto same = call("POST", clones(shop), json{{"targetLanguage", "zh-CN"}});
    EXPECT_EQ(same.status, 400);
    EXPECT_EQ(same.body["code"], "clone.sameLanguage");
    // The refused start left no job of its own, so the latest one is still the finished copy.
    EXPECT_EQ(call("GET", clones(shop) + "/latest").body["id"], job["id"]);
}

// A translation is asked for in one piece: a translator that answers each
// call a second after the quiet bound (silent until then, as a healthy one
// writing a long answer is) leaves a finished copy, not a failed job.
TEST_F(CloneHttp, ATranslatorAnsweringAfterTheQuietBoundFinishesTheCopy) {
    // The bound is 1500 ms and the answers wait 2500 ms. Five answers one after another would take
    // 12.5 s, well inside the 30 s that wait_for_end allows.
    constexpr int kQuietMs = 1500;
    start_with_model({{"QORVA_TEST_MODEL_QUIET_MS", std::to_string(kQuietMs)}});
    // Set before the answers are scripted, since script copies the delay into each step.
    answer_delay_ms = kQuietMs + 1000;
    script_docs();
    script_site(kBlogAnswer);
    const json job = clone_shop_to_end();
    EXPECT_EQ(job["status"], "succeeded") << job.dump();
    EXPECT_EQ(read_text_file(root / "qorva-docs" / "en" / "README.md"),
              std::string(kReadmeMeta) + "\n# Shop README-EN\n");
}

TEST_F(CloneHttp, InvalidBlogAnswersFailTheSiteStageAndAResumeSkipsTheDocs) {
    start_with_model();
    script_docs();
    script("Puck website",
           R"({"content":[{"props":{"id":"hero","title":"Site title EN"},"type":"Hero"}]})");
    // Two bad answers are needed, as an invalid translation is asked for once more before the
    // stage fails. The request count of 2 below checks this.
    script("blog title, summary", "not json");
    script("blog title, summary", "still not json");

    const json failed = clone_shop_to_end();
    const std::string id = failed.value("id", "");
    ASSERT_EQ(failed["status"], "failed") << failed.dump();
    EXPECT_EQ(failed["errorCode"], "clone.translationInvalid");
    EXPECT_EQ(failed["stage"], "translatingSite");
    EXPECT_TRUE(failed["resumable"].get<bool>());
    std::vector<std::string> statuses;
    for (const auto& step : failed["steps"]) statuses.push_back(step["status"]);
    // The four docs and site-copy steps before the failure keep their result, and the ones after
    // it are marked skipped, not left waiting.
    EXPECT_EQ(statuses, (std::vector<std::string>{"succeeded", "succeeded", "succeeded", "succeeded", "failed",
                                                  "skipped", "skipped"}));
    // The product row belongs to a later step, so a failure at this point leaves none, not even a
    // deleted one.
    EXPECT_TRUE(products_named("Shop_en").empty());
    EXPECT_EQ(requests_with("blog title, summary"), 2u);
    // Taken before the resume. Equal counts afterwards show that the finished docs translation was
    // reused and not asked for again.
    const auto markdown_requests = requests_with("help documentation");
    const auto node_requests = requests_with("NodeAlpha");

    // Both site answers are scripted again because the resume goes back to copyingSite, one step
    // before the one that failed.
    script_site(kBlogAnswer);
    const auto resumed = call("POST", clones(shop), json{{"resume", true}});
    ASSERT_EQ(resumed.status, 202);
    // A resume carries on with the same job, under the same id.
    EXPECT_EQ(resumed.body["id"], id);
    EXPECT_EQ(resumed.body["stage"], "copyingSite");
    const json done = wait_for_end(shop, id);
    ASSERT_EQ(done["status"], "succeeded") << done.dump();
    EXPECT_EQ(requests_with("help documentation"), markdown_requests);
    EXPECT_EQ(requests_with("NodeAlpha"), node_requests);
    EXPECT_EQ(products_named("Shop_en").size(), 1u);
    EXPECT_EQ(read_text_file(root / "qorva-docs" / "en" / "README.md"),
              std::string(kReadmeMeta) + "\n# Shop README-EN\n");
}

// A website whose Markdown block opens with a heading. A translation that
// changes the block's id is refused twice: the job names that member. The
// resume's translation of the heading is what a clone is for, and passes.
TEST_F(CloneHttp, AMarkdownBlockOpeningWithAHeadingIsTranslatedAndARefusalNamesTheMember) {
    // Replaces the website from SetUp. The \n inside the raw strings stays a JSON escape, so the
    // stored text is valid JSON whose content member has real line breaks once parsed. The
    // Markdown block is the second element, content[1].
    exec("UPDATE project_website SET data_json = ? WHERE product_id = ?",
         {std::string(R"({"content":[{"props":{"href":"/start","id":"hero","title":"SITE-TITLE"},"type":"Hero"},)"
                      R"({"props":{"content":"## 版本 9.0\n\n新增导出功能。","id":"md-1","title":"发布说明"},)"
                      R"("type":"MarkdownContent"}]})"),
          shop});
    // Builds an answer that is right for the hero block, so the Markdown block's id is the one
    // thing that can be refused. The hero's href is left out, as the model never receives it.
    const auto website_answer = [](const std::string& id, const std::string& body) {
        return json{{"content",
                     {{{"props", {{"id", "hero"}, {"title", "Site title EN"}}}, {"type", "Hero"}},
                      {{"props", {{"content", body}, {"id", id}, {"title", "Release notes"}}},
                       {"type", "MarkdownContent"}}}}}
            .dump();
    };
    start_with_model();
    script_docs();
    // The source's id is md-1 and both answers say md-2, so the first request and its repeat are
    // both refused.
    for (int i = 0; i < 2; ++i) script("Puck website", website_answer("md-2", "## Version 9.0\n\nExport added."));

    const json failed = clone_shop_to_end();
    const std::string id = failed.value("id", "");
    ASSERT_EQ(failed["status"], "failed") << failed.dump();
    EXPECT_EQ(failed["errorCode"], "clone.translationInvalid");
    EXPECT_EQ(failed["steps"][4]["id"], "translatingSite");
    EXPECT_EQ(failed["steps"][4]["status"], "failed");
    const std::string detail = failed["steps"][4].value("detail", "");
    // The path counts from zero: the hero is content[0] and the Markdown block is content[1].
    EXPECT_NE(detail.find("content[1].props.id"), std::string::npos) << failed.dump();
    const fs::path log = temp / "work" / "logs" / "serve.log";
    // The log is written by the server process and may appear a little later than the job's end,
    // so it is polled and its existence is checked before each read.
    EXPECT_TRUE(qorva::testing::wait_until([&] {
        return fs::exists(log) && read_text_file(log).find("content[1].props.id") != std::string::npos;
    })) << "the log names the member too";

    script("Puck website", website_answer("md-1", "## Version 9.0\n\nExport added."));
    // The blog answer is scripted only now, because the first run failed on the website before it
    // asked for the blog.
    script("blog title, summary", kBlogAnswer);
    const auto resumed = call("POST", clones(shop), json{{"resume", true}});
    ASSERT_EQ(resumed.status, 202) << resumed.body.dump();
    const json done = wait_for_end(shop, id);
    ASSERT_EQ(done["status"], "succeeded") << done.dump();
    auto connection = pool->acquire();
    const auto created = products_named("Shop_en");
    ASSERT_EQ(created.size(), 1u);
    const auto site = db::select_rows<db::ProjectWebsiteRow>(*connection, "WHERE product_id = ?", {created[0].id});
    ASSERT_EQ(site.size(), 1u);
    const json stored = json::parse(site[0].data_json);
    // Compares the parsed value, so key order and spacing in the stored JSON do not matter.
    EXPECT_EQ(stored["content"][1]["props"]["content"], "## Version 9.0\n\nExport added.") << site[0].data_json;
    EXPECT_EQ(stored["content"][1]["props"]["id"], "md-1");
}

// A separate product with one README and no website has a single text to translate, so the request
// count cannot be blurred by files translated at the same time.
TEST_F(CloneHttp, BillingRefusalEndsTheJobAfterOneRequest) {
    const fs::path solo = temp / "solo" / "qorva-docs" / "cn";
    write_text_file(solo / "README.md", "# Solo\n");
    const auto product = add_product("Solo", temp / "solo", solo, false);
    start_with_model();
    script("", R"({"error":{"message":"insufficient balance"}})", 402);

    const auto started = call("POST", clones(product), json{{"targetLanguage", "en"}});
    ASSERT_EQ(started.status, 202);
    const json job = wait_for_end(product, started.body["id"]);
    EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(job["errorCode"], "model.billingRequired");
    // An invalid translation is asked for twice; a billing refusal must not be, as it would only
    // be refused again.
    EXPECT_EQ(provider.requests().size(), 1u);
}

// A copy made a second time: while the first copy lives, after it was
// deleted (its docs folder stays), and once the folder is moved away. The
// ones that cannot be made fail in their first step, naming what is in the
// way, before any model request, and offer no resume.
TEST_F(CloneHttp, ASecondCopyFailsAtOnceUntilTheWayIsClearThenSucceeds) {
    start_with_model();
    script_docs();
    script_site(kBlogAnswer);
    ASSERT_EQ(clone_shop_to_end()["status"], "succeeded");
    const fs::path en = root / "qorva-docs" / "en";
    const auto first_copy = products_named("Shop_en").at(0).id;

    // Fails in its first step with `code`; the detail holds every one of `named`.
    const auto fails_at_once = [&](const json& body, const std::string& code, const std::vector<std::string>& named) {
        // The provider still remembers the requests of the first copy, so the check below compares
        // with the count from before this start.
        const auto requests = provider.requests().size();
        const auto started = call("POST", clones(shop), body);
        EXPECT_EQ(started.status, 202) << started.body.dump();
        const json job = wait_for_end(shop, started.body.value("id", ""));
        EXPECT_EQ(job["status"], "failed") << job.dump();
        EXPECT_EQ(job["errorCode"], code) << job.dump();
        EXPECT_FALSE(job["resumable"].get<bool>()) << job.dump();
        EXPECT_EQ(job["steps"][0]["status"], "failed") << job.dump();
        const std::string detail = job["steps"][0].value("detail", "");
        for (const auto& text : named) EXPECT_NE(detail.find(text), std::string::npos) << text << " in " << detail;
        EXPECT_NE(detail.find("then start a new copy"), std::string::npos) << detail;
        for (std::size_t i = 1; i < job["steps"].size(); ++i) EXPECT_EQ(job["steps"][i]["status"], "skipped");
        EXPECT_EQ(provider.requests().size(), requests) << "a model request was sent";
        EXPECT_TRUE(clone_work_folders().empty());
        return job;
    };

    // Both the name and the folder are in the way here. The code reports the name, but the detail
    // has to mention both, so that the user can clear them in one go.
    fails_at_once(json::object(), "product.name.taken", {"\"Shop_en\"", "rename", en.string(), "move it away"});
    // Marks the row as deleted and leaves the folder on disk, so the folder is now the only thing
    // in the way.
    exec("UPDATE project SET deleted = 1 WHERE id = ?", {first_copy});
    const auto folder_job = fails_at_once(json::object(), "clone.targetDirectoryExists", {en.string(), "move it away"});
    // Asked to resume, the start makes a new copy, which the folder stops too.
    const auto again = fails_at_once(json{{"resume", true}}, "clone.targetDirectoryExists", {en.string()});
    EXPECT_NE(again["id"], folder_job["id"]);

    // A product whose name differs only by the language suffix maps to the same copy name.
    const fs::path twin_docs = temp / "twin" / "qorva-docs" / "cn";
    // The twin has its own project folder, where no "en" folder exists, so nothing but the copy's
    // name can stop it.
    write_text_file(twin_docs / "README.md", "# Twin\n");
    const auto twin = add_product("Shop_zh", temp / "twin", twin_docs, false);
    // Brings the first copy back so that its name counts as taken again; it is marked deleted once
    // more after the twin's check.
    exec("UPDATE project SET deleted = 0 WHERE id = ?", {first_copy});
    const auto requests = provider.requests().size();
    const auto twin_start = call("POST", clones(twin), json::object());
    ASSERT_EQ(twin_start.status, 202);
    const json twin_job = wait_for_end(twin, twin_start.body["id"]);
    EXPECT_EQ(twin_job["errorCode"], "product.name.taken");
    EXPECT_NE(twin_job["steps"][0].value("detail", "").find("\"Shop_en\""), std::string::npos) << twin_job.dump();
    EXPECT_FALSE(twin_job["resumable"].get<bool>());
    EXPECT_EQ(provider.requests().size(), requests);
    exec("UPDATE project SET deleted = 1 WHERE id = ?", {first_copy});

    // With the row deleted and the folder moved, nothing is left in the way. Fresh answers are
    // scripted, since the first copy used up the earlier ones.
    fs::rename(en, root / "qorva-docs" / "en-old");
    script_docs();
    script_site(kBlogAnswer);
    const json done = clone_shop_to_end();
    ASSERT_EQ(done["status"], "succeeded") << done.dump();
    const auto copies = products_named("Shop_en");
    // One row is the deleted first copy and the other is the new one.
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(done["targetProductId"], copies.back().id);
    EXPECT_FALSE(copies.back().deleted);
    EXPECT_EQ(read_text_file(en / "README.md"), std::string(kReadmeMeta) + "\n# Shop README-EN\n");
}

// The way checked again under the creation lock at the end: a product that
// took the copy's name, or its folder's language, while the copy ran fails
// it there, and such a copy offers no resume (the same check would fail it
// again): a start asked to resume makes a new copy, which a taken name stops
// in its first step and a taken slot at its end.
struct TakenTarget {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // The name of the product inserted while the copy runs.
    const char* taker;
    const char* taker_language;
    // When true, the taker's docs path is the copy's own target folder; otherwise it is an
    // unrelated path. Only the row is written, no folder is made.
    bool taker_in_target_folder;
    const char* code;
    // Whether a new copy is stopped by this in step 0, before any model request, or only in step 6
    // after a whole translation.
    bool checked_at_start;
};

class CloneTakenTarget : public CloneHttp, public ::testing::WithParamInterface<TakenTarget> {};

TEST_P(CloneTakenTarget, FailsTheCopyAtTheEndWithoutAResume) {
    const auto& c = GetParam();
    start_with_model();
    // The docs answers are held so that the taker can be inserted after the first step has passed
    // and before the last one runs.
    script_docs(true);
    script_site(kBlogAnswer);
    const auto started = call("POST", clones(shop), json::object());
    ASSERT_EQ(started.status, 202) << started.body.dump();
    const std::string id = started.body["id"];
    wait_for_translation(shop, id);
    const fs::path taker_docs = c.taker_in_target_folder ? root / "qorva-docs" / "en" : temp / "other" / "docs";
    const auto taker = add_product(c.taker, temp / "other", taker_docs, false);
    // add_product writes zh-CN for every product, so the taker's language is set in a second
    // statement, still before the answers are released.
    exec("UPDATE project SET document_language = ? WHERE id = ?", {std::string(c.taker_language), taker});
    provider.release();

    const json job = wait_for_end(shop, id);
    EXPECT_EQ(job["status"], "failed") << job.dump();
    EXPECT_EQ(job["errorCode"], c.code) << job.dump();
    EXPECT_EQ(job["steps"][2]["status"], "succeeded") << "the copy failed at the end, not at its start";
    EXPECT_EQ(job["steps"][6]["status"], "failed") << job.dump();
    EXPECT_FALSE(job["resumable"].get<bool>()) << job.dump();
    // The taker's "shop_EN" does not match this exact lookup, so an empty list means the failed
    // copy left no row of its own.
    EXPECT_TRUE(products_named("Shop_en").empty());

    const std::string detail = job["steps"][6].value("detail", "");
    EXPECT_NE(detail.find("then start a new copy"), std::string::npos) << detail;

    // A taken slot is found only at the end, so the new copy needs a full set of answers to get
    // there. A taken name stops it at once, and no request may be sent.
    if (!c.checked_at_start) {
        script_docs();
        script_site(kBlogAnswer);
    }
    const auto requests = provider.requests().size();
    const auto again = call("POST", clones(shop), json{{"resume", true}});
    ASSERT_EQ(again.status, 202) << again.body.dump();
    EXPECT_NE(again.body["id"], id) << "a copy that cannot be made again was resumed";
    const json next = wait_for_end(shop, again.body["id"]);
    EXPECT_EQ(next["errorCode"], c.code) << next.dump();
    EXPECT_EQ(next["steps"][c.checked_at_start ? 0 : 6]["status"], "failed") << next.dump();
    EXPECT_FALSE(next["resumable"].get<bool>()) << next.dump();
    if (c.checked_at_start) {
        EXPECT_EQ(provider.requests().size(), requests) << "the new copy sent a model request";
    }
}

// The first case shows that names are compared without regard to case: "shop_EN" takes "Shop_en".
// The second has a free name but fills the English place in the target folder.
INSTANTIATE_TEST_SUITE_P(
    WhileTheCopyRan, CloneTakenTarget,
    ::testing::Values(TakenTarget{"Name", "shop_EN", "zh-CN", false, "product.name.taken", true},
                      TakenTarget{"LanguageSlot", "Docs_en", "en", true, "project.documentLanguageLimit", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloneHttp, RefusedStartsAnswerWithTheirCodes) {
    // Runs without a model, so these refusals have to come before one is needed.
    start();
    // Written as plain SQL because add_product cannot set disabled, the 1 near the end. The row
    // follows the shop and so gets the id shop + 1 that the cases use.
    exec("INSERT INTO project (name, title, access_url, environment, document_language, project_type, sdd_kind, "
         "document_template, document_theme, has_website, is_default, created_at, updated_at, created_by, updated_by, "
         "disabled, deleted) VALUES ('Off', 'Off', '', '', 'en', 'web', 'none', 'classic', 'dark', 0, 0, 'x', 'x', "
         "'u', 'u', 1, 0)");
    // A null body means GET, anything else POST. "EN" is refused because the language code must
    // match in case. The disabled product is itself in "en", yet the answer is sourceDisabled and
    // not sameLanguage, so the disabled check comes first.
    const struct {
        std::string path;
        json body;
        int status;
        std::string code;
    } cases[] = {
        {clones(shop), {{"targetLanguage", "zh-CN"}}, 400, "clone.sameLanguage"},
        {clones(shop), {{"targetLanguage", "EN"}}, 400, "clone.targetLanguageInvalid"},
        {clones(9999), json::object(), 404, "product.notFound"},
        {clones(shop + 1), {{"targetLanguage", "en"}}, 400, "clone.sourceDisabled"},
        {clones(shop) + "/clone-missing", nullptr, 404, "clone.notFound"},
    };
    for (const auto& c : cases) {
        const auto reply = c.body.is_null() ? call("GET", c.path) : call("POST", c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body.dump();
        EXPECT_EQ(reply.body["code"], c.code) << c.path;
    }
    // A value of the wrong type gets 422, while a well-formed but unacceptable value gets 400
    // above.
    EXPECT_EQ(call("POST", clones(shop), json{{"resume", "yes"}}).status, 422);
    const auto latest = call("GET", clones(shop) + "/latest");
    EXPECT_EQ(latest.status, 200);
    // With no job yet, the latest one is a JSON null with status 200, not a 404. It also shows
    // that none of the refused starts left a job.
    EXPECT_TRUE(latest.body.is_null());
}

TEST_F(CloneHttp, CancelDuringASlowAnswerLeavesNoFoldersBehind) {
    start_with_model();
    hold_docs_answers();
    const auto started = call("POST", clones(shop), json::object());
    ASSERT_EQ(started.status, 202);
    const std::string id = started.body["id"];
    wait_for_translation(shop, id);
    // A second start while the job runs answers with that job, resume or not.
    const auto again = call("POST", clones(shop), json{{"targetLanguage", "en"}, {"resume", true}});
    EXPECT_EQ(again.status, 202);
    EXPECT_EQ(again.body["id"], id);
    const auto cancelled = call("DELETE", clones(shop) + "/" + id);
    EXPECT_EQ(cancelled.status, 200);
    // The job has to end while its answers are still held, so the cancel must cut the wait for the
    // model short. Releasing them first would let a cancel that merely waits pass as well.
    const json job = wait_for_end(shop, id);
    provider.release();
    EXPECT_EQ(job["status"], "cancelled");
    EXPECT_EQ(job["errorCode"], "clone.cancelled");
    EXPECT_FALSE(job["resumable"].get<bool>());
    EXPECT_TRUE(clone_work_folders().empty());
    EXPECT_FALSE(fs::exists(root / "qorva-docs" / "en"));
    // A finished job is answered as it is.
    EXPECT_EQ(call("DELETE", clones(shop) + "/" + id).body["status"], "cancelled");
}

// After a kill, the next start has to mark the running job as failed, keep its work folder for a
// resume, and remove work folders that belong to no job.
TEST_F(CloneHttp, KilledServerLeavesAResumableJobAndRecoveryRemovesOrphans) {
    start_with_model();
    hold_docs_answers();
    const auto started = call("POST", clones(shop), json::object());
    ASSERT_EQ(started.status, 202);
    const std::string id = started.body["id"];
    wait_for_translation(shop, id);
    // SIGKILL cannot be caught, so the server gets no chance to tidy up or to update the job.
    server->signal(SIGKILL);
    server->wait_exit();
    provider.release();
    // This name has the form of a job's work folder, ".clone-" and an id, but no such job exists.
    // The next one differs in case, so it is not a work folder and has to stay.
    fs::create_directories(data_root / ".qorva-projects" / ".clone-clone-orphan");
    fs::create_directories(data_root / ".qorva-projects" / ".CLONE-kept");

    // The model added earlier is still in the database, so plain start is enough.
    start();
    const json job = call("GET", clones(shop) + "/" + id).body;
    EXPECT_EQ(job["status"], "failed");
    EXPECT_EQ(job["errorCode"], "clone.interrupted");
    // The job goes back to copyingDocs although the step that failed is the translation after it;
    // a failed translation, by contrast, keeps its own stage.
    EXPECT_EQ(job["stage"], "copyingDocs");
    EXPECT_EQ(job["steps"][2]["status"], "failed");
    EXPECT_EQ(job["steps"][3]["status"], "skipped");
    EXPECT_TRUE(job["resumable"].get<bool>());
    auto folders = clone_work_folders();
    // Directory order is not fixed. In byte order "C" comes before "c", which gives the order
    // expected below.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{".CLONE-kept", ".clone-" + id}));
}

// What another folder holds: text the model would be asked to translate,
// every piece of it marked as from outside.
constexpr std::string_view kOutside = "OUTSIDE";

// The outside files hold the same marker words as the shop's. If the server did read them, the
// scripted answers would match and the run would go on, so the outside text would show up in the
// requests or in the copy.
class CloneOutside : public CloneHttp {
protected:
    // Lies beside the shop and the server's work folder, so it is below neither of the trees that
    // are searched for traces.
    fs::path outside = temp / "outside";
    std::map<std::string, std::string> outside_before;

    void SetUp() override {
        // The override replaces the base version, so it is called here by hand; it makes the
        // database and the shop that the tests start from.
        CloneHttp::SetUp();
        write_text_file(outside / "README.md", std::string(kReadmeMeta) + "\n# OUTSIDE README-BODY\n");
        write_text_file(outside / "_sidebar.md", "<!-- qorva-node: {\"id\":9} -->\n- [OUTSIDE NodeAlpha](chapters/9.md)\n");
        write_text_file(outside / "chapters" / "9.md", std::string(kChapterMeta) + "\n\n# OUTSIDE CHAPTER-BODY\n");
        write_text_file(outside / "secret.md", "# OUTSIDE secret\n");
        write_text_file(outside / "shot.png", "OUTSIDE picture");
        // Taken last, once all the outside files exist; expect_nothing_outside compares the folder
        // with it at the end.
        outside_before = qorva::testing::folder_tree(outside);
    }

    // The files below `folder` that hold something of the other folder, and
    // every link there.
    static std::vector<std::string> outside_traces(const fs::path& folder) {
        std::vector<std::string> found;
        std::error_code missing;
        // The iterator does not follow folder links by default, so a link is listed but not
        // entered. A missing folder gives an empty list.
        for (fs::recursive_directory_iterator it(folder, missing), end; !missing && it != end; ++it) {
            // The link test comes first because is_regular_file follows links and would report the
            // target. A FIFO is neither, so it is never opened; reading one without a writer would
            // block.
            if (it->is_symlink()) found.push_back(it->path().string() + " (a link)");
            else if (it->is_regular_file() && read_text_file(it->path()).find(kOutside) != std::string::npos) {
                found.push_back(it->path().string());
            }
        }
        return found;
    }

    // Nothing of the other folder in any model request, below the data root
    // (the work folders, the copy's website images) or in the project; the
    // other folder as it was.
    void expect_nothing_outside() {
        // Needs links that the test itself put into the project or the data root to be removed
        // first, since outside_traces lists every link it finds there.
        for (const auto& request : provider.requests()) {
            EXPECT_EQ(request["body"].get<std::string>().find(kOutside), std::string::npos) << request["body"];
        }
        EXPECT_EQ(outside_traces(data_root), std::vector<std::string>{});
        EXPECT_EQ(outside_traces(root), std::vector<std::string>{});
        EXPECT_EQ(qorva::testing::folder_tree(outside), outside_before);
    }
};

TEST_F(CloneOutside, ASourceFolderThatBecameALinkIsRefusedBeforeAnyModelRequest) {
    start_with_model();
    // The real folder is moved aside and a link with its name takes its place, so the product's
    // stored path stays the same but now leads outside.
    fs::rename(docs, temp / "moved-away");
    fs::create_directory_symlink(outside, docs);

    const json job = clone_shop_to_end();
    EXPECT_EQ(job["status"], "failed") << job.dump();
    EXPECT_EQ(job["errorCode"], "product.docsPathLinked") << job.dump();
    EXPECT_EQ(provider.requests().size(), 0u);
    EXPECT_TRUE(products_named("Shop_en").empty());
    EXPECT_FALSE(fs::exists(root / "qorva-docs" / "en"));
    // fs::remove deletes the link itself and leaves the folder it points to.
    fs::remove(docs);  // the link, so that the project holds only its own
    expect_nothing_outside();
}

// Links to a file, to a chapter and to a folder outside, a linked picture
// among the chapter's images and the website's, and a FIFO, which is never
// waited on: the copy is made of the source's own files alone.
TEST_F(CloneOutside, LinksInTheSourceLeadingOutAreNeitherTranslatedNorCopied) {
    start_with_model();
    script_docs();
    script_site(kBlogAnswer);
    fs::create_symlink(outside / "secret.md", docs / "secret.md");
    // The outline already links chapters/2.md for NodeBeta, so this link would be followed by a
    // copy that trusts the outline.
    fs::create_symlink(outside / "chapters" / "9.md", docs / "chapters" / "2.md");
    fs::create_directory_symlink(outside / "chapters", docs / "guide");
    write_text_file(docs / "chapters" / "1.assets" / "own.png", "PNG own");
    fs::create_symlink(outside / "shot.png", docs / "chapters" / "1.assets" / "shot.png");
    // Opening a FIFO for reading waits for a writer, and none ever comes. A copy that opened it
    // would hang until wait_for_end gives up.
    ASSERT_EQ(::mkfifo((docs / "chapters" / "3.md").c_str(), 0644), 0);
    const fs::path assets = data_root / "website-assets" / std::to_string(shop);
    write_text_file(assets / "own.png", "PNG own");
    fs::create_symlink(outside / "shot.png", assets / "shot.png");

    const json job = clone_shop_to_end();
    ASSERT_EQ(job["status"], "succeeded") << job.dump();
    // The outline, README, the one real chapter, the website and the blog article.
    EXPECT_EQ(provider.requests().size(), 5u);
    const fs::path en = root / "qorva-docs" / "en";
    EXPECT_EQ(read_text_file(en / "chapters" / "1.assets" / "own.png"), "PNG own");
    for (const char* left_out : {"secret.md", "chapters/2.md", "chapters/3.md", "guide", "chapters/1.assets/shot.png"}) {
        // symlink_status looks at the entry itself, so a copied link would be found even if its
        // target were gone.
        EXPECT_FALSE(fs::exists(fs::symlink_status(en / left_out))) << left_out;
    }
    const auto copy = products_named("Shop_en").at(0).id;
    const fs::path copied_assets = data_root / "website-assets" / std::to_string(copy);
    // Compares the whole tree, so an extra file under another name would fail too, not just
    // shot.png.
    EXPECT_EQ(qorva::testing::folder_tree(copied_assets), (std::map<std::string, std::string>{{"own.png", "PNG own"}}));
    // The source's own links and FIFO stay where they are, and are its own business.
    for (const auto& link : {docs / "secret.md", docs / "chapters" / "2.md", docs / "guide",
                             docs / "chapters" / "1.assets" / "shot.png", assets / "shot.png"}) {
        // expect_nothing_outside reports every link in the project and the data root, so the
        // test's own have to go first. The FIFO may stay, as the search skips it.
        fs::remove(link);
    }
    expect_nothing_outside();
}

// "qorva-docs" swapped for a link while the copy is translated: the finished
// copy is not moved into the folder the link leads to.
TEST_F(CloneOutside, AFolderSwappedForALinkMeanwhileGetsNothingOfTheCopy) {
    start_with_model();
    script_docs(true);
    script_site(kBlogAnswer);
    const auto started = call("POST", clones(shop), json::object());
    ASSERT_EQ(started.status, 202) << started.body.dump();
    wait_for_translation(shop, started.body["id"]);
    // Both steps happen while the docs answers are held, so the folder was real when the copy
    // started and is a link by the time the finished copy would be moved in.
    fs::rename(root / "qorva-docs", temp / "docs-away");
    fs::create_directory_symlink(outside, root / "qorva-docs");
    provider.release();

    const json job = wait_for_end(shop, started.body["id"]);
    EXPECT_EQ(job["status"], "failed") << job.dump();
    EXPECT_EQ(job["errorCode"], "product.docsPathLinked") << job.dump();
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "en")));
    // The row may or may not have been created before the move was refused; if one exists it must
    // be marked as deleted.
    for (const auto& product : products_named("Shop_en")) EXPECT_TRUE(product.deleted) << product.id;
    // Removes the link and puts the real folder back, so the checks below look at the project's
    // own docs and find no link there.
    fs::remove(root / "qorva-docs");
    fs::rename(temp / "docs-away", root / "qorva-docs");
    EXPECT_FALSE(fs::exists(root / "qorva-docs" / "en"));
    expect_nothing_outside();
}

}  // namespace
}  // namespace qorva
