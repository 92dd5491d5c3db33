// The website routes through the real request pipeline, on a real database
// and real folders: storage, validation answers, asset uploads and the
// assistant's checks that come before any model or agent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "api/http/website.hpp"
#include "support/route_client.hpp"
#include "services/products/product_test_support.hpp"
#include "services/projects/project_fixture.hpp"
#include "support/multipart_form.hpp"
#include "support/test_support.hpp"
#include "api/http/two_tab_saves.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::expect_error;
using testing::RouteClient;

// The same boundary has to appear in the multipart body and in the Content-Type header, otherwise
// the parts could not be found.
const std::string kBoundary = "website-boundary";
// The explicit length of 8 takes exactly the signature bytes. The text after them is no real image
// data, yet the upload test expects these bytes to be accepted, so acceptance does not depend on a
// decodable picture.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest of a png";

// Builds the smallest page used here: an empty root object and an empty block array, so a refusal
// of a list of these pages comes from their number and not their content.
json page(const std::string& title, const std::string& path) {
    return {{"title", title}, {"path", path}, {"data", {{"root", json::object()}, {"content", json::array()}}}};
}

// Each test gets its own folder, state and client. The products are real rows and the requests run
// through the route table, while a few helpers go straight to the database to prepare or inspect
// what the routes cannot show.
class WebsiteRoutes : public ::testing::Test {
protected:
    // Static because it runs in the initializer of client, while the fixture is still being built.
    // The table holds the website routes and nothing else.
    static RouteTable routes() {
        RouteTable table;
        register_website_routes(table);
        return table;
    }
    // Inserts the product first and then sets the website flag and document language with a direct
    // update. The flag is bound as the integer 1 or 0. The language matters to tests that check
    // the default site's wording.
    std::int64_t product(const std::string& name = "Shop", bool website = true, const std::string& language = "zh-CN") {
        const auto id = testing::insert_product(state, {.name = name});
        testing::execute_sql(state, "UPDATE project SET has_website = ?, document_language = ? WHERE id = ?",
                             {std::int64_t{website ? 1 : 0}, language, id});
        return id;
    }
    // The rest is appended as it is, so it must start with its own slash: id 7 with "/assets"
    // gives "/products/7/website/assets".
    std::string path(std::int64_t id, const std::string& rest = "") const {
        return "/products/" + std::to_string(id) + "/website" + rest;
    }
    // Without a base: the first save of a product, or an older caller.
    HttpResponse save(std::int64_t id, const json& data) const {
        return client.send_json("PUT", path(id), {{"data", data}});
    }
    // The loaded argument is an earlier answer from a read or a save. Its updatedAt is sent back
    // as the version the edit started from, so a save can be recognised as based on that version.
    HttpResponse save_from(std::int64_t id, const json& data, const json& loaded) const {
        return client.send_json("PUT", path(id), {{"data", data}, {"baseUpdatedAt", loaded["updatedAt"]}});
    }
    // Sends the given fields in their order, which lets a test put other fields, or a second file,
    // around the one it cares about.
    HttpResponse upload(std::int64_t id, const std::vector<testing::FormField>& fields) const {
        return client.send("POST", path(id, "/assets"), testing::multipart_form(kBoundary, fields),
                           "multipart/form-data; boundary=" + kBoundary);
    }
    // Reads the table directly, past the routes, so it also works where a route would answer with
    // an error. Each row comes back as "created|updated", and the size of the result tells whether
    // a save replaced the row or added another.
    std::vector<std::string> stored_rows(std::int64_t id) const {
        auto connection = state.db->acquire();
        db::Statement statement(*connection, "SELECT created_at || '|' || updated_at FROM project_website WHERE product_id = ?");
        statement.bind(1, id);
        std::vector<std::string> rows;
        while (statement.step()) rows.push_back(statement.column_text(0));
        return rows;
    }

    // The order of these three members matters. The state is built from the folder and the client
    // from the state, and members are initialized in declaration order and destroyed in reverse,
    // so the folder outlives both of its users.
    testing::TempDir dir;
    AppState state = testing::test_app_state(dir);
    RouteClient client{state, routes()};
};

TEST_F(WebsiteRoutes, DefaultThenSavedAndReadBack) {
    const auto id = product("Acme", true, "en");
    // Nothing has been saved yet, so this answer is made from the product itself. The null
    // updatedAt is what separates it from a stored site, and the English language set above gives
    // the "Welcome to" title.
    const auto first = RouteClient::body_of(client.send("GET", path(id)));
    EXPECT_EQ(first["isDefault"], true);
    EXPECT_TRUE(first["updatedAt"].is_null());
    EXPECT_EQ(first["data"]["root"]["props"]["siteTitle"], "Acme");
    EXPECT_EQ(first["data"]["content"][0]["props"]["title"], "Welcome to Acme");

    json data = first["data"];
    // A block in the single code and position form. The answer must hold it as a codes object
    // instead, with the text under "head" and an empty "bodyEnd". Three default blocks come before
    // it, hence index 3 in the checks below.
    data["content"].push_back({{"type", "CustomCode"}, {"props", {{"code", "<meta name=\"a\">"}, {"position", "head"}}}});
    data["pages"] = json::array({page("  Pricing  ", "pricing")});
    const auto saved = save(id, data);
    ASSERT_EQ(saved.status, 200) << saved.body;
    const auto answer = RouteClient::body_of(saved);
    EXPECT_EQ(answer["isDefault"], false);
    EXPECT_EQ(answer["data"]["content"][3]["props"]["codes"], (json{{"bodyEnd", ""}, {"head", "<meta name=\"a\">"}}));
    EXPECT_FALSE(answer["data"]["content"][3]["props"].contains("code"));
    // The spaces around the title survive the save: page titles are stored as typed.
    EXPECT_EQ(answer["data"]["pages"][0]["title"], "  Pricing  ");
    // Checked on the raw text, because parsing into nlohmann::json sorts the keys and would hide
    // the order in which they were written.
    EXPECT_TRUE(saved.body.starts_with(R"({"data":{"content":[)")) << saved.body.substr(0, 40);

    const auto read = RouteClient::body_of(client.send("GET", path(id)));
    EXPECT_EQ(read, answer);

    // The second save starts from the version just read, so it is accepted. It sends the block in
    // its old form again, and the row must be updated in place.
    ASSERT_EQ(save_from(id, data, read).status, 200);
    const auto rows = stored_rows(id);
    ASSERT_EQ(rows.size(), 1u);
    // Cuts the created time out of "created|updated". It must equal the updatedAt of the first
    // save, which shows that the second save kept the original creation time.
    const auto created = rows[0].substr(0, rows[0].find('|'));
    EXPECT_EQ(created, answer["updatedAt"]);
}

TEST_F(WebsiteRoutes, Refusals) {
    const auto off = product("Off", false);
    // This product has a stored site although its website is off, so the refusals below come from
    // the flag and not from a missing row.
    testing::execute_sql(state, "INSERT INTO project_website (product_id, data_json, created_at, updated_at) VALUES (?, '{}', 'x', 'x')",
                         {off});
    const auto id = product();
    const auto gone = product("Gone");
    testing::execute_sql(state, "UPDATE project SET deleted = 1 WHERE id = ?", {gone});
    const json six = {{"root", json::object()}, {"content", json::array()},
                      {"pages", {page("A", "a"), page("B", "b"), page("C", "c"), page("D", "d"), page("E", "e"), page("F", "f")}}};
    expect_error(client.send("GET", path(off)), 400, "product.website.disabled");
    // The data is unusable too, but the switched-off website is reported first. An unknown product
    // likewise wins over an empty data object in the 404 case below.
    expect_error(save(off, "not even an object"), 400, "product.website.disabled");
    expect_error(client.send("GET", path(gone)), 404, "product.notFound");
    expect_error(save(424242, json::object()), 404, "product.notFound");
    expect_error(save(id, six), 400, "product.website.tooManyPages", "pages");
    // The content is an object where an array is needed. The error names the whole "data" field,
    // not the member inside it.
    expect_error(save(id, {{"root", json::object()}, {"content", json::object()}}), 400, "product.website.invalid", "data");
    // A body that does not parse is a 400 even for an unknown product. Valid JSON without the data
    // member is a different case and answers 422.
    EXPECT_EQ(client.send("PUT", path(424242), "not json").status, 400);
    EXPECT_EQ(client.send_json("PUT", path(id), json{{"other", 1}}).status, 422);
    EXPECT_TRUE(stored_rows(id).empty()) << "a refused save stores nothing";
}

// Eight first saves at once, none of which saw another: one is stored, the
// others are told, and one row holds the one stored.
TEST_F(WebsiteRoutes, FirstSavesAtTheSameTimeStoreOneAndTellTheOthers) {
    const auto id = product();
    std::vector<std::thread> savers;
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates. No lock is needed, since the results are read after the joins.
    std::vector<int> statuses(8, 0);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        // The index is captured by value because the loop goes on changing it. Everything else is
        // shared by reference and lives until the joins below.
        savers.emplace_back([&, i] {
            const json data = {{"root", {{"props", {{"siteTitle", "v" + std::to_string(i)}}}}}, {"content", json::array()}};
            // As the interface saves a site it loaded unsaved: from the empty version.
            statuses[i] = client.send_json("PUT", path(id), {{"data", data}, {"baseUpdatedAt", ""}}).status;
        });
    }
    for (auto& saver : savers) saver.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 1);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 409), 7);
    EXPECT_EQ(stored_rows(id).size(), 1u);
    const auto stored = RouteClient::body_of(client.send("GET", path(id)));
    // The position of the single 200 is also the number in that saver's title: if statuses[3] is
    // 200, the stored title must be "v3". This ties the success answer to the data really kept.
    const auto winner = std::find(statuses.begin(), statuses.end(), 200) - statuses.begin();
    EXPECT_EQ(stored["data"]["root"]["props"]["siteTitle"], "v" + std::to_string(winner));
}

TEST_F(WebsiteRoutes, UnsavedDataRendersAsThePreviewWouldShowIt) {
    const auto id = product("Shop <b>");
    const auto off = product("Off", false);
    const json data = {{"root", json::object()},
                       {"content", {{{"type", "Hero"}, {"props", {{"title", "Draft <home>"}}}}}},
                       {"pages", {{{"title", "Pricing"}, {"path", "pricing"},
                                   {"data", {{"root", json::object()}, {"content", {{{"type", "Hero"}, {"props", {{"title", "Plans"}}}}}}}}}}}};
    // Posts a body to the render route of a product. The data travels with the request, so no save
    // is needed first.
    const auto render = [&](std::int64_t product_id, const json& body) {
        return client.send_json("POST", path(product_id, "/render"), body);
    };
    const auto home = render(id, {{"data", data}});
    ASSERT_EQ(home.status, 200) << home.body;
    EXPECT_EQ(home.header("content-type").value_or(""), "text/html; charset=utf-8");
    // The page is built from unsaved user content, and the sandbox policy makes a browser give it
    // a restricted origin without scripts.
    EXPECT_EQ(home.header("content-security-policy").value_or(""), "sandbox");
    // Block text must be escaped: "<home>" arrives as "&lt;home&gt;" inside the heading.
    EXPECT_NE(home.body.find("<h1>Draft &lt;home&gt;</h1>"), std::string::npos);
    // Links to other pages carry the product id and the page path, so navigation stays under the
    // preview address.
    EXPECT_NE(home.body.find("href=\"/preview/" + std::to_string(id) + "/site-pages/pricing/\""), std::string::npos);
    // The same data with a pagePath renders that entry of pages instead of the home content.
    // Without one, as above, the home page is rendered.
    const auto pricing = render(id, {{"data", data}, {"pagePath", "pricing"}});
    EXPECT_NE(pricing.body.find("<h1>Plans</h1>"), std::string::npos);
    expect_error(render(id, {{"data", data}, {"pagePath", "nope"}}), 400, "product.website.pagePathInvalid", "pagePath");
    expect_error(render(id, {{"data", {{"root", 1}}}}), 400, "product.website.invalid", "data");
    expect_error(render(off, {{"data", data}}), 400, "product.website.disabled");
    EXPECT_TRUE(stored_rows(id).empty()) << "rendering stores nothing";
}

TEST_F(WebsiteRoutes, SizeLimitCountsCompactBytes) {
    const auto id = product();
    // The compact form of the data below with an empty title, keys in sorted order. It must keep
    // matching that structure, since the filler length is computed from its 48 bytes.
    const std::string skeleton = R"({"content":[],"root":{"props":{"siteTitle":""}}})";
    // Fills the document to exactly 2 MiB: 2097152 - 48 = 2097104 letters. Each x takes one byte
    // and needs no escaping, so one letter more is one byte over the limit.
    const std::size_t fill = (2u << 20) - skeleton.size();
    json data = {{"root", {{"props", {{"siteTitle", std::string(fill, 'x')}}}}}, {"content", json::array()}};
    const auto saved = save(id, data);
    ASSERT_EQ(saved.status, 200);
    data["root"]["props"]["siteTitle"] = std::string(fill + 1, 'x');
    // The base version is current here, so only the size can be the reason for the refusal.
    expect_error(save_from(id, data, RouteClient::body_of(saved)), 400, "product.website.tooLarge", "data");
    // Refused before any version check.
    expect_error(save(id, data), 400, "product.website.tooLarge", "data");
}

TEST_F(WebsiteRoutes, BrokenStoredDataFailsReadsUntilASaveRepairsIt) {
    const auto id = product();
    // Puts text that is not valid JSON into the row, which the save route would not accept.
    testing::execute_sql(state, "INSERT INTO project_website (product_id, data_json, created_at, updated_at) VALUES (?, '{broken', 'x', 'x')",
                         {id});
    expect_error(client.send("GET", path(id)), 500, "internal.error");
    // Saves without a base over the unreadable row. It has to succeed, as the client cannot load a
    // version to start from, and it must replace the row instead of adding one.
    ASSERT_EQ(save(id, {{"root", json::object()}, {"content", json::array()}}).status, 200);
    EXPECT_EQ(client.send("GET", path(id)).status, 200);
    EXPECT_EQ(stored_rows(id).size(), 1u);
}

TEST_F(WebsiteRoutes, AssetUploads) {
    const auto id = product();
    const auto off = product("Off", false);
    // Turns an upload answer into the path of the file on disk. The prefix "qorva-asset/" is 12
    // characters long, so substr(12) leaves the file name within the product's folder.
    const auto stored = [&](const json& answer) {
        const std::string src = answer["src"];
        EXPECT_TRUE(src.starts_with("qorva-asset/")) << src;
        return state.data_root / "website-assets" / std::to_string(id) / src.substr(12);
    };
    // A plain field comes first and is passed over, and the first "file" field wins over the
    // second. The file is called a.jpg but holds PNG bytes, and the stored extension must follow
    // the bytes.
    const auto first = upload(id, {{"note", std::nullopt, "x"}, {"file", std::string("a.jpg"), kPng}, {"file", std::string("b.png"), "second"}});
    ASSERT_EQ(first.status, 200) << first.body;
    const auto file = stored(RouteClient::body_of(first));
    EXPECT_EQ(file.extension(), ".png");
    EXPECT_EQ(testing::read_text_file(file), kPng);
    // Uploading the same bytes again gives a new name, so an asset is not shared between uploads.
    // This makes the second of the two files counted at the end.
    const auto again = RouteClient::body_of(upload(id, {{"file", std::string("a.png"), kPng}}));
    EXPECT_NE(again["src"], RouteClient::body_of(first)["src"]);

    const struct {
        std::string name;
        std::string bytes;
        std::string code;
    } invalid[] = {
        {"svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "product.website.assetInvalid"},
        {"bmp", "BM\x36\x00\x00\x00", "product.website.assetInvalid"},
        {"wav", "RIFF\x24\x00\x00\x00WAVEfmt ", "product.website.assetInvalid"},
        {"7 png bytes", kPng.substr(0, 7), "product.website.assetInvalid"},
        {"empty", "", "product.website.assetMissing"},
    };
    for (const auto& c : invalid) {
        SCOPED_TRACE(c.name);
        // All of these are named x.png, so the name cannot save content that is not an accepted
        // image.
        expect_error(upload(id, {{"file", std::string("x.png"), c.bytes}}), 400, c.code);
    }
    // The product does not exist, yet the missing asset is reported: the field is looked for
    // before the product. The next case shows that the field name is case-sensitive.
    expect_error(upload(424242, {{"image", std::string("x.png"), kPng}}), 400, "product.website.assetMissing");
    expect_error(upload(424242, {{"File", std::string("x.png"), kPng}}), 400, "product.website.assetMissing");
    // With the right field present but empty, the product is checked before the content. An
    // unknown id gives 404 and a switched-off website gives "disabled", although both files are
    // empty.
    expect_error(upload(424242, {{"file", std::string("x.png"), ""}}), 404, "product.notFound");
    expect_error(upload(off, {{"file", std::string("x.png"), ""}}), 400, "product.website.disabled");
    expect_error(client.send("POST", path(id, "/assets"), "--" + kBoundary + "\r\nbroken", "multipart/form-data; boundary=" + kBoundary),
                 400, "product.website.assetMultipartInvalid");
    const auto folder = state.data_root / "website-assets" / std::to_string(id);
    // Counts everything left in the folder. Two uploads succeeded for this product, so a third
    // entry would be the remains of a refused one.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 2u) << "refused uploads and temporary files leave nothing";
}

TEST_F(WebsiteRoutes, AssistantChecksComeInOrder) {
    // Without a default model every check before the model call is seen.
    testing::execute_sql(state, "UPDATE model_config SET disabled = 1");
    const auto off = product("Off", false);
    const auto id = product("Shop", true, "en");
    const auto folder = state.data_root / "website-assets" / std::to_string(id);
    // Creates a folder whose name has the form of an asset file, to show that an existing path is
    // not enough.
    fs::create_directories(folder / "fedcba9876543210fedcba9876543210.png");
    testing::write_text_file(folder / "00000000000000000000000000000001.png", "not an image");
    const json data = {{"root", json::object()}, {"content", json::array()}};
    // Has the form of a proper asset reference, but no such file was created.
    const std::string missing = "qorva-asset/0123456789abcdef0123456789abcdef.png";
    const json seven = json::array({missing, missing, missing, missing, missing, missing, missing});
    // 4000 characters of three UTF-8 bytes each, 12000 bytes in all. This text passes the length
    // check and one character more does not, so the limit counts characters and not bytes.
    std::string han;
    for (int i = 0; i < 4000; ++i) han += "字";
    const std::string skeleton = R"({"content":[],"root":{"props":{"siteTitle":""}}})";
    // Builds data whose compact form has exactly the given number of bytes. For 512 KiB that is
    // 524288 - 48 = 524240 letters. The argument must not be smaller than the skeleton, or the
    // subtraction would wrap.
    const auto sized = [&](std::size_t bytes) {
        return json{{"root", {{"props", {{"siteTitle", std::string(bytes - skeleton.size(), 'x')}}}}}, {"content", json::array()}};
    };
    // A row that breaks several rules expects the error of the earliest check, as the first one
    // does with its blank message and seven images. Rows that reach "model.notConfigured" or
    // "project.rootRequired" prove that all data checks passed. "QUICK" and " Deep " get that far,
    // so the mode ignores case and outer spaces. The last row sends the body as an array, where
    // the position decides the member.
    const struct {
        std::string name;
        std::int64_t product;
        json body;
        int status;
        std::string code;
        std::optional<std::string> field;
    } cases[] = {
        {"website off first", off, {{"message", ""}, {"images", seven}}, 400, "product.website.disabled", std::nullopt},
        {"blank message", id, {{"message", "  \n "}, {"data", data}}, 400, "product.website.instructionRequired", "message"},
        {"4001 characters", id, {{"message", han + "字"}, {"data", data}}, 400, "product.website.instructionTooLong", "message"},
        {"4000 characters pass, then data", id, {{"message", han}}, 400, "product.website.invalid", "data"},
        {"seven images", id, {{"message", "m"}, {"images", seven}}, 400, "chat.imageTooMany", std::nullopt},
        {"blank image", id, {{"message", "m"}, {"images", {" "}}}, 400, "chat.imageMissing", std::nullopt},
        {"web address", id, {{"message", "m"}, {"images", {"https://e.example/a.png"}}}, 400, "product.website.imageInvalid", std::nullopt},
        {"bad asset name", id, {{"message", "m"}, {"images", {"qorva-asset/../../x.png"}}}, 404, "product.website.imageNotFound", std::nullopt},
        {"deleted asset", id, {{"message", "m"}, {"images", {missing}}}, 404, "chat.imageNotFound", std::nullopt},
        {"asset is a folder", id, {{"message", "m"}, {"images", {"qorva-asset/fedcba9876543210fedcba9876543210.png"}}}, 400, "chat.imageInvalid", std::nullopt},
        {"asset is no image", id, {{"message", "m"}, {"images", {"qorva-asset/00000000000000000000000000000001.png"}}}, 400, "chat.imageInvalid", std::nullopt},
        {"content not an array", id, {{"message", "m"}, {"data", {{"root", json::object()}, {"content", json::object()}}}}, 400, "product.website.invalid", "data"},
        {"too large", id, {{"message", "m"}, {"data", sized((512u << 10) + 1)}}, 400, "product.website.tooLargeForAssistant", "data"},
        {"exactly the limit passes", id, {{"message", "m"}, {"data", sized(512u << 10)}}, 400, "model.notConfigured", std::nullopt},
        {"unknown mode", id, {{"message", "m"}, {"data", data}, {"mode", "fast"}}, 400, "product.website.invalidMode", "mode"},
        {"capital Home", id, {{"message", "m"}, {"data", data}, {"pagePath", "Home"}}, 400, "product.website.pagePathInvalid", "pagePath"},
        {"QUICK without a model", id, {{"message", "m"}, {"data", data}, {"mode", "QUICK"}}, 400, "model.notConfigured", std::nullopt},
        {"Deep without a project folder", id, {{"message", "m"}, {"data", data}, {"mode", " Deep "}}, 400, "project.rootRequired", std::nullopt},
        {"array form", id, json::array({"m", data, "", "", json::array(), "fast"}), 400, "product.website.invalidMode", "mode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_error(client.send_json("POST", path(c.product, "/assistant"), c.body), c.status, c.code, c.field);
    }
    // A message of the wrong type does not fit the request at all and answers 422, unlike a blank
    // one, which is a 400.
    EXPECT_EQ(client.send_json("POST", path(id, "/assistant"), json{{"message", 5}}).status, 422);
}

// The members of the page data are the fields two editors merge by: the
// site's settings from one tab beside the home page's blocks from another.
TEST_F(WebsiteRoutes, TwoTabsKeepEachOthersChangesAndAreToldOfTheSameOne) {
    const auto id = product("Acme", true, "en");
    // Describes the website to the shared two-tab checks through callbacks: how to load the fields
    // and version, and how to save. They capture by reference and must not be used after this test
    // ends.
    const testing::EditedRecord website{
        .load_fields = [&] { return RouteClient::body_of(client.send("GET", path(id)))["data"]; },
        .load_version = [&] { return RouteClient::body_of(client.send("GET", path(id)))["updatedAt"]; },
        .save = [&](const json& fields, const json& base) {
            // The members of the base go beside "data" in the same request object, so they have to
            // be copied first and the fields added to them.
            json body = base;
            body["data"] = fields;
            return client.send_json("PUT", path(id), body);
        },
        .conflict_code = "product.website.conflict",
    };
    const json hero = json::array({{{"type", "Hero"}, {"props", {{"title", "From tab B"}}}}});
    // One tab changes root and the other content, and both changes must survive. The last argument
    // is a further change to root, made to collide with the first.
    testing::expect_two_tabs_keep_both(website, "root", {{"props", {{"siteTitle", "From tab A"}}}}, "content", hero,
                                       {{"props", {{"siteTitle", "From tab C"}}}});
    // Gives each saver a different title, so the stored value can be matched to one of them.
    testing::expect_one_of_simultaneous_saves(website, "root", [](int i) {
        return json{{"props", {{"siteTitle", "Tab " + std::to_string(i)}}}};
    });
}

// A page's blocks merge by block: two tabs changing different blocks of one
// page both keep theirs; one block both changed is the conflict, named by
// the page's block list.
TEST_F(WebsiteRoutes, TwoTabsChangingDifferentBlocksOfOnePageKeepBoth) {
    const auto id = product("Acme", true, "en");
    // The id in the props is what makes a block the same block in both tabs. The title is the part
    // the tabs change.
    const auto block = [](const char* block_id, const char* title) {
        return json{{"type", "RichText"}, {"props", {{"id", block_id}, {"title", title}, {"body", ""}}}};
    };
    json data = RouteClient::body_of(client.send("GET", path(id)))["data"];
    data["content"] = json::array({block("one", "One"), block("two", "Two")});
    ASSERT_EQ(client.send_json("PUT", path(id), json{{"data", data}}).status, 200);
    // Read once and used as the base of all three saves below, so the second and third start from
    // a version that is already out of date.
    const json loaded = RouteClient::body_of(client.send("GET", path(id)));
    // Sends the content as it was loaded in baseFields beside the new content. Comparing the two
    // shows which blocks this tab really changed.
    const auto save_from_loaded = [&](const json& content) {
        json sent = loaded["data"];
        sent["content"] = content;
        return client.send_json("PUT", path(id), json{{"data", sent}, {"baseUpdatedAt", loaded["updatedAt"]},
                                                      {"baseFields", {{"content", loaded["data"]["content"]}}}});
    };
    ASSERT_EQ(save_from_loaded(json::array({block("one", "One, tab A"), block("two", "Two")})).status, 200);
    // This save still carries the old title of block "one". Taken whole it would undo tab A, so
    // the check below for "One, tab A" proves that only block "two" was taken from it.
    ASSERT_EQ(save_from_loaded(json::array({block("one", "One"), block("two", "Two, tab B")})).status, 200);
    const json both = RouteClient::body_of(client.send("GET", path(id)))["data"]["content"];
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0]["props"]["title"], "One, tab A");
    EXPECT_EQ(both[1]["props"]["title"], "Two, tab B");
    // Tab C changes block "one" from the same old base, after tab A has already changed it.
    // Neither title can be kept without losing the other, so the answer is 409.
    expect_error(save_from_loaded(json::array({block("one", "One, tab C"), block("two", "Two")})), 409,
                 "product.website.conflict", "content");
}

}  // namespace
}  // namespace qorva
