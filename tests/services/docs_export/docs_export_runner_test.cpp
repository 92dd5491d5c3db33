#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/tasks.hpp"
#include "os/child_process.hpp"
#include "services/docs_export/render.hpp"
#include "services/docs_export/runner_call.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_export {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

TEST(DocsRunnerReply, TheLastBraceLineIsTheReply) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<bool> ok;  // nullopt: no valid reply
        std::optional<std::uint64_t> pages;
    };
    const Case cases[] = {
        {"reply alone", "{\"ok\":true}\n", true, std::nullopt},
        {"progress lines before", "rendering 1/3\nrendering 2/3\n{\"ok\":true,\"result\":{\"pageCount\":3,\"placeholderCount\":1}}\n",
         true, 3},
        {"blank and text lines after", "{\"ok\":true}\n\n   \ndone\n", true, std::nullopt},
        {"carriage return and padding", "  {\"ok\":false,\"error\":\"x\"}  \r\n", false, std::nullopt},
        {"a refusal with its code", "{\"ok\":false,\"error\":\"x\",\"code\":\"exportTooLarge\"}", false, std::nullopt},
        {"a code that is no text", "{\"ok\":false,\"code\":7}", std::nullopt, std::nullopt},
        {"the last of several JSON lines", "{\"ok\":false}\n{\"ok\":true}\n", true, std::nullopt},
        {"no trailing line feed", "log\n{\"ok\":true}", true, std::nullopt},
        {"null result and error", "{\"ok\":true,\"result\":null,\"error\":null,\"extra\":1}\n", true, std::nullopt},
        {"empty result counts", "{\"ok\":true,\"result\":{\"pageCount\":0,\"placeholderCount\":0}}", true, 0},
        {"nothing printed", "", std::nullopt, std::nullopt},
        {"only progress", "rendering\ndone\n", std::nullopt, std::nullopt},
        {"a JSON log line after the reply", "{\"ok\":true}\n{\"level\":\"info\"}\n", std::nullopt, std::nullopt},
        {"ok missing", "{\"result\":null}\n", std::nullopt, std::nullopt},
        {"ok not a boolean", "{\"ok\":\"true\"}\n", std::nullopt, std::nullopt},
        {"negative page count", "{\"ok\":true,\"result\":{\"pageCount\":-1,\"placeholderCount\":0}}", std::nullopt,
         std::nullopt},
        {"fractional count", "{\"ok\":true,\"result\":{\"pageCount\":1.5,\"placeholderCount\":0}}", std::nullopt,
         std::nullopt},
        {"a missing count reads as 0", "{\"ok\":true,\"result\":{\"placeholderCount\":1}}", true, 0},
        {"count not a number", "{\"ok\":true,\"result\":{\"pageCount\":\"2\"}}", std::nullopt, std::nullopt},
        {"member twice", "{\"ok\":true,\"ok\":false}", std::nullopt, std::nullopt},
        {"text after the object", "{\"ok\":true} trailing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto reply = parse_docs_export_reply(c.output);
        ASSERT_EQ(reply.has_value(), c.ok.has_value()) << c.name;
        if (!reply) continue;
        EXPECT_EQ(reply->ok, *c.ok) << c.name;
        EXPECT_EQ(reply->result ? std::optional<std::uint64_t>(reply->result->page_count) : std::nullopt, c.pages)
            << c.name;
    }
}

// The fake runner stands in for Node: it ignores the entry script and reads
// the request; the product name in the request chooses how it behaves.
struct RunnerFixture : ::testing::Test {
    TempDir dir;
    fs::path source = dir / "docs";
    fs::path out = dir / "build/site";

    void SetUp() override {
        write_text_file(source / "README.md", "# Home\n");
        write_text_file(source / "_sidebar.md", "* [Intro](chapters/1.md)\n");
        write_text_file(source / "chapters/1.md", "# Intro\n![shot](1.assets/a.png)\n");
        write_text_file(source / "chapters/1.assets/a.png", "png");
        write_text_file(dir / "runner/runner.js", "// not run by the fake\n");
    }

    DocsRunnerCall call(const std::string& name, std::chrono::milliseconds timeout = 20s) {
        RunnerRequestFields fields;
        fields.source_dir = source.string();
        fields.out_dir = out.string();
        fields.project_root = dir.path().string();
        fields.name = name;
        fields.lang = "en";
        fields.base = "/";
        fields.default_theme = "dark";
        DocsRunnerCall call;
        call.node = qorva::testing::built_program("tests/services/exploration/fake_runner");
        call.entry_script = dir / "runner/runner.js";
        call.runner_root = dir / "runner";
        call.request_line = docs_runner_request_line(fields);
        call.timeout = timeout;
        return call;
    }

    static std::string outcome(const DocsRunnerCall& call) {
        try {
            const auto reply = run_docs_runner(call);
            return reply.result ? "ok pages=" + std::to_string(reply.result->page_count) : "ok";
        } catch (const ApiError& error) {
            return std::to_string(error.status()) + " " + error.code();
        }
    }
};

TEST_F(RunnerFixture, RunnerOutcomes) {
    struct Case {
        const char* name;
        std::string expected;
        bool site_written;
    };
    const Case cases[] = {
        {"Acme [noisy]", "ok pages=2", true},
        {"Acme [exit3]", "ok pages=2", true},
        {"Acme [silent]", "502 docs.runnerFailed", false},
        {"Acme [fail]", "502 docs.exportFailed", false},
        {"Acme [toolarge]", "400 docs.exportTooLarge", false},
        // A system error the runner met is named as the server names its own.
        {"Acme [diskfull]", "507 storage.diskFull", false},
        {"Acme [badcall]", "502 docs.exportFailed", false},
        {"Acme", "ok pages=2", true},
    };
    for (const auto& c : cases) {
        fs::remove_all(out);
        EXPECT_EQ(outcome(call(c.name)), c.expected) << c.name;
        EXPECT_EQ(fs::exists(out / "index.html"), c.site_written) << c.name;
    }
    // The last case's site: pages and the copied tree.
    EXPECT_TRUE(fs::exists(out / "chapters/1/index.html"));
    EXPECT_TRUE(fs::exists(out / "chapters/1.assets/a.png"));
}

TEST_F(RunnerFixture, TheRunnerErrorTextNeverReachesTheCaller) {
    try {
        run_docs_runner(call("Acme [fail]"));
        FAIL() << "no error";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.body().find("secret runner text"), std::string::npos);
        EXPECT_EQ(error.message(), message_from_code("docs.exportFailed"));
    }
}

TEST_F(RunnerFixture, ARunnerThatNeverAnswersIsEndedWithItsWholeGroup) {
    const auto before = process::live_child_count();
    EXPECT_EQ(outcome(call("Acme [hang]", 300ms)), "502 docs.exportTimeout");
    EXPECT_EQ(process::live_child_count(), before);
}

TEST_F(RunnerFixture, ACancelledExportEndsItsRunnerAtOnce) {
    auto runner = call("Acme [hang]", 60s);
    CancellationToken token;
    runner.stopped = [&token] { return token.is_cancelled(); };
    // The cancel comes once the runner runs (bounded: after 30 s it comes
    // anyway, so the export ends and the test says it never saw one).
    std::atomic<bool> runner_seen = false;
    std::thread canceller([&] {
        runner_seen = qorva::testing::wait_until([] { return process::live_child_count() > 0; }, 30s, 5ms);
        token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(outcome(runner), "500 internal.error");
    canceller.join();
    EXPECT_TRUE(runner_seen) << "the runner never started";
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(process::live_child_count(), 0u);
}

TEST(DocsRunnerRequest, MembersInOrderAndOptionalOnesLeftOut) {
    RunnerRequestFields fields;
    fields.name = "A";
    const Json plain = parse_json_strict(docs_runner_request_line(fields));
    std::vector<std::string> keys;
    for (auto it = plain.begin(); it != plain.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "domain", "command", "projectRoot", "sourceDir", "outDir", "name",
                                              "title", "base", "lang", "documentLanguages", "blogArticles",
                                              "defaultTheme"}));
    EXPECT_EQ(plain["id"], 1);
    EXPECT_EQ(plain["domain"], "docs");
    EXPECT_EQ(plain["command"], "docs.export");
    EXPECT_TRUE(plain["blogArticles"].is_array());
    fields.home_href = "/";
    fields.icon_data_url = "data:image/png;base64,AA==";
    const Json full = parse_json_strict(docs_runner_request_line(fields));
    EXPECT_EQ(full["homeHref"], "/");
    EXPECT_EQ(full["iconDataUrl"], "data:image/png;base64,AA==");
}

TEST(DocsLanguageLinks, RoutesAndInsertionIntoTheTopNavigation) {
    EXPECT_EQ(docs_page_route("index.html"), "/");
    EXPECT_EQ(docs_page_route("guide/setup/index.html"), "/guide/setup/");
    EXPECT_EQ(docs_page_route("guide/index.html"), "/guide/");

    TempDir dir;
    const std::string nav = "<div id=\"qorva-docs-topnav\"><a>Docs</a></div>";
    write_text_file(dir / "index.html", "<body>" + nav + "</body>");
    write_text_file(dir / "guide/index.html", "<body>" + nav + "</body>");
    write_text_file(dir / "done/index.html", "<body><div id=\"qorva-docs-topnav\"><a data-language-alternate=\"en\">x</a></div></body>");
    write_text_file(dir / "plain/index.html", "<body><div>no navigation</div></body>");
    LanguageLink alternate{"en", "English", "https://en.example.com/", true};
    inject_docs_language_links(dir.path(), "/docs/", alternate);
    const auto root = qorva::testing::read_text_file(dir / "index.html");
    EXPECT_NE(root.find("href=\"https://en.example.com/docs/\""), std::string::npos) << root;
    EXPECT_NE(root.find("<span>English</span></a></div>"), std::string::npos) << root;
    const auto guide = qorva::testing::read_text_file(dir / "guide/index.html");
    EXPECT_NE(guide.find("href=\"https://en.example.com/docs/guide/\""), std::string::npos) << guide;
    EXPECT_EQ(qorva::testing::read_text_file(dir / "plain/index.html"), "<body><div>no navigation</div></body>");
    EXPECT_EQ(qorva::testing::read_text_file(dir / "done/index.html").find("English"), std::string::npos);
    // A second pass changes nothing.
    inject_docs_language_links(dir.path(), "/docs/", alternate);
    EXPECT_EQ(qorva::testing::read_text_file(dir / "index.html"), root);
    // Without an address of the other site no page gets a link.
    TempDir other;
    write_text_file(other / "index.html", nav);
    inject_docs_language_links(other.path(), "/", LanguageLink{"en", "English", std::nullopt, false});
    EXPECT_EQ(qorva::testing::read_text_file(other / "index.html"), nav);
}

}  // namespace
}  // namespace qorva::docs_export
