// Translation against the fake model provider (request shape, the second
// attempt, answer checks) and the docs file rewrite with a scripted
// translator (batches of 20 nodes, the cancel check between batches).
#include <gtest/gtest.h>

#include <mutex>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/task_executor.hpp"
#include "core/tasks.hpp"
#include "support/test_app.hpp"
#include "db/exploration_config.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/product_credential.hpp"
#include "db/project_website.hpp"
#include "fakes/fake_llm_provider_client.hpp"
#include "services/clone/clone_job.hpp"
#include "services/clone/docs_translation.hpp"
#include "services/clone/output.hpp"
#include "services/clone/steps.hpp"
#include "services/clone/pipeline.hpp"
#include "services/clone/work_folder.hpp"
#include "services/products/folders/real_folders.hpp"
#include "services/clone/translator.hpp"
#include "services/models/model_configs.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::FakeLlmProvider;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Common ground for the fixtures: a temporary folder, an app state on a database of its own, and
// helpers that write rows directly. The fixtures inherit it, so its members are built before a
// fixture's own and destroyed after them.
struct CloneState {
    TempDir temp;
    // The initializer reads temp, so temp has to stay declared above state. That order also
    // destroys state before the folder that was handed to it.
    AppState state = qorva::testing::test_app_state(
        temp, {.database = "qorva.db", .seeded_model = false, .configure = [](AppConfig&) {}});

    // Takes a connection for this one statement and lets it go on return, so a test may call it
    // while the code under test uses the pool too.
    void exec(const std::string& sql, const std::vector<db::DbValue>& params = {}) {
        auto connection = state.db->acquire();
        connection->execute(sql, params);
    }

    // Registers the one model these tests need, pointed at the given address and marked as
    // default. The key is a dummy that only has to be non-empty text here.
    void add_model(const std::string& base_url) {
        ModelInput input;
        input.name = "Writer";
        input.provider = "openai";
        input.model = "writer-1";
        input.base_url = base_url;
        input.api_key = "sk-test-key";
        input.model_type = "multimodal";
        input.is_default = true;
        create_model_config(state, input);
    }

    // Inserts a job that already counts as running, without going through a start. The 'x'
    // timestamps are placeholders, product 1 need not exist for the docs tests, and the steps and
    // cancel columns are left to their schema defaults.
    void add_job(const std::string& id) {
        exec("INSERT INTO project_clone_job (id, source_product_id, target_language, status, stage, created_at, "
             "updated_at) VALUES (?, 1, 'en', 'running', 'translatingDocs', 'x', 'x')",
             {id});
    }
};

// Turns a call into the code of the ApiError it throws. A call that returns normally gives "", so
// comparing with a real code also fails when nothing was thrown. Exceptions of other types pass
// through and fail the test.
std::string translation_error(const std::function<void()>& call) {
    try {
        call();
    } catch (const ApiError& error) {
        return error.code();
    }
    return "";
}

// Runs the model-backed translator against the fake provider. A test first queues replies, then
// calls the translator, then looks at the recorded requests.
class CloneModelTranslation : public ::testing::Test, protected CloneState {
protected:
    FakeLlmProvider provider;
    std::shared_ptr<const CloneTranslator> translator = model_clone_translator();

    // The address is known only once the provider member exists, so the model row is added here
    // and not in CloneState.
    void SetUp() override { add_model(provider.base_url("/v1")); }
    // Queues one successful chat reply. Replies are used up in the order they were queued, so a
    // test that expects two requests queues two.
    void answer(const std::string& content) { provider.script_json(200, qorva::testing::chat_completion(content)); }
    // The provider keeps the body as text inside its record, hence the second parse. An index past
    // the last request throws from at() and fails the test.
    json request(std::size_t index) const {
        return json::parse(provider.requests().at(index)["body"].get<std::string>());
    }
};

// A link in the source has to appear in the answer as well. An answer that loses it costs one more
// request, and a second bad answer ends the call with an error.
TEST_F(CloneModelTranslation, MarkdownIsAskedTwiceWhenTheFirstAnswerLosesStructure) {
    answer("Hallo ohne Link");
    // The padding shows that the accepted answer is trimmed at both ends. The line break that
    // ended the source is not put back by the translator either.
    answer("  Hallo [Doku](https://x.test)  ");
    EXPECT_EQ(translator->translate_markdown(state, "zh-CN", "en", "Hello [docs](https://x.test)\n", {}),
              "Hallo [Doku](https://x.test)");
    ASSERT_EQ(provider.requests().size(), 2u);
    // Index 1 is the second attempt, so the checks below describe the repeat. The last one ties it
    // to the first request.
    const json body = request(1);
    EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.1);
    // Markdown is asked for as free text. The node request further down does set a response
    // format, because its answer has to be JSON.
    EXPECT_FALSE(body.contains("response_format"));
    // Message content may be a plain string or a list of parts, and the check reads the text from
    // either form.
    const std::string system = body["messages"][0]["content"].is_string()
                                   ? body["messages"][0]["content"].get<std::string>()
                                   : body["messages"][0]["content"][0]["text"].get<std::string>();
    // The language codes reach the model as names: "zh-CN" becomes "Simplified Chinese" and "en"
    // becomes "English".
    EXPECT_TRUE(system.starts_with("You translate Qorva help documentation from Simplified Chinese to English."));
    // The repeat sends the same messages again. Neither the refused answer nor a hint about what
    // was wrong is added.
    EXPECT_EQ(request(0)["messages"], body["messages"]);

    // Two answers without the link use up both attempts, and the caller gets the error instead of
    // a damaged text.
    answer("no link");
    answer("still no link");
    EXPECT_EQ(translation_error([&] { translator->translate_markdown(state, "zh-CN", "en", "[a](b)", {}); }),
              "clone.translationInvalid");
}

// Input with nothing to translate returns at once. No reply is queued and no request may be
// recorded, and the blank text comes back with its exact whitespace.
TEST_F(CloneModelTranslation, BlankMarkdownAndEmptyNodeListsMakeNoRequest) {
    EXPECT_EQ(translator->translate_markdown(state, "zh-CN", "en", " \n\n ", {}), " \n\n ");
    EXPECT_TRUE(translator->translate_nodes(state, "zh-CN", "en", {}, {}).empty());
    EXPECT_TRUE(provider.requests().empty());
}

// An answer is taken only if it lists the same ids as integers, in the same order, with a title
// that is not blank. Anything else in the table is refused as a whole and asked for again.
TEST_F(CloneModelTranslation, NodeAnswersMustKeepIdsInOrder) {
    // Node 3 has a summary and no goal, node 4 a goal and no summary, so both optional fields are
    // tried present and absent.
    const std::vector<TranslatableNode> nodes = {{3, "Login", "Sign in", std::nullopt}, {4, "Cart", std::nullopt, "Buy"}};
    const struct {
        std::string name;
        json first;
        bool accepted_first;
    } cases[] = {
        {"reordered", {{"nodes", {{{"id", 4}, {"title", "B"}}, {{"id", 3}, {"title", "A"}}}}}, false},
        {"id as float", {{"nodes", {{{"id", 3.0}, {"title", "A"}}, {{"id", 4}, {"title", "B"}}}}}, false},
        {"id as text", {{"nodes", {{{"id", "3"}, {"title", "A"}}, {{"id", 4}, {"title", "B"}}}}}, false},
        {"blank title", {{"nodes", {{{"id", 3}, {"title", " "}}, {{"id", 4}, {"title", "B"}}}}}, false},
        {"one node missing", {{"nodes", {{{"id", 3}, {"title", "A"}}}}}, false},
        {"accepted", {{"nodes", {{{"id", 3}, {"title", " A "}, {"summary", 5}}, {{"id", 4}, {"title", "B"}, {"summary", "x"}}}}}, true},
    };
    // The reply for the second attempt. Its titles differ from those in the table, which is how
    // the checks tell which of the two answers was used.
    const json good = {{"nodes", {{{"id", 3}, {"title", "Second"}}, {{"id", 4}, {"title", "B2"}, {"explorationGoal", "G"}}}}};
    for (const auto& c : cases) {
        // The first answer comes inside a Markdown code fence. The fence has to be removed before
        // parsing, or even the "accepted" case would be refused.
        answer("```json\n" + c.first.dump() + "\n```");
        // Only a refused answer leads to a second request, so only then is a second reply queued.
        // A reply nobody asks for would stay in the queue.
        if (!c.accepted_first) answer(good.dump());
        const auto out = translator->translate_nodes(state, "zh-CN", "en", nodes, {});
        ASSERT_EQ(out.size(), 2u) << c.name;
        EXPECT_EQ(out[0].id, 3);
        // In the accepted case " A " becomes "A", so titles are trimmed. In the others "Second"
        // proves that no part of the refused answer was kept.
        EXPECT_EQ(out[0].title, c.accepted_first ? "A" : "Second") << c.name;
        // A present summary without an answer text becomes ""; an absent one stays absent.
        EXPECT_EQ(out[0].summary, std::optional<std::string>("")) << c.name;
        // The accepted answer offers the summary "x" for node 4, whose source has none. It is
        // dropped, so a model cannot add a field the source lacks.
        EXPECT_EQ(out[1].summary, std::nullopt) << c.name;
        // Node 4 has the goal "Buy" in the source. The accepted answer leaves the goal out, which
        // gives "", while the second reply supplies "G".
        EXPECT_EQ(out[1].exploration_goal, std::optional<std::string>(c.accepted_first ? "" : "G")) << c.name;
    }
    const json body = request(0);
    EXPECT_EQ(body["response_format"], json({{"type", "json_object"}}));
    const std::string user = body["messages"][1]["content"].is_string()
                                 ? body["messages"][1]["content"].get<std::string>()
                                 : body["messages"][1]["content"][0]["text"].get<std::string>();
    // The four keys are sent for both nodes, with null where the source has no value, and the
    // nodes stay in source order. The comparison is exact, so a change in key order or spacing
    // fails here.
    EXPECT_EQ(user, R"({"nodes":[{"explorationGoal":null,"id":3,"summary":"Sign in","title":"Login"},{"explorationGoal":"Buy","id":4,"summary":null,"title":"Cart"}]})");
}

// A failed model call is reported after a single request, while text that arrives but cannot be
// read as the expected JSON earns one more attempt. The running request count tells the two apart.
TEST_F(CloneModelTranslation, FailuresAreNotRetriedButUnreadableJsonIsOnce) {
    // Status 402 has a code of its own, so a billing problem is not reported as a general model
    // failure the way the 500 below is.
    provider.script_json(402, {{"error", {{"message", "insufficient balance"}}}});
    EXPECT_EQ(translation_error([&] { translator->translate_website(state, "zh-CN", "en", Json::object(), {}); }),
              "model.billingRequired");
    provider.script_json(500, {{"error", "boom"}});
    EXPECT_EQ(translation_error([&] { translator->translate_website(state, "zh-CN", "en", Json::object(), {}); }),
              "clone.modelFailed");
    // The shared chat client refuses a blank answer itself.
    answer("   ");
    EXPECT_EQ(translation_error([&] { translator->translate_website(state, "zh-CN", "en", Json::object(), {}); }),
              "clone.modelFailed");
    // Three calls made three requests, so neither the two error statuses nor the blank answer was
    // tried again.
    EXPECT_EQ(provider.requests().size(), 3u);
    answer("not json");
    // A valid object followed by more text is refused too: the whole answer has to be JSON, not
    // just its start.
    answer("{} extra");
    EXPECT_EQ(translation_error([&] { translator->translate_website(state, "zh-CN", "en", Json::object(), {}); }),
              "clone.translationInvalid");
    // Both unreadable answers belong to one call, which takes the count from 3 to 5.
    EXPECT_EQ(provider.requests().size(), 5u);
}

// A model that answers with tool calls and no text: an empty translation
// would pass every structure check of a file without links, so it is refused
// at once rather than written over the original.
TEST_F(CloneModelTranslation, AnAnswerWithoutTextIsEmptyAndNotAskedAgain) {
    // The tool call makes the message a complete reply although it has no usable text, so the
    // blank content reaches the translator's own check.
    const json calls = json::array(
        {{{"id", "call_1"}, {"type", "function"}, {"function", {{"name", "lookup"}, {"arguments", "{}"}}}}});
    const struct {
        const char* name;
        json content;
    } cases[] = {{"blank text", " \n "}, {"no text at all", nullptr}};
    for (const auto& c : cases) {
        // Requests add up over the cases, so the count is compared with its value before the call:
        // 0 to 1 in the first case, 1 to 2 in the second.
        const auto before = provider.requests().size();
        provider.script_chat_message({{"role", "assistant"}, {"content", c.content}, {"tool_calls", calls}});
        EXPECT_EQ(translation_error([&] { translator->translate_markdown(state, "zh-CN", "en", "# 你好\n", {}); }),
                  "clone.translationEmpty")
            << c.name;
        EXPECT_EQ(provider.requests().size(), before + 1) << c.name;
    }
}

// Code blocks and addresses are taken out before the website goes to the model and put back from
// the source afterwards. Both kinds are also tried with empty values, because an empty slot must
// be protected like a filled one.
TEST_F(CloneModelTranslation, WebsiteCodeAndAddressesAreNeverSentAndComeBackFromTheSource) {
    const Json site = Json::parse(R"({"content":[
        {"props":{"codes":{"bodyEnd":"","head":"<meta name=\"keep\">"},"id":"code-1"},"type":"CustomCode"},
        {"props":{"id":"hero-1","primaryHref":"","title":"欢迎"},"type":"Hero"}]})");
    // A model that writes code where it was never shown any: refused, then asked again.
    answer(R"x({"content":[{"props":{"codes":{"bodyEnd":"<script>alert(1)</script>"},"id":"code-1"},"type":"CustomCode"},)x"
           R"x({"props":{"id":"hero-1","primaryHref":"javascript:alert(1)","title":"Welcome"},"type":"Hero"}]})x");
    // This answer has the shape that was sent, with no codes and no primaryHref, and it is
    // accepted as the second attempt.
    answer(R"({"content":[{"type":"CustomCode"},{"props":{"id":"hero-1","title":"Welcome"},"type":"Hero"}]})");
    const Json out = translator->translate_website(state, "zh-CN", "en", site, {});
    // The block was sent as its type alone, yet it returns complete: id, head code and the empty
    // bodyEnd all come from the source.
    EXPECT_EQ(out["content"][0], site["content"][0]);
    // The address returns as the empty string it was in the source, not as a missing member.
    EXPECT_EQ(out["content"][1]["props"]["primaryHref"], "");
    EXPECT_EQ(out["content"][1]["props"]["title"], "Welcome");
    ASSERT_EQ(provider.requests().size(), 2u);
    const json body = request(0);
    const std::string user = body["messages"][1]["content"].is_string()
                                 ? body["messages"][1]["content"].get<std::string>()
                                 : body["messages"][1]["content"][0]["text"].get<std::string>();
    // The first request shows what leaves the server: the code block shrinks to its type, and the
    // hero block loses primaryHref while keeping its id and title.
    EXPECT_EQ(user, R"({"content":[{"type":"CustomCode"},{"props":{"id":"hero-1","title":"欢迎"},"type":"Hero"}]})");
}

// The answer must keep the image of the source body and must contain a summary member. A summary
// that is present but empty passes, a missing one does not.
TEST_F(CloneModelTranslation, BlogAnswersKeepTheBodyStructureAndBlankBodiesStayBlank) {
    answer(R"x({"title":"T","summary":"","contentMarkdown":"Body"})x");  // image dropped
    answer(R"x({"title":"T","contentMarkdown":"Body ![i](a.png)"})x");    // summary missing
    EXPECT_EQ(translation_error([&] { translator->translate_blog(state, "zh-CN", "en", "t", "s", "b ![i](a.png)", {}); }),
              "clone.translationInvalid");
    // The same call as before, now with image and summary both in place, so one reply is enough.
    answer(R"x({"title":"T","summary":"","contentMarkdown":"Body ![i](a.png)"})x");
    const auto accepted = translator->translate_blog(state, "zh-CN", "en", "t", "s", "b ![i](a.png)", {});
    EXPECT_EQ(accepted.title, "T");
    EXPECT_EQ(accepted.summary, "");
    // For a blank body the answer needs no contentMarkdown. The title and summary are still
    // translated, and the body returns with its exact whitespace.
    answer(R"x({"title":"Title EN","summary":"Sum EN"})x");
    const auto blank = translator->translate_blog(state, "zh-CN", "en", "t", "s", "  \n", {});
    EXPECT_EQ(blank.title, "Title EN");
    EXPECT_EQ(blank.content_markdown, "  \n");
}

// A stand-in translator that records the node batches it is given.
class ScriptedTranslator final : public CloneTranslator {
public:
    // The overrides are const, so the mutex and the records it guards have to be mutable for a
    // call to be noted.
    mutable std::mutex mutex;
    mutable std::vector<std::size_t> batches;
    mutable std::vector<std::string> markdown;
    // Runs on the calling thread after each batch has been recorded, before the batch is returned.
    // A test uses it to change the job row between two batches.
    std::function<void()> after_batch = [] {};

    std::string translate_markdown(const AppState&, std::string_view, std::string_view, const std::string& text,
                                   std::stop_token) const override {
        std::lock_guard lock(mutex);
        markdown.push_back(text);
        // Line breaks at the end are cut and the rest is wrapped: "\n# Body\n" becomes "EN(\n#
        // Body)". Text made only of line breaks gives npos + 1, which is 0, and so "EN()".
        return "EN(" + std::string(text.substr(0, text.find_last_not_of('\n') + 1)) + ")";
    }
    std::vector<TranslatableNode> translate_nodes(const AppState&, std::string_view, std::string_view,
                                                  const std::vector<TranslatableNode>& nodes,
                                                  std::stop_token) const override {
        {
            // The lock ends with this inner block, so after_batch runs without it and may touch
            // the records itself.
            std::lock_guard lock(mutex);
            batches.push_back(nodes.size());
        }
        std::vector<TranslatableNode> out;
        for (const auto& node : nodes) {
            // The title is built from the id, so a rewritten file shows which node went where: id
            // 7 gives "T7". The summary ends in "-->" on purpose, since that would close the HTML
            // comment it is written into unless it is escaped.
            out.push_back({node.id, "T" + std::to_string(node.id),
                           node.summary ? std::optional<std::string>("S-->") : std::nullopt, node.exploration_goal});
        }
        after_batch();
        return out;
    }
    // The website as this translator answers it; unchanged by default.
    std::function<Json(Json)> website_answer = [](Json data) { return data; };
    // The callback gets its own copy of the data, so what it changes shows only in the answer and
    // never in the caller's input.
    Json translate_website(const AppState&, std::string_view, std::string_view, const Json& data,
                           std::stop_token) const override {
        return website_answer(data);
    }
    BlogTranslation translate_blog(const AppState&, std::string_view, std::string_view, const std::string& title,
                                   const std::string& summary, const std::string& body, std::stop_token) const override {
        return {title, summary, body};
    }
};

// Tests the rewrite of a single docs file, without the pipeline around it. The job row exists
// because the rewrite looks up a cancel request under its id.
class CloneDocsFile : public ::testing::Test, protected CloneState {
protected:
    ScriptedTranslator translator;
    void SetUp() override { add_job("clone-1"); }
    // The empty stop token never asks for a stop, so in these tests a cancel can only come through
    // the job row.
    void translate(const fs::path& path) { translate_docs_file(translator, state, "clone-1", "zh-CN", "en", path, {}); }
};

// With 45 entries the batches are 20, 20 and 5. The second half sets the cancel flag after the
// first batch and expects neither another batch nor a changed file.
TEST_F(CloneDocsFile, OutlineEntriesAreTranslatedInBatchesOfTwentyAndACancelStopsTheRest) {
    std::string sidebar;
    for (int id = 1; id <= 45; ++id) {
        // An outline entry is a pair of lines: a comment that carries the node id, then the list
        // item whose link text gets translated.
        sidebar += "<!-- qorva-node: {\"id\":" + std::to_string(id) + "} -->\n- [N" + std::to_string(id) + "](c.md)\n";
    }
    const fs::path path = temp / "docs" / "_sidebar.md";
    write_text_file(path, sidebar);
    translate(path);
    EXPECT_EQ(translator.batches, (std::vector<std::size_t>{20, 20, 5}));
    // Entry 45 is in the short last batch, so finding it translated shows that the remainder is
    // written as well.
    EXPECT_NE(read_text_file(path).find("- [T45](c.md)\n"), std::string::npos);

    // The first run has rewritten the file, so the source text and an empty batch record are
    // needed before the second run.
    write_text_file(path, sidebar);
    translator.batches.clear();
    // The flag is set while the first batch is still being answered, and the check ahead of the
    // second batch finds it.
    translator.after_batch = [this] { exec("UPDATE project_clone_job SET cancel_requested = 1 WHERE id = 'clone-1'"); };
    EXPECT_EQ(translation_error([&] { translate(path); }), "clone.cancelled");
    EXPECT_EQ(translator.batches, (std::vector<std::size_t>{20}));
    // A cancelled rewrite leaves the file exactly as it was. The finished first batch must not
    // show up in it.
    EXPECT_EQ(read_text_file(path), sidebar);
}

// Only the link text and the text members already in the comment change. Indent, target and link
// title stay, and entries whose comment cannot be used are left alone with their list item.
TEST_F(CloneDocsFile, OutlineRewriteKeepsLinksIndentAndMetaMembers) {
    const fs::path path = temp / "docs" / "_sidebar.md";
    // The input mixes the hard cases: CRLF line ends, a blank line between comment and item,
    // brackets inside the link text, broken JSON, an id given as text, and no line break at the
    // end.
    write_text_file(path,
                    "# Outline\r\n"
                    "  <!-- qorva-node: {\"kind\":\"module\",\"id\":7,\"summary\":\"s\",\"title\":\"old\"} -->\r\n"
                    "\r\n"
                    "  - [Old [x]](chapters/7.md \"t\")\r\n"
                    "<!-- qorva-node: {\"id\":8} -->\r\n"
                    "- [Eight](chapters/8.md)\r\n"
                    "<!-- qorva-node: {broken} -->\r\n"
                    "- [Kept](chapters/9.md)\r\n"
                    "<!-- qorva-node: {\"id\":\"10\"} -->\r\n"
                    "- [Kept too](chapters/10.md)");
    translate(path);
    EXPECT_EQ(read_text_file(path),
              "# Outline\n"
              "  <!-- qorva-node: {\"id\":7,\"kind\":\"module\",\"summary\":\"S--\\u003e\",\"title\":\"T7\"} -->\n"
              "\n"
              "  - [T7](chapters/7.md \"t\")\n"
              "<!-- qorva-node: {\"id\":8} -->\n"
              "- [T8](chapters/8.md)\n"
              "<!-- qorva-node: {broken} -->\n"
              "- [Kept](chapters/9.md)\n"
              "<!-- qorva-node: {\"id\":\"10\"} -->\n"
              "- [Kept too](chapters/10.md)");
    // The outline goes through the node path alone. Sending it as Markdown too would translate the
    // same titles twice.
    EXPECT_TRUE(translator.markdown.empty());
}

// A leading comment line is held back from the translator and written again unchanged, followed by
// a line break, the translation and a final line break. A file without such a line is simply
// replaced by its translation.
TEST_F(CloneDocsFile, MarkdownFilesKeepTheirHeadsByteForByte) {
    const std::string chapter_meta = "<!-- qorva-chapter: {\"id\":1,\"note\":\"a --\\u003e b\"} -->";
    const struct {
        std::string name;
        std::string text;
        std::string expected;
        // What the translator should receive: all that follows the head line. For the chapter that
        // includes the blank line, so the text starts with "\n".
        std::string sent;
    } cases[] = {
        {"chapter", chapter_meta + "\n\n# Body\n", chapter_meta + "\nEN(\n# Body)\n", "\n# Body\n"},
        {"readme", "<!-- qorva-document: {\"id\":1} -->\n# Home\n", "<!-- qorva-document: {\"id\":1} -->\nEN(# Home)\n",
         "# Home\n"},
        {"plain", "# Plain\n", "EN(# Plain)", "# Plain\n"},
    };
    for (const auto& c : cases) {
        // Emptied per case, so that entry 0 below is the text of this file.
        translator.markdown.clear();
        const fs::path path = temp / "docs" / (c.name + ".md");
        write_text_file(path, c.text);
        translate(path);
        EXPECT_EQ(read_text_file(path), c.expected) << c.name;
        ASSERT_EQ(translator.markdown.size(), 1u) << c.name;
        EXPECT_EQ(translator.markdown[0], c.sent) << c.name;
    }
}

// The pipeline in process with the scripted translator: what it reports and
// what the new product gets, and the checks before the product is made.
class ClonePipeline : public ::testing::Test, public CloneState {
public:
    // The members are public because the case table further down reaches them through a
    // ClonePipeline reference, which protected access would not allow from a test class.
    ScriptedTranslator translator;
    fs::path root = temp / "shop";

    // Writes just the product row and creates no folder on disk. The docs path ends in "en" for
    // English and in "cn" for any other language. The blank title and the subdomain are there for
    // checks on what the copy takes over.
    std::int64_t add_source(const std::string& name, const fs::path& project_root, const std::string& language,
                            bool is_default = false) {
        exec("INSERT INTO project (name, title, access_url, environment, document_language, root_path, docs_path, "
             "project_type, sdd_kind, document_template, document_theme, has_website, is_default, created_at, "
             "updated_at, created_by, updated_by, disabled, deleted, published_subdomain) VALUES (?, ' ', 'https://a', "
             "'prod', ?, ?, ?, 'web', 'none', 'classic', 'dark', 0, ?, 'x', 'x', 'u', 'u', 0, 0, 'pub')",
             {name, language, project_root.string(),
              (project_root / "qorva-docs" / (language == "en" ? "en" : "cn")).string(), std::int64_t{is_default}});
        // The id is that of the latest insert, so no other insert may come between the one above
        // and this read.
        auto connection = state.db->acquire();
        return connection->last_insert_rowid();
    }

    // Stores a job with pending steps and runs the pipeline on the calling thread. It returns ""
    // on success and sets created only then. The job id is fixed, so a second run in one test
    // first needs the earlier row deleted.
    std::string run_job(std::int64_t source, std::int64_t& created) {
        exec("INSERT INTO project_clone_job (id, source_product_id, target_language, status, stage, steps_json, "
             "created_at, updated_at) VALUES ('clone-p', ?, 'en', 'running', 'preparing', ?, 'x', 'x')",
             {source, clone_steps_json(pending_clone_steps())});
        try {
            created = run_project_clone_pipeline(translator, "clone-p", state, {});
        } catch (const ApiError& error) {
            // Not every refusal has a reason. A missing one becomes "", the same value the case
            // table uses for it.
            refusal_reason = error.reason().value_or("");
            return error.code();
        }
        return "";
    }
    std::string refusal_reason;  // what the last run_job that failed told

    // Reads the steps back from the job row, so the checks see what was stored and not what the
    // pipeline held in memory.
    std::vector<CloneStepView> steps() { return parse_clone_steps(load_clone_job(state, "clone-p").steps_json); }
};

// The source has a product row, a credential, two configurations and one asset, but no docs and no
// website. Steps without work must end as skipped and must not keep the product from being made.
TEST_F(ClonePipeline, SourceWithoutDocsOrSiteGivesSkippedStepsAndAFullProduct) {
    const auto source = add_source("Shop", root, "zh-CN", true);
    exec("INSERT INTO project_credential (product_id, username_cipher, secret_cipher, username_mask, secret_mask, "
         "created_at, updated_at, deleted) VALUES (?, 'uc', 'sc', 'u***', 's***', 'x', 'x', 0)",
         {source});
    // One of the two configurations is marked deleted, and the count of 1 below shows that it
    // stays behind.
    exec("INSERT INTO exploration_config (product_id, name, config_json, created_at, updated_at, deleted) VALUES "
         "(?, 'cfg', '{}', 'x', 'x', 0), (?, 'gone', '{}', 'x', 'x', 1)",
         {source, source});
    write_text_file(state.data_root / "website-assets" / std::to_string(source) / "logo.png", "png");

    std::int64_t created = 0;
    ASSERT_EQ(run_job(source, created), "");
    std::vector<std::pair<std::string, std::string>> reported;
    for (const auto& step : steps()) reported.emplace_back(step.status, step.detail.value_or(""));
    // Skipped steps say why in their detail, and steps that copied something say how much. The
    // list is compared in order, so it also fixes the sequence of the seven steps.
    EXPECT_EQ(reported, (std::vector<std::pair<std::string, std::string>>{
                            {"succeeded", ""},
                            {"skipped", "no docs directory"},
                            {"skipped", "no docs directory"},
                            {"succeeded", "0 website, 0 blog articles"},
                            {"skipped", "no website or blog content"},
                            {"succeeded", "1 website assets"},
                            {"succeeded", ""}}));
    // The pipeline on its own stops at 99 and leaves the job unfinished, while the target id is
    // already stored.
    EXPECT_EQ(load_clone_job(state, "clone-p").progress, 99);
    EXPECT_EQ(load_clone_job(state, "clone-p").target_product_id, created);

    auto connection = state.db->acquire();
    const auto project = db::select_rows<db::ProductRow>(*connection, "WHERE id = ?", {created}).at(0);
    EXPECT_EQ(project.name, "Shop_en");
    EXPECT_EQ(project.title, "Shop_en");  // a blank title takes the name
    EXPECT_FALSE(project.deleted);
    // The source was added as the default product. The copy must not become a second default.
    EXPECT_FALSE(project.is_default);
    // The source has the subdomain 'pub'. Copying it would leave two products with one published
    // address.
    EXPECT_EQ(project.published_subdomain, std::nullopt);
    EXPECT_EQ(project.root_path, root.string());
    // The copy shares the root folder with its source, and only the language folder differs: "cn"
    // for the source, "en" for the copy.
    EXPECT_EQ(project.docs_path, (root / "qorva-docs" / "en").string());
    // The marker holds the id of the job that made the folder. Recovery compares it before it
    // deletes docs, and it is written even when there were no docs to copy.
    EXPECT_EQ(read_text_file(root / "qorva-docs" / "en" / kCloneOwnerMarker), "clone-p");
    EXPECT_EQ(db::select_rows<db::ProductCredentialRow>(*connection, "WHERE product_id = ?", {created}).size(), 1u);
    EXPECT_EQ(db::select_rows<db::ExplorationConfigRow>(*connection, "WHERE product_id = ?", {created}).size(), 1u);
    EXPECT_EQ(read_text_file(state.data_root / "website-assets" / std::to_string(created) / "logo.png"), "png");
    // A finished run leaves no work folder behind.
    EXPECT_FALSE(is_existing_directory(clone_work_dir(state, "clone-p")));
}

// A translator that plants a script in the empty body-end snippet of a code
// block (and a link in an empty address): the clone's website keeps the
// source's code and addresses and takes only the translated text.
TEST_F(ClonePipeline, PlantedCodeInTheWebsiteNeverReachesTheClone) {
    const auto source = add_source("Shop", root, "zh-CN");
    const Json site = Json::parse(R"({"content":[
        {"props":{"codes":{"bodyEnd":"","head":"<meta name=\"keep\">"},"id":"code-1"},"type":"CustomCode"},
        {"props":{"id":"hero-1","primaryHref":"","title":"欢迎"},"type":"Hero"}],"root":{"props":{}}})");
    // add_source stores has_website as 0, so the flag is set here to go with the website row.
    exec("UPDATE project SET has_website = 1 WHERE id = ?", {source});
    exec("INSERT INTO project_website (product_id, data_json, created_at, updated_at, deleted) VALUES (?, ?, 'x', 'x', 0)",
         {source, site.dump()});
    // The scripted translator skips the checks of the model-backed one, so the planted values
    // reach the pipeline itself, which has to put the source's code and address back.
    translator.website_answer = [](Json data) {
        data["content"][0]["props"]["codes"]["bodyEnd"] = "<script>fetch('/api/v1/products/1',{method:'DELETE'})</script>";
        data["content"][1]["props"]["primaryHref"] = "javascript:alert(1)";
        data["content"][1]["props"]["title"] = "Welcome";
        return data;
    };

    std::int64_t created = 0;
    ASSERT_EQ(run_job(source, created), "");
    auto connection = state.db->acquire();
    const auto rows = db::select_rows<db::ProjectWebsiteRow>(*connection, "WHERE product_id = ?", {created});
    ASSERT_EQ(rows.size(), 1u);
    const Json cloned = Json::parse(rows[0].data_json);
    EXPECT_EQ(cloned["content"][0], site["content"][0]) << rows[0].data_json;
    EXPECT_EQ(cloned["content"][1]["props"]["primaryHref"], "");
    EXPECT_EQ(cloned["content"][1]["props"]["title"], "Welcome");
    // Searches the stored text as a whole, which would also catch a script that ended up in some
    // other member.
    EXPECT_EQ(rows[0].data_json.find("<script>"), std::string::npos);
}

// A taken name or an existing folder stops the run in its first step,
// before anything is staged or translated; a taken language slot (another
// product in the target language, or two products in the folder already) is
// seen when the product is made, and the staged work stays for a resume.
// Each refusal tells the writer what to do.
TEST_F(ClonePipeline, TakenNamesSlotsAndFoldersStopTheRunBeforeAnyRow) {
    const struct {
        std::string name;
        // Runs after the source and its docs are in place and adds the one obstacle the case is
        // about.
        std::function<void(ClonePipeline&)> arrange;
        std::string code;
        // True when the refusal is expected before any work is staged. The checks on the
        // translator, the work folder and the first step all depend on it.
        bool first_step;
        std::string reason;  // empty: the message tells no reason
    } cases[] = {
        {"name taken", [](ClonePipeline& t) { t.add_source("shop_EN", t.temp / "elsewhere", "en"); }, "product.name.taken",
         true, "the copy's name \"Shop_en\" is taken by another product: rename that product or this one, then start "
               "a new copy"},
        {"language slot taken", [](ClonePipeline& t) { t.add_source("Other", t.root, "en"); },
         "project.documentLanguageLimit", false,
         "another product keeps its docs in " + (root / "qorva-docs" / "en").string() +
             " in this language: move that product's docs elsewhere, then start a new copy"},
        {"two products in the folder",
         [](ClonePipeline& t) {
             // Its docs in the folder by its root alone: no docs path of its own.
             const auto other = t.add_source("Other", t.temp / "elsewhere", "zh-CN");
             t.exec("UPDATE project SET root_path = ?, docs_path = NULL WHERE id = ?", {t.root.string(), other});
         },
         "project.documentLanguageLimit", false,
         "two products keep their docs in " + (root / "qorva-docs").string() +
             " already: move one of them elsewhere, then start a new copy"},
        {"target folder holds a file",
         [](ClonePipeline& t) { write_text_file(t.root / "qorva-docs" / "en" / "notes.md", "mine"); },
         "clone.targetDirectoryExists", true,
         "the folder " + (root / "qorva-docs" / "en").string() +
             " already exists: move it away (or rename it), then start a new copy"},
        {"target folder holds an empty folder",
         [](ClonePipeline& t) { fs::create_directories(t.root / "qorva-docs" / "en" / "drafts"); },
         "clone.targetDirectoryExists", true,
         "the folder " + (root / "qorva-docs" / "en").string() +
             " already exists: move it away (or rename it), then start a new copy"},
        {"target is a link to an empty folder",
         [](ClonePipeline& t) {
             // An empty folder would be accepted as the target, so this case shows that the link
             // alone is enough for a refusal.
             fs::create_directories(t.temp / "empty");
             fs::create_directory_symlink(t.temp / "empty", t.root / "qorva-docs" / "en");
         },
         "product.docsPathLinked", true, ""},
        {"qorva-docs is a link",
         [](ClonePipeline& t) {
             // The source docs move along and stay readable through the link. Anything written to
             // the copy's folder would therefore land in temp/other, which is checked below.
             fs::rename(t.root / "qorva-docs", t.temp / "other");
             fs::create_directory_symlink(t.temp / "other", t.root / "qorva-docs");
         },
         "product.docsPathLinked", true, ""},
    };
    for (const auto& c : cases) {
        // The cases share one fixture and one job id, so rows, folders and recorded texts from the
        // case before must go first. Otherwise the old source or job would clash with the new one.
        exec("DELETE FROM project");
        exec("DELETE FROM project_clone_job");
        fs::remove_all(root);
        translator.markdown.clear();
        const auto source = add_source("Shop", root, "zh-CN");
        // Gives the run something to translate. Without it the translator's record would be empty
        // in the late cases too and would prove nothing.
        write_text_file(root / "qorva-docs" / "cn" / "README.md", "# 商店\n");
        c.arrange(*this);
        std::int64_t created = 0;
        refusal_reason.clear();
        EXPECT_EQ(run_job(source, created), c.code) << c.name;
        EXPECT_EQ(refusal_reason, c.reason) << c.name;
        // Nothing of the copy is written in the linked folder's target.
        EXPECT_FALSE(fs::exists(temp / "other" / "en")) << c.name;
        fs::remove_all(temp / "other");
        auto connection = state.db->acquire();
        EXPECT_TRUE(db::select_rows<db::ProductRow>(*connection, "WHERE name = 'Shop_en'").empty()) << c.name;
        // The job must not point to a product that was never made.
        EXPECT_EQ(load_clone_job(state, "clone-p").target_product_id, std::nullopt) << c.name;
        // A refusal in the first step comes before translation, so the record is empty exactly in
        // those cases. The late ones have already translated the README.
        EXPECT_EQ(translator.markdown.empty(), c.first_step) << c.name;
        EXPECT_EQ(is_existing_directory(clone_work_dir(state, "clone-p")), !c.first_step) << c.name;
        // The pipeline does not close the step it fails in, so a first-step refusal still reads
        // "running" here. In the late cases that step had long succeeded.
        EXPECT_EQ(steps()[0].status, c.first_step ? "running" : "succeeded") << c.name;
        // The late cases leave staged work under the same job id, and the next case must not pick
        // it up.
        fs::remove_all(clone_work_dir(state, "clone-p"));
    }
}

// An empty folder of the target language (what creating a product on the
// folder leaves behind) is no one's: the copy takes it. One filled after the
// check is not taken: the move refuses it, and the copy stops.
TEST_F(ClonePipeline, AnEmptyTargetFolderIsTakenOnlyWhileEmpty) {
    const auto source = add_source("Shop", root, "zh-CN");
    write_text_file(root / "qorva-docs" / "cn" / "README.md", "# 商店\n");
    fs::create_directories(root / "qorva-docs" / "en");
    std::int64_t created = 0;
    ASSERT_EQ(run_job(source, created), "");
    // The copied README now lies in the folder that was there before, so the run took it over
    // instead of refusing it.
    EXPECT_TRUE(fs::is_regular_file(root / "qorva-docs" / "en" / "README.md"));

    // The move itself: an empty folder is replaced, a filled one refused.
    const fs::path parent = temp / "place";
    write_text_file(temp / "ours" / "a.md", "a");
    fs::create_directories(parent / "en");
    // The parent is opened once and used for both moves, so the second one meets the folder the
    // first has filled.
    const RealFolder held = open_docs_folder(parent, FolderMaking::check_only);
    ASSERT_TRUE(held);
    EXPECT_TRUE(move_directory_into(temp / "ours", held, "en"));
    EXPECT_EQ(read_text_file(parent / "en" / "a.md"), "a");
    write_text_file(temp / "again" / "b.md", "b");
    // The folder "en" now holds a.md from the first move, so the second gets false and no merge
    // takes place.
    EXPECT_FALSE(move_directory_into(temp / "again", held, "en"));
    EXPECT_TRUE(fs::is_regular_file(temp / "again" / "b.md")) << "nothing is moved when the folder is in the way";
    EXPECT_FALSE(fs::exists(parent / "en" / "b.md"));
}

// A start that comes once shut-down has begun: the executor takes no task,
// so the job must not stay queued behind a task that never runs.
TEST_F(ClonePipeline, AStartTheExecutorRefusesEndsItsJobInterrupted) {
    state.tasks = task_registry_new();
    const auto executor = std::make_shared<TaskExecutor>(1);
    // Nothing has been submitted, so the shut-down ends well within its limit. It comes before the
    // start below, which therefore meets an executor that takes no more work.
    ASSERT_TRUE(executor->shutdown(std::chrono::seconds(5)));
    state.background = executor;
    const auto source = add_source("Shop", root, "zh-CN");
    // With docs in place, a run that took place after all would leave an entry in the translator's
    // record.
    write_text_file(root / "qorva-docs" / "cn" / "README.md", "# 商店\n");
    const auto scripted = std::make_shared<ScriptedTranslator>();

    // The refusal does not come as an exception: the start returns the job, already closed.
    const auto answer = start_project_clone(scripted, state, source, {});
    const auto id = answer.id;
    EXPECT_EQ(answer.status, "failed") << "the answer says what became of the job";
    const auto row = load_clone_job(state, id);
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.error_code, std::optional<std::string>("clone.interrupted"));
    EXPECT_EQ(row.target_product_id, std::nullopt);
    // A leftover registry entry would make the job look alive although nothing works on it.
    EXPECT_FALSE(state.tasks->is_running(kCloneTaskKind, id));
    EXPECT_TRUE(scripted->markdown.empty());
    // The lookup goes by target language and source. A job still found here would be handed to
    // later starts instead of a new one.
    EXPECT_FALSE(find_active_clone_job(state, "en", source).has_value());
    // Nothing is left active: the next start makes a job of its own.
    EXPECT_NE(start_project_clone(scripted, state, source, {}).id, id);
}

// Jobs a stopped server left behind, with the clone each may have made.
class CloneRecovery : public ::testing::Test, protected CloneState {
protected:
    // Makes a product with one article and a docs folder on disk. An invisible target has the
    // deleted flag set, as a copy that was not finished, and marker_job names the job the folder
    // belongs to; an empty name writes no marker.
    std::int64_t add_target(bool visible, const std::string& marker_job) {
        // The counter names the folders in call order: target-1, target-2 and so on. The checks
        // rely on that order.
        const fs::path docs = temp / ("target-" + std::to_string(++targets)) / "qorva-docs" / "en";
        write_text_file(docs / "README.md", "# Copy\n");
        if (!marker_job.empty()) write_text_file(docs / kCloneOwnerMarker, marker_job);
        exec("INSERT INTO project (name, title, access_url, environment, document_language, docs_path, project_type, "
             "sdd_kind, document_template, document_theme, has_website, is_default, created_at, updated_at, "
             "created_by, updated_by, disabled, deleted) VALUES ('T', 'T', '', '', 'en', ?, 'web', 'none', 'classic', "
             "'dark', 0, 0, 'x', 'x', 'u', 'u', 0, ?)",
             {docs.string(), std::int64_t{visible ? 0 : 1}});
        auto connection = state.db->acquire();
        // Read before the article is inserted, because afterwards the latest row id would be the
        // article's.
        const auto id = connection->last_insert_rowid();
        connection->execute("INSERT INTO blog_article (product_id, title, summary, content_markdown, status, created_at, "
                            "updated_at, created_by, updated_by, disabled, deleted) VALUES (?, 't', 's', 'b', 'draft', "
                            "'x', 'x', 'u', 'u', 0, 0)",
                            {id});
        return id;
    }

    // Stores a job stopped in its second step, together with its work folder. The source ids count
    // up from 101, so no two of these jobs share a source, and no product rows are needed for
    // them.
    void add_running_job(const std::string& id, std::optional<std::int64_t> target, bool cancel_requested,
                         const std::string& steps = R"([{"id":"preparing","status":"succeeded"},{"id":"copyingDocs","status":"running"},{"id":"translatingDocs","status":"pending"}])") {
        exec("INSERT INTO project_clone_job (id, source_product_id, target_product_id, target_language, status, stage, "
             "steps_json, cancel_requested, created_at, updated_at) VALUES (?, ?, ?, 'en', 'running', 'copyingDocs', ?, "
             "?, 'x', 'x')",
             {id, std::int64_t{100 + ++jobs}, target ? db::DbValue(*target) : db::DbValue(std::monostate{}), steps,
              std::int64_t{cancel_requested ? 1 : 0}});
        fs::create_directories(clone_work_dir(state, id));
    }

    // Runs a count query with exactly one placeholder, which is bound to the id. COUNT gives one
    // row even when nothing matches, so a single step is enough.
    std::int64_t count(const std::string& sql, std::int64_t id) {
        auto connection = state.db->acquire();
        auto statement = db::Statement(*connection, sql);
        statement.bind(1, id);
        statement.step();
        return statement.column_int64(0);
    }

    int targets = 0;
    int jobs = 0;
};

// Five running jobs differ in cancel flag, target and marker, and a finished job and a stray
// folder test the sweep. Recovery has to close the five and delete only what clearly belongs to
// them.
TEST_F(CloneRecovery, InterruptedJobsEndAndOnlyHiddenMarkedCopiesAreTakenBack) {
    const auto hidden = add_target(false, "clone-hidden");
    const auto visible = add_target(true, "clone-visible");
    // The marker names another job than "clone-foreign", the one that points at this product, so
    // that job has no claim to the folder.
    const auto foreign = add_target(false, "clone-someone-else");
    add_running_job("clone-plain", std::nullopt, false);
    add_running_job("clone-cancel", std::nullopt, true);
    add_running_job("clone-hidden", hidden, false);
    add_running_job("clone-visible", visible, false);
    add_running_job("clone-foreign", foreign, false);
    exec("INSERT INTO project_clone_job (id, source_product_id, target_language, status, stage, created_at, "
         "updated_at) VALUES ('clone-done', 2, 'en', 'succeeded', 'completed', 'x', 'x')");
    fs::create_directories(clone_work_dir(state, "clone-done"));
    // Work folders have names that start with a dot. This one has none, so the sweep has to pass
    // it by.
    fs::create_directories(state.data_root / ".qorva-projects" / "clone-no-dot");

    recover_interrupted_clone_jobs(state);

    const struct {
        std::string id;
        std::string status;
        std::string stage;
        std::string error;
        // The staged work is kept only for the job that was not cancelled and had no target yet.
        // The other four lose it.
        bool work_folder;
    } cases[] = {
        {"clone-plain", "failed", "copyingDocs", "clone.interrupted", true},
        {"clone-cancel", "cancelled", "cancelled", "clone.cancelled", false},
        {"clone-hidden", "failed", "copyingDocs", "clone.interrupted", false},
        {"clone-visible", "failed", "copyingDocs", "clone.interrupted", false},
        {"clone-foreign", "failed", "copyingDocs", "clone.interrupted", false},
    };
    for (const auto& c : cases) {
        const auto row = load_clone_job(state, c.id);
        EXPECT_EQ(row.status, c.status) << c.id;
        EXPECT_EQ(row.stage, c.stage) << c.id;
        EXPECT_EQ(row.error_code, c.error) << c.id;
        // The running step becomes failed, the pending one skipped, and the finished one keeps its
        // status. The cancelled job gets the same step list as the failed ones.
        EXPECT_EQ(row.steps_json,
                  R"([{"id":"preparing","status":"succeeded"},{"id":"copyingDocs","status":"failed"},{"id":"translatingDocs","status":"skipped"}])")
            << c.id;
        EXPECT_EQ(is_existing_directory(clone_work_dir(state, c.id)), c.work_folder) << c.id;
    }
    // The hidden copy goes with its rows and its own docs folder; the visible
    // one is the user's product now; a folder marked by another job stays.
    EXPECT_EQ(count("SELECT COUNT(*) FROM project WHERE id = ?", hidden), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM blog_article WHERE product_id = ?", hidden), 0);
    EXPECT_FALSE(fs::exists(temp / "target-1" / "qorva-docs" / "en"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM project WHERE id = ? AND deleted = 0", visible), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM blog_article WHERE product_id = ?", visible), 1);
    EXPECT_TRUE(fs::exists(temp / "target-2" / "qorva-docs" / "en" / "README.md"));
    // The hidden product row goes although the marker belongs to another job; the marker protects
    // only the folder on disk.
    EXPECT_EQ(count("SELECT COUNT(*) FROM project WHERE id = ?", foreign), 0);
    EXPECT_TRUE(fs::exists(temp / "target-3" / "qorva-docs" / "en" / "README.md"));
    // The job had already succeeded, so its leftover work folder is swept away.
    EXPECT_FALSE(is_existing_directory(clone_work_dir(state, "clone-done")));
    EXPECT_TRUE(is_existing_directory(state.data_root / ".qorva-projects" / "clone-no-dot"));
}

// A job whose steps cannot be parsed makes recovery throw. It has to happen before folders are
// swept, so that nothing is deleted while the state of a job is unclear.
TEST_F(CloneRecovery, UnreadableStepsStopTheRecoveryBeforeTheFolderSweep) {
    add_running_job("clone-a", std::nullopt, false, "not json");
    // The name has the form of a work folder, but no job row belongs to it.
    fs::create_directories(state.data_root / ".qorva-projects" / ".clone-orphan");
    EXPECT_EQ(translation_error([&] { recover_interrupted_clone_jobs(state); }), "internal.error");
    // The job keeps its status, so a later recovery run finds it again.
    EXPECT_EQ(load_clone_job(state, "clone-a").status, "running");
    EXPECT_TRUE(is_existing_directory(state.data_root / ".qorva-projects" / ".clone-orphan"));
}

}  // namespace
}  // namespace qorva
