// The text rules of the agent revision: when a chat asks for pictures, how
// the agent's answer is read, and what counts as a newly added image.
#include "services/authoring/chat_codex.hpp"

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/requirements/chat_images.hpp"
#include "support/test_support.hpp"

namespace qorva::authoring {
namespace {

// A picture word in either language asks for screenshots, in any letter case, unless a removal
// word stands anywhere in the text. The last case shows how broad that is: it mentions an image
// but removes superfluous words, and still counts as no request.
TEST(AgentRevisionText, AsksForScreenshots) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"请为本节配图", true},        {"Add a SCREENSHOT of the list", true}, {"补充截屏", true},
        {"删除截图", false},           {"Remove the image", false},          {"把说明写清楚", false},
        {"IMAGE 去掉多余文字", false},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(asks_for_screenshots(text), expected) << text;
}

TEST(AgentRevisionText, SummaryOrFirstLine) {
    // A second argument with any visible text wins and is trimmed. Only when it is blank does the
    // first argument's first non-blank line serve: in the next case two blank lines are skipped,
    // and the carriage return before "second" is dropped.
    EXPECT_EQ(summary_or_first_line("out", "  err text \n"), "err text");
    EXPECT_EQ(summary_or_first_line("\n  \r\n {\"type\":\"x\"}\r\nsecond", " \n"), "{\"type\":\"x\"}");
    EXPECT_EQ(summary_or_first_line("", ""), "");
    // The result is capped at 4000 characters, here out of 5000.
    EXPECT_EQ(summary_or_first_line("", std::string(5000, 'e')).size(), 4000u);
}

TEST(AgentRevisionText, ReadsTheAnswerOrRefusesIt) {
    // The object may stand alone, inside a code fence or amid prose, and an array is read by
    // position as summary, then markdown. Extra members are ignored, and spaces around the summary
    // are kept.
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {R"({"summary":"s","markdown":"# M"})", "s|# M"},
        {"```json\n{\"summary\":\"s\",\"markdown\":\"m\",\"extra\":1}\n```", "s|m"},
        {"Here it is: {\"summary\":\" s \",\"markdown\":\"m\"} done", " s |m"},
        {R"(["s","m"])", "s|m"},
    };
    for (const auto& [text, expected] : accepted) {
        const auto output = parse_codex_revision_output(text);
        EXPECT_EQ(output.summary + "|" + output.markdown, expected) << text;
    }
    // A blank summary, empty markdown, a missing or repeated member, a short array, plain prose
    // and a wrong type all end in one code. The status is 502 because the bad answer came from the
    // agent, not from the caller.
    for (const char* text : {R"({"summary":"   ","markdown":"m"})", R"({"summary":"s","markdown":""})",
                             R"({"summary":"s"})", R"({"summary":"s","summary":"t","markdown":"m"})",
                             R"(["s"])", "no json", R"({"summary":1,"markdown":"m"})"}) {
        try {
            parse_codex_revision_output(text);
            ADD_FAILURE() << text;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), "chapter.codexInvalidResult") << text;
            EXPECT_EQ(error.status(), 502);
        }
    }
    // Pins the schema's length in bytes, so an edit that changes it must be matched here.
    EXPECT_EQ(revision_schema_text().size(), 256u);
}

TEST(AgentRevisionText, AddsImageReference) {
    // Image lines are compared after trimming: dropping one adds nothing, and the same reference
    // with other indentation or in another place is not new. Only a line absent from the old text
    // counts, such as the b image in the last case.
    EXPECT_FALSE(adds_image_reference("![a](x.png)", ""));
    EXPECT_TRUE(adds_image_reference("", "text\n  ![a](x.png)  "));
    EXPECT_FALSE(adds_image_reference("  ![a](x.png)\n", "intro\n![a](x.png)"));
    EXPECT_TRUE(adds_image_reference("![a](x.png)", "![a](x.png)\n![b](y.png)"));
}

TEST(AgentRevisionText, ScreenshotEndpointAddress) {
    AppState state;
    auto config = std::make_shared<AppConfig>();
    config->bind_addr = *SocketAddress::parse("0.0.0.0:7100");
    state.config = config;
    EXPECT_EQ(screenshot_mcp_url(state), "http://127.0.0.1:7100/api/v1/authoring/screenshot/mcp");
    // The state shares this config object, so changing it here changes what the next call reads.
    config->bind_addr = *SocketAddress::parse("[::]:7101");
    EXPECT_EQ(screenshot_mcp_url(state), "http://127.0.0.1:7101/api/v1/authoring/screenshot/mcp");
    config->bind_addr = *SocketAddress::parse("[::1]:7102");
    EXPECT_EQ(screenshot_mcp_url(state), "http://[::1]:7102/api/v1/authoring/screenshot/mcp");
}

TEST(AgentRevisionText, AttachmentCopiesByPosition) {
    qorva::testing::TempDir temp;
    qorva::testing::write_text_file(temp.path() / "a", "x");
    qorva::testing::write_text_file(temp.path() / "b.jpeg", "y");
    // Without attachments no folder is made, so the caller must check the first part before using
    // it.
    EXPECT_FALSE(prepare_chat_image_files(temp.path() / "docs", {}).first);
    std::vector<ChatImageAttachment> attachments(2);
    attachments[0].path = temp.path() / "a";
    attachments[1].path = temp.path() / "b.jpeg";
    const auto [folder, copies] = prepare_chat_image_files(temp.path() / "docs", attachments);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->parent_path(), temp.path() / "docs" / "tmp");
    EXPECT_TRUE(folder->filename().string().starts_with("authoring-chat-"));
    ASSERT_EQ(copies.size(), 2u);
    // The copy is named by its position and keeps the source's extension; "a" has none and gets
    // .png. Numbering keeps apart attachments that share a file name.
    EXPECT_EQ(copies[0].filename(), "0.png");
    EXPECT_EQ(copies[1].filename(), "1.jpeg");
    EXPECT_EQ(qorva::testing::read_text_file(copies[1]), "y");
}

}  // namespace
}  // namespace qorva::authoring
