// Outline generation and adjustment end to end: the real server program on
// a loopback port runs the real codex agent (installed by
// scripts/install-codex.sh, or named by QORVA_CODEX_PATH) against the fake
// model provider; the scripted stand-in of codex covers the failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "fakes/fake_llm_provider_client.hpp"
#include "services/outline/outline_test_support.hpp"
#include "services/outline/versions/document_store.hpp"
#include "support/server_process.hpp"
#include "tests/api/ws/ws_client.hpp"
#include "support/http_test_client.hpp"
#include "support/test_support.hpp"

namespace qorva::outline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::FakeLlmProvider;
using qorva::testing::TempDir;
using qorva::testing::WsTestClient;
using testing::document_with;
using testing::home;
using testing::node;

using qorva::testing::real_codex;

// The parsed form of one HTTP answer. The tests check the status first and print the body when it
// is not the expected one.
struct Reply {
    int status = 0;
    json body;
};

// The Content-Type header goes out only when there is a body, so a GET or an empty POST is sent
// without it. The call blocks until the whole reply has arrived, for a generation that means until
// the outline is saved or refused.
Reply http(unsigned short port, const std::string& method, const std::string& target, const std::string& body = "") {
    // A generation runs the agent inside the request.
    const auto reply = qorva::testing::http_exchange(
        port, method, target, body, body.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Content-Type: application/json"},
        std::chrono::seconds(180));
    // With exceptions switched off, a reply that is not JSON becomes a discarded value instead of
    // throwing here, so the caller still gets the status to check.
    return {reply.status, json::parse(reply.body, nullptr, false)};
}

// The server program with the environment these tests need around the agent.
class Server {
public:
    // Fills in the environment, starts the program and returns once it is serving. The folder for
    // TMPDIR is created first, because the environment handed to the program points there.
    Server(const fs::path& workdir, std::map<std::string, std::string> env) {
        fs::create_directories(workdir / "tmp");
        // emplace leaves a key alone that the caller has already set. The test of an agent that
        // cannot start relies on this: its own PATH stays in force and this default is dropped.
        env.emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
        env.emplace("QORVA_DATABASE_PATH", (workdir / "data/qorva.sqlite").string());
        // The agent refuses a home folder under the temporary folder.
        env.emplace("TMPDIR", (workdir / "tmp").string());
        process_ = std::make_unique<qorva::testing::ServerProcess>(workdir, 0, std::move(env));
        // Throwing ends the test as failed at this point; going on would only give a row of failed
        // requests that hide the cause.
        if (!process_->wait_until_serving()) throw std::runtime_error("the server did not start");
    }
    unsigned short port() const { return process_->port(); }

private:
    // Held by pointer because the process can be constructed only after the folder exists and the
    // environment is complete, which happens in the constructor body.
    std::unique_ptr<qorva::testing::ServerProcess> process_;
};

// Builds one module as the model would answer it, three levels deep: module_answer("Orders") gives
// Orders, below it "Orders records", below that "Create a Orders record". A given id goes to the
// module alone; the feature and the scenario carry null and so claim no existing node.
json module_answer(const std::string& name, std::optional<std::int64_t> id = std::nullopt) {
    // The additional pair of braces around the feature and the scenario makes an array with one
    // object in it. With one pair less, the same members would form a plain object and no longer a
    // list.
    return {{"name", name},
            {"summary", name + " area"},
            {"documentKind", "user"},
            {"existingNodeId", id ? json(*id) : json(nullptr)},
            {"features",
             {{{"name", name + " records"},
               {"summary", "Keep " + name},
               {"documentKind", "user"},
               {"existingNodeId", nullptr},
               {"scenarios",
                {{{"name", "Create a " + name + " record"},
                  {"summary", "Add one"},
                  {"documentKind", "user"},
                  {"existingNodeId", nullptr},
                  {"sourceItemIds", json::array()}}}}}}}};
}

// Reads one level only, in the order of the list; titles of children are not included.
std::vector<std::string> titles_of(const json& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes) out.push_back(node["title"]);
    return out;
}

// Searches depth first and returns a pointer into the given JSON, or null when no level has the
// id. The pointer is good only as long as that JSON lives and is not changed, so never pass a
// temporary.
const json* find_node(const json& nodes, std::int64_t id) {
    for (const auto& node : nodes) {
        if (node["id"] == id) return &node;
        if (const auto* found = find_node(node["children"], id)) return found;
    }
    return nullptr;
}

// Gives each test its own folder, database and fake provider, with three products that differ in
// their project folder. The server is not started here, because each test needs its own
// environment and some must store an outline before it starts.
class OutlineAgentHttp : public ::testing::Test {
protected:
    // The database is filled before a server program exists, so the products are there at its
    // first request.
    OutlineAgentHttp() {
        fs::create_directories(dir_ / "data");
        fs::create_directories(dir_ / "project");
        qorva::testing::write_text_file(dir_ / "project/README.md", "# Rental\nCustomers rent tools and manage orders.\n");
        // A local on purpose: it is destroyed when the constructor ends, before the server program
        // opens the same database file. It needs the data folder created above.
        testing::OutlineState seed(dir_, "data/qorva.sqlite");
        product_ = seed.add_product(dir_ / "docs", "en", false, (dir_ / "project").string());
        no_root_ = seed.add_product(dir_ / "docs-none", "en", false, std::nullopt);
        // This folder is never created, so the product has a project root on record that does not
        // exist on disk.
        gone_root_ = seed.add_product(dir_ / "docs-gone", "en", false, (dir_ / "deleted-folder").string());
    }

    std::string base(std::int64_t product) const {
        return "/api/v1/generation/products/" + std::to_string(product) + "/outline";
    }

    // Registers the default model through the API and points it at the fake provider. Without a
    // key the apiKey member is left out altogether, which gives a model that exists but cannot be
    // used. The ASSERT returns from this helper only; the calling test goes on with a failure
    // recorded.
    void add_model(const Server& server, std::optional<std::string> key) {
        json body = {{"name", "Agent model"},  {"provider", "openai"},   {"model", "test-model"},
                     {"baseUrl", provider_.base_url("/v1")}, {"modelType", "multimodal"}, {"useMultimodal", true},
                     {"disabled", false},      {"isDefault", true}};
        if (key) body["apiKey"] = *key;
        const auto reply = http(server.port(), "POST", "/api/v1/models", body.dump());
        ASSERT_EQ(reply.status, 201) << reply.body.dump();
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The caller
    // therefore has to ask HasFailure() and return by itself when the agent is missing.
    std::map<std::string, std::string> real_agent_env() {
        const auto codex = real_codex();
        EXPECT_FALSE(codex.empty()) << "the codex agent is not installed: run scripts/install-codex.sh build";
        return {{"QORVA_CODEX_PATH", codex.string()}};
    }

    // The folder and the provider are fixture members while each Server is a local of a test body,
    // so the server is destroyed first and never outlives the files and the endpoint it uses.
    TempDir dir_;
    FakeLlmProvider provider_;
    std::int64_t product_ = 0;
    std::int64_t no_root_ = 0;
    std::int64_t gone_root_ = 0;
};

TEST_F(OutlineAgentHttp, TheRealAgentReadsTheProjectAndTheDraftHoldsTheProvidersModules) {
    const auto codex = real_agent_env();
    // Without the agent, the steps below would fail one after another and bury the message that
    // says how to install it.
    if (HasFailure()) return;
    Server server(dir_.path(), codex);
    add_model(server, "sk-test-key");

    const json answer = {{"removeExistingNodeIds", json::array()},
                         {"modules", {module_answer("Orders"), module_answer("首页概览"), module_answer("Tools")}}};
    // Two replies are queued and used up in order: the first makes the agent run a command, the
    // second is its final answer. That is why exactly two requests are expected further down.
    provider_.script_responses_shell_call("call_1", "cat README.md");
    provider_.script_responses_message(answer.dump());

    const auto reply = http(server.port(), "POST", base(product_) + "/generate-from-project");
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    EXPECT_EQ(reply.body["document"]["status"], "draft");
    // The home node, then the modules the provider returned; the page-frame module is gone.
    EXPECT_EQ(titles_of(reply.body["nodes"]), (std::vector<std::string>{"Home", "Orders", "Tools"}));
    // Index 1 is Orders, since Home takes index 0. From there the path goes through its only
    // feature to the only scenario.
    EXPECT_EQ(reply.body["nodes"][1]["children"][0]["children"][0]["title"], "Create a Orders record");

    const auto requests = provider_.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both requests must carry the settings of the registered model: the path is its base URL
    // ending in /v1 plus /responses, the key arrives as a bearer token, and the model name is
    // unchanged.
    for (const auto& request : requests) {
        EXPECT_EQ(request["target"], "/v1/responses");
        EXPECT_EQ(request["headers"]["authorization"], "Bearer sk-test-key");
        EXPECT_EQ(json::parse(request["body"].get<std::string>())["model"], "test-model");
    }
    const auto first = json::parse(requests[0]["body"].get<std::string>());
    // The prompt is taken from the last input item, so items the agent puts in front of it do not
    // matter.
    const auto prompt = first["input"].back()["content"][0]["text"].get<std::string>();
    EXPECT_NE(prompt.find("项目名称：Product 1"), std::string::npos);
    EXPECT_NE(prompt.find("## Linux 命令执行"), std::string::npos);
    // Two plain strings in braces make a JSON array, and arrays compare in order, so this also
    // fixes the order of the two required members.
    EXPECT_EQ(first["text"]["format"]["schema"]["required"], (json{"removeExistingNodeIds", "modules"}));
    // The shell call ran in the project folder and its output went back to the model.
    const auto second = requests[1]["body"].get<std::string>();
    EXPECT_NE(second.find("Customers rent tools and manage orders."), std::string::npos);

    // Read back with a new request to prove that the answer shows what was stored and not just a
    // result held in memory.
    const auto stored = http(server.port(), "GET", base(product_));
    EXPECT_EQ(stored.body["nodes"], reply.body["nodes"]);
}

TEST_F(OutlineAgentHttp, TheWebSocketCommandStreamsProgressAndEndsWithTheOutline) {
    const auto codex = real_agent_env();
    if (HasFailure()) return;
    Server server(dir_.path(), codex);
    add_model(server, "sk-test-key");
    // One reply without a shell call: the agent is done after its first request.
    provider_.script_responses_message(json{{"removeExistingNodeIds", json::array()}, {"modules", {module_answer("Orders")}}}.dump());

    // The 180000 milliseconds match the 180 seconds that http() allows, as the agent runs just as
    // long here.
    WsTestClient client(server.port(), WsTestClient::Options{{}, 0, std::chrono::milliseconds(180000)});
    client.send_text(json{{"type", "outline.generate"}, {"requestId", "g1"}, {"productId", product_}, {"notes", "Focus on orders"}}.dump());
    std::vector<std::string> codes;
    json completed;
    // Reads messages until the job ends. The codes are collected in the order of arrival, which
    // the check for the last one depends on.
    for (;;) {
        const auto message = json::parse(client.read_text());
        const std::string type = message["type"];
        // Messages of other kinds can arrive on the same socket; they are skipped before the
        // request id is compared.
        if (!type.starts_with("outline.")) continue;
        EXPECT_EQ(message["requestId"], "g1");
        if (type == "outline.event" && message["event"].contains("textI18n")) codes.push_back(message["event"]["textI18n"]["code"]);
        // FAIL returns from the test body, so a failed job ends the loop instead of leaving it
        // waiting for a completion that will not come.
        if (type == "outline.failed") FAIL() << message.dump();
        if (type == "outline.completed") {
            completed = message;
            break;
        }
    }
    EXPECT_EQ(titles_of(completed["outline"]["nodes"]), (std::vector<std::string>{"Home", "Orders"}));
    for (const char* code : {"outline.preparing", "outline.readingMaterials", "outline.startingAgent",
                             "outline.scanDocumentsOnly", "outline.agentSessionStarted", "outline.agentTurnCompleted",
                             "outline.saving"}) {
        // Each code has to occur at least once; their order is left open, and further codes in
        // between are allowed.
        EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
    }
    EXPECT_EQ(codes.back(), "outline.saving");
    const auto prompt = provider_.last_request_body()["input"].back()["content"][0]["text"].get<std::string>();
    EXPECT_NE(prompt.find("Focus on orders"), std::string::npos);
}

TEST_F(OutlineAgentHttp, AScopedAdjustmentChangesOnlyItsScopeAndKeepsTheUsersConcurrentEdits) {
    const auto codex = real_agent_env();
    if (HasFailure()) return;
    // Two separate branches: 10, 11, 12 are inside the later scope and 20, 21, 22 outside it. The
    // outline is written straight to the docs folder before the server starts.
    save_outline_document({dir_ / "docs", product_},
                          document_with(1, product_,
                                        {home(1), node(10, std::nullopt, 1, "Orders", "section", 1),
                                         node(11, 10, 0, "Order records", "section", 2),
                                         node(12, 11, 0, "Old task", "section", 3),
                                         node(20, std::nullopt, 2, "Tools", "section", 1),
                                         node(21, 20, 0, "Tool list", "section", 2),
                                         node(22, 21, 0, "Browse tools", "section", 3)}));
    Server server(dir_.path(), codex);
    add_model(server, "sk-test-key");
    // The answer keeps 10 and 11, drops 12 and also claims node 21, which belongs to the other
    // branch. This last claim must not be followed, or an adjustment of Orders would pull a node
    // out of Tools.
    const json adjusted = {
        {"removeExistingNodeIds", {12}},
        {"node",
         {{"title", "Orders and returns"},
          {"summary", "Orders"},
          {"documentKind", "user"},
          {"existingNodeId", 10},
          {"children",
           {{{"title", "Order records"},
             {"summary", ""},
             {"documentKind", "user"},
             {"existingNodeId", 11},
             {"children", {{{"title", "Return an order"}, {"summary", "Send it back"}, {"documentKind", "user"},
                            {"existingNodeId", 21}, {"children", json::array()}}}}}}}}}};
    // The held reply keeps the job open until release() is called. That makes the time for the
    // user's edits certain instead of a matter of luck.
    provider_.script_responses_message(adjusted.dump(), /*hold=*/true);

    WsTestClient client(server.port(), WsTestClient::Options{{}, 0, std::chrono::milliseconds(180000)});
    client.send_text(json{{"type", "outline.generate"}, {"requestId", "a1"}, {"productId", product_}, {"scopeNodeId", 10}}.dump());
    // While the agent waits for its model, the user edits the outline outside the scope.
    for (int i = 0; i < 1500 && provider_.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // The loop above waits at most 1500 times 40 ms, one minute. A request at the provider proves
    // that the job is under way, so the edits that follow really fall into its run.
    ASSERT_FALSE(provider_.requests().empty());
    // As the editor saves: from the node as it was loaded.
    std::string loaded_at;
    {
        // Looking at the top level is enough here, because node 20 has no parent.
        const json outline = http(server.port(), "GET", base(product_)).body;
        for (const auto& node : outline["nodes"]) {
            if (node["id"] == 20) loaded_at = node.value("updatedAt", "");
        }
    }
    ASSERT_EQ(http(server.port(), "PATCH", base(product_) + "/nodes/20",
                   json{{"title", "Tools by the user"}, {"baseUpdatedAt", loaded_at}}.dump())
                  .status,
              200);
    // This node did not exist when the job began. It can survive only if the answer is merged into
    // the outline as stored at the end, not written back from the state the job started with.
    const auto created = http(server.port(), "POST", base(product_) + "/nodes", json{{"title", "Hand-made"}, {"parentId", 21}}.dump());
    ASSERT_EQ(created.status, 200);
    // Released only after both edits were acknowledged; earlier, the merge could finish before
    // them and the test would prove nothing.
    provider_.release();

    json completed;
    for (;;) {
        const auto message = json::parse(client.read_text());
        if (message["type"] == "outline.failed") FAIL() << message.dump();
        if (message["type"] == "outline.completed") {
            completed = message["outline"];
            break;
        }
    }
    // A reference into completed, which is not changed any more, so the pointers from find_node
    // stay valid to the end of the test.
    const auto& nodes = completed["nodes"];
    EXPECT_EQ(completed["document"]["status"], "draft");
    EXPECT_EQ((*find_node(nodes, 10))["title"], "Orders and returns");
    // The answer gave node 10 another title, so it keeps its id and is marked as modified.
    EXPECT_EQ((*find_node(nodes, 10))["changeKind"], "modified");
    EXPECT_EQ(find_node(nodes, 12), nullptr);  // removed by the answer, no chapter: deleted
    const auto* records = find_node(nodes, 11);
    // Has to be fatal, as the next lines dereference the pointer.
    ASSERT_NE(records, nullptr);
    ASSERT_EQ((*records)["children"].size(), 1u);
    // It named a node outside its scope: a new node, the outside one untouched.
    EXPECT_EQ((*records)["children"][0]["title"], "Return an order");
    // The title came from the answer but the id did not: 21 stays with "Tool list", and the child
    // gets an id of its own.
    EXPECT_NE((*records)["children"][0]["id"], 21);
    EXPECT_EQ((*find_node(nodes, 20))["title"], "Tools by the user");
    EXPECT_EQ((*find_node(nodes, 21))["title"], "Tool list");
    EXPECT_EQ((*find_node(nodes, 22))["title"], "Browse tools");
    const auto tool_list = *find_node(nodes, 21);
    // The stored child stays first and the one made by hand follows it, so the merge neither
    // dropped nor reordered the children outside the scope.
    EXPECT_EQ(titles_of(tool_list["children"]), (std::vector<std::string>{"Browse tools", "Hand-made"}));
}

// One outline job per product: while the agent of the first waits for its
// model, every other start of that product is refused, however it comes.
TEST_F(OutlineAgentHttp, ASecondStartWhileAGenerationRunsIsRefusedUntilTheFirstEnds) {
    const auto codex = real_agent_env();
    if (HasFailure()) return;
    // Node 10 has to exist so that the later scoped start names a valid scope and can be refused
    // only because of the running job.
    save_outline_document({dir_ / "docs", product_},
                          document_with(1, product_, {home(1), node(10, std::nullopt, 1, "Orders", "section", 1)}));
    Server server(dir_.path(), codex);
    add_model(server, "sk-test-key");
    // The answer names no existing node: merged twice, it would add its module twice.
    const auto answer = json{{"removeExistingNodeIds", json::array()}, {"modules", {module_answer("Tools")}}}.dump();
    // Held so that the first job is certain to be still running while the other starts are tried.
    provider_.script_responses_message(answer, /*hold=*/true);

    WsTestClient client(server.port(), WsTestClient::Options{{}, 0, std::chrono::milliseconds(180000)});
    client.send_text(json{{"type", "outline.generate"}, {"requestId", "first"}, {"productId", product_}}.dump());
    // Waits up to a minute until the agent has asked its model. Trying earlier could let another
    // start win the race and become the first one.
    for (int i = 0; i < 1500 && provider_.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_EQ(provider_.requests().size(), 1u);

    const auto refused = http(server.port(), "POST", base(product_) + "/generate-from-project");
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body, (json{{"code", "outline.generationRunning"}, {"message", "Outline generation running."}}));
    // Sent on the same socket as the running job, so the answers of three requests come in mixed
    // and are told apart by their request id.
    client.send_text(json{{"type", "outline.generate"}, {"requestId", "again"}, {"productId", product_}}.dump());
    client.send_text(
        json{{"type", "outline.generate"}, {"requestId", "scoped"}, {"productId", product_}, {"scopeNodeId", 10}}.dump());
    std::map<std::string, json> failed;
    // Keyed by request id, the map reaches two entries when both starts were refused. A completion
    // at this point would mean that one of them had run, since the first is still held.
    while (failed.size() < 2) {
        const auto message = json::parse(client.read_text());
        if (message["type"] == "outline.completed") FAIL() << message.dump();
        if (message["type"] == "outline.failed") failed[message["requestId"]] = message["error"];
    }
    for (const auto& id : {"again", "scoped"}) {
        EXPECT_EQ(failed[id], (json{{"code", "outline.generationRunning"}, {"message", "Outline generation running."}})) << id;
    }
    // Another product is not held up by this one.
    EXPECT_EQ(http(server.port(), "POST", base(no_root_) + "/generate-from-project").body["code"],
              "outline.projectRootRequired");
    EXPECT_EQ(provider_.requests().size(), 1u);  // no second agent was started

    provider_.release();
    for (;;) {
        const auto message = json::parse(client.read_text());
        if (message["requestId"] != "first") continue;
        if (message["type"] == "outline.failed") FAIL() << message.dump();
        if (message["type"] == "outline.completed") {
            const auto titles = titles_of(message["outline"]["nodes"]);
            // One "Tools" proves a single merge; a second run with this answer would have made it
            // two.
            EXPECT_EQ(std::count(titles.begin(), titles.end(), "Tools"), 1) << message["outline"].dump();
            break;
        }
    }
    // Once the first has ended, a start runs again.
    provider_.script_responses_message(answer);
    // The reply queued for this run is not held, so the request returns by itself. The provider
    // still counts from the beginning, which gives two requests: one for the first job and one for
    // this.
    const auto next = http(server.port(), "POST", base(product_) + "/generate-from-project");
    ASSERT_EQ(next.status, 200) << next.body.dump();
    EXPECT_EQ(provider_.requests().size(), 2u);
}

TEST_F(OutlineAgentHttp, ProjectAndModelChecksComeBeforeTheAgent) {
    Server server(dir_.path(), {{"QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string()},
                                {"FAKE_CODEX_RECORD", (dir_ / "record").string()}});
    fs::create_directories(dir_ / "record");
    // Joins status and code into one text such as "400 model.apiKeyRequired". A reply without a
    // code member gives the status and a blank, which matches no expectation.
    const auto code = [&](std::int64_t product) {
        const auto reply = http(server.port(), "POST", base(product) + "/generate-from-project");
        return std::to_string(reply.status) + " " + reply.body.value("code", std::string());
    };
    // Asked before any model exists, so the missing project root must be found before the model is
    // looked at.
    EXPECT_EQ(code(no_root_), "400 outline.projectRootRequired");
    add_model(server, std::nullopt);
    // The model has no key by now, yet the missing folder is reported first. Only the product with
    // a real folder gets as far as the key check in the next line.
    EXPECT_EQ(code(gone_root_), "400 outline.projectRootUnavailable");
    EXPECT_EQ(code(product_), "400 model.apiKeyRequired");
    EXPECT_EQ(code(9999), "404 product.notFound");
    EXPECT_FALSE(fs::exists(dir_ / "record/pid.txt"));  // no agent was started
}

TEST_F(OutlineAgentHttp, AgentFailuresLeaveTheStoredOutlineAndNoProcessBehind) {
    save_outline_document({dir_ / "docs", product_},
                          document_with(1, product_, {home(1), node(10, std::nullopt, 1, "Orders", "section", 1)}));
    fs::create_directories(dir_ / "record");
    Server server(dir_.path(), {{"QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string()},
                                {"FAKE_CODEX_SCRIPT", (dir_ / "script.json").string()},
                                {"FAKE_CODEX_RECORD", (dir_ / "record").string()}});
    add_model(server, "sk-test-key");
    // The state to compare with after each failure, taken from the server itself.
    const auto before = http(server.port(), "GET", base(product_)).body;

    struct Case {
        json script;
        const char* expected;
    };
    // Similar endings have to be told apart. A clean exit without an answer is empty, not failed;
    // a quota message on stderr gives the billing code while other text with a failing exit gives
    // codexFailed; prose is an invalid result. An answer with nothing but a Home module is valid
    // JSON, yet leaves no module and counts as empty.
    const std::vector<Case> cases = {
        {json{{"exitCode", 0}}, "502 outline.codexEmpty"},
        {json{{"answerBase64", "/w=="}}, "502 outline.codexEmpty"},
        {json{{"stderr", {"Error: insufficient_quota"}}, {"exitCode", 1}}, "502 model.billingRequired"},
        {json{{"stderr", {"something broke"}}, {"exitCode", 2}}, "502 outline.codexFailed"},
        {json{{"answer", "I could not decide."}}, "502 outline.codexInvalidResult"},
        {json{{"answer", R"({"modules":[{"name":"Home","features":[]}]})"}, {"grandchild", true}}, "502 outline.codexEmpty"},
    };
    for (const auto& c : cases) {
        // The server was started with this fixed path, so rewriting the file is enough to change
        // the next run without a restart.
        qorva::testing::write_text_file(dir_ / "script.json", c.script.dump());
        std::error_code ignored;
        // Otherwise the process id of the case before could be read again below and a process
        // still running would go unnoticed. The error_code form keeps this step from throwing.
        fs::remove(dir_ / "record/pid.txt", ignored);
        const auto reply = http(server.port(), "POST", base(product_) + "/generate-from-project");
        EXPECT_EQ(std::to_string(reply.status) + " " + reply.body.value("code", std::string()), c.expected) << c.script.dump();
        // Compares the complete view, including revision and times, so even a save with the same
        // content would show.
        EXPECT_EQ(http(server.port(), "GET", base(product_)).body, before) << c.script.dump();
        EXPECT_TRUE(qorva::testing::ends_within(std::stoi(qorva::testing::read_text_file(dir_ / "record/pid.txt"))));
        // Written when the script asks for a grandchild. That case stands last in the list, so no
        // later case finds its file.
        if (fs::exists(dir_ / "record/grandchild.txt")) {
            EXPECT_TRUE(qorva::testing::ends_within(
                std::stoi(qorva::testing::read_text_file(dir_ / "record/grandchild.txt"))));
        }
    }
    // Nothing of the runs is left in the temporary folder.
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp")) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
    }
}

TEST_F(OutlineAgentHttp, AClientThatHangsUpEndsTheAgentAndNothingIsSaved) {
    fs::create_directories(dir_ / "record");
    // The sleep of 120000 ms keeps the agent busy for two minutes, far longer than the test needs
    // to hang up.
    qorva::testing::write_text_file(dir_ / "script.json", json{{"answer", "{}"}, {"sleepMs", 120000}}.dump());
    Server server(dir_.path(), {{"QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string()},
                                {"FAKE_CODEX_SCRIPT", (dir_ / "script.json").string()},
                                {"FAKE_CODEX_RECORD", (dir_ / "record").string()}});
    add_model(server, "sk-test-key");
    // A plain socket is used because http() waits for the reply, while this test has to close the
    // connection in the middle of the request.
    const int fd = qorva::testing::connect_loopback(server.port());
    ASSERT_GE(fd, 0);
    const std::string request = "POST " + base(product_) + "/generate-from-project HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                qorva::testing::proof_header_line(server.port()) + "Content-Length: 0\r\n\r\n";
    // MSG_NOSIGNAL turns a closed connection into an error return; without it a SIGPIPE could end
    // the whole test program.
    ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Waits up to a minute for the agent to run. Closing the socket before that would only test a
    // request given up early, not a running agent.
    for (int i = 0; i < 1500 && !fs::exists(dir_ / "record/pid.txt"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(40));
    ASSERT_TRUE(fs::exists(dir_ / "record/pid.txt"));
    const auto pid = std::stoi(qorva::testing::read_text_file(dir_ / "record/pid.txt"));
    ::close(fd);
    EXPECT_TRUE(qorva::testing::ends_within(pid, std::chrono::seconds(60)));  // long before its two minutes are up
    // The product had no outline at the start, so a null document shows that nothing was written.
    EXPECT_TRUE(http(server.port(), "GET", base(product_)).body["document"].is_null());
}

TEST_F(OutlineAgentHttp, AnAgentThatCannotStartIsUnavailable) {
    // The named program does not exist, and PATH leads to a folder that was never created, so no
    // codex installed elsewhere on the machine can step in.
    Server server(dir_.path(), {{"QORVA_CODEX_PATH", (dir_ / "no-codex-here").string()}, {"PATH", (dir_ / "empty").string()}});
    add_model(server, "sk-test-key");
    const auto reply = http(server.port(), "POST", base(product_) + "/generate-from-project");
    EXPECT_EQ(reply.status, 502);
    EXPECT_EQ(reply.body["code"], "outline.codexUnavailable");
}

}  // namespace
}  // namespace qorva::outline
