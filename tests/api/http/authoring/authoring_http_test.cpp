// The authoring routes on the real server program: chapter chat with the
// fake model provider, proposals, drafts, the screenshot endpoint's guard,
// and the deep mode with the real codex agent driving the screenshot tools.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/fake_llm_provider_client.hpp"
#include "fakes/fake_platform_client.hpp"
#include "services/authoring/proposals.hpp"
#include "services/docs_store/outline.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "support/server_process.hpp"
#include "support/http_test_client.hpp"
#include "support/share_product.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva::authoring {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::chapters::testing::ChapterFixture;
using qorva::chapters::testing::kTime;
using qorva::chapters::testing::node;
using qorva::chapters::testing::queued_chapter;
using qorva::testing::FakeLlmProvider;

struct Reply {
    int status = 0;
    json body;
};

using qorva::testing::real_codex;

class AuthoringHttp : public ::testing::Test, protected ChapterFixture {
protected:
    FakeLlmProvider provider;
    unsigned short port = 0;  // the server's, once it is up
    std::unique_ptr<qorva::testing::ServerProcess> server;
    db::ProductRow product;
    fs::path runner_root = temp / "runner";

    void SetUp() override {
        fs::create_directories(temp / "project");
        product = add_product((temp / "project").string());
        exec("UPDATE project SET access_url = ? WHERE id = ?",
             {std::string("http://localhost:3000/app/"), product.id});
        auto home = node(1, std::nullopt, 0, "Home", "home", 1);
        auto module = node(2, std::nullopt, 1, "Orders", "module", 1);
        auto feature = node(5, 2, 0, "List orders");
        auto removed = node(6, 2, 1, "Old");
        removed.change_kind = "removed";
        write_outline(product, {home, module, feature, removed, node(7, 2, 2, "Empty")});
        auto chapter = queued_chapter(5, "text");
        chapter.status = "succeeded";
        chapter.markdown = "# List orders\n\nOpen the list.";
        write_chapter(product, chapter);
        fs::create_directories(runner_root);
        qorva::testing::write_text_file(runner_root / "runner.js", "// ignored by the fake\n");
    }

    void start(std::map<std::string, std::string> env = {}) {
        fs::create_directories(temp / "work" / "tmp");
        env.emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
        env.emplace("QORVA_DATABASE_PATH", (temp / "qorva.db").string());
        env.emplace("TMPDIR", (temp / "work" / "tmp").string());
        // The browser of the screenshot sessions is the scripted fake runner.
        env.emplace("QORVA_AGENT_QORVA_ROOT", runner_root.string());
        env.emplace("QORVA_NODE_BIN", qorva::testing::built_program("tests/services/exploration/fake_runner").string());
        env.emplace("FAKE_RUNNER_LOG", (temp / "runner.log").string());
        env.emplace("QORVA_CHROME_PATH", (runner_root / "runner.js").string());
        server = std::make_unique<qorva::testing::ServerProcess>(temp / "work", 0, std::move(env));
        ASSERT_TRUE(server->wait_until_serving());
        port = server->port();
        const json model = {{"name", "Writer"}, {"provider", "openai"}, {"model", "test-model"},
                            {"baseUrl", provider.base_url("/v1")}, {"apiKey", "sk-test-key"},
                            {"modelType", "multimodal"}, {"useMultimodal", true}, {"disabled", false},
                            {"isDefault", true}};
        ASSERT_EQ(call("POST", "/models", model).status, 201);
    }

    Reply call(const std::string& method, const std::string& path, const json& body = nullptr,
               std::vector<std::string> headers = {}) {
        std::string text;
        if (!body.is_null()) {
            text = body.dump();
            headers.push_back("Content-Type: application/json");
        }
        const auto reply = qorva::testing::http_exchange(port, method, "/api/v1" + path, text, headers);
        return {reply.status, json::parse(reply.body, nullptr, false)};
    }

    // This product and one more local product for each name, each with the
    // same chapter 5 to chat about.
    std::vector<db::ProductRow> products_with_chapter_five(std::initializer_list<const char*> names) {
        std::vector<db::ProductRow> products = {product};
        for (const char* name : names) {
            fs::create_directories(temp / name);
            auto other = add_product((temp / name).string(), name);
            write_outline(other, {node(1, std::nullopt, 0, "Home", "home", 1), node(5, std::nullopt, 1, "List orders")});
            auto chapter = queued_chapter(5, "text");
            chapter.status = "succeeded";
            chapter.markdown = "# List orders\n\nOpen the list.";
            write_chapter(other, chapter);
            products.push_back(other);
        }
        return products;
    }

    // `count` chat answers, each as `slow` makes it slow (a delay before the
    // answer, or its second half sent later).
    void script_slow_chat_answers(std::size_t count, const std::function<void(qorva::testing::FakeStep&)>& slow) {
        for (std::size_t i = 0; i < count; ++i) {
            qorva::testing::FakeStep step;
            step.body = qorva::testing::chat_answer(
                json{{"summary", "Clearer"},
                     {"operations", json::array({{{"type", "chapter.replace"}, {"nodeId", 5}, {"markdown", "# New"}}})}}
                    .dump());
            slow(step);
            provider.script(step);
        }
    }

    // A chat about chapter 5 of each product, all at once.
    std::vector<std::future<qorva::testing::HttpReply>> chat_about_chapter_five(const std::vector<db::ProductRow>& products) {
        using namespace std::chrono_literals;
        const std::string body = json{{"instruction", "Make it clearer"}, {"mode", "quick"}}.dump();
        std::vector<std::future<qorva::testing::HttpReply>> chats;
        for (const auto& each : products) {
            chats.push_back(std::async(std::launch::async, [this, body, id = each.id] {
                return qorva::testing::http_exchange(
                    port, "POST", "/api/v1/generation/products/" + std::to_string(id) + "/chapters/5/chat", body,
                    {"Content-Type: application/json"}, 120s);
            }));
        }
        return chats;
    }

    std::string chat_path(std::int64_t node_id) const {
        return "/generation/products/" + std::to_string(product.id) + "/chapters/" + std::to_string(node_id) + "/chat";
    }

    void script_proposal(const json& operations, const std::string& summary = "Clearer steps") {
        provider.script_chat_message(
            {{"role", "assistant"}, {"content", json{{"summary", summary}, {"operations", operations}}.dump()}});
    }
};

TEST_F(AuthoringHttp, QuickChatStoresAProposalAndRecordsTheExchange) {
    start();
    script_proposal(json::array({{{"type", "chapter.replace"}, {"nodeId", 5}, {"markdown", "# List orders\n\nNew."}}}));
    const auto reply = call("POST", chat_path(5), {{"instruction", "  Make it clearer  "}, {"mode", " quick "}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    const json proposal = reply.body["proposal"];
    EXPECT_TRUE(std::regex_match(proposal["id"].get<std::string>(), std::regex("proposal-5-[0-9]+")));
    EXPECT_EQ(proposal["scope"], "node");
    EXPECT_EQ(proposal["nodeId"], 5);
    EXPECT_EQ(proposal["instruction"], "Make it clearer");
    EXPECT_EQ(proposal["baseRevisions"], (json{{"chapter:5", kTime}}));
    const auto created = parse_rfc3339_ms(proposal["createdAt"].get<std::string>());
    ASSERT_TRUE(created);
    EXPECT_EQ(parse_rfc3339_ms(proposal["expiresAt"].get<std::string>()), *created + 1'800'000);
    ASSERT_EQ(reply.body["chatHistory"].size(), 2u);
    EXPECT_EQ(reply.body["chatHistory"][0]["text"], "Make it clearer");
    EXPECT_EQ(reply.body["chatHistory"][1]["text"], "Clearer steps");
    EXPECT_EQ(reply.body["chapter"]["nodeId"], 5);
    // Recording the exchange is no edit: the body and updatedAt stay.
    const auto stored = chapter(product, 5);
    EXPECT_EQ(stored->updated_at, kTime);
    EXPECT_EQ(stored->markdown, "# List orders\n\nOpen the list.");

    const std::string path = "/generation/proposals/" + proposal["id"].get<std::string>();
    EXPECT_EQ(call("GET", path).body, proposal);
    EXPECT_EQ(call("DELETE", path).body, (json{{"discarded", true}}));
    EXPECT_EQ(call("GET", path).body["code"], "proposal.notFound");
    EXPECT_EQ(call("DELETE", path).status, 404);

    // The prompt carried the chapter body and the instruction.
    const std::string prompt = provider.last_request_body()["messages"][1]["content"].dump();
    EXPECT_NE(prompt.find("Open the list."), std::string::npos);
}

TEST_F(AuthoringHttp, AppliedProposalBecomesADraftThatBlocksTheNextChat) {
    start();
    script_proposal(json::array({{{"type", "chapter.replace"}, {"nodeId", 5}, {"markdown", "# List orders\n\nNew."}}}));
    const json proposal = call("POST", chat_path(5), {{"instruction", "Rewrite"}}).body["proposal"];
    const std::string apply = "/generation/proposals/" + proposal["id"].get<std::string>() + "/apply";
    EXPECT_EQ(call("POST", apply, {{"operations", json::array()}}).body["code"], "proposal.invalidSelection");
    EXPECT_EQ(call("POST", apply, {{"operations", {0, 1}}}).body["code"], "proposal.invalidSelection");

    const auto applied = call("POST", apply, {{"operations", {0, 0}}});
    ASSERT_EQ(applied.status, 200) << applied.body.dump();
    EXPECT_EQ(applied.body, (json{{"proposalId", proposal["id"]}, {"applied", 1}, {"chapterUpdates", {5}},
                                  {"outlineUpdates", json::array()}, {"draftsCreated", 1}}));
    EXPECT_EQ(call("POST", apply, json::object()).body["code"], "proposal.notFound");

    // The chapter keeps its text and version and points at the draft.
    const auto marked = chapter(product, 5);
    ASSERT_TRUE(marked->draft_id);
    EXPECT_EQ(marked->markdown, "# List orders\n\nOpen the list.");
    EXPECT_EQ(marked->updated_at, kTime);
    const auto blocked = call("POST", chat_path(5), {{"instruction", "Again"}, {"mode", "quick"}});
    EXPECT_EQ(blocked.status, 409);
    EXPECT_EQ(blocked.body["code"], "chapter.draftPending");

    const std::string product_path = "/generation/products/" + std::to_string(product.id);
    const auto draft = call("GET", product_path + "/drafts/" + *marked->draft_id);
    ASSERT_EQ(draft.status, 200) << draft.body.dump();
    EXPECT_EQ(draft.body["source"], "authoring");
    EXPECT_EQ(draft.body["markdown"], "# List orders\n\nNew.");
    EXPECT_EQ(draft.body["baseUpdatedAt"], kTime);
    EXPECT_EQ(call("GET", "/generation/products/999/drafts/" + *marked->draft_id).body["code"], "draft.notFound");
    EXPECT_EQ(call("GET", product_path + "/drafts/bad%20id").body["code"], "draft.invalidId");

    const std::string apply_draft = "/generation/drafts/" + *marked->draft_id + "/apply";
    EXPECT_EQ(call("POST", apply_draft, {{"productId", 999}}).status, 404);
    const auto saved = call("POST", apply_draft, {{"productId", product.id}, {"markdown", "  "}});
    ASSERT_EQ(saved.status, 200) << saved.body.dump();
    EXPECT_EQ(chapter(product, 5)->markdown, "# List orders\n\nNew.");
    EXPECT_FALSE(chapter(product, 5)->draft_id);
    EXPECT_EQ(call("POST", apply_draft, {{"productId", product.id}}).body["code"], "draft.notFound");
}

TEST_F(AuthoringHttp, ADiscardedDraftLeavesTheChapterAsItWas) {
    start();
    script_proposal(json::array({{{"type", "chapter.replace"}, {"nodeId", 5}, {"markdown", "# Not wanted"}}}));
    const json proposal = call("POST", chat_path(5), {{"instruction", "Rewrite"}}).body["proposal"];
    ASSERT_EQ(call("POST", "/generation/proposals/" + proposal["id"].get<std::string>() + "/apply", json::object()).status, 200);
    const auto draft_id = chapter(product, 5)->draft_id;
    ASSERT_TRUE(draft_id);
    const std::string product_path = "/generation/products/" + std::to_string(product.id);
    const std::string draft_path = product_path + "/drafts/" + *draft_id;

    // Another product's id or a malformed id discards nothing.
    EXPECT_EQ(call("DELETE", "/generation/products/999/drafts/" + *draft_id).body["code"], "draft.notFound");
    EXPECT_EQ(call("DELETE", product_path + "/drafts/bad%20id").body["code"], "draft.invalidId");
    EXPECT_EQ(call("GET", draft_path).status, 200);

    EXPECT_EQ(call("DELETE", draft_path).body, (json{{"discarded", true}}));
    const auto kept = chapter(product, 5);
    EXPECT_EQ(kept->markdown, "# List orders\n\nOpen the list.");
    EXPECT_EQ(kept->updated_at, kTime);
    EXPECT_FALSE(kept->draft_id);
    EXPECT_EQ(call("GET", draft_path).body["code"], "draft.notFound");
    EXPECT_EQ(call("DELETE", draft_path).status, 404);
    // With the draft gone the chat is open again.
    script_proposal(json::array({{{"type", "chapter.replace"}, {"nodeId", 5}, {"markdown", "# Next"}}}));
    EXPECT_EQ(call("POST", chat_path(5), {{"instruction", "Again"}}).status, 200);
}

TEST_F(AuthoringHttp, ASaveInBetweenMakesTheApplyStale) {
    start();
    script_proposal(json::array({{{"type", "chapter.replace"}, {"nodeId", 5}, {"markdown", "# Proposed"}}}));
    const json proposal = call("POST", chat_path(5), {{"instruction", "Rewrite"}}).body["proposal"];
    const auto saved = call("PUT", "/generation/products/" + std::to_string(product.id) + "/chapters/5",
                            {{"markdown", "# Edited by hand"}, {"baseUpdatedAt", kTime}});
    ASSERT_EQ(saved.status, 200) << saved.body.dump();
    const std::string id = proposal["id"];
    const auto stale = call("POST", "/generation/proposals/" + id + "/apply", json::object());
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body["code"], "proposal.stale");
    // Nothing changed: the edit stays, no draft, the proposal is still there.
    EXPECT_EQ(chapter(product, 5)->markdown, "# Edited by hand");
    EXPECT_FALSE(chapter(product, 5)->draft_id);
    EXPECT_EQ(call("GET", "/generation/proposals/" + id).status, 200);
}

TEST_F(AuthoringHttp, DocumentChatProposesWithinItsScope) {
    start();
    const std::string chat = "/generation/products/" + std::to_string(product.id) + "/documents/1/chat";
    const auto answer = [&](const json& operations) {
        provider.script_chat_message(
            {{"role", "assistant"},
             {"content", "```json\n" + json{{"summary", " "}, {"operations", operations}}.dump() + "\n```"}});
    };
    answer(json::array({{{"type", "outline.updateTitle"}, {"nodeId", 1}, {"title", "Start"}}}));
    const auto outside = call("POST", chat, {{"instruction", "x"}, {"scope", "module"}, {"scopeNodeId", 2}});
    EXPECT_EQ(outside.body["code"], "proposal.outOfScope");
    EXPECT_EQ(call("POST", chat, {{"instruction", "x"}, {"scope", "Module"}}).body["code"], "authoring.invalidScope");
    EXPECT_EQ(call("POST", "/generation/products/" + std::to_string(product.id) + "/documents/9/chat",
                   {{"instruction", "x"}}).body["code"], "proposal.stale");

    answer(json::array({{{"type", "outline.updateTitle"}, {"nodeId", 5}, {"title", "All orders"}},
                        {{"type", "outline.updateSummary"}, {"nodeId", 5}, {"summary", "Every order"}},
                        {{"type", "chapter.replace"}, {"nodeId", 7}, {"markdown", "# Empty no more"}}}));
    const auto reply = call("POST", chat, json::array({"Tidy the module", "module", 2, "quick"}));
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    const json proposal = reply.body["proposal"];
    EXPECT_TRUE(proposal["id"].get<std::string>().starts_with("proposal-doc-1-"));
    EXPECT_EQ(proposal["scope"], "document");
    EXPECT_TRUE(proposal["nodeId"].is_null());
    EXPECT_EQ(proposal["summary"], "建议修改目录");
    // The empty target got a chapter file, whose time is the baseline.
    const auto created = chapter(product, 7);
    ASSERT_TRUE(created);
    EXPECT_EQ(proposal["baseRevisions"], (json{{"chapter:7", created->updated_at}, {"outline:5", kTime}}));
    EXPECT_FALSE(reply.body.contains("chapter"));
    const std::string history = "/generation/products/" + std::to_string(product.id) + "/documents/1/chat";
    EXPECT_EQ(call("GET", history + "?scope=module&scopeNodeId=2").body, reply.body["chatHistory"]);
    EXPECT_EQ(call("GET", history).body, json::array());
    EXPECT_EQ(reply.body["chatHistory"][0]["text"], "Tidy the module");

    // The title and summary change at once; the chapter becomes a draft.
    const auto applied = call("POST", "/generation/proposals/" + proposal["id"].get<std::string>() + "/apply",
                              {{"operations", {1, 0}}});
    ASSERT_EQ(applied.status, 200) << applied.body.dump();
    EXPECT_EQ(applied.body["outlineUpdates"], (json{5, 5}));
    EXPECT_EQ(applied.body["draftsCreated"], 0);
    const auto outline = docs_store::load_docs_outline(paths(product).root);
    const auto& updated = *std::find_if(outline->nodes.begin(), outline->nodes.end(), [](const auto& n) { return n.id == 5; });
    EXPECT_EQ(updated.title, "All orders");
    EXPECT_EQ(updated.summary, "Every order");
}

TEST_F(AuthoringHttp, OneNodeReplacedTwiceIsRefusedBeforeAnyChange) {
    start();
    provider.script_chat_message(
        {{"role", "assistant"},
         {"content", json{{"summary", "Two"},
                          {"operations", {{{"type", "chapter.replace"}, {"nodeId", 5}, {"markdown", "A"}},
                                          {{"type", "chapter.replace"}, {"nodeId", 5}, {"markdown", "B"}}}}}
                         .dump()}});
    const auto reply = call("POST", "/generation/products/" + std::to_string(product.id) + "/documents/1/chat",
                            {{"instruction", "x"}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    const auto refused =
        call("POST", "/generation/proposals/" + reply.body["proposal"]["id"].get<std::string>() + "/apply", json::object());
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["code"], "chapter.draftPending");
    EXPECT_FALSE(chapter(product, 5)->draft_id);
}

TEST_F(AuthoringHttp, ScreenshotRequestOnAMobileProductIsAnsweredWithoutAModel) {
    exec("UPDATE project SET project_type = 'android' WHERE id = ?", {product.id});
    start();
    const auto reply = call("POST", chat_path(7), {{"instruction", "请补充截图"}, {"mode", "deep"}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_FALSE(reply.body.contains("proposal"));
    ASSERT_EQ(reply.body["chatHistory"].size(), 2u);
    EXPECT_EQ(reply.body["chatHistory"][1]["text"], "当前项目不是 Web 项目，无法通过页面 mock 自动配图。建议使用 UI 探索补充配图。");
    EXPECT_EQ(reply.body["chapter"]["nodeId"], 7);
    EXPECT_TRUE(chapter(product, 7));  // the node's first chapter file
    EXPECT_TRUE(provider.requests().empty());
}

TEST_F(AuthoringHttp, ChatRefusalsComeInCheckOrder) {
    start();
    fs::create_directories(paths(product).root / "chapters" / "5.assets" / "folder.png");
    qorva::testing::write_text_file(paths(product).root / "chapters" / "5.assets" / "notes.png", "plain text");
    const json seven = json::array({{{"src", "a"}}, {{"src", "a"}}, {{"src", "a"}}, {{"src", "a"}}, {{"src", "a"}},
                                    {{"src", "a"}}, {{"src", "a"}}});
    struct Case {
        json body;
        std::int64_t node;
        int status;
        std::string code;
    };
    const std::vector<Case> cases = {
        {{{"instruction", "x"}, {"mode", "Quick"}}, 5, 400, "chapter.invalidChatMode"},
        {{{"instruction", " \n "}, {"images", json::array({{{"src", "a.png"}}})}}, 5, 400, "chapter.instructionRequired"},
        {{{"instruction", "x"}, {"images", seven}}, 5, 400, "chat.imageTooMany"},
        {{{"instruction", "x"}, {"images", json::array({{{"src", "5.assets/folder.png"}}})}}, 5, 400, "chat.imageInvalid"},
        {{{"instruction", "x"}, {"images", json::array({{{"src", "5.assets/notes.png"}}})}}, 5, 400, "chat.imageInvalid"},
        {{{"instruction", "x"}}, 99, 404, "outline.nodeNotFound"},
        {{{"instruction", "x"}}, 6, 400, "proposal.targetUnavailable"},
        {{{"instruction", "x"}, {"baseUpdatedAt", "2020-01-01T00:00:00.000Z"}}, 5, 409, "chapter.conflict"},
        {{{"instruction", "x"}, {"baseUpdatedAt", "2020-01-01T00:00:00.000Z"}}, 7, 409, "chapter.conflict"},
    };
    for (const auto& c : cases) {
        const auto reply = call("POST", chat_path(c.node), c.body);
        EXPECT_EQ(reply.status, c.status) << c.body.dump();
        EXPECT_EQ(reply.body["code"], c.code) << c.body.dump();
    }
    EXPECT_EQ(call("POST", chat_path(5), {{"mode", "quick"}}).status, 422);  // no instruction
    EXPECT_EQ(call("POST", chat_path(5), {{"instruction", "x"}, {"images", nullptr}}).status, 422);
    EXPECT_TRUE(provider.requests().empty());
    EXPECT_FALSE(chapter(product, 7));  // a refused chat writes no chapter

    // A proposal that is not one replacement of this node is refused.
    for (const json& operations :
         {json::array(), json::array({{{"type", "chapter.replace"}, {"nodeId", 7}, {"markdown", "x"}}}),
          json::array({{{"type", "outline.updateTitle"}, {"nodeId", 5}, {"title", "x"}}})}) {
        script_proposal(operations);
        const auto reply = call("POST", chat_path(5), {{"instruction", "x"}, {"mode", "quick"}});
        EXPECT_EQ(reply.body["code"], "proposal.invalidOperation") << operations.dump();
    }
    provider.script_chat_message({{"role", "assistant"}, {"content", "no json here"}});
    EXPECT_EQ(call("POST", chat_path(5), {{"instruction", "x"}}).body["code"], "chapter.invalidResponse");
    EXPECT_EQ(chapter(product, 5)->chat_history, "[]");
}

TEST_F(AuthoringHttp, ScreenshotEndpointRefusesWithoutARegisteredToken) {
    start();
    const std::string initialize =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{},)"
        R"("clientInfo":{"name":"t","version":"1"}}})";
    const auto post = [&](std::vector<std::string> headers) {
        headers.push_back("Content-Type: application/json");
        headers.push_back("Accept: application/json, text/event-stream");
        const auto reply =
            qorva::testing::http_exchange(port, "POST", "/api/v1/authoring/screenshot/mcp", initialize, headers);
        return std::make_pair(reply.status, json::parse(reply.body, nullptr, false));
    };
    const auto missing = post({});
    EXPECT_EQ(missing.first, 401);
    EXPECT_EQ(missing.second["code"], "authoring.screenshotTokenMissing");
    const auto wrong = post({"Authorization: Bearer " + std::string(64, 'a')});
    EXPECT_EQ(wrong.first, 401);
    EXPECT_EQ(wrong.second["code"], "authoring.screenshotTokenInvalid");
    EXPECT_EQ(post({"Authorization: Basic abc"}).second["code"], "authoring.screenshotTokenMissing");
}

using qorva::testing::processes_naming;

TEST_F(AuthoringHttp, DeepChatDrivesTheScreenshotToolsThroughTheAgent) {
    const auto codex = real_codex();
    ASSERT_FALSE(codex.empty()) << "the codex agent is not installed: run scripts/install-codex.sh build";
    start({{"QORVA_CODEX_PATH", codex.string()}});
    provider.script_responses_mcp_call("call_1", "qorva_authoring", "authoring_browser_capture",
                                       {{"url", "/orders"}, {"caption", "订单列表"}});
    const std::string markdown = "# List orders\n\n![订单列表](5.assets/shot.png)\n";
    provider.script_responses_message(json{{"summary", "补充了订单列表截图"}, {"markdown", markdown}}.dump());

    const auto reply = call("POST", chat_path(5), {{"instruction", "请为本节配图"}, {"mode", "deep"}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    const json proposal = reply.body["proposal"];
    EXPECT_EQ(proposal["summary"], "补充了订单列表截图");
    EXPECT_EQ(proposal["operations"][0]["markdown"], markdown);

    // The agent's tool call reached the endpoint: the screenshot is in the
    // chapter's assets and its src went back to the model.
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string second = requests[1]["body"];
    std::smatch found;
    ASSERT_TRUE(std::regex_search(second, found, std::regex(R"(5\.assets/paste-[0-9a-f]{32}\.png)"))) << second;
    EXPECT_TRUE(fs::is_regular_file(paths(product).root / "chapters" / found.str()));
    const std::string runner_log = qorva::testing::read_text_file(temp / "runner.log");
    EXPECT_NE(runner_log.find(R"("url":"http://localhost:3000/orders")"), std::string::npos);
    EXPECT_NE(runner_log.find(R"("command":"close")"), std::string::npos);
    // The revision becomes a draft of the chapter.
    const auto applied = call("POST", "/generation/proposals/" + proposal["id"].get<std::string>() + "/apply", json::object());
    ASSERT_EQ(applied.status, 200) << applied.body.dump();
    const auto marked = chapter(product, 5);
    ASSERT_TRUE(marked->draft_id);
    const auto draft = call("GET", "/generation/products/" + std::to_string(product.id) + "/drafts/" + *marked->draft_id);
    EXPECT_EQ(draft.body["markdown"], markdown);
    // Nothing the run started is left: no runner, no agent.
    EXPECT_TRUE(processes_naming(runner_root.string()).empty());
    EXPECT_TRUE(processes_naming((temp / "project").string()).empty());
}

TEST_F(AuthoringHttp, AClientThatHangsUpEndsTheAgentRun) {
    const fs::path record = temp / "codex-record";
    fs::create_directories(record);
    qorva::testing::write_text_file(temp / "codex-script.json", R"({"sleepMs": 120000, "exitCode": 0})");
    start({{"QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string()},
           {"FAKE_CODEX_SCRIPT", (temp / "codex-script.json").string()},
           {"FAKE_CODEX_RECORD", record.string()}});
    const int fd = qorva::testing::connect_loopback(port);
    ASSERT_GE(fd, 0);
    const std::string body = json{{"instruction", "请补充截图"}, {"mode", "deep"}}.dump();
    const std::string request = "POST /api/v1" + chat_path(5) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                qorva::testing::proof_header_line(port) + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // The agent starts, then the client goes away.
    const auto started = std::chrono::steady_clock::now();
    while (!fs::exists(record / "pid.txt") && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(fs::exists(record / "pid.txt"));
    const pid_t agent = std::stoi(qorva::testing::read_text_file(record / "pid.txt"));
    ::close(fd);
    const auto hung_up = std::chrono::steady_clock::now();
    while (::kill(agent, 0) == 0 && std::chrono::steady_clock::now() - hung_up < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(::kill(agent, 0), 0) << "the agent still runs after its client left";
}

// A provider that accepts every chat and never answers: the chats wait in
// the model's lane, a few at a time, and end with the provider's own code
// once their whole bound is over (silence past the quiet bound only lets the
// lane count them as not answering); those that found the lane full are
// answered 503 with a Retry-After. Meanwhile the rest of the API, this
// product's chapters included, answers at once.
TEST_F(AuthoringHttp, ChatsWithAProviderThatNeverAnswersEndWithItsCodeAndHoldNothingElse) {
    using namespace std::chrono_literals;
    constexpr int kChats = 20;
    // The chats in the lane hold it for their whole bound and the others
    // wait for it the lane's wait, twice the bound of the answers that
    // should come at once: one that waited behind the chats is told from one
    // that did not, however loaded the machine. The others are refused
    // before the first chats end, so none of them reaches the provider.
    constexpr auto kQuiet = 5000ms;
    constexpr auto kWhole = 15000ms;
    constexpr auto kLaneWait = 10000ms;
    constexpr auto kAtOnce = 5s;
    start({{"QORVA_TEST_MODEL_QUIET_MS", qorva::testing::ms_text(kQuiet)},
           {"QORVA_TEST_MODEL_CALL_MS", qorva::testing::ms_text(kWhole)},
           {"QORVA_TEST_TIMEOUTS_MS", "gate=" + qorva::testing::ms_text(kLaneWait)}});
    const auto history_before = chapter(product, 5)->chat_history;
    for (int i = 0; i < kChats; ++i) {
        qorva::testing::FakeStep step;
        step.body = qorva::testing::chat_answer("{}");
        step.hold = true;
        provider.script(step);
    }
    struct Answer {
        qorva::testing::HttpReply reply;
        std::chrono::steady_clock::duration took{};
    };
    std::vector<std::future<Answer>> chats;
    const std::string body = json{{"instruction", "Make it clearer"}, {"mode", "quick"}}.dump();
    for (int i = 0; i < kChats; ++i) {
        chats.push_back(std::async(std::launch::async, [&] {
            const auto from = std::chrono::steady_clock::now();
            auto reply = qorva::testing::http_exchange(port, "POST", "/api/v1" + chat_path(5), body,
                                                       {"Content-Type: application/json"}, 60s);
            return Answer{std::move(reply), std::chrono::steady_clock::now() - from};
        }));
    }
    // Wait until the provider has the chats the lane lets through.
    const auto asked_by = std::chrono::steady_clock::now() + 20s;
    while (provider.requests().empty() && std::chrono::steady_clock::now() < asked_by) std::this_thread::yield();
    ASSERT_FALSE(provider.requests().empty()) << "no chat reached the provider";
    const std::string others[] = {
        "/api/v1/health",
        "/api/v1/products",
        "/api/v1/generation/products/" + std::to_string(product.id) + "/chapters",
        "/api/v1/generation/products/" + std::to_string(product.id) + "/outline",
    };
    for (const auto& target : others) {
        SCOPED_TRACE(target);
        const auto from = std::chrono::steady_clock::now();
        const auto reply = qorva::testing::http_exchange(port, "GET", target, {}, {}, 10s);
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_LT(std::chrono::steady_clock::now() - from, kAtOnce) << "waited behind the chats";
    }
    int not_answering = 0;
    int busy = 0;
    for (auto& chat : chats) {
        const Answer answer = chat.get();
        const json reply = json::parse(answer.reply.body, nullptr, false);
        const std::string code = reply.is_object() ? reply.value("code", "") : "";
        SCOPED_TRACE(answer.reply.raw);
        EXPECT_FALSE(answer.reply.header("retry-after").empty());
        if (answer.reply.status == 504) {
            EXPECT_EQ(code, "model.providerNotAnswering");
            EXPECT_GE(answer.took, kWhole) << "ended before its whole bound";
            ++not_answering;
        } else {
            EXPECT_EQ(answer.reply.status, 503);
            EXPECT_EQ(code, "model.busy");
            ++busy;
        }
        EXPECT_LT(answer.took, kWhole * 3) << "a chat outlived its bounds";
    }
    EXPECT_GT(not_answering, 0);
    EXPECT_LE(static_cast<int>(provider.requests().size()), 4) << "more chats asked the provider at once than the lane lets";
    EXPECT_EQ(not_answering + busy, kChats);
    // Nothing of the chats was kept: the chapter's history is as it was.
    EXPECT_EQ(chapter(product, 5)->chat_history, history_before);
}

}  // namespace
}  // namespace qorva::authoring

namespace qorva::authoring {
namespace {

// Chats of three products on one disk against a healthy provider that takes
// 15 s for each answer, longer than the lanes' wait: they wait in the
// provider's lane, sized by what a provider takes, not two at a time behind
// the disk, and all three are answered.
TEST_F(AuthoringHttp, ChatsOfThreeProductsOnOneDiskAreAllAnsweredByASlowProvider) {
    constexpr int kAnswerMs = 15000;
    const auto products = products_with_chapter_five({"Second", "Third"});
    start({{"QORVA_TEST_TIMEOUTS_MS", "gate=10000"}});
    script_slow_chat_answers(products.size(), [](qorva::testing::FakeStep& step) { step.delay_ms = kAnswerMs; });
    auto chats = chat_about_chapter_five(products);
    for (auto& chat : chats) {
        const auto reply = chat.get();
        EXPECT_EQ(reply.status, 200) << reply.raw;
    }
}

// Four chats of four local products against a healthy provider that sends
// the first half of each answer at once and the rest 15 s later, on a
// server sized for a small machine (eight workers, of which four may wait on
// what may not answer): the chats fill that share for the whole 15 s, but a
// slow call that is answering holds no place of it. Meanwhile the platform's
// routes and a chapter of a product on a share that answers are answered at
// once, every time they are asked, never told busy.
TEST_F(AuthoringHttp, FourSlowChatsKeepNeitherThePlatformNorAHealthyShareBusy) {
    using namespace std::chrono_literals;
    constexpr int kAnswerMs = 15000;
    // Far below the answer's 15 s, so a request held behind the chats shows;
    // a refusal is caught by its status, however fast it comes.
    constexpr auto kAtOnce = 5s;
    fs::create_directories(temp / "share");
    qorva::testing::SlowFolder share(temp / "share");
    if (!share.available()) GTEST_SKIP() << "no FUSE here: " << share.why();
    // The share's docs as the helper writes them; the row in this server's database.
    qorva::testing::insert_web_product_on_share(share, temp / "share", temp / "share-rows");
    const std::int64_t far = qorva::testing::insert_web_product_on(*state.db, "Far", temp / "share" / "far");
    const auto products = products_with_chapter_five({"Second", "Third", "Fourth"});
    qorva::testing::FakePlatform platform;
    qorva::testing::start_on_two_cores([&] {
        start({{"QORVA_PLATFORM_URL", platform.base_url()}, {"QORVA_TEST_TIMEOUTS_MS", "gate=10000"}});
    });
    ASSERT_NE(port, 0);
    // Signed in, so that the account's status is the platform's to confirm.
    const json user = {{"id", "u1"}, {"email", "person@example.com"}, {"status", "active"}, {"createdAt", "c"},
                       {"updatedAt", "u"}};
    platform.script({.path = "/auth/login", .body = {{"token", "tok-1"}, {"expiresAt", "2030"}, {"user", user}}});
    platform.script({.path = "/account/device", .repeat = true});
    ASSERT_EQ(call("POST", "/account/login", {{"email", "person@example.com"}, {"code", "1"}}).status, 200);
    platform.script({.path = "/account/me", .body = {{"user", user}, {"expiresAt", "2030"}}, .repeat = true});
    platform.script({.path = "/capabilities",
                     .body = {{"enabled", true}, {"settingsConfigured", true}, {"certificateReady", true},
                              {"platformDomain", "docs.example"}},
                     .repeat = true});

    script_slow_chat_answers(products.size(), [](qorva::testing::FakeStep& step) { step.body_delay_ms = kAnswerMs; });
    const auto chats_from = std::chrono::steady_clock::now();
    auto chats = chat_about_chapter_five(products);
    const auto asked_by = std::chrono::steady_clock::now() + 10s;
    while (provider.requests().size() < products.size() && std::chrono::steady_clock::now() < asked_by) {
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(provider.requests().size(), products.size()) << "not every chat reached the provider";

    const std::string others[] = {
        "/api/v1/account/status",
        "/api/v1/publishing/capabilities",
        "/api/v1/generation/products/" + std::to_string(far) + "/chapters/1",
    };
    int rounds = 0;
    // Asked over the chats' whole answer, ending a little before it.
    while (std::chrono::steady_clock::now() - chats_from < std::chrono::milliseconds(kAnswerMs) - 2s) {
        ++rounds;
        for (const auto& target : others) {
            SCOPED_TRACE(target + " in round " + std::to_string(rounds));
            const auto from = std::chrono::steady_clock::now();
            const auto reply = qorva::testing::http_exchange(port, "GET", target, {}, {}, 10s);
            EXPECT_EQ(reply.status, 200) << reply.raw;
            EXPECT_LT(std::chrono::steady_clock::now() - from, kAtOnce) << "waited behind the chats";
        }
        std::this_thread::sleep_for(1500ms);
    }
    EXPECT_GE(rounds, 4);
    for (auto& chat : chats) {
        const auto reply = chat.get();
        EXPECT_EQ(reply.status, 200) << reply.raw;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - chats_from, std::chrono::milliseconds(kAnswerMs))
        << "the chats were not slow";
}

// A provider that sends its answer a byte at a time, never quiet for long:
// the call ends at its whole bound with the provider's own code, not as a
// fault of the request, and long before the answer would have ended.
TEST_F(AuthoringHttp, AProviderThatDribblesItsAnswerIsEndedAtTheCallsWholeBound) {
    using namespace std::chrono_literals;
    constexpr auto kWhole = 4s;
    start({{"QORVA_TEST_MODEL_QUIET_MS", "3000"},
           {"QORVA_TEST_MODEL_CALL_MS", qorva::testing::ms_text(kWhole)}});
    qorva::testing::FakeStep step;
    step.body = qorva::testing::chat_answer(std::string(200, ' '));
    step.dribble_ms = 500;  // a hundred seconds for the whole answer
    provider.script(step);
    const auto from = std::chrono::steady_clock::now();
    const auto reply = qorva::testing::http_exchange(
        port, "POST", "/api/v1" + chat_path(5), json{{"instruction", "Shorter"}, {"mode", "quick"}}.dump(),
        {"Content-Type: application/json"}, 120s);
    const auto took = std::chrono::steady_clock::now() - from;
    EXPECT_EQ(reply.status, 504) << reply.raw;
    const json answer = json::parse(reply.body, nullptr, false);
    EXPECT_EQ(answer.is_object() ? answer.value("code", "") : "", "model.providerNotAnswering") << reply.raw;
    EXPECT_FALSE(reply.header("retry-after").empty()) << reply.raw;
    EXPECT_GE(took, kWhole);
    // The answer would have taken a hundred seconds.
    EXPECT_LT(took, 60s) << "the call was not ended at its whole bound";
}

}  // namespace
}  // namespace qorva::authoring

namespace qorva::authoring {
namespace {

// A chat asks its provider for the answer in one piece, so a healthy
// provider says nothing until it is done: silence past the quiet bound is
// no end of such a call, only its whole bound is. A provider asked for a
// stream (the model's own request options) that began and then went quiet
// is ended at the quiet bound, long before the whole one; one that has not
// begun yet is still working.
TEST_F(AuthoringHttp, AChatEndsAtItsWholeBoundAndOnlyABegunStreamAtItsQuietBound) {
    using namespace std::chrono_literals;
    constexpr int kQuietMs = 2000;
    constexpr auto kWhole = 12s;
    start({{"QORVA_TEST_MODEL_QUIET_MS", std::to_string(kQuietMs)},
           {"QORVA_TEST_MODEL_CALL_MS", qorva::testing::ms_text(kWhole)}});
    std::string model_path;
    for (const auto& model : call("GET", "/models").body) {
        if (model.value("name", "") != "Writer") continue;
        model_path = "/models/" + std::to_string(model["id"].get<std::int64_t>());
    }
    ASSERT_FALSE(model_path.empty()) << "the test's model is not listed";
    struct Case {
        const char* name;
        bool stream;
        int delay_ms;
        int body_delay_ms;
        int status;  // 504: model.providerNotAnswering
    };
    const Case cases[] = {
        {"one piece after the quiet bound and a second", false, kQuietMs + 1000, 0, 200},
        {"its head at once, the rest after the quiet bound", false, 0, kQuietMs + 1000, 200},
        {"a stream not begun until after the quiet bound", true, kQuietMs + 1000, 0, 200},
        {"a stream begun, then quiet past its bound", true, 0, 600'000, 504},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json options = c.stream ? json{{"stream", true}} : json::object();
        const json model = {{"name", "Writer"},      {"provider", "openai"},
                            {"model", "test-model"},  {"baseUrl", provider.base_url("/v1")},
                            {"apiKey", "sk-test-key"}, {"modelType", "multimodal"},
                            {"useMultimodal", true},  {"disabled", false},
                            {"isDefault", true},      {"requestOptions", options}};
        const auto saved = call("PATCH", model_path, model);
        ASSERT_EQ(saved.status, 200) << saved.body.dump();
        qorva::testing::FakeStep step;
        step.body = qorva::testing::chat_answer(
            json{{"summary", "Clearer"},
                 {"operations", json::array({{{"type", "chapter.replace"}, {"nodeId", 5}, {"markdown", "# New"}}})}}
                .dump());
        step.delay_ms = c.delay_ms;
        step.body_delay_ms = c.body_delay_ms;
        provider.script(step);
        const auto from = std::chrono::steady_clock::now();
        const auto reply = call("POST", chat_path(5), {{"instruction", "Make it clearer"}, {"mode", "quick"}});
        const auto took = std::chrono::steady_clock::now() - from;
        EXPECT_EQ(reply.status, c.status) << reply.body.dump();
        EXPECT_EQ(provider.last_request_body().value("stream", false), c.stream);
        if (c.status == 504) {
            EXPECT_EQ(reply.body.value("code", ""), "model.providerNotAnswering");
            EXPECT_LT(took, kWhole) << "the quiet stream was not ended at its quiet bound";
        }
    }
}

}  // namespace
}  // namespace qorva::authoring
