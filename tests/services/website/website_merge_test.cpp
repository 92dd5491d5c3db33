// The server's merge of a save against the site stored since, on the table
// of cases the interface's own merge reads too: the same three versions must
// give the same site, and where the interface names a conflict the server
// refuses the save.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/saved_fields.hpp"
#include "services/website/site_merge.hpp"
#include "support/test_support.hpp"

namespace qorva::website {
namespace {

Json shared_cases() {
    return parse_json_strict(qorva::testing::read_text_file(std::filesystem::path(QORVA_TEST_SOURCE_DIR) /
                                                            "tests/fixtures/website_merge_cases.json"));
}

// The save an editor makes of `mine`, loaded as `loaded`: every member sent,
// the loaded values of those it changed as its base.
SaveBase base_of(const Json& loaded, const Json& mine) {
    SaveBase base;
    base.updated_at = "loaded";
    base.fields = Json::object();
    for (const auto& [key, value] : mine.items()) {
        const Json before = loaded.contains(key) ? loaded.at(key) : Json();
        if (!same_json_value(before, value)) (*base.fields)[key] = before;
    }
    return base;
}

TEST(WebsiteMerge, GivesWhatTheSharedTableSays) {
    const Json table = shared_cases();
    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& c : table.at("cases")) {
        const std::string name = c.at("name").get<std::string>();
        const Json& loaded = c.at("loaded");
        const Json& mine = c.at("mine");
        const Json& stored = c.at("stored");
        const bool refused = !c.at("conflicts").empty();
        try {
            const Json merged = merge_saved_fields(stored, "stored", mine, base_of(loaded, mine), "product.website.conflict",
                                                   website_merges());
            EXPECT_FALSE(refused) << name << ": a part both changed is not refused";
            if (!refused) {
                EXPECT_TRUE(same_json_value(merged, c.at("merged"))) << name << "\n" << merged.dump();
            }
        } catch (const ApiError& error) {
            EXPECT_TRUE(refused) << name << ": refused " << error.code() << " " << error.field().value_or("");
            EXPECT_EQ(error.status(), 409) << name;
            EXPECT_EQ(error.code(), "product.website.conflict") << name;
        }
    }
}

// Only the side that changed anything: the other writer's version, or the
// writer's own as sent, whatever the case.
TEST(WebsiteMerge, OneSideAloneTakesThatSide) {
    for (const auto& c : shared_cases().at("cases")) {
        const std::string name = c.at("name").get<std::string>();
        const Json& loaded = c.at("loaded");
        EXPECT_TRUE(same_json_value(merge_saved_fields(c.at("stored"), "stored", loaded, base_of(loaded, loaded),
                                                       "product.website.conflict", website_merges()),
                                    c.at("stored")))
            << name;
        EXPECT_TRUE(same_json_value(merge_saved_fields(loaded, "stored", c.at("mine"), base_of(loaded, c.at("mine")),
                                                       "product.website.conflict", website_merges()),
                                    c.at("mine")))
            << name;
    }
}

}  // namespace
}  // namespace qorva::website
