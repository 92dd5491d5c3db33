// Every route that reads a JSON body, on the real server program: a body
// that is JSON but not the route's record is refused by the one decoder,
// with the same plain-text 422 and the line and column of the fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using qorva::testing::HttpReply;
using qorva::testing::ServerProcess;
using qorva::testing::TempDir;
using qorva::testing::http_exchange;

// Posts JSON that does not fit to a long table of routes on one running server and compares the
// refusals. The first two tests send the same bad body to the routes in kRoutes; the last two use
// their own tables, where a row carries the body and the exact answer. Expected texts are built
// from the prefix below plus the fault and its position, so a changed word, line or column fails.
// Columns count from 1, and the position is where the reader stood when it found the fault, which
// is often the end of a value and not its start.
constexpr std::string_view kRefusal = "Failed to deserialize the JSON body into the target type: ";
// Sent with every body, so that the replies concern the JSON itself and not its declared type.
const std::vector<std::string> kJson = {"Content-Type: application/json"};

// One server process serves the whole suite, which spares a start per test. The tests can share it
// because no case expects a success: the answers are 422, or 404 for something that does not
// exist.
class JsonBodyRoutes : public ::testing::Test {
protected:
    // The directory comes first because the server is started in it.
    static void SetUpTestSuite() {
        dir = new TempDir();
        server = new ServerProcess(dir->path(), 0);
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the process must end before its directory is removed.
        delete server;
        delete dir;
    }

    // Adds the "/api/v1" prefix, so the tables list paths without it.
    static HttpReply send(const std::string& method, const std::string& path, const std::string& body) {
        return http_exchange(server->port(), method, "/api/v1" + path, body, kJson);
    }

    // Plain pointers, because the suite functions above decide when the two objects are created
    // and deleted. They are null outside that span.
    static inline TempDir* dir = nullptr;
    static inline ServerProcess* server = nullptr;
};

// One row of the route table. Most rows give two values and take the default for the third.
struct Route {
    const char* method;
    const char* path;
    // The body may be any JSON value (a tool's arguments): only a member
    // given twice does not fit it.
    bool any_value = false;
};

// Ids in the paths name nothing: the body is read before anything is looked up.
const Route kRoutes[] = {
    {"POST", "/settings/readiness/install"},
    {"POST", "/settings/model/test"},
    {"PATCH", "/settings/app"},
    {"POST", "/generation/ai-plan"},
    {"POST", "/generation/proposals/p1/apply"},
    {"POST", "/generation/drafts/d1/apply"},
    {"POST", "/generation/products/1/chapters/2/chat"},
    {"POST", "/generation/products/1/documents/2/chat"},
    {"POST", "/products"},
    {"PATCH", "/products/1"},
    {"PATCH", "/products/1/name"},
    {"PATCH", "/products/1/profile"},
    {"PUT", "/products/1/publishing-site"},
    {"PATCH", "/products/1/publishing-preferences"},
    {"PUT", "/products/1/credential"},
    {"PUT", "/products/1/related-info"},
    {"POST", "/explore/bridge/1/act"},
    {"POST", "/explore/bridge/1/reset"},
    {"POST", "/explore/bridge/1/progress"},
    {"POST", "/explore/bridge/1/edit-identifier"},
    {"POST", "/explore/bridge/1/verify"},
    {"POST", "/explore/bridge/1/screenshot"},
    {"POST", "/explore/session"},
    {"POST", "/explore/session/recording"},
    {"POST", "/explore/session/stage/continue"},
    {"PUT", "/explore/config"},
    {"POST", "/generation/products/1/chapters"},
    {"PUT", "/generation/products/1/chapters/2"},
    {"POST", "/generation/products/1/chapters/2/generate-from-recording"},
    {"POST", "/generation/products/1/chapters/2/copy"},
    {"POST", "/generation/products/1/chapter-batches"},
    {"POST", "/generation/products/1/outline/generate"},
    {"POST", "/generation/products/1/outline/versions"},
    {"POST", "/generation/products/1/outline/nodes"},
    {"POST", "/generation/products/1/outline/nodes/exclusion"},
    {"POST", "/generation/products/1/outline/nodes/reorder"},
    {"PATCH", "/generation/products/1/outline/nodes/2"},
    {"POST", "/generation/products/1/outline/nodes/2/move"},
    {"POST", "/generation/products/1/outline/nodes/2/exclusion"},
    {"POST", "/generation/products/1/outline/markers/clear"},
    {"POST", "/blog/articles"},
    {"PATCH", "/blog/articles/1"},
    {"POST", "/demo/projects"},
    {"POST", "/projects/open"},
    {"POST", "/models"},
    {"PATCH", "/models/1"},
    {"POST", "/account/email-code"},
    {"POST", "/account/login"},
    {"PATCH", "/admin/users/1"},
    {"POST", "/products/1/context/sessions"},
    {"POST", "/context/sessions/s1/tools/t1", true},
    {"POST", "/client-logs/ui"},
    {"POST", "/products/1/docs/exports"},
};

// Labels a failure with its route, since the loops run one check over the whole table.
std::string route_name(const Route& route) { return std::string(route.method) + " " + route.path; }

// A number where a record belongs names no member: the fault is placed at
// the end of the document, here on its second line.
TEST_F(JsonBodyRoutes, ANumberForTheRecordIs422WithTheDocumentsEnd) {
    for (const auto& route : kRoutes) {
        // A bare number is a valid body for such a route, so this refusal does not apply to it.
        if (route.any_value) continue;
        const HttpReply reply = send(route.method, route.path, "\n 7");
        EXPECT_EQ(reply.status, 422) << route_name(route) << "\n" << reply.body;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << route_name(route);
        // The start, the quoted value and the end are checked, but not the words between them, so
        // a route may describe what it expected in its own way.
        EXPECT_TRUE(reply.body.starts_with(kRefusal)) << route_name(route) << "\n" << reply.body;
        EXPECT_NE(reply.body.find("integer `7`"), std::string::npos) << route_name(route) << "\n" << reply.body;
        EXPECT_TRUE(reply.body.ends_with(" at line 2 column 2")) << route_name(route) << "\n" << reply.body;
    }
}

TEST_F(JsonBodyRoutes, AMemberGivenTwiceIs422WithItsPlace) {
    // On the second line the quoted name takes columns 1 to 3, so column 3 is its closing quote:
    // the repeat is reported once the name is read, before its value.
    const std::string expected = std::string(kRefusal) + "duplicate field `a` at line 2 column 3";
    for (const auto& route : kRoutes) {
        // Routes that take any value are not skipped here. The text is the same for all, although
        // "a" is not a member the records need to know.
        const HttpReply reply = send(route.method, route.path, "{\"a\":1,\n\"a\":2}");
        EXPECT_EQ(reply.status, 422) << route_name(route) << "\n" << reply.body;
        EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8") << route_name(route);
        EXPECT_EQ(reply.body, expected) << route_name(route);
    }
}

// A fault inside the record points at the member it names, on the routes
// whose readers are their own (positional arrays, aliases, nested records).
TEST_F(JsonBodyRoutes, AMisfitMemberIs422AtThatMember) {
    // Each row gives the body and the fault that must follow the common prefix. The fault opens
    // with the member's name when one member is to blame, and has no name when the array is too
    // long.
    const struct {
        const char* method;
        const char* path;
        const char* body;
        // In the object form the column is the last character of the bad value: in {"productId":
        // "1"} the value fills columns 15 to 17, hence 17. In the array form of the recording body
        // it is the bracket after it: ["yes"] ends its string at column 6, and 7 is reported.
        const char* fault;
    } cases[] = {
        {"POST", "/explore/session/recording", "{\n  \"recording\": \"yes\"\n}",
         "recording: invalid type: string \"yes\", expected a boolean at line 2 column 20"},
        {"POST", "/explore/session/recording", R"(["yes"])",
         "recording: invalid type: string \"yes\", expected a boolean at line 1 column 7"},
        {"POST", "/explore/session/recording", "[true, 1]",
         "invalid length 2, expected fewer elements in array at line 1 column 9"},
        {"POST", "/blog/articles", R"({"productId": "1"})",
         "productId: invalid type: string \"1\", expected i64 at line 1 column 17"},
        {"POST", "/account/login", R"({"email": "a@b", "code": 1})",
         "code: invalid type: integer `1`, expected a string at line 1 column 26"},
        {"POST", "/generation/products/1/outline/nodes", R"({"title": "T", "documentId": "1"})",
         "documentId: invalid type: string \"1\", expected i64 at line 1 column 32"},
        {"POST", "/explore/bridge/1/progress", R"({"stage": "agent-loop", "status": 5})",
         "status: invalid type: integer `5`, expected string or map at line 1 column 35"},
        {"POST", "/generation/drafts/d1/apply", R"({"productId": "5"})",
         "productId: invalid type: string \"5\", expected i64 at line 1 column 17"},
    };
    for (const auto& c : cases) {
        const HttpReply reply = send(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, 422) << c.path << " " << c.body;
        // Compared whole, so both the wording and the position are fixed for these routes.
        EXPECT_EQ(reply.body, std::string(kRefusal) + c.fault) << c.path << " " << c.body;
    }
}

// A record given as the array of its member values answers in the form its
// route has always had: the account, publishing and screenshot-refresh
// inputs want every member in its place and name members by position, the
// exploration bodies read their leading members as an object would be read,
// and the bridge records name a value by its place in the array.
TEST_F(JsonBodyRoutes, TheArrayFormAnswersInEachRoutesOwnWords) {
    // The same mistake reads differently by route. For [5], the email-code route says "0:" and
    // column 3, the closing bracket, while the screenshot route says "[0]:" and column 2, the
    // number itself. The length is judged differently too: the login route refuses a single
    // element as a wrong length, while the session route accepts the 1 of [1] as productId and
    // then reports nodeId as absent.
    const struct {
        const char* method;
        const char* path;
        // A null where a string is required counts as an absent member: [null] gives "missing
        // field" and not "invalid type".
        const char* body;
        // The 404 rows show that a short array was accepted: the body was read and the request got
        // as far as looking up its record.
        int status;
        // The fault of a 422, the code of any other answer.
        const char* answer;
    } cases[] = {
        {"POST", "/account/email-code", R"(["a@b","x"])", 422,
         "invalid length 2, expected struct EmailCodeInput with 1 elements at line 1 column 11"},
        {"POST", "/account/email-code", "[5]", 422, "0: invalid type: integer `5`, expected a string at line 1 column 3"},
        {"POST", "/account/email-code", "[null]", 422, "missing field `email` at line 1 column 6"},
        {"POST", "/account/login", R"(["a@b"])", 422,
         "invalid length 1, expected struct LoginInput with 2 elements at line 1 column 7"},
        {"POST", "/account/login", R"(["a@b",1])", 422,
         "1: invalid type: integer `1`, expected a string at line 1 column 9"},
        {"PATCH", "/admin/users/1", "[]", 422,
         "invalid length 0, expected struct UpdateUserInput with 1 elements at line 1 column 2"},
        {"POST", "/products/1/publishing/subdomain", "[1]", 422,
         "0: invalid type: integer `1`, expected a string at line 1 column 3"},
        {"PUT", "/products/1/publishing/custom-domain", R"(["a","b"])", 422,
         "invalid length 2, expected struct BindCustomDomainInput with 1 elements at line 1 column 9"},
        {"POST", "/products/1/publishing/releases", "[]", 422,
         "invalid length 0, expected struct StartReleaseInput with 2 elements at line 1 column 2"},
        // The release's prefix alone may be left out.
        {"POST", "/products/1/publishing/releases", R"(["id"])", 404, "docs.exportNotFound"},
        {"POST", "/products/1/publishing/releases", R"(["id",5])", 422,
         "1: invalid type: integer `5`, expected a string at line 1 column 8"},
        {"POST", "/products/1/publishing/releases", R"(["id","p","x"])", 422,
         "invalid length 3, expected struct StartReleaseInput with 2 elements at line 1 column 14"},
        {"POST", "/products/1/screenshot-refreshes", "[]", 422,
         "invalid length 0, expected struct ScreenshotRefreshStartInput with 2 elements at line 1 column 2"},
        // A flag left out reads as false.
        {"POST", "/products/1/screenshot-refreshes", R"(["en"])", 404, "product.notFound"},
        {"POST", "/products/1/screenshot-refreshes", R"(["en",1])", 422,
         "1: invalid type: integer `1`, expected a boolean at line 1 column 8"},
        {"POST", "/products/1/screenshot-refreshes", R"(["en",true,3])", 422,
         "invalid length 3, expected struct ScreenshotRefreshStartInput with 2 elements at line 1 column 13"},
        {"POST", "/products/1/screenshot-refreshes/j1/dismiss-failures", "[[1]]", 422,
         "0[0]: invalid type: integer `1`, expected a string at line 1 column 5"},
        {"POST", "/products/1/screenshot-refreshes/j1/dismiss-failures", "[[],2]", 422,
         "invalid length 2, expected struct ScreenshotRefreshDismissInput with 1 elements at line 1 column 6"},
        {"POST", "/explore/session", "[]", 422, "missing field `productId` at line 1 column 2"},
        {"POST", "/explore/session", "[1]", 422, "missing field `nodeId` at line 1 column 3"},
        {"POST", "/explore/session/recording", "[]", 422, "missing field `recording` at line 1 column 2"},
        {"PUT", "/explore/config", "[]", 422, "missing field `productId` at line 1 column 2"},
        {"POST", "/explore/bridge/1/reset", R"(["u",5])", 422,
         "[1]: invalid type: integer `5`, expected a string at line 1 column 6"},
        {"POST", "/explore/bridge/1/progress", R"(["s",5])", 422,
         "[0]: unknown variant `s`, expected one of `ui-draft`, `ui-implementation`, `help-document`, `agent-loop`, "
         "`completed` at line 1 column 4"},
        {"POST", "/explore/bridge/1/screenshot", "[5]", 422,
         "[0]: invalid type: integer `5`, expected a boolean at line 1 column 2"},
    };
    for (const auto& c : cases) {
        const HttpReply reply = send(c.method, c.path, c.body);
        // The body is part of the label because several rows share a method and a path.
        const std::string name = std::string(c.method) + " " + c.path + " " + c.body;
        EXPECT_EQ(reply.status, c.status) << name << "\n" << reply.body;
        // A 422 is plain text and is compared whole. The other answers are JSON, of which only the
        // code is compared.
        if (c.status == 422) {
            EXPECT_EQ(reply.body, std::string(kRefusal) + c.answer) << name;
        } else {
            // value() gives an empty string for an object without a code, so the comparison fails
            // and shows the body.
            EXPECT_EQ(parse_json_strict(reply.body).value("code", ""), c.answer) << name << "\n" << reply.body;
        }
    }
}

}  // namespace
}  // namespace qorva
