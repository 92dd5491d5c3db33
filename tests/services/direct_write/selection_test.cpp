// Which nodes a direct write takes from the user's selection, over a real
// docs folder with chapter files.
#include <gtest/gtest.h>

#include "direct_write_support.hpp"
#include "services/direct_write/targets.hpp"

namespace qorva::direct_write {
namespace {

namespace fs = std::filesystem;
using testing::DirectWriteFixture;

// "11+[12,13]": the target's node, "+" when its overview is written by the
// run (not already present), then its scenarios.
std::string summary(const std::vector<DirectWriteTarget>& targets) {
    std::string out;
    for (const auto& target : targets) {
        if (!out.empty()) out += " ";
        out += std::to_string(target.node_id) + (target.overview_written ? "" : "+");
        // Brackets appear for features alone, so "21+[]" is a feature without scenarios to write,
        // while "10+" is a module or home.
        if (target.kind != "feature") continue;
        out += "[";
        for (std::size_t i = 0; i < target.scenarios.size(); ++i) {
            out += (i ? "," : "") + std::to_string(target.scenarios[i].node_id);
        }
        out += "]";
    }
    return out;
}

// What a chapter file holds before the selection. blank and direct count as empty and may be
// written again; text and direct_edited count as content, the latter because a user's edit
// outweighs the direct-write mark.
enum class Body { text, blank, direct, direct_edited };

// One selection, the chapters already on disk and the expected summary. The two flags tell whether
// chosen nodes bring in what lies below them and whether existing content is written again.
struct Case {
    const char* name;
    std::vector<std::int64_t> nodes;
    std::vector<std::int64_t> scenarios;
    bool descendants;
    bool overwrite;
    std::vector<std::pair<std::int64_t, Body>> chapters;
    const char* expected;
};

// Outline order is depth, then position among siblings, then id: the first
// features of two modules come before the second feature of either.
TEST(DirectWriteSelection, ChosenNodesBecomeTargetsInOutlineOrder) {
    // In the first row 11 and 21 both stand at position 0 of their module, so the lower id goes
    // first, and 14 at position 1 follows. The order in which nodes are chosen has no effect: {20,
    // 10} gives 10 before 20. A feature with content survives only through its empty scenarios: 11
    // stays for 13, while 21 has none and drops out.
    const std::vector<Case> cases = {
        {"nothing chosen: every feature with its scenarios", {}, {}, true, false, {}, "11+[12,13] 21+[] 14+[15]"},
        {"nothing chosen without descendants", {}, {}, false, false, {}, "11+[] 21+[] 14+[]"},
        {"a feature with content stays only for its empty scenarios",
         {}, {}, true, false, {{11, Body::text}, {12, Body::text}, {21, Body::text}}, "11[13] 14+[15]"},
        {"a module with descendants comes before all features", {20, 10}, {}, true, false, {},
         "10+ 20+ 11+[12,13] 21+[] 14+[15]"},
        {"a module without descendants is alone", {10}, {}, false, false, {}, "10+"},
        {"a chosen home does not bring in its modules", {1}, {}, true, false, {}, "1+"},
        {"a home with content and no overwrite gives nothing", {1}, {}, true, false, {{1, Body::text}}, ""},
        {"the same home is written again when overwriting", {1}, {}, true, true, {{1, Body::text}}, "1+"},
        {"chosen scenarios ignore chosen nodes and keep the overview", {10, 20}, {13, 15}, true, false, {},
         "11[13] 14[15]"},
        {"a chosen scenario with content is dropped unless overwriting", {}, {12, 13}, true, false,
         {{12, Body::text}}, "11[13]"},
        {"ids of the wrong kind are ignored", {12, 999}, {11}, true, false, {}, ""},
        {"an untouched earlier direct write counts as empty", {}, {}, true, false,
         {{11, Body::direct}, {12, Body::direct_edited}, {13, Body::blank}}, "11+[13] 21+[] 14+[15]"},
        {"a feature chosen under a chosen module is taken once", {10, 11}, {}, false, false, {}, "10+ 11+[]"},
    };
    DirectWriteFixture fixture;
    for (const auto& c : cases) {
        // The cases share one docs folder. Without this, chapters from an earlier row would count
        // as content in the next. The outline lies outside this folder and stays.
        fs::remove_all(fixture.paths(fixture.product).root / "chapters");
        for (const auto& [id, body] : c.chapters) {
            switch (body) {
                case Body::text: fixture.write_body(id, "# Written"); break;
                case Body::blank: fixture.write_body(id, "  \n\t "); break;
                case Body::direct: fixture.write_body(id, "# Earlier", true, false); break;
                case Body::direct_edited: fixture.write_body(id, "# Edited", true, true); break;
            }
        }
        const auto outline = docs_store::load_docs_outline(fixture.paths(fixture.product).root);
        ASSERT_TRUE(outline);
        // The request is filled by position: nodes, scenarios, descendants, overwrite.
        const auto targets = compute_direct_write_targets(
            *outline, {c.nodes, c.scenarios, c.descendants, c.overwrite}, fixture.paths(fixture.product));
        EXPECT_EQ(summary(targets), c.expected) << c.name;
        for (const auto& target : targets) {
            EXPECT_EQ(target.status, "pending");
            // Scenarios with content are left out of a target, not listed as written, so all those
            // present are still to do.
            for (const auto& scenario : target.scenarios) EXPECT_FALSE(scenario.written);
        }
    }
}

TEST(DirectWriteSelection, NodeKindsFallBackOnDepthAndEqualPositionsGoByIdOrder) {
    // The outline written below replaces the sample one from the fixture's constructor.
    DirectWriteFixture fixture;
    // Two unnamed features at the same position under module 10, written out of id order.
    fixture.write_outline(fixture.product, {testing::node(1, std::nullopt, 0, "Home", "home", 1),
                                            testing::node(10, std::nullopt, 1, "Orders", "section", 1),
                                            testing::node(31, 10, 0, "B", "section", 2),
                                            testing::node(30, 10, 0, "A", "section", 2),
                                            testing::node(32, 30, 0, "Root-like", "root", 3)});
    const auto outline = docs_store::load_docs_outline(fixture.paths(fixture.product).root);
    ASSERT_TRUE(outline);
    // Keyed by id, so the checks do not depend on the order in which the outline is read back.
    std::map<std::int64_t, std::string> kinds;
    for (const auto& node : outline->nodes) kinds[node.id] = direct_write_node_kind(node);
    EXPECT_EQ(kinds[1], "home");
    // "section" is not a kind of its own, so depth decides: 1 gives a module and 2 a feature.
    // "root" is returned unchanged although node 32 lies at depth 3.
    EXPECT_EQ(kinds[10], "module");
    EXPECT_EQ(kinds[31], "feature");
    EXPECT_EQ(kinds[32], "root");
    // The sidebar gives each its own position, so force equal ones in memory.
    auto nodes = *outline;
    // 31 was written before 30. With equal positions only the id can put 30 first.
    for (auto& node : nodes.nodes) {
        if (node.id == 30 || node.id == 31) node.order = 0;
    }
    // An empty request takes the features, so module 10 is not a target. Node 32 is not listed as
    // a scenario of 30.
    const auto targets = compute_direct_write_targets(nodes, {}, fixture.paths(fixture.product));
    EXPECT_EQ(summary(targets), "30+[] 31+[]");
}

}  // namespace
}  // namespace qorva::direct_write
