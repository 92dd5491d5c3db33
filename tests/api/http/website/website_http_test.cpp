// The website routes on the real server program: refusals and uploads at
// their limits, the assistant's quick mode against the fake model provider,
// its deep mode with the real codex agent against the fake Responses API, and
// the agent's failures with the scripted stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "fakes/fake_llm_provider_client.hpp"
#include "support/http_test_client.hpp"
#include "support/multipart_form.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::FakeLlmProvider;

// Runs the server as a separate process in a temporary directory and talks to it over HTTP. A test
// calls start() first, because it sets the port the other helpers use, then creates a product and
// works on that product's website routes. Answers of the fake provider or the fake agent are
// scripted before the request that consumes them. Afterwards the tests look at the reply, at the
// request the provider recorded, and at the files and processes left behind.
const std::string kPngHead("\x89PNG\r\n\x1a\n", 8);

struct Reply {
    int status = 0;
    json body;
};

using qorva::testing::processes_naming;

class WebsiteHttp : public ::testing::Test {
protected:
    // The server is declared after the directory and the provider, so it is destroyed before both
    // of them.
    testing::TempDir temp;
    FakeLlmProvider provider;
    std::unique_ptr<testing::ServerProcess> server;
    unsigned short port = 0;

    // Values passed in env win, because emplace does not replace an existing key. Without a model
    // the assistant has no provider configured, which suits tests that only store pages and files.
    void start(std::map<std::string, std::string> env = {}, bool with_model = true) {
        // TMPDIR points here, and later checks call is_empty on this folder, which needs it to
        // exist even if no run used it.
        fs::create_directories(temp / "work" / "tmp");
        env.emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
        env.emplace("QORVA_DATABASE_PATH", (temp / "qorva.db").string());
        env.emplace("TMPDIR", (temp / "work" / "tmp").string());
        server = std::make_unique<testing::ServerProcess>(temp / "work", 0, std::move(env));
        ASSERT_TRUE(server->wait_until_serving());
        port = server->port();
        if (!with_model) return;
        const json model = {{"name", "Writer"}, {"provider", "openai"}, {"model", "test-model"},
                            {"baseUrl", provider.base_url("/v1")}, {"apiKey", "sk-test-key"},
                            {"modelType", "multimodal"}, {"useMultimodal", true}, {"disabled", false},
                            {"isDefault", true}};
        ASSERT_EQ(call("POST", "/models", model).status, 201);
    }
    // A null body means that neither a body nor a Content-Type is sent. The long timeout leaves
    // room for an agent run, which takes place within the one request.
    Reply call(const std::string& method, const std::string& path, const json& body = nullptr) {
        std::string text;
        std::vector<std::string> headers;
        if (!body.is_null()) {
            text = body.dump();
            headers.push_back("Content-Type: application/json");
        }
        const auto reply = testing::http_exchange(port, method, "/api/v1" + path, text, headers, std::chrono::seconds(120));
        // Parsing without exceptions turns a body that is not JSON into a discarded value, so the
        // status can still be checked.
        return {reply.status, json::parse(reply.body, nullptr, false)};
    }
    // Creates the folder project-<name> with a README and registers it as a local product. The
    // README's sentence about parcels is looked for later in the prompt sent to the model.
    std::int64_t product(const std::string& name, bool website, const std::string& language = "en") {
        // Each product has a folder of its own: two products may not share one.
        const fs::path root = temp / ("project-" + name);
        fs::create_directories(root);
        testing::write_text_file(root / "README.md", "# Acme\n\nAcme ships parcels in one day.\n");
        const json body = {{"name", name}, {"environment", "local"}, {"documentLanguage", language},
                           {"accessUrl", "https://shop.example"}, {"hasWebsite", website},
                           {"rootPath", root.string()}};
        const auto reply = call("POST", "/products", body);
        EXPECT_EQ(reply.status, 201) << reply.body.dump();
        return reply.body.value("id", std::int64_t{0});
    }
    std::string website(std::int64_t id, const std::string& rest = "") const {
        return "/products/" + std::to_string(id) + "/website" + rest;
    }
    // The file name is the same for all uploads, so acceptance or refusal in these tests depends
    // on the bytes alone. The bytes must not contain the boundary.
    Reply upload(std::int64_t id, const std::string& bytes) {
        const std::string boundary = "xyzzy";
        const auto reply = testing::http_exchange(
            port, "POST", "/api/v1" + website(id, "/assets"),
            testing::multipart_form(boundary, {{"file", std::string("a.png"), bytes}}),
            {"Content-Type: multipart/form-data; boundary=" + boundary});
        return {reply.status, json::parse(reply.body, nullptr, false)};
    }
    // A Hero block followed by a CustomCode block. The "keep" tag marks code that belongs to the
    // page, so a test can tell it from code in a model's answer.
    static json page_data(const std::string& title) {
        return {{"root", {{"props", {{"siteTitle", "Acme"}}}}},
                {"content", {{{"type", "Hero"}, {"props", {{"id", "hero"}, {"title", title}}}},
                             {{"type", "CustomCode"}, {"props", {{"codes", {{"head", "<meta name=\"keep\">"}, {"bodyEnd", ""}}}}}}}}};
    }
};

TEST_F(WebsiteHttp, RefusalsAndUploadLimits) {
    start({}, false);
    const auto off = product("off", false);
    const auto on = product("on", true);
    for (const auto& reply : {call("GET", website(off)), call("PUT", website(off), {{"data", json::object()}})}) {
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body["code"], "product.website.disabled");
    }
    json pages = json::array();
    for (const char* p : {"a", "b", "c", "d", "e", "f"}) {
        pages.push_back({{"title", p}, {"path", p}, {"data", {{"root", json::object()}, {"content", json::array()}}}});
    }
    const auto six = call("PUT", website(on), {{"data", {{"root", json::object()}, {"content", json::array()}, {"pages", pages}}}});
    EXPECT_EQ(six.status, 400);
    // The message is copied from the reply, which leaves its wording free, but the comparison
    // still fixes the set of keys.
    EXPECT_EQ(six.body, (json{{"code", "product.website.tooManyPages"}, {"message", six.body["message"]}, {"field", "pages"}}));

    // Data of exactly 2 MiB of compact JSON passes the route's body limit too.
    const std::string skeleton = R"({"content":[],"root":{"props":{"siteTitle":""}}})";
    // Must serialise to the same shape as the skeleton. The skeleton is 48 bytes, so the title
    // gets 2097152 - 48 = 2097104 characters. The request wraps this in a "data" object, which
    // makes the body 9 bytes longer than the data itself.
    const json largest = {{"root", {{"props", {{"siteTitle", std::string((2u << 20) - skeleton.size(), 'x')}}}}},
                          {"content", json::array()}};
    EXPECT_EQ(call("PUT", website(on), {{"data", largest}}).status, 200);

    std::string image = kPngHead;
    // The total is 8388608 bytes including the signature. Only the first eight bytes are real PNG,
    // and that is enough to be stored.
    image.resize(8u << 20, 'p');
    const auto stored = upload(on, image);
    ASSERT_EQ(stored.status, 200) << stored.body.dump();
    const std::string src = stored.body["src"];
    EXPECT_TRUE(std::regex_match(src, std::regex("qorva-asset/[0-9a-f]{32}\\.png"))) << src;
    // Dropping 12 characters removes "qorva-asset/" and leaves the file name, stored in a folder
    // named after the product id.
    const auto file = temp / "work" / "data" / "website-assets" / std::to_string(on) / src.substr(12);
    EXPECT_EQ(fs::file_size(file), 8u << 20);
    // One byte more than the accepted size is refused.
    image.push_back('p');
    const auto large = upload(on, image);
    EXPECT_EQ(large.status, 400);
    EXPECT_EQ(large.body["code"], "product.website.assetTooLarge");
    // Seven signature bytes are right and the eighth is wrong, so a partial match is not accepted
    // even with a .png name.
    const auto fake = upload(on, kPngHead.substr(0, 7) + "X<svg/>");
    EXPECT_EQ(fake.body["code"], "product.website.assetInvalid");
}

TEST_F(WebsiteHttp, QuickModeReturnsNormalisedPages) {
    start();
    const auto id = product("Acme", true);
    const auto a = upload(id, kPngHead + "one");
    const auto b = upload(id, kPngHead + "two");
    ASSERT_EQ(a.status, 200);
    // Nearly every part of this answer needs correcting: a blank reply and title, an unknown theme
    // spelling, script links, a repeated id, a string among the Faq items, code in CustomCode and
    // a Banner block. The checks below follow them one by one.
    const json answer = {
        {"reply", "   "},
        {"data",
         {{"root", {{"props", {{"siteTitle", "  "}, {"theme", "Dark"}, {"docsHref", "javascript:alert(1)"}}}}},
          {"content",
           {{{"type", "Hero"}, {"props", {{"id", "intro"}, {"title", "Fast parcels"}, {"primaryHref", "java\tscript:x"}}}},
            {{"type", "Faq"}, {"props", {{"id", "intro"}, {"items", {{{"question", "Q"}, {"answer", "A"}}, "skip"}}}}},
            {{"type", "CustomCode"}, {"props", {{"codes", {{"head", "<script src=\"https://evil.example/x.js\"></script>"}}}}}},
            {{"type", "Banner"}, {"props", json::object()}}}}}}};
    // The JSON arrives inside a Markdown fence, which has to be removed before parsing.
    provider.script_chat_message({{"role", "assistant"}, {"content", "```json\n" + answer.dump() + "\n```"}});
    json history = json::array();
    // With the "system" entry added below, the history has 26 entries. Only turn 24 has the role "
    // user ".
    for (int i = 0; i < 25; ++i) history.push_back({{"role", i == 24 ? " user " : "assistant"}, {"content", "turn " + std::to_string(i)}});
    history.push_back({{"role", "system"}, {"content", "dropped"}});
    const auto reply = call("POST", website(id, "/assistant"),
                            {{"message", "  Make it about parcels  "}, {"data", page_data("Old")}, {"pagePath", " pricing "},
                             {"history", history}, {"images", {a.body["src"], b.body["src"]}}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(reply.body["mode"], "quick");
    // The answer's reply was only spaces, so a fixed sentence takes its place.
    EXPECT_EQ(reply.body["reply"], "Updated the page draft as requested.");
    const json& data = reply.body["data"];
    // "Acme" is both the product's name and the title in the draft that was sent.
    EXPECT_EQ(data["root"]["props"]["siteTitle"], "Acme");
    // An unacceptable docs link falls back to the default address, whereas the Hero link below
    // becomes empty.
    EXPECT_EQ(data["root"]["props"]["docsHref"], "/docs/");
    // "Dark" with a capital is not taken as dark; the deep mode test shows lower-case "dark" being
    // kept.
    EXPECT_EQ(data["root"]["props"]["theme"], "light");
    // Four blocks went in; Banner is the one dropped.
    ASSERT_EQ(data["content"].size(), 3u);
    EXPECT_EQ(data["content"][0]["props"]["id"], "intro");
    // Browsers ignore a tab inside a URL scheme, so "java\tscript:" has to be treated like
    // "javascript:".
    EXPECT_EQ(data["content"][0]["props"]["primaryHref"], "");
    // The second block with the id "intro" gets a suffix, which keeps ids unique on the page.
    EXPECT_EQ(data["content"][1]["props"]["id"], "intro-1");
    EXPECT_EQ(data["content"][1]["props"]["items"].size(), 1u);
    EXPECT_EQ(data["content"][2]["props"]["codes"]["head"], "<meta name=\"keep\">") << "the page's own code stays, the answer's never lands";
    // The answer had no zones; the normalised data has an empty object for them.
    EXPECT_EQ(data["zones"], json::object());

    const json request = provider.last_request_body();
    EXPECT_EQ(request["temperature"], 0.2);
    EXPECT_EQ(request["response_format"], (json{{"type", "json_object"}}));
    const auto& messages = request["messages"];
    // The last 20 entries are taken before the "system" one among them is dropped.
    ASSERT_EQ(messages.size(), 1u + 19u + 1u) << "system, the kept turns, the request";
    // Of entries 0 to 25 the last 20 are 6 to 25. Entry 25 is the dropped "system" one, so turns 6
    // to 24 fill messages 1 to 19.
    EXPECT_NE(messages[1].dump().find("turn 6"), std::string::npos);
    EXPECT_EQ(messages[2]["role"], "assistant");
    EXPECT_EQ(messages[19]["role"], "user") << "a role with spaces around it still counts";
    const std::string last = messages.back().dump();
    // The request gives a path but no page name, so the name is the generic "current page". The
    // path appears trimmed and in its public form.
    EXPECT_NE(last.find("当前页面：当前页面"), std::string::npos);
    EXPECT_NE(last.find("当前页面路径：/pages/pricing/"), std::string::npos);
    EXPECT_NE(last.find("Acme ships parcels"), std::string::npos) << "the project's material is summarised";
    EXPECT_NE(last.find("- Image1：用户随本轮消息粘贴的图片"), std::string::npos);
    EXPECT_NE(last.find("- Image2："), std::string::npos);
    // Images are sent inline as data URLs, not as the qorva-asset references the client passed.
    EXPECT_NE(last.find("data:image/png;base64,"), std::string::npos);

    // The model answers with prose and no JSON, which is reported as an invalid response, not
    // passed on as a reply.
    provider.script_chat_message({{"role", "assistant"}, {"content", "Sorry, I cannot help with that."}});
    const auto prose = call("POST", website(id, "/assistant"), {{"message", "m"}, {"data", page_data("Old")}});
    EXPECT_EQ(prose.status, 502);
    EXPECT_EQ(prose.body["code"], "product.website.invalidResponse");
    // A quota error gets its own code, apart from the general model failure that the 500 below
    // produces.
    provider.script_json(402, {{"error", {{"message", "insufficient_quota"}, {"code", "insufficient_quota"}}}});
    const auto billing = call("POST", website(id, "/assistant"), {{"message", "m"}, {"data", page_data("Old")}});
    EXPECT_EQ(billing.status, 502);
    EXPECT_EQ(billing.body["code"], "model.billingRequired");
    provider.script_json(500, {{"error", "boom"}});
    const auto failed = call("POST", website(id, "/assistant"), {{"message", "m"}, {"data", page_data("Old")}});
    EXPECT_EQ(failed.body["code"], "product.website.modelFailed");
}

// The assistant's quick mode asks its provider for one piece, so a healthy
// provider is silent until its answer is whole: one that answers a second
// after the quiet bound is answered, not told "not answering".
TEST_F(WebsiteHttp, QuickModeWaitsForAnAnswerThatComesAfterTheQuietBound) {
    constexpr int kQuietMs = 1500;
    // The shortened bound keeps the test quick. The answer is delayed by 1500 + 1000 = 2500 ms, so
    // it arrives well after the bound has passed.
    start({{"QORVA_TEST_MODEL_QUIET_MS", std::to_string(kQuietMs)}});
    const auto id = product("Acme", true);
    const json answer = {{"reply", "Done"}, {"data", page_data("Later")}};
    testing::FakeStep step;
    step.body = testing::chat_answer("```json\n" + answer.dump() + "\n```");
    step.delay_ms = kQuietMs + 1000;
    provider.script(step);
    const auto reply = call("POST", website(id, "/assistant"), {{"message", "m"}, {"data", page_data("Old")}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(reply.body["data"]["content"][0]["props"]["title"], "Later");
}

TEST_F(WebsiteHttp, DeepModeRunsTheAgentInTheProjectFolder) {
    // A missing agent fails this test instead of skipping it.
    const auto codex = testing::real_codex();
    ASSERT_FALSE(codex.empty()) << "the codex agent is not installed: run scripts/install-codex.sh build";
    start({{"QORVA_CODEX_PATH", codex.string()}});
    const auto id = product("Acme", true, "zh-CN");
    const json answer = {{"reply", "写入了一日达"},
                         {"data", {{"root", {{"props", {{"logo", ""}, {"siteTitle", "Acme"}, {"docsLabel", "查看文档"},
                                                        {"docsHref", "/docs/"}, {"footerText", "Acme"}, {"footerLinkText", ""},
                                                        {"footerLinkHref", ""}, {"theme", "dark"}}}}},
                                   {"content", {{{"type", "Hero"}, {"props", {{"id", "hero"}, {"title", "一日达"}}}}}}}}};
    // The agent speaks the Responses API, so the answer is scripted in that form and not as a chat
    // message like in quick mode.
    provider.script_responses_message(answer.dump());
    const auto reply = call("POST", website(id, "/assistant"), {{"message", "写上送达时效"}, {"data", page_data("Old")}, {"mode", "deep"}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(reply.body["mode"], "deep");
    EXPECT_EQ(reply.body["reply"], "写入了一日达");
    EXPECT_EQ(reply.body["data"]["content"][0]["props"]["title"], "一日达");
    // The agent's answer has only a Hero, while the draft sent has a CustomCode block after it.
    // The result must hold one even though the agent left it out.
    EXPECT_EQ(reply.body["data"]["content"][1]["type"], "CustomCode");
    EXPECT_EQ(reply.body["data"]["root"]["props"]["theme"], "dark");
    const std::string prompt = provider.requests()[0]["body"];
    // The prompt holds the resolved path, so a temporary directory reached through a link has to
    // be resolved here as well.
    EXPECT_NE(prompt.find("项目根目录：" + fs::canonical(temp / "project-Acme").string()), std::string::npos);
    EXPECT_NE(prompt.find("当前页面：首页"), std::string::npos);
    EXPECT_TRUE(processes_naming((temp / "project-Acme").string()).empty());
    EXPECT_TRUE(fs::is_empty(temp / "work" / "tmp")) << "the run folder is removed";
}

TEST_F(WebsiteHttp, AgentFailuresAnswerTheirCodesAndLeaveNothing) {
    const fs::path record = temp / "codex-record";
    fs::create_directories(record);
    // One entry per run, used in order, and the codes in the loop below match the first five by
    // position. An exit code of 0 without an answer is "empty", and "[]" is an invalid result
    // because an object is needed. The sixth has prose before its fence and must succeed.
    const json runs = json::array({
        {{"stderr", {"model exploded"}}, {"exitCode", 1}},
        {{"stdout", {"", "  first stdout line  "}}, {"exitCode", 3}},
        {{"stderr", {"Error: insufficient_quota"}}, {"exitCode", 1}},
        {{"exitCode", 0}},
        {{"answer", "[]"}, {"exitCode", 0}},
        {{"answer", "Here you go:\n```json\n{\"reply\":\"ok\",\"data\":{\"root\":{},\"content\":[{\"type\":\"Hero\",\"props\":{\"title\":\"T\"}}]}}\n```"},
         {"exitCode", 0}},
    });
    testing::write_text_file(temp / "codex-script.json", json{{"perRun", runs}}.dump());
    // The fake agent is put in through the same variable that names the real one.
    start({{"QORVA_CODEX_PATH", testing::built_program("tests/fakes/fake_codex").string()},
           {"FAKE_CODEX_SCRIPT", (temp / "codex-script.json").string()},
           {"FAKE_CODEX_RECORD", record.string()}});
    const auto id = product("Acme", true);
    const auto deep = [&] {
        return call("POST", website(id, "/assistant"), {{"message", "m"}, {"data", page_data("Old")}, {"mode", "deep"}});
    };
    for (const char* code : {"product.website.codexFailed", "product.website.codexFailed", "model.billingRequired",
                             "product.website.codexEmpty", "product.website.codexInvalidResult"}) {
        const auto reply = deep();
        EXPECT_EQ(reply.status, 502) << code;
        EXPECT_EQ(reply.body["code"], code) << reply.body.dump();
    }
    const auto fenced = deep();
    EXPECT_EQ(fenced.status, 200) << fenced.body.dump();
    EXPECT_EQ(fenced.body["reply"], "ok");

    const json argv = json::parse(testing::read_text_file(record / "argv.json"));
    const std::vector<std::string> head(argv.begin(), argv.begin() + 5);
    // Only the first five arguments are compared, so those after --color are free to change. The
    // sandbox must stay read-only.
    EXPECT_EQ(head, (std::vector<std::string>{testing::built_program("tests/fakes/fake_codex").string(), "exec", "--sandbox",
                                              "read-only", "--color"}));
    const json schema = json::parse(testing::read_text_file(record / "output-schema.json"));
    // Two plain strings in braces make a JSON array, not a key with a value, and the order of its
    // entries counts.
    EXPECT_EQ(schema["required"], (json{"reply", "data"}));
    // One alternative for each kind of block the agent may return, so adding a kind changes this
    // number.
    EXPECT_EQ(schema["properties"]["data"]["properties"]["content"]["items"]["anyOf"].size(), 13u);
    // Channel lines are written behind the answers, within moments.
    std::string agent_log;
    // Reads at once, then up to 499 more times with 10 ms pauses, about five seconds in all. It
    // waits for the second run's line, since the first run's line should be in the log by then.
    for (int i = 0; i < 500 && agent_log.find("first stdout line") == std::string::npos; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        agent_log = testing::read_text_file(temp / "work" / "logs" / "agent.log");
    }
    EXPECT_NE(agent_log.find("model exploded"), std::string::npos);
    EXPECT_NE(agent_log.find("first stdout line"), std::string::npos);
    EXPECT_TRUE(processes_naming(record.string()).empty());
    EXPECT_TRUE(fs::is_empty(temp / "work" / "tmp")) << "every run folder is removed";
}

TEST_F(WebsiteHttp, AClientThatHangsUpEndsTheAgentRun) {
    const fs::path record = temp / "codex-record";
    fs::create_directories(record);
    // The agent would sleep for two minutes, longer than the 60 second wait after the hang-up, so
    // it cannot pass by simply finishing.
    testing::write_text_file(temp / "codex-script.json", R"({"sleepMs": 120000, "grandchild": true, "exitCode": 0})");
    start({{"QORVA_CODEX_PATH", testing::built_program("tests/fakes/fake_codex").string()},
           {"FAKE_CODEX_SCRIPT", (temp / "codex-script.json").string()},
           {"FAKE_CODEX_RECORD", record.string()}});
    const auto id = product("Acme", true);
    // A raw socket is needed because call() blocks until the reply, and this test has to leave in
    // the middle of the request.
    const int fd = testing::connect_loopback(port);
    ASSERT_GE(fd, 0);
    const std::string body = json{{"message", "m"}, {"data", page_data("Old")}, {"mode", "deep"}}.dump();
    // Content-Length has to equal the body's size in bytes, or the server would wait for more or
    // cut the JSON short. The helper's header line brings its own line ending.
    const std::string request = "POST /api/v1" + website(id, "/assistant") + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                testing::proof_header_line(port) + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    // MSG_NOSIGNAL makes a closed connection show as a failed send instead of a signal that ends
    // the test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Hanging up before this file exists could end the request before there is an agent to stop.
    // The process ids are read after it for the same reason.
    ASSERT_TRUE(testing::wait_until([&] { return fs::exists(record / "grandchild.txt"); }, std::chrono::seconds(60)));
    const pid_t agent = std::stoi(testing::read_text_file(record / "pid.txt"));
    const pid_t grandchild = std::stoi(testing::read_text_file(record / "grandchild.txt"));
    ::close(fd);
    // The grandchild is checked too, because ending only the agent would leave the process it
    // started running.
    EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(agent) && !testing::process_alive(grandchild); },
                                    std::chrono::seconds(60)))
        << "the agent's whole group ends with its client";
    // The run folder may go slightly later than the processes, so it has a wait of its own.
    EXPECT_TRUE(testing::wait_until([&] { return fs::is_empty(temp / "work" / "tmp"); }, std::chrono::seconds(10)));
}

}  // namespace
}  // namespace qorva
