// Blog articles through the real request pipeline on a real database:
// validation, the publication time over the article's life, the list's
// paging, filters, sort whitelist and search, and soft deletion.
#include <gtest/gtest.h>

#include "api/http/blog_articles.hpp"
#include "db/blog_article.hpp"
#include "db/row.hpp"
#include "services/blog_articles/blog_article.hpp"
#include "api/http/two_tab_saves.hpp"
#include "support/route_client.hpp"
#include "services/products/product_test_support.hpp"
#include "services/projects/project_fixture.hpp"

namespace qorva {
namespace {

using nlohmann::json;
using testing::RouteClient;
using testing::expect_error;

// GoogleTest builds a new fixture object for each TEST_F, so every test starts with its own
// directory, application state, route client and one product. Rows left by one test don't reach
// the totals another test checks.
class BlogArticlesTest : public ::testing::Test {
protected:
    // Static because it runs while the fixture's members are still being initialised, so it can't
    // depend on any of them. Just the blog article routes are registered, so the tests change
    // products through SQL or the insert helper rather than over HTTP.
    static RouteTable routes() {
        RouteTable table;
        register_blog_articles_routes(table);
        return table;
    }

    // Values go into the body untrimmed, so a test can pass padded or blank text and see what the
    // server makes of it.
    json article(std::int64_t product, const std::string& title, const std::string& status = "draft",
                 const std::string& summary = "", const std::string& content = "") const {
        return {{"productId", product}, {"title", title}, {"summary", summary}, {"contentMarkdown", content},
                {"status", status}};
    }
    // EXPECT is used because the fatal ASSERT macros need a function returning void. After a wrong
    // status the test goes on with whatever body came back, and the printed body shows the cause.
    json create(const json& body) const {
        const auto response = client.send_json("POST", "/blog/articles", body);
        EXPECT_EQ(response.status, 201) << response.body;
        return RouteClient::body_of(response);
    }
    // The text is appended to the path as it stands, so callers bring their own "?" or "/page" and
    // do their own percent-encoding.
    json list(const std::string& query) const {
        const auto response = client.send("GET", "/blog/articles" + query);
        EXPECT_EQ(response.status, 200) << response.body;
        return RouteClient::body_of(response);
    }
    // Keeps the order of the page, so comparing the result with a vector checks sorting as well as
    // content.
    static std::vector<std::string> titles(const json& page) {
        std::vector<std::string> out;
        for (const auto& item : page["items"]) out.push_back(item["title"]);
        return out;
    }
    // Writes the column directly, past the API, so that sort tests work with fixed times instead
    // of the clock.
    void set_updated(std::int64_t id, const std::string& at) const {
        testing::execute_sql(state, "UPDATE blog_article SET updated_at = ? WHERE id = ?", {at, id});
    }

    // Declaration order matters here: the state is built in the directory, and the client and the
    // product both need the state. Destruction runs in reverse, so the directory outlives what
    // uses it.
    testing::TempDir dir;
    AppState state = testing::test_app_state(dir);
    RouteClient client{state, routes()};
    std::int64_t product = testing::insert_product(state);
};

TEST(BlogArticleValidation, ChecksInOrderAndCountsCharactersNotBytes) {
    // In UTF-8 this character takes three bytes, so the string is 200 characters but 600 bytes. A
    // limit counted in bytes would refuse it.
    const std::string chinese200 = [] {
        std::string s;
        for (int i = 0; i < 200; ++i) s += "文";
        return s;
    }();
    struct Case {
        std::string title, summary, content, status, code, field;
    };
    // The first row is wrong twice, with a blank title and an unknown status, and expects the
    // title error, which pins the order of the checks. Each later row breaks one rule only. The
    // length rows are one past the limit, and the status rows show that case matters.
    const std::vector<Case> cases = {
        {"   ", "", "", "bad", "blogArticle.title.required", "title"},
        {chinese200 + "文", "", "", "draft", "blogArticle.title.tooLong", "title"},
        {"t", std::string(2001, 'x'), "", "draft", "blogArticle.summary.tooLong", "summary"},
        {"t", "", std::string(2'000'001, 'x'), "draft", "blogArticle.content.tooLong", "contentMarkdown"},
        {"t", "", "", "Published", "blogArticle.status.invalid", "status"},
        {"t", "", "", "DRAFT", "blogArticle.status.invalid", "status"},
    };
    for (const auto& c : cases) {
        testing::expect_api_error([&] { validate_blog_article_input(1, c.title, c.summary, c.content, c.status); }, 400,
                                  c.code, c.field);
    }
    // Trimming comes before counting: the title is 202 characters with its spaces and 200 without,
    // and the summary goes from 2004 to 2000. Status is trimmed too, but the content must come
    // back unchanged, since leading whitespace and line breaks carry meaning in Markdown.
    const auto valid = validate_blog_article_input(7, " " + chinese200 + " ", "  " + std::string(2000, 's') + "  ",
                                                   "\n  body  \n", " published ");
    EXPECT_EQ(valid.title, chinese200);
    EXPECT_EQ(valid.summary, std::string(2000, 's'));
    EXPECT_EQ(valid.content_markdown, "\n  body  \n");
    EXPECT_EQ(valid.status, "published");
    // Exactly 2,000,000 characters pass while the table above has 2,000,001 refused, so the limit
    // is inclusive.
    EXPECT_NO_THROW(validate_blog_article_input(7, "t", "", std::string(2'000'000, 'x'), "draft"));
}

TEST_F(BlogArticlesTest, PublicationTimeIsSetKeptClearedAndSetAgain) {
    const auto draft = create(article(product, "Draft", "draft"));
    EXPECT_EQ(draft["publishedAt"], nullptr);
    EXPECT_EQ(draft["createdAt"], draft["updatedAt"]);
    EXPECT_EQ(draft["productName"], "Shop");

    const auto published = create(article(product, " Hello ", "  published "));
    EXPECT_EQ(published["title"], "Hello");
    EXPECT_EQ(published["status"], "published");
    // An article created as published carries the same time in all three fields, so they have to
    // come from one reading of the clock.
    EXPECT_EQ(published["publishedAt"], published["createdAt"]);
    EXPECT_EQ(published["publishedAt"], published["updatedAt"]);
    const std::string path = "/blog/articles/" + std::to_string(published["id"].get<std::int64_t>());
    // Taken before the SQL below changes the column. It equals the creation time, which the last
    // check of this test relies on.
    const json first_time = published["publishedAt"];
    // Moves the publication time far into the past, so a kept value can't be mistaken for a
    // freshly set one. The update time is left alone, so the version from the creation response
    // still fits the next save.
    testing::execute_sql(state, "UPDATE blog_article SET published_at = '2020-01-01T00:00:00.000Z' WHERE id = ?",
                         {published["id"].get<std::int64_t>()});

    // Saving a published article as published again must keep the old time. The body also names
    // another product id, which must not move the article.
    auto kept = client.send_json("PATCH", path,
                                 {{"title", "Hello 2"}, {"summary", "s"}, {"contentMarkdown", "c"},
                                  {"status", "published"}, {"productId", product + 100},
                                  {"baseUpdatedAt", published["updatedAt"]}});
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(RouteClient::body_of(kept)["publishedAt"], "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(RouteClient::body_of(kept)["productId"], product);

    // Each save sends the update time returned by the one before it, because that value is the
    // version the save is based on.
    auto cleared = client.send_json("PATCH", path,
                                    {{"title", "Hello 2"}, {"summary", "s"}, {"contentMarkdown", "c"}, {"status", "draft"},
                                     {"baseUpdatedAt", RouteClient::body_of(kept)["updatedAt"]}});
    EXPECT_EQ(RouteClient::body_of(cleared)["publishedAt"], nullptr);

    auto again = client.send_json("PATCH", path,
                                  {{"title", "Hello 2"}, {"summary", "s"}, {"contentMarkdown", "c"}, {"status", "published"},
                                   {"baseUpdatedAt", RouteClient::body_of(cleared)["updatedAt"]}});
    const auto again_body = RouteClient::body_of(again);
    // Publishing after a return to draft sets a new time, that of this save, and doesn't bring
    // back the 2020 value.
    EXPECT_EQ(again_body["publishedAt"], again_body["updatedAt"]);
    EXPECT_NE(again_body["publishedAt"], "2020-01-01T00:00:00.000Z");
    EXPECT_EQ(again_body["createdAt"], first_time);
}

TEST_F(BlogArticlesTest, CreationAndUpdateRefuseWhatTheyMust) {
    const auto deleted_product = testing::insert_product(state, {.name = "Gone", .deleted = true});
    // The title is empty as well, yet the answer is about the product: the product is looked up
    // before the fields are validated.
    expect_error(client.send_json("POST", "/blog/articles", article(deleted_product, "")), 404, "product.notFound");
    expect_error(client.send_json("POST", "/blog/articles", article(product, " ", "draft")), 400,
                 "blogArticle.title.required", "title");
    // Products live in the project table. A disabled product still accepts new articles, unlike a
    // deleted one.
    testing::execute_sql(state, "UPDATE project SET disabled = 1 WHERE id = ?", {product});
    EXPECT_EQ(client.send_json("POST", "/blog/articles", article(product, "Disabled ok")).status, 201);

    // The array form in record order is read as well.
    EXPECT_EQ(client.send_json("POST", "/blog/articles", json::array({product, "Array", "", "", "draft"})).status, 201);

    const auto created = create(article(product, "A"));
    const std::string path = "/blog/articles/" + std::to_string(created["id"].get<std::int64_t>());
    // The summary is absent, not empty, so the body fails as a shape with 422 before the field
    // rules could answer 400.
    EXPECT_EQ(client.send_json("PATCH", path, {{"title", "x"}, {"contentMarkdown", ""}, {"status", "draft"}}).status, 422);
    // Sent as raw text because a json object can't hold the same key twice. All four fields are
    // present, so the repeated title is what gets refused.
    EXPECT_EQ(client.send("PATCH", path, R"({"title":"x","title":"y","summary":"","contentMarkdown":"","status":"draft"})")
                  .status,
              422);
    EXPECT_EQ(client.send("POST", "/blog/articles", "{}", "text/plain").status, 415);
    EXPECT_EQ(client.send("GET", "/blog/articles/abc").status, 400);
    // Title and status are both invalid, but a missing article is reported first.
    expect_error(client.send_json("PATCH", "/blog/articles/99999",
                                  {{"title", ""}, {"summary", ""}, {"contentMarkdown", ""}, {"status", "x"}}),
                 404, "blogArticle.notFound");
}

TEST_F(BlogArticlesTest, TwoTabsKeepEachOthersChangesAndAreToldOfTheSameOne) {
    const auto created = create(article(product, "Launch", "draft", "Short", "Body"));
    const std::string path = "/blog/articles/" + std::to_string(created["id"].get<std::int64_t>());
    // Sends a new GET on every call, so the callbacks below see the stored record and not a copy
    // from the start of the test.
    const auto view = [&] { return RouteClient::body_of(client.send("GET", path)); };
    const testing::EditedRecord blog{
        .load_fields = [&] {
            const auto read = view();
            return json{{"title", read["title"]}, {"summary", read["summary"]},
                        {"contentMarkdown", read["contentMarkdown"]}, {"status", read["status"]}};
        },
        .load_version = [&] { return view()["updatedAt"]; },
        .save = [&](const json& fields, const json& base) {
            // The version is merged into a copy of the edited fields, and its keys win if both
            // have the same one. The callbacks capture locals by reference, so the record must not
            // outlive this test body.
            json body = fields;
            body.update(base);
            return client.send_json("PATCH", path, body);
        },
        .conflict_code = "blogArticle.conflict",
    };
    testing::expect_two_tabs_keep_both(blog, "contentMarkdown", "Body from tab A", "title", "Title from tab B",
                                       "Body from tab C");
    // Each writer's summary contains its number, so the competing values differ and the stored one
    // can be traced to a writer.
    testing::expect_one_of_simultaneous_saves(blog, "summary", [](int i) { return "Summary " + std::to_string(i); });
    // The array form carries no version: a caller that loaded none (a
    // script, an older client) is written as it sends.
    const auto unversioned = client.send_json("PATCH", path, json::array({"x", "", "", "draft"}));
    // The array has four values where creation takes five, since an update carries no product id.
    ASSERT_EQ(unversioned.status, 200) << unversioned.body;
    EXPECT_EQ(RouteClient::body_of(unversioned)["title"], "x");
    // What the writer sent is refused on its own first.
    expect_error(client.send_json("PATCH", path, {{"title", " "}, {"summary", ""}, {"contentMarkdown", ""},
                                                  {"status", "draft"}, {"baseUpdatedAt", "old"}}),
                 400, "blogArticle.title.required", "title");
}

TEST_F(BlogArticlesTest, DeletionIsSoftAndFinal) {
    const auto created = create(article(product, "Doomed"));
    const auto id = created["id"].get<std::int64_t>();
    const std::string path = "/blog/articles/" + std::to_string(id);
    const auto deleted = client.send("DELETE", path);
    EXPECT_EQ(deleted.status, 204);
    EXPECT_TRUE(deleted.body.empty());
    expect_error(client.send("DELETE", path), 404, "blogArticle.notFound");
    expect_error(client.send("GET", path), 404, "blogArticle.notFound");
    // The API now answers 404 for this article, so the row is read straight from the database to
    // show that it was marked and not removed.
    auto connection = state.db->acquire();
    const auto row = db::find_row<db::BlogArticleRow>(*connection, id);
    ASSERT_TRUE(row);
    EXPECT_TRUE(row->deleted);
    // Timestamps share one fixed-width format, so comparing them as text compares them in time.
    // Equality is allowed because creation and deletion may fall in the same millisecond.
    EXPECT_GE(row->updated_at, created["updatedAt"].get<std::string>());
}

TEST_F(BlogArticlesTest, ArticlesOfDeletedProductsLoadButAreNotListed) {
    const auto other = testing::insert_product(state, {.name = "Other"});
    const auto created = create(article(other, "Orphan"));
    testing::execute_sql(state, "UPDATE project SET deleted = 1 WHERE id = ?", {other});
    // Loading by id ignores the product's deletion, while the list leaves the article out. It is
    // the only article in this database, so the total drops to 0.
    EXPECT_EQ(client.send("GET", "/blog/articles/" + std::to_string(created["id"].get<std::int64_t>())).status, 200);
    EXPECT_EQ(list("")["total"], 0);
}

TEST_F(BlogArticlesTest, ListPagesSortsFiltersAndSearches) {
    // The lower-case name matters for the product sort below: by byte value "Shop" would come
    // before "alpha".
    const auto other = testing::insert_product(state, {.name = "alpha"});
    const auto a = create(article(product, "banana", "published", "50% off"))["id"].get<std::int64_t>();
    const auto b = create(article(product, "Apple", "draft", "", "body 50 here"))["id"].get<std::int64_t>();
    const auto c = create(article(other, "cherry", "draft"))["id"].get<std::int64_t>();
    // The first two articles share a time and the third is newer, so the default order needs both
    // newest first and the tie rule.
    set_updated(a, "2026-01-01T00:00:00.000Z");
    set_updated(b, "2026-01-01T00:00:00.000Z");
    set_updated(c, "2026-02-01T00:00:00.000Z");

    auto page = list("");
    EXPECT_EQ(titles(page), (std::vector<std::string>{"cherry", "Apple", "banana"}));  // ties: higher id first
    EXPECT_EQ(page["page"], 1);
    EXPECT_EQ(page["pageSize"], 20);
    EXPECT_EQ(page["total"], 3);
    EXPECT_EQ(list("/page"), page);

    // Zero is raised to 1 for both values and 500 is cut to 100, whereas a negative page is
    // refused further down.
    page = list("?page=0&pageSize=0");
    EXPECT_EQ(page["page"], 1);
    EXPECT_EQ(page["pageSize"], 1);
    EXPECT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(list("?pageSize=500")["pageSize"], 100);
    // Page 9 at two per page starts after 16 rows, past the three that exist. That gives an empty
    // page with the full total, not an error.
    page = list("?page=9&pageSize=2");
    EXPECT_TRUE(page["items"].empty());
    EXPECT_EQ(page["total"], 3);

    EXPECT_EQ(titles(list("?sortKey=title&sortDirection=asc")), (std::vector<std::string>{"Apple", "banana", "cherry"}));
    // "cherry" belongs to "alpha" and comes before the "Shop" articles, so product names sort
    // without regard to case.
    EXPECT_EQ(titles(list("?sortKey=product&sortDirection=asc"))[0], "cherry");
    EXPECT_EQ(titles(list("?status=published")), (std::vector<std::string>{"banana"}));
    // An empty status means no filter, and a keyword of two encoded spaces below is treated the
    // same way.
    EXPECT_EQ(list("?status=")["total"], 3);
    EXPECT_EQ(titles(list("?productId=" + std::to_string(other))), (std::vector<std::string>{"cherry"}));
    EXPECT_EQ(list("?productId=424242")["total"], 0);
    EXPECT_EQ(list("?keyword=%20%20")["total"], 3);
    EXPECT_EQ(titles(list("?keyword=APPLE")), (std::vector<std::string>{"Apple"}));
    // "%" typed by the user is a LIKE wildcard: "50%" matches "50" anywhere.
    EXPECT_EQ(list("?keyword=50%25")["total"], 2);

    // Sort values must match exactly: no case folding, no trimming, and the key is "product" even
    // though the response field is called "productName".
    for (const std::string bad : {"?sortKey=Title", "?sortKey=%20title", "?sortKey=productName", "?sortDirection=DESC"}) {
        expect_error(client.send("GET", "/blog/articles" + bad), 400, "blogArticle.invalidSort");
    }
    expect_error(client.send("GET", "/blog/articles?status=Draft"), 400, "blogArticle.status.invalid");
    // The status is checked before the sort.
    expect_error(client.send("GET", "/blog/articles?status=x&sortKey=y"), 400, "blogArticle.status.invalid");
    // These fail while the query string is being parsed, so the answer is checked by its text and
    // not by an error code.
    for (const std::string bad : {"?page=-1", "?productId=abc", "?page=1&page=2"}) {
        const auto response = client.send("GET", "/blog/articles" + bad);
        EXPECT_EQ(response.status, 400) << bad;
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(response.body.rfind("Failed to deserialize query string", 0), 0u) << response.body;
    }
}

}  // namespace
}  // namespace qorva
