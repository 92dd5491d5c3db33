/*
 * Checks the JSON records that lists and project inspections hand out, and the steps that fill
 * them. A specification path is first classified into a change, capability or baseline group, and
 * that group is then combined with sections to make requirement items. The row views are built
 * from types that merely have the right members, which is why small fake rows work beside a stored
 * row type. Whole JSON texts are compared in many places, so the order of members is part of what
 * is fixed.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/exploration_config.hpp"
#include "core/json.hpp"
#include "project_folder/project_inspection.hpp"
#include "services/lists/record_views.hpp"

namespace qorva {
namespace {

// Repeats a whole unit, so for a multi-byte character the count is in characters and not bytes.
std::string repeat(const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

TEST(ProjectInspectionRecords, TextPreviewCountsCharacters) {
    const std::string ellipsis = "\u2026";
    struct Case {
        std::string input;
        std::string expected;
    };
    // The text is trimmed before it is measured, and U+3000, the wide space, counts as blank: the
    // padded third case is exactly 420 characters and gets no ellipsis. The ellipsis comes on top
    // of the limit, so 421 characters become 420 plus one.
    const std::vector<Case> cases = {
        {repeat("a", 420), repeat("a", 420)},
        {repeat("a", 421), repeat("a", 420) + ellipsis},
        {" \n" + repeat("a", 420) + " \t\u3000", repeat("a", 420)},
        {repeat("需", 421), repeat("需", 420) + ellipsis},
        {repeat("需", 420), repeat("需", 420)},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(text_preview(c.input, 420), c.expected);
}

TEST(ProjectInspectionRecords, RequirementFromChangeCapabilityAndBaseline) {
    struct Section {
        std::string source_path;
        std::string title;
        int section_index;
        std::string text;
    };
    const std::vector<Section> sections = {{"openspec/changes/add-login/specs/auth/spec.md", "Login", 0, " body "},
                                           {"openspec/changes/add-login/specs/auth/spec.md", "Logout", 1, ""}};
    // The group is taken from the first section's path and applied to both, which holds because
    // they come from the same file.
    const auto group = classify_spec_source_path(sections[0].source_path, SddKind::OpenSpec);
    const auto items = requirement_items_from_sections(sections, group);
    ASSERT_EQ(items.size(), 2u);
    // The folder after "changes" gives the change key and the one after "specs" the group label;
    // together they form "change:add-login:auth". The preview is the trimmed text.
    EXPECT_EQ(to_json_text(to_json(items[0])),
              R"({"changeKey":"add-login","changeLabel":"add-login","changeKind":"change","changeOrder":1,)"
              R"("groupKey":"change:add-login:auth","groupLabel":"auth","groupKind":"capability","groupOrder":1,)"
              R"("sourcePath":"openspec/changes/add-login/specs/auth/spec.md","title":"Login","sectionIndex":0,)"
              R"("preview":"body"})");
    EXPECT_EQ(items[1].section_index, 1);

    // This path lies outside "changes", so it falls into the baseline, whose orders are 0 where a
    // change and its capability have 1.
    const auto baseline = requirement_item_from_section(classify_spec_source_path("openspec/project.md", SddKind::OpenSpec),
                                                        "openspec/project.md", "Intro", 3, "x");
    const Json json = to_json(baseline);
    EXPECT_EQ(json["changeKey"], "baseline");
    EXPECT_EQ(json["changeLabel"], "基线");
    EXPECT_EQ(json["changeKind"], "baseline");
    EXPECT_EQ(json["changeOrder"], 0);
    EXPECT_EQ(json["groupKey"], "baseline");
    EXPECT_EQ(json["groupLabel"], "基线需求");
    EXPECT_EQ(json["groupKind"], "baseline");
    EXPECT_EQ(json["groupOrder"], 0);
}

TEST(ProjectInspectionRecords, EmptyInspectionWritesEveryMember) {
    ProjectInspection inspection;
    inspection.root = "/p";
    inspection.name = "p";
    // Empty lists and zero counts are written out, so a reader of the JSON can rely on every
    // member being there.
    EXPECT_EQ(to_json_text(to_json(inspection)),
              R"({"root":"/p","name":"p","kind":"common","documents":[],"requirements":[],"codeLanguages":[],)"
              R"("keyFiles":[],"topLevel":[],"skipped":[],"codeFileCount":0,"directoryCount":0,"totalBytes":0})");

    inspection.kind = SddKind::SpecKit;
    inspection.documents.push_back({"specs/a/spec.md", "md", 12, 2, ""});
    inspection.code_languages.push_back({"Rust", 3});
    inspection.key_files.push_back("Cargo.toml");
    inspection.skipped.push_back({"… 3 more documents", "document preview limit reached"});
    const Json json = to_json(inspection);
    EXPECT_EQ(json["kind"], "speckit");
    EXPECT_EQ(to_json_text(json["documents"][0]),
              R"({"path":"specs/a/spec.md","extension":"md","bytes":12,"requirementCount":2,"preview":""})");
    EXPECT_EQ(to_json_text(json["codeLanguages"][0]), R"({"language":"Rust","files":3})");
    EXPECT_EQ(json["keyFiles"][0], "Cargo.toml");
    EXPECT_EQ(json["skipped"][0]["reason"], "document preview limit reached");
}

// Has no member for the replaced count, so the view reports 0. The scope is extra and must not
// reach the JSON.
struct FakeRequirementItem {
    std::int64_t id = 9;
    std::string title = " T ";
    std::string body = "b\n";
    std::string source_path = "a.md";
    std::int64_t section_index = 1;
    std::int64_t line_start = 2;
    std::int64_t line_end = 5;
    std::optional<std::string> source_url;
    std::string updated_at = "2026-01-01T00:00:00Z";
    std::string scope = "not shown";
};

TEST(RecordViews, RequirementItemView) {
    FakeRequirementItem item;
    EXPECT_EQ(to_json_text(to_json(requirement_item_view(item))),
              R"({"id":9,"title":" T ","body":"b\n","sourcePath":"a.md","sectionIndex":1,"lineStart":2,)"
              R"("lineEnd":5,"sourceUrl":null,"updatedAt":"2026-01-01T00:00:00Z","replacedSequences":0})");
    item.source_url = "https://x";
    EXPECT_EQ(to_json(requirement_item_view(item))["sourceUrl"], "https://x");
    // Building the view leaves the item as it was, so the caller can go on using it.
    EXPECT_EQ(item.title, " T ");
    // An item that tells how many runs of its file's bytes were replaced.
    struct MendedItem : FakeRequirementItem {
        std::uint64_t replaced = 3;
    } mended;
    EXPECT_EQ(to_json(requirement_item_view(mended))["replacedSequences"], 3);
}

// The outline ids appear in the JSON as nodeId and documentId, and as null when unset. The deleted
// flag is not passed on.
struct FakeConfigRow {
    std::int64_t id = 1;
    std::int64_t product_id = 2;
    std::optional<std::int64_t> outline_node_id;
    std::optional<std::int64_t> outline_document_id;
    std::string name = "default";
    std::string config_json = "{}";
    std::string created_at = "c";
    std::string updated_at = "u";
    bool deleted = false;
};

TEST(RecordViews, ExplorationConfigViewFromRow) {
    FakeConfigRow row;
    EXPECT_EQ(to_json_text(to_json(exploration_config_view_from_row(std::move(row)))),
              R"({"id":1,"productId":2,"nodeId":null,"documentId":null,"name":"default","config":{},)"
              R"("createdAt":"c","updatedAt":"u"})");

    FakeConfigRow with_ids;
    with_ids.outline_node_id = 4;
    with_ids.outline_document_id = 5;
    // A repeated key keeps its last value, so "b" is 2, and keys come out sorted. The large number
    // is 2^64 - 1, which a double could not hold exactly, so integers must stay integers.
    with_ids.config_json = "{\n  \"b\": 1,\n  \"a\": [1.5, 18446744073709551615, -1],\n  \"b\": 2\n}";
    const Json json = to_json(exploration_config_view_from_row(std::move(with_ids)));
    EXPECT_EQ(json["nodeId"], 4);
    EXPECT_EQ(json["documentId"], 5);
    EXPECT_EQ(to_json_text(json["config"]), R"({"a":[1.5,18446744073709551615,-1],"b":2})");
}

TEST(RecordViews, ExplorationConfigViewFromStoredRow) {
    db::ExplorationConfigRow row;
    row.id = 3;
    row.product_id = 8;
    row.outline_node_id = 11;
    row.name = "smoke";
    // The text after the object makes the whole config null; the other members are still written
    // and no error is raised.
    row.config_json = "{\"b\":1,\"a\":2} trailing";
    row.created_at = "c";
    row.updated_at = "u";
    const Json json = to_json(exploration_config_view_from_row(std::move(row)));
    EXPECT_EQ(to_json_text(json), R"({"id":3,"productId":8,"nodeId":11,"documentId":null,"name":"smoke",)"
                                  R"("config":null,"createdAt":"c","updatedAt":"u"})");
}

TEST(RecordViews, StoredConfigThatIsNotOneJsonValueIsNull) {
    // Nesting is accepted up to 128 levels; one more turns the value into null.
    const std::string deep_ok = repeat("[", 128) + repeat("]", 128);
    const std::string too_deep = repeat("[", 129) + repeat("]", 129);
    EXPECT_FALSE(parse_stored_config(deep_ok).is_null());
    for (const std::string& text : {std::string("{} extra"), std::string(""), std::string("{\"a\":"), too_deep,
                                    std::string("{}\v")}) {
        EXPECT_TRUE(parse_stored_config(text).is_null()) << text.substr(0, 20);
    }
    EXPECT_EQ(parse_stored_config(" \t\r\n\"x\" \n"), "x");
}

}  // namespace
}  // namespace qorva
