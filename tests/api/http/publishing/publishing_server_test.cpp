// Publishing through the real server program against the fake platform:
// releases of a finished docs export (the fake runner builds it), publish
// jobs followed over the WebSocket, site deployments, the product's domains,
// the withdrawal and the platform's failures as the client sees them.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/row.hpp"
#include "fakes/fake_platform_client.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "tests/api/ws/ws_client.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using std::chrono::milliseconds;
using testing::FakePlatform;
using testing::HttpReply;
using testing::PlatformStep;
using testing::TempDir;
using testing::WsTestClient;

// The interval the server is told to poll at unless a test passes another. Tests compare arrival
// times with it and sleep for several intervals to show that polling has stopped.
constexpr int kPollMs = 300;

// Most values are filler. There is no activatedAt here, which lets the release test check that the
// server reports the absent field as null.
json release_json(std::uint64_t id, const std::string& subdomain) {
    return {{"id", id},           {"projectId", "p"},    {"subdomain", subdomain}, {"objectPrefix", "o"},
            {"manifestSha256", "m"}, {"status", "uploaded"}, {"createdAt", "c"}};
}

// The release id is fixed at 11 whatever release the job is paired with: job 22 below comes with
// release 12 and still says 11. Only the job id and the status matter to the tests.
json job_json(std::uint64_t id, const std::string& status) {
    return {{"id", id},       {"releaseId", 11}, {"kind", "publish"}, {"stage", "upload"}, {"status", status},
            {"retryable", false}, {"createdAt", "c"}, {"updatedAt", "u"}};
}

// The active release is null unless given, because a ready subdomain counts as published only when
// it has one; the caching test relies on both forms.
json subdomain_json(const std::string& status, const std::string& full_domain, json active_release = nullptr) {
    return {{"projectId", "p"},   {"prefix", "acme"}, {"fullDomain", full_domain}, {"cnameTarget", "edge.test"},
            {"status", status},   {"activeReleaseId", active_release}, {"createdAt", "c"}, {"updatedAt", "u"}};
}

// The one DNS record leaves out its note, so the binding test can check that the server fills in
// null. json::array keeps the single record a list of one, where bare braces could be read as
// something else.
json custom_domain_json(const std::string& status, const std::string& hostname) {
    json certificate = nullptr;
    // Only an active binding carries a certificate; for the other statuses the field stays an
    // explicit null.
    if (status == "active") certificate = {{"status", "issued"}, {"renewalDue", false}};
    return {{"projectId", "p"},
            {"hostname", hostname},
            {"kind", "cname"},
            {"status", status},
            {"dnsRecords", json::array({{{"recordType", "CNAME"}, {"host", "docs"}, {"value", "edge.test"}, {"ttl", 300}}})},
            {"certificate", certificate},
            {"createdAt", "c"},
            {"updatedAt", "u"}};
}

// Apart from the id and the address the values are arbitrary, but the deployment test compares the
// whole object, so each of them has to come through the server unchanged.
json site_json(const std::string& site_id, const std::string& url) {
    return {{"siteId", site_id}, {"releaseId", 5}, {"url", url}, {"path", "/"}, {"fileCount", 3}, {"releasedAt", "t"}};
}

// Thirty characters are the six of "qorva-" and 24 lowercase hex digits; uppercase digits are
// refused. Searching backwards from position 0 can match only at the start, which makes rfind a
// prefix test.
bool is_boundary(const std::string& text) {
    if (text.size() != 30 || text.rfind("qorva-", 0) != 0) return false;
    for (std::size_t i = 6; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])) && (text[i] < 'a' || text[i] > 'f')) return false;
    }
    return true;
}

// Escapes everything but letters, digits, hyphen and underscore, byte by byte: two blanks become
// "%20%20" and an o with umlaut in UTF-8 becomes "%C3%B6". The casts keep bytes above 127 from
// turning negative.
std::string query_text(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
            out += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            out += escaped;
        }
    }
    return out;
}

// Keeps the order in which the parts arrived, so comparing the list checks the order of the form
// fields as well as their presence.
std::vector<std::string> part_names(const json& request) {
    std::vector<std::string> names;
    for (const auto& part : request["multipart"]["parts"]) names.push_back(part["name"]);
    return names;
}

// Sets up a database with three products, then leaves it to each test to start the server as a
// separate process. Since the server shares no memory with the test, its effects are read from its
// HTTP replies, its WebSocket events, the requests the fake platform recorded, and the database
// and log files. Platform answers have to be scripted before the request or poll that needs them.
class PublishingServer : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_text_file(dir_ / "runner/runner.js", "// the fake runner ignores it\n");
        fs::create_directories(dir_ / "data");
        auto pool = db::connect_database(database());
        // The tables must exist before the products are inserted, and both are done before any
        // server opens the file.
        db::apply_pending_migrations(*pool);
        product_ = add_product(*pool, "Acme Docs");
        other_ = add_product(*pool, "Other Docs");
        // Exports of this product stay running, which gives the tests an unfinished export without
        // a race against the runner.
        hanging_ = add_product(*pool, "Acme [hang]");
    }

    fs::path database() const { return dir_ / "data/qorva.sqlite"; }

    // Writes the smallest tree an export is built from here: a start page, a sidebar and the
    // chapter the sidebar links to. The name keeps the trees of different products apart.
    fs::path docs_tree(const std::string& name) {
        const fs::path docs = dir_ / name / "docs";
        testing::write_text_file(docs / "README.md", "# Acme\n\nWelcome.\n");
        testing::write_text_file(docs / "_sidebar.md", "* [Intro](chapters/1.md)\n");
        testing::write_text_file(docs / "chapters/1.md", "# Intro\n");
        return docs;
    }

    // The name doubles as the title, and the language "en" comes back later in the upload form and
    // in the idempotency keys, so changing either here changes what those tests expect.
    std::int64_t add_product(db::Pool& pool, const std::string& name) {
        db::ProductRow row;
        row.name = name;
        row.title = name;
        row.document_language = "en";
        row.document_theme = "light";
        // Counts up before use, so the trees are called p1, p2 and p3 in the order the products
        // are added.
        row.docs_path = docs_tree("p" + std::to_string(++products_)).string();
        row.project_type = "web";
        row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
        return qorva::testing::insert_product_row(pool, row);
    }

    // Opens the database afresh on each call and so sees what the running server has committed.
    // The result is a copy, which lets a test hold a row from before and compare it with a later
    // one. The product must exist, as the lookup is dereferenced unchecked.
    db::ProductRow row(std::int64_t id) {
        auto pool = db::connect_database(database());
        auto connection = pool->acquire();
        return *db::find_row<db::ProductRow>(*connection, db::DbValue(id));
    }

    // Called by the tests and not by SetUp, because some of them change the product row first or
    // need no platform or another interval. A failed assertion in here ends only this function,
    // not the calling test.
    void start(bool with_platform = true, int poll_ms = kPollMs) {
        // Naming the fake runner as the Node program makes exports run it in place of the real
        // one. The interval is handed over as text.
        std::map<std::string, std::string> env{
            {"PATH", "/usr/local/bin:/usr/bin:/bin"},
            {"QORVA_DATABASE_PATH", database().string()},
            {"QORVA_NODE_BIN", testing::built_program("tests/services/exploration/fake_runner").string()},
            {"QORVA_AGENT_QORVA_ROOT", (dir_ / "runner").string()},
            {"QORVA_PUBLISHING_POLL_MS", std::to_string(poll_ms)},
        };
        // Left out altogether when a test wants a server without a platform.
        if (with_platform) env["QORVA_PLATFORM_URL"] = platform_.base_url();
        server_ = std::make_unique<testing::ServerProcess>(dir_.path(), 0, env);
        ASSERT_TRUE(server_->wait_until_serving()) << server_->stderr_text();
    }

    // The headers come by value so that the content type can be added, which happens only when
    // there is a body.
    HttpReply request(const std::string& method, const std::string& target, const std::string& body = {},
                      std::vector<std::string> headers = {}) {
        if (!body.empty()) headers.push_back("Content-Type: application/json");
        try {
            return testing::http_exchange(server_->port(), method, "/api/v1" + target, body, headers);
        } catch (const std::exception&) {
            // Without the server's own output, a crash would show up as nothing more than a broken
            // connection. The exception is passed on because there is no reply to return.
            ADD_FAILURE() << method << " " << target << " got no answer; the server said:\n" << server_->stderr_text();
            throw;
        }
    }

    static std::string product_path(std::int64_t id) { return "/products/" + std::to_string(id); }

    // A finished (or, for the hanging product, running) export built for `base_path`.
    std::string export_for(std::int64_t product, const std::string& base_path, bool wait = true) {
        const auto started = request("POST", product_path(product) + "/docs/exports",
                                     json{{"language", "en"}, {"basePath", base_path}}.dump());
        EXPECT_EQ(started.status, 202) << started.body;
        const std::string id = json::parse(started.body)["id"];
        // With wait off the body never runs and the id is returned at once, while the export is
        // still going. Otherwise 600 rounds of 50 ms give the export at least half a minute.
        for (int i = 0; wait && i < 600; ++i) {
            const json job = json::parse(request("GET", product_path(product) + "/docs/exports/" + id).body);
            if (job["status"] == "succeeded") return id;
            EXPECT_NE(job["status"], "failed") << job.dump();
            std::this_thread::sleep_for(milliseconds(50));
        }
        // Reached without waiting, where it holds, or after the rounds ran out, where it reports
        // the timeout.
        EXPECT_FALSE(wait) << "export did not finish";
        return id;
    }

    static void expect_error(const HttpReply& reply, int status, const std::string& code, const std::string& context) {
        EXPECT_EQ(reply.status, status) << context << ": " << reply.body;
        // A reply with another status may not be JSON at all, so its body is not parsed.
        if (reply.status != status) return;
        const json body = json::parse(reply.body);
        EXPECT_EQ(body["code"], code) << context;
    }

    // Events of `type` until `done` says the last one settles it.
    static std::vector<json> events_until(WsTestClient& client, const std::string& type,
                                          const std::function<bool(const json&)>& done) {
        // The settling event is part of the result. Messages of other types are read off the
        // socket and lost, so a test that needs two types has to ask for them in the order they
        // arrive. When no fitting event comes, the loop ends by the exception read_text throws.
        std::vector<json> seen;
        for (;;) {
            const json message = json::parse(client.read_text());
            if (message["type"] != type) continue;
            seen.push_back(message);
            if (done(message)) return seen;
        }
    }

    // Members are destroyed in reverse order, so the server goes before the platform it calls, and
    // the folder with its database and logs goes last.
    TempDir dir_;
    FakePlatform platform_;
    std::unique_ptr<testing::ServerProcess> server_;
    int products_ = 0;
    std::int64_t product_ = 0;
    std::int64_t other_ = 0;
    std::int64_t hanging_ = 0;
};

TEST_F(PublishingServer, WithoutAPlatformCapabilitiesAreOffAndProductRoutesAreDisabled) {
    start(false);
    // Compared as text, which fixes the order of the fields and requires the nulls to be written
    // out.
    EXPECT_EQ(request("GET", "/site-publishing/capabilities").body,
              R"({"configured":false,"enabled":false,"publicBaseUrl":null,"platformDomain":null,)"
              R"("customDomainsEnabled":false,"emailAuthEnabled":false})");
    const std::string product = product_path(product_);
    // The bodies and ids are well formed, so the 409 comes from the missing platform and not from
    // a check of the input. The last two routes belong to no product and are refused in the same
    // way.
    const std::vector<std::tuple<const char*, std::string, std::string>> routes = {
        {"GET", product + "/publishing/subdomain", ""},
        {"POST", product + "/publishing/subdomain", R"({"prefix":"docs"})"},
        {"GET", product + "/publishing/custom-domain", ""},
        {"PUT", product + "/publishing/custom-domain", R"({"hostname":"docs.acme.test"})"},
        {"GET", product + "/publishing/releases", ""},
        {"GET", product + "/site-deployments/availability?siteId=docs", ""},
        {"DELETE", product + "/site-deployments", ""},
        {"GET", "/publishing/jobs/7", ""},
        {"POST", "/publishing/releases/7/rollback", ""},
    };
    for (const auto& [method, target, body] : routes) {
        expect_error(request(method, target, body), 409, "platform.disabled", std::string(method) + " " + target);
    }
    // The product routes made the platform project id before they found no platform.
    EXPECT_TRUE(row(product_).public_id.has_value());
}

TEST_F(PublishingServer, AReleaseUploadsTheExportAndFollowsItsJobUntilItSettles) {
    start();
    // Connected before the release is made; otherwise the first event, the queued job, could be
    // missed.
    WsTestClient client(server_->port());
    const std::string export_id = export_for(product_, "/");
    // The two upload answers are used in turn, one for each release in this test. The first
    // subdomain has blanks and capitals around it to show that the stored host is trimmed and
    // lowercased.
    platform_.script({"/api/v1/client/deployments", "POST", 200,
                      {{"release", release_json(11, " Acme.Example.COM ")}, {"job", job_json(21, "queued")}}});
    platform_.script({"/api/v1/client/deployments", "POST", 200,
                      {{"release", release_json(12, "")}, {"job", job_json(22, "failed")}}});
    platform_.script({"/api/v1/client/jobs/21", "GET", 200, job_json(21, "running")});
    PlatformStep settled{"/api/v1/client/jobs/21", "GET", 200, job_json(21, "succeeded")};
    // The finished answer repeats, so a poll too many would still be served and counted. That
    // makes the count of two further down proof that the server stopped by itself.
    settled.repeat = true;
    platform_.script(settled);

    // The export id and the prefix both have blanks around them; the id is still found, and the
    // prefix reaches the platform as "acme".
    const auto started = request("POST", product_path(product_) + "/publishing/releases",
                                 json{{"exportId", " " + export_id + " "}, {"prefix", "  acme "}}.dump());
    ASSERT_EQ(started.status, 202) << started.body;
    const json pair = json::parse(started.body);
    // The reply is a pair, the release first and the job second, not an object with named members.
    ASSERT_TRUE(pair.is_array());
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_EQ(pair[0]["id"], 11);
    EXPECT_EQ(pair[0]["activatedAt"], nullptr);
    EXPECT_EQ(pair[1]["status"], "queued");

    // The first event comes from the upload's answer and the other two from one poll each, so the
    // list below also shows that no status was skipped or sent twice.
    const auto events = events_until(client, "publish-job.updated",
                                     [](const json& m) { return m["job"]["status"] == "succeeded"; });
    std::vector<std::string> statuses;
    for (const auto& event : events) statuses.push_back(event["job"]["status"]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"queued", "running", "succeeded"}));

    // The upload as the platform received it.
    const json uploads = platform_.requests_to("/api/v1/client/deployments");
    ASSERT_EQ(uploads.size(), 1u);
    const json& upload = uploads[0];
    const std::string boundary = upload["multipart"]["boundary"];
    EXPECT_TRUE(is_boundary(boundary)) << boundary;
    EXPECT_EQ(upload["headers"]["content-type"], "multipart/form-data; boundary=" + boundary);
    EXPECT_EQ(part_names(upload), (std::vector<std::string>{"projectId", "projectName", "language", "prefix", "bundle"}));
    const json& parts = upload["multipart"]["parts"];
    const std::string project_id = "project-" + *row(product_).public_id;
    EXPECT_EQ(parts[0]["value"], project_id);
    EXPECT_EQ(parts[1]["value"], "Acme Docs");
    EXPECT_EQ(parts[2]["value"], "en");
    EXPECT_EQ(parts[3]["value"], "acme");
    EXPECT_EQ(parts[4]["filename"], "Acme Docs-docs.zip");
    EXPECT_EQ(parts[4]["contentType"], "application/zip");
    // Built from the project id, the language and the first 32 hex digits of the bundle's hash. An
    // unchanged bundle therefore gives the same key again, which the second release below
    // confirms.
    EXPECT_EQ(upload["headers"]["idempotency-key"],
              project_id + "-en-" + parts[4]["sha256"].get<std::string>().substr(0, 32));
    // The client sent no session token, so none is passed on to the platform.
    EXPECT_FALSE(upload["headers"].contains("authorization"));

    // Polled no sooner than the interval, and never again once settled.
    const json polls = platform_.requests_to("/api/v1/client/jobs/21");
    ASSERT_EQ(polls.size(), 2u);
    // Both times are taken by the platform on receipt: the first poll must come at least 300 ms
    // after the upload.
    EXPECT_GE(polls[0]["receivedAtMs"].get<std::int64_t>() - upload["receivedAtMs"].get<std::int64_t>(), kPollMs);
    // Four intervals, 1200 ms, leave room for several more polls if the job were still being
    // followed.
    std::this_thread::sleep_for(milliseconds(4 * kPollMs));
    EXPECT_EQ(platform_.requests_to("/api/v1/client/jobs/21").size(), 2u);
    EXPECT_EQ(row(product_).published_subdomain, "acme.example.com");

    // The same export again: the same key, a new boundary; a settled job is only published.
    const auto again = request("POST", product_path(product_) + "/publishing/releases",
                               json::array({export_id}).dump());
    ASSERT_EQ(again.status, 202) << again.body;
    const auto second = platform_.requests_to("/api/v1/client/deployments").at(1);
    EXPECT_EQ(second["headers"]["idempotency-key"], upload["headers"]["idempotency-key"]);
    EXPECT_NE(second["multipart"]["boundary"], boundary);
    EXPECT_EQ(part_names(second), (std::vector<std::string>{"projectId", "projectName", "language", "bundle"}));
    // Takes the very next job event. Everything up to the success of job 21 has been read already,
    // so this is the one for job 22.
    const auto settled_event = events_until(client, "publish-job.updated", [](const json&) { return true; });
    EXPECT_EQ(settled_event.back()["job"]["status"], "failed");
    EXPECT_EQ(row(product_).published_subdomain, "acme.example.com");  // a blank release subdomain changes nothing
    std::this_thread::sleep_for(milliseconds(3 * kPollMs));
    // The job had failed by the time the upload was answered, so no poll was needed for it.
    EXPECT_TRUE(platform_.requests_to("/api/v1/client/jobs/22").empty());
}

TEST_F(PublishingServer, UnfinishedOrMisfitExportsAndBadSiteIdsAreRefusedBeforeAnyUpload) {
    start();
    // Not waited for, so the export is still running when the release and the deployment below ask
    // for it.
    const std::string running = export_for(hanging_, "/docs/", false);
    const std::string root_export = export_for(product_, "/");
    const auto release = [&](std::int64_t product, const std::string& id) {
        return request("POST", product_path(product) + "/publishing/releases", json{{"exportId", id}}.dump());
    };
    const auto deploy = [&](std::int64_t product, const std::string& id, const std::string& site) {
        return request("POST", product_path(product) + "/site-deployments",
                       json{{"exportId", id}, {"siteId", site}}.dump());
    };
    expect_error(release(hanging_, running), 409, "platform.exportNotReady", "running export");
    // A session token the request brings is checked with the platform before anything else.
    platform_.script({"/api/v1/client/account/me", "GET", 401, {{"code", "auth.expired"}, {"message", "expired"}}});
    // The export id is unknown and would give a 404, as the next check shows; getting the 502
    // proves that the token is looked at first.
    expect_error(request("POST", product_path(product_) + "/publishing/releases", R"({"exportId":"nope"})",
                         {"Authorization: Bearer another-token"}),
                 502, "platform.remoteFailed", "rejected session token");
    expect_error(release(product_, "nope"), 404, "docs.exportNotFound", "unknown export");
    // The export exists and is finished, yet for another product it is answered as if it did not
    // exist.
    expect_error(release(other_, root_export), 404, "docs.exportNotFound", "another product's export");
    expect_error(deploy(hanging_, running, "docs"), 409, "sitePublishing.exportNotReady", "running site export");
    // A site is served under its own path, so "shop" needs an export built for "/shop/".
    expect_error(deploy(product_, root_export, "shop"), 409, "sitePublishing.basePathMismatch", "built for /");
    expect_error(deploy(product_, "  ", "shop"), 400, "sitePublishing.exportRequired", "blank export id");

    // An underscore, a hyphen at either end, eleven letters, nothing, blanks, and a letter outside
    // ASCII break the form. "API" and "HealthZ" have a valid form once lowercased and are refused
    // as names.
    for (const std::string site : {"my_docs", "-docs", "docs-", "abcdefghijk", "", "  ", "API", "HealthZ", "d\u00f6"}) {
        // The export belongs to a different product and would be refused too, so the 400 shows
        // that the site id is checked before the export.
        expect_error(deploy(other_, root_export, site), 400, "sitePublishing.invalidSiteId", site);
        expect_error(request("GET", product_path(other_) + "/site-deployments/availability?siteId=" + query_text(site)),
                     400, "sitePublishing.invalidSiteId", site);
    }
    expect_error(request("GET", product_path(other_) + "/site-deployments/availability"), 400,
                 "sitePublishing.invalidSiteId", "no site id");
    // A refused id is not claimed for the product, and not one upload has reached the platform by
    // the end.
    EXPECT_FALSE(row(other_).publishing_site_id.has_value());
    EXPECT_TRUE(platform_.requests_to("/api/v1/client/deployments").empty());
    EXPECT_TRUE(platform_.requests_to("/api/v1/client/sites").empty());
}

TEST_F(PublishingServer, ARedeployUnderANewSiteIdRemovesTheOldSiteEvenWhenItIsAlreadyGone) {
    start();
    // The address has blanks, capitals and a path. It is passed back to the client exactly so,
    // while the product row keeps only the lowercase host, shop.example.com.
    platform_.script({"/api/v1/client/sites", "POST", 200, site_json("shop", " https://Shop.Example.COM/docs/ ")});
    // The export is built for "/shop/", and " Shop " is trimmed and lowercased before the two are
    // compared.
    const auto first = request("POST", product_path(product_) + "/site-deployments",
                               json{{"exportId", export_for(product_, "/shop/")}, {"siteId", " Shop "}}.dump());
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(json::parse(first.body), site_json("shop", " https://Shop.Example.COM/docs/ "));
    const json upload = platform_.requests_to("/api/v1/client/sites").at(0);
    EXPECT_EQ(part_names(upload), (std::vector<std::string>{"siteId", "projectId", "projectName", "language", "bundle"}));
    EXPECT_EQ(upload["multipart"]["parts"][0]["value"], "shop");
    // A site's key is built on the site id, where a release uses the project id.
    EXPECT_EQ(upload["headers"]["idempotency-key"],
              "site-shop-en-" + upload["multipart"]["parts"][4]["sha256"].get<std::string>().substr(0, 32));
    EXPECT_EQ(row(product_).published_site_id, "shop");
    EXPECT_EQ(row(product_).published_subdomain, "shop.example.com");

    struct Case {
        const char* site;
        int delete_status;
        int reply_status;
        const char* published;  // published_site_id afterwards
    };
    std::string previous = "shop";
    // The rounds build on each other. Moving to blog removes shop with a 200; moving to news
    // removes blog, and its 404 still counts as removed; moving to info fails to remove news with
    // a 500, so the reply is 502 and news stays published.
    for (const Case& step : {Case{"blog", 200, 201, "blog"}, Case{"news", 404, 201, "news"},
                             Case{"info", 500, 502, "news"}}) {
        // Uploading succeeds in all three rounds, so the difference in the replies comes from the
        // removal alone.
        platform_.script({"/api/v1/client/sites", "POST", 200, site_json(step.site, "https://x.example.com")});
        platform_.script({"/api/v1/client/sites/" + previous, "DELETE", step.delete_status,
                          {{"code", "site.missing"}, {"message", "gone"}}});
        const auto redeploy = request(
            "POST", product_path(product_) + "/site-deployments",
            json{{"exportId", export_for(product_, "/" + std::string(step.site) + "/")}, {"siteId", step.site}}.dump());
        EXPECT_EQ(redeploy.status, step.reply_status) << step.site << ": " << redeploy.body;
        const json removal = platform_.requests_to("/api/v1/client/sites/" + previous);
        // The old site is another one in each round, so a count of one means a single attempt,
        // with no repeat even after the 500.
        ASSERT_EQ(removal.size(), 1u) << step.site;
        EXPECT_EQ(removal[0]["target"], "/pfx/api/v1/client/sites/" + previous +
                                            "?projectId=project-" + *row(product_).public_id);
        // A removal that failed for another reason keeps the previous site as the published one.
        EXPECT_EQ(row(product_).published_site_id, step.published) << step.site;
        // The claimed id moves on in every round, also in the failed one. After the last round the
        // product claims info while news is still the published site.
        EXPECT_EQ(row(product_).publishing_site_id, step.site);
        // Follows the published site and not the claimed one, since that is the site the next
        // deployment has to remove.
        previous = step.published;
    }

    // "INFO" meets the claim that the failed round left behind, which shows that ids are compared
    // without regard to case. The export id is unknown, yet the conflict is what comes back, so
    // the claim is tested before the export.
    const auto claimed = request("POST", product_path(other_) + "/site-deployments",
                                 json{{"exportId", "x"}, {"siteId", "INFO"}}.dump());
    expect_error(claimed, 409, "product.publishingSiteId.inUse", "claimed");
    EXPECT_EQ(json::parse(claimed.body)["field"], "siteId");
}

TEST_F(PublishingServer, DomainsAreFollowedUntilTheySettleAndTheirHostsCached) {
    start();
    // Has to listen before the allocation, because the provisioning event is sent for the first
    // answer and is expected as the front of the list.
    WsTestClient client(server_->port());
    const std::string product = product_path(product_);

    platform_.script({"/subdomain", "PUT", 200, subdomain_json("provisioning", "acme.platform.test")});
    // The host is given as a whole link with capitals and a final slash; the row must end up with
    // acme.platform.test. The answer repeats so that surplus polls would be counted and not fail.
    PlatformStep ready{"/subdomain", "GET", 200, subdomain_json("ready", "https://ACME.Platform.test/", 11)};
    ready.repeat = true;
    platform_.script(ready);
    const auto allocated = request("POST", product + "/publishing/subdomain", R"({"prefix":"  acme ","note":"x"})");
    ASSERT_EQ(allocated.status, 201) << allocated.body;
    // Only the trimmed prefix is sent on. The unknown note in the client's body is accepted but
    // dropped.
    EXPECT_EQ(platform_.requests_to("/subdomain").at(0)["body"], R"({"prefix":"acme"})");
    // The subdomain in an event may be null, so its status is read only after the check for an
    // object.
    const auto subdomain_events = events_until(client, "subdomain.updated", [](const json& m) {
        return m["subdomain"].is_object() && m["subdomain"]["status"] == "ready";
    });
    EXPECT_EQ(subdomain_events.front()["subdomain"]["status"], "provisioning");
    EXPECT_EQ(subdomain_events.front()["productId"], product_);

    // Three answers in order: the first for the binding itself, then one for each poll, with the
    // last repeating.
    platform_.script({"/custom-domain", "PUT", 200, custom_domain_json("verifying_ownership", "Docs.Acme.TEST")});
    platform_.script({"/custom-domain", "GET", 200, custom_domain_json("issuing_certificate", "Docs.Acme.TEST")});
    PlatformStep active{"/custom-domain", "GET", 200, custom_domain_json("active", "https://Docs.Acme.TEST/x")};
    active.repeat = true;
    platform_.script(active);
    const auto bound = request("PUT", product + "/publishing/custom-domain", R"({"hostname":" Docs.Acme.TEST "})");
    ASSERT_EQ(bound.status, 200) << bound.body;
    EXPECT_EQ(json::parse(bound.body)["certificate"], nullptr);
    // The platform's record had no note at all; the server writes it as null.
    EXPECT_EQ(json::parse(bound.body)["dnsRecords"][0]["note"], nullptr);
    const auto binding_events = events_until(client, "custom-domain.updated", [](const json& m) {
        return m["binding"].is_object() && m["binding"]["status"] == "active";
    });
    std::vector<std::string> statuses;
    for (const auto& event : binding_events) statuses.push_back(event["binding"]["status"]);
    // Each change of status gives one event, beginning with the answer to the binding.
    EXPECT_EQ(statuses, (std::vector<std::string>{"verifying_ownership", "issuing_certificate", "active"}));

    // Both followers have seen a settled status by now, so the counts below must not have grown
    // during these four intervals.
    std::this_thread::sleep_for(milliseconds(4 * kPollMs));
    EXPECT_EQ(platform_.requests_to("/custom-domain").size(), 3u);  // the bind and two polls
    EXPECT_EQ(platform_.requests_to("/subdomain").size(), 2u);      // the allocation and one poll
    const auto stored = row(product_);
    EXPECT_EQ(stored.published_subdomain, "acme.platform.test");
    EXPECT_EQ(stored.published_custom_domain, "docs.acme.test");
    // A custom domain that became active takes the preference over from the subdomain.
    EXPECT_EQ(stored.published_domain_preference, "custom");

    // Removing the custom domain hands the preference back to the subdomain.
    platform_.script({"/custom-domain", "DELETE", 200, custom_domain_json("active", "docs.acme.test")});
    EXPECT_EQ(request("DELETE", product + "/publishing/custom-domain").status, 200);
    // The platform's answer still calls the binding active, so the clearing follows from the
    // successful removal and not from the status in the reply.
    EXPECT_EQ(row(product_).published_custom_domain, std::nullopt);
    EXPECT_EQ(row(product_).published_domain_preference, "subdomain");
}

TEST_F(PublishingServer, TheCachedSubdomainFollowsTheLastAnswerAndHandsThePreferenceOver) {
    {
        // The row is prepared before the server starts. With both hosts stored, a lost subdomain
        // has a custom domain the preference can fall back to.
        auto pool = db::connect_database(database());
        auto connection = pool->acquire();
        auto change = db::RowChange<db::ProductRow>::from_row(*db::find_row<db::ProductRow>(*connection, product_));
        change.set(&db::ProductRow::published_subdomain, std::optional<std::string>("old.platform.test"))
            .set(&db::ProductRow::published_custom_domain, std::optional<std::string>("docs.acme.test"))
            .set(&db::ProductRow::published_domain_preference, std::optional<std::string>("subdomain"));
        db::update_row(*connection, change);
    }
    start();
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        json answer;
        std::optional<std::string> subdomain;
        std::optional<std::string> preference;
    };
    // Each case starts from the row the one before it left, so the order matters: the host is set,
    // cleared, set again and cleared again. A subdomain is cached only when the status is exactly
    // "ready" and there is an active release; "Ready" with a capital fails that test, and a null
    // answer counts as no subdomain.
    const std::vector<Case> cases = {
        {"published", "GET", "/publishing/subdomain", subdomain_json("ready", "https://New.Platform.test/x", 3),
         "new.platform.test", "subdomain"},
        {"ready without a release", "GET", "/publishing/subdomain", subdomain_json("ready", "new.platform.test"),
         std::nullopt, "custom"},
        {"verified and published", "POST", "/publishing/subdomain/verify", subdomain_json("ready", "new.platform.test", 4),
         "new.platform.test", "subdomain"},
        {"another case is not ready", "POST", "/publishing/subdomain/verify",
         subdomain_json("Ready", "new.platform.test", 4), std::nullopt, "custom"},
        {"none at all", "GET", "/publishing/subdomain", nullptr, std::nullopt, "custom"},
    };
    for (const auto& item : cases) {
        // Verifying has a path of its own on the platform, and the script has to name the one the
        // route will call.
        platform_.script({std::string(item.method) == "POST" ? "/subdomain/verify" : "/subdomain", item.method, 200,
                          item.answer});
        const auto reply = request(item.method, product_path(product_) + item.path);
        // A subdomain that is not ready or does not exist is a normal answer for the client,
        // though it clears the cached host.
        EXPECT_EQ(reply.status, 200) << item.name << ": " << reply.body;
        const auto stored = row(product_);
        EXPECT_EQ(stored.published_subdomain, item.subdomain) << item.name;
        EXPECT_EQ(stored.published_domain_preference, item.preference) << item.name;
    }
    // An unchanged published answer writes nothing.
    platform_.script({"/subdomain", "GET", 200, subdomain_json("ready", "new.platform.test", 4)});
    request("GET", product_path(product_) + "/publishing/subdomain");
    // The request before this one filled the emptied host again, so from here on the stored value
    // equals what the platform will say.
    const std::string written = row(product_).updated_at;
    // Timestamps are kept to the millisecond, so without the pause a second write could leave the
    // same value and go unnoticed.
    std::this_thread::sleep_for(milliseconds(5));
    // The capitals differ from the stored host, which shows that the comparison is made after
    // lowercasing.
    platform_.script({"/subdomain", "GET", 200, subdomain_json("ready", "NEW.platform.test", 4)});
    request("GET", product_path(product_) + "/publishing/subdomain");
    EXPECT_EQ(row(product_).updated_at, written);
}

TEST_F(PublishingServer, AHostThatCouldBreakALinkIsNeverCached) {
    start();
    // A quote with markup, a blank, a user part and a query: each would change the meaning of a
    // link the host is put into.
    for (const char* host : {"evil.test\"><script>", "a b.test", "user@evil.test", "evil.test?x"}) {
        platform_.script({"/subdomain", "GET", 200, subdomain_json("ready", host, 3)});
        // The request still succeeds, as failing to cache the host is logged and not reported to
        // the client.
        EXPECT_EQ(request("GET", product_path(product_) + "/publishing/subdomain").status, 200) << host;
        EXPECT_EQ(row(product_).published_subdomain, std::nullopt) << host;
    }
    // The server is ended first so that its log is complete when it is read.
    server_->signal(SIGTERM);
    server_->wait_exit();
    const std::string log = testing::read_text_file(dir_ / "logs/serve.log");
    EXPECT_NE(log.find("failed to cache published subdomain error=platform host is not safe in a link"),
              std::string::npos);
}

TEST_F(PublishingServer, PlatformFailuresMapToLocalCodesWithoutThePlatformsText) {
    start();
    // Both texts contain the word searched for below, so a leak of the platform's code or of its
    // message would be found.
    const json remote = {{"code", "platform.secretCode"}, {"message", "platform secret text"}};
    struct Case {
        int status;
        std::string raw;  // replaces the JSON body when not empty
        bool empty = false;
        int local;
        const char* code;
    };
    // The client errors 400 and 422 become one code, as do 409, 413 and 429. A 401 from the
    // platform is turned into a 502 just like a 500, so it cannot be taken for a refusal by the
    // local server. A 200 whose body is empty, is not JSON or lacks fields of a job counts as
    // unreachable.
    const std::vector<Case> cases = {
        {400, "", false, 400, "platform.invalidRequest"}, {422, "", false, 400, "platform.invalidRequest"},
        {401, "", false, 502, "platform.remoteFailed"},   {403, "", false, 403, "platform.forbidden"},
        {404, "", false, 404, "platform.notFound"},       {409, "", false, 409, "platform.conflict"},
        {413, "", false, 409, "platform.conflict"},       {429, "", false, 409, "platform.conflict"},
        {500, "", false, 502, "platform.remoteFailed"},   {200, "", true, 502, "platform.unreachable"},
        {200, "not json", false, 502, "platform.unreachable"},
        {200, R"({"id":7,"releaseId":1})", false, 502, "platform.unreachable"},
    };
    for (const auto& item : cases) {
        PlatformStep step{"/api/v1/client/jobs/7", "GET", item.status, remote};
        step.raw_body = item.raw;
        step.empty_body = item.empty;
        platform_.script(step);
        const auto reply = request("GET", "/publishing/jobs/7");
        const std::string context = std::to_string(item.status) + " " + item.raw;
        expect_error(reply, item.local, item.code, context);
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << context;
    }
    // The id is refused while the route is being read, so the message speaks of the type and
    // nothing is sent to the platform.
    const auto bad_id = request("GET", "/publishing/jobs/abc");
    EXPECT_EQ(bad_id.status, 400);
    EXPECT_NE(bad_id.body.find("Cannot parse `abc` to a `u64`"), std::string::npos) << bad_id.body;
    EXPECT_EQ(platform_.requests_to("/api/v1/client/jobs/abc").size(), 0u);
    // Job ids are unsigned: a sign is refused before anything leaves.
    const auto negative = request("GET", "/publishing/jobs/-1");
    EXPECT_EQ(negative.status, 400);
    EXPECT_NE(negative.body.find("Cannot parse `-1` to a `u64`"), std::string::npos) << negative.body;
    EXPECT_EQ(platform_.requests_to("/api/v1/client/jobs/-1").size(), 0u);
}

TEST_F(PublishingServer, AWithdrawalClearsThePublicationOnlyWhenThePlatformReleasedIt) {
    {
        // All five publication columns are filled beforehand, so the test can tell which of them a
        // withdrawal touches.
        auto pool = db::connect_database(database());
        auto connection = pool->acquire();
        auto change = db::RowChange<db::ProductRow>::from_row(*db::find_row<db::ProductRow>(*connection, product_));
        change.set(&db::ProductRow::publishing_site_id, std::optional<std::string>("shop"))
            .set(&db::ProductRow::published_site_id, std::optional<std::string>("shop"))
            .set(&db::ProductRow::published_subdomain, std::optional<std::string>("shop.platform.test"))
            .set(&db::ProductRow::published_custom_domain, std::optional<std::string>("docs.acme.test"))
            .set(&db::ProductRow::published_domain_preference, std::optional<std::string>("custom"));
        db::update_row(*connection, change);
    }
    start();
    const std::string target = product_path(product_) + "/site-deployments";
    // The platform says there is nothing to release. The error goes to the client and the stored
    // publication stays.
    platform_.script({"/subdomain", "DELETE", 404, {{"code", "x"}, {"message", "y"}}});
    expect_error(request("DELETE", target), 404, "platform.notFound", "already released");
    EXPECT_EQ(row(product_).published_site_id, "shop");

    platform_.script({"/subdomain", "DELETE", 200, subdomain_json("released", "shop.platform.test")});
    const auto withdrawn = request("DELETE", target);
    ASSERT_EQ(withdrawn.status, 200) << withdrawn.body;
    // The reply is cut down to the released host; the rest of the platform's answer is not passed
    // on.
    EXPECT_EQ(withdrawn.body, R"({"domain":"shop.platform.test"})");
    // One copy of the row is read, and the pointers below go into it, so it has to outlive the
    // loop.
    const auto stored = row(product_);
    for (const auto* column : {&stored.publishing_site_id, &stored.published_site_id, &stored.published_subdomain,
                               &stored.published_custom_domain, &stored.published_domain_preference}) {
        EXPECT_EQ(*column, std::nullopt);
    }
}

// Requests to `path` once their number has stopped growing.
std::size_t settled_count(const FakePlatform& platform, const std::string& path) {
    std::size_t last = 0;
    // Ten equal readings in a row, 100 ms apart, are about one second without a new request, and
    // any growth starts the count over. A count that is still zero also looks quiet, so the first
    // request must come within that second.
    for (int quiet = 0; quiet < 10;) {
        std::this_thread::sleep_for(milliseconds(100));
        const std::size_t now = platform.requests_to(path).size();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    return last;
}

TEST_F(PublishingServer, PollersGiveUpAfterTheirLimitWhetherThePlatformAnswersOrFails) {
    // At 5 ms a poll, 600 polls take about three seconds; at the usual 300 ms they would take
    // three minutes.
    start(true, 5);
    // The last option limits how long a read waits. The loop below depends on it to notice that no
    // more events are coming.
    WsTestClient client(server_->port(), WsTestClient::Options{{}, 0, milliseconds(1500)});
    PlatformStep running{"/api/v1/client/jobs/41", "GET", 200, job_json(41, "running")};
    // The job never settles, so the polling can end only at the limit.
    running.repeat = true;
    platform_.script(running);
    platform_.script({"/api/v1/client/releases/9/rollback", "POST", 200,
                      {{"release", release_json(9, "")}, {"job", job_json(41, "running")}}});
    ASSERT_EQ(request("POST", "/publishing/releases/9/rollback").status, 202);
    // A job is followed for 600 polls, a domain for 150 as counted below. The rollback goes to
    // another path and does not add to this number.
    EXPECT_EQ(settled_count(platform_, "/api/v1/client/jobs/41"), 600u);

    // The allocation succeeds with a status that is not settled, which starts the follower, and
    // then every poll gets a 500. Failed polls must use up the limit just as answered ones do.
    PlatformStep failing{"/subdomain", "GET", 500, {{"code", "x"}, {"message", "y"}}};
    failing.repeat = true;
    platform_.script(failing);
    platform_.script({"/subdomain", "PUT", 200, subdomain_json("pending_dns", "acme.platform.test")});
    ASSERT_EQ(request("POST", product_path(product_) + "/publishing/subdomain", R"({"prefix":"acme"})").status, 201);
    EXPECT_EQ(settled_count(platform_, "/subdomain"), 151u);  // the allocation and 150 polls

    // Only the allocation's own event: a failed poll publishes nothing.
    std::vector<json> subdomain_events;
    // Reads everything that has piled up since the start. The events of job 41 come through the
    // same connection and are passed over; one for another job would be an error.
    for (;;) {
        json message;
        try {
            message = json::parse(client.read_text());
        } catch (const std::runtime_error&) {
            break;  // nothing more within the client's wait
        }
        if (message["type"] == "subdomain.updated") subdomain_events.push_back(message);
        if (message["type"] == "publish-job.updated" && message["job"]["id"] != 41) ADD_FAILURE() << message.dump();
    }
    EXPECT_EQ(subdomain_events.size(), 1u);
    server_->signal(SIGTERM);
    server_->wait_exit();
    const std::string log = testing::read_text_file(dir_ / "logs/serve.log");
    // Each failed poll must leave one warning. The search goes on one character after the last
    // hit, so no hit is counted twice.
    std::size_t warnings = 0;
    for (auto at = log.find("failed to refresh subdomain status"); at != std::string::npos;
         at = log.find("failed to refresh subdomain status", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 150u);
}

TEST_F(PublishingServer, ARunningPollerEndsWithTheServerEvenWhileThePlatformKeepsItWaiting) {
    start();
    // This answer comes at once and still says running, so the server goes on to a second poll.
    PlatformStep running{"/api/v1/client/jobs/31", "GET", 200, job_json(31, "running")};
    platform_.script(running);
    // The second poll would wait far longer than the shut-down waits for background work.
    running.delay_ms = 60000;
    running.repeat = true;
    platform_.script(running);
    platform_.script({"/api/v1/client/releases/9/rollback", "POST", 200,
                      {{"release", release_json(9, "")}, {"job", job_json(31, "queued")}}});
    const auto rolled = request("POST", "/publishing/releases/9/rollback");
    ASSERT_EQ(rolled.status, 202) << rolled.body;
    // Waits about five seconds at most until the second poll has arrived. From then on the server
    // is held up inside that request, the state the signal has to meet.
    for (int i = 0; i < 100 && platform_.requests_to("/api/v1/client/jobs/31").size() < 2; ++i) {
        std::this_thread::sleep_for(milliseconds(50));
    }
    ASSERT_EQ(platform_.requests_to("/api/v1/client/jobs/31").size(), 2u);
    server_->signal(SIGTERM);
    // An exit code of 0 means the server shut down in order and was not killed by the signal.
    EXPECT_EQ(server_->wait_exit(std::chrono::seconds(60)), 0);
    const std::string log = testing::read_text_file(dir_ / "logs/serve.log");
    EXPECT_NE(log.find("shutdown requested"), std::string::npos);
    // No background work was left behind at the end, and the poll that was broken off is not
    // logged as a failed refresh.
    EXPECT_EQ(log.find("still running"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed to refresh publish job"), std::string::npos) << log;
}

}  // namespace
}  // namespace qorva
