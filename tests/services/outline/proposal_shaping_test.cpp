// Reading proposals (extraction results, adjustment answers, request
// bodies), cleaning their titles, pruning and restoring, and the draft.
#include <gtest/gtest.h>

#include "outline_test_support.hpp"
#include "services/outline/tree/draft.hpp"
#include "services/outline/versions/inputs.hpp"
#include "services/outline/tree/title_cleanup.hpp"

namespace qorva::outline {
namespace {

using testing::home;
using text::normalized_title;
using text::squash_whitespace_truncated;
using testing::node;

// Without an id the scenario counts as new to the outline; with one it claims to be that stored
// node. The two helpers below follow the same rule for features and modules.
ExtractedScenario scenario(std::string name, std::optional<std::int64_t> id = std::nullopt) {
    ExtractedScenario out;
    out.name = std::move(name);
    out.existing_node_id = id;
    return out;
}

ExtractedFeature feature(std::string name, std::vector<ExtractedScenario> scenarios,
                         std::optional<std::int64_t> id = std::nullopt) {
    ExtractedFeature out;
    out.name = std::move(name);
    out.scenarios = std::move(scenarios);
    out.existing_node_id = id;
    return out;
}

ExtractedModule module(std::string name, std::vector<ExtractedFeature> features,
                       std::optional<std::int64_t> id = std::nullopt) {
    ExtractedModule out;
    out.name = std::move(name);
    out.features = std::move(features);
    out.existing_node_id = id;
    return out;
}

// Flattens the tree in pre-order and marks depth by leading spaces, none for a module, one for a
// feature and two for a scenario. One list comparison therefore checks titles, nesting and sibling
// order together.
std::vector<std::string> names_of(const std::vector<ExtractedModule>& modules) {
    std::vector<std::string> out;
    for (const auto& m : modules) {
        out.push_back(m.name);
        for (const auto& f : m.features) {
            out.push_back(" " + f.name);
            for (const auto& s : f.scenarios) out.push_back("  " + s.name);
        }
    }
    return out;
}

// Turns a reader's outcome into a string that can be compared: the message of a JsonShapeError, or
// "ok" when nothing was thrown. Other exception types pass through and fail the calling test.
std::string shape_error(const std::function<void()>& read) {
    try {
        read();
    } catch (const JsonShapeError& error) {
        return error.what();
    }
    return "ok";
}

TEST(TitleCleanup, SquashesAndCuts) {
    // The ideographic space U+3000 counts as whitespace too. A blank title gives no value instead
    // of an empty string, so callers can tell that nothing is left.
    EXPECT_EQ(squash_whitespace_truncated(" \t\u3000 ", 120), std::nullopt);
    // A run of mixed whitespace becomes one plain space, and the no-break space between "an" and
    // "order" is treated like the others.
    EXPECT_EQ(squash_whitespace_truncated("  Create \n\t an\u00a0order  ", 120), "Create an order");
    EXPECT_EQ(squash_whitespace_truncated(std::string(130, 'a'), 120), std::string(120, 'a'));
    std::string chinese;
    for (int i = 0; i < 130; ++i) chinese += "订";
    // The limit counts characters, not bytes: 120 characters of 3 UTF-8 bytes make 360. A cut at
    // 120 bytes would keep just 40 of them.
    EXPECT_EQ(squash_whitespace_truncated(chinese, 120)->size(), 360u);
    // The comparison form drops spaces and punctuation and lowers the case, so spelling variants
    // of one title become equal.
    EXPECT_EQ(normalized_title("Page-Layout!"), "pagelayout");
    EXPECT_EQ(normalized_title("首页 / 概览"), "首页概览");
}

TEST(TitleCleanup, UiTermsByLevel) {
    struct Case {
        const char* title;
        bool frame;      // dropped at every level
        bool structure;  // dropped as a scenario
    };
    // The pairs probe the border between interface wording and real features. "Home" goes but
    // "Home automation" stays, since the word alone does not decide; an action on a control, such
    // as clicking save, is refused just as a scenario; a title of punctuation alone passes both
    // tests.
    const std::vector<Case> cases{
        {"Home", true, true},           {"首页", true, true},           {"Page Layout", true, true},
        {"全局导航设置", true, true},   {"Homepage overview", true, true}, {"Home automation", false, false},
        {"点击保存按钮", false, true}, {"切换到列表视图", false, true}, {"Next page", false, true},
        {"Open settings dialog", false, true}, {"进入设置页面", false, true}, {"打开详情页", false, true},
        {"Switch to the Page view", false, true}, {"-", false, false},   {"Create an order", false, false},
        {"浏览首页布局", false, true},   {"查看订单", false, false},      {"View report layout", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_ui_term(c.title), c.frame) << c.title;
        EXPECT_EQ(is_ui_structure_title(c.title), c.structure) << c.title;
        // Module and feature both carry the title here, so a title that is refused merely as a
        // scenario must survive at both upper levels.
        const auto kept_module = clean_extracted_module(module(c.title, {feature(c.title, {scenario("Pay")})}));
        EXPECT_EQ(kept_module.has_value(), !c.frame) << c.title;
        // The title under test belongs to the single scenario. When that is dropped, the feature
        // is left empty and goes, then the module goes for the same reason, and the result has no
        // value.
        const auto kept_scenario = clean_extracted_module(module("Orders", {feature("Pay", {scenario(c.title)})}));
        EXPECT_EQ(kept_scenario.has_value(), !c.structure) << c.title;
    }
}

TEST(TitleCleanup, ContainersAndChildLimits) {
    std::vector<ExtractedScenario> thirty;
    for (int i = 0; i < 30; ++i) thirty.push_back(scenario("Step " + std::to_string(i)));
    auto cleaned = clean_extracted_feature(feature("Pay", thirty));
    ASSERT_TRUE(cleaned);
    // A feature keeps its first 24 scenarios in their given order, so "Step 0" to "Step 23" stay
    // and the last six are cut.
    EXPECT_EQ(cleaned->scenarios.size(), 24u);
    EXPECT_EQ(cleaned->scenarios.back().name, "Step 23");
    // UI titles are dropped before the limit is applied: 30 - 10 = 20 remain, all within 24. If
    // the list were cut first, 24 - 10 = 14 would be left.
    for (int i = 0; i < 10; ++i) thirty[static_cast<std::size_t>(i)].name = "点击按钮";
    EXPECT_EQ(clean_extracted_feature(feature("Pay", thirty))->scenarios.size(), 20u);

    // Cleaning rewrites titles and summaries and empties the source item ids, but does not judge
    // existing ids: the 0 here and the -4 on the module come out as they went in.
    auto with_refs = scenario("Pay by card", 0);
    with_refs.source_item_ids = {4, 5};
    with_refs.summary = "  one \n two ";
    const auto kept = clean_extracted_module(module("Orders", {feature("Pay", {with_refs})}, -4));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->existing_node_id, -4) << "carried unchanged";
    EXPECT_TRUE(kept->features[0].scenarios[0].source_item_ids.empty());
    EXPECT_EQ(kept->features[0].scenarios[0].summary, "one two");
    EXPECT_EQ(kept->features[0].scenarios[0].existing_node_id, 0);
    EXPECT_FALSE(clean_extracted_module(module("Orders", {feature("Pay", {scenario("点击按钮")})})));
    EXPECT_FALSE(clean_extracted_module(module("Orders", {})));
}

TEST(TitleCleanup, AdjustedNodes) {
    // The values are title, summary, document kind, existing id and children. The root and its
    // first child share the same UI title, so one call shows that the keep flag covers the root
    // alone; the child takes its own "Pay" (id 7) down with it.
    AdjustedNode root{"首页概览", "", "", 0, {AdjustedNode{"首页概览", "", "", 5, {AdjustedNode{"Pay", "", "", 7, {}}}},
                                             AdjustedNode{"Orders", " s ", "Developer", -2,
                                                          {AdjustedNode{"Pay", "", "", 8, {AdjustedNode{"x", "", "", 1, {}}}}}}}};
    const auto cleaned = clean_extracted_node_title(root, 1, "operations", true);
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->title, "首页概览") << "the root keeps a UI title when asked";
    // Unlike the cleaning of extracted modules, this one turns ids that are zero or negative into
    // no id: 0 here and -2 on "Orders" disappear, while 8 stays.
    EXPECT_EQ(cleaned->existing_id, std::nullopt);
    // "operations" is the fallback passed in and fills the root's blank kind. "Orders" names a
    // kind of its own, which is lowered in case and then handed to its child, so a blank kind
    // follows the nearest parent and not the fallback.
    EXPECT_EQ(cleaned->document_kind, "operations");
    ASSERT_EQ(cleaned->children.size(), 1u) << "the child with the UI title is dropped";
    const auto& orders = cleaned->children[0];
    EXPECT_EQ(orders.title, "Orders");
    EXPECT_EQ(orders.summary, "s");
    EXPECT_EQ(orders.document_kind, "developer");
    EXPECT_EQ(orders.existing_id, std::nullopt);
    EXPECT_EQ(orders.kind, "section");
    ASSERT_EQ(orders.children.size(), 1u);
    EXPECT_TRUE(orders.children[0].children.empty()) << "a scenario's children are discarded";
    EXPECT_EQ(orders.children[0].existing_id, 8);
    EXPECT_EQ(orders.children[0].document_kind, "developer");
    // Level 2 is the feature level, where a node needs at least one child to survive.
    EXPECT_FALSE(clean_extracted_node_title(AdjustedNode{"Orders", "", "", 1, {}}, 2, "user", false))
        << "a feature left without children goes";
}

TEST(Draft, PruneRemovedNodes) {
    // "Empty" has no features from the start. It shows that the clearing of empty parents starts
    // only once there is an id to remove.
    const std::vector<ExtractedModule> original{module("Empty", {}), module("Orders", {feature("Pay", {scenario("Card", 3)}, 2)}, 1),
                                                module("Users", {feature("Invite", {scenario("Send", 6), scenario("Resend", 7)}, 5)}, 4)};
    auto untouched = original;
    prune_removed_answer_nodes(untouched, {});
    EXPECT_EQ(untouched, original) << "an empty set changes nothing, even a module without features";

    auto pruned = original;
    // Id 3 is the one scenario of "Pay", so "Pay" and then "Orders" are emptied and go. Id 7
    // leaves "Send" behind, which keeps "Invite" and "Users".
    prune_removed_answer_nodes(pruned, {3, 7});
    EXPECT_EQ(names_of(pruned), (std::vector<std::string>{"Users", " Invite", "  Send"}));
    pruned = original;
    // Removing a feature takes its scenarios along without their ids being listed: 5 takes 6 and
    // 7, and "Users" goes because nothing is left in it.
    prune_removed_answer_nodes(pruned, {5});
    EXPECT_EQ(names_of(pruned), (std::vector<std::string>{"Orders", " Pay", "  Card"}));
}

TEST(Draft, RestoresWhatTheProposalLeftOut) {
    // A node marked removed must not return through the restore, nor may its child 31, whose own
    // marker says nothing of the kind.
    auto removed = node(30, 10, 2, "Removed feature");
    removed.change_kind = "removed";
    auto summary_node = node(21, 20, 0, "Edit");
    summary_node.summary = "kept summary";
    summary_node.document_kind = "developer";
    // Besides the nodes to restore, the tree holds four that must stay out: 16, a feature without
    // scenarios; 30, marked removed; 40, whose id the answer uses elsewhere; and 50, excluded by
    // the caller.
    const auto existing = build_outline_tree({home(1), node(10, std::nullopt, 1, "Orders"), node(11, 10, 0, "Pay"),
                                              node(12, 11, 0, "Card"), node(13, 11, 1, "Cash"), node(14, 10, 1, "Refund"),
                                              node(15, 14, 0, "Approve"), node(16, 10, 3, "No scenarios"), removed,
                                              node(31, 30, 0, "Under removed"), node(20, std::nullopt, 2, "Users"),
                                              summary_node, node(22, 21, 0, "Rename"), node(40, std::nullopt, 3, "Moved"),
                                              node(41, 40, 0, "f"), node(42, 41, 0, "s"), node(50, std::nullopt, 4, "Excluded"),
                                              node(51, 50, 0, "f"), node(52, 51, 0, "s")});
    // Orders is kept with Pay (carried twice: the first carrier gets Cash);
    // Refund and Users were left out; Moved's id is used for a feature.
    std::vector<ExtractedModule> modules{
        module("Orders", {feature("Pay", {scenario("Card", 12)}, 11)}, 10),
        module("Other", {feature("Pay again", {scenario("x")}, 11), feature("Moved here", {scenario("y")}, 40)})};
    // Changes the modules in place and returns how many nodes it added. Restored nodes go after
    // the answer's own siblings, and a module that is missing as a whole goes to the end.
    const auto count = restore_missed_existing_nodes(modules, existing, {50});
    EXPECT_EQ(names_of(modules),
              (std::vector<std::string>{"Orders", " Pay", "  Card", "  Cash", " Refund", "  Approve", "Other", " Pay again",
                                        "  x", " Moved here", "  y", "Users", " Edit", "  Rename"}));
    // One for "Cash", two for "Refund" with "Approve", three for "Users" with "Edit" and "Rename".
    EXPECT_EQ(count, 1u + 2u + 3u);
    // A restored node carries its stored id, which lets the later merge recognise it instead of
    // creating a second one.
    EXPECT_EQ(modules[0].features[1].existing_node_id, 14);
    EXPECT_EQ(modules[2].features[0].summary, "kept summary");
    EXPECT_EQ(modules[2].features[0].document_kind, "developer");
    // "Refund" has no stored summary, and the extracted form shows that as an empty string.
    EXPECT_EQ(modules[0].features[1].summary, "");
}

// A model that answers the same modules again without their ids repeats the
// nodes: each takes the id of the existing node of its title at its place,
// and nothing is restored beside it. A title at another place, a node the
// answer gives an id of its own, or an existing node already carried is not
// taken so.
TEST(Draft, AnAnswerRepeatingANodeWithoutItsIdCarriesIt) {
    const auto existing = build_outline_tree({home(1), node(10, std::nullopt, 1, "Accounts"), node(11, 10, 0, "Sign in"),
                                              node(12, 11, 0, "With a password"), node(13, 11, 1, "With a code"),
                                              node(20, std::nullopt, 2, "Task list"), node(21, 20, 0, "Add"),
                                              node(22, 21, 0, "Add a task"), node(30, std::nullopt, 3, "Reports"),
                                              node(31, 30, 0, "Export"), node(32, 31, 0, "CSV")});
    std::vector<ExtractedModule> modules{
        module(" accounts ", {feature("Sign in", {scenario("With a password"), scenario("With a passkey")}),
                              feature("Sign out", {scenario("From the menu")})}),
        module("Task list", {feature("Add", {scenario("Add a task")})}, 30),  // names Reports' id: it is Reports
        module("Export", {feature("CSV", {scenario("CSV")})})};             // Reports' feature's title, at the top
    const auto count = restore_missed_existing_nodes(modules, existing, {});
    // Two modules end up titled "Task list": the answer's, which is node 30 and gets "Export"
    // back, and the stored node 20, appended last. The ids checked below tell them apart.
    EXPECT_EQ(names_of(modules),
              (std::vector<std::string>{" accounts ", " Sign in", "  With a password", "  With a passkey", "  With a code",
                                        " Sign out", "  From the menu", "Task list", " Add", "  Add a task", " Export",
                                        "  CSV", "Export", " CSV", "  CSV", "Task list", " Add", "  Add a task"}));
    EXPECT_EQ(modules[0].existing_node_id, 10);
    // The search goes down level by level: "Accounts" is found first, then "Sign in" among its
    // features, then the scenario among that feature's own.
    EXPECT_EQ(modules[0].features[0].existing_node_id, 11);
    EXPECT_EQ(modules[0].features[0].scenarios[0].existing_node_id, 12);
    EXPECT_EQ(modules[0].features[0].scenarios[1].existing_node_id, std::nullopt) << "a new scenario stays new";
    EXPECT_EQ(modules[0].features[0].scenarios[2].existing_node_id, 13) << "the one the answer left out comes back";
    EXPECT_EQ(modules[0].features[1].existing_node_id, std::nullopt);
    EXPECT_EQ(modules[1].features[0].existing_node_id, std::nullopt)
        << "Reports has no feature Add: the answer's own Add is new";
    EXPECT_EQ(modules[2].existing_node_id, std::nullopt) << "a title of another place is another node";
    EXPECT_EQ(modules[3].existing_node_id, 20) << "Task list, whose title the answer gave another id's node, comes back";
    EXPECT_EQ(count, 1u + 2u + 3u) << "With a code; Reports' Export and CSV; Task list, Add and Add a task";
}

TEST(Draft, BuildsHomeAndSections) {
    auto s1 = scenario("Card");
    // Holds a duplicate, a zero and a negative id, in no order. The draft keeps positive ids once
    // and sorted, so the scenario ends with {3, 5}.
    s1.source_item_ids = {5, 0, 3, 5, -2};
    auto s2 = scenario("Cash");
    s2.source_item_ids = {9, 1};
    auto pay = feature("Pay", {s1, s2});
    pay.document_kind = " ";
    auto orders = module("Orders", {pay}, 4);
    orders.document_kind = "Secondary-Development";
    orders.summary = "  text  ";
    const auto draft = build_draft_outline({orders}, "zh-CN");
    ASSERT_EQ(draft.size(), 2u);
    EXPECT_EQ(draft[0].kind, "home");
    EXPECT_EQ(draft[0].title, "首页");
    // Refs are gathered upwards: {3, 5} and {1, 9} from the two scenarios join to {1, 3, 5, 9} on
    // the feature, the module and the home node alike.
    EXPECT_EQ(draft[0].source_refs, (std::vector<std::int64_t>{1, 3, 5, 9}));
    EXPECT_EQ(draft[0].existing_id, std::nullopt);
    EXPECT_EQ(draft[1].kind, "section");
    EXPECT_EQ(draft[1].existing_id, 4);
    EXPECT_EQ(draft[1].summary, "text");
    // Other names for a kind are mapped to the stored ones, here "Secondary-Development" to
    // "developer".
    EXPECT_EQ(draft[1].document_kind, "developer");
    EXPECT_EQ(draft[1].children[0].document_kind, "developer") << "a blank kind takes its parent's";
    EXPECT_EQ(draft[1].children[0].source_refs, (std::vector<std::int64_t>{1, 3, 5, 9}));
    EXPECT_EQ(draft[1].children[0].children[0].source_refs, (std::vector<std::int64_t>{3, 5}));
    // An extracted summary that is empty becomes no value in the draft.
    EXPECT_EQ(draft[1].children[0].children[0].summary, std::nullopt);

    // The home title is Chinese for "zh" in any case, with or without a region. The code is not
    // trimmed and the fallback is English, so " zh" gives "Home"; document_language_label does the
    // opposite on both points.
    for (const auto& [language, title] : std::vector<std::pair<std::string, std::string>>{
             {"ZH-cn", "首页"}, {"zh", "首页"}, {"en", "Home"}, {"", "Home"}, {" zh", "Home"}}) {
        EXPECT_EQ(build_draft_outline({}, language)[0].title, title) << language;
    }
}

TEST(Readers, ExtractedModules) {
    const auto read = [](const std::string& text) { return deserialize_extracted_module_list(parse_json_strict(text)); };
    // Covers the lenient side of the reader: an unknown key is ignored, a scenario may be an array
    // whose first element is its name, and a null id means no id. Kind and ids are taken as
    // written; cleaning them is left to later steps.
    const auto modules = read(R"([{"name":"Orders","title":"ignored","features":[{"name":"Pay","scenarios":[
        ["Login"], {"name":"Card","existingNodeId":null,"sourceItemIds":[1,2],"documentKind":"Admin"}]}],
        "existingNodeId":-4}])");
    ASSERT_EQ(modules.size(), 1u);
    EXPECT_EQ(modules[0].existing_node_id, -4);
    EXPECT_EQ(modules[0].summary, "");
    EXPECT_EQ(modules[0].features[0].scenarios[0].name, "Login");
    EXPECT_EQ(modules[0].features[0].scenarios[1].document_kind, "Admin");
    EXPECT_EQ(modules[0].features[0].scenarios[1].source_item_ids, (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(modules[0].features[0].scenarios[1].existing_node_id, std::nullopt);

    // The strict side: "title" does not stand in for "name", null is refused for a summary or a
    // list, and an id must be a JSON integer, so 12.0 and "12" both fail.
    for (const char* bad : {R"([{"title":"Orders"}])", R"([{"name":"x","summary":null}])",
                            R"([{"name":"x","existingNodeId":12.0}])", R"([{"name":"x","existingNodeId":"12"}])",
                            R"([{"name":"x","features":null}])", R"({"name":"x"})", R"([[]])", R"(["x"])"}) {
        EXPECT_NE(shape_error([&] { read(bad); }), "ok") << bad;
    }
    // The message begins with the path to the faulty value, with list positions counted from zero,
    // so an error deep in an answer can be located.
    EXPECT_EQ(shape_error([&] { read(R"([{"name":"x","features":[{"name":"f","scenarios":[{"summary":"s"}]}]}])"); }),
              "[0].features[0].scenarios[0]: missing field `name`");
}

TEST(Readers, AdjustmentAnswersAndProposalJson) {
    // A missing node is accepted and the result equals a default response, so callers must check
    // node before using it.
    EXPECT_EQ(deserialize_outline_adjustment_response(parse_json_strict(R"({"removeExistingNodeIds":[]})")),
              OutlineAdjustmentResponse{});
    const auto response = deserialize_outline_adjustment_response(
        parse_json_strict(R"({"removeExistingNodeIds":[3],"node":{"title":"Orders","existingNodeId":0,"children":[{"title":"Pay"}]}})"));
    ASSERT_TRUE(response.node);
    EXPECT_EQ(response.remove_existing_node_ids, (std::vector<std::int64_t>{3}));
    // The reader keeps 0 as an id; it is clean_extracted_node_title that later turns it into no
    // id.
    EXPECT_EQ(response.node->existing_node_id, 0);
    EXPECT_EQ(response.node->children[0].title, "Pay");
    EXPECT_EQ(response.node->children[0].summary, "");
    EXPECT_NE(shape_error([] { deserialize_outline_adjustment_response(parse_json_strict(R"({"node":{"summary":"x"}})")); }),
              "ok");
    EXPECT_NE(shape_error([] {
                  deserialize_outline_adjustment_response(parse_json_strict(R"({"node":{"title":"x","existingNodeId":"5"}})"));
              }),
              "ok");

    OutlineProposalNode child;
    child.kind = "section";
    child.title = "Pay";
    child.document_kind = "user";
    child.existing_id = 4;
    child.summary = "s";
    // Filled by position, so the order of the fields in OutlineProposalNode matters to this line.
    OutlineProposalNode root{std::nullopt, "section", "Orders", "user", {1, 2}, {child}, std::nullopt};
    // Compares the exact text: keys in alphabetical order and in snake case, absent values written
    // as null, and empty lists written out instead of left away.
    EXPECT_EQ(serialize_proposal_node(root).dump(),
              R"({"children":[{"children":[],"document_kind":"user","existing_id":4,"kind":"section","source_refs":[],)"
              R"("summary":"s","title":"Pay"}],"document_kind":"user","existing_id":null,"kind":"section",)"
              R"("source_refs":[1,2],"summary":null,"title":"Orders"})");
    const auto schema = parse_json_strict(outline_adjustment_schema());
    EXPECT_EQ(schema["required"], Json::array({"removeExistingNodeIds", "node"}));
    // Walks from the node through its children to theirs, the third level, where the schema allows
    // no further children. That agrees with the cleaning step, which discards what lies below a
    // scenario.
    const auto& level3 = schema["properties"]["node"]["properties"]["children"]["items"]["properties"]["children"]["items"];
    EXPECT_EQ(level3["properties"]["children"]["maxItems"], 0);
    EXPECT_EQ(level3["properties"]["documentKind"]["enum"], Json::array({"user", "developer", "operations"}));
}

TEST(Readers, RequestBodies) {
    const auto body = [](const char* text) { return parse_json_strict(text); };
    const auto create = create_node_input_from_json(body(R"({"title":"T","unknown":[1]})"));
    EXPECT_EQ(create.title, "T");
    EXPECT_EQ(create.parent_id, std::nullopt);
    // Six elements are accepted although the struct has seven, so the last may be left off; the
    // cases below refuse three and eight. The reader does not check ranges either, as the parent
    // id -3 shows.
    const auto positional = create_node_input_from_json(body(R"([null, -3, "T", null, null, null])"));
    EXPECT_EQ(positional.parent_id, -3);
    EXPECT_EQ(positional.after_id, std::nullopt);

    // Null and an empty string differ here: null leaves the field ungiven, while "" is a given
    // value and arrives as one.
    const auto update = update_node_input_from_json(body(R"({"summary":null,"explorationGoal":""})"));
    EXPECT_EQ(update.summary, std::nullopt) << "null is not given";
    ASSERT_TRUE(update.exploration_goal);
    EXPECT_EQ(*update.exploration_goal, "");
    EXPECT_EQ(update_node_input_from_json(body("[null, null]")).title, std::nullopt);

    // Flags that are left out read as false, so an empty body asks for no marker to be cleared.
    const auto markers = clear_markers_input_from_json(body("{}"));
    EXPECT_FALSE(markers.added || markers.modified || markers.removed);
    EXPECT_EQ(document_input_from_json(body(R"({"documentId":null})")).document_id, std::nullopt);

    struct Case {
        std::function<void()> read;
        // Start of the expected message; whatever follows it may vary.
        std::string error;
    };
    const std::vector<Case> cases{
        {[&] { create_node_input_from_json(body("{}")); }, "missing field `title`"},
        {[&] { create_node_input_from_json(body(R"({"title":null})")); }, "missing field `title`"},
        {[&] { create_node_input_from_json(body(R"([null, null, "T"])")); },
         "invalid length 3, expected struct CreateNodeInput with 7 elements"},
        {[&] { create_node_input_from_json(body(R"([null, null, "T", null, null, null, null, null])")); },
         "invalid length 8, expected struct CreateNodeInput with 7 elements"},
        {[&] { create_node_input_from_json(body(R"(["1", null, "T", null, null, null])")); }, "0: invalid type"},
        {[&] { update_node_input_from_json(body("[null]")); },
         "invalid length 1, expected struct UpdateNodeInput with 6 elements"},
        {[&] { clear_markers_input_from_json(body("[null, true, 1]")); }, "2: invalid type: integer `1`, expected a boolean"},
        {[&] { create_node_input_from_json(body(R"({"title":"T","parentId":"12"})")); }, "parentId: invalid type"},
        {[&] { create_node_input_from_json(body(R"({"title":"T","parentId":12.0})")); }, "parentId: invalid type"},
        {[&] { document_input_from_json(body("[]")); }, "invalid length 0, expected struct DocumentInput with 1 elements"},
        {[&] { document_input_from_json(body(R"({"documentId":"7"})")); }, "documentId: invalid type"},
        {[&] { reorder_input_from_json(body(R"({"nodeIds":[1,"2"]})")); }, "nodeIds[1]: invalid type"},
        {[&] { exclusion_input_from_json(body("{}")); }, "missing field `excluded`"},
        {[&] { move_node_input_from_json(body("7")); }, "invalid type"},
    };
    // rfind with position 0 can match just at the start, so this is a prefix test. The index is
    // printed because the lambdas have no name to show.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(shape_error(cases[i].read).rfind(cases[i].error, 0), 0u) << i << ": " << shape_error(cases[i].read);
    }
}

}  // namespace
}  // namespace qorva::outline
