// The requirement listing route through the request pipeline, on real
// folders and a real database: items with stable ids from each kind of
// material, the spec filters, sort and paging.
#include <gtest/gtest.h>

#include "api/http/requirements.hpp"
#include "support/route_client.hpp"
#include "services/products/product_test_support.hpp"
#include "services/projects/project_fixture.hpp"
#include "services/requirements/requirement_items.hpp"
#include "services/requirements/requirement_list.hpp"
#include "formats/document_fixtures.hpp"
#include "project_folder/evidence_files.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RouteClient;

// Gives each test its own temporary folder, app state and client. The members are initialised in
// the order they are declared, and the later ones use the earlier: `project` and `state` need
// `dir`, and `client` needs `state`. Moving one up would make it read a member that does not exist
// yet.
class RequirementsTest : public ::testing::Test {
protected:
    // Static because it runs while the members are still being initialised. Only the requirement
    // routes are registered, so a test cannot reach any others through this client.
    static RouteTable routes() {
        RouteTable table;
        register_requirements_routes(table);
        return table;
    }
    // Creates the parent folders first, so the first call also brings `project` into being. Called
    // again with the same path, it replaces the content, which the tests on changed documents rely
    // on.
    void file(const std::string& relative, const std::string& content) const {
        fs::create_directories((project / relative).parent_path());
        testing::write_text_file(project / relative, content);
    }
    // Sends a real request and expects status 200, so cases that should fail use `client.send`
    // directly. The query is appended as it stands: it must begin with `?` and already be
    // percent-encoded.
    json list(std::int64_t product, const std::string& query = "") const {
        const auto response = client.send("GET", "/products/" + std::to_string(product) + "/requirements" + query);
        EXPECT_EQ(response.status, 200) << response.body;
        return RouteClient::body_of(response);
    }
    // Keeps the order of the page, so comparing the result with a vector checks sorting and paging
    // along with the titles.
    static std::vector<std::string> titles(const json& page) {
        std::vector<std::string> out;
        for (const auto& item : page["items"]) out.push_back(item["title"]);
        return out;
    }

    testing::TempDir dir;
    // Only a path at this point; nothing creates the folder. A test that writes a DOCX or PDF
    // without calling `file` first has to create it.
    fs::path project = dir / "shop";
    AppState state = testing::test_app_state(dir);
    RouteClient client{state, routes()};
};

TEST_F(RequirementsTest, MarkdownDocxAndPdfGiveItemsWithStableIds) {
    file("b.md", "## Pay\ncard\n## Cart\nadd items");
    fs::create_directories(project);
    testing::write_docx(project / "a.docx", {"Orders are kept"});
    testing::write_text_file(project / "c.pdf", testing::make_pdf({"Shipping rules"}));
    const auto product = testing::insert_product(state, {.root_path = project.string()});
    const auto page = list(product);
    EXPECT_EQ(page["total"], 4);
    EXPECT_EQ(page["page"], 1);
    EXPECT_EQ(page["pageSize"], 50);
    // Items follow the path of their document, then the order of its sections: a.docx, the two
    // sections of b.md, c.pdf. A document without headings gives one item named after the file
    // without its extension.
    EXPECT_EQ(titles(page), (std::vector<std::string>{"a", "Pay", "Cart", "c"}));
    const auto& first = page["items"][0];
    // Counts the fields of an item, so adding one to the answer means changing this number too.
    EXPECT_EQ(first.size(), 10u);
    EXPECT_EQ(first["replacedSequences"], 0);
    EXPECT_EQ(first["sourcePath"], "a.docx");
    EXPECT_EQ(first["sourceUrl"], nullptr);
    EXPECT_EQ(first["updatedAt"], "2026-01-02T03:04:05.678Z");
    const std::string label = "sdd-directory:project:" + project.string();
    // The id is derived from the product, the label with the absolute project folder, and the
    // relative path, but not from the text. Moving the project folder or renaming a document
    // therefore changes its ids, while editing a section does not.
    EXPECT_EQ(first["id"], stable_requirement_id("qorva.requirement.v1", {std::to_string(product), label, "a.docx", "1"}));
    EXPECT_EQ(page["items"][1]["lineStart"], 1);
    EXPECT_EQ(page["items"][2]["sectionIndex"], 2);

    // Editing a section's text keeps its id; the content hash follows the text.
    const auto before = load_product_requirements(state, product);
    // The headings and their order stay the same; only "card" becomes "cash" under Pay.
    file("b.md", "## Pay\ncash\n## Cart\nadd items");
    const auto after = load_product_requirements(state, product);
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(before[i].id, after[i].id);
        // Checks both directions at once: the hash must differ for Pay and must be equal for the
        // other three items, including Cart in the same file.
        EXPECT_EQ(before[i].content_hash != after[i].content_hash, before[i].title == "Pay") << before[i].title;
    }
    // Another product on the same folder gets other ids.
    const auto twin = testing::insert_product(state, {.name = "Twin", .root_path = project.string()});
    // Folder, label and path are the same for both products, so only the product's number can make
    // the ids differ.
    EXPECT_NE(list(twin)["items"][0]["id"], first["id"]);
}

// A reading is of the folder as it is when asked: a document added or
// changed after a list is in the next list, not one ask later.
TEST_F(RequirementsTest, EachListReadsTheFolderAsItIsWhenAsked) {
    file("a.md", "## Pay\ncard");
    const auto product = testing::insert_product(state, {.root_path = project.string()});
    EXPECT_EQ(titles(list(product)), (std::vector<std::string>{"Pay"}));
    file("b.md", "## Ship\nby post");
    EXPECT_EQ(titles(list(product)), (std::vector<std::string>{"Pay", "Ship"}));
    file("b.md", "## Ship\nby post\n## Return\nwithin a month");
    EXPECT_EQ(titles(list(product)), (std::vector<std::string>{"Pay", "Ship", "Return"}));
}

TEST_F(RequirementsTest, SpecScopesFilterByNumberOrKey) {
    file("openspec/specs/auth/spec.md", "## Login\nsign in\n## Logout\nsign out");
    file("openspec/changes/add-cart/proposal.md", "## Why\nmore sales");
    file("openspec/changes/add-cart/specs/cart/spec.md", "## Cart add\nput in");
    // The spaces and capitals in the kind are deliberate: the scopes below must be recognised all
    // the same.
    const auto product = testing::insert_product(state, {.root_path = project.string(), .sdd_kind = " OpenSpec "});
    const auto items = load_product_requirements(state, product);
    ASSERT_EQ(items.size(), 4u);
    // The two documents of the change come before the baseline spec, as `openspec/changes` sorts
    // before `openspec/specs`. Which of the two is first is left open here.
    const auto& proposal = items[0].source_path.ends_with("proposal.md") ? items[0] : items[1];
    EXPECT_EQ(proposal.scope_name, "add-cart");
    EXPECT_EQ(proposal.scope_kind, "change");
    // A proposal belongs to the change as a whole and has no scope number, so its key is that of
    // the group.
    EXPECT_EQ(proposal.scope_id, std::nullopt);
    EXPECT_EQ(proposal.scope_key, proposal.group_key);
    // Points into `items`, which must stay alive and unchanged while `login` is used.
    const RequirementItem* login = nullptr;
    for (const auto& item : items) {
        if (item.title == "Login") login = &item;
    }
    ASSERT_NE(login, nullptr);
    // Has to stop the test on failure, since the queries below dereference the optional.
    ASSERT_TRUE(login->scope_id);
    EXPECT_EQ(login->scope_key, "baseline:auth");
    EXPECT_EQ(login->kind, "capability");

    // A number selects the whole scope, not one item: Logout comes along because it stands in the
    // same spec as Login.
    EXPECT_EQ(titles(list(product, "?scope=" + std::to_string(*login->scope_id))),
              (std::vector<std::string>{"Login", "Logout"}));
    // `%20` decodes to a space. A space before the number is not trimmed, so the value matches
    // nothing, whereas the value of blanks alone further down counts as no filter and gives all
    // four items.
    EXPECT_EQ(list(product, "?scope=%20" + std::to_string(*login->scope_id))["total"], 0);
    // The proposal of add-cart is not included: its key is the group's, not that of the cart spec.
    EXPECT_EQ(titles(list(product, "?scope=change:add-cart:cart")), (std::vector<std::string>{"Cart add"}));
    EXPECT_EQ(list(product, "?scope=%20%20")["total"], 4);
    EXPECT_EQ(titles(list(product, "?keyword=LOGOUT")), (std::vector<std::string>{"Logout"}));
    // Parts of the list that are not numbers are dropped. If none is left, as in the next line,
    // the filter falls away and every item is returned rather than none.
    EXPECT_EQ(titles(list(product, "?ids=" + std::to_string(login->id) + ",abc")), (std::vector<std::string>{"Login"}));
    EXPECT_EQ(list(product, "?ids=abc")["total"], 4);
}

// The inspection previews 120 documents; the material is every document.
TEST_F(RequirementsTest, EveryDocumentIsReadPastTheInspectionPreview) {
    // Starting at 1000 keeps all names at four digits, so sorting by name equals sorting by number
    // and Part 127, in 1127.md, is the last of the guides.
    for (int i = 0; i < 128; ++i) file("guide/" + std::to_string(1000 + i) + ".md", "## Part " + std::to_string(i) + "\ntext");
    // Sorted after the Markdown files: the PDF and the DOCX come last.
    fs::create_directories(project / "z");
    testing::write_docx(project / "z" / "manual.docx", {"Orders are kept"});
    testing::write_text_file(project / "z" / "rules.pdf", testing::make_pdf({"Shipping rules"}));
    file("z/notes.txt", "Returns within 30 days");
    const auto product = testing::insert_product(state, {.root_path = project.string()});
    // The default page of 50 would hide the late documents. 200 holds all of them: 128 guides, the
    // DOCX, the PDF and the text file make 131.
    const auto page = list(product, "?pageSize=200");
    EXPECT_EQ(page["total"], 131);
    const auto listed = titles(page);
    for (const std::string title : {"Part 127", "manual", "rules", "notes"}) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), title), listed.end()) << title;
    }
    // With nothing left out, every field is still present, with an empty or zero value, so a
    // reader of the answer need not test for missing keys.
    EXPECT_EQ(page["omittedDocuments"], json({{"count", 0},
                                              {"countKnown", true},
                                              {"paths", json::array()},
                                              {"reasons", json::object()},
                                              {"reasonCounts", json::object()},
                                              {"unreadFolders", json::array()},
                                              {"entryLimitReached", false},
                                              {"entryLimitPath", nullptr}}));
}

// What the walk's bounds and unreadable documents leave out is named.
TEST_F(RequirementsTest, DocumentsLeftOutAreCountedAndNamed) {
    file("a.md", "## Kept\nyes");
    // The heading line adds 7 bytes to the 10,485,760, so this file is just over the size limit.
    file("big.md", "## Big\n" + std::string(10'485'760, 'x'));
    file("broken.md", "## Broken\n\x01\xFF");  // no encoding reads it
    // The line break and "## Exact" take 9 bytes, which brings the file to exactly 10,485,760. It
    // is read, so the limit itself is still allowed.
    file("fine/exact.md", std::string(10'485'760 - 9, 'y') + "\n## Exact");
    fs::path deep = project;
    // Builds d1/d2/.../d17, a level deeper than the walk goes: the last folder is reported as
    // unread.
    for (int level = 1; level <= 17; ++level) deep /= "d" + std::to_string(level);
    file(fs::relative(deep / "hidden.md", project).string(), "## Hidden\nno");
    const auto product = testing::insert_product(state, {.root_path = project.string()});
    const auto page = list(product);
    // The text before the heading is the file's opening, an item of its own.
    EXPECT_EQ(titles(page), (std::vector<std::string>{"Kept", "exact", "Exact"}));
    const auto& omitted = page["omittedDocuments"];
    // Only big.md and broken.md are counted. hidden.md is unknown to the walk, because its folder
    // was never listed; that folder appears under `unreadFolders` instead.
    EXPECT_EQ(omitted["count"], 2);
    EXPECT_EQ(omitted["paths"], json({"big.md", "broken.md"}));
    EXPECT_EQ(omitted["reasons"], json({{"big.md", "size limit"}, {"broken.md", "unknown encoding"}}));
    EXPECT_EQ(omitted["reasonCounts"], json({{"size limit", 1}, {"unknown encoding", 1}}));
    EXPECT_EQ(omitted["unreadFolders"], json({"d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12/d13/d14/d15/d16/d17"}));
    EXPECT_EQ(omitted["entryLimitReached"], false);
    // A folder never listed may hold more: the count is a lower bound.
    EXPECT_EQ(omitted["countKnown"], false);
}

// However many are left out, each is named with its reason.
TEST_F(RequirementsTest, EveryDocumentLeftOutIsNamed) {
    file("kept.md", "## Kept\nyes");
    for (int i = 0; i < 305; ++i) file("broken/" + std::to_string(1000 + i) + ".md", "## Broken\n\x01\xFF");
    const auto product = testing::insert_product(state, {.root_path = project.string()});
    // Copied on purpose: the page is a temporary here, and a reference into it would dangle after
    // this line.
    const auto omitted = list(product)["omittedDocuments"];
    EXPECT_EQ(omitted["count"], 305);
    EXPECT_EQ(omitted["countKnown"], true);
    // Must stop the test on failure, since `front()` and `back()` below are not defined for an
    // empty array.
    ASSERT_EQ(omitted["paths"].size(), 305u);
    EXPECT_EQ(omitted["paths"].front(), "broken/1000.md");
    // 305 files numbered from 1000 end at 1000 + 304.
    EXPECT_EQ(omitted["paths"].back(), "broken/1304.md");
    ASSERT_EQ(omitted["reasons"].size(), 305u);
    for (const auto& path : omitted["paths"]) EXPECT_EQ(omitted["reasons"][path.get<std::string>()], "unknown encoding");
    EXPECT_EQ(omitted["reasonCounts"], json({{"unknown encoding", 305}}));
}

// A link in the folder is not followed, and is named: a linked document, or
// a linked folder that may hold documents; a linked image is no document.
TEST_F(RequirementsTest, LinksInTheFolderAreNamed) {
    file("a.md", "## Kept\nyes");
    // Lies beside the project folder, so its documents can be reached only through the links.
    const fs::path elsewhere = project.parent_path() / "elsewhere";
    testing::write_text_file(elsewhere / "shared.md", "## Shared\nno");
    testing::write_text_file(elsewhere / "logo.png", "png");
    fs::create_directories(project / "docs");
    fs::create_symlink(elsewhere / "shared.md", project / "docs" / "shared.md");
    fs::create_directory_symlink(elsewhere, project / "docs" / "manuals");
    fs::create_symlink(elsewhere / "logo.png", project / "logo.png");
    const auto product = testing::insert_product(state, {.root_path = project.string()});
    const auto page = list(product);
    EXPECT_EQ(titles(page), std::vector<std::string>{"Kept"});
    const auto& omitted = page["omittedDocuments"];
    // The linked folder is named once, as itself. The shared.md inside it does not appear as
    // docs/manuals/shared.md, because the walk does not enter the link.
    EXPECT_EQ(omitted["paths"], json({"docs/manuals", "docs/shared.md"}));
    EXPECT_EQ(omitted["reasons"], json({{"docs/manuals", "link"}, {"docs/shared.md", "link"}}));
    EXPECT_EQ(omitted["reasonCounts"], json({{"link", 2}}));
}

// Page after page, a document is taken again only once it has changed.
TEST_F(RequirementsTest, PagesReadAgainOnlyTheDocumentsThatChanged) {
    file("a.md", "## One\n1");
    file("b.md", "## Two\n2");
    fs::create_directories(project);
    testing::write_docx(project / "c.docx", {"Orders are kept"});
    const auto product = testing::insert_product(state, {.root_path = project.string()});
    const auto& cache = requirement_document_cache(state);
    // The counter keeps running, so every check below compares with this starting value.
    const auto before = cache.documents_read();
    EXPECT_EQ(titles(list(product, "?pageSize=1")), std::vector<std::string>{"One"});
    // One item is shown, but all three documents are read: the total and the order of the pages
    // depend on every one of them.
    EXPECT_EQ(cache.documents_read() - before, 3u);
    EXPECT_EQ(titles(list(product, "?page=2&pageSize=1")), std::vector<std::string>{"Two"});
    EXPECT_EQ(cache.documents_read() - before, 3u) << "an unchanged document was read again";

    file("b.md", "## Two changed\n2 and more");
    EXPECT_EQ(titles(list(product, "?page=2&pageSize=1")), std::vector<std::string>{"Two changed"});
    // Three from the first list plus b.md alone; a.md and c.docx are not read again.
    EXPECT_EQ(cache.documents_read() - before, 4u);
    // Written again with the same bytes, through a new file: nothing to take again.
    testing::write_text_file(project / "a.tmp", "## One\n1");
    // The rename puts a different file in the place of a.md in one step. No list is asked for in
    // between, so a.tmp is never seen by the walk.
    fs::rename(project / "a.tmp", project / "a.md");
    EXPECT_EQ(titles(list(product, "?pageSize=1")), std::vector<std::string>{"One"});
    EXPECT_EQ(cache.documents_read() - before, 4u);
    fs::remove(project / "a.md");
    // A removed document must leave the list even though it had been read and kept before.
    EXPECT_EQ(titles(list(product, "?pageSize=5")), (std::vector<std::string>{"Two changed", "c"}));
}

// The scan behind a chapter's context and the website assistant keeps its
// documents where the list does: neither takes an unchanged document again.
TEST_F(RequirementsTest, TheScanSharesTheListsDocuments) {
    file("a.md", "## One\n1");
    testing::write_docx(project / "b.docx", {"Orders are kept"});
    const auto product = testing::insert_product(state, {.root_path = project.string()});
    const auto& cache = requirement_document_cache(state);
    const auto before = cache.documents_read();
    // `get()` waits for the scan to finish, so the counter is only looked at once its reads are
    // done.
    const auto scanned = spawn_requirement_scan(state, project.string()).get();
    ASSERT_EQ(scanned.size(), 2u);
    EXPECT_EQ(scanned[1].body, "Orders are kept");
    // The scan does the two reads. The list and the second scan that follow must add none, which
    // holds only if both use the same cache.
    EXPECT_EQ(cache.documents_read() - before, 2u);
    EXPECT_EQ(titles(list(product)), (std::vector<std::string>{"One", "b"}));
    EXPECT_EQ(spawn_requirement_scan(state, project.string()).get().size(), 2u);
    EXPECT_EQ(cache.documents_read() - before, 2u) << "an unchanged document was read again";
}

TEST_F(RequirementsTest, PagingAndTheProductsWithoutMaterial) {
    file("a.md", "## One\n1\n## Two\n2\n## Three\n3");
    const auto product = testing::insert_product(state, {.root_path = project.string()});
    // Zero is raised to 1 for both values instead of being refused, and the answer reports the
    // values really used. A size above the maximum is lowered in the same way, to 200.
    auto page = list(product, "?page=0&pageSize=0");
    EXPECT_EQ(page["page"], 1);
    EXPECT_EQ(page["pageSize"], 1);
    EXPECT_EQ(titles(page), std::vector<std::string>{"One"});
    EXPECT_EQ(list(product, "?pageSize=1000")["pageSize"], 200);
    // The largest unsigned 64-bit number is still a valid page. It lies past the end, so the items
    // are empty while the total stays 3.
    page = list(product, "?page=18446744073709551615&pageSize=2");
    EXPECT_TRUE(page["items"].empty());
    EXPECT_EQ(page["total"], 3);

    const auto blank = testing::insert_product(state, {.name = "Blank", .root_path = "   "});
    EXPECT_EQ(list(blank)["total"], 0);
    // A folder that does not exist gives an empty list with status 200, just like a blank path;
    // only a deleted product is an error.
    const auto missing = testing::insert_product(state, {.name = "Missing", .root_path = (dir / "nowhere").string()});
    EXPECT_EQ(list(missing)["total"], 0);
    const auto gone = testing::insert_product(state, {.name = "Gone", .root_path = project.string(), .deleted = true});
    const auto response = client.send("GET", "/products/" + std::to_string(gone) + "/requirements");
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(RouteClient::body_of(response)["code"], "product.notFound");
    // Unlike numbers out of range, a value that is no number is refused, and so is a parameter
    // given twice, even with the same value.
    EXPECT_EQ(client.send("GET", "/products/1/requirements?page=x").status, 400);
    EXPECT_EQ(client.send("GET", "/products/1/requirements?page=1&page=1").status, 400);
}

}  // namespace
}  // namespace qorva
