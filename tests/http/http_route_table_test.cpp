/*
 * Fills route tables with handlers that answer their own names, looks paths up and runs the
 * matched handler to see which route won. A match also carries the decoded parameters, the body
 * limit, the gate, the allowed methods and the interface mark, which the tests read directly. The
 * fixture's table is built anew for each test, so routes and marks added in one do not reach
 * another. Wrong registrations throw std::logic_error, while a lookup that finds nothing reports
 * it through its kind.
 */
#include <gtest/gtest.h>

#include <map>

#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "http/route_table.hpp"

namespace qorva {
namespace {

// A handler that answers with its own name, so a match shows which route won.
Handler named(std::string name) {
    // The name is captured by value because the handler outlives this call; a reference would
    // dangle.
    return [name](const AppState&, HttpRequest&) { return HttpResponse::text(200, name); };
}

// The handler is dereferenced unchecked, so callers must first make sure that the kind is Handler.
// The parameters are copied into the request, as the handler sees only that.
std::string run(const RouteMatch& match) {
    AppState state;
    HttpRequest request;
    request.path_params = match.params;
    return (*match.handler)(state, request).body;
}

class RouteTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Parameters registered before the literals they must lose to.
        table.get("/products/{id}", named("product"));
        table.patch("/products/{id}", named("patch-product"));
        table.get("/products/page", named("page"));
        // Patterns that share a place must give its parameter the same name, here {id}; another
        // name there throws on registration.
        table.get("/products/{id}/clones/{job_id}", named("clone"));
        table.get("/products/{id}/clones/latest", named("latest-clone"));
        table.post("/generation/products/{id}/outline/nodes/{node_id}", named("node"));
        table.post("/generation/products/{id}/outline/nodes/reorder", named("reorder"));
        table.get("/files/{*path}", named("tail"));
        table.get("/files/special", named("special"));
        table.post("/client-logs/ui", named("logs"), {.body_limit = 1024 * 1024});
        // A mount answers its own path and the paths below it, whatever the method. A route
        // registered in full below it, like the next one, still wins.
        table.mount("/explore/mcp", named("mcp"));
        table.post("/explore/mcp/document", named("mcp-document"));
        // With a fallback set, an unknown path also yields the kind Handler, so only the answered
        // name tells it from a real route.
        table.set_fallback(named("fallback"));
    }
    RouteTable table;
};

TEST_F(RouteTableTest, LiteralsWinOverParametersWhateverTheOrder) {
    struct Case {
        const char* method;
        const char* path;
        const char* expected;
    };
    // In /products/12/clones/latest, {id} takes 12 and the literal "latest" then beats {job_id},
    // which gets the 7 of the next case. HEAD is served by the GET route. Neither a parameter nor
    // a tail matches an empty rest, so /products/ and /files/ fall through. A mount compares whole
    // segments: /explore/mcpx is not below /explore/mcp.
    const Case cases[] = {
        {"GET", "/products/page", "page"},
        {"GET", "/products/12", "product"},
        {"GET", "/products/12/clones/latest", "latest-clone"},
        {"GET", "/products/12/clones/7", "clone"},
        {"POST", "/generation/products/3/outline/nodes/reorder", "reorder"},
        {"POST", "/generation/products/3/outline/nodes/n-1", "node"},
        {"GET", "/files/special", "special"},
        {"GET", "/files/a/b.md", "tail"},
        {"HEAD", "/products/page", "page"},
        {"DELETE", "/explore/mcp", "mcp"},
        {"GET", "/explore/mcp/session/x", "mcp"},
        {"POST", "/explore/mcp/document", "mcp-document"},
        {"GET", "/heath", "fallback"},
        {"GET", "/products", "fallback"},
        {"GET", "/products/", "fallback"},
        {"GET", "/files/", "fallback"},
        {"GET", "", "fallback"},
        {"GET", "/explore/mcpx", "fallback"},
    };
    for (const auto& c : cases) {
        const auto match = table.match(c.method, c.path);
        ASSERT_EQ(match.kind, RouteMatch::Kind::Handler) << c.method << " " << c.path;
        EXPECT_EQ(run(match), c.expected) << c.method << " " << c.path;
    }
}

TEST_F(RouteTableTest, ParametersAreDecodedAndTailKeepsSlashes) {
    auto match = table.match("GET", "/products/a%20b/clones/9");
    EXPECT_EQ(match.params.at("id"), "a b");
    EXPECT_EQ(match.params.at("job_id"), "9");
    // The encoded slash is decoded too, so a handler gets the same value for a%2Fb.md as for
    // a/b.md.
    match = table.match("GET", "/files/chapters/a%2Fb.md");
    EXPECT_EQ(match.params.at("path"), "chapters/a/b.md");
}

TEST_F(RouteTableTest, KnownPathWithForeignMethodAnswersMethodNotAllowed) {
    const auto match = table.match("DELETE", "/products/page");
    EXPECT_EQ(match.kind, RouteMatch::Kind::MethodNotAllowed);
    // PATCH is missing although /products/{id} would fit this path as well: the list comes from
    // the literal route alone. The fixture's fallback does not step in for a known path.
    EXPECT_EQ(match.allow, "GET,HEAD");
    const auto product = table.match("POST", "/products/5");
    EXPECT_EQ(product.kind, RouteMatch::Kind::MethodNotAllowed);
    // HEAD is listed along with GET though nobody registered it.
    EXPECT_EQ(product.allow, "GET,HEAD,PATCH");
}

TEST_F(RouteTableTest, BodyLimitIsPerPathWithTwoMebibyteDefault) {
    EXPECT_EQ(table.match("POST", "/client-logs/ui").body_limit, 1024u * 1024u);
    EXPECT_EQ(table.match("GET", "/products/1").body_limit, kDefaultBodyLimit);
    EXPECT_EQ(kDefaultBodyLimit, 2097152u);
}

// A gated method carries its gate, the other methods of the path none; the
// gate names one place for every spelling of one id, and none for a value
// that is no id.
TEST(RouteTableGates, AGateCoversItsMethodAndNamesOnePlaceAnId) {
    RouteTable table;
    const auto gate = gate_by_id("docs", "id", "docs.folderBusy");
    table.get("/products/{id}/chapters", named("read"), {.gate = gate});
    table.post("/products/{id}/chapters", named("start"));
    const auto read = table.match("GET", "/products/7/chapters");
    // The match points at the very gate that was registered. ASSERT stops here on null, since the
    // next line dereferences it.
    ASSERT_EQ(read.gate, gate.get());
    EXPECT_EQ(read.gate->busy_code, "docs.folderBusy");
    EXPECT_EQ(table.match("HEAD", "/products/7/chapters").gate, gate.get());
    EXPECT_EQ(table.match("POST", "/products/7/chapters").gate, nullptr);

    // The id is read as a signed 64-bit number and written back after the prefix, so "+07" becomes
    // 7 and shares "docs:7" with "7". The largest such number still fits; twenty nines overflow
    // and name no place. A blank, a lone or doubled sign or a stray letter also gives none.
    const struct {
        const char* id;
        std::optional<std::string> place;
    } cases[] = {
        {"7", "docs:7"},           {"+07", "docs:7"},        {"-3", "docs:-3"},      {"0", "docs:0"},
        {"9223372036854775807", "docs:9223372036854775807"}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt},        {"+", std::nullopt},      {"7a", std::nullopt},   {"a7", std::nullopt},
        {" 7", std::nullopt},      {"--7", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gate->key(AppState{}, {{"id", c.id}}, ""), c.place) << "'" << c.id << "'";
    }
    EXPECT_EQ(gate->key(AppState{}, {{"product_id", "7"}}, ""), std::nullopt) << "another parameter";
}

TEST(RouteTableErrors, DuplicateAndMalformedRegistrationsThrow) {
    RouteTable table;
    table.get("/a/{id}", named("a"));
    EXPECT_THROW(table.get("/a/{id}", named("again")), std::logic_error);
    // The whole pattern is new, but its second segment is already known as {id}, so another name
    // is refused.
    EXPECT_THROW(table.get("/a/{other}/x", named("b")), std::logic_error);
    EXPECT_THROW(table.get("no-slash", named("c")), std::logic_error);
    // A tail takes the rest of the path, so nothing may follow it.
    EXPECT_THROW(table.get("/t/{*rest}/more", named("d")), std::logic_error);
}

// Every method but GET starts work unless its route says otherwise; a GET
// starts none unless marked. The mark covers one method of one path (and
// HEAD with its GET); naming a route that was never registered is a mistake
// in the list, found at start.
TEST_F(RouteTableTest, InterfaceOnlyMarksOneMethodOfOnePath) {
    // The route must be registered before it is marked, and is named by its pattern, not by a path
    // that matches it.
    table.mark_interface_only("GET", "/products/{id}");
    table.get("/work", named("work"), {.interface_only = true});
    table.post("/own-token", named("own-token"), {.interface_only = false});
    EXPECT_TRUE(table.match("GET", "/products/7").interface_only);
    EXPECT_TRUE(table.match("HEAD", "/products/7").interface_only);
    EXPECT_TRUE(table.match("GET", "/work").interface_only);
    EXPECT_TRUE(table.match("PATCH", "/products/7").interface_only);
    EXPECT_TRUE(table.match("POST", "/generation/products/1/outline/nodes/reorder").interface_only);
    EXPECT_TRUE(table.match("POST", "/explore/mcp").interface_only) << "a mount takes changes";
    EXPECT_FALSE(table.match("POST", "/own-token").interface_only);
    // /products/{id} would fit this path too, but the literal is a route of its own and stays
    // unmarked.
    EXPECT_FALSE(table.match("GET", "/products/page").interface_only);
    EXPECT_FALSE(table.match("GET", "/products/7/clones/latest").interface_only);
    EXPECT_THROW(table.mark_interface_only("GET", "/no/such/route"), std::logic_error);
    // The path is known but has no DELETE; method and pattern must both match a registered route.
    EXPECT_THROW(table.mark_interface_only("DELETE", "/products/{id}"), std::logic_error);
}

// The listing names every route as registered, mounts as "*", with its mark.
TEST_F(RouteTableTest, ListsEveryRouteWithItsPatternAndMark) {
    std::map<std::string, bool> listed;
    for (const auto& route : table.routes()) listed[route.method + " " + route.pattern] = route.interface_only;
    const std::map<std::string, bool> some = {
        {"GET /products/{id}", false},
        {"PATCH /products/{id}", true},
        {"GET /products/{id}/clones/{job_id}", false},
        {"POST /generation/products/{id}/outline/nodes/reorder", true},
        {"GET /files/{*path}", false},
        {"* /explore/mcp", true},
        {"POST /client-logs/ui", true},
    };
    for (const auto& [name, mark] : some) {
        // ASSERT matters here: listed[name] would insert false for a missing route, and an
        // expected false would then pass unnoticed.
        ASSERT_TRUE(listed.contains(name)) << name;
        EXPECT_EQ(listed[name], mark) << name;
    }
    // Mounts are left out by their "* " prefix. SetUp registers eleven other routes, so a listing
    // that drops one fails.
    std::size_t handlers = 0;
    for (const auto& [name, mark] : listed) handlers += name.starts_with("* ") ? 0 : 1;
    EXPECT_GE(handlers, 11u);
}

TEST(RouteTableErrors, NoFallbackMeansNotFound) {
    RouteTable table;
    // Without a fallback the kind itself says that nothing matched, and there is no handler to
    // run.
    EXPECT_EQ(table.match("GET", "/x").kind, RouteMatch::Kind::NotFound);
}

TEST(ApiNotFound, AnswersHttpNotFound) {
    AppState state;
    HttpRequest request;
    try {
        // The handler answers by throwing, so returning normally is the failure. The body is
        // compared as text, which fixes the order of its members too.
        api_not_found(state, request);
        FAIL() << "expected an ApiError";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.body(), R"({"code":"http.notFound","message":"HTTP not found."})");
    }
}

}  // namespace
}  // namespace qorva
