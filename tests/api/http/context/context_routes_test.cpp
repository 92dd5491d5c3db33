// The context session routes through the request pipeline, with a real
// database, real spec folders and fake spec tool programs.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "api/http/context.hpp"
#include "services/source_sessions/context_support.hpp"
#include "core/app_state.hpp"
#include "services/source_sessions/session_store.hpp"
#include "support/route_client.hpp"
#include "support/test_app.hpp"
#include "services/source_sessions/spec_cli_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::EnvGuard;
using qorva::testing::fake_spec_program;
using qorva::testing::RouteClient;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

using qorva::testing::numbered_lines;

// Runs each test against a fresh state with its own database, session store and folders, and
// drives it through HTTP requests alone. Tests seed a product, start a session for it and then
// call tools by session id. They look into the store directly just to count sessions.
class ContextRoutes : public ::testing::Test {
protected:
    static AppState make_state(const TempDir& dir) {
        auto state = testing::test_app_state(dir);
        put_feature_state(state, std::make_shared<source_sessions::ContextSessionStore>());
        return state;
    }
    static RouteTable routes() {
        RouteTable table;
        register_context_routes(table);
        return table;
    }
    // An absent root and a blank one are different cases: with an empty kind, nullopt leads to a
    // gap answer, while a root of blanks under a recognised kind is an error.
    std::int64_t product(const std::string& kind, std::optional<std::string> root) {
        return testing::seed_product(*state.db, kind, std::move(root));
    }
    // The default body {} leaves the scope out, which makes the route pick the default scope of
    // the layout.
    HttpResponse start(std::int64_t product_id, const json& body = json::object()) {
        return client.send_json("POST", "/products/" + std::to_string(product_id) + "/context/sessions", body);
    }
    // A new session's id; the product's spec folder is `root`.
    std::string open_session(const std::string& kind = "speckit") {
        // EXPECT is used because the ASSERT macros need a function returning void. If the start
        // yields no session, get<std::string>() throws on the null id and the test ends there.
        const auto response = start(product(kind, root.path().string()));
        EXPECT_EQ(response.status, 200) << response.body;
        return json::parse(response.body)["session"]["id"].get<std::string>();
    }
    // A tool that fails still answers 200, with "ok" and "code" in the body telling the outcome.
    // Tests that expect another status, such as 404 for a deleted session, must therefore call the
    // client directly.
    json tool(const std::string& id, const std::string& name, const json& arguments = json::object()) {
        const auto response = client.send_json("POST", "/context/sessions/" + id + "/tools/" + name, arguments);
        EXPECT_EQ(response.status, 200) << response.body;
        return json::parse(response.body);
    }

    // Declaration order matters: state is built from dir and client from state, so moving either
    // up would use a member before it is initialised. root is the project folder and bin holds the
    // fake programs, so these never show up among the spec files.
    TempDir dir;
    TempDir root;
    TempDir bin;
    AppState state = make_state(dir);
    RouteClient client{state, routes()};
};

TEST_F(ContextRoutes, UnrecognisedLayoutAnswersAGapInsteadOfASession) {
    const auto id = product("", std::nullopt);
    // The scope "../specs" draws a 400 in StartFailures, but here it gives the same gap as no
    // scope at all, so the layout is decided before the scope is checked.
    for (const json& body : {json::object(), json{{"scope", "../specs"}}}) {
        const auto response = start(id, body);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body,
                  R"({"session":null,"gaps":[{"key":"sdd.noScope","reason":"当前项目未识别到 SpecKit/OpenSpec scope"}]})");
    }
    // A kind word without a known layout, together with an empty project folder, must give the
    // very same bytes as a product with neither.
    EXPECT_EQ(start(product("superpowers", root.path().string())).body, start(id).body);
    // A gap answer must not leave a session behind in the store.
    EXPECT_EQ(source_sessions::context_session_store(state).size(), 0u);
}

TEST_F(ContextRoutes, TheProjectFolderTellsTheLayoutWhenTheKindWordDoesNot) {
    // The kind is empty here, so the openspec folder is the only thing that can lead to the
    // expected sourceKind.
    write_text_file(root / "openspec/specs/login/spec.md", "# Login\n\nUsers sign in.\n");
    const auto response = start(product("", root.path().string()));
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(json::parse(response.body)["session"]["sourceKind"], "openspec") << response.body;
}

TEST_F(ContextRoutes, StartFailures) {
    const auto speckit = product("speckit", root.path().string());
    // One scope for each way of being wrong: a parent step, an absolute path, a drive letter, a
    // folder outside specs, and a wrong case. "Specs/001" shows that the folder name is compared
    // case-sensitively.
    for (const char* scope : {"../specs", "/specs", "C:/specs", "src", "Specs/001"}) {
        const auto response = start(speckit, {{"scope", scope}});
        EXPECT_EQ(response.status, 400) << scope;
        EXPECT_EQ(json::parse(response.body)["code"], "sdd.invalidScope") << scope;
    }
    // "openspec" is recognised as a layout, so the blank root becomes an error of its own instead
    // of a gap.
    const auto rootless = start(product("openspec", "  "));
    EXPECT_EQ(rootless.status, 400);
    EXPECT_EQ(json::parse(rootless.body)["code"], "project.rootRequired");
    // An id that was never seeded and a product seeded with the extra flag set must give the same
    // 404.
    for (const auto missing : {std::int64_t{9999}, testing::seed_product(*state.db, "speckit", "/x", true)}) {
        const auto response = start(missing);
        EXPECT_EQ(response.status, 404);
        EXPECT_EQ(json::parse(response.body)["code"], "product.notFound");
    }
    // A scope of the wrong JSON type is 422, whereas a string with an unacceptable value is 400.
    EXPECT_EQ(start(speckit, {{"scope", 5}}).status, 422);
    // The last argument is the content type. Leaving it empty is refused even though the body
    // itself is valid JSON.
    EXPECT_EQ(client.send("POST", "/products/" + std::to_string(speckit) + "/context/sessions", "{}", "").status, 415);
    EXPECT_EQ(source_sessions::context_session_store(state).size(), 0u);
}

TEST_F(ContextRoutes, SessionLifecycle) {
    const auto product_id = product("speckit", root.path().string());
    // The blanks around the scope, the "." step and the trailing slash all have to go: "
    // specs/001-a/./ " is stored as "specs/001-a".
    const auto started = start(product_id, {{"scope", " specs/001-a/./ "}});
    ASSERT_EQ(started.status, 200) << started.body;
    const auto body = json::parse(started.body);
    EXPECT_EQ(body["gaps"], json::array());
    const auto id = body["session"]["id"].get<std::string>();
    EXPECT_TRUE(testing::is_context_session_id(id)) << id;
    // Written out as text so that key order counts too. The start answer wraps the same view that
    // GET returns bare, hence one string serves both checks.
    const std::string view = R"({"id":")" + id + R"(","productId":)" + std::to_string(product_id) +
                             R"(,"sourceKind":"speckit","scope":"specs/001-a","budget":{"usedChars":0,)"
                             R"("remainingChars":8000,"maxChars":8000},"rounds":0,"gaps":[],"coverage":[]})";
    EXPECT_EQ(started.body, R"({"session":)" + view + R"(,"gaps":[]})");
    EXPECT_EQ(client.send("GET", "/context/sessions/" + id).body, view);
    EXPECT_EQ(json::parse(start(product_id).body)["session"]["scope"], "specs");  // default: two starts, two sessions
    EXPECT_EQ(source_sessions::context_session_store(state).size(), 2u);

    // Ids are matched case-sensitively. This check has to come before the DELETE, since afterwards
    // a 404 would prove nothing about case.
    std::string upper = id;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(client.send("GET", "/context/sessions/" + upper).status, 404);
    const auto deleted = client.send("DELETE", "/context/sessions/" + id);
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.body.empty());
    // Deleting twice is not silently accepted: the second DELETE gives 404 just like the GET.
    for (const char* method : {"GET", "DELETE"}) {
        const auto gone = client.send(method, "/context/sessions/" + id);
        EXPECT_EQ(gone.status, 404) << method;
        EXPECT_EQ(json::parse(gone.body)["code"], "context.sessionNotFound");
    }
    // A missing session is an HTTP error, unlike a failure inside a tool, which comes back as 200
    // with ok set to false.
    const auto tool_on_gone = client.send_json("POST", "/context/sessions/" + id + "/tools/search_spec", {});
    EXPECT_EQ(tool_on_gone.status, 404);
    EXPECT_EQ(json::parse(tool_on_gone.body)["code"], "context.sessionNotFound");
}

TEST_F(ContextRoutes, ToolsOverTheLocalReader) {
    write_text_file(root / "specs/001-a/spec.md", "# Login\n" + numbered_lines(300));
    const auto id = open_session();

    // Reading works only for paths the session has already been shown. The file exists, yet the
    // read is refused until list_related_spec_files has run.
    auto answer = tool(id, "read_range", {{"path", "specs/001-a/spec.md"}, {"startLine", 1}, {"endLine", 5}});
    EXPECT_EQ(answer["code"], "path.notDiscovered");
    answer = tool(id, "list_related_spec_files");
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["result"]["files"][0]["path"], "specs/001-a/spec.md");
    EXPECT_EQ(answer["result"]["files"][0]["sections"][0]["heading"], "Login");

    // Both ends are inclusive, so 1 to 201 asks for 201 lines, one more than allowed. The
    // suggestion keeps the start line and names the limit.
    answer = tool(id, "read_range", {{"path", "specs/001-a/spec.md"}, {"startLine", 1}, {"endLine", 201}});
    EXPECT_EQ(answer["code"], "range.tooLarge");
    EXPECT_EQ(answer["message"], "单次最多读取 200 行，请缩小范围");
    EXPECT_EQ(answer["suggested"], json({{"maxLines", 200}, {"startLine", 1}}));

    answer = tool(id, "read_range", {{"path", "specs/001-a/spec.md"}, {"start_line", 2}, {"end_line", 4}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["result"]["content"], "line 1\nline 2\nline 3");
    EXPECT_EQ(answer["coverage"], json::array({"spec"}));

    // The lower-case query finds the heading "Login", so the search ignores case.
    answer = tool(id, "search_spec", {{"query", "login"}});
    EXPECT_EQ(answer["result"]["total"], 1);
    // Tool names, in contrast, must match exactly. The unknown name is echoed as it was sent.
    answer = tool(id, "Search_Spec", {{"query", "login"}});
    EXPECT_EQ(answer["ok"], false);
    EXPECT_EQ(answer["code"], "tool.unknown");
    EXPECT_EQ(answer["tool"], "Search_Spec");
    EXPECT_EQ(answer["message"], "未知工具：Search_Spec");
    EXPECT_EQ(answer["suggested"], nullptr);

    // The session view follows the tool calls.
    const auto view = json::parse(client.send("GET", "/context/sessions/" + id).body);
    EXPECT_EQ(view["coverage"], json::array({"spec"}));
    // At this point answer is the refused Search_Spec call, so a failed call also has to report
    // the session's current budget.
    EXPECT_EQ(view["budget"]["usedChars"], answer["budget"]["usedChars"]);
    EXPECT_GT(view["budget"]["usedChars"].get<int>(), 0);

    // Broken JSON is 400 and a wrong content type is 415. Both are refused as requests and do not
    // come back as tool answers.
    EXPECT_EQ(client.send("POST", "/context/sessions/" + id + "/tools/search_spec", "{").status, 400);
    EXPECT_EQ(client.send("POST", "/context/sessions/" + id + "/tools/search_spec", "{}", "text/plain").status, 415);
}

TEST_F(ContextRoutes, ProgramBackedSessionServesRepeatedRangesFromMemory) {
    write_text_file(root / "specs/a.md", numbered_lines(20));
    write_text_file(root / "specs/b.md", numbered_lines(20));
    // The program appends its subcommand here on every run, which lets the test count real program
    // starts.
    const auto calls = bin / "calls";
    // The script takes the path from argument 3 and the line range from arguments 5 and 7. For
    // specs/b.md it deliberately replies with the path of a.md, and any subcommand besides list
    // and read ends with exit code 2.
    const auto program = fake_spec_program(bin.path(), "speckit", R"(
echo "$1" >> ')" + calls.string() + R"('
case "$1" in
  list) echo '{"files":[{"path":"specs/a.md"},{"path":"specs/b.md"}]}' ;;
  read) if [ "$3" = specs/b.md ]; then echo '{"path":"specs/a.md","startLine":1,"endLine":2}';
        else printf '{"path":"%s","startLine":%s,"endLine":%s,"content":"lines %s to %s"}' "$3" "$5" "$7" "$5" "$7"; fi ;;
  *) echo "unknown command $1" >&2; exit 2 ;;
esac)");
    // The blanks around the path must be trimmed, or the program would not be found.
    EnvGuard cli("QORVA_SPECKIT_CLI", " " + program.string() + " ");
    const auto id = open_session();
    // Makes both paths known to the session; without it the reads below would stop at
    // path.notDiscovered.
    tool(id, "list_related_spec_files");

    auto answer = tool(id, "read_range", {{"path", "specs/a.md"}, {"startLine", 2}, {"endLine", 9}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["result"]["content"], "lines 2 to 9");
    const auto used = answer["budget"]["usedChars"];

    answer = tool(id, "read_range", {{"path", "specs/a.md"}, {"startLine", 3}, {"endLine", 4}});
    EXPECT_EQ(answer["result"]["duplicate"], true);
    EXPECT_EQ(answer["result"]["content"], "lines 2 to 9");
    EXPECT_EQ(answer["result"]["requestedStartLine"], 3);
    EXPECT_EQ(answer["warnings"][0], "该区间已被本会话读取，未重复调用 CLI");
    EXPECT_EQ(answer["budget"]["usedChars"], used);
    // One list and one read: the repeated range did not start the program. This has to be checked
    // before the next read adds a line to the log.
    EXPECT_EQ(testing::read_text_file(calls), "list\nread\n");

    // b.md was listed, so the request passes the discovery check. It is the path in the program's
    // reply, a.md, that gets the answer refused.
    answer = tool(id, "read_range", {{"path", "specs/b.md"}, {"startLine", 1}, {"endLine", 2}});
    EXPECT_EQ(answer["code"], "path.outOfScope");
    EXPECT_EQ(answer["message"], "CLI 返回的路径不在当前来源目录内");

    // search_spec runs the subcommand "search", which the script does not know. Its error text
    // becomes part of the message, and the missing ability is also reported as a gap.
    answer = tool(id, "search_spec", {{"query", "login"}});
    EXPECT_EQ(answer["code"], "cli.unsupportedCapability");
    EXPECT_EQ(answer["message"], "CLI unsupported capability: unknown command search");
    EXPECT_EQ(answer["gaps"][0]["key"], "cli.unsupportedCapability");
}

TEST_F(ContextRoutes, ProgramFailuresBecomeToolFailures) {
    {
        // The block ends the setting's guard before the next case begins.
        EnvGuard cli("QORVA_OPENSPEC_CLI", (bin / "no-such-openspec").string());
        const auto answer = tool(open_session("openspec"), "list_related_spec_files");
        EXPECT_EQ(answer["code"], "cli.notFound");
        EXPECT_EQ(answer["message"], "CLI executable not found: " + (bin / "no-such-openspec").string());
    }
    {
        EnvGuard cli("QORVA_TARVO_CLI", qorva::testing::fake_env_program().string());
        // Set in this process so that the check below can show it is not handed on to the program.
        EnvGuard key("QORVA_TEST_ACCESS_KEY", "hunter2");
        const auto answer = tool(open_session("tarvo"), "search_spec", {{"query", "x"}});
        EXPECT_EQ(answer["code"], "cli.failed");
        // After the prefix, the message holds the program's environment as NAME=value lines; only
        // the part before "=" is kept.
        std::istringstream lines(answer["message"].get<std::string>().substr(std::string("CLI failed: ").size()));
        std::set<std::string> names;
        for (std::string line; std::getline(lines, line);) names.insert(line.substr(0, line.find('=')));
        // Shows that the list was really parsed; with no names the loop below would pass without
        // checking a thing.
        EXPECT_TRUE(names.contains("PATH"));
        for (const auto& name : names) {
            EXPECT_TRUE(std::set<std::string>({"PATH", "HOME", "LANG", "LC_ALL", "TMPDIR"}).contains(name)) << name;
        }
    }
    // A sleeper is ended at the time-out, with the process it started.
    const auto pids = bin / "pids";
    // The script starts a child, writes the child's id and then its own to the file, and waits.
    // The sleep of 11 seconds outlasts the 10 that the test expects at least, so the program
    // cannot finish early by itself.
    const auto sleeper = fake_spec_program(bin.path(), "sleeper", "sleep 11 & echo $! > '" + pids.string() +
                                                                      "'; echo $$ >> '" + pids.string() + "'; wait");
    EnvGuard cli("QORVA_SPECKIT_CLI", sleeper.string());
    const auto id = open_session();
    const auto started = std::chrono::steady_clock::now();
    const auto answer = tool(id, "list_related_spec_files");
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer["code"], "cli.timeout");
    EXPECT_EQ(answer["message"], "CLI timed out");
    // The lower bound shows that the program was given its time; the wide upper bound leaves room
    // for a slow machine.
    EXPECT_GE(waited, std::chrono::seconds(10));
    EXPECT_LT(waited, std::chrono::seconds(60));
    std::ifstream pid_file(pids);
    int pid = 0;
    int count = 0;
    while (pid_file >> pid) {
        ++count;
        EXPECT_TRUE(qorva::testing::ends_within(pid)) << pid;
    }
    // Without the count, an empty or half-written file would let the loop above pass unnoticed.
    EXPECT_EQ(count, 2);
}

}  // namespace
}  // namespace qorva
