// The real server program against the fake cloud platform: the remote name
// check of product creation (waiting the platform's whole bound) and the
// language sibling's published site.
#include <gtest/gtest.h>

#include <chrono>

#include "db/pool.hpp"
#include "fakes/fake_platform_client.hpp"
#include "services/llm/outbound_http.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakePlatform;
using testing::PlatformStep;
using testing::ServerProcess;

// Drives a running server process over HTTP while a fake platform plays the cloud side, so a test
// can decide what the server hears from it. A test scripts the platform's answer first, then sends
// the product request that makes the server ask for it, and then compares the reply with the
// stored products and with the requests the platform recorded. The fixture shares one server
// between the steps of a test. The timing test starts its own servers because it needs shortened
// bounds.
constexpr const char* kNameCheck = "/api/v1/client/projects/name-availability";

// One client, kept in a static, serves the calls of this file. The proof header comes from the
// server under test, so a reply belongs to that process. A null body sends neither content nor
// Content-Type, which is how the GET calls use it.
OutboundResponse call(const ServerProcess& server, const std::string& method, const std::string& path,
                      const json& body = nullptr) {
    static OutboundHttpClient client;
    OutboundRequest request;
    request.method = method;
    request.url = server.base_url() + path;
    request.headers.emplace_back("X-Qorva-Proof", server.interface_proof());
    if (!body.is_null()) {
        request.body = body.dump();
        request.headers.emplace_back("Content-Type", "application/json");
    }
    return client.send(request);
}

// Entries of extra replace the defaults of the same key: passing documentLanguage "en" turns the
// zh-CN product into an English one, while the other fields stay valid.
json product_body(const std::string& name, json extra = json::object()) {
    json body = {{"name", name}, {"environment", "local"}, {"documentLanguage", "zh-CN"}, {"accessUrl", "https://a.example"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
    return body;
}

// Members are destroyed in reverse order, so the server goes before the platform it talks to and
// the folder it writes in. Keep server_ declared last.
class ProductsOnPlatform : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<ServerProcess>(dir_.path(), 0,
                                                  std::map<std::string, std::string>{{"QORVA_PLATFORM_URL", platform_.base_url()}});
        // A fatal failure in SetUp keeps the test body from running, so no request goes to a
        // server that did not come up. Its stderr then explains why.
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
    }
    // Must run before the request that triggers the check. The raw text exists for replies that
    // are not JSON; repeat keeps one answer in place for several creations.
    void answer_name_check(json body, int status = 200, bool repeat = false, std::string raw = {}) {
        PlatformStep step;
        step.path = kNameCheck;
        step.method = "GET";
        step.status = status;
        step.body = std::move(body);
        step.raw_body = std::move(raw);
        step.repeat = repeat;
        platform_.script(step);
    }
    // The field is compared as an optional, so leaving it out is a check too: a reply that names a
    // field fails where none was expected.
    void expect_error(const OutboundResponse& reply, int status, const std::string& code,
                      std::optional<std::string> field = std::nullopt) const {
        EXPECT_EQ(reply.status, status) << reply.body;
        const auto body = json::parse(reply.body);
        EXPECT_EQ(body["code"], code);
        EXPECT_EQ(body.contains("field") ? std::optional<std::string>(body["field"]) : std::nullopt, field);
    }
    std::size_t product_count() const { return json::parse(call(*server_, "GET", "/products").body).size(); }
    // Writes straight into the SQLite file that the running server uses, to set columns that the
    // requests of this test do not set.
    void sql(const std::string& text, const std::vector<db::DbValue>& params) const {
        auto pool = db::Pool::open(dir_ / "data" / "qorva.sqlite");
        pool->acquire()->execute(text, params);
    }

    testing::TempDir dir_;
    FakePlatform platform_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ProductsOnPlatform, RemoteNameCheckDecidesAndRefusalsStoreNothing) {
    answer_name_check({{"available", true}});
    const auto created = call(*server_, "POST", "/products", product_body("shop_app"));
    ASSERT_EQ(created.status, 201) << created.body;
    const auto checks = platform_.requests_to(kNameCheck);
    ASSERT_EQ(checks.size(), 1u);
    // The text from the question mark on is compared still encoded. The underscore travels as %5F,
    // its ASCII code in hex; comparing a decoded name would hide a change of encoding.
    EXPECT_EQ(checks[0]["target"].get<std::string>().substr(checks[0]["target"].get<std::string>().find('?')),
              "?name=shop%5Fapp");
    EXPECT_EQ(checks[0]["signature"], "valid");
    EXPECT_EQ(platform_.registrations(), 1);

    answer_name_check({{"available", false}});
    expect_error(call(*server_, "POST", "/products", product_body("Taken")), 409, "product.name.taken", "name");
    // Status 200 alone is not a yes. Text that does not parse, and below it an object without
    // "available", both end as 502 and not as a free or a taken name.
    answer_name_check(nullptr, 200, false, "<html>garbled</html>");
    expect_error(call(*server_, "POST", "/products", product_body("Garbled")), 502, "platform.unreachable");
    answer_name_check({{"free", true}});
    expect_error(call(*server_, "POST", "/products", product_body("Missing")), 502, "platform.unreachable");
    answer_name_check({{"code", "x"}, {"message", "no"}}, 403);
    expect_error(call(*server_, "POST", "/products", product_body("Forbidden")), 403, "platform.forbidden");
    EXPECT_EQ(product_count(), 1u);
    // Counts folder entries up to the end iterator. The one left belongs to shop_app, so the four
    // refusals made no folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "data" / ".qorva-projects"), {}), 1);

    // The local rules refuse before anything is sent.
    const auto sent = platform_.requests_to(kNameCheck).size();
    expect_error(call(*server_, "POST", "/products", product_body("shop-app")), 400, "product.name.invalid", "name");
    // Differs from the stored shop_app only in case. The reply equals the platform's own refusal
    // of a taken name, so the unchanged request count below is what shows that the decision was
    // local.
    expect_error(call(*server_, "POST", "/products", product_body("SHOP_APP")), 409, "product.name.taken", "name");
    EXPECT_EQ(platform_.requests_to(kNameCheck).size(), sent);
}

TEST_F(ProductsOnPlatform, AlternateAddressComesFromTheSiblingsServingSite) {
    // Two creations follow and each asks the platform, so a single-use answer would not be enough.
    answer_name_check({{"available", true}}, 200, true);
    const fs::path docs = dir_ / "site" / "qorva-docs";
    fs::create_directories(docs);
    const auto cn = json::parse(call(*server_, "POST", "/products", product_body("Shop", {{"rootPath", docs.string()}})).body);
    const auto en = json::parse(call(*server_, "POST", "/products",
                                     product_body("ShopEn", {{"rootPath", docs.string()}, {"documentLanguage", "en"}}))
                                    .body);
    const std::string route = "/products/" + std::to_string(cn["id"].get<std::int64_t>()) + "/language-alternate-url";
    // The platform knows the sibling by its publicId, while the local route above uses the numeric
    // id of the Chinese product.
    const std::string project = "/projects/project-" + en["publicId"].get<std::string>();

    const json subdomain = {{"projectId", "p"}, {"prefix", "en"}, {"fullDomain", "en.docs.example"}, {"cnameTarget", "c"},
                            {"status", "ready"}, {"activeReleaseId", 7}, {"createdAt", "c"}, {"updatedAt", "u"}};
    // A custom domain counts as serving with status "active", a subdomain with "ready".
    const json custom = {{"projectId", "p"}, {"hostname", "docs.en.example"}, {"kind", "cname"}, {"status", "active"},
                         {"dnsRecords", json::array()}, {"httpsUrl", "https://docs.en.example/"},
                         {"createdAt", "c"}, {"updatedAt", "u"}};
    const auto answer = [&](const std::string& tail, json body, int delay_ms = 0) {
        PlatformStep step;
        step.path = project + tail;
        step.method = "GET";
        step.body = std::move(body);
        step.delay_ms = delay_ms;
        platform_.script(step);
    };

    answer("/subdomain", subdomain);
    answer("/custom-domain", custom);
    EXPECT_EQ(call(*server_, "GET", route).body, "\"https://en.docs.example\"");

    // A subdomain that is still pending is passed over for the custom domain, whose address comes
    // back without the slash that httpsUrl ends in.
    json pending = subdomain;
    pending["status"] = "pending";
    answer("/subdomain", pending);
    answer("/custom-domain", custom);
    EXPECT_EQ(call(*server_, "GET", route).body, "\"https://docs.en.example\"");

    answer("/subdomain", nullptr);
    answer("/custom-domain", nullptr);
    EXPECT_EQ(call(*server_, "GET", route).body, "null");

    // Reads slower than four seconds count as not serving (waited for, the
    // subdomain would answer); the cached values decide.
    sql("UPDATE project SET published_subdomain = 'cached.example', published_custom_domain = 'custom.example', "
        "published_domain_preference = 'custom' WHERE id = ?",
        {en["id"].get<std::int64_t>()});
    // The live and the cached hosts all differ, so the answer shows which source was used:
    // en.docs.example would mean that the slow read had been waited for.
    answer("/subdomain", subdomain, 6000);
    answer("/custom-domain", custom, 6000);
    EXPECT_EQ(call(*server_, "GET", route).body, "\"https://custom.example\"");
}

// The creation dialog waits on the platform's name check for the platform's
// whole bound, like every other platform call: a platform that answers late
// (past the first-byte wait of other calls) is answered and the product made;
// one that has not answered by the whole bound ends the creation with the
// platform's error, and no product is stored.
TEST(ProductNameCheck, TheCheckWaitsThePlatformsWholeBound) {
    struct Case {
        const char* name;
        int answer_after_ms;
        bool created;
    };
    // The whole bound shortened to 8 s; the first-byte wait of other calls is 3 s.
    constexpr auto kWhole = 8000ms;
    // 5000 ms lies between the 3000 ms first-byte wait and the 8000 ms bound, so a check cut at
    // the first-byte wait fails the first case. 20000 ms lies far past both.
    for (const Case c : {Case{"slow_but_answers", 5000, true}, Case{"never_answers", 20000, false}}) {
        SCOPED_TRACE(c.name);
        // A new folder and server per case let the stored count start from zero.
        testing::TempDir dir;
        FakePlatform platform;
        ServerProcess server(dir.path(), 0,
                                      {{"QORVA_PLATFORM_URL", platform.base_url()},
                                       {"QORVA_TEST_PLATFORM_TIMEOUTS_MS",
                                        "first_byte=3000,whole=" + std::to_string(kWhole.count())}});
        ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
        PlatformStep step;
        step.path = kNameCheck;
        step.method = "GET";
        step.body = {{"available", true}};
        step.delay_ms = c.answer_after_ms;
        platform.script(step);

        // The steady clock cannot be set back or forward during the wait, so the measured time
        // holds.
        const auto started = std::chrono::steady_clock::now();
        const auto created = call(server, "POST", "/products",
                                  {{"name", c.name}, {"environment", "local"}, {"documentLanguage", "en"},
                                   {"accessUrl", "https://a.example"}});
        const auto took = std::chrono::steady_clock::now() - started;
        const auto stored = json::parse(call(server, "GET", "/products").body).size();
        if (c.created) {
            EXPECT_EQ(created.status, 201) << "a late answer is an answer: " << created.body;
            EXPECT_EQ(stored, 1u);
        } else {
            EXPECT_GE(created.status, 500) << created.body;
            // The slack allows 7500 ms and more. Giving up at the first-byte wait would take about
            // 3000 ms and fail.
            EXPECT_GE(took, kWhole - 500ms) << "given up before the whole bound";
            EXPECT_EQ(stored, 0u) << "a product was stored";
        }
    }
}

}  // namespace
}  // namespace qorva
