// The outline routes through the request pipeline, on a real database and
// real docs folders: the frame, each edit's order and codes, versions,
// confirmation and generation from a stored extraction run.
#include <gtest/gtest.h>

#include "api/http/outline.hpp"
#include "api/http/two_tab_saves.hpp"
#include "services/outline/outline_test_support.hpp"
#include "services/docs_store/layout.hpp"
#include "services/outline/versions/document_store.hpp"
#include "support/route_client.hpp"

namespace qorva::outline {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::document_with;
using testing::home;
using testing::node;
using qorva::testing::RouteClient;
using qorva::testing::TempDir;

// Registers the outline routes and nothing else. The paths in these tests therefore have no
// /api/v1 in front.
RouteTable outline_routes() {
    RouteTable table;
    register_outline_routes(table);
    return table;
}

// Runs requests straight through the route table on a fresh database and docs folder for each
// test. Tests either seed an outline with seed_standard, write a document of their own, or start
// without one.
class OutlineRoutes : public ::testing::Test {
protected:
    std::string base(std::int64_t id) const { return "/generation/products/" + std::to_string(id) + "/outline"; }
    std::string base() const { return base(product); }
    // The same as base(), for places where a lambda parameter called base hides the method.
    std::string base_path() const { return base(product); }
    ProjectDocsPaths paths() const { return {docs, product}; }

    // The current document: home 1, modules 2 and 3, features 4 and 5 under
    // 2, scenario 6 under 4.
    void seed_standard() {
        auto doc = document_with(1, product,
                                 {home(1), node(2, std::nullopt, 1, "Orders", "module", 1),
                                  node(3, std::nullopt, 2, "Users", "module", 1), node(4, 2, 0, "Pay", "feature", 2),
                                  node(5, 2, 1, "Refund", "feature", 2), node(6, 4, 0, "Card", "scenario", 3)});
        // Starting above zero lets a test tell an edit counted on from the stored revision (4 to
        // 5) from one that started a new count.
        doc.revision = 4;
        save_outline_document(paths(), doc);
    }

    // Sends well-formed JSON. Tests that need broken text, another content type or no body call
    // the client directly.
    HttpResponse send(const std::string& method, const std::string& path, const json& body) const {
        return client.send(method, path, body.dump());
    }
    // Expects 200 and returns the parsed body. The check is not fatal, so the test goes on after a
    // wrong status.
    json ok(const HttpResponse& response) const {
        EXPECT_EQ(response.status, 200) << response.body;
        return RouteClient::body_of(response);
    }
    // Gives the error code of a refusal. For a success, or a body that is no JSON object, it
    // returns the raw text, so that a failed comparison prints what the server really said.
    std::string code(const HttpResponse& response) const {
        if (response.status < 400 || response.body.empty() || response.body[0] != '{') return response.body;
        return RouteClient::body_of(response).value("code", "");
    }
    json get(const std::string& query = {}) const { return ok(client.send("GET", base() + query)); }
    // Reads the current document, so an outline must exist. Comparing the number before and after
    // a request is how these tests show that it stored nothing.
    std::int64_t revision() const { return get()["document"]["revision"].get<std::int64_t>(); }

    // Node views of a view by id, at any depth.
    static std::map<std::int64_t, json> nodes_of(const json& view) {
        // The map is sorted by id, so its last entry is the node with the highest id, which right
        // after a create is the new one.
        std::map<std::int64_t, json> out;
        std::vector<json> stack(view["nodes"].begin(), view["nodes"].end());
        while (!stack.empty()) {
            auto current = stack.back();
            stack.pop_back();
            for (const auto& child : current["children"]) stack.push_back(child);
            out[current["id"].get<std::int64_t>()] = current;
        }
        return out;
    }
    // Works for any list whose entries have an id, so it serves nodes and versions alike, and it
    // keeps their order.
    static std::vector<std::int64_t> child_ids(const json& list) {
        std::vector<std::int64_t> out;
        for (const auto& n : list) out.push_back(n["id"].get<std::int64_t>());
        return out;
    }

    // The order of these members matters, as they are initialised from top to bottom: the database
    // and docs need the folder, the product needs both, and the client needs the state of the
    // database.
    TempDir dir;
    testing::OutlineState db{dir};
    fs::path docs = dir / "docs";
    std::int64_t product = db.add_product(docs);
    RouteClient client{db.state, outline_routes()};
};

TEST_F(OutlineRoutes, ReadWithoutOutlineAndRefusals) {
    const auto empty = client.send("GET", base());
    EXPECT_EQ(empty.status, 200);
    // Compared as text, so the order of the members counts too. A product without an outline is a
    // normal answer and not an error.
    EXPECT_EQ(empty.body, R"({"document":null,"nodes":[],"versions":[]})");

    // The last argument stores the product as deleted. Such a product must be answered exactly
    // like one that never existed.
    const auto deleted = db.add_product(dir / "gone", "en", true);
    EXPECT_EQ(code(client.send("GET", base(999))), "product.notFound");
    EXPECT_EQ(code(client.send("GET", base(deleted))), "product.notFound");
    EXPECT_EQ(client.send("GET", "/generation/products/abc/outline").status, 400);
    // rfind with position 0 can match only at the start, so this asks whether the body begins with
    // the text.
    EXPECT_EQ(client.send("GET", "/generation/products/abc/outline").body.rfind("Invalid URL: ", 0), 0u);
    const auto bad_query = client.send("GET", base() + "?documentId=abc");
    EXPECT_EQ(bad_query.status, 400);
    EXPECT_EQ(bad_query.body.rfind("Failed to deserialize query string: ", 0), 0u);
    EXPECT_EQ(get("?unknown=1")["document"], nullptr);

    // Each edit is sent with a body that can be read, so that the missing outline is the one thing
    // left to refuse.
    const std::vector<std::pair<std::string, std::string>> edits{
        {"/nodes", R"({"title":"T"})"}, {"/nodes/reorder", R"({"nodeIds":[]})"}, {"/versions", "{}"},
        {"/markers/clear", "{}"}, {"/nodes/exclusion", R"({"nodeIds":[],"excluded":true})"}, {"/confirm", ""},
        {"/reopen", ""}, {"/nodes/1/move", R"({"direction":"up"})"}};
    for (const auto& [path, body] : edits) {
        const auto response = client.send("POST", base() + path, body);
        EXPECT_EQ(response.status, 404) << path;
        EXPECT_EQ(code(response), "outline.notGenerated") << path;
    }
    EXPECT_EQ(code(client.send("PATCH", base() + "/nodes/1", "{}")), "outline.notGenerated");
    EXPECT_EQ(code(client.send("DELETE", base() + "/nodes/1")), "outline.notGenerated");
    // Naming a document changes the answer: the request then fails on that document and not on the
    // missing outline.
    EXPECT_EQ(code(client.send("POST", base() + "/nodes", R"({"title":"T","documentId":5})")),
              "outline.documentNotFound");
    EXPECT_FALSE(fs::exists(docs / "README.md")) << "refused requests write nothing";
}

TEST_F(OutlineRoutes, BodiesAreReadBeforeTheOutline) {
    seed_standard();
    // The JSON is fine here; the content type alone causes the refusal. The next two show that a
    // charset and a +json suffix are accepted.
    EXPECT_EQ(client.send("POST", base() + "/nodes", R"({"title":"T"})", "text/plain").status, 415);
    EXPECT_EQ(client.send("POST", base() + "/nodes", R"({"title":"T"})", "application/json; charset=utf-8").status, 200);
    EXPECT_EQ(client.send("POST", base() + "/nodes", R"({"title":"U"})", "application/vnd.qorva+json").status, 200);
    const auto missing = client.send("POST", base() + "/nodes", "{}");
    EXPECT_EQ(missing.status, 422);
    EXPECT_NE(missing.body.find("missing field `title`"), std::string::npos) << missing.body;
    // Two kinds of bad bodies are kept apart: valid JSON of the wrong shape, such as a text for a
    // number or a member given twice, is 422, while text that cannot be parsed to its end is 400.
    EXPECT_EQ(client.send("POST", base() + "/nodes", R"({"title":"T","documentId":"1"})").status, 422);
    EXPECT_EQ(client.send("POST", base() + "/nodes", R"({"title":"T","documentId":1,"documentId":1})").status, 422);
    EXPECT_EQ(client.send("POST", base() + "/nodes/exclusion", R"({"nodeIds":[2],"excluded":true} x)").status, 400);
    EXPECT_EQ(client.send("PATCH", base() + "/nodes/abc", "{}").status, 400);
    // The path is known, but for other methods, hence 405 instead of 404.
    EXPECT_EQ(client.send("GET", base() + "/nodes/2").status, 405);
    // Of the requests above only the two successful creates counted: 4 + 2 = 6.
    EXPECT_EQ(revision(), 6);
}

TEST_F(OutlineRoutes, ViewShowsTheTreeAndNarrowsVersionsToARun) {
    auto current = document_with(1, product,
                                 {node(2, std::nullopt, 0, "Orders", "section", 1), home(1, 5),
                                  node(7, 99, 0, "Orphan", "section", 1), node(3, 2, 0, "Pay", "section", 2)});
    // Ties the current document to run 5. The version list of the plain view is narrowed by this
    // value.
    current.generated_from_run_id = 5;
    // Index 0 is node 2 and index 3 is node 3. Their kinds are stored with blanks and mixed letter
    // case to show that the view brings them to the standard names.
    current.nodes[0].document_kind = " OPS ";
    current.nodes[3].document_kind = "Secondary-Development";
    current.nodes[3].source_refs = "[4,2]";
    save_outline_document(paths(), current);
    auto from_run = document_with(8, product, {home(1)}, "2026-01-02T00:00:00.000Z");
    from_run.generated_from_run_id = 5;
    store_outline_version(paths(), from_run);
    // This version has no run, so it must be absent whenever the list is narrowed to run 5.
    store_outline_version(paths(), document_with(9, product, {home(1)}, "2026-01-03T00:00:00.000Z"));
    // Written into the same docs folder but under another product id; it must not appear in any
    // list below.
    store_outline_version(paths(), document_with(10, product + 1, {home(1)}));

    const auto view = get();
    // A parent that is not in the document cannot be written as nesting: the
    // orphan comes back as a top-level node.
    EXPECT_EQ(child_ids(view["nodes"]), (std::vector<std::int64_t>{1, 2, 7}));
    const auto nodes = nodes_of(view);
    EXPECT_EQ(nodes.at(2)["documentKind"], "operations");
    EXPECT_EQ(nodes.at(3)["documentKind"], "developer");
    // The references keep their stored order; the view does not sort them.
    EXPECT_EQ(nodes.at(3)["sourceRefs"], json::array({4, 2}));
    EXPECT_EQ(child_ids(view["versions"]), (std::vector<std::int64_t>{1, 8})) << "only run 5, only this product";
    std::vector<std::string> members;
    // The plain json type sorts its members by name and would hide the order the server writes, so
    // this part is parsed with Json, which keeps it.
    const auto ordered = Json::parse(client.send("GET", base()).body)["nodes"][0];
    for (auto it = ordered.begin(); it != ordered.end(); ++it) members.push_back(it.key());
    EXPECT_EQ(members, (std::vector<std::string>{"id", "parentId", "depth", "sortOrder", "title", "summary", "kind",
                                                 "documentKind", "manual", "explorationGoal", "changeKind",
                                                 "removalReason", "excluded", "sourceRefs", "updatedAt", "children"}));
    EXPECT_EQ(view["document"]["confirmedByAccountId"], nullptr);

    EXPECT_EQ(get("?documentId=9")["document"]["id"], 9);
    // Document 9 comes from no run, so nothing narrows the list and the versions of this product
    // are shown together. A runId in the query narrows it again.
    EXPECT_EQ(child_ids(get("?documentId=9")["versions"]), (std::vector<std::int64_t>{1, 8, 9}));
    EXPECT_EQ(child_ids(get("?documentId=9&runId=5")["versions"]), (std::vector<std::int64_t>{1, 8}));
    // An unknown document id is no error when reading: the document is null, but the versions are
    // listed so that another can be chosen.
    const auto missing = get("?documentId=77");
    EXPECT_EQ(missing["document"], nullptr);
    EXPECT_EQ(missing["nodes"], json::array());
    EXPECT_EQ(child_ids(missing["versions"]), (std::vector<std::int64_t>{1, 8, 9}));
    // Documents 1 and 8 both belong to run 5; 8 has the later date.
    EXPECT_EQ(get("?runId=5")["document"]["id"], 8) << "the newest document of the run";
    const auto no_run = get("?runId=6");
    EXPECT_EQ(no_run["document"], nullptr);
    EXPECT_EQ(no_run["versions"], json::array());
}

TEST_F(OutlineRoutes, CreatePlacesNodesByLevel) {
    seed_standard();
    const auto post = [&](const json& body) { return send("POST", base() + "/nodes", body); };
    // The blanks around the title are cut off before it is stored.
    auto view = ok(post({{"title", "  Billing  "}}));
    EXPECT_EQ(view["document"]["revision"], 5);
    // The seeded ids end at 6, so the new node gets 7. Without a parent it goes to the top level
    // behind orders 0, 1 and 2.
    auto created = nodes_of(view).at(7);
    EXPECT_EQ(created["title"], "Billing");
    EXPECT_EQ(created["kind"], "module");
    EXPECT_EQ(created["depth"], 1);
    EXPECT_EQ(created["sortOrder"], 3);
    EXPECT_EQ(created["manual"], true);
    EXPECT_EQ(created["documentKind"], "user");
    EXPECT_EQ(created["changeKind"], "unchanged");
    // The next free id is stored with the docs, so an id is not given out again by a later
    // request.
    EXPECT_EQ(docs_store::load_store_state(paths()).next_node_id, 8);

    created = nodes_of(ok(post({{"title", "Approve"}, {"parentId", 5}, {"kind", "scenario"}}))).at(8);
    EXPECT_EQ(created["kind"], "scenario");
    EXPECT_EQ(created["sortOrder"], 0);
    EXPECT_EQ(created["parentId"], 5);
    // Naming the home node as parent means the top level: the node is stored without a parent and
    // as a module.
    created = nodes_of(ok(post({{"title", "Top"}, {"parentId", 1}, {"kind", " module "}}))).at(9);
    EXPECT_EQ(created["parentId"], nullptr);

    // After the middle one of Card, Approve-like siblings 0, 1, 2 under Pay.
    ok(post({{"title", "Cash"}, {"parentId", 4}}));    // 10, order 1
    ok(post({{"title", "Wallet"}, {"parentId", 4}}));  // 11, order 2
    // Voucher is placed after Cash (order 1) and takes order 2, which pushes Wallet from 2 to 3.
    // Card, in front of them, keeps 0.
    const auto inserted = nodes_of(ok(post({{"title", "Voucher"}, {"parentId", 4}, {"afterId", 10}})));
    EXPECT_EQ(inserted.at(6)["sortOrder"], 0);
    EXPECT_EQ(inserted.at(10)["sortOrder"], 1);
    EXPECT_EQ(inserted.at(12)["sortOrder"], 2);
    EXPECT_EQ(inserted.at(11)["sortOrder"], 3);

    const auto before = revision();
    // An afterId must be a sibling at the target place: 4 is no top-level node, 3 is no child of
    // 2, and the home node is refused as well. The row with parent 6 has three mistakes at once
    // and shows that the depth is checked first. The long texts are each one character over the
    // limit of 120, 600 or 2000.
    const std::vector<std::pair<json, std::string>> refused{
        {{{"title", "x"}, {"afterId", 1}}, "outline.invalidAfter"},
        {{{"title", "x"}, {"afterId", 4}}, "outline.invalidAfter"},
        {{{"title", "x"}, {"parentId", 2}, {"afterId", 3}}, "outline.invalidAfter"},
        {{{"title", "x"}, {"kind", "feature"}}, "outline.invalidKind"},
        {{{"title", "x"}, {"parentId", 6}, {"afterId", 999}, {"kind", "bad"}}, "outline.depthExceeded"},
        {{{"title", "x"}, {"parentId", 999}}, "outline.nodeNotFound"},
        {{{"title", std::string(121, 'x')}}, "outline.titleTooLong"},
        {{{"title", " "}}, "outline.titleRequired"},
        {{{"title", "x"}, {"summary", std::string(601, 's')}}, "outline.summaryTooLong"},
        {{{"title", "x"}, {"explorationGoal", std::string(2001, 'g')}}, "outline.goalTooLong"},
    };
    for (const auto& [body, expected] : refused) EXPECT_EQ(code(post(body)), expected) << body.dump();
    // Ten refusals, and the revision has not moved.
    EXPECT_EQ(revision(), before);
    // The general kind "section" and a blank one are accepted below a module, unlike a kind that
    // belongs to another level.
    for (const char* kind : {"section", "   "}) {
        EXPECT_EQ(post({{"title", "ok"}, {"parentId", 2}, {"kind", kind}}).status, 200) << kind;
    }
    // Title and goal have exactly the longest allowed length here, so the limits themselves are
    // still valid.
    const auto summary = nodes_of(ok(post({{"title", std::string(120, 't')}, {"summary", "  "}, {"explorationGoal", std::string(2000, 'g')}})));
    // The last map entry is the node just created. Its summary of blanks is stored as null.
    EXPECT_EQ(summary.rbegin()->second["summary"], nullptr);
}

TEST_F(OutlineRoutes, UpdateAndDelete) {
    seed_standard();
    // Sent as the editor sends: from the node as it was loaded.
    const auto patch = [&](std::int64_t id, json body) {
        // The node is read again before each patch, so its base time is current and no conflict
        // can disturb this test; conflicts have a test of their own below.
        const auto nodes = nodes_of(ok(client.send("GET", base())));
        body["baseUpdatedAt"] = nodes.count(id) ? nodes.at(id)["updatedAt"] : json("");
        return send("PATCH", base() + "/nodes/" + std::to_string(id), body);
    };
    ok(patch(4, {{"summary", "Pay for orders"}, {"explorationGoal", "find the flow"}}));
    // An empty patch still counts as an edit: the first patch brings the revision from 4 to 5,
    // this one to 6.
    auto view = ok(patch(4, json::object()));
    EXPECT_EQ(view["document"]["revision"], 6);
    EXPECT_EQ(nodes_of(view).at(4)["summary"], "Pay for orders");
    view = ok(patch(4, {{"summary", nullptr}, {"title", nullptr}}));
    EXPECT_EQ(nodes_of(view).at(4)["summary"], "Pay for orders") << "null leaves a member as it is";
    // Null and blank differ: null, as above, means "not sent", while a blank text clears the
    // member.
    view = ok(patch(4, {{"summary", "   "}, {"explorationGoal", ""}}));
    EXPECT_EQ(nodes_of(view).at(4)["summary"], nullptr);
    EXPECT_EQ(nodes_of(view).at(4)["explorationGoal"], nullptr);
    EXPECT_EQ(nodes_of(ok(patch(1, {{"title", "Start"}}))).at(1)["title"], "Start") << "the home node can be renamed";
    EXPECT_EQ(code(patch(4, {{"title", ""}})), "outline.titleRequired");
    EXPECT_EQ(code(patch(4, {{"title", std::string(121, 'x')}, {"summary", "fine"}})), "outline.titleTooLong");
    EXPECT_EQ(code(patch(99, json::object())), "outline.nodeNotFound");

    const auto before = revision();
    EXPECT_EQ(code(client.send("DELETE", base() + "/nodes/1")), "outline.homeProtected");
    EXPECT_EQ(code(client.send("DELETE", base() + "/nodes/99")), "outline.nodeNotFound");
    // Neither refused delete changed the revision, so the successful one below can be checked as
    // exactly one step.
    EXPECT_EQ(revision(), before);
    // Module 2 takes 4, 5 and 6 with it and leaves 1 and 3. Users then moves up from order 2 to 1,
    // and the whole removal counts as one revision.
    view = ok(client.send("DELETE", base() + "/nodes/2"));
    auto nodes = nodes_of(view);
    EXPECT_EQ(nodes.size(), 2u) << "the module goes with its features and scenario";
    EXPECT_EQ(nodes.at(1)["sortOrder"], 0);
    EXPECT_EQ(nodes.at(3)["sortOrder"], 1);
    EXPECT_EQ(view["document"]["revision"], before + 1);
    EXPECT_FALSE(fs::exists(docs / "chapters/2.md"));
}

// A node edit sends the texts it changed with the node it loaded: another
// tab's change of another text is kept, one of the same text is told, and
// the node's place or exclusion changed meanwhile refuses nothing.
TEST_F(OutlineRoutes, TwoTabsKeepEachOthersNodeTextsAndAreToldOfTheSameOne) {
    seed_standard();
    // Reads the node anew at each call, so that checks after a save see what is stored and not an
    // older copy.
    const auto node_view = [&] { return nodes_of(get()).at(4); };
    // Describes to the shared two-tab checks how this record is read and saved. load_fields gives
    // the texts a tab shows, load_version the mark it sends back as its base, and save adds that
    // base to the changed fields in one body.
    const qorva::testing::EditedRecord pay{
        .load_fields = [&] {
            const auto node = node_view();
            return json{{"title", node["title"]}, {"summary", node["summary"]}, {"explorationGoal", node["explorationGoal"]}};
        },
        .load_version = [&] { return node_view()["updatedAt"]; },
        .save = [&](const json& fields, const json& base) {
            json body = fields;
            body.update(base);
            return send("PATCH", base_path() + "/nodes/4", body);
        },
        .whole = false,
        .conflict_code = "outline.nodeConflict",
    };
    qorva::testing::expect_two_tabs_keep_both(pay, "summary", "Pay for orders", "explorationGoal", "Find the payment flow",
                                       "Pay later");

    // Loaded before the exclusion and the move, so the save further down comes from an outdated
    // node. It must still succeed because neither step touched a text.
    const auto loaded = qorva::testing::load_view(pay);
    ok(send("POST", base_path() + "/nodes/4/exclusion", {{"excluded", true}}));
    ok(send("POST", base_path() + "/nodes/4/move", {{"direction", "down"}}));
    ok(qorva::testing::save_from(pay, loaded, {{"title", "Pay now"}}));
    EXPECT_EQ(node_view()["title"], "Pay now");
    // The save of the title must not bring back the exclusion flag as it was when the tab loaded.
    EXPECT_EQ(node_view()["excluded"], true);

    // A text cleared by one tab while another changed the title.
    const auto tab_a = qorva::testing::load_view(pay);
    // Both tabs load before either saves, so the second save has an old base. It passes because it
    // changes another text than the first.
    const auto tab_b = qorva::testing::load_view(pay);
    ok(qorva::testing::save_from(pay, tab_a, {{"summary", ""}}));
    ok(qorva::testing::save_from(pay, tab_b, {{"title", "Pay"}}));
    EXPECT_EQ(node_view()["summary"], nullptr);
    EXPECT_EQ(node_view()["title"], "Pay");
    // The number in each title makes the simultaneous saves different from each other, so the
    // stored title belongs to one of them.
    qorva::testing::expect_one_of_simultaneous_saves(pay, "title", [](int i) { return "Pay " + std::to_string(i); });
}

TEST_F(OutlineRoutes, StoredVersionsAreReadOnly) {
    seed_standard();
    const auto saved = ok(client.send("POST", base() + "/versions", "{}"));
    const auto version_id = saved["document"]["id"].get<std::int64_t>();
    // Adds the id of the stored version to any body, which turns an ordinary edit into one aimed
    // at that version.
    const auto with_doc = [&](json body) {
        body["documentId"] = version_id;
        return body;
    };
    const auto id_text = std::to_string(version_id);
    // The DELETE names the home node and is still refused as read-only, so the version check comes
    // before the checks on nodes. It carries the document id in the query because it has no body.
    const std::vector<HttpResponse> refused{
        send("POST", base() + "/nodes", with_doc({{"title", "x"}})),
        send("PATCH", base() + "/nodes/2", with_doc(json::object())),
        client.send("DELETE", base() + "/nodes/1?documentId=" + id_text),
        send("POST", base() + "/nodes/reorder", with_doc({{"nodeIds", json::array()}})),
        send("POST", base() + "/nodes/2/move", with_doc({{"direction", "down"}})),
        send("POST", base() + "/nodes/exclusion", with_doc({{"nodeIds", json::array()}, {"excluded", true}})),
        send("POST", base() + "/nodes/2/exclusion", with_doc({{"excluded", true}})),
        send("POST", base() + "/markers/clear", with_doc({{"added", true}})),
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        EXPECT_EQ(refused[i].status, 409) << i;
        EXPECT_EQ(code(refused[i]), "outline.versionReadOnly") << i;
    }
    // Saving the version and the refused edits both left the current document at its seeded
    // revision.
    EXPECT_EQ(revision(), 4);
}

TEST_F(OutlineRoutes, ReorderMovesNodesAndRenumbers) {
    seed_standard();
    ok(send("POST", base() + "/nodes", {{"title", "Billing"}}));  // module 7, order 3
    const auto reorder = [&](const json& body) { return send("POST", base() + "/nodes/reorder", body); };

    // Without parent and beforeId the node goes to the end of the top level. The list is then
    // numbered anew from 0: home 0, Users 1, Billing 2, Orders 3.
    auto view = ok(reorder({{"nodeIds", {2}}}));
    EXPECT_EQ(child_ids(view["nodes"]), (std::vector<std::int64_t>{1, 3, 7, 2}));
    auto nodes = nodes_of(view);
    EXPECT_EQ(nodes.at(3)["sortOrder"], 1);
    EXPECT_EQ(nodes.at(2)["sortOrder"], 3);
    EXPECT_EQ(nodes.at(1)["sortOrder"], 0);

    // Home always stays in front: asked to go before it, the two nodes are placed right behind it,
    // in the order in which they were sent.
    view = ok(reorder({{"nodeIds", {2, 7}}, {"beforeId", 1}}));
    EXPECT_EQ(child_ids(view["nodes"]), (std::vector<std::int64_t>{1, 2, 7, 3}));

    // Refund (5, no scenarios) under Users (3); Pay keeps its place under Orders.
    view = ok(reorder({{"nodeIds", {5}}, {"parentId", 3}, {"beforeId", 1}}));
    // The beforeId 1 names no child of Users. It is not refused; the node simply goes to the end,
    // here to order 0 as the only child.
    nodes = nodes_of(view);
    EXPECT_EQ(nodes.at(5)["parentId"], 3);
    EXPECT_EQ(nodes.at(5)["sortOrder"], 0);
    EXPECT_EQ(nodes.at(4)["sortOrder"], 0) << "the parent left behind is renumbered";

    // Pay (4) with its scenario to the top level: depths 1 and 2, kinds kept.
    view = ok(reorder({{"nodeIds", {4}}, {"parentId", 1}}));
    // The home node as parent stands for the top level again. The scenario moves up with its
    // parent from depth 3 to 2.
    nodes = nodes_of(view);
    EXPECT_EQ(nodes.at(4)["depth"], 1);
    EXPECT_EQ(nodes.at(4)["parentId"], nullptr);
    EXPECT_EQ(nodes.at(4)["kind"], "feature");
    EXPECT_EQ(nodes.at(6)["depth"], 2);

    const auto rev = revision();
    // An empty list is answered like a success but stores nothing, so the revision stays.
    EXPECT_EQ(ok(reorder({{"nodeIds", json::array()}}))["document"]["revision"], rev);
    // The first two rows fix the order of the checks: an unknown parent is found before a repeated
    // id, and a repeated id before an unknown one. 6 is a child of 4, so 4 cannot go below it.
    // Under 5, at depth 2, node 4 would be at depth 3 and its child 6 at 4, one more than allowed;
    // the same holds for 3, which brings 5 along below 6.
    const std::vector<std::pair<json, std::string>> refused{
        {{{"nodeIds", {5, 5}}, {"parentId", 999}}, "outline.nodeNotFound"},
        {{{"nodeIds", {99, 99}}}, "outline.invalidMove"},
        {{{"nodeIds", {1}}}, "outline.homeProtected"},
        {{{"nodeIds", {98}}}, "outline.nodeNotFound"},
        {{{"nodeIds", {4}}, {"parentId", 6}}, "outline.invalidMove"},
        {{{"nodeIds", {4}}, {"parentId", 4}}, "outline.invalidMove"},
        {{{"nodeIds", {4}}, {"parentId", 5}}, "outline.depthExceeded"},
        {{{"nodeIds", {3}}, {"parentId", 6}}, "outline.depthExceeded"},
    };
    for (const auto& [body, expected] : refused) EXPECT_EQ(code(reorder(body)), expected) << body.dump();
    EXPECT_EQ(revision(), rev);
}

TEST_F(OutlineRoutes, StepSwapsNeighbours) {
    // The stored orders contain a tie (3 and 9 both at 0) and a gap (4 at 5), so a step has to
    // cope with numbers that are not a clean sequence.
    auto doc = document_with(1, product, {home(1), node(2, std::nullopt, 1, "A", "module", 1), node(3, 2, 0, "a", "feature", 2),
                                          node(9, 2, 0, "b", "feature", 2), node(4, 2, 5, "c", "feature", 2)});
    save_outline_document(paths(), doc);
    const auto step = [&](std::int64_t id, const std::string& direction) {
        return send("POST", base() + "/nodes/" + std::to_string(id) + "/move", {{"direction", direction}});
    };
    auto view = ok(step(9, "down"));
    EXPECT_EQ(child_ids(nodes_of(view).at(2)["children"]), (std::vector<std::int64_t>{3, 4, 9}));
    EXPECT_EQ(view["document"]["revision"], 1);
    // Module 2 has only the home node above it, so the step changes nothing and the revision stays
    // at 1. The two steps after it are at the ends of their list and behave alike.
    EXPECT_EQ(ok(step(2, "up"))["document"]["revision"], 1) << "the home node is the upper neighbour";
    EXPECT_EQ(ok(step(3, "up"))["document"]["revision"], 1);
    EXPECT_EQ(ok(step(9, "down"))["document"]["revision"], 1);
    // The direction is wrong too, but the home node is refused first. On node 3 the same kind of
    // mistake is reported, as "Up" does not match "up".
    EXPECT_EQ(code(step(1, "sideways")), "outline.homeProtected");
    EXPECT_EQ(code(step(3, "Up")), "outline.directionInvalid");
}

TEST_F(OutlineRoutes, ExclusionAndMarkers) {
    auto doc = document_with(1, product, {home(1), node(2, std::nullopt, 1, "A", "module", 1), node(3, 2, 0, "a", "feature", 2),
                                          node(4, 2, 1, "b", "feature", 2), node(5, 2, 2, "c", "feature", 2)});
    // Indexes 2, 3 and 4 hold the nodes 3, 4 and 5.
    doc.nodes[2].change_kind = "added";
    doc.nodes[3].change_kind = "removed";
    doc.nodes[3].removal_reason = "gone from the product";
    doc.nodes[4].change_kind = "Added";
    save_outline_document(paths(), doc);

    auto view = ok(send("POST", base() + "/nodes/2/exclusion", {{"excluded", true}}));
    auto nodes = nodes_of(view);
    EXPECT_EQ(nodes.at(2)["excluded"], true);
    EXPECT_EQ(nodes.at(3)["excluded"], false) << "children keep their own flag";
    EXPECT_EQ(view["document"]["revision"], 1);
    // A repeated id is accepted here, unlike in a reorder. The flag was false already, yet the
    // request counts as an edit and raises the revision to 2.
    EXPECT_EQ(ok(send("POST", base() + "/nodes/exclusion", {{"nodeIds", {3, 3}}, {"excluded", false}}))["document"]["revision"], 2);
    // One unknown id refuses the whole list: node 3, named before it, keeps its flag as the next
    // line shows.
    EXPECT_EQ(code(send("POST", base() + "/nodes/exclusion", {{"nodeIds", {3, 99}}, {"excluded", true}})), "outline.nodeNotFound");
    EXPECT_EQ(nodes_of(get()).at(3)["excluded"], false);
    // An empty list stores nothing, so the revision remains 2.
    EXPECT_EQ(ok(send("POST", base() + "/nodes/exclusion", {{"nodeIds", json::array()}, {"excluded", true}}))["document"]["revision"], 2);
    EXPECT_EQ(send("POST", base() + "/nodes/2/exclusion", json::object()).status, 422);

    // No marker kind is asked for, so nothing is cleared and the revision stays.
    EXPECT_EQ(ok(send("POST", base() + "/markers/clear", json::object()))["document"]["revision"], 2);
    // Clears just the kind that was named. The reason for the removal goes with the marker, while
    // the added node keeps its own.
    view = ok(send("POST", base() + "/markers/clear", {{"removed", true}}));
    nodes = nodes_of(view);
    EXPECT_EQ(view["document"]["revision"], 3);
    EXPECT_EQ(nodes.at(4)["changeKind"], "unchanged");
    EXPECT_EQ(nodes.at(4)["removalReason"], nullptr);
    EXPECT_EQ(nodes.at(3)["changeKind"], "added");
    view = ok(send("POST", base() + "/markers/clear", {{"added", true}, {"modified", true}}));
    EXPECT_EQ(nodes_of(view).at(3)["changeKind"], "unchanged");
    // Node 5 was stored as "Added", which the request for added markers does not match.
    EXPECT_EQ(nodes_of(view).at(5)["changeKind"], "Added") << "letter case counts";
}

TEST_F(OutlineRoutes, VersionsConfirmAndReopen) {
    seed_standard();
    auto first = ok(client.send("POST", base() + "/versions", "{}"));
    // The copy gets the next document id and version number but keeps the content and the revision
    // of its source.
    EXPECT_EQ(first["document"]["id"], 2);
    EXPECT_EQ(first["document"]["version"], 2);
    EXPECT_EQ(first["document"]["origin"], "saved");
    EXPECT_EQ(first["document"]["originSequence"], 1);
    EXPECT_EQ(first["document"]["baseDocumentId"], 1);
    EXPECT_EQ(first["document"]["revision"], 4);
    EXPECT_EQ(first["document"]["status"], "draft");
    EXPECT_EQ(nodes_of(first).size(), 6u);
    // A null documentId means the current document, the same as leaving it out.
    auto second = ok(client.send("POST", base() + "/versions", R"({"documentId":null})"));
    EXPECT_EQ(second["document"]["version"], 3);
    EXPECT_EQ(second["document"]["originSequence"], 2);
    auto copy_of_copy = ok(send("POST", base() + "/versions", {{"documentId", 2}}));
    EXPECT_EQ(copy_of_copy["document"]["baseDocumentId"], 2);
    // The sequence counts per source: the second copy of document 1 had number 2, the first copy
    // of document 2 starts at 1 again.
    EXPECT_EQ(copy_of_copy["document"]["originSequence"], 1);
    EXPECT_EQ(client.send("POST", base() + "/versions", "not json").status, 400);
    EXPECT_EQ(code(send("POST", base() + "/versions", {{"documentId", 50}})), "outline.documentNotFound");

    auto view = get();
    // Saving versions does not switch the current document; it is still 1, and the list holds it
    // together with its three copies.
    EXPECT_EQ(view["document"]["id"], 1);
    EXPECT_EQ(child_ids(view["versions"]).size(), 4u);

    auto confirmed = ok(client.send("POST", base() + "/confirm", R"({"documentId":2})"));
    EXPECT_EQ(confirmed["document"]["id"], 1) << "a body is not read";
    EXPECT_EQ(confirmed["document"]["status"], "confirmed");
    // Confirming changes the status only and does not raise the revision.
    EXPECT_EQ(confirmed["document"]["revision"], 4);
    const auto at = confirmed["document"]["confirmedAt"].get<std::string>();
    // The times are texts in one fixed format with the largest unit first, so comparing them as
    // strings compares the moments.
    EXPECT_GE(confirmed["document"]["updatedAt"].get<std::string>(), at);
    // Confirming twice is allowed, and the time then is the same or later.
    auto again = ok(client.send("POST", base() + "/confirm"));
    EXPECT_GE(again["document"]["confirmedAt"].get<std::string>(), at);

    auto reopened = ok(client.send("POST", base() + "/reopen"));
    EXPECT_EQ(reopened["document"]["status"], "draft");
    EXPECT_EQ(reopened["document"]["confirmedAt"], nullptr);
    EXPECT_EQ(reopened["document"]["revision"], 4);
    // Reopening a draft is no error and leaves it a draft.
    EXPECT_EQ(ok(client.send("POST", base() + "/reopen"))["document"]["status"], "draft");
}

TEST_F(OutlineRoutes, GenerationFromAnExtractionRun) {
    const auto generate = [&](const json& body) { return send("POST", base() + "/generate", body); };
    EXPECT_EQ(code(generate(json::object())), "outline.noExtraction");
    // The input holds the cases checked further down: blanks and a line break inside a name, a
    // repeated item id, a scenario with a blank name, and levels that give no document kind.
    const std::string result = R"([
        {"name":"  Orders \n desk ","summary":"Orders","documentKind":"developer","features":[
            {"name":"Pay","scenarios":[{"name":"Card","sourceItemIds":[3,1,3]},{"name":"   ","sourceItemIds":[9]}]}]},
        {"name":"Users","features":[{"name":"Invite","scenarios":[{"name":"Send"}]}]}])";
    const auto other_product = db.add_product(dir / "other-docs");
    const auto foreign = db.add_run(other_product, "succeeded", result);
    // None of these three can be used: one failed, one is still running, and one succeeded but
    // stored no result. The product therefore still counts as having no extraction.
    db.add_run(product, "failed", result);
    db.add_run(product, "running", result);
    db.add_run(product, "succeeded", std::nullopt);
    EXPECT_EQ(code(generate(json::object())), "outline.noExtraction");
    // The run has a good result but belongs to another product, so naming it must not work.
    EXPECT_EQ(code(generate({{"runId", foreign}})), "outline.noExtraction");
    const auto empty = db.add_run(product, "succeeded", std::string("[]"));
    EXPECT_EQ(code(generate({{"runId", empty}})), "outline.noExtraction");
    // The module has a title instead of a name and cannot be read. Document 42 does not exist
    // either; the code shows that the run is looked at first.
    const auto broken = db.add_run(product, "partial", std::string(R"([{"title":"no name"}])"));
    EXPECT_EQ(code(generate({{"runId", broken}, {"documentId", 42}})), "outline.noExtraction") << "before the guard";
    const auto good = db.add_run(product, "partial", result, 3);
    // Newer than the good run but deleted, so the generation without a runId must pass over it.
    db.add_run(product, "succeeded", result, 4, /*deleted=*/true);

    auto view = ok(generate(json::object()));
    // Without a runId the newest usable run is taken. A partial run is good enough, and its
    // version 3 is recorded with the document.
    EXPECT_EQ(view["document"]["generatedFromRunId"], good);
    EXPECT_EQ(view["document"]["generatedFromRunVersion"], 3);
    EXPECT_EQ(view["document"]["status"], "draft");
    EXPECT_EQ(view["document"]["origin"], "generated");
    EXPECT_EQ(view["document"]["revision"], 1);
    ASSERT_EQ(view["nodes"].size(), 3u);
    EXPECT_EQ(view["nodes"][0]["kind"], "home");
    EXPECT_EQ(view["nodes"][0]["title"], "Home");
    // Home collects the item ids of the scenarios, sorted and each once: 3, 1, 3 becomes 1, 3. The
    // 9 is missing because its scenario was dropped.
    EXPECT_EQ(view["nodes"][0]["sourceRefs"], json::array({1, 3}));
    // Blanks at the ends are cut off, and the run of blanks and line break inside shrinks to one
    // blank.
    EXPECT_EQ(view["nodes"][1]["title"], "Orders desk");
    EXPECT_EQ(view["nodes"][1]["kind"], "section");
    EXPECT_EQ(view["nodes"][1]["documentKind"], "developer");
    EXPECT_EQ(view["nodes"][1]["children"][0]["children"].size(), 1u) << "the blank-named scenario is dropped";
    // The scenario gave no kind of its own and has that of its module.
    EXPECT_EQ(view["nodes"][1]["children"][0]["children"][0]["documentKind"], "developer");
    const auto first_ids = nodes_of(view);
    for (const auto& [id, n] : first_ids) EXPECT_EQ(n["changeKind"], "unchanged");

    ok(client.send("POST", base() + "/confirm"));
    // Generating again from the same run works on the same document: the confirmation is lost and
    // the revision goes from 1 to 2.
    view = ok(generate({{"runId", good}}));
    EXPECT_EQ(view["document"]["status"], "draft");
    EXPECT_EQ(view["document"]["confirmedAt"], nullptr);
    EXPECT_EQ(view["document"]["revision"], 2);
    const auto second_ids = nodes_of(view);
    ASSERT_EQ(second_ids.size(), first_ids.size());
    for (const auto& [id, n] : second_ids) {
        // Chapters and edits refer to nodes by id, so nodes that match again must keep theirs.
        EXPECT_TRUE(first_ids.contains(id)) << "regeneration keeps the ids";
        EXPECT_EQ(n["changeKind"], "unchanged") << n["title"];
        EXPECT_EQ(n["title"], first_ids.at(id)["title"]);
    }
    // The earlier state was not kept as a version; the list holds the one document.
    EXPECT_EQ(child_ids(view["versions"]), (std::vector<std::int64_t>{view["document"]["id"].get<std::int64_t>()}));

    // The title of the home node follows the language of the product, here zh-CN.
    auto chinese = db.add_product(dir / "cn-docs", "zh-CN");
    const auto run = db.add_run(chinese, "succeeded", result);
    EXPECT_EQ(ok(send("POST", base(chinese) + "/generate", {{"runId", run}}))["nodes"][0]["title"], "首页");
}

// The preview of a generation from a run names what the generation then
// does, and writes nothing itself.
TEST_F(OutlineRoutes, PreviewOfAGenerationFromARunWritesNothingAndTellsWhatTheGenerationDoes) {
    // Sends the same kind of body as the generation itself, so that both can be compared for one
    // run.
    const auto preview = [&](const json& body) { return ok(send("POST", base() + "/generate/preview", body)); };
    const auto first = db.add_run(product, "succeeded", std::string(R"([
        {"name":"Orders","features":[{"name":"Pay"},{"name":"Refund"}]},
        {"name":"Reports","features":[{"name":"Export"}]}])"));
    EXPECT_EQ(code(send("POST", base(999) + "/generate/preview", {{"runId", first}})), "product.notFound");
    EXPECT_EQ(preview({{"runId", first}}),
              json::parse(R"({"status":null,"added":[],"removed":[],"deleted":[]})"))
        << "without an outline there is nothing to lose";
    EXPECT_FALSE(fs::exists(docs_store::docs_history_dir(paths()) / "state.json")) << "nor is a document started";

    ok(send("POST", base() + "/generate", {{"runId", first}}));
    ok(client.send("POST", base() + "/confirm"));
    // Taken after the first generation and never refreshed. Later lines use it both to find ids by
    // title and to recognise nodes that are new.
    auto ids = nodes_of(get());
    // Throws for an unknown title, which ends the test instead of going on with a wrong id.
    const auto id_of = [&](const std::string& title) {
        for (const auto& [id, n] : ids) {
            if (n["title"] == title) return id;
        }
        throw std::out_of_range(title);
    };
    // Refund has a chapter; Reports and Export have none; Orders keeps Pay and gains Ship.
    qorva::testing::write_text_file(docs_store::chapter_file_path(paths(), id_of("Refund")), "# Refund\n");
    const auto second = db.add_run(product, "succeeded", std::string(R"([
        {"name":"Orders","features":[{"name":"Pay"},{"name":"Ship"}]}])"));

    // Two states are kept, because a preview could leave the outline alone and still use up node
    // ids in the store.
    const auto state_before = docs_store::load_store_state(paths());
    const auto outline_before = get();
    const auto seen = preview({{"runId", second}});
    EXPECT_EQ(seen["status"], "confirmed");
    // Ship has no id yet, since ids are given out only when the generation is really run.
    EXPECT_EQ(seen["added"], json::parse(R"([{"id":null,"title":"Ship","kind":"section","hasChapter":false}])"));
    // What happens to a node missing from the new run depends on its chapter: Refund has one and
    // is only marked as removed, while Reports and Export have none and are deleted.
    EXPECT_EQ(seen["removed"], (json::array({{{"id", id_of("Refund")}, {"title", "Refund"}, {"kind", "section"},
                                              {"hasChapter", true}}})));
    ASSERT_EQ(seen["deleted"].size(), 2u);
    // The deleted nodes are listed with the parent before its child.
    EXPECT_EQ(seen["deleted"][0]["id"], id_of("Reports"));
    EXPECT_EQ(seen["deleted"][1]["id"], id_of("Export"));
    EXPECT_EQ(get(), outline_before) << "the outline stays confirmed and whole";
    EXPECT_EQ(docs_store::load_store_state(paths()), state_before) << "no node id is used up";

    // The same run is now generated for real, and each group the preview announced is compared
    // with the result.
    const auto merged = nodes_of(ok(send("POST", base() + "/generate", {{"runId", second}})));
    EXPECT_EQ(merged.at(id_of("Refund"))["changeKind"], "removed");
    EXPECT_FALSE(merged.contains(id_of("Reports")));
    EXPECT_FALSE(merged.contains(id_of("Export")));
    std::vector<std::string> added;
    for (const auto& [id, n] : merged) {
        // An id that the first outline did not have belongs to a node added by this generation.
        if (!ids.contains(id)) added.push_back(n["title"]);
    }
    EXPECT_EQ(added, std::vector<std::string>{"Ship"});
    // Already marked removed, a node is not announced again.
    EXPECT_EQ(preview({{"runId", second}})["removed"], json::array());
}

TEST(OutlineQueries, ReadByTheFramesQueryDecoder) {
    // %2B is an escaped plus sign, so the value read is "+5", which is accepted as 5. The unknown
    // foo is skipped.
    EXPECT_EQ(read_generate_outline_query("foo=1&documentId=%2B5").document_id, 5);
    EXPECT_EQ(read_generate_outline_query("").run_id, std::nullopt);
    // The reader takes negative numbers; it checks the form of a value and not whether such a run
    // exists.
    EXPECT_EQ(read_generate_outline_query("runId=-2").run_id, -2);
    EXPECT_EQ(read_document_query("foo=1&foo=2").document_id, std::nullopt) << "unknown keys are ignored, twice too";
    // Refused are letters, an empty value, a known key given twice, a number too large for 64
    // bits, a broken escape and a decimal. Unknown keys may be repeated, as the line above shows;
    // known ones may not.
    for (const char* bad : {"documentId=abc", "runId=", "runId=1&runId=2", "documentId=99999999999999999999",
                            "documentId=%zz", "documentId=1.0"}) {
        EXPECT_THROW(read_generate_outline_query(bad), RequestRejection) << bad;
    }
}

}  // namespace
}  // namespace qorva::outline
