// The chapter generation run end to end against the fake model provider and
// the scripted codex program: drafts, progress, degradation, retries,
// cancellation and concurrent writes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "fakes/fake_llm_provider_client.hpp"
#include "os/child_process.hpp"
#include "core/error.hpp"
#include "core/tasks.hpp"
#include "services/chapters/records/chapter_locks.hpp"
#include "services/chapters/images/images.hpp"
#include "services/chapters/context/extraction_prompt.hpp"
#include "services/chapters/generation/runner.hpp"
#include "services/outline/jobs/prompt_blocks.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/chapters/chapter_test_support.hpp"

namespace qorva::chapters {
namespace {

using namespace std::chrono_literals;
using testing::ChapterFixture;
using testing::FakeCodex;
using testing::node;
using testing::queued_chapter;
using qorva::testing::FakeLlmProvider;
using qorva::testing::FakeStep;

using qorva::testing::chat_completion;

// The recorded chat requests' bodies.
std::vector<nlohmann::json> chat_requests(const FakeLlmProvider& provider) {
    // Accepts a body recorded either as raw text or as parsed JSON, so the tests can index fields
    // the same way in both cases. Order follows requests(), so index 0 is the first model call and
    // index 1 a retry or a second run.
    std::vector<nlohmann::json> out;
    for (const auto& request : provider.requests()) {
        const auto& body = request["body"];
        out.push_back(body.is_string() ? nlohmann::json::parse(body.get<std::string>()) : body);
    }
    return out;
}

// Relies on the message order: index 0 is the system message, index 1 the user message. Content
// may be a plain string or an array of parts; from an array the first text part is returned.
// Without one the result is empty, so a search for a non-empty phrase finds nothing.
std::string user_text(const nlohmann::json& body) {
    const auto& content = body["messages"][1]["content"];
    if (content.is_string()) return content;
    for (const auto& part : body["messages"][1]["content"]) {
        if (part["type"] == "text") return part["text"];
    }
    return {};
}

// Plain string content cannot carry an image, hence the early 0; otherwise only parts of type
// "image_url" count.
std::size_t image_parts(const nlohmann::json& body) {
    if (body["messages"][1]["content"].is_string()) return 0;
    std::size_t n = 0;
    for (const auto& part : body["messages"][1]["content"]) n += part["type"] == "image_url" ? 1 : 0;
    return n;
}

using qorva::testing::wait_until;

// A product with an outline (module 2, feature 3), a queued chapter of node 3
// and the fake provider as default model.
struct GenerationFixture : ChapterFixture {
    // Without a root the product has no project folder, which keeps the extraction agent from
    // being started. The base class is built first, so its temp folder can be used to place the
    // codex program.
    explicit GenerationFixture(std::optional<std::string> root = std::nullopt, bool multimodal = true,
                               std::string mode = "auto")
        : codex(temp / "codex") {
        product = add_product(std::move(root));
        auto feature = node(3, 2, 0, "Create order", "feature", 2);
        feature.summary = "How orders start";
        write_outline(product, {node(1, std::nullopt, 0, "首页", "home", 1), node(2, std::nullopt, 1, "Orders", "module", 1),
                                feature});
        add_default_model(provider.base_url("/v1"), multimodal);
        auto chapter = queued_chapter(3, std::move(mode));
        // A body unlike any scripted answer. It shows that a run leaves the chapter's own text
        // alone, and it can be recognised inside the extraction prompt.
        chapter.markdown = "Existing body";
        chapter.document_id = 1;
        // A fixed old time, so that a progress write during the run shows up as a changed value.
        chapter.updated_at = "2026-01-05T10:00:00.000Z";
        write_chapter(product, chapter);
        // The same kind and key as in cancel() below; the run watches this token, so the two must
        // stay equal for a cancellation to reach it.
        token = state.tasks->register_task("chapter", "3");
    }

    // Blocks until the run is over. Tests that must act in the middle of a run call it from a
    // thread of their own.
    void run() { run_chapter_generation(state, product.id, 3, token); }

    // Fetches the record anew on each call, so calls before and after a run can differ. It
    // dereferences without a check: the chapter of node 3 must exist, which the constructor sees
    // to.
    docs_store::ChapterRecord stored() { return *chapter(product, 3); }

    // Follows the chapter's draft_id to the draft. A chapter that names no draft gives nullopt,
    // which is how a run without a result looks from here.
    std::optional<docs_store::ChapterDraft> draft() {
        const auto id = stored().draft_id;
        if (!id) return std::nullopt;
        return docs_store::load_draft(docs_store::drafts_dir(state.data_root), product.id, *id);
    }

    // Builds session "rec-1" with one navigation event and the given number of screenshots. File
    // s1.png holds "png-1", which is 5 characters and matches the size in its evidence entry; that
    // equality holds for up to nine screenshots, since "png-10" has 6.
    void add_recording(int screenshots) {
        docs_store::RecordingManifest manifest;
        manifest.events = {{1, "navigate", 10, Json{{"path", "/orders"}}}};
        for (int i = 1; i <= screenshots; ++i) {
            const auto name = "s" + std::to_string(i) + ".png";
            testing::write_text_file(recording_folder(product.id, "rec-1") / name, "png-" + std::to_string(i));
            manifest.evidence.push_back({name, 5, 1});
        }
        docs_store::write_recording_manifest(state.data_root, product.id, "rec-1", manifest);
        // Linking comes last, after the screenshots and the manifest have been written. The id
        // must equal the session name used for both of them.
        auto chapter = stored();
        chapter.recording_session_id = "rec-1";
        write_chapter(product, chapter);
    }

    // Stores the cancelled status first and only then signals the token, so a run woken by the
    // signal already finds the cancellation in the record. The inner scope gives the save lock
    // back before the signal, because the run needs that lock for its own final write.
    void cancel() {
        {
            const auto guard = chapter_locks(state).save_lock(paths(product).root, 3);
            auto chapter = stored();
            chapter.status = "cancelled";
            chapter.last_step = "用户已取消生成";
            write_chapter(product, chapter);
        }
        state.tasks->cancel("chapter", "3");
    }

    FakeLlmProvider provider;
    FakeCodex codex;
    db::ProductRow product;
    CancellationToken token;
};

// A missing project folder is not counted as degradation: the agent is not run, the prompt carries
// a gap line in place of its context, and the chapter still succeeds with degraded false. A failed
// agent run, tested further down, does set the flag.
TEST(ChapterGeneration, WithoutProjectFolderTheGapLineReachesThePromptAndTheDraftIsStored) {
    GenerationFixture f;
    f.provider.script_json(200, chat_completion("  # Create order\n\nPick a customer, then save.  "));
    f.run();

    ASSERT_EQ(f.codex.runs(), 0);
    const auto requests = chat_requests(f.provider);
    ASSERT_EQ(requests.size(), 1u);
    const auto& body = requests[0];
    EXPECT_EQ(body["model"], "writer-1");
    EXPECT_EQ(body["temperature"], 0.2);
    EXPECT_EQ(body["messages"][0]["role"], "system");
    const auto system = body["messages"][0]["content"];
    EXPECT_EQ(system.is_string() ? system.get<std::string>() : system[0]["text"].get<std::string>(),
              outline::chapter_writer_system_prompt("zh-CN"));
    const auto prompt = user_text(body);
    EXPECT_NE(prompt.find("## 相关上下文\n\n## 智能体上下文\n\n- 缺口 context.projectRootMissing：请先打开项目目录，再生成章节正文\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("Chapter title: Create order"), std::string::npos);
    EXPECT_NE(prompt.find("- [功能] Create order  ← 当前章节"), std::string::npos);
    EXPECT_EQ(image_parts(body), 0u);

    const auto chapter = f.stored();
    EXPECT_EQ(chapter.status, "succeeded");
    // Generated text goes to the draft only; the chapter keeps its body.
    EXPECT_EQ(chapter.markdown, "Existing body");
    // The last progress write's time: the success write keeps it, so the draft's base matches.
    EXPECT_NE(chapter.updated_at, "2026-01-05T10:00:00.000Z");
    EXPECT_EQ(chapter.generated_at, chapter.updated_at);
    EXPECT_FALSE(chapter.degraded);
    EXPECT_FALSE(chapter.failure_reason);
    // The path joins the titles from module 2 down to feature 3. Both counts are zero because the
    // fixture links no requirements and no recording; the last segment repeats the gap's code.
    EXPECT_EQ(chapter.context_summary,
              "Orders / Create order · 0 条需求 · 0 个探索步骤 · 智能体上下文不可用：context.projectRootMissing");
    // The progress text written during the run is cleared on success when there are no recorded
    // steps. With a recording the field ends up holding a step's name instead.
    EXPECT_FALSE(chapter.last_step);
    EXPECT_EQ(chapter.step_count, 0);

    const auto draft = f.draft();
    ASSERT_TRUE(draft);
    EXPECT_TRUE(draft->id.starts_with("draft-3-"));
    EXPECT_EQ(draft->source, "exploration");
    // The scripted answer has spaces at both ends; the draft holds it trimmed, with the blank line
    // inside kept.
    EXPECT_EQ(draft->markdown, "# Create order\n\nPick a customer, then save.");
    EXPECT_EQ(draft->summary, "Direct generation");
    EXPECT_EQ(draft->document_id, 1);
    EXPECT_EQ(draft->product_id, f.product.id);
    EXPECT_EQ(draft->base_updated_at, chapter.updated_at);
    EXPECT_EQ(draft->created_at, chapter.updated_at);
    EXPECT_TRUE(draft->evidence_ids.empty());
}

// The fixture's default mode "auto" gives the source "exploration", as the test above shows. Here
// "recording" and "text" map to themselves, while an empty or unknown mode falls back to "text".
TEST(ChapterGeneration, DraftSourceFollowsTheMode) {
    for (const auto& [mode, source] : std::vector<std::pair<std::string, std::string>>{
             {"recording", "recording"}, {"text", "text"}, {"", "text"}, {"other", "text"}}) {
        GenerationFixture f(std::nullopt, true, mode);
        f.provider.script_json(200, chat_completion("# T"));
        f.run();
        ASSERT_TRUE(f.draft()) << mode;
        EXPECT_EQ(f.draft()->source, source) << mode;
    }
    // Two ids made in a row for the same node must differ, or a later draft would take the place
    // of an earlier one.
    EXPECT_NE(next_chapter_draft_id(3), next_chapter_draft_id(3));
}

// Three runs on one fixture share its state and so its cache: the first asks the agent, the second
// reuses the answer, and the third asks again because the prompt has changed. The run counter is
// cumulative, hence 1, 1 and 2.
TEST(ChapterGeneration, ExtractionAgentRunsOnceAndItsAnswerIsCached) {
    qorva::testing::TempDir scratch;
    const auto root = scratch.path() / "project";
    // The index file may be empty: the agent is still given the codegraph server setting checked
    // below.
    std::filesystem::create_directories(root / ".codegraph");
    testing::write_text_file(root / ".codegraph" / "codegraph.db", "");
    GenerationFixture f(root.string());
    f.codex.script({{"answer", R"({"summary":"Orders need a customer.","context":"Users pick a customer first.",)"
                               R"("sources":[{"path":"src/orders.ts","startLine":4,"endLine":9,"note":"form"}],"gaps":[]})"}});
    f.provider.script_json(200, chat_completion("# Create order"));
    f.run();

    ASSERT_EQ(f.codex.runs(), 1);
    const auto argv = f.codex.argv();
    ASSERT_GE(argv.size(), 18u);
    // The name of the working folder cannot be known beforehand, so it is taken from argument 14,
    // the schema path. The expected list then requires the answer file to lie in that same folder.
    const auto folder = std::filesystem::path(argv[14]).parent_path();
    std::vector<std::string> expected = {qorva::testing::built_program("tests/fakes/fake_codex").string(),
                                         "exec", "--sandbox", "read-only", "--color", "never", "-C", root.string(),
                                         "--skip-git-repo-check", "--ephemeral", "--json", "-c",
                                         "otel.exporter=\"none\"", "--output-schema",
                                         (folder / "context-schema.json").string(), "-o",
                                         (folder / "context.json").string(), "-", "--ignore-user-config", "-m",
                                         "writer-1"};
    // Only the leading arguments are compared in full; the settings after them are looked up by
    // value.
    EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + static_cast<long>(expected.size())), expected);
    // Each setting must directly follow its own "-c". Checking the neighbours on both sides
    // catches a value that has been separated from its flag, which a plain search would miss.
    const auto effort = std::find(argv.begin(), argv.end(), "model_reasoning_effort=\"low\"");
    ASSERT_NE(effort, argv.end());
    EXPECT_EQ(*(effort - 1), "-c");
    EXPECT_EQ(*(effort + 1), "-c");
    EXPECT_EQ(*(effort + 2), "mcp_servers.codegraph.command=\"codegraph\"");
    // The agent receives the schema text byte for byte, so a change to the schema's layout changes
    // this length too.
    EXPECT_EQ(f.codex.record("output-schema.json"), std::string(context_schema_text()));
    EXPECT_EQ(f.codex.record("output-schema.json").size(), 765u);
    EXPECT_EQ(f.codex.record("cwd.txt"), root.string());
    const auto env = f.codex.env();
    // The agent's home lies inside the data root, and after the run it exists as a directory.
    EXPECT_EQ(env["CODEX_HOME"], (f.state.data_root / "harness").string());
    EXPECT_EQ(env["QORVA_MODEL_API_KEY"], "sk-test-key");
    EXPECT_EQ(env["QORVA_SECRET_KEY"], "");
    EXPECT_TRUE(std::filesystem::is_directory(f.state.data_root / "harness"));
    // The prompt travels over standard input, which the lone "-" argument asks for. It must
    // contain the root, the node's summary and the chapter's current body, so a change to any of
    // these makes a different prompt.
    const std::string stdin_text = f.codex.record("stdin.txt");
    EXPECT_TRUE(stdin_text.starts_with("你是产品帮助文档工作流的上下文萃取助手。"));
    EXPECT_NE(stdin_text.find("- 项目根目录：" + root.string() + "\n"), std::string::npos);
    EXPECT_NE(stdin_text.find("- 节点摘要：How orders start\n"), std::string::npos);
    EXPECT_NE(stdin_text.find("\n\nExisting body\n\n## 输出要求"), std::string::npos);
    // The folder with the schema and the answer is gone after the run, so the answer has to be
    // read before the cleanup.
    EXPECT_FALSE(std::filesystem::exists(folder));

    const auto prompt = user_text(chat_requests(f.provider)[0]);
    // A source with startLine 4 and endLine 9 is written as `src/orders.ts:4-9`, followed by its
    // note "form".
    EXPECT_NE(prompt.find("## 相关上下文\n\nUsers pick a customer first.\n\n## 取证来源\n- `src/orders.ts:4-9`：form\n\n"),
              std::string::npos);
    auto chapter = f.stored();
    EXPECT_EQ(chapter.status, "succeeded");
    EXPECT_FALSE(chapter.degraded);
    EXPECT_TRUE(chapter.context_summary->ends_with(" · 智能体上下文：Orders need a customer."));

    // Unchanged input: the cached answer, no second agent run.
    chapter.status = "queued";
    // Back to a queued chapter without a draft. The body, node and outline are unchanged, so the
    // extraction prompt comes out the same as in the first run.
    chapter.draft_id.reset();
    f.write_chapter(f.product, chapter);
    f.provider.script_json(200, chat_completion("# Create order again"));
    f.run();
    EXPECT_EQ(f.codex.runs(), 1);
    EXPECT_EQ(f.stored().status, "succeeded");
    EXPECT_NE(user_text(chat_requests(f.provider)[1]).find("Users pick a customer first."), std::string::npos);

    // A changed node summary is another prompt: the agent runs again.
    auto nodes = docs_store::load_docs_outline(f.paths(f.product).root)->nodes;
    // The summary is part of the agent's prompt, as the stdin check above shows, so this edit
    // alone makes the stored answer unusable for the next run.
    for (auto& n : nodes) {
        if (n.id == 3) n.summary = "Changed";
    }
    f.write_outline(f.product, nodes);
    chapter.status = "queued";
    f.write_chapter(f.product, chapter);
    f.provider.script_json(200, chat_completion("# Third"));
    f.run();
    EXPECT_EQ(f.codex.runs(), 2);
}

// A failed extraction does not stop the chapter. The model is still called, the chapter succeeds
// but is marked degraded, the prompt names the error code in a gap line, and nothing is cached.
TEST(ChapterGeneration, FailedExtractionDegradesTheChapter) {
    struct Case {
        const char* name;
        nlohmann::json script;
        std::string code;
    };
    // Each row pairs what the agent does with the code expected in the prompt. A missing answer
    // file and a blank context share one code. A quota message on stdout turns the plain exit 1
    // failure into the billing code.
    const Case cases[] = {
        {"no answer file", {{"exitCode", 0}}, "context.codexEmpty"},
        {"exit 1", {{"exitCode", 1}, {"stderr", {"sandbox broke"}}}, "context.codexFailed"},
        {"billing", {{"exitCode", 1}, {"stdout", {"{\"type\":\"error\",\"message\":\"insufficient_quota\"}", ""}}},
         "model.billingRequired"},
        {"not JSON", {{"answer", "I could not finish."}}, "context.codexInvalidResult"},
        {"blank context", {{"answer", R"({"summary":"s","context":" "})"}}, "context.codexEmpty"},
        {"not UTF-8", {{"answerBase64", "eyL//g=="}}, "context.codexEmpty"},
    };
    // Each case gets a new project folder and fixture, so the run count of 1 and the empty cache
    // belong to that case alone.
    for (const auto& c : cases) {
        qorva::testing::TempDir scratch;
        std::filesystem::create_directories(scratch.path() / "project");
        GenerationFixture f((scratch.path() / "project").string());
        f.codex.script(c.script);
        f.provider.script_json(200, chat_completion("# Chapter"));
        f.run();
        EXPECT_EQ(f.codex.runs(), 1) << c.name;
        const auto chapter = f.stored();
        EXPECT_EQ(chapter.status, "succeeded") << c.name;
        EXPECT_TRUE(chapter.degraded) << c.name;
        // The summary keeps the context's own text when extraction failed.
        EXPECT_EQ(chapter.context_summary, "Orders / Create order · 0 条需求 · 0 个探索步骤") << c.name;
        const auto prompt = user_text(chat_requests(f.provider)[0]);
        EXPECT_NE(prompt.find("## 智能体上下文\n\n- 缺口 " + c.code + "：" + message_from_code(c.code)), std::string::npos)
            << c.name << "\n" << prompt;
        // Were a failure cached, a later run with the same prompt would repeat it without asking
        // the agent again.
        EXPECT_EQ(context_extraction_cache(f.state).size(), 0u) << c.name;
    }
}

// Both situations leave a gap line and still produce a chapter, but only the agent that cannot be
// started marks it degraded. Switching the agent off does not.
TEST(ChapterGeneration, UnstartableAgentAndDisabledAgent) {
    qorva::testing::TempDir scratch;
    std::filesystem::create_directories(scratch.path() / "project");
    std::filesystem::create_directories(scratch.path() / "empty-bin");
    {
        GenerationFixture f((scratch.path() / "project").string());
        // Both ways to a program are closed: the explicit path names a missing file and PATH lists
        // an empty folder, so a codex installed on the machine cannot be picked up. Declared after
        // the fixture, the guards also end before it.
        qorva::testing::EnvGuard codex_path("QORVA_CODEX_PATH", (scratch.path() / "no-such-codex").string());
        qorva::testing::EnvGuard path("PATH", (scratch.path() / "empty-bin").string());
        f.provider.script_json(200, chat_completion("# Chapter"));
        f.run();
        EXPECT_NE(user_text(chat_requests(f.provider)[0]).find("- 缺口 context.codexUnavailable："), std::string::npos);
        EXPECT_TRUE(f.stored().degraded);
    }
    {
        GenerationFixture f((scratch.path() / "project").string());
        // The project folder exists here, so this flag is the only reason for the agent not to
        // run.
        f.state.codex_enabled = false;
        f.provider.script_json(200, chat_completion("# Chapter"));
        f.run();
        EXPECT_EQ(f.codex.runs(), 0);
        EXPECT_NE(user_text(chat_requests(f.provider)[0])
                      .find("- 缺口 context.disabled：当前环境未启用智能体上下文萃取"),
                  std::string::npos);
        EXPECT_FALSE(f.stored().degraded);
    }
}

TEST(ChapterGeneration, CancelWhileTheAgentRunsEndsItAndWritesNothing) {
    qorva::testing::TempDir scratch;
    std::filesystem::create_directories(scratch.path() / "project");
    GenerationFixture f((scratch.path() / "project").string());
    // The agent sleeps for 60 s, twice the 30 s allowed below, so finishing in time proves that
    // the cancellation ended it and not its own exit.
    f.codex.script({{"sleepMs", 60000}, {"answer", R"({"summary":"s","context":"c"})"}});
    std::thread runner([&] { f.run(); });
    // The record is complete once the agent has read its prompt.
    ASSERT_TRUE(wait_until([&] { return f.codex.runs() == 1; })) << "the agent did not start";
    const auto started = std::chrono::steady_clock::now();
    f.cancel();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    // The agent's process must be gone by the time the run returns; a leftover child would be
    // counted here.
    EXPECT_EQ(process::live_child_count(), 0u);
    const auto chapter = f.stored();
    EXPECT_EQ(chapter.status, "cancelled");
    EXPECT_EQ(chapter.last_step, "用户已取消生成");
    EXPECT_FALSE(chapter.draft_id);
    // The run stops at the extraction step: the model is not asked and no draft is written.
    EXPECT_TRUE(chat_requests(f.provider).empty());
}

// When a call with screenshots fails, the run makes one more without them. Success on that second
// call still marks the chapter degraded.
TEST(ChapterGeneration, ProviderFailureWithScreenshotsRetriesOnceWithoutImages) {
    GenerationFixture f(std::nullopt, true, "recording");
    f.add_recording(2);
    // Scripted replies are used in order: the 500 answers the call with images, the 200 answers
    // the retry.
    f.provider.script_json(500, {{"error", "vision unsupported"}});
    f.provider.script_json(200, chat_completion("# Orders\n\nSee ![start](qorva-shot-2) and qorva-shot-1."));
    f.run();
    const auto requests = chat_requests(f.provider);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(image_parts(requests[0]), 2u);
    EXPECT_EQ(image_parts(requests[1]), 0u);
    EXPECT_NE(user_text(requests[0]).find("- screenshot qorva-shot-1: /orders (5 bytes)"), std::string::npos);
    // The retry drops the lines describing the screenshots as well as the images, so the text does
    // not mention pictures the model cannot see.
    EXPECT_EQ(user_text(requests[1]).find("screenshot"), std::string::npos);
    const auto chapter = f.stored();
    EXPECT_EQ(chapter.status, "succeeded");
    EXPECT_TRUE(chapter.degraded);
    // The recording holds one event, so one step is counted and its name stays as the last step.
    EXPECT_EQ(chapter.step_count, 1);
    EXPECT_EQ(chapter.last_step, "浏览器录制");
    // The retry sent no screenshots, so both the image link and the bare id are removed from the
    // answer. The spaces around the link remain, which explains the two blanks after "See".
    EXPECT_EQ(f.draft()->markdown, "# Orders\n\nSee  and .");
    EXPECT_EQ(f.draft()->source, "recording");
    EXPECT_FALSE(std::filesystem::exists(chapter_assets_dir(f.paths(f.product).root, 3)));
}

TEST(ChapterGeneration, BothCallsFailingMarkTheChapterFailed) {
    GenerationFixture f(std::nullopt, true, "recording");
    f.add_recording(1);
    f.provider.script_json(500, {{"error", "down"}});
    f.provider.script_json(503, {{"error", "still down"}});
    f.run();
    EXPECT_EQ(chat_requests(f.provider).size(), 2u);
    const auto chapter = f.stored();
    EXPECT_EQ(chapter.status, "failed");
    ASSERT_TRUE(chapter.failure_reason);
    // The reason comes from the second call: it names 503, not the 500 that set off the retry.
    EXPECT_NE(chapter.failure_reason->find("503"), std::string::npos);
    EXPECT_FALSE(chapter.draft_id);

    // Without screenshots there is no second call.
    GenerationFixture plain;
    // With no images to leave out, a repeat would send the same request, so the first failure is
    // final.
    plain.provider.script_json(500, {{"error", "down"}});
    plain.run();
    EXPECT_EQ(chat_requests(plain.provider).size(), 1u);
    EXPECT_EQ(plain.stored().status, "failed");
}

TEST(ChapterGeneration, SentScreenshotsAreCopiedIntoTheChapterAssets) {
    GenerationFixture f(std::nullopt, true, "recording");
    f.add_recording(2);
    f.provider.script_json(200, chat_completion("# Orders\n\n![start](qorva-shot-2)"));
    f.run();
    // The link becomes a relative path into the folder named after node 3. Both screenshots were
    // sent, but only the one used in the answer is copied, so shot 1 has no file.
    EXPECT_EQ(f.draft()->markdown, "# Orders\n\n![start](3.assets/qorva-shot-2.png)");
    const auto assets = chapter_assets_dir(f.paths(f.product).root, 3);
    EXPECT_EQ(testing::read_text_file(assets / "qorva-shot-2.png"), "png-2");
    EXPECT_FALSE(std::filesystem::exists(assets / "qorva-shot-1.png"));
    EXPECT_FALSE(f.stored().degraded);
}

// For a model without image support the screenshots are left out from the start, so one call is
// enough. The chapter still counts as degraded because its recorded evidence was not shown to the
// model.
TEST(ChapterGeneration, TextOnlyModelGetsNoImagesAndIsDegraded) {
    GenerationFixture f(std::nullopt, false, "recording");
    f.add_recording(2);
    f.provider.script_json(200, chat_completion("# Orders\n\n![start](qorva-shot-1) done"));
    f.run();
    const auto requests = chat_requests(f.provider);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(image_parts(requests[0]), 0u);
    EXPECT_EQ(f.draft()->markdown, "# Orders\n\n done");
    EXPECT_TRUE(f.stored().degraded);
    EXPECT_FALSE(std::filesystem::exists(chapter_assets_dir(f.paths(f.product).root, 3)));
}

TEST(ChapterGeneration, RecordedOutcomesWithoutADraft) {
    // An answer made only of links to unsent screenshots is empty once they are removed.
    {
        GenerationFixture f(std::nullopt, false);
        f.add_recording(1);
        f.provider.script_json(200, chat_completion("![a](qorva-shot-1)"));
        f.run();
        EXPECT_EQ(f.stored().status, "failed");
        // This text is the run's own, since the model call itself worked and the answer became
        // empty only after the links were removed.
        EXPECT_EQ(f.stored().failure_reason, "模型没有返回章节正文");
        EXPECT_FALSE(f.stored().draft_id);
    }
    // A blank answer is a failed call for the model client: the client's text is the reason.
    {
        GenerationFixture f;
        f.provider.script_json(200, chat_completion("  \n "));
        f.run();
        EXPECT_EQ(f.stored().status, "failed");
        EXPECT_NE(f.stored().failure_reason->find("content"), std::string::npos);
        EXPECT_EQ(chat_requests(f.provider).size(), 1u);
    }

    // No default model: failed with the reason, lastStep untouched.
    ChapterFixture bare;
    // This fixture adds no default model, unlike GenerationFixture, so the run fails before a
    // progress text can replace "earlier".
    const auto product = bare.add_product();
    bare.write_outline(product, {node(3, std::nullopt, 0, "Create")});
    auto chapter = queued_chapter(3);
    chapter.last_step = "earlier";
    bare.write_chapter(product, chapter);
    run_chapter_generation(bare.state, product.id, 3, CancellationToken{});
    EXPECT_EQ(bare.chapter(product, 3)->status, "failed");
    EXPECT_EQ(bare.chapter(product, 3)->failure_reason, "请先配置可用的默认模型");
    EXPECT_EQ(bare.chapter(product, 3)->last_step, "earlier");

    // Without a model an "extracting" chapter is left alone as well.
    chapter.status = "extracting";
    bare.write_chapter(product, chapter);
    run_chapter_generation(bare.state, product.id, 3, CancellationToken{});
    EXPECT_EQ(bare.chapter(product, 3)->status, "extracting");
}

TEST(ChapterGeneration, QuietStopsAndReturnedErrors) {
    GenerationFixture f;
    // "extracting" passes the first check and stops where "running" would be written.
    auto chapter = f.stored();
    chapter.status = "extracting";
    f.write_chapter(f.product, chapter);
    f.run();
    // Compares the whole record, so even a changed time or progress text would fail the test.
    EXPECT_EQ(f.stored(), chapter);
    // A finished chapter and a missing one: nothing happens.
    chapter.status = "succeeded";
    f.write_chapter(f.product, chapter);
    f.run();
    EXPECT_EQ(f.stored(), chapter);
    run_chapter_generation(f.state, f.product.id, 77, f.token);
    EXPECT_TRUE(chat_requests(f.provider).empty());

    // Turns the outcome into a string: the code of an ApiError, or "none" when the run returns
    // normally. Other exception types pass through and fail the test.
    const auto code_of = [&](std::int64_t product_id, std::int64_t node_id) {
        try {
            run_chapter_generation(f.state, product_id, node_id, f.token);
        } catch (const ApiError& error) {
            return error.code();
        }
        return std::string("none");
    };
    EXPECT_EQ(code_of(999, 3), "product.notFound");
    chapter.status = "queued";
    // Chapter 40 has a record but no node in the outline. This comes back as an error to the
    // caller, whereas a missing chapter, such as 77 above, ends the run quietly.
    chapter.node_id = chapter.id = 40;
    f.write_chapter(f.product, chapter);
    EXPECT_EQ(code_of(f.product.id, 40), "outline.nodeNotFound");
    // These bytes cannot occur in valid UTF-8, so the file exists but cannot be read as a chapter.
    testing::write_text_file(docs_store::chapter_file_path(f.paths(f.product), 41), "\xff\xfe");
    EXPECT_EQ(code_of(f.product.id, 41), "internal.error");
}

TEST(ChapterGeneration, CancelDuringTheModelCallKeepsTheCancellation) {
    GenerationFixture f;
    // The reply is delayed by 10000 ms, beyond the 8 s limit below, so the run can only end in
    // time if the cancellation interrupts the waiting call.
    f.provider.script(FakeStep{200, chat_completion("# Late").dump(), 10000});
    std::thread runner([&] { f.run(); });
    ASSERT_TRUE(wait_until([&] { return f.provider.requests().size() == 1; }));
    // The status and the progress text are already stored while the model works; the request has
    // arrived but no answer has.
    EXPECT_EQ(f.stored().status, "running");
    EXPECT_EQ(f.stored().last_step, "正在生成章节正文");
    const auto started = std::chrono::steady_clock::now();
    f.cancel();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
    // The run must not write over the stored cancellation with a success or a failure of its own.
    EXPECT_EQ(f.stored().status, "cancelled");
    EXPECT_EQ(f.stored().last_step, "用户已取消生成");
    EXPECT_FALSE(f.stored().draft_id);
}

// The system call a thread of this process is in now (-1 while it runs, or
// when it cannot be told).
long system_call_of(pid_t thread) {
    // The first field is a system call number while the thread is blocked in one. A file that
    // cannot be read, for example because the thread has ended, gives -1 too. That value never
    // equals SYS_futex, so a caller that polls simply keeps waiting.
    std::ifstream file("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string first;
    if (!(file >> first) || first == "running") return -1;
    try {
        return std::stol(first);
    } catch (const std::exception&) {
        return -1;
    }
}

// Checks that the run reads the chapter again under the save lock before its final write. Saving
// the copy it started with would lose the body written in between.
TEST(ChapterGeneration, AWriteUnderTheSaveLockDuringARunIsNotLost) {
    GenerationFixture f;
    FakeStep held{200, chat_completion("# Generated").dump()};
    // Holds the reply back until release(), so the test decides when the answer arrives and does
    // not depend on timing.
    held.hold = true;
    f.provider.script(held);
    // Atomic because the runner thread writes it while this thread reads it during polling.
    std::atomic<pid_t> runner_thread{0};
    std::thread runner([&] {
        // The folders under /proc are named by kernel thread id, which std::thread::id does not
        // give. It is stored before the run starts, so it is set by the time the provider sees a
        // request.
        runner_thread = static_cast<pid_t>(::syscall(SYS_gettid));
        f.run();
    });
    ASSERT_TRUE(wait_until([&] { return f.provider.requests().size() == 1; }));
    {
        // A copy lands while the model works: it takes the save lock, and
        // holds it past the moment the answer arrives.
        const auto guard = chapter_locks(f.state).save_lock(f.paths(f.product).root, 3);
        auto chapter = f.stored();
        chapter.markdown = "Copied body";
        chapter.updated_at = "2026-03-03T03:03:03.333Z";
        f.write_chapter(f.product, chapter);
        // Released while the guard is still held, so the run gets its answer at a moment when it
        // cannot save.
        f.provider.release();
        // The run has its answer once its thread leaves the wait on the
        // provider's socket for the wait on a lock, twice seen in a row
        // (an uncontended lock never waits in the kernel).
        int seen = 0;
        // EXPECT instead of ASSERT: on a timeout the test goes on, lets the guard go and joins the
        // runner.
        EXPECT_TRUE(wait_until([&] {
            seen = system_call_of(runner_thread) == SYS_futex ? seen + 1 : 0;
            return seen >= 2;
        })) << "the run never came to wait for the save lock (system call "
            << system_call_of(runner_thread) << ")";
        // The run's final read and write wait for the lock.
        EXPECT_EQ(f.stored().status, "running");
    }
    runner.join();
    const auto chapter = f.stored();
    EXPECT_EQ(chapter.status, "succeeded");
    EXPECT_EQ(chapter.markdown, "Copied body");
    EXPECT_EQ(chapter.updated_at, "2026-03-03T03:03:03.333Z");
    // The draft is based on the time of the concurrent write, not on that of the run's last
    // progress write, so it matches the record it now belongs to.
    EXPECT_EQ(f.draft()->base_updated_at, "2026-03-03T03:03:03.333Z");
    EXPECT_EQ(f.draft()->markdown, "# Generated");
}

TEST(ChapterGenerationHelpers, StatusAndProgressWritesOnlyTouchExpectedStatuses) {
    ChapterFixture f;
    const auto product = f.add_product();
    const auto paths = f.paths(product);
    // The columns are the starting status, whether a failure may be recorded, and whether progress
    // may be written. A queued chapter can fail but has no progress yet, a running one takes both,
    // and the other three take neither.
    for (const auto& [status, fails, progresses] : std::vector<std::tuple<std::string, bool, bool>>{
             {"queued", true, false}, {"running", true, true}, {"extracting", false, false},
             {"cancelled", false, false}, {"succeeded", false, false}}) {
        auto chapter = queued_chapter(3);
        chapter.status = status;
        f.write_chapter(product, chapter);
        // Progress is tried before the failure: the failure update turns "running" into "failed",
        // and the progress write would then no longer meet a running chapter.
        set_chapter_progress(f.state, paths, "正在生成章节正文", 3);
        EXPECT_EQ(f.chapter(product, 3)->last_step.has_value(), progresses) << status;
        update_chapter_file_status(f.state, product.id, 3, "why");
        EXPECT_EQ(f.chapter(product, 3)->status == "failed", fails || status == "failed") << status;
        EXPECT_EQ(f.chapter(product, 3)->failure_reason == std::optional<std::string>("why"), fails) << status;
    }
    // A missing chapter is ignored, while a missing product is an error.
    EXPECT_NO_THROW(update_chapter_file_status(f.state, product.id, 99, "why"));
    EXPECT_THROW(update_chapter_file_status(f.state, 999, 3, "why"), ApiError);
}

TEST(ChapterGenerationHelpers, TextOnlyContextDropsScreenshotLines) {
    ChapterContext context;
    // Lines naming a numbered shot go, indented or not, and so does the note about additional
    // screenshots. "- screenshot other" stays because it carries no shot id. The result also has
    // plain line feeds and no trailing newline.
    context.text = "Product context\r\n- screenshot qorva-shot-1: / (5 bytes)\n  - screenshot qorva-shot-2: x\n"
                   "- screenshot other\n- 3 additional screenshots are not attached to this request.\nend\n";
    context.images = {{"qorva-shot-1", "data:", {}}};
    const auto copy = text_only_chapter_context(context);
    EXPECT_EQ(copy.text, "Product context\n- screenshot other\nend");
    EXPECT_TRUE(copy.images.empty());
    const auto messages = chapter_generation_messages(context, "Acme", "en");
    ASSERT_EQ(messages.size(), 2u);
    // One text part and one image part; the text-only variant leaves just the text.
    EXPECT_EQ(messages[1].content.size(), 2u);
    EXPECT_EQ(chapter_generation_text_messages(copy, "Acme", "en")[1].content.size(), 1u);
}

TEST(ContextExtractionCacheTest, LeastRecentlyUsedEviction) {
    ContextExtractionCache cache;
    // Fills the cache exactly to its limit of 128, so the next new key must push one out.
    for (int i = 0; i < 128; ++i) cache.insert("k" + std::to_string(i), {"m" + std::to_string(i), "s"});
    EXPECT_EQ(cache.size(), 128u);
    // A lookup counts as use and moves k0 to the recent end. That leaves k1 as the oldest, and k1
    // is what the insertion of k128 removes.
    ASSERT_TRUE(cache.find("k0"));  // protects the oldest
    cache.insert("k128", {"m128", "s"});
    EXPECT_EQ(cache.size(), 128u);
    EXPECT_TRUE(cache.find("k0"));
    EXPECT_FALSE(cache.find("k1"));
    cache.insert("k5", {"new", "s"});  // a replacement evicts nothing
    EXPECT_EQ(cache.size(), 128u);
    EXPECT_EQ(cache.find("k5")->markdown, "new");
    EXPECT_EQ(context_extraction_cache_key("abc"), "368b24f1dcab407a02e16d23882a2e4270555182e685b3ee174e980ae8a03ab7");

    db::ProductRow product;
    EXPECT_FALSE(existing_project_root(product));
    qorva::testing::TempDir temp;
    testing::write_text_file(temp / "file", "x");
    // Only an existing directory counts as a project root. Blanks around the path are trimmed, so
    // the padded temp folder is accepted, while a blank path, a regular file and a missing folder
    // give nothing.
    for (const auto& [root, expected] : std::vector<std::pair<std::string, bool>>{
             {"   ", false}, {(temp / "file").string(), false}, {"  " + temp.path().string() + " ", true},
             {(temp / "missing").string(), false}}) {
        product.root_path = root;
        EXPECT_EQ(existing_project_root(product).has_value(), expected) << root;
    }
}

}  // namespace
}  // namespace qorva::chapters
