// The merge of a writer's save with what is stored, by the version and the
// field values it loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/saved_fields.hpp"

namespace qorva {
namespace {

using json = Json;  // keeps member order, as the bodies read do

// Stored fields stand at version "v2", and each case sends a save that loaded some other or the
// same version. With the same version the fields go through untouched. Otherwise the loaded
// values, not the version, decide field by field whether the writer's change may replace what is
// stored.
TEST(SavedFields, MergesByTheLoadedValuesOfTheChangedFields) {
    // "goal" is an explicit null and "extra" is absent, so the cases can tell a stored null from a
    // missing member. The member order of "props" matters too, as one case loads it reversed.
    const json stored = {{"title", "T2"}, {"summary", "S1"}, {"goal", nullptr}, {"props", {{"a", 1}, {"b", 2}}}};
    struct Case {
        const char* name;
        std::string base_version;
        // Names just the fields the writer changed, with the values they had on loading. A field
        // sent but not named here takes the stored value: "title" sent as "T1" comes back as "T2".
        std::optional<json> base_fields;
        json fields;
        std::optional<json> merged;  // nothing: refused
        // Stays empty where the refusal names no field, as when the save brings no loaded values
        // to compare.
        std::string conflict_field;
    };
    // Traced for "title", loaded as "T1" and stored as "T2": sending "T3" is a clash, since all
    // three differ, while sending "T2" passes because both sides want the same value. A field
    // named in the loaded values but not sent counts as removed, and is refused only if its stored
    // value has changed since.
    const std::vector<Case> cases = {
        {"the stored version: as sent", "v2", std::nullopt, {{"title", "mine"}, {"summary", "S0"}},
         json{{"title", "mine"}, {"summary", "S0"}}, ""},
        {"an old version without fields", "v1", std::nullopt, {{"summary", "S9"}}, std::nullopt, ""},
        {"no version at all", "", std::nullopt, {{"summary", "S9"}}, std::nullopt, ""},
        {"another field changed meanwhile", "v1", json{{"summary", "S1"}}, {{"title", "T1"}, {"summary", "S9"}},
         json{{"title", "T2"}, {"summary", "S9"}}, ""},
        {"the same field changed meanwhile", "v1", json{{"title", "T1"}}, {{"title", "T3"}}, std::nullopt, "title"},
        {"the same change made twice", "v1", json{{"title", "T1"}}, {{"title", "T2"}}, json{{"title", "T2"}}, ""},
        {"a null loaded and still null", "v1", json{{"goal", nullptr}}, {{"goal", "G"}}, json{{"goal", "G"}}, ""},
        {"a field the store lacks, loaded as null", "v1", json{{"extra", nullptr}}, {{"extra", 1}},
         json{{"extra", 1}}, ""},
        {"a field removed that the other kept", "v1", json{{"summary", "S1"}}, json::object(), json::object(), ""},
        {"a field removed that the other changed", "v1", json{{"summary", "S0"}}, json::object(), std::nullopt,
         "summary"},
        {"members loaded in another order", "v1", json{{"props", {{"b", 2}, {"a", 1}}}}, {{"props", {{"a", 9}}}},
         json{{"props", {{"a", 9}}}}, ""},
    };
    for (const auto& c : cases) {
        // A base built by default must be a checked one, or the refusals expected below would pass
        // as sent.
        SaveBase base;
        base.updated_at = c.base_version;
        base.fields = c.base_fields;
        if (c.merged) {
            EXPECT_EQ(merge_saved_fields(stored, "v2", c.fields, base, "thing.conflict"), *c.merged) << c.name;
            continue;
        }
        // The failure line is reached only when nothing was thrown. It is not fatal, so the
        // remaining cases still run.
        try {
            merge_saved_fields(stored, "v2", c.fields, base, "thing.conflict");
            ADD_FAILURE() << c.name << ": not refused";
        } catch (const ApiError& error) {
            EXPECT_EQ(error.status(), 409) << c.name;
            EXPECT_EQ(error.code(), "thing.conflict") << c.name;
            EXPECT_EQ(error.field().value_or(""), c.conflict_field) << c.name;
        }
    }
    // The server's own writes, which check their own base, pass as sent.
    EXPECT_EQ(merge_saved_fields(stored, "v2", {{"title", "x"}}, SaveBase::unchecked(), "thing.conflict"),
              (json{{"title", "x"}}));
}

// Lists of keyed elements (a page's blocks by id), merged element by element.
TEST(SavedFields, MergesAKeyedListElementByElement) {
    const auto block = [](const char* id, const char* title) { return json{{"props", {{"id", id}, {"title", title}}}}; };
    // The order of the two checks matters: indexing a const JSON object by a member it lacks is
    // undefined, so each member is looked for before it is read. An element without an id gives no
    // key, and the whole list is then refused.
    const auto key = [](const json& element) -> std::optional<std::string> {
        if (!element.contains("props") || !element["props"].contains("id")) return std::nullopt;
        return element["props"]["id"].get<std::string>();
    };
    // The list both sides loaded. A block equal to its entry here is unchanged on that side, so
    // the other side's version of it wins.
    const json base = json::array({block("a", "A"), block("b", "B"), block("c", "C")});
    struct Case {
        const char* name;
        json mine;
        json theirs;
        std::optional<json> merged;  // nothing: refused
    };
    // Order is merged as well as content. Mine is c, a, b while theirs keeps the loaded a, b, c,
    // so mine decides the order and b still arrives as "B4". Two different new orders are refused,
    // and so is a missing or repeated id, even where the changed blocks do not clash.
    const std::vector<Case> cases = {
        {"different blocks changed", json::array({block("a", "A1"), block("b", "B"), block("c", "C")}),
         json::array({block("a", "A"), block("b", "B"), block("c", "C2")}),
         json::array({block("a", "A1"), block("b", "B"), block("c", "C2")})},
        {"one block both changed otherwise", json::array({block("a", "A1"), block("b", "B"), block("c", "C")}),
         json::array({block("a", "A2"), block("b", "B"), block("c", "C")}), std::nullopt},
        {"one block both changed alike", json::array({block("a", "A1"), block("b", "B"), block("c", "C")}),
         json::array({block("a", "A1"), block("b", "B"), block("c", "C")}),
         json::array({block("a", "A1"), block("b", "B"), block("c", "C")})},
        {"a block added on each side", json::array({block("a", "A"), block("m", "M"), block("b", "B"), block("c", "C")}),
         json::array({block("a", "A"), block("b", "B"), block("c", "C"), block("t", "T")}),
         json::array({block("a", "A"), block("m", "M"), block("b", "B"), block("c", "C"), block("t", "T")})},
        {"a block removed here, another changed there", json::array({block("a", "A"), block("c", "C")}),
         json::array({block("a", "A"), block("b", "B"), block("c", "C3")}),
         json::array({block("a", "A"), block("c", "C3")})},
        {"a block removed here and changed there", json::array({block("a", "A"), block("c", "C")}),
         json::array({block("a", "A"), block("b", "B2"), block("c", "C")}), std::nullopt},
        {"moved here, changed there", json::array({block("c", "C"), block("a", "A"), block("b", "B")}),
         json::array({block("a", "A"), block("b", "B4"), block("c", "C")}),
         json::array({block("c", "C"), block("a", "A"), block("b", "B4")})},
        {"moved on both sides otherwise", json::array({block("c", "C"), block("a", "A"), block("b", "B")}),
         json::array({block("b", "B"), block("a", "A"), block("c", "C")}), std::nullopt},
        {"a block without an id", json::array({block("a", "A1"), block("b", "B"), block("c", "C"), json{{"props", json::object()}}}),
         json::array({block("a", "A"), block("b", "B"), block("c", "C2")}), std::nullopt},
        {"two blocks with one id", json::array({block("a", "A1"), block("a", "A"), block("b", "B"), block("c", "C")}),
         json::array({block("a", "A"), block("b", "B"), block("c", "C2")}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto merged = merge_keyed_list(base, c.mine, c.theirs, key);
        // Compared before the contents, so a wrong verdict is reported even though the guard below
        // then skips the dereference.
        EXPECT_EQ(merged.has_value(), c.merged.has_value()) << c.name;
        if (merged && c.merged) {
            EXPECT_EQ(*merged, *c.merged) << c.name;
        }
    }
    // Through the save's merge: the list is the field both changed; its own
    // rule merges it, and refuses (409 naming it) where the blocks clash.
    const std::map<std::string, FieldMerge> by_field = {
        {"content", [&](const json& loaded, const json& wanted, const json& stored) {
             // The arguments keep the order base, mine, theirs. The key function is captured by
             // reference and must outlive the map.
             return merge_keyed_list(loaded, wanted, stored, key);
         }},
    };
    SaveBase save_base;
    save_base.updated_at = "v1";
    save_base.fields = json{{"content", base}};
    // The stored title is neither loaded nor sent, and the expected result shows that it is not
    // added to the merged fields.
    const json stored = {{"content", cases[0].theirs}, {"title", "T"}};
    EXPECT_EQ(merge_saved_fields(stored, "v2", {{"content", cases[0].mine}}, save_base, "thing.conflict", by_field),
              (json{{"content", *cases[0].merged}}));
    try {
        merge_saved_fields({{"content", cases[1].theirs}}, "v2", {{"content", cases[1].mine}}, save_base, "thing.conflict",
                           by_field);
        ADD_FAILURE() << "a block both changed otherwise is not refused";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.field().value_or(""), "content");
    }
}

// An element each side added under one key: two elements where the list
// gives each a key of its own, the sent one after the stored one; refused
// where it gives none.
TEST(SavedFields, KeepsAnElementEachSideAddedUnderOneKey) {
    const auto page = [](const char* path, const char* title) { return json{{"path", path}, {"title", title}}; };
    const auto key = [](const json& element) -> std::optional<std::string> { return element["path"].get<std::string>(); };
    // Takes the element by value, so the list it came from keeps its path.
    const auto rekey = [](json element, const std::string& path) {
        element["path"] = path;
        return element;
    };
    const json base = json::array({page("home-2", "Old")});
    const json mine = json::array({page("home-2", "Old"), page("page-1", "Pricing")});
    const json theirs = json::array({page("home-2", "Old"), page("page-1", "FAQ")});
    // "page-1" is new on both sides with different titles. The stored "FAQ" keeps the key and the
    // sent "Pricing" moves to the next free one, "page-2". "home-2" was loaded by both and keeps
    // its path.
    EXPECT_EQ(merge_keyed_list(base, mine, theirs, key, {}, rekey),
              json::array({page("home-2", "Old"), page("page-1", "FAQ"), page("page-2", "Pricing")}));
    EXPECT_FALSE(merge_keyed_list(base, mine, theirs, key).has_value());
    // Added alike: one.
    EXPECT_EQ(merge_keyed_list(base, mine, mine, key, {}, rekey), mine);

    struct Case {
        const char* key;
        std::vector<std::string> taken;
        const char* free;
    };
    // A number after the last dash is counted up until a key is free; any other key gets "-2"
    // appended. "-1" has nothing before its dash and "v2-" no digits after it, so neither counts
    // as numbered.
    const std::vector<Case> cases = {
        {"page-1", {"page-1"}, "page-2"},
        {"page-1", {"page-1", "page-2", "page-3"}, "page-4"},
        {"pricing", {"pricing"}, "pricing-2"},
        {"richtext-1-2", {"richtext-1-2"}, "richtext-1-3"},
        {"-1", {"-1"}, "-1-2"},
        {"v2-", {"v2-"}, "v2--2"},
    };
    for (const auto& c : cases) {
        const auto taken = [&](const std::string& candidate) {
            return std::find(c.taken.begin(), c.taken.end(), candidate) != c.taken.end();
        };
        EXPECT_EQ(free_key(c.key, taken), c.free) << c.key;
    }
}

TEST(SavedFields, ReadsTheBaseOfASaveBody) {
    // The body ends with this call, so the base returned must hold its own values.
    const auto read = [](const char* text) {
        const json body = json::parse(text);
        return read_save_base(RecordReader(body, "Save"));
    };
    // A missing version reads as empty, which the merge refuses when no loaded values come with
    // it.
    EXPECT_EQ(read(R"({"title":"x"})").updated_at, "");
    EXPECT_FALSE(read(R"({"baseUpdatedAt":null,"baseFields":null})").fields);
    const auto full = read(R"({"baseUpdatedAt":"t","baseFields":{"title":"old"}})");
    EXPECT_EQ(full.updated_at, "t");
    EXPECT_EQ(*full.fields, (json{{"title", "old"}}));
    EXPECT_TRUE(full.checked);
    // A wrong type must throw and not read as absent, unlike the nulls above.
    EXPECT_THROW(read(R"({"baseFields":["title"]})"), JsonShapeError);
    EXPECT_THROW(read(R"({"baseUpdatedAt":5})"), JsonShapeError);
}

}  // namespace
}  // namespace qorva
