// Saved configurations, the outline scope, exclusions named in notes and
// the start resolution over a real outline written with the document store.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"
#include "services/exploration/start/config.hpp"
#include "services/exploration/start/exclusion.hpp"
#include "services/exploration/start/start.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

using testing::ExplorationFixture;

using qorva::testing::status_and_code_of;

// Builds a node of document 100, the id the Start fixture gives its document. The order argument
// is the place among siblings and need not match the position in the list, a difference the tests
// below rely on.
docs_store::OutlineNode node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t level, std::int64_t order,
                             std::string title, std::string kind = "section") {
    docs_store::OutlineNode n;
    n.id = id;
    n.document_id = 100;
    n.parent_id = parent;
    n.level = level;
    n.order = order;
    n.title = std::move(title);
    n.kind = std::move(kind);
    n.created_at = n.updated_at = "2026-01-01T00:00:00.000Z";
    return n;
}

// The tests pick nodes by position, for example nodes[2] for id 11 and nodes[6] for id 20, so new
// entries belong at the end. Nodes 12 and 13 are listed against their sibling order on purpose, to
// tell list order from outline order.
OutlineNodes sample_nodes() {
    OutlineNodes nodes{
        node(1, std::nullopt, 1, 0, "首页", "home"),
        node(10, std::nullopt, 1, 1, "账户", "module"),
        node(11, 10, 2, 1, "登录"),
        node(12, 11, 3, 2, "登录页面"),
        node(13, 11, 3, 1, "找回密码"),
        node(14, 10, 2, 0, "注册", "feature"),
        node(20, std::nullopt, 1, 2, "支付", "module"),
        node(21, 20, 2, 0, "退款流程"),
        node(22, 20, 2, 1, "旧功能"),
        node(23, 22, 3, 0, "旧场景"),
    };
    // Position 8 is node 22. Its child 23 is not marked itself, which lets the tests show how a
    // live node below a removed one is treated.
    nodes[8].change_kind = "removed";
    return nodes;
}

// Writes the sample outline to disk for a new product before each test, so that configuration and
// start resolution read it back through the document store.
class Start : public ::testing::Test, public ExplorationFixture {
protected:
    void SetUp() override {
        // The spaces around the address are deliberate: the tests expect it trimmed wherever it
        // serves as the start address.
        product = add_product("demo", "  https://app.test/home  ");
        docs = docs_store::load_project_docs_store(state, product);
        docs_store::OutlineDocument document;
        document.id = 100;
        document.product_id = product;
        document.created_at = document.updated_at = "2026-01-01T00:00:00.000Z";
        document.nodes = sample_nodes();
        // Must come last, as it writes the finished document into the folder that
        // load_project_docs_store gave for this product.
        docs_store::initialize_docs_directory(docs.root, document);
    }

    // A request with only product and node set; the tests then change single fields, so a failure
    // can be traced to that field.
    StartExplorationInput input(std::int64_t node_id) {
        StartExplorationInput in;
        in.product_id = product;
        in.node_id = node_id;
        return in;
    }

    std::int64_t product = 0;
    docs_store::ProjectDocsPaths docs;
};

TEST(Scope, LevelsScopesTreesAndPaths) {
    const auto nodes = sample_nodes();
    // The generic kinds "section" and "" are settled by level: 2 gives feature, while 1 and 3 give
    // scenario. Other kinds pass through unchanged, and as case matters "Section" counts as one of
    // those.
    EXPECT_EQ(normalize_node_level("section", 2), "feature");
    EXPECT_EQ(normalize_node_level("", 3), "scenario");
    EXPECT_EQ(normalize_node_level("section", 1), "scenario");
    EXPECT_EQ(normalize_node_level("Section", 2), "Section");

    auto ids = [](const std::vector<ScopeNode>& scope) {
        std::vector<std::int64_t> out;
        for (const auto& s : scope) out.push_back(s.id);
        return out;
    };
    // The scenarios come in list order, 12 before 13, although 13 has the lower sibling order.
    EXPECT_EQ(ids(collect_scope_nodes(nodes, nodes[2], {})), (std::vector<std::int64_t>{12, 13}));
    // A feature without children stands in for itself as the single scope entry. On the next line,
    // a feature whose children are all excluded gives nothing and does not fall back in this way.
    EXPECT_EQ(ids(collect_scope_nodes(nodes, nodes[5], {})), (std::vector<std::int64_t>{14}));
    EXPECT_TRUE(collect_scope_nodes(nodes, nodes[2], {12, 13}).empty());
    // Starting from a module only scenarios are collected, so the childless feature 14 is missing
    // here although it would be its own scope when chosen directly.
    EXPECT_EQ(ids(collect_scope_nodes(nodes, nodes[1], {})), (std::vector<std::int64_t>{12, 13}));
    // Node 23 is collected although its parent 22 is removed; only the node's own mark counts
    // here.
    EXPECT_EQ(ids(collect_scope_nodes(nodes, nodes[6], {})), (std::vector<std::int64_t>{23}));

    // Both 22 and 23 are excluded, but only the topmost is listed, since naming 22 already covers
    // what lies under it. It is listed even though it is removed.
    const auto forbidden = list_excluded_descendants(nodes, nodes[6], {22, 23});
    ASSERT_EQ(forbidden.size(), 1u);
    EXPECT_EQ(forbidden[0].id, 22);
    EXPECT_EQ(forbidden[0].kind, "feature");
    EXPECT_EQ(list_excluded_descendants(nodes, nodes[2], {13}).at(0).kind, "scenario");

    // Siblings follow their order value, so 14 comes before 11 and 13 before 12. Each level
    // indents by two spaces, and the star marks node 12, the one passed as current.
    EXPECT_EQ(render_outline_tree_text(nodes, true, 12, {20, 21, 22, 23}),
              "- 1 首页 (home)\n- 10 账户 (module)\n  - 14 注册 (feature)\n  - 11 登录 (feature)\n"
              "    - 13 找回密码 (scenario)\n    * 12 登录页面 (scenario)\n");
    EXPECT_EQ(render_outline_tree_text(nodes, false, 12, {10, 20}), "- 1 首页 (home)\n");
    EXPECT_EQ(join_node_path_titles(nodes, 12), "账户 / 登录 / 登录页面");
    EXPECT_EQ(join_node_path_titles(nodes, 999), "");
    EXPECT_EQ(find_unremoved_node(nodes, 22), nullptr);
}

TEST(Exclusion, NotesNameFeatures) {
    const auto nodes = sample_nodes();
    // Sorted so that the expected lists do not depend on how the set orders its ids.
    auto excluded = [&](const std::string& notes) {
        const auto set = find_excluded_nodes_in_notes(nodes, notes);
        std::vector<std::int64_t> out(set.begin(), set.end());
        std::sort(out.begin(), out.end());
        return out;
    };
    // The note says not to ignore the login, so the negation in front must cancel the ignore word.
    EXPECT_TRUE(excluded("不要忽略登录").empty());
    // The verb may follow the name. The longer title wins: the note names node 12, and the shorter
    // title of node 11 contained in it must not match as well.
    EXPECT_EQ(excluded("登录页面不生成"), (std::vector<std::int64_t>{12}));
    EXPECT_EQ(excluded("忽略登录页面和注册"), (std::vector<std::int64_t>{12, 14}));
    // The quoted title names node 11, which brings in its children 12 and 13. Node 12 is then
    // named again and appears once.
    EXPECT_EQ(excluded("忽略「登录」和登录页面"), (std::vector<std::int64_t>{11, 12, 13}));
    // The Chinese full stop ends the exclusion, so node 14 in the next sentence is not touched.
    EXPECT_EQ(excluded("忽略登录。注册需要测试"), (std::vector<std::int64_t>{11, 12, 13}));
    EXPECT_EQ(excluded("skip 退款流程 feature"), (std::vector<std::int64_t>{21}));
    EXPECT_TRUE(excluded("忽略旧功能").empty());  // removed nodes are not found in notes

    OutlineNodes latin{node(1, std::nullopt, 2, 0, "Login"), node(2, std::nullopt, 2, 1, "Register"), node(3, std::nullopt, 2, 2, "X")};
    // Titles match in any case. The skip carries on past the ASCII full stop, so register is
    // excluded as well, while X stays in.
    const auto latin_set = find_excluded_nodes_in_notes(latin, "skip login. test register; do not skip x");
    EXPECT_EQ(latin_set, (ExcludedIds{1, 2}));
    EXPECT_TRUE(find_excluded_nodes_in_notes(latin, "do not skip login").empty());

    // Node 10 brings in 11 to 14, the unknown 999 is dropped and the note adds 21. Node 22 and its
    // child 23 are there without being named, because removed nodes are excluded together with
    // what lies below them.
    const auto all = collect_excluded_node_ids(nodes, {10, 999}, std::string("忽略退款流程"));
    EXPECT_EQ(all, (ExcludedIds{10, 11, 12, 13, 14, 21, 22, 23}));

    // A target without a scope means its whole subtree, and a null node id is kept as no id. The
    // title is required, and scope names are matched by exact case, as the two throws below show.
    const auto shell = read_intervention_analysis(parse_json_strict(R"({"rules":["a"],"ignoredTargets":[{"nodeId":null,"title":"t"}],"x":1})"));
    EXPECT_EQ(shell.ignored_targets.at(0).scope, IgnoreScope::Subtree);
    EXPECT_FALSE(shell.ignored_targets.at(0).node_id.has_value());
    EXPECT_THROW(read_intervention_analysis(parse_json_strict(R"({"ignoredTargets":[{"nodeId":1}]})")), JsonShapeError);
    EXPECT_THROW(read_intervention_analysis(parse_json_strict(R"({"ignoredTargets":[{"title":"t","scope":"Node"}]})")), JsonShapeError);
}

TEST_F(Start, SavedConfigurationsResolveByNodeAncestorAndProduct) {
    // With nothing saved, the product's own address is used and reported as projectLegacy. The
    // scopes run from the node outwards: 12, 11, 10 and then the project, which makes four.
    auto view = load_exploration_config(state, product, std::nullopt, 12);
    EXPECT_EQ(view.source, std::optional<std::string>("projectLegacy"));
    EXPECT_EQ(view.start_url, std::optional<std::string>("https://app.test/home"));
    EXPECT_EQ(to_json_text(*view.config), R"({"startUrl":"https://app.test/home","deviceKind":"web"})");
    ASSERT_EQ(view.scopes.size(), 4u);
    EXPECT_EQ(view.scopes.back().kind, "project");

    // Node 11 gets two configurations, of which "default" must win over "other". Node 12 gets only
    // a blank address, which counts as not configured, so the search moves on to its ancestor.
    save_exploration_config(state, product, 11, 100, "other", parse_json_strict(R"({"startUrl":" https://a.test/other "})"));
    save_exploration_config(state, product, 11, std::nullopt, "default", parse_json_strict(R"({"startUrl":"https://a.test/default"})"));
    save_exploration_config(state, product, 12, 100, "default", parse_json_strict(R"({"startUrl":"   "})"));
    view = load_exploration_config(state, product, std::nullopt, 12);
    EXPECT_EQ(view.source, std::optional<std::string>("ancestor"));
    EXPECT_EQ(view.scope_node_id, 11);
    EXPECT_EQ(view.start_url, std::optional<std::string>("https://a.test/default"));
    EXPECT_FALSE(view.scopes[0].configured);
    // Saving again under the same name must update the row. The document id is NULL, and in SQL
    // NULL does not equal NULL, so a lookup by plain equality would miss the row and add a second.
    save_exploration_config(state, product, 11, std::nullopt, "default", parse_json_strict(R"({"startUrl":"https://a.test/again"})"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_config WHERE outline_node_id = 11 AND name = 'default'"), 1);
    EXPECT_EQ(text("SELECT IFNULL(outline_document_id, 'null') FROM exploration_config WHERE outline_node_id = 11 AND name = 'default'"), "null");
    // Puts text that is not JSON on node 14. Resolving for that node must pass over it and go on
    // to the project's configuration, not fail.
    exec("INSERT INTO exploration_config (product_id, outline_node_id, name, config_json, created_at, updated_at) "
         "VALUES (?, 14, 'broken', 'not json', 'x', 'x')",
         {product});
    save_exploration_config(state, product, std::nullopt, std::nullopt, "default", parse_json_strict(R"({"startUrl":"https://p.test"})"));
    view = load_exploration_config(state, product, std::nullopt, 14);
    EXPECT_EQ(view.source, std::optional<std::string>("project"));
    EXPECT_EQ(view.scope_title, std::optional<std::string>("demo"));
    view = load_exploration_config(state, product, std::nullopt, std::nullopt);
    EXPECT_EQ(view.scopes.size(), 1u);

    EXPECT_EQ(status_and_code_of([&] { load_exploration_config(state, product, std::nullopt, 999); }), "404 outline.nodeNotFound");
    EXPECT_EQ(status_and_code_of([&] { load_exploration_config(state, product, 77, 12); }), "404 outline.notFound");
    EXPECT_EQ(status_and_code_of([&] { load_exploration_config(state, product + 50, std::nullopt, 12); }), "404 product.notFound");

    const auto other = add_product("bare", "");
    // Calls the resolver directly with no nodes and no saved configurations, for a product without
    // an address. The result asks for setup, and the project scope is still listed.
    view = resolve_config_start_url(find_live_product(state, other), {}, {});
    EXPECT_TRUE(view.requires_setup);
    EXPECT_EQ(to_json_text(exploration_config_view_to_json(view)),
              R"({"config":null,"configId":null,"source":null,"scopeNodeId":null,"scopeTitle":null,"startUrl":null,)"
              R"("requiresSetup":true,"scopes":[{"nodeId":null,"title":"bare","depth":0,"kind":"project","configured":false,"startUrl":null}]})");
}

TEST_F(Start, ResolutionChecksInOrder) {
    // The edit is applied to a valid request for node 11, and the expected text is either the
    // status with its code or "ok".
    struct Case {
        std::string name;
        std::function<void(StartExplorationInput&)> edit;
        std::string expected;
    };
    // Removed node 22 reads as not found. The "parent excluded" case excludes the chosen node 11
    // itself, whereas "no scenarios" leaves it in and excludes both of its children, which gives a
    // different error.
    const std::vector<Case> cases = {
        {"module", [](auto& in) { in.node_id = 10; }, "400 exploration.nodeLevelUnsupported"},
        {"removed", [](auto& in) { in.node_id = 22; }, "404 outline.nodeNotFound"},
        {"capital mode", [](auto& in) { in.generation_mode = "Auto"; }, "400 exploration.invalidGenerationMode"},
        {"device", [](auto& in) { in.device_kind = "tablet"; }, "400 exploration.invalidDeviceKind"},
        {"ftp", [](auto& in) { in.start_url = "ftp://x.test"; }, "400 exploration.invalidStartUrl"},
        {"relative", [](auto& in) { in.start_url = "/login"; }, "400 exploration.invalidStartUrl"},
        {"mobile without device", [](auto& in) { in.device_kind = "mobile"; }, "400 exploration.mobileRequired"},
        {"parent excluded", [](auto& in) { in.excluded_node_ids = {11}; }, "400 exploration.nodeExcluded"},
        {"no scenarios", [](auto& in) { in.excluded_node_ids = {12, 13}; }, "400 exploration.noScenarios"},
        {"home", [](auto& in) { in.node_id = 1; }, "ok"},
    };
    for (const auto& c : cases) {
        // A new request for each case, so that no edit carries over into the next one.
        auto in = input(11);
        c.edit(in);
        EXPECT_EQ(status_and_code_of([&] { resolve_exploration_start(state, in); }), c.expected) << c.name;
    }

    auto in = input(11);
    // "recording" is accepted as another name for "manual", and the plan carries only the latter.
    in.generation_mode = "recording";
    // The note excludes node 13, so 12 is left as the single scenario and 13 turns up among the
    // forbidden targets. The stored note is trimmed.
    in.exploration_notes = "  忽略找回密码  ";
    auto plan = resolve_exploration_start(state, in);
    EXPECT_EQ(plan.generation_mode, "manual");
    EXPECT_EQ(plan.start_url, "https://app.test/home");
    EXPECT_EQ(plan.exploration_notes, std::optional<std::string>("忽略找回密码"));
    ASSERT_EQ(plan.scenarios.size(), 1u);
    EXPECT_EQ(plan.scenarios[0].id, 12);
    ASSERT_EQ(plan.forbidden_targets.size(), 1u);
    EXPECT_EQ(plan.forbidden_targets[0].id, 13);
    EXPECT_EQ(plan.node_kind, "feature");
    EXPECT_EQ(plan.node_path, "账户 / 登录");
    EXPECT_EQ(plan.project_root, docs.root.string());
    EXPECT_NE(plan.directory_tree.find("* 11 登录 (feature)"), std::string::npos);

    in = input(11);
    in.device_kind = "mobile";
    in.mobile = MobileDeviceInput{"android", "d1", "com.demo", std::nullopt, std::nullopt};
    in.generation_mode = "manual";
    // The empty configuration and the cleared product address leave no web address to fall back
    // on, so the plan shows that a mobile start does without one. The requested manual mode comes
    // back as auto.
    save_exploration_config(state, product, std::nullopt, std::nullopt, "default", Json::object());
    exec("UPDATE project SET access_url = '' WHERE id = ?", {product});
    plan = resolve_exploration_start(state, in);
    EXPECT_EQ(plan.start_url, "app://com.demo");
    EXPECT_EQ(plan.generation_mode, "auto");

    // Authored chapter text: only hand-written or direct-written bodies count.
    docs_store::ChapterRecord chapter;
    chapter.node_id = 12;
    chapter.manual_edited = true;
    chapter.markdown = "  手写的步骤  ";
    docs_store::write_chapter_file(docs, chapter);
    // Reuses the record for the feature itself, now marked as not edited by hand. Its text must be
    // missing from the result, where only the trimmed body of scenario 12 appears, under a heading
    // that carries its title.
    chapter.node_id = 11;
    chapter.manual_edited = false;
    chapter.markdown = "生成的概述";
    docs_store::write_chapter_file(docs, chapter);
    EXPECT_EQ(collect_authored_chapter_text(docs, sample_nodes(), sample_nodes()[2]),
              std::optional<std::string>("### 场景参考：登录页面\n\n手写的步骤"));
}

}  // namespace
}  // namespace qorva::exploration
