/*
 * Checks that a chapter draft survives the trip to its JSON file and back, and that bad ids or bad
 * file content end in an error with a fixed status and code. The file tests get their folder from
 * drafts_dir inside a temporary folder, so a draft lands under authoring/drafts and then its
 * product id. The last test touches no files and feeds parsed JSON straight to the reader of the
 * apply input.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/docs_store/drafts.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_store {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Leaves exploration_session_id unset, so the written file shows it as null. Product id 5 must
// match the folder and the load calls in the tests.
ChapterDraft sample_draft(std::string id = "d1") {
    ChapterDraft d;
    d.id = std::move(id);
    d.product_id = 5;
    d.document_id = 2;
    d.node_id = 12;
    d.source = "chapter";
    d.markdown = "# New text";
    d.summary = "rewrote the intro";
    d.evidence_ids = {4, 9};
    d.base_updated_at = "2026-01-01T00:00:00.000Z";
    d.created_at = "2026-01-02T00:00:00.000Z";
    return d;
}

// Catches ApiError alone; another exception type leaves this function and fails the test through
// GoogleTest. A call that returns normally is recorded as a failure too.
void expect_error(const std::function<void()>& call, std::uint16_t status, const char* code) {
    try {
        call();
        ADD_FAILURE() << "expected " << code;
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), status);
        EXPECT_EQ(error.code(), code);
    }
}

TEST(Drafts, InvalidIdsAreRefusedBeforeTheFileSystem) {
    TempDir temp;
    const auto drafts = drafts_dir(temp.path());
    // The last id needs its explicit length 3: built from the literal alone, the string would stop
    // at the NUL and become "a".
    for (const std::string& bad : std::vector<std::string>{"a/b", "a\\b", "", ".", "..", std::string("a\0b", 3)}) {
        expect_error([&] { draft_file_path(drafts, 5, bad); }, 400, "draft.invalidId");
        expect_error([&] { load_draft(drafts, 5, bad); }, 400, "draft.invalidId");
        expect_error([&] { delete_draft_file(drafts, 5, bad); }, 400, "draft.invalidId");
        expect_error([&] { write_draft_file(drafts, sample_draft(bad)); }, 400, "draft.invalidId");
    }
    // Even the refused write must not have created the drafts folder.
    EXPECT_FALSE(fs::exists(drafts));
    EXPECT_EQ(draft_file_path(drafts, 5, "draft-7"), temp / "authoring/drafts/5/draft-7.json");
}

TEST(Drafts, WriteLoadDelete) {
    TempDir temp;
    const auto drafts = drafts_dir(temp.path());
    EXPECT_EQ(load_draft(drafts, 5, "d1"), std::nullopt);
    EXPECT_FALSE(delete_draft_file(drafts, 5, "d1"));

    auto draft = sample_draft();
    write_draft_file(drafts, draft);
    const auto text = read_text_file(temp / "authoring/drafts/5/d1.json");
    // Pins the key order, the two-space indent, the explicit null and the absence of a final line
    // feed.
    EXPECT_EQ(text,
              "{\n  \"id\": \"d1\",\n  \"productId\": 5,\n  \"documentId\": 2,\n  \"nodeId\": 12,\n"
              "  \"source\": \"chapter\",\n  \"markdown\": \"# New text\",\n  \"summary\": \"rewrote the intro\",\n"
              "  \"evidenceIds\": [\n    4,\n    9\n  ],\n  \"baseUpdatedAt\": \"2026-01-01T00:00:00.000Z\",\n"
              "  \"explorationSessionId\": null,\n  \"createdAt\": \"2026-01-02T00:00:00.000Z\"\n}");
    EXPECT_EQ(load_draft(drafts, 5, "d1"), draft);

    draft.exploration_session_id = 44;
    draft.markdown = "replaced";
    write_draft_file(drafts, draft);
    EXPECT_EQ(load_draft(drafts, 5, "d1"), draft);
    // One entry after two writes: the second replaced the file and left no temporary file beside
    // it.
    EXPECT_EQ(std::distance(fs::directory_iterator(temp / "authoring/drafts/5"), fs::directory_iterator()), 1);

    EXPECT_TRUE(delete_draft_file(drafts, 5, "d1"));
    EXPECT_FALSE(fs::exists(temp / "authoring/drafts/5/d1.json"));
}

TEST(Drafts, InvalidContentIsAnError) {
    TempDir temp;
    const auto drafts = drafts_dir(temp.path());
    auto full = nlohmann::ordered_json::parse(draft_to_text(sample_draft()));
    auto without = [&](const char* key) {
        auto copy = full;
        copy.erase(key);
        return copy.dump();
    };
    const std::pair<const char*, std::string> invalid[] = {
        {"no summary", without("summary")},
        {"no evidence ids", without("evidenceIds")},
        {"duplicate id", R"({"id": "d1", "id": "d1"})"},
        {"node id as text", [&] { auto c = full; c["nodeId"] = "12"; return c.dump(); }()},
        {"not JSON", "{"},
    };
    for (const auto& [name, text] : invalid) {
        write_text_file(temp / "authoring/drafts/5/d1.json", text);
        expect_error([&] { load_draft(drafts, 5, "d1"); }, 400, "draft.invalid");
    }
    // A missing explorationSessionId reads like the null the writer puts there, while a missing
    // summary above is an error.
    write_text_file(temp / "authoring/drafts/5/d1.json", without("explorationSessionId"));
    EXPECT_EQ(load_draft(drafts, 5, "d1")->exploration_session_id, std::nullopt);
}

// The array form goes by position: [6, "y"] means product 6 with markdown "y", and the markdown
// may be left out. Unknown object keys are ignored, but a third array element is refused, and "6"
// as text is not converted.
TEST(Drafts, ApplyInputAsObjectOrArray) {
    const auto read = [](const char* text) { return apply_draft_input_from_json(nlohmann::ordered_json::parse(text)); };
    EXPECT_EQ(read(R"({"productId": 5})").product_id, 5);
    EXPECT_EQ(read(R"({"productId": 5})").markdown, std::nullopt);
    EXPECT_EQ(read(R"({"productId": 5, "markdown": "x", "other": 1})").markdown, "x");
    EXPECT_EQ(read(R"([6, "y"])").product_id, 6);
    EXPECT_EQ(read(R"([6])").markdown, std::nullopt);
    for (const char* bad : {R"({"markdown": "x"})", "[]", R"(["6"])", R"([1, "a", 3])", R"({"productId": null})"}) {
        EXPECT_THROW(read(bad), JsonShapeError) << bad;
    }
}

}  // namespace
}  // namespace qorva::docs_store
