// The agent revision against the scripted stand-in of codex: its command
// line, the screenshot session it offers and always closes, and its failures.
#include <gtest/gtest.h>

#include <regex>

#include "core/error.hpp"
#include "services/authoring/chat_codex.hpp"
#include "services/authoring/revision_prompt.hpp"
#include "services/authoring/screenshot_sessions.hpp"
#include "services/chapters/chapter_test_support.hpp"

namespace qorva::authoring {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::chapters::testing::ChapterFixture;
using qorva::chapters::testing::FakeCodex;
using qorva::chapters::testing::node;

// Runs the revision with a scripted codex. A test sets the script, calls run() or failure(), and
// then reads the recorded arguments, environment and standard input. The base class supplies temp
// and state, which the members below are built from.
class AgentRevision : public ::testing::Test, protected ChapterFixture {
protected:
    FakeCodex codex{temp / "codex"};
    // Sends temporary folders into the fixture's own directory, so run_folders_left() sees only
    // what this test's runs left there. SetUp creates the directory before any run needs it.
    qorva::testing::EnvGuard tmpdir{"TMPDIR", (temp / "tmp").string()};
    db::ProductRow product;
    docs_store::OutlineNode target = node(5, std::nullopt, 0, "List orders");
    docs_store::ChapterRecord chapter;

    void SetUp() override {
        fs::create_directories(temp / "project");
        fs::create_directories(temp / "tmp");
        product = add_product((temp / "project").string());
        // Screenshot tools are offered only for a product with a web address, so the default
        // product has one and single tests take it away.
        product.access_url = "http://localhost:3000/app/";
        write_outline(product, {target});
        add_default_model("http://127.0.0.1:9/v1");
        put_feature_state(state, std::make_shared<AuthoringScreenshotSessions>());
        // The chapter belongs to the target node, so its ids must equal the 5 given to node()
        // above.
        chapter.id = chapter.node_id = 5;
        chapter.markdown = "# List orders\n";
        chapter.created_at = chapter.updated_at = qorva::chapters::testing::kTime;
    }

    // The request points at the fixture's members instead of copying them, so a test can change
    // product between runs and the next run sees it.
    CodexRevisionOutput run(const std::string& instruction) {
        CodexRevisionRequest request;
        request.product = &product;
        request.node = &target;
        request.chapter = &chapter;
        request.instruction = instruction;
        return revise_chapter_by_codex(state, request);
    }

    // Gives the error code, or an empty string when the revision succeeds. An exception of another
    // type passes through and fails the test.
    std::string failure(const std::string& instruction) {
        try {
            run(instruction);
            return "";
        } catch (const ApiError& error) {
            return error.code();
        }
    }

    bool run_folders_left() const {
        for (const auto& entry : fs::directory_iterator(temp / "tmp")) {
            if (entry.path().filename().string().starts_with(".tmp")) return true;
        }
        return false;
    }
};

TEST_F(AgentRevision, OffersScreenshotToolsAndClosesTheSession) {
    codex.script({{"answer", json{{"summary", "Done "}, {"markdown", "# List orders\n\nText only."}}.dump()}});
    const auto output = run("请补充截图");
    // No image was added although tools were offered: the explore link follows, once.
    EXPECT_EQ(output.summary, "Done " + std::string(kExploreLink));

    const auto argv = codex.argv();
    // Index 17 is read below, so a shorter command line must end the test here.
    ASSERT_GE(argv.size(), 18u);
    // Element 0 is the program itself; the range covers the twelve arguments after it, whose order
    // is fixed.
    EXPECT_EQ(std::vector<std::string>(argv.begin() + 1, argv.begin() + 13),
              (std::vector<std::string>{"exec", "--sandbox", "read-only", "--color", "never", "-C",
                                        (temp / "project").string(), "--skip-git-repo-check", "--ephemeral", "--json",
                                        "-c", "otel.exporter=\"none\""}));
    // The dash tells codex to read the prompt from standard input, which is why the prompt is
    // looked for in stdin.txt.
    EXPECT_EQ(argv[17], "-");
    EXPECT_EQ(codex.record("output-schema.json"), std::string(revision_schema_text()));
    // Dumping the list as JSON escapes the quotes inside each argument, so the texts searched for
    // carry a backslash before every quote.
    const std::string joined = json(argv).dump();
    EXPECT_NE(joined.find("mcp_servers.qorva_authoring.url=\\\"http://127.0.0.1:"), std::string::npos);
    EXPECT_NE(joined.find("default_tools_approval_mode=\\\"approve\\\""), std::string::npos);
    const std::string token = codex.env()["QORVA_AUTHORING_SCREENSHOT_TOKEN"];
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{64}")));
    EXPECT_NE(codex.record("stdin.txt").find("本轮可以使用 `authoring_browser_*` 工具："), std::string::npos);
    // The token is refused as soon as the run is over.
    EXPECT_FALSE(screenshot_sessions(state).get(token));
    EXPECT_FALSE(run_folders_left());
}

TEST_F(AgentRevision, NoToolsWithoutAPictureRequestOrAWebAddress) {
    const json answer = {{"answer", json{{"summary", "s"}, {"markdown", "m"}}.dump()}};
    // The exact summary "s" also shows that no explore link is appended when no tools were
    // offered.
    const auto without_tools = [&](const std::string& instruction) {
        codex.script(answer);
        const auto output = run(instruction);
        EXPECT_EQ(output.summary, "s") << instruction;
        EXPECT_EQ(codex.env()["QORVA_AUTHORING_SCREENSHOT_TOKEN"], "") << instruction;
        EXPECT_NE(codex.record("stdin.txt").find("本轮未启用浏览器配图工具。"), std::string::npos) << instruction;
    };
    // Each call has one reason of its own: the text asks to remove a picture, it asks for none,
    // the address is blank, or the project is not a web one.
    without_tools("删除截图");
    without_tools("改写说明");
    product.access_url = "  ";
    without_tools("请补充截图");
    // The address is restored first, so that the project type alone explains the last refusal.
    product.access_url = "http://localhost:3000/";
    product.project_type = "android";
    without_tools("请补充截图");
}

TEST_F(AgentRevision, FailuresCloseTheSessionAndLeaveNoFolders) {
    // A clean exit without an answer has its own code, apart from a non-zero exit and from an
    // answer that breaks the rules, both of which follow.
    codex.script({{"exitCode", 0}});
    EXPECT_EQ(failure("请补充截图"), "chapter.codexEmpty");
    const std::string token = codex.env()["QORVA_AUTHORING_SCREENSHOT_TOKEN"];
    EXPECT_FALSE(screenshot_sessions(state).get(token));

    codex.script({{"stderr", json::array({"boom"})}, {"exitCode", 3}});
    EXPECT_EQ(failure("请补充截图"), "chapter.codexFailed");
    codex.script({{"answer", R"({"summary":"  ","markdown":"m"})"}});
    EXPECT_EQ(failure("改写"), "chapter.codexInvalidResult");
    // Looks at the whole set of sessions, so it also covers the runs whose tokens were not looked
    // up one by one.
    EXPECT_TRUE(screenshot_sessions(state).empty());
    EXPECT_FALSE(run_folders_left());

    // A root path that is set but names nothing on disk is reported as a project error, not as a
    // failure of codex.
    product.root_path = (temp / "missing").string();
    EXPECT_EQ(failure("改写"), "project.rootRequired");
}

}  // namespace
}  // namespace qorva::authoring
