// The product routes through the real request pipeline, on a real database
// and real folders.
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/http/products.hpp"
#include "db/product.hpp"
#include "services/products/product_test_support.hpp"
#include "services/products/folders/product_root.hpp"
#include "api/http/two_tab_saves.hpp"
#include "support/route_client.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RouteClient;
using testing::expect_error;

// Sends product requests through an in-process client and then looks at the rows and folders
// behind the replies, because a status alone does not show what was stored or left behind. The
// fixture gives each test its own temporary folder, application state and client, so counts start
// from an empty database. Requests start from a valid body in which a test replaces single fields,
// so a refusal can be traced to the field that was changed. The two-tab tests describe a record by
// how it is loaded and saved and hand that to shared helpers, which play the competing editors.
json product_body(const std::string& name, json extra = json::object()) {
    json body = {{"name", name}, {"environment", "local"}, {"documentLanguage", "zh-CN"}, {"accessUrl", "https://shop.example"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    return body;
}

// The members build on each other in the order they are declared: the state needs the folder, and
// the client needs the state. Reordering them would use a member before it is built.
class ProductsRoutesTest : public ::testing::Test {
protected:
    // Static and built anew on each call, so the client's initializer, the threads of the
    // concurrency test and the client with another key can each have a table of their own.
    static RouteTable routes() {
        RouteTable table;
        register_products_routes(table);
        return table;
    }

    // Uses EXPECT because a fatal assertion cannot stand in a function that returns a value. After
    // a refusal the caller goes on with the error body, and its message is printed here first.
    json create(const json& body) const {
        const auto response = client.send_json("POST", "/products", body);
        EXPECT_EQ(response.status, 201) << response.body;
        return RouteClient::body_of(response);
    }
    std::string path_of(const json& view) const { return "/products/" + std::to_string(view["id"].get<std::int64_t>()); }

    // Reads the table and not the list route, so a row left behind by a failed creation is seen
    // even if the list would hide it. The connection goes back when the function returns.
    std::int64_t row_count() const {
        auto connection = state.db->acquire();
        return static_cast<std::int64_t>(db::select_rows<db::ProductRow>(*connection).size());
    }
    // The row must exist, since the result is dereferenced unchecked. A deleted product still
    // qualifies: deletion marks the row and leaves it in the table.
    db::ProductRow row_of(const json& view) const {
        auto connection = state.db->acquire();
        return *db::find_row<db::ProductRow>(*connection, view["id"].get<std::int64_t>());
    }

    testing::TempDir dir;
    AppState state = testing::test_app_state(dir);
    RouteClient client{state, routes()};
};

TEST_F(ProductsRoutesTest, CreationAnswersTheViewWithItsDefaultsAndMakesTheDocsFolder) {
    // A blank title falls back to the name. The language list is split at commas, trimmed and
    // freed of repeats in first-seen order, so " zh-CN , en,zh-CN" becomes "zh-CN,en".
    const auto response = client.send_json("POST", "/products",
                                           product_body("Shop", {{"title", "   "}, {"documentLanguage", " zh-CN , en,zh-CN"}}));
    ASSERT_EQ(response.status, 201) << response.body;
    // The ordered type keeps the keys as they were sent; plain json would sort them, and the check
    // of the first key would say nothing about the reply.
    const auto view = nlohmann::ordered_json::parse(response.body);
    EXPECT_EQ(view.size(), 21u);
    EXPECT_EQ(view.begin().key(), "id");
    EXPECT_EQ(view["title"], "Shop");
    EXPECT_EQ(view["documentLanguage"], "zh-CN,en");
    EXPECT_EQ(view["documentTemplate"], "classic");
    EXPECT_EQ(view["documentTheme"], "dark");
    EXPECT_EQ(view["projectType"], "web");
    EXPECT_EQ(view["rootPath"], nullptr);
    EXPECT_EQ(view["isDefault"], false);
    const auto public_id = view["publicId"].get<std::string>();
    ASSERT_EQ(public_id.size(), 36u);
    // In the 36-character text of a version 4 UUID, index 14 holds the version digit and index 19
    // the variant, which is 8, 9, a or b.
    EXPECT_EQ(public_id[14], '4');
    EXPECT_NE(std::string("89ab").find(public_id[19]), std::string::npos);

    const auto id = view["id"].get<std::int64_t>();
    // Without a rootPath the docs go under the data root, in a folder named after the id. The
    // first language, zh-CN, gives the folder name "cn". The view still shows rootPath as null;
    // the real place is in the row's docs_path.
    const fs::path docs = state.data_root / ".qorva-projects" / std::to_string(id) / "qorva-docs" / "cn";
    EXPECT_TRUE(fs::is_directory(docs));
    const auto row = row_of(view);
    EXPECT_EQ(row.docs_path, docs.string());
    EXPECT_EQ(row.created_at, row.updated_at);
    EXPECT_EQ(row.sdd_kind, "");

    const auto fetched = client.send("GET", "/products/" + std::to_string(id));
    EXPECT_EQ(fetched.status, 200);
    // Reading the product back must give the same bytes as its creation, key order included.
    EXPECT_EQ(fetched.body, response.body);
    expect_error(client.send("GET", "/products/999"), 404, "product.notFound");
}

TEST_F(ProductsRoutesTest, NameRuleAndTakenNamesLeaveNoRowOrFolder) {
    create(product_body("Shop"));
    const auto deleted = create(product_body("old_one"));
    ASSERT_EQ(client.send("DELETE", path_of(deleted)).status, 204);
    // Taken after the set-up, so the deleted product's row and folder belong to the baseline and
    // the comparison below measures just the refused requests.
    const auto rows_before = row_count();
    const auto folders_before = std::distance(fs::directory_iterator(state.data_root / ".qorva-projects"), {});

    // The first four break the name rule: a hyphen, a leading digit, a letter outside ASCII and a
    // leading underscore. The last two pass it but meet the stored "Shop", because names are
    // trimmed and compared without regard to case.
    const std::pair<const char*, const char*> refused[] = {
        {"shop-app", "product.name.invalid"}, {"1shop", "product.name.invalid"}, {"café", "product.name.invalid"},
        {"_shop", "product.name.invalid"},    {"shop", "product.name.taken"},     {" SHOP ", "product.name.taken"},
    };
    for (const auto& [name, code] : refused) {
        SCOPED_TRACE(name);
        expect_error(client.send_json("POST", "/products", product_body(name)),
                     std::string(code) == "product.name.taken" ? 409 : 400, code, "name");
    }
    EXPECT_EQ(row_count(), rows_before);
    EXPECT_EQ(std::distance(fs::directory_iterator(state.data_root / ".qorva-projects"), {}), folders_before);
    // A deleted product does not hold its name; shop_app passes the rule.
    create(product_body("OLD_ONE"));
    create(product_body("shop_app"));
}

TEST_F(ProductsRoutesTest, UnreadableBodiesGetThePlainTextRefusals) {
    // The body itself is valid JSON, so the content type alone causes this refusal.
    const auto unsupported = client.send("POST", "/products", product_body("A").dump(), "text/plain");
    EXPECT_EQ(unsupported.status, 415);
    EXPECT_EQ(unsupported.body, "Expected request with `Content-Type: application/json`");
    EXPECT_EQ(unsupported.header("content-type"), "text/plain; charset=utf-8");

    // Text that is not JSON gives 400: one body is cut off, one has characters after its end. JSON
    // that does not fit the product gives 422: no name, a name given twice, "Web" where the type
    // is spelled in lower case, and null for a flag. The repeated name is written as raw text
    // because a json object cannot hold a key twice.
    const std::pair<std::string, int> cases[] = {
        {R"({"name":"A",)", 400},
        {product_body("A").dump() + " x", 400},
        {R"({"environment":"local","documentLanguage":"en"})", 422},
        {R"({"name":"A","name":"B","environment":"local","documentLanguage":"en"})", 422},
        {product_body("A", {{"projectType", "Web"}}).dump(), 422},
        {product_body("A", {{"hasWebsite", nullptr}}).dump(), 422},
    };
    for (const auto& [body, status] : cases) {
        const auto response = client.send("POST", "/products", body);
        EXPECT_EQ(response.status, status) << body;
        const char* prefix = status == 400 ? "Failed to parse the request body as JSON: "
                                           : "Failed to deserialize the JSON body into the target type: ";
        // A search pinned to position 0 tests how the text starts. The parser's own detail after
        // the prefix is left open.
        EXPECT_EQ(response.body.rfind(prefix, 0), 0u) << response.body;
    }
    EXPECT_EQ(row_count(), 0);
    // Not even the parent folder may appear, since these requests are refused before any product
    // work starts.
    EXPECT_FALSE(fs::exists(state.data_root / ".qorva-projects"));
}

TEST_F(ProductsRoutesTest, RootFoldersAndTheLanguageSlots) {
    const fs::path work = dir / "work";
    fs::create_directories(work / "shop" / "specs");
    // This file is what makes the folder count as "speckit" when the product is created below.
    testing::write_text_file(work / "shop" / "specs" / "spec.md", "# Spec");

    expect_error(client.send_json("POST", "/products", product_body("Missing", {{"rootPath", (work / "none").string()}})),
                 400, "project.pathNotFound", "rootPath");
    expect_error(client.send_json("POST", "/products", product_body("Relative", {{"rootPath", "work/shop"}})), 400,
                 "project.pathNotAbsolute", "rootPath");
    // Readable, but more files and folders than the walk reads: its own code.
    fs::create_directories(work / "huge");
    // Counting from 0 through 25,000 makes 25,001 files. Each descriptor is closed at once, or the
    // process would run out of them long before the end.
    for (int i = 0; i <= 25'000; ++i) ::close(::creat((work / "huge" / std::to_string(i)).c_str(), 0644));
    const auto huge = client.send_json("POST", "/products", product_body("Huge", {{"rootPath", (work / "huge").string()}}));
    expect_error(huge, 400, "project.entryLimitExceeded", "rootPath");
    EXPECT_EQ(RouteClient::body_of(huge)["message"], "Project entry limit exceeded.");
    fs::remove_all(work / "huge");

    // The path arrives with outer spaces, a "." part and a trailing slash. It is stored in its
    // plain form, so later comparisons of folders work on one spelling.
    const auto shop = create(product_body("Shop", {{"rootPath", " " + (work / "." / "shop" / "").string() + " "}}));
    EXPECT_EQ(shop["rootPath"], (work / "shop").string());
    EXPECT_TRUE(fs::is_directory(work / "shop" / "qorva-docs" / "cn"));
    EXPECT_EQ(row_of(shop).sdd_kind, "speckit");

    // A root named "qorva-docs": each language gets its own folder in it.
    expect_error(client.send_json("POST", "/products",
                                  product_body("ShopCn", {{"rootPath", (work / "shop" / "qorva-docs").string()}})),
                 409, "project.documentLanguageLimit", "rootPath");
    // The same root was just refused for Chinese because that language is taken there. English is
    // free, and the stored root becomes the language's own folder, "en", below the one that was
    // sent.
    const auto english = create(product_body(
        "ShopEn", {{"rootPath", (work / "shop" / "qorva-docs").string()}, {"documentLanguage", "en"}}));
    EXPECT_EQ(english["rootPath"], (work / "shop" / "qorva-docs" / "en").string());
    EXPECT_EQ(row_of(english).docs_path, (work / "shop" / "qorva-docs" / "en").string());
    // The product being checked is never counted against itself.
    const auto cn_row = row_of(shop);
    // Called directly, as it reports a refusal by throwing. The first product's own id goes in
    // with its own folder and language, which would clash if that row were counted.
    EXPECT_NO_THROW(check_document_language_slot(state, cn_row.id, "zh-CN", cn_row.root_path, cn_row.docs_path));
    // Two products share the folder now: a third is refused whatever its language.
    expect_error(client.send_json("POST", "/products",
                                  product_body("Third", {{"rootPath", (work / "shop").string()}, {"documentLanguage", "en"}})),
                 409, "project.documentLanguageLimit", "rootPath");
}

TEST_F(ProductsRoutesTest, DocsFolderFailureRemovesTheRow) {
    const fs::path root = dir / "blocked";
    fs::create_directories(root);
    // A plain file holds the name the docs folder needs, so making the folder fails although the
    // request itself is valid.
    testing::write_text_file(root / "qorva-docs", "a file where the folder would go");
    expect_error(client.send_json("POST", "/products", product_body("Blocked", {{"rootPath", root.string()}})), 500,
                 "internal.error");
    EXPECT_EQ(row_count(), 0);
    // The name must be free again after the failure. Without a rootPath the second attempt avoids
    // the blocked folder and succeeds.
    create(product_body("Blocked"));
}

TEST_F(ProductsRoutesTest, ConcurrentCreatesOfOneNameGiveOneProduct) {
    // Sized before the threads start, so each one writes its own element and the vector does not
    // move under them. The results are read after the joins.
    std::vector<int> statuses(6);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        threads.emplace_back([&, i] {
            const RouteClient own{state, routes()};  // one router per thread: its exchange log is not shared
            // Odd and even threads differ in the case of the name, so the guard against two
            // products must hold across spellings as well as in a race.
            statuses[i] = own.send_json("POST", "/products", product_body(i % 2 ? "Same" : "SAME")).status;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 201), 1);
    // Counting the refusals too means that a loser answered with a server error fails the test,
    // even if one product was made.
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 5);
    EXPECT_EQ(row_count(), 1);
}

TEST_F(ProductsRoutesTest, ListsPagesSortingAndFilters) {
    create(product_body("Zeta", {{"title", "Alpha shop"}}));
    create(product_body("abc", {{"title", "lower"}}));
    create(product_body("Mobile", {{"projectType", "ios"}, {"accessUrl", ""}}));
    // Deleted again before the lists are read, so the totals of 3 below also show that deleted
    // products are left out.
    const auto gone = create(product_body("Gone"));
    client.send("DELETE", path_of(gone));

    const auto names = [](const json& list) {
        std::vector<std::string> out;
        for (const auto& item : list) out.push_back(item["name"]);
        return out;
    };
    // The plain list orders names by character code, capitals first: M, Z, a. The paged list below
    // ignores case and gives abc, Mobile, Zeta for the same rows.
    EXPECT_EQ(names(RouteClient::body_of(client.send("GET", "/products"))),
              (std::vector<std::string>{"Mobile", "Zeta", "abc"}));
    const auto page = [&](const std::string& query) { return client.send("GET", "/products/page" + query); };
    auto first = RouteClient::body_of(page(""));
    EXPECT_EQ(names(first["items"]), (std::vector<std::string>{"abc", "Mobile", "Zeta"}));
    EXPECT_EQ(first["total"], 3);
    EXPECT_EQ(first["page"], 1);
    EXPECT_EQ(first["pageSize"], 20);

    struct Case {
        std::string query;
        std::vector<std::string> names;
        std::int64_t total;
    };
    // Zero for page or size is raised to 1, so the first row comes back. A page past the end is
    // empty but keeps the total. An unknown parameter such as page_size is ignored. The keyword
    // works as a pattern in which _ stands for one character and % for any text, and it also
    // searches titles: ALPHA finds Zeta through "Alpha shop". Blank filters count as absent.
    // "%2B2" decodes to "+2" and is read as 2, so with two rows a page the third row is left.
    const Case cases[] = {
        {"?pageSize=0&page=0", {"abc"}, 3},
        {"?pageSize=1&page=3", {"Zeta"}, 3},
        {"?pageSize=2&page=9", {}, 3},
        {"?page_size=1", {"abc", "Mobile", "Zeta"}, 3},
        {"?keyword=a_c", {"abc"}, 1},
        {"?keyword=%25", {"abc", "Mobile", "Zeta"}, 3},
        {"?keyword=ALPHA", {"Zeta"}, 1},
        {"?keyword=%20%20", {"abc", "Mobile", "Zeta"}, 3},
        {"?projectType=%20IOS%20", {"Mobile"}, 1},
        {"?projectType=", {"abc", "Mobile", "Zeta"}, 3},
        {"?sortKey=projectType&sortDirection=desc", {"Zeta", "abc", "Mobile"}, 3},
        {"?sortKey=title", {"Zeta", "abc", "Mobile"}, 3},
        {"?page=%2B2&pageSize=2", {"Zeta"}, 3},
    };
    for (const auto& c : cases) {
        const auto response = page(c.query);
        ASSERT_EQ(response.status, 200) << c.query << response.body;
        const auto body = RouteClient::body_of(response);
        EXPECT_EQ(names(body["items"]), c.names) << c.query;
        EXPECT_EQ(body["total"], c.total) << c.query;
    }
    // A size above the limit is lowered to 100 and not refused.
    EXPECT_EQ(RouteClient::body_of(page("?pageSize=1000"))["pageSize"], 100);

    // Both parameters are bad; the project type is the one reported, which fixes the order of the
    // checks.
    expect_error(page("?projectType=desktop&sortKey=bad"), 400, "product.invalidProjectType", "projectType");
    // Sort values must match exactly. Another case, the column's spelling and an empty value are
    // refused, although an empty projectType means no filter.
    for (const char* query : {"?sortKey=Name", "?sortKey=created_at", "?sortKey=", "?sortDirection=DESC", "?sortDirection="}) {
        expect_error(page(query), 400, "product.invalidSort");
    }
    // These fail while the query is being read, so the reply is plain text and carries no product
    // code. They are a negative, an empty, a fractional and a repeated number, one too large for
    // 64 bits and a broken percent escape. Zero, by contrast, can be read and is adjusted.
    for (const char* query : {"?page=-1", "?page=", "?pageSize=1.5", "?page=1&page=2", "?page=99999999999999999999", "?page=%zz"}) {
        const auto response = page(query);
        EXPECT_EQ(response.status, 400) << query;
        EXPECT_EQ(response.body.rfind("Failed to deserialize query string", 0), 0u) << query << response.body;
    }
}

TEST_F(ProductsRoutesTest, UpdateKeepsTheFourFixedFields) {
    const fs::path root = dir / "app";
    fs::create_directories(root);
    // The optional fields get values other than their defaults, so the update further down can
    // show which ones an absent field keeps and which it resets.
    const auto view = create(product_body("Shop", {{"projectType", "android"}, {"rootPath", root.string()},
                                                   {"title", "Old"}, {"documentTemplate", "modern"},
                                                   {"languageAlternateUrl", "docs.example"}, {"hasWebsite", true}}));
    const auto path = path_of(view);
    // Holds the fixed fields as they are stored and leaves out title, template, alternate address
    // and website flag.
    const json same = product_body("Shop", {{"projectType", "android"}, {"rootPath", root.string()}});

    struct Case {
        json edit;
        const char* code;
        const char* field;
    };
    // A change of case alone already counts as a new name. Null and blank both count as taking the
    // root away. A folder that does not exist is reported as missing before it is compared with
    // the stored one. The environment may change, but "dev" is not a value it accepts.
    const Case cases[] = {
        {{{"name", "shop"}}, "product.name.immutable", "name"},
        {{{"documentLanguage", "en"}}, "product.documentLanguage.immutable", "documentLanguage"},
        {{{"projectType", "web"}}, "product.projectType.immutable", "projectType"},
        {{{"rootPath", nullptr}}, "product.rootPath.immutable", "rootPath"},
        {{{"rootPath", "  "}}, "product.rootPath.immutable", "rootPath"},
        {{{"rootPath", (dir / "elsewhere").string()}}, "project.pathNotFound", "rootPath"},
        {{{"environment", "dev"}}, "product.environment.invalid", "environment"},
    };
    for (const auto& c : cases) {
        json body = same;
        for (auto it = c.edit.begin(); it != c.edit.end(); ++it) body[it.key()] = it.value();
        expect_error(client.send_json("PATCH", path, body), 400, c.code, std::string(c.field));
    }
    EXPECT_EQ(row_of(view).title, "Old");
    // Validation comes before the lookup.
    expect_error(client.send_json("PATCH", "/products/999", product_body("")), 400, "product.name.required", "name");
    // The same missing id with a valid body gets past validation and reaches the lookup.
    expect_error(client.send_json("PATCH", "/products/999", same), 404, "product.notFound");

    // The folder was empty when the product was created, so the "speckit" expected below can only
    // come from the update looking at the root again.
    fs::create_directories(root / ".specify");
    testing::write_text_file(root / ".specify" / "spec.md", "# x");
    json edit = same;
    // The padded name, and the root with spaces and a trailing slash, are cleaned up before they
    // are compared with the stored values, so they do not count as changes to fixed fields.
    edit["name"] = "  Shop ";
    edit["rootPath"] = " " + root.string() + "/ ";
    edit["environment"] = "production";
    // Read just before the save, so the update carries the current version and is not taken for
    // one made from an old view.
    edit["baseUpdatedAt"] = RouteClient::body_of(client.send("GET", path))["updatedAt"];
    const auto updated = client.send_json("PATCH", path, edit);
    ASSERT_EQ(updated.status, 200) << updated.body;
    const auto after = RouteClient::body_of(updated);
    EXPECT_EQ(after["title"], "Old");              // absent title keeps the stored one
    EXPECT_EQ(after["documentTemplate"], "modern");  // absent template keeps the stored one
    EXPECT_EQ(after["languageAlternateUrl"], nullptr);  // absent address clears it
    EXPECT_EQ(after["hasWebsite"], false);
    EXPECT_EQ(after["environment"], "production");
    EXPECT_EQ(row_of(view).sdd_kind, "speckit");
    // Not strictly greater, since creation and update may fall on the same clock reading.
    EXPECT_GE(row_of(view).updated_at, row_of(view).created_at);
}

TEST_F(ProductsRoutesTest, NameProfilePublishingSiteAndTheme) {
    const auto view = create(product_body("Shop"));
    const auto other = create(product_body("Other"));
    const auto gone = create(product_body("Gone"));
    const auto path = path_of(view);

    // Sending the stored name with spaces around it succeeds, while another case of it is refused
    // on the next line. The route confirms a name and does not change it.
    EXPECT_EQ(client.send_json("PATCH", path + "/name", {{"name", " Shop "}}).status, 200);
    expect_error(client.send_json("PATCH", path + "/name", {{"name", "SHOP"}}), 400, "product.name.immutable", "name");
    expect_error(client.send_json("PATCH", "/products/999/name", {{"name", "x"}}), 404, "product.notFound");

    // Name and icon are both wrong, and the name is the one reported.
    expect_error(client.send_json("PATCH", path + "/profile", {{"name", "x"}, {"iconDataUrl", "bad"}}), 400,
                 "product.name.immutable", "name");
    expect_error(client.send_json("PATCH", path + "/profile", {{"name", "Shop"}, {"homepageUrl", "x"}}), 400,
                 "product.homepageUrl.invalid", "homepageUrl");
    const std::string icon = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";
    // Fetched anew for each save, because a successful save moves updatedAt and a version kept
    // from before would be out of date.
    const auto version = [&] { return RouteClient::body_of(client.send("GET", path))["updatedAt"]; };
    auto profile = RouteClient::body_of(client.send_json(
        "PATCH", path + "/profile",
        {{"name", "Shop"}, {"iconDataUrl", icon}, {"homepageUrl", "https://shop.example"}, {"baseUpdatedAt", version()}}));
    EXPECT_EQ(profile["iconDataUrl"], icon);
    // A profile save replaces the whole profile: the icon and the homepage are missing from this
    // body, so both are cleared.
    profile = RouteClient::body_of(
        client.send_json("PATCH", path + "/profile", {{"name", "Shop"}, {"baseUpdatedAt", version()}}));
    EXPECT_EQ(profile["iconDataUrl"], nullptr);
    EXPECT_EQ(profile["homepageUrl"], nullptr);

    const auto site = [&](const std::string& p, json body) { return client.send_json("PUT", p + "/publishing-site", body); };
    // Takes the site id "shop" for a product that is then deleted. The next save can use the id
    // only because deletion frees it.
    EXPECT_EQ(RouteClient::body_of(site(path_of(gone), {{"siteId", "shop"}}))["publishingSiteId"], "shop");
    client.send("DELETE", path_of(gone));
    // Site ids are trimmed and put in lower case before they are stored or compared, so "SHOP"
    // below collides with this one. Saving a product's own id again is no collision.
    EXPECT_EQ(RouteClient::body_of(site(path, {{"siteId", " ShOp "}}))["publishingSiteId"], "shop");
    EXPECT_EQ(site(path, {{"siteId", "shop"}}).status, 200);
    expect_error(site(path_of(other), {{"siteId", "SHOP"}}), 409, "product.publishingSiteId.inUse", "siteId");
    // A hyphen may not start or end the id; underscores, dots and letters outside ASCII are
    // refused. "health" and "healthz" are refused in either case. "abcdefghijk" has 11 characters
    // and is too long, while the 10 of "abcdefghi9" are accepted below.
    for (const char* bad : {"-shop", "shop-", "my_site", "a.b", "café", "health", "HEALTHZ", "abcdefghijk"}) {
        expect_error(site(path_of(other), {{"siteId", bad}}), 400, "product.publishingSiteId.invalid", "siteId");
    }
    EXPECT_EQ(RouteClient::body_of(site(path_of(other), {{"siteId", "abcdefghi9"}}))["publishingSiteId"], "abcdefghi9");
    EXPECT_EQ(RouteClient::body_of(site(path_of(other), {{"siteId", "site1"}}))["publishingSiteId"], "site1");
    // A body without siteId clears the id. The theme below behaves differently: leaving it out
    // keeps the stored value, and an empty one is an error.
    EXPECT_EQ(RouteClient::body_of(site(path, json::object()))["publishingSiteId"], nullptr);

    const auto theme = [&](json body) { return client.send_json("PATCH", path + "/publishing-preferences", body); };
    EXPECT_EQ(RouteClient::body_of(theme({{"theme", " LIGHT "}}))["documentTheme"], "light");
    EXPECT_EQ(RouteClient::body_of(theme(json::object()))["documentTheme"], "light");
    expect_error(theme({{"theme", ""}}), 400, "product.documentTheme.invalid", "theme");
    expect_error(client.send_json("PATCH", "/products/999/publishing-preferences", {{"theme", "blue"}}), 404,
                 "product.notFound");
}

TEST_F(ProductsRoutesTest, CredentialsAreStoredEncryptedAndShownMasked) {
    const auto view = create(product_body("Shop"));
    const auto path = path_of(view);
    EXPECT_EQ(client.send("GET", path + "/credential").body, "null");
    expect_error(client.send_json("PUT", path + "/credential", {{"username", "  "}, {"secret", ""}}), 400,
                 "product.credential.usernameRequired", "username");
    expect_error(client.send_json("PUT", path + "/credential", {{"username", "alice"}, {"secret", ""}}), 400,
                 "product.credential.secretRequired", "secret");
    // The lookup comes first here: the same empty fields that give 400 for an existing product
    // give 404 for a missing one.
    expect_error(client.send_json("PUT", "/products/999/credential", {{"username", ""}, {"secret", ""}}), 404,
                 "product.notFound");

    // Both values are unusual strings, so finding them in the database files later could not be
    // chance.
    const auto saved = client.send_json("PUT", path + "/credential", {{"username", " zqxuser "}, {"secret", "Hunter2-secret"}});
    ASSERT_EQ(saved.status, 200);
    const auto first = nlohmann::ordered_json::parse(saved.body);
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(first["usernameMask"], "z***");
    EXPECT_EQ(first["secretMask"], "***");
    // Saving and reading give the same masked view, so neither returns the plain values.
    EXPECT_EQ(client.send("GET", path + "/credential").body, saved.body);

    std::string created_at;
    {
        // The inner block gives the connection back before the next request needs one.
        auto connection = state.db->acquire();
        db::Statement statement(*connection, "SELECT username_cipher, secret_cipher, created_at FROM project_credential");
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.column_text(0).rfind("v1.", 0), 0u);
        EXPECT_EQ(statement.column_text(1).rfind("v1.", 0), 0u);
        created_at = statement.column_text(2);
    }
    // With a credential already stored, a blank secret is accepted. The name "bo" is masked
    // completely, where the longer one kept its first letter.
    const auto second = RouteClient::body_of(client.send_json("PUT", path + "/credential", {{"username", "bo"}, {"secret", " "}}));
    EXPECT_EQ(second["usernameMask"], "***");
    {
        auto connection = state.db->acquire();
        // One row with the first creation time shows that the second save updated the credential
        // in place and did not replace it with a new row.
        db::Statement statement(*connection, "SELECT COUNT(*), MIN(created_at) FROM project_credential");
        ASSERT_TRUE(statement.step());
        EXPECT_EQ(statement.column_int64(0), 1);
        EXPECT_EQ(statement.column_text(1), created_at);
    }
    // Moves the pages still waiting in the write-ahead log into the main database file and empties
    // the log, so the bytes read next include both saves.
    state.db->acquire()->execute_script("PRAGMA wal_checkpoint(TRUNCATE)");
    std::string file_bytes;
    for (const auto& entry : fs::directory_iterator(state.data_root)) {
        if (entry.is_regular_file()) file_bytes += testing::read_text_file(entry.path());
    }
    EXPECT_EQ(file_bytes.find("zqxuser"), std::string::npos);
    EXPECT_EQ(file_bytes.find("Hunter2-secret"), std::string::npos);
}

TEST_F(ProductsRoutesTest, RelatedInformationRoundTripsAndNeedsTheKey) {
    const auto view = create(product_body("Shop"));
    const auto path = path_of(view);
    EXPECT_EQ(client.send("GET", path + "/related-info").body, "null");
    // Stored under the present key so that the client with another key has a credential to read
    // further down.
    client.send_json("PUT", path + "/credential", {{"username", "alice"}, {"secret", "s"}});
    const auto saved = RouteClient::body_of(client.send_json("PUT", path + "/related-info", {{"info", "  notes \n"}}));
    // The text comes back with its spaces and line break, unlike names and site ids, which are
    // trimmed.
    EXPECT_EQ(saved["info"], "  notes \n");
    EXPECT_EQ(RouteClient::body_of(client.send("GET", path + "/related-info")), saved);
    // An empty text is still a stored one: it reads back as "" and is encrypted like any other,
    // whereas a product that has had none saved answers null.
    client.send_json("PUT", path + "/related-info", {{"info", ""}, {"baseUpdatedAt", saved["updatedAt"]}});
    EXPECT_EQ(RouteClient::body_of(client.send("GET", path + "/related-info"))["info"], "");
    EXPECT_EQ(row_of(view).related_info_cipher->rfind("v1.", 0), 0u);

    AppState rekeyed = state;
    // The key bytes are copied before one is changed, so the first client keeps a working key.
    // Flipping the bits of a byte makes the new key differ whatever the old one was, while both
    // states use the same database.
    auto key = std::make_shared<SecretKeyBytes>(*state.secret_key);
    (*key)[0] ^= 0xFF;
    rekeyed.secret_key = key;
    RouteClient other{rekeyed, routes()};
    // Text written under another key ends as an error and not as garbled content. The credential
    // route still answers 200 with this key.
    expect_error(other.send("GET", path + "/related-info"), 500, "internal.error");
    EXPECT_EQ(other.send("GET", path + "/credential").status, 200);
    // Saving works although the old text cannot be read. The body carries no version, so nothing
    // has to be compared with it.
    other.send_json("PUT", path + "/related-info", {{"info", "fresh"}});
    EXPECT_EQ(RouteClient::body_of(other.send("GET", path + "/related-info"))["info"], "fresh");
}

// The related information's version is its product's updatedAt, which other
// writes of the product move too: the text loaded is what the save compares.
TEST_F(ProductsRoutesTest, RelatedInformationOfTwoTabsIsToldOfTheOthersChange) {
    const auto view = create(product_body("Shop"));
    const auto path = path_of(view) + "/related-info";
    const auto read = [&] { return RouteClient::body_of(client.send("GET", path)); };
    // Tells the shared helpers how to read and save this record. Each callback goes back to the
    // server, so a view holds what was stored at the moment it was loaded. Before the first save
    // both the text and the version are null.
    const testing::EditedRecord related{
        .load_fields = [&] {
            const auto stored = read();
            return json{{"info", stored.is_null() ? json(nullptr) : stored["info"]}};
        },
        .load_version = [&] {
            const auto stored = read();
            return stored.is_null() ? json(nullptr) : stored["updatedAt"];
        },
        .save = [&](const json& fields, const json& base) {
            json body = fields;
            // The version and the loaded values join the edited fields in one body, which lets the
            // server tell a stale view from a current one.
            body.update(base);
            return client.send_json("PUT", path, body);
        },
        .conflict_code = "product.conflict",
    };
    // Two tabs that both found no text: the second is told of the first's.
    const auto tab_a = testing::load_view(related);
    // Both tabs must be loaded before either saves. Loaded later, the second would already hold
    // the first's text and there would be no conflict to report.
    const auto tab_b = testing::load_view(related);
    ASSERT_EQ(testing::save_from(related, tab_a, {{"info", "from tab A"}}).status, 200);
    testing::expect_conflict(testing::save_from(related, tab_b, {{"info", "from tab B"}}), "product.conflict", "info");
    EXPECT_EQ(read()["info"], "from tab A");

    // A write of another of the product's records moves its updatedAt; the
    // text the card loaded is still the stored one, so its save goes through.
    const auto loaded = testing::load_view(related);
    client.send_json("PUT", path_of(view) + "/credential", {{"username", "alice"}, {"secret", "s"}});
    // Sends the product's current version, read just before, because this step must succeed: it is
    // the unrelated change that the older view has to survive.
    const auto renamed = client.send_json(
        "PATCH", path_of(view) + "/profile",
        {{"name", "Shop"}, {"homepageUrl", "https://shop.example"},
         {"baseUpdatedAt", RouteClient::body_of(client.send("GET", path_of(view)))["updatedAt"]}});
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    ASSERT_EQ(testing::save_from(related, loaded, {{"info", "after the profile"}}).status, 200);
    EXPECT_EQ(read()["info"], "after the profile");
    // A caller that loaded no version (a script, an older client) is written as it sends.
    ASSERT_EQ(client.send_json("PUT", path, {{"info", "no version"}}).status, 200);
    EXPECT_EQ(read()["info"], "no version");
    // Every competing save needs a text of its own, so that the stored result shows which one won.
    testing::expect_one_of_simultaneous_saves(related, "info", [](int i) { return "Tab " + std::to_string(i); });
}

// The profile and the settings are saved from the product's view; each is
// checked against it, and one of them changed meanwhile refuses nothing of
// the other.
TEST_F(ProductsRoutesTest, ProfileAndSettingsOfTwoTabsKeepEachOthersChanges) {
    const auto created = create(product_body("Shop"));
    const auto path = path_of(created);
    const auto product = [&] { return RouteClient::body_of(client.send("GET", path)); };
    // The base is merged last, so its keys win over equal ones in the body.
    const auto send = [&](const std::string& method, const std::string& target, json body, const json& base) {
        body.update(base);
        return client.send_json(method, target, body);
    };
    const testing::EditedRecord profile{
        .load_fields = [&] {
            const auto view = product();
            return json{{"iconDataUrl", view["iconDataUrl"]}, {"homepageUrl", view["homepageUrl"]}};
        },
        .load_version = [&] { return product()["updatedAt"]; },
        .save = [&](const json& fields, const json& base) {
            json body = fields;
            // The route wants the unchanged name with every profile save. It is not something the
            // profile edits, so it is added here and kept out of the loaded fields.
            body["name"] = "Shop";
            return send("PATCH", path + "/profile", body, base);
        },
        .conflict_code = "product.conflict",
    };
    testing::expect_two_tabs_keep_both(profile, "homepageUrl", "https://a.example", "iconDataUrl",
                                       "data:image/gif;base64,R0lGODlhAQABAAAAACw=", "https://c.example");

    const testing::EditedRecord settings{
        .load_fields = [&] {
            const auto view = product();
            // Lists the fields a settings save can change, including those it resets when they are
            // absent. Without languageAlternateUrl, for example, each save would clear the
            // address.
            return json{{"title", view["title"]}, {"accessUrl", view["accessUrl"]}, {"environment", view["environment"]},
                        {"documentTemplate", view["documentTemplate"]},
                        {"languageAlternateUrl", view["languageAlternateUrl"]}, {"hasWebsite", view["hasWebsite"]}};
        },
        .load_version = [&] { return product()["updatedAt"]; },
        .save = [&](const json& fields, const json& base) {
            // The four fixed fields are read from the product and sent back unchanged; leaving one
            // out or altering it would get the save refused for a reason this test is not about.
            const auto view = product();
            json body = fields;
            body["name"] = view["name"];
            body["documentLanguage"] = view["documentLanguage"];
            body["projectType"] = view["projectType"];
            body["rootPath"] = view["rootPath"];
            return send("PATCH", path, body, base);
        },
        .conflict_code = "product.conflict",
    };
    testing::expect_two_tabs_keep_both(settings, "title", "Shop for tab A", "accessUrl", "https://b.example",
                                       "Shop for tab C");
    testing::expect_one_of_simultaneous_saves(settings, "title", [](int i) { return "Tab " + std::to_string(i); });

    // The settings' save keeps the homepage a profile saved meanwhile.
    const auto loaded = testing::load_view(settings);
    // Saved after the settings were loaded, so the settings save that follows carries an older
    // version. It still passes, because the profile changed none of the fields the settings had
    // loaded.
    ASSERT_EQ(testing::save_from(profile, testing::load_view(profile), {{"homepageUrl", "https://kept.example"}}).status,
              200);
    ASSERT_EQ(testing::save_from(settings, loaded, {{"environment", "production"}}).status, 200);
    EXPECT_EQ(product()["homepageUrl"], "https://kept.example");
    EXPECT_EQ(product()["environment"], "production");
}

TEST_F(ProductsRoutesTest, DeletionIsSoftAndKeepsTheFolders) {
    const auto view = create(product_body("Shop"));
    const auto path = path_of(view);
    // Set directly in the table, so that the last check can show deletion clearing the default
    // mark as well.
    testing::execute_sql(state, "UPDATE project SET is_default = 1 WHERE id = ?", {view["id"].get<std::int64_t>()});
    // Copied before the deletion, so the folder can be checked afterwards without relying on the
    // deleted row.
    const auto docs = *row_of(view).docs_path;
    const auto deleted = client.send("DELETE", path);
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.body.empty());
    // Once deleted, the product is missing for its routes, a second deletion included, although
    // its row is still in the table.
    expect_error(client.send("DELETE", path), 404, "product.notFound");
    expect_error(client.send("GET", path), 404, "product.notFound");
    expect_error(client.send("GET", path + "/credential"), 404, "product.notFound");
    EXPECT_EQ(client.send("GET", "/products").body, "[]");
    EXPECT_EQ(RouteClient::body_of(client.send("GET", "/products/page"))["total"], 0);
    EXPECT_TRUE(fs::is_directory(docs));
    const auto row = row_of(view);
    EXPECT_TRUE(row.deleted);
    EXPECT_FALSE(row.is_default);
}

TEST_F(ProductsRoutesTest, LanguageAlternateAddress) {
    // A root of this name gives each language its own folder, which lets the two products below be
    // siblings on one root.
    const fs::path docs = dir / "site" / "qorva-docs";
    fs::create_directories(docs);
    const auto chinese = create(product_body("Shop", {{"rootPath", docs.string()}}));
    const auto route = path_of(chinese) + "/language-alternate-url";
    EXPECT_EQ(client.send("GET", route).body, "null");

    const auto english = create(product_body("ShopEn", {{"rootPath", docs.string()}, {"documentLanguage", "en"}}));
    // A sibling alone is not enough: until it has a published address the answer stays null.
    EXPECT_EQ(client.send("GET", route).body, "null");
    testing::execute_sql(state,
                "UPDATE project SET published_subdomain = ' en.site.example/ ', published_custom_domain = 'docs.example', "
                "published_domain_preference = ' custom ' WHERE id = ?",
                {english["id"].get<std::int64_t>()});
    EXPECT_EQ(client.send("GET", route).body, "\"https://docs.example\"");
    // With no preference and both addresses present, the subdomain is chosen. Its spaces and its
    // slash are gone from the answer.
    testing::execute_sql(state, "UPDATE project SET published_domain_preference = NULL WHERE id = ?",
                {english["id"].get<std::int64_t>()});
    EXPECT_EQ(client.send("GET", route).body, "\"https://en.site.example\"");

    // The product's own address wins, even with a sibling.
    testing::execute_sql(state, "UPDATE project SET language_alternate_url = ' http://own.example// ' WHERE id = ?",
                {chinese["id"].get<std::int64_t>()});
    // An address that already names its scheme keeps it, so http is not turned into https. Both
    // trailing slashes are removed.
    EXPECT_EQ(client.send("GET", route).body, "\"http://own.example\"");
    expect_error(client.send("GET", "/products/999/language-alternate-url"), 404, "product.notFound");
}

}  // namespace
}  // namespace qorva
