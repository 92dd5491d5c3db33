/*
 * Checks how chapter metadata and chat histories are read from JSON and written back. Metadata
 * goes through read_chapter_meta, is formatted as a one-line comment and parsed out of it again;
 * histories go from read_chat_history to chat_message_to_json. The two readers refuse differently:
 * the first returns an empty result, the second throws.
 */
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "services/docs_store/chapter_meta.hpp"

namespace qorva::docs_store {
namespace {

TEST(ChapterMetaComment, MinimalObjectTakesTheDefaults) {
    const auto meta = read_chapter_meta(R"({"id": 4, "nodeId": 4})");
    ASSERT_TRUE(meta);
    ChapterMeta expected;
    expected.id = 4;
    expected.node_id = 4;
    // Covers the fields left at their defaults, but a changed default would change both sides
    // alike, so the next two lines pin mode and status by value.
    EXPECT_EQ(*meta, expected);
    EXPECT_EQ(meta->mode, "auto");
    EXPECT_EQ(meta->status, "queued");
}

TEST(ChapterMetaComment, RefusesBadObjects) {
    // Apart from the first, each case adds a single fault to an object that is accepted as it
    // stands, so the refusal can only come from that fault.
    const std::pair<const char*, const char*> cases[] = {
        {"missing nodeId", R"({"id": 4})"},
        {"step count with fraction", R"({"id": 4, "nodeId": 4, "stepCount": 1.5})"},
        {"null mode", R"({"id": 4, "nodeId": 4, "mode": null})"},
        {"null chat history", R"({"id": 4, "nodeId": 4, "chatHistory": null})"},
        {"chat history object", R"({"id": 4, "nodeId": 4, "chatHistory": {}})"},
        {"duplicate status", R"({"id": 4, "nodeId": 4, "status": "a", "status": "b"})"},
        {"draft id number", R"({"id": 4, "nodeId": 4, "draftId": 3})"},
    };
    for (const auto& [name, json] : cases) EXPECT_FALSE(read_chapter_meta(json)) << name;

    // A whole number below zero is kept as it is: 1.5 above is refused for its fraction, not for
    // its range.
    const auto negative = read_chapter_meta(R"({"id": 4, "nodeId": 4, "stepCount": -3})");
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->step_count, -3);
}

TEST(ChapterMetaComment, ChatHistoryIsWrittenWithSortedMembersAndReadsBack) {
    // The history here is loose: a repeated `src` and entries that are no objects (5, "plain",
    // null) are all accepted and kept.
    const auto meta = read_chapter_meta(
        R"({"id": 1, "nodeId": 1, "chatHistory": [{"role": "user", "text": "a --> b", "createdAt": "t",)"
        R"( "images": [{"src": "s", "label": "l", "src": "s2"}]}, 5, "plain", null]})");
    ASSERT_TRUE(meta);
    const auto line = format_chapter_meta_comment(kChapterMetaMarker, *meta);
    // Inside chat entries a repeated member keeps its last value.
    EXPECT_NE(line.find(R"("chatHistory":[{"createdAt":"t","images":[{"label":"l","src":"s2"}],"role":"user",)"
                        R"("text":"a --\u003e b"},5,"plain",null],)"),
              std::string::npos)
        << line;
    const auto back = parse_embedded_meta<ChapterMeta>(line, kChapterMetaMarker);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *meta);
    EXPECT_EQ(back->chat_history[0]["text"], "a --> b");
}

// An unknown member such as `extra` does no harm, and an entry without `images` reads as one with
// an empty list.
TEST(ChatHistory, ReadsEntriesStrictly) {
    const auto history = read_chat_history(
        R"([{"role": "user", "text": "hi", "createdAt": "t1", "extra": 1},)"
        R"( {"role": "assistant", "text": "yo", "createdAt": "t2", "images": [{"src": "a.png", "label": "A"}]}])");
    ASSERT_EQ(history.size(), 2u);
    EXPECT_TRUE(history[0].images.empty());
    EXPECT_EQ(history[1].images, (std::vector<ChapterChatImage>{{"a.png", "A"}}));

    // In turn: no createdAt, an image without label, a repeated role, an object in place of the
    // list, and an entry that is a number. The metadata's own history lets the last kind pass.
    for (const char* bad : {
             R"([{"role": "user", "text": "hi"}])",
             R"([{"role": "user", "text": "hi", "createdAt": "t", "images": [{"src": "a"}]}])",
             R"([{"role": "user", "role": "user", "text": "hi", "createdAt": "t"}])",
             R"({"role": "user"})",
             R"([1])",
         }) {
        EXPECT_ANY_THROW(read_chat_history(bad)) << bad;
    }
}

TEST(ChatHistory, EntriesWithAndWithoutEmptyImagesWriteAlike) {
    const auto with_empty = read_chat_history(R"([{"role": "user", "text": "t", "createdAt": "c", "images": []}])");
    const auto without = read_chat_history(R"([{"role": "user", "text": "t", "createdAt": "c"}])");
    EXPECT_EQ(with_empty, without);
    // An empty image list is left out when written, so both forms give the same bytes.
    EXPECT_EQ(chat_message_to_json(with_empty[0]).dump(), R"({"createdAt":"c","role":"user","text":"t"})");
    // The braces fill role, text, createdAt and images in that order, while the output sorts its
    // members by name.
    EXPECT_EQ(chat_message_to_json({"a", "b", "c", {{"s", "l"}}}).dump(),
              R"({"createdAt":"c","images":[{"label":"l","src":"s"}],"role":"a","text":"b"})");
}

}  // namespace
}  // namespace qorva::docs_store
