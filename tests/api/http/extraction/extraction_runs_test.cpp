// Extraction runs through the routes, on a real database, a real project
// folder and the fake model provider: the run task, its row, the refusals,
// cancellation and the outline draft made from a finished run.
#include <gtest/gtest.h>

#include <thread>

#include "core/task_executor.hpp"

#include "api/http/extraction.hpp"
#include "api/http/outline.hpp"
#include "core/tasks.hpp"
#include "fakes/fake_llm_provider_client.hpp"
#include "services/extraction/prompts.hpp"
#include "services/extraction/run.hpp"
#include "services/extraction/extraction_job.hpp"
#include "services/extraction/starts.hpp"
#include "services/llm/outbound_http.hpp"
#include "services/models/model_configs.hpp"
#include "services/models/model_test_support.hpp"
#include "support/route_client.hpp"
#include "services/outline/outline_test_support.hpp"
#include "support/test_support.hpp"

namespace qorva::extraction {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::FakeLlmProvider;
using qorva::testing::FakeStep;
using qorva::testing::RouteClient;
using qorva::testing::TempDir;
using qorva::testing::repeat;

// The outline routes are registered beside the extraction ones because one test carries a finished
// run on to an outline draft through the same client.
RouteTable routes() {
    RouteTable table;
    register_extraction_routes(table);
    register_outline_routes(table);
    return table;
}

// Builds a model answer with one module that has one feature that has one scenario, the scenario
// pointing at source item 1. The extra braces around each object make a list of one; without them
// nlohmann reads the name and value pairs as a bare object and the shape is wrong.
std::string modules_answer(const std::string& module, const std::string& feature, const std::string& scenario) {
    return json{{"modules", {{{"name", module}, {"features", {{{"name", feature}, {"scenarios", {{{"name", scenario}, {"sourceItemIds", {1}}}}}}}}}}}}.dump();
}

// A section body long enough to fill a chunk alone.
std::string long_section(const std::string& first_line) { return first_line + "\n" + repeat("word ", 1400); }

// Puts the routes, the executor, a real database and the fake provider together. A usual test
// writes documents with `product_with`, scripts one provider answer for each expected chunk, calls
// `start`, waits with `ended` and then reads the view or the result. The order of the members
// matters: provider, folder and database are built before the executor and the client that use
// them, and are destroyed after them.
class ExtractionRuns : public ::testing::Test {
protected:
    // The extraction's own state, before the executor and the routes take their copies of the state.
    static AppState& with_run_services(AppState& state) {
        // Returns the same state it was given, so that the call can stand inside the initializer
        // of `background` and run before that member is built.
        put_feature_state(state, std::make_shared<ExtractionStarts>());
        return state;
    }

    // The body runs after all members exist, so the provider already has an address to store in
    // the default model's row.
    ExtractionRuns() { model_id = qorva::testing::use_fake_default_model(db.state, provider.base_url("/v1")); }

    // The routes refuse to disable the default, so the row is changed behind them.
    void use_no_model() {
        auto connection = db.state.db->acquire();
        connection->execute("UPDATE model_config SET disabled = 1");
    }

    // A product whose project folder holds `files` (relative path, markdown).
    std::int64_t product_with(const std::vector<std::pair<std::string, std::string>>& files,
                              const std::string& language = "en") {
        // The counter goes up first, so a test's first product lives in "project1" and "docs1".
        // Tests that touch the folder later rely on these names.
        const auto root = dir / ("project" + std::to_string(++projects));
        fs::create_directories(root);
        for (const auto& [path, text] : files) qorva::testing::write_text_file(root / path, text);
        // The docs folder lies beside the project folder and not in it, so what is stored there
        // cannot turn into material.
        return db.add_product(dir / ("docs" + std::to_string(projects)), language, false, root.string());
    }

    static std::string base(std::int64_t product) {
        return "/generation/products/" + std::to_string(product) + "/extractions";
    }
    json ok(const HttpResponse& response) const {
        // A failed check does not stop here, as a function that returns a value cannot use ASSERT;
        // the body printed with it tells why the route refused.
        EXPECT_EQ(response.status, 200) << response.body;
        return RouteClient::body_of(response);
    }
    // Starts a run through the route and gives the view it answers with, which may be that of a
    // run already active for the product.
    json start(std::int64_t product) const { return ok(client.send("POST", base(product))); }
    json run(std::int64_t product, std::int64_t id) const {
        return ok(client.send("GET", base(product) + "/" + std::to_string(id)));
    }
    // The run once its task has ended and left the registry (a cancel takes
    // the entry away at once, so the executor is asked as well).
    json ended(std::int64_t product, std::int64_t id) {
        // Leaving the registry is only the first half: after a cancel the entry is gone while the
        // task may still be unwinding, so the executor's count has to reach 0 as well before the
        // row is read as final.
        EXPECT_TRUE(qorva::testing::wait_until(
            [&] { return !db.state.tasks->is_running(kExtractionTaskKind, std::to_string(id)); }))
            << "the task never finished its registry entry";
        EXPECT_TRUE(qorva::testing::wait_until([&] { return background.executor().unfinished() == 0; }))
            << "the task never ended";
        // Read afresh through the route, so the view is the stored end state and not the answer of
        // the start.
        return run(product, id);
    }
    std::size_t chat_requests() const {
        std::size_t count = 0;
        // The provider records other requests too; only chat calls are counted, which lets a test
        // say how many chunks were sent.
        for (const auto& request : provider.requests()) {
            if (request["target"].get<std::string>().ends_with("/chat/completions")) ++count;
        }
        return count;
    }
    std::int64_t row_count(std::int64_t product) const {
        auto connection = db.state.db->acquire();
        // The condition names only the product, so ended and cancelled runs count as well.
        return static_cast<std::int64_t>(
            db::select_rows<db::ExtractionRunRow>(*connection, "WHERE product_id = ?", {product}).size());
    }

    FakeLlmProvider provider;
    TempDir dir;
    outline::testing::OutlineState db{dir};
    // Filled in by the constructor; kept for tests that change the default model's row.
    std::int64_t model_id = 0;
    int projects = 0;
    qorva::testing::BackgroundTasks background{with_run_services(db.state)};
    RouteClient client{db.state, routes()};
};

// Three chunks with the answers good, failed, good. Follows one run from the queued view through
// its end, the requests the provider saw and the merged result to the outline made from it.
TEST_F(ExtractionRuns, AFailedChunkMakesThePartialResultThatBecomesTheOutlineDraft) {
    const auto product = product_with({{"req/shop.md", "## Orders\n" + long_section("Place an order") + "\n## Users\n" +
                                                           long_section("Invite a user") + "\n## Reports\n" +
                                                           long_section("Export a report")}});
    // Scripted answers are used up in order, one for each request, so the second chunk gets the
    // 500.
    provider.script(FakeStep{200, qorva::testing::chat_answer(modules_answer("Orders", "Pay", "Card"))});
    provider.script(FakeStep{500, R"({"error":"boom"})"});
    // This answer differs from the first in two ways on purpose: it sits in a code fence, and it
    // writes the module name in lower case. It still has to be read and merged into "Orders".
    provider.script(FakeStep{200, qorva::testing::chat_answer("```json\n" + modules_answer("orders", "Refund", "Cash") + "\n```")});

    const auto queued = start(product);
    EXPECT_EQ(queued["status"], "queued");
    EXPECT_EQ(queued["stage"], "prepare");
    EXPECT_EQ(queued["mode"], "model");
    EXPECT_EQ(queued["version"], 1);
    // The chunks are counted by the task, so the answer to the start still says 0.
    EXPECT_EQ(queued["totalChunks"], 0);
    EXPECT_EQ(queued["startedAt"], nullptr);
    EXPECT_EQ(queued["failureReason"], nullptr);
    EXPECT_EQ(queued["chunkFailures"], json::array());
    EXPECT_EQ(queued["nodeCounts"], nullptr);

    const auto view = ended(product, queued["id"]);
    // Two of three chunks gave a result, so the run is neither succeeded nor failed.
    EXPECT_EQ(view["status"], "partial");
    EXPECT_EQ(view["stage"], "done");
    EXPECT_EQ(view["mode"], "model");
    EXPECT_EQ(view["totalChunks"], 3);
    // A failed chunk counts as processed as well: 3 processed with 1 failed, not 2 and 1.
    EXPECT_EQ(view["processedChunks"], 3);
    EXPECT_EQ(view["failedChunks"], 1);
    EXPECT_EQ(view["failureReason"], "1 个分块萃取失败");
    // The client's words stay, with their code and the provider's answer as its detail beside them.
    EXPECT_EQ(view["chunkFailures"], json::parse(R"([{"index":1,"sourceLabel":"Product 1",
        "reason":"model returned HTTP 500: {\"error\":\"boom\"}",
        "reasonI18n":{"code":"server.extraction.chunk.modelStatus","fallback":"model returned HTTP 500: {\"error\":\"boom\"}",
          "params":{"detail":"{\"error\":\"boom\"}","status":"500"}}}])"));
    // "Orders" and "orders" are one module, with Pay from the first chunk and Refund from the
    // third, so 1 module, 2 features and 2 scenarios.
    EXPECT_EQ(view["nodeCounts"], json::parse(R"({"modules":1,"features":2,"scenarios":2})"));
    EXPECT_NE(view["startedAt"], nullptr);
    EXPECT_NE(view["finishedAt"], nullptr);

    // Each chunk is one request with the run's system prompt and its own items, in file order.
    const auto requests = provider.requests();
    // Three requests for three chunks also means that the 500 was not tried again.
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        const auto body = json::parse(requests[i]["body"].get<std::string>());
        EXPECT_EQ(body["temperature"], 0.2);
        EXPECT_EQ(body["response_format"], json::parse(R"({"type":"json_object"})"));
        ASSERT_EQ(body["messages"].size(), 2u);
        EXPECT_EQ(body["messages"][0]["content"], extraction_system_prompt("en", std::nullopt));
        // The content of a message may be a plain string or a list of parts; the test takes either
        // and looks at the text only.
        const std::string user = body["messages"][1]["content"].is_string()
                                     ? body["messages"][1]["content"].get<std::string>()
                                     : body["messages"][1]["content"][0]["text"].get<std::string>();
        // The number in the prompt counts from 1, while the index in `chunkFailures` counts from
        // 0: the failed chunk is 2 here and 1 there.
        EXPECT_NE(user.find("分块：" + std::to_string(i + 1) + "\n"), std::string::npos);
        EXPECT_NE(user.find(std::vector<std::string>{"Title: Orders", "Title: Users", "Title: Reports"}[i]), std::string::npos);
    }

    const auto result = ok(client.send("GET", base(product) + "/" + view["id"].dump() + "/result"));
    ASSERT_EQ(result["modules"].size(), 1u);
    // The spelling of the first chunk that named the module wins.
    EXPECT_EQ(result["modules"][0]["name"], "Orders");

    // The outline reads the stored {"modules": [...]} object.
    const auto outline = ok(client.send("POST", "/generation/products/" + std::to_string(product) + "/outline/generate",
                                        json{{"runId", view["id"]}}.dump()));
    EXPECT_EQ(outline["document"]["generatedFromRunId"], view["id"]);
    // The module is the second of the top nodes, which is why the checks go on with index 1.
    ASSERT_EQ(outline["nodes"].size(), 2u);
    EXPECT_EQ(outline["nodes"][1]["title"], "Orders");
    ASSERT_EQ(outline["nodes"][1]["children"].size(), 2u);
    EXPECT_EQ(outline["nodes"][1]["children"][0]["title"], "Pay");
    // Down the tree: Orders, its second feature Refund, then that feature's scenario Cash, which
    // came from the fenced answer.
    EXPECT_EQ(outline["nodes"][1]["children"][1]["children"][0]["title"], "Cash");
}

// When the provider turns the key down for every chunk, the run falls back to the rules and still
// succeeds, but it keeps the reason for each chunk.
TEST_F(ExtractionRuns, RejectedKeyFallsBackToRulesWithEveryChunksReason) {
    // The files are given as b, a to show that the result follows the path order and not the order
    // of writing.
    const auto product = product_with({{"b.md", "## Pay\n" + long_section("Pay by card")},
                                       {"a.md", "## Sign in\n" + long_section("Users sign in") + "\n## Sign out\nLeave"}});
    // One 401 for each chunk: "Sign in" with the short "Sign out" is the first, "Pay" the second.
    for (int i = 0; i < 2; ++i) provider.script(FakeStep{401, R"({"error":"bad key"})"});
    const auto view = ended(product, start(product)["id"]);
    EXPECT_EQ(view["status"], "succeeded");
    // The mode changes on the way: the run is given to the model and ends as a rule run, so the
    // view tells what really made the result.
    EXPECT_EQ(view["mode"], "rule");
    EXPECT_EQ(view["totalChunks"], 2) << "the short section shares the first chunk";
    EXPECT_EQ(view["processedChunks"], 2);
    // The failed count stays at 2 although the rules then read everything, so a succeeded status
    // alone does not mean that the model answered.
    EXPECT_EQ(view["failedChunks"], 2);
    // Two messages in one text: the first says that the model was unavailable and the rules were
    // used, the second that 2 chunks failed.
    EXPECT_EQ(view["failureReason"], "模型萃取不可用，已使用规则模式；2 个分块萃取失败");
    ASSERT_EQ(view["chunkFailures"].size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(view["chunkFailures"][i]["index"], i);
        EXPECT_EQ(view["chunkFailures"][i]["reason"], "model rejected the API key");
    }
    const auto result = ok(client.send("GET", base(product) + "/" + view["id"].dump() + "/result"));
    ASSERT_EQ(result["modules"].size(), 2u);
    // Under the rules a module takes its name from the file, a feature from the heading and a
    // scenario from the first line below it.
    EXPECT_EQ(result["modules"][0]["name"], "a") << "files in path order";
    EXPECT_EQ(result["modules"][0]["features"][0]["name"], "Sign in");
    EXPECT_EQ(result["modules"][0]["features"][0]["scenarios"][0]["name"], "Users sign in");
    EXPECT_EQ(result["modules"][1]["name"], "b");
}

TEST_F(ExtractionRuns, WithoutAModelTheRulesRunAndNoChatIsSent) {
    use_no_model();
    const auto product = product_with({{"Login.md", "## Sign in\n- 1. Open the page\n2. Enter the password"}}, "zh-CN");
    const auto queued = start(product);
    // Without a usable model the mode is already settled in the answer to the start, before the
    // task has run.
    EXPECT_EQ(queued["mode"], "rule");
    const auto view = ended(product, queued["id"]);
    EXPECT_EQ(view["status"], "succeeded");
    EXPECT_EQ(view["mode"], "rule");
    EXPECT_EQ(view["totalChunks"], 1);
    EXPECT_EQ(view["processedChunks"], 1);
    EXPECT_EQ(view["failedChunks"], 0);
    // Unlike the fallback after a failed model, rules chosen from the start for want of a model
    // leave no reason.
    EXPECT_EQ(view["failureReason"], nullptr);
    EXPECT_EQ(view["chunkFailures"], json::array());
    EXPECT_EQ(view["nodeCounts"], json::parse(R"({"modules":1,"features":1,"scenarios":1})"));
    EXPECT_EQ(chat_requests(), 0u);
    const auto result = ok(client.send("GET", base(product) + "/" + view["id"].dump() + "/result"));
    EXPECT_EQ(result["modules"][0]["summary"], "1 个功能");
    // Both the dash and the number are taken off "- 1. Open the page", and the second step makes
    // no scenario of its own: the count above is 1.
    EXPECT_EQ(result["modules"][0]["features"][0]["scenarios"][0]["name"], "Open the page");
}

// The material is every document of the folder, not the inspection's
// preview of 120; a document that gives no text is named in the result.
TEST_F(ExtractionRuns, EveryDocumentIsMaterialAndTheResultNamesWhatWasLeftOut) {
    use_no_model();
    std::vector<std::pair<std::string, std::string>> files;
    // 130 is past the preview's 120, so a run fed from the preview would come out ten features
    // short.
    for (int i = 0; i < 130; ++i) {
        files.emplace_back("docs/" + std::to_string(1000 + i) + ".md", "## Feature " + std::to_string(i) + "\n- Step");
    }
    // The two bytes after the heading make the text undecodable. The whole document is then left
    // out, heading included, which is why the run has 130 features and not 131.
    files.emplace_back("docs/zz-broken.md", "## Broken\n\x01\xFF");
    const auto product = product_with(files);
    const auto view = ended(product, start(product)["id"]);
    EXPECT_EQ(view["status"], "succeeded");
    EXPECT_EQ(view["nodeCounts"]["features"], 130);
    // The record names the path, its reason and a count for each reason. The unread folders and
    // the entry limit have their own fields, empty here because the walk reached everything.
    const json omitted = {{"count", 1},
                          {"countKnown", true},
                          {"paths", {"docs/zz-broken.md"}},
                          {"reasons", {{"docs/zz-broken.md", "unknown encoding"}}},
                          {"reasonCounts", {{"unknown encoding", 1}}},
                          {"unreadFolders", json::array()},
                          {"entryLimitReached", false},
                          {"entryLimitPath", nullptr}};
    EXPECT_EQ(view["omittedDocuments"], omitted);
    const auto result = ok(client.send("GET", base(product) + "/" + view["id"].dump() + "/result"));
    EXPECT_EQ(result["omittedDocuments"], omitted);

    const auto whole = product_with({{"a.md", "## One\n- Step"}});
    const auto whole_view = ended(whole, start(whole)["id"]);
    // With nothing left out, the view holds null while the result does not have the key at all.
    EXPECT_EQ(whole_view["omittedDocuments"], nullptr);
    EXPECT_FALSE(ok(client.send("GET", base(whole) + "/" + whole_view["id"].dump() + "/result")).contains("omittedDocuments"));
}

// Every file of the folder is read or named with its reason: empty files
// are empty (a zero-byte PDF is not damaged), a text without an extension
// is read, and kinds nothing reads (an e-book, a web page, a Pages
// document, a program without an extension) are named as such; source
// files are no material.
TEST_F(ExtractionRuns, EveryFileTheWalkMetAndDidNotReadIsNamed) {
    use_no_model();
    // The program file's text is given with its length, 10, because the zero bytes in it would
    // otherwise end the string early. Its literal is split after \x7F because the E that follows
    // is a hex digit and would be read as part of the escape.
    const auto product = product_with({{"guide.md", "# Sync client guide\n\n## Install\n- Run the installer"},
                                       {"empty.md", ""},
                                       {"empty.pdf", ""},
                                       {"book/client.epub", "PK\x03\x04 mimetypeapplication/epub+zip"},
                                       {"site/manual.html", "<h1>Manual</h1>"},
                                       {"plan.pages", "PK\x03\x04 index.xml"},
                                       {"NOTES", "Sign the release.\n"},
                                       {"tools/sync", std::string("\x7F" "ELF\x02\x01\x01\0\0\0", 10)},
                                       {"src/main.ts", "export {};\n"},
                                       // Read, but a pasted line no detector tells is named apart.
                                       {"pasted.md", "## Sign in\n- Enter the name\nName: \x81\x8D\x8F\x90\n"}});
    const auto view = ended(product, start(product)["id"]);
    EXPECT_EQ(view["status"], "succeeded");
    // src/main.ts is missing from this list on purpose, and so are guide.md and NOTES, which were
    // read. The comparison is exact, so a file named without need fails it as well.
    const json reasons = {{"book/client.epub", "not a kind that is read"}, {"empty.md", "empty"},
                          {"empty.pdf", "empty"},                          {"plan.pages", "not a kind that is read"},
                          {"site/manual.html", "not a kind that is read"}, {"tools/sync", "not a kind that is read"}};
    EXPECT_EQ(view["omittedDocuments"]["reasons"], reasons);
    EXPECT_EQ(view["omittedDocuments"]["reasonCounts"], json({{"empty", 2}, {"not a kind that is read", 4}}));
    // 2 empty files and 4 of kinds that are not read.
    EXPECT_EQ(view["omittedDocuments"]["count"], 6);
    // A document that was read except for some bytes is listed apart and is not in the omitted
    // count, since the rest of its text is in the result.
    EXPECT_EQ(view["untoldDocuments"]["paths"], json({"pasted.md"}));
    EXPECT_EQ(view["untoldDocuments"]["reasons"], json({{"pasted.md", "unknown encoding in part"}}));
    const auto result = ok(client.send("GET", base(product) + "/" + view["id"].dump() + "/result"));
    EXPECT_EQ(result["untoldDocuments"], view["untoldDocuments"]);
}

TEST_F(ExtractionRuns, AKeyLessModelElsewhereGetsNoMaterialAndTheRulesSayWhy) {
    // The seeded default as the user finds it: a provider on another host, no key.
    const qorva::testing::OutsideRequestsThrough proxied(provider.base_url());
    // Both places a key can come from are cleared. The host is under .invalid, a name reserved
    // never to resolve, and requests to outside hosts go through the fake provider, so one sent by
    // mistake would be recorded there.
    db.state.db->acquire()->execute(
        "UPDATE model_config SET base_url = 'https://provider.invalid/v1', api_key_cipher = NULL, api_key_env = NULL "
        "WHERE id = ?",
        {model_id});
    const auto product = product_with({{"Login.md", "## Sign in\n- 1. Open the page\n2. Enter the password"}}, "zh-CN");
    const auto queued = start(product);
    EXPECT_EQ(queued["mode"], "rule");
    const auto view = ended(product, queued["id"]);
    EXPECT_EQ(view["status"], "succeeded");
    EXPECT_EQ(view["mode"], "rule");
    EXPECT_EQ(view["failedChunks"], 0);
    // The run succeeded without a failed chunk and still carries a reason, which sets it apart
    // from a run that had no model at all.
    EXPECT_EQ(view["failureReason"], std::string(kNoModelKeyReason));
    // Beside the reason, its code, which the interface words in its own language.
    EXPECT_EQ(view["failureReasonI18n"],
              json::parse(R"([{"code":"server.extraction.noModelKey","fallback":"The default model has no API key, so nothing was sent and the rules were used"}])"));
    EXPECT_EQ(view["nodeCounts"], json::parse(R"({"modules":1,"features":1,"scenarios":1})"));
    // All requests are checked, not only the chat calls, since the material must not leave in any
    // form.
    EXPECT_EQ(provider.requests(), json::array()) << "the material went out";
}

// Two rules about starts: while a run is active, further starts answer that same run; and a
// version number, once given, stays used even when its run is cancelled or deleted.
TEST_F(ExtractionRuns, ConcurrentStartsShareOneRunAndVersionsAreNeverReused) {
    const auto product = product_with({{"a.md", "## One\nfirst"}});
    FakeStep held{200, qorva::testing::chat_answer(modules_answer("A", "B", "C"))};
    held.hold = true;
    provider.script(held);  // keeps the first run active while the starts race
    // The list has its full size before the threads begin, so each thread writes to an element of
    // its own that does not move.
    std::vector<json> answers(4);
    {
        // The jthreads join at the end of this block, so all four answers are there when they are
        // compared.
        std::vector<std::jthread> starts;
        for (auto& answer : answers) starts.emplace_back([&] { answer = start(product); });
    }
    for (const auto& answer : answers) EXPECT_EQ(answer["id"], answers[0]["id"]) << "every start answers the same run";
    // Equal ids alone would not show a second row made on the side; the count does.
    EXPECT_EQ(row_count(product), 1);
    EXPECT_EQ(answers[0]["version"], 1);
    // Cancelled while the provider still holds the answer, so the run cannot finish first. The
    // release after it lets the held request end.
    ok(client.send("POST", base(product) + "/" + answers[0]["id"].dump() + "/cancel"));
    provider.release();
    ended(product, answers[0]["id"]);

    // From here on the rules do the work, so no more answers have to be scripted.
    use_no_model();
    const auto second = start(product);
    // The cancelled run keeps version 1, so the next one gets 2.
    EXPECT_EQ(second["version"], 2);
    ended(product, second["id"]);
    {
        auto connection = db.state.db->acquire();
        // Marked deleted in the row itself; the row stays, which is what lets its version still be
        // counted.
        connection->execute("UPDATE extraction_run SET deleted = 1 WHERE id = ?", {second["id"].get<std::int64_t>()});
    }
    const auto third = start(product);
    EXPECT_EQ(third["version"], 3) << "a deleted run's version is not given again";
    ended(product, third["id"]);
    // The deleted run still takes up its version but can no longer be read through the route.
    EXPECT_EQ(client.send("GET", base(product) + "/" + second["id"].dump()).status, 404);
}

// Cancels a run of three chunks while its first request is waiting, then lets the answer come and
// checks that nothing in the row or at the provider moves any more.
TEST_F(ExtractionRuns, CancelStopsThePendingRequestAndNothingFollows) {
    const auto product = product_with({{"a.md", "## One\n" + long_section("a") + "\n## Two\n" + long_section("b") +
                                                    "\n## Three\n" + long_section("c")}});
    FakeStep held{200, qorva::testing::chat_answer(modules_answer("A", "B", "C"))};
    held.hold = true;
    provider.script(held);
    const auto queued = start(product);
    const auto id = queued["id"].get<std::int64_t>();
    // Waits until the provider has the request, so that the cancel meets one that is really
    // pending and not a task that has yet to begin.
    ASSERT_TRUE(qorva::testing::wait_until([&] { return chat_requests() == 1; }));
    EXPECT_EQ(start(product)["id"], id)
        << "a second start answers the active run";

    // The cancel route answers the ended view at once, without waiting for the task. The body sent
    // along has no meaning to it and does no harm.
    const auto cancelled = ok(client.send("POST", base(product) + "/" + std::to_string(id) + "/cancel", "{\"x\":1}"));
    EXPECT_EQ(cancelled["status"], "cancelled");
    EXPECT_EQ(cancelled["stage"], "done");
    EXPECT_EQ(cancelled["failureReason"], "任务已取消");
    EXPECT_NE(cancelled["finishedAt"], nullptr);
    // Released only after the cancel, so an answer that still got through would come to a run that
    // is already over.
    provider.release();
    const auto after = ended(product, id);
    // Three chunks were due and one was sent.
    EXPECT_EQ(chat_requests(), 1u) << "no chat request after the cancel";
    EXPECT_EQ(run(product, id), after);
    EXPECT_EQ(after["processedChunks"], 0) << "no progress write after the cancel";
    // Equality with `after` covers the finish time as well, so a second cancel does not write the
    // row again.
    EXPECT_EQ(ok(client.send("POST", base(product) + "/" + std::to_string(id) + "/cancel")), after)
        << "cancelling again answers the view unchanged";
}

// Here nobody cancels the token; the row alone says that the run is over. The task has to notice
// that in the database before it sends the next chunk.
TEST_F(ExtractionRuns, ARowEndedElsewhereStopsTheRunBeforeTheNextChunk) {
    const auto product = product_with({{"a.md", "## One\n" + long_section("a") + "\n## Two\n" + long_section("b")}});
    FakeStep held{200, qorva::testing::chat_answer(modules_answer("A", "B", "C"))};
    held.hold = true;
    provider.script(held);
    // A good answer is ready for the second chunk, so a run that wrongly went on would get it and
    // show up as a second chat request.
    provider.script(FakeStep{200, qorva::testing::chat_answer(modules_answer("D", "E", "F"))});
    const auto id = start(product)["id"].get<std::int64_t>();
    // The row is changed only once the first request is pending, so the task is known to be past
    // its start.
    ASSERT_TRUE(qorva::testing::wait_until([&] { return chat_requests() == 1; }));
    {
        // As start-up recovery of another server on the same database would: the token is never cancelled.
        auto connection = db.state.db->acquire();
        connection->execute("UPDATE extraction_run SET status = 'failed', failure_reason = 'service restarted' WHERE id = ?",
                            {id});
    }
    provider.release();
    const auto view = ended(product, id);
    EXPECT_EQ(chat_requests(), 1u) << "the second chunk is never sent";
    // The other writer's status and reason stand: the task's own end does not overwrite a row that
    // is no longer active.
    EXPECT_EQ(view["status"], "failed");
    EXPECT_EQ(view["failureReason"], "service restarted");
    // The first chunk was answered, but the row had ended by then and took no progress write.
    EXPECT_EQ(view["processedChunks"], 0);
}

// A run whose material is gone (or was all left out) by the time it reads
// it did nothing: it ends failed and says why, never "succeeded".
TEST_F(ExtractionRuns, ARunWithNoMaterialLeftEndsFailedAndSaysWhy) {
    const auto product = product_with({{"a.md", "## One\nfirst"}});
    // The row is added directly so that the file can be removed between the queuing and the
    // reading; the start route would have looked at the folder itself.
    const auto id = db.add_run(product, "queued", std::nullopt);
    fs::remove(fs::path(dir / "project1") / "a.md");
    auto token = task_registry_register(*db.state.tasks, kExtractionTaskKind, std::to_string(id));
    // Called on the test's own thread, so the run is over when the call returns and `ended` is not
    // needed. A model is given, which shows that the missing material ends the run and not the
    // lack of a model.
    extraction_task(db.state, load_default_model(db.state, "multimodal"), token, product, id);
    const auto view = run(product, id);
    EXPECT_EQ(view["status"], "failed");
    EXPECT_EQ(view["totalChunks"], 0);
    EXPECT_EQ(view["failureReason"], "需求资料中没有可读的内容");
    EXPECT_EQ(view["failureReasonI18n"][0]["code"], "server.extraction.noContext");
    EXPECT_EQ(chat_requests(), 0u);
}

// Eighty-two sections, each filling a chunk alone: two more than the model
// is asked about. The model's result is partial and says how much it left
// out; the rules read every section, so theirs is whole.
TEST_F(ExtractionRuns, OnlyTheModelLeavesOutWhatIsBeyondEightyChunks) {
    // `long_section` adds 7000 characters to its first line, so no two sections fit into one chunk
    // and 82 sections make 82 chunks.
    std::string sections;
    for (int i = 1; i <= 82; ++i) {
        sections += "## Section " + std::to_string(i) + "\n" + long_section("Step " + std::to_string(i)) + "\n";
    }
    const auto model_product = product_with({{"big.md", sections}});
    // One answer for each chunk up to the limit and none beyond it.
    for (int i = 0; i < 80; ++i) {
        provider.script(FakeStep{200, qorva::testing::chat_answer(modules_answer("Big", "Section", "Step"))});
    }
    const auto model_view = ended(model_product, start(model_product)["id"]);
    EXPECT_EQ(model_view["mode"], "model");
    // Partial although no chunk failed: what was left out is enough to keep the run from being
    // whole.
    EXPECT_EQ(model_view["status"], "partial");
    EXPECT_EQ(model_view["totalChunks"], 80);
    EXPECT_EQ(model_view["processedChunks"], 80);
    EXPECT_EQ(model_view["failedChunks"], 0);
    // The reason gives the difference, 82 less 80, so 2 chunks left out.
    EXPECT_EQ(model_view["failureReason"], "内容超过最大分块数，已省略 2 个分块");
    EXPECT_EQ(chat_requests(), 80u);
    // The document the model did not read to the end is named, in the view
    // and in the result; the material's own record stays as it was.
    const json dropped = {{"count", 1},
                          {"countKnown", true},
                          {"paths", {"big.md"}},
                          {"reasons", {{"big.md", "chunk limit"}}},
                          {"reasonCounts", {{"chunk limit", 1}}},
                          {"unreadFolders", json::array()},
                          {"entryLimitReached", false},
                          {"entryLimitPath", nullptr}};
    EXPECT_EQ(model_view["chunkLimitDocuments"], dropped);
    // The document was read from the folder without trouble; it was only not sent to its end. That
    // is a matter of the chunk limit, so the record of the material stays empty.
    EXPECT_EQ(model_view["omittedDocuments"], nullptr);
    const auto model_result = ok(client.send("GET", base(model_product) + "/" + model_view["id"].dump() + "/result"));
    EXPECT_EQ(model_result["chunkLimitDocuments"], dropped);

    // The same text again in a product of its own, now with the rules, so that the two ways can be
    // compared.
    use_no_model();
    const auto rule_product = product_with({{"big.md", sections}});
    const auto rule_view = ended(rule_product, start(rule_product)["id"]);
    EXPECT_EQ(rule_view["mode"], "rule");
    EXPECT_EQ(rule_view["status"], "succeeded");
    EXPECT_EQ(rule_view["failureReason"], nullptr);
    EXPECT_EQ(rule_view["chunkLimitDocuments"], nullptr);
    // 82 features: the rules are not held to the 80 chunks.
    EXPECT_EQ(rule_view["nodeCounts"], json::parse(R"({"modules":1,"features":82,"scenarios":82})"));
    const auto result = ok(client.send("GET", base(rule_product) + "/" + rule_view["id"].dump() + "/result"));
    const auto& features = result["modules"][0]["features"];
    EXPECT_TRUE(std::any_of(features.begin(), features.end(), [](const json& f) { return f["name"] == "Section 82"; }))
        << "the last section was read too";
    // The count runs over the whole test, so still 80 means that the rule run sent nothing.
    EXPECT_EQ(chat_requests(), 80u);
}

// Documents wholly past the chunk limit are each named, however many.
TEST_F(ExtractionRuns, EveryDocumentPastTheChunkLimitIsNamed) {
    // Each long part fills a chunk of its own: the 81st and all after it are
    // past the limit.
    std::vector<std::pair<std::string, std::string>> files;
    // The names run from a/100.md to a/180.md. With the same number of digits their path order is
    // the number order, and the 81st part is a/180.md.
    for (int i = 0; i < 81; ++i) {
        files.emplace_back("a/" + std::to_string(100 + i) + ".md", "## Part " + std::to_string(i) + "\n" + long_section("Step"));
    }
    // These are short and sort after the a folder, so they come wholly after the chunk that is
    // already past the limit.
    for (int i = 0; i < 300; ++i) files.emplace_back("z/" + std::to_string(1000 + i) + ".md", "## Later " + std::to_string(i) + "\n- Step");
    const auto product = product_with(files);
    for (int i = 0; i < 80; ++i) provider.script(FakeStep{200, qorva::testing::chat_answer(modules_answer("Big", "Part", "Step"))});
    const auto view = ended(product, start(product)["id"]);
    EXPECT_EQ(view["totalChunks"], 80);
    const auto& dropped = view["chunkLimitDocuments"];
    // One long part and 300 later ones. The list of paths has to be as long as the count, not a
    // shortened sample.
    EXPECT_EQ(dropped["count"], 301);
    ASSERT_EQ(dropped["paths"].size(), 301u);
    EXPECT_EQ(dropped["paths"][0], "a/180.md");
    for (int i = 0; i < 300; ++i) {
        const std::string path = "z/" + std::to_string(1000 + i) + ".md";
        // Index 0 is a/180.md, so the later documents begin at 1, still in path order.
        EXPECT_EQ(dropped["paths"][i + 1], path);
        EXPECT_EQ(dropped["reasons"][path], "chunk limit") << path;
    }
    const auto result = ok(client.send("GET", base(product) + "/" + view["id"].dump() + "/result"));
    EXPECT_EQ(result["chunkLimitDocuments"], dropped);
}

// The folder's material is read as it is when a run is started: the first
// document written just after a start was refused for want of any is the
// next start's material.
TEST_F(ExtractionRuns, ADocumentWrittenAfterARefusalIsTheNextStartsMaterial) {
    use_no_model();
    const auto product = product_with({});
    // `projects` still has the number of the product just made, so this is its folder.
    const auto root = dir / ("project" + std::to_string(projects));
    // Nothing to read yet, so the start is refused. The answer must not be remembered for the next
    // one.
    EXPECT_EQ(client.send("POST", base(product)).status, 400);
    qorva::testing::write_text_file(root / "guide.md", "# Sync client guide\n\n## Install\n- Run the installer");
    // The start follows the write at once, without a wait, so a folder listing kept from the
    // refusal would make it fail.
    const auto view = ended(product, start(product)["id"]);
    EXPECT_EQ(view["status"], "succeeded");
}

// Goes through what the routes refuse and what they make of unusual rows. The runs are added as
// rows with a chosen status and result, so no task takes part.
TEST_F(ExtractionRuns, RefusalsAndListing) {
    const auto code = [](const HttpResponse& response) { return RouteClient::body_of(response).value("code", ""); };
    const auto empty = product_with({});
    auto response = client.send("POST", base(empty));
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(code(response), "extraction.noContext");
    // A refused start leaves no row behind, so it uses up no version either.
    EXPECT_EQ(row_count(empty), 0);
    EXPECT_EQ(code(client.send("POST", base(9999))), "product.notFound");
    EXPECT_EQ(code(client.send("GET", base(9999))), "product.notFound");
    EXPECT_EQ(client.send("GET", base(empty) + "/abc").status, 400);
    // A negative limit is an error, whereas 0 and 500 are accepted further down and brought into
    // range.
    EXPECT_EQ(client.send("GET", base(empty) + "?limit=-1").status, 400);

    const auto product = product_with({{"a.md", "## One\nfirst"}});
    const auto other = product_with({{"a.md", "## One\nfirst"}});
    // A run that exists but belongs to another product. It has to look the same as one that does
    // not exist, on the view, the result and the cancel.
    const auto foreign = db.add_run(other, "succeeded", std::string(R"({"modules":[]})"));
    for (const std::string suffix : {"", "/result", "/cancel"}) {
        response = client.send(suffix == "/cancel" ? "POST" : "GET", base(product) + "/" + std::to_string(foreign) + suffix);
        EXPECT_EQ(response.status, 404) << suffix;
        EXPECT_EQ(code(response), "extraction.runNotFound") << suffix;
    }
    const auto no_result = db.add_run(product, "failed", std::nullopt);
    // Valid JSON, but its module has a title where a name is needed, so it cannot be read as a
    // result and is treated like a missing one.
    const auto unreadable = db.add_run(product, "succeeded", std::string(R"({"modules":[{"title":"x"}]})"));
    const auto empty_result = db.add_run(product, "succeeded", std::string(R"({"modules":[]})"));
    for (const auto id : {no_result, unreadable}) {
        response = client.send("GET", base(product) + "/" + std::to_string(id) + "/result");
        EXPECT_EQ(response.status, 409);
        EXPECT_EQ(code(response), "extraction.resultUnavailable");
        EXPECT_EQ(run(product, id)["nodeCounts"], nullptr);
    }
    // An empty result can be read, so its counts are zeros; null is kept for results that are
    // missing or unreadable.
    EXPECT_EQ(run(product, empty_result)["nodeCounts"], json::parse(R"({"modules":0,"features":0,"scenarios":0})"));
    EXPECT_EQ(ok(client.send("GET", base(product) + "/" + std::to_string(empty_result) + "/result")),
              json::parse(R"({"modules":[]})"));
    const auto done = run(product, empty_result);
    EXPECT_EQ(ok(client.send("POST", base(product) + "/" + std::to_string(empty_result) + "/cancel")), done)
        << "an ended run is answered unchanged";
    {
        auto connection = db.state.db->acquire();
        // Puts values into the columns that a run does not write, to show that the view copes: a
        // missing stage on an ended run reads as done, an empty mode as null and broken failure
        // text as an empty list.
        connection->execute("UPDATE extraction_run SET stage = NULL, mode = '', chunk_failures_json = 'oops' WHERE id = ?",
                            {no_result});
    }
    const auto odd = run(product, no_result);
    EXPECT_EQ(odd["stage"], "done");
    EXPECT_EQ(odd["mode"], nullptr);
    EXPECT_EQ(odd["chunkFailures"], json::array());

    // Equal creation times come highest id first; the limit is held between 1 and 200.
    const auto list = [&](const std::string& query) {
        std::vector<std::int64_t> ids;
        for (const auto& view : ok(client.send("GET", base(product) + query))) ids.push_back(view["id"]);
        return ids;
    };
    // The other product's run is not in the list, and neither is anything for the refused
    // requests.
    EXPECT_EQ(list(""), (std::vector<std::int64_t>{empty_result, unreadable, no_result}));
    // 0 is raised to 1, so only the newest run comes back.
    EXPECT_EQ(list("?limit=0"), (std::vector<std::int64_t>{empty_result}));
    // 500 is lowered to 200, which is more than the 3 rows there are, and the unknown parameter is
    // ignored.
    EXPECT_EQ(list("?limit=500&other=x").size(), 3u);
    for (int i = 0; i < 60; ++i) db.add_run(product, "succeeded", std::nullopt);
    // 3 runs from before and 60 new ones: without a limit the list stops at 50, with a large one
    // all 63 come.
    EXPECT_EQ(list("").size(), 50u);
    EXPECT_EQ(list("?limit=500").size(), 63u);
}

// Calls the functions that write the row and checks the number of rows they changed: 1 while the
// run is active, 0 once it has ended or been deleted. Callers can tell from the 0 that the run is
// no longer theirs to write.
TEST_F(ExtractionRuns, RowWritesOnlyLandOnLiveActiveRows) {
    const auto product = product_with({});
    const auto active = db.add_run(product, "running", std::nullopt);
    const auto read = [&](std::int64_t id) {
        auto connection = db.state.db->acquire();
        // `at(0)` throws when there is no such row, so a wrong id fails the test instead of
        // reading past the end.
        return db::select_rows<db::ExtractionRunRow>(*connection, "WHERE id = ?", {id}).at(0);
    };
    EXPECT_EQ(update_extraction_run(db.state, active, {}), 1) << "an empty patch still moves updated_at";
    EXPECT_NE(read(active).updated_at, "2026-01-01T00:00:00.000Z");
    // Ends the run with 4 chunks processed and none failed; with no reasons and no failures the
    // row gets a null reason and an empty list.
    EXPECT_EQ(finish_extraction_run(db.state, active, "succeeded", "rule", {}, {}, 4, 0, std::nullopt), 1);
    auto row = read(active);
    EXPECT_EQ(row.failure_reason, std::nullopt);
    EXPECT_EQ(row.chunk_failures_json, "[]");
    EXPECT_EQ(row.processed_chunks, 4);
    EXPECT_EQ(row.stage, "done");
    EXPECT_EQ(update_extraction_progress(db.state, "extract", active, 1, 0, 4), 0) << "an ended row takes no write";
    // The time stamp did not move either, so the refused write left no trace.
    EXPECT_EQ(read(active).updated_at, row.updated_at);

    // Its status is still running, so it is the deleted mark alone that keeps the write out.
    const auto deleted = db.add_run(product, "running", std::nullopt, 2, /*deleted=*/true);
    EXPECT_EQ(update_extraction_progress(db.state, "extract", deleted, 1, 0, 4), 0);
    EXPECT_EQ(read(deleted).updated_at, "2026-01-01T00:00:00.000Z");
}

// A start that comes once shut-down has begun: the executor takes no task,
// so the run must not stay queued behind a task that never runs.
TEST_F(ExtractionRuns, AStartTheExecutorRefusesEndsItsRunAtOnce) {
    const auto product = product_with({{"a.md", "## One\nfirst"}});
    // Nothing is running yet, so the shutdown ends well within its 5 seconds, and from here on the
    // executor takes no task.
    ASSERT_TRUE(background.executor().shutdown(std::chrono::seconds(5)));
    const auto answer = start(product);
    const auto id = answer["id"].get<std::int64_t>();
    const auto view = run(product, id);
    // The start still answers 200 but with the row's end state, not with the queued view written
    // before the executor refused.
    EXPECT_EQ(answer, view) << "the answer says what became of the run";
    EXPECT_EQ(view["status"], "failed");
    EXPECT_EQ(view["stage"], "done");
    EXPECT_EQ(view["failureReason"], "萃取任务异常终止");
    EXPECT_NE(view["finishedAt"], nullptr);
    // The registry entry has to go too, or the run would count as running with no task behind it.
    EXPECT_FALSE(db.state.tasks->is_running(kExtractionTaskKind, std::to_string(id)));
    EXPECT_EQ(chat_requests(), 0u);
    // Nothing is left active: the next start makes a run of its own.
    EXPECT_EQ(start(product)["version"], 2);
}

// A task that fails in the middle must not throw out of `extraction_task`; it has to end its row
// and leave the registry by itself.
TEST_F(ExtractionRuns, AFailingTaskEndsItsRowAndItsRegistryEntry) {
    const auto product = product_with({{"a.md", "## One\nfirst"}});
    const auto id = db.add_run(product, "queued", std::nullopt);
    {
        auto connection = db.state.db->acquire();
        // Deleting the product behind the queued run is what makes the task fail.
        connection->execute("UPDATE project SET deleted = 1 WHERE id = ?", {product});
    }
    // Registered by hand, as the task is called directly here and needs an entry to take away at
    // its end.
    auto token = task_registry_register(*db.state.tasks, kExtractionTaskKind, std::to_string(id));
    extraction_task(db.state, std::nullopt, token, product, id);
    EXPECT_FALSE(db.state.tasks->is_running(kExtractionTaskKind, std::to_string(id)));
    auto connection = db.state.db->acquire();
    // Read from the table, because the routes answer for a product and this one is deleted.
    const auto row = db::select_rows<db::ExtractionRunRow>(*connection, "WHERE id = ?", {id}).at(0);
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.stage, "done");
    EXPECT_EQ(row.failure_reason, "萃取任务异常终止");
    EXPECT_NE(row.finished_at, std::nullopt);
    // The run failed before it was marked as started, so it has a finish time but no start time.
    EXPECT_EQ(row.started_at, std::nullopt);
}

}  // namespace
}  // namespace qorva::extraction
