/*
 * Checks how document and node metadata is written as a one-line HTML comment with a JSON body,
 * and how it is read back. The writer tests compare whole lines, so member order and defaults are
 * part of the format. The reader tests pass bare JSON and take an empty optional to mean
 * unreadable. The last two tests start from whole texts, where the line that carries the marker
 * has to be found first, either to parse it or to cut it out.
 */
#include <gtest/gtest.h>

#include "services/docs_store/meta_comment.hpp"

namespace qorva::docs_store {
namespace {

TEST(MetaComment, DocumentCommentHoldsEveryMemberInOrder) {
    // Only three members are set, so the expected line also pins the defaults: unset optional
    // members are written as null and unset times as empty strings, not left out.
    DocumentMeta meta;
    meta.id = 3;
    meta.product_id = -9;
    meta.confirmed_at = "2026-01-02T00:00:00.000Z";
    EXPECT_EQ(format_document_meta_comment(kDocumentMetaMarker, meta),
              "<!-- qorva-document: {\"id\":3,\"productId\":-9,\"status\":\"draft\",\"version\":1,\"revision\":0,"
              "\"generatedFromRunId\":null,\"generatedFromRunVersion\":null,\"baseDocumentId\":null,"
              "\"origin\":\"generated\",\"originSequence\":null,\"confirmedAt\":\"2026-01-02T00:00:00.000Z\","
              "\"createdAt\":\"\",\"updatedAt\":\"\"} -->");
}

TEST(MetaComment, NodeCommentEscapesTheCommentEndAndControlCharacters) {
    NodeMeta meta;
    meta.id = 7;
    meta.summary = "a --> b ---> c \"q\" \\ / \x01 \t\n\u00e9";
    meta.source_refs = {1, -2};
    const auto line = format_node_meta_comment(kNodeMetaMarker, meta);
    EXPECT_EQ(line,
              "<!-- qorva-node: {\"id\":7,\"summary\":\"a --\\u003e b ---\\u003e c \\\"q\\\" \\\\ / \\u0001 \\t\\n\u00e9\","
              "\"explorationGoal\":null,\"kind\":\"section\",\"documentKind\":\"user\",\"manual\":false,"
              "\"changeKind\":\"unchanged\",\"removalReason\":null,\"excluded\":false,\"sourceRefs\":[1,-2],"
              "\"createdAt\":\"\",\"updatedAt\":\"\"} -->");
    // The only "-->" left is the comment's own end, and the text reads back unchanged.
    EXPECT_EQ(line.find("-->"), line.size() - 3);
    const auto back = parse_embedded_meta<NodeMeta>(line, kNodeMetaMarker);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, meta);
}

TEST(MetaComment, TextThatIsNotUtf8CannotBeWritten) {
    NodeMeta meta;
    // The byte 0xff occurs nowhere in valid UTF-8, so the writer has to throw instead of producing
    // a line that is not valid text.
    meta.summary = "\xff";
    EXPECT_ANY_THROW(format_node_meta_comment(kNodeMetaMarker, meta));
}

TEST(MetaComment, NodeReaderDefaultsAndAlternateNames) {
    // The id is the one member a node must have; the rest take the values of a default-constructed
    // NodeMeta.
    const auto minimal = read_node_meta(R"({"id": 7})");
    ASSERT_TRUE(minimal);
    NodeMeta expected;
    expected.id = 7;
    EXPECT_EQ(*minimal, expected);

    // "deletionReason" is a second name for the removal reason. Unknown members are skipped, and
    // names are case-sensitive: "ID": 5 neither replaces id 1 nor counts as its duplicate.
    const auto legacy = read_node_meta(R"({"id": 1, "deletionReason": "gone", "title": "skipped", "ID": 5})");
    ASSERT_TRUE(legacy);
    EXPECT_EQ(legacy->id, 1);
    EXPECT_EQ(legacy->removal_reason, "gone");
}

struct UnreadableCase {
    const char* name;
    const char* json;
};

TEST(MetaComment, NodeReaderRefusesBadObjects) {
    // A member with a default may be absent but not null. Integers must be written as integers, so
    // 1.0 is refused despite its whole value, and 9223372036854775808 is one more than a signed
    // 64-bit integer can hold. The two removal names together are refused, as a repeated member
    // is.
    const UnreadableCase cases[] = {
        {"missing id", R"({"kind": "module"})"},
        {"duplicate member", R"({"id": 1, "kind": "a", "kind": "b"})"},
        {"both removal names", R"({"id": 1, "removalReason": "x", "deletionReason": "y"})"},
        {"id as string", R"({"id": "1"})"},
        {"id out of range", R"({"id": 9223372036854775808})"},
        {"id with fraction", R"({"id": 1.0})"},
        {"null for a member with default", R"({"id": 1, "kind": null})"},
        {"null flag", R"({"id": 1, "manual": null})"},
        {"flag as number", R"({"id": 1, "excluded": 0})"},
        {"source refs not integers", R"({"id": 1, "sourceRefs": [1, "2"]})"},
        {"source refs null", R"({"id": 1, "sourceRefs": null})"},
        {"text after the object", R"({"id": 1} x)"},
        {"not an object", R"([1])"},
        {"broken JSON", R"({"id": )"},
    };
    for (const auto& c : cases) EXPECT_FALSE(read_node_meta(c.json)) << c.name;
}

TEST(MetaComment, DocumentReaderDefaultsAndRefusals) {
    // A document needs both id and productId. Null is accepted for confirmedAt because that member
    // is optional, whereas the "version null" case below is refused.
    const auto meta = read_document_meta(R"({"id": 2, "productId": 4, "confirmedAt": null})");
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->version, 1);
    EXPECT_EQ(meta->revision, 0);
    EXPECT_EQ(meta->status, "draft");
    EXPECT_EQ(meta->origin, "generated");
    EXPECT_EQ(meta->confirmed_at, std::nullopt);

    const UnreadableCase cases[] = {
        {"missing productId", R"({"id": 2})"},
        {"version with fraction", R"({"id": 2, "productId": 4, "version": 1.5})"},
        {"version null", R"({"id": 2, "productId": 4, "version": null})"},
        {"status number", R"({"id": 2, "productId": 4, "status": 1})"},
        {"duplicate id", R"({"id": 2, "productId": 4, "id": 3})"},
    };
    for (const auto& c : cases) EXPECT_FALSE(read_document_meta(c.json)) << c.name;
}

TEST(MetaComment, NestingBeyondTheLimitIsUnreadable) {
    const auto nested = [](int depth) {
        // The outer object is the first level, so depth 128 means that object plus 127 arrays. The
        // arrays sit in an unknown member, which shows that skipped values count towards the limit
        // too.
        return R"({"id": 1, "productId": 2, "extra": )" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    };
    EXPECT_TRUE(read_document_meta(nested(128)));
    EXPECT_FALSE(read_document_meta(nested(129)));
}

TEST(EmbeddedMeta, FindsOnlyTheFirstQualifyingLine) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::int64_t> id;
    };
    // A line qualifies once it has the marker and an end. If its JSON is then unreadable, the
    // search stops there and later lines are not tried, while a line without "-->" is passed over.
    // White space around the comment is allowed, including U+3000, but a byte-order mark in front
    // is not.
    const Case cases[] = {
        {"plain", "<!-- qorva-document: {\"id\":1,\"productId\":2} -->\n\nBody", 1},
        {"white space around", " \t<!-- qorva-document:  {\"id\":1,\"productId\":2}   -->\u3000\r\n", 1},
        {"no spaces", "<!-- qorva-document:{\"id\":5,\"productId\":2}-->", 5},
        {"first unreadable wins", "<!-- qorva-document: {\"id\":1} -->\n<!-- qorva-document: {\"id\":2,\"productId\":2} -->", std::nullopt},
        {"unterminated line passed over", "<!-- qorva-document: {\"id\":1,\n<!-- qorva-document: {\"id\":3,\"productId\":2} -->", 3},
        {"byte-order mark", "\ufeff<!-- qorva-document: {\"id\":1,\"productId\":2} -->", std::nullopt},
        {"text after the JSON", "<!-- qorva-document: {\"id\":1,\"productId\":2} x -->", std::nullopt},
        {"other marker", "<!-- qorva-node: {\"id\":1,\"productId\":2} -->", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto meta = parse_embedded_meta<DocumentMeta>(c.text, kDocumentMetaMarker);
        // Reducing the result to its id lets one comparison cover both the found and the not found
        // cases.
        EXPECT_EQ(meta ? std::optional<std::int64_t>(meta->id) : std::nullopt, c.id) << c.name;
    }
}

TEST(EmbeddedMeta, StripRemovesTheFirstMarkerLine) {
    // Unlike the parser, stripping goes by the marker alone, so an unterminated line is removed as
    // well. Blank lines after the comment go with it, CRLF becomes LF, and one final newline is
    // dropped: "No comment\n\n" keeps one of its two. A second marker line stays in the body.
    const std::pair<std::string, std::string> cases[] = {
        {"<!-- qorva-chapter: {} -->\n\nBody\n", "Body"},
        {"<!-- qorva-chapter: {} -->\r\n\r\nA\r\nB\r\n", "A\nB"},
        {"Intro\n  <!-- qorva-chapter: unterminated\nRest", "Intro\nRest"},
        {"<!-- qorva-chapter: a -->\n<!-- qorva-chapter: b -->\n", "<!-- qorva-chapter: b -->"},
        {"<!-- qorva-chapter: {} -->", ""},
        {"No comment\n\n", "No comment\n"},
    };
    for (const auto& [text, body] : cases) EXPECT_EQ(strip_embedded_meta(text, kChapterMetaMarker), body) << text;
}

}  // namespace
}  // namespace qorva::docs_store
