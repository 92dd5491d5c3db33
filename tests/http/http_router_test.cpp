#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "core/error.hpp"
#include "http/json_body.hpp"
#include "http/router.hpp"

namespace qorva {
namespace {

struct LoggedLine {
    std::string event;
    Json fields;
};

class RouterTest : public ::testing::Test {
protected:
    std::unique_ptr<Router> make_router(std::vector<std::string> origins = {"http://app.example:3000",
                                                                           "http://localhost:5173"}) {
        RouteTable api;
        api.get("/health", [](const AppState&, HttpRequest&) {
            return json_response(Json::parse(R"({"service":"qorva","status":"ok"})"));
        });
        api.post("/echo", [](const AppState&, HttpRequest& request) { return HttpResponse::text(200, request.body); });
        api.get("/fail/{kind}", [](const AppState&, HttpRequest& request) -> HttpResponse {
            const auto& kind = path_param(request, "kind");
            if (kind == "api") throw not_found("product.notFound");
            if (kind == "rejection") throw RequestRejection(422, "bad shape");
            throw std::runtime_error("secret detail");
        });
        api.get("/teapot", [](const AppState&, HttpRequest&) { return HttpResponse::empty(499); });
        // A route that starts work: it counts the times its handler ran.
        api.get("/work", [this](const AppState&, HttpRequest&) {
            ++work_runs;
            return HttpResponse::empty(204);
        }, {.interface_only = true});
        api.get("/busy", [](const AppState&, HttpRequest&) -> HttpResponse {
            throw ApiError(503, "database.busy").with_retry_after(2);
        });
        RouterSettings settings;
        settings.cors_origins = std::move(origins);
        settings.listen_host = "192.168.1.20";
        settings.exchange_log.redact = [](std::string_view query) {
            std::string text(query);
            if (const auto at = text.find("token="); at != std::string::npos) {
                const auto end = text.find('&', at);
                text.replace(at + 6, (end == std::string::npos ? text.size() : end) - at - 6, "[REDACTED]");
            }
            return text;
        };
        settings.exchange_log.write = [this](std::string_view event, const Json& fields) {
            std::lock_guard lock(mutex);
            lines.push_back({std::string(event), fields});
        };
        auto router = std::make_unique<Router>(AppState{}, std::move(api), std::move(settings));
        router->set_bound_port(9001);
        return router;
    }

    static HttpRequest request(std::string method, std::string target, HeaderMap headers = {{"host", "127.0.0.1:9001"}}) {
        HttpRequest r;
        r.method = std::move(method);
        r.target = std::move(target);
        r.headers = std::move(headers);
        return r;
    }

    std::mutex mutex;
    std::vector<LoggedLine> lines;
    int work_runs = 0;
};

TEST_F(RouterTest, HostMustBeLoopbackOrTheListenAddressWithItsPort) {
    auto router = make_router();
    struct Case {
        std::optional<std::string> host;
        std::uint16_t status;
    };
    const Case cases[] = {
        {"127.0.0.1:9001", 200},   {"localhost:9001", 200},   {"LOCALHOST", 200},
        {"[::1]:9001", 200},       {"127.3.4.5", 200},        {"192.168.1.20:9001", 200},
        {std::nullopt, 200},       {"evil.example", 403},     {"evil.example:9001", 403},
        {"192.168.1.20:80", 403},  {"127.0.0.1.evil.example:9001", 403}, {"127.0.0.256", 403},
        // User information or a port that is not digits: the name before it is not the host.
        {"127.0.0.1:1@evil.example", 403}, {"localhost:9001@evil.example", 403}, {"[::1]:1@evil.example", 403},
        {"127.0.0.1@evil.example", 403},   {"127.0.0.1:90x1", 403},            {"127.0.0.1 evil.example", 403},
        {"192.168.1.20:9001@evil.example", 403},
        {"LocalHost:9001", 200},   {"127.1", 403},            {"127.0.0.1.", 403},
        {"127.0.0.1000", 403},
    };
    for (const auto& c : cases) {
        HeaderMap headers;
        if (c.host) headers.emplace("host", *c.host);
        auto r = request("GET", "/api/v1/health", headers);
        const auto response = router->handle(r);
        EXPECT_EQ(response.status, c.status) << c.host.value_or("(none)");
        if (c.status == 403) {
            EXPECT_NE(response.body.find("http.hostNotAllowed"), std::string::npos);
        }
    }
}

TEST_F(RouterTest, StateChangingRequestsFromForeignOriginsAreRefused) {
    auto router = make_router();
    struct Case {
        const char* method;
        std::optional<std::string> origin;
        std::uint16_t status;
    };
    const Case cases[] = {
        {"POST", "http://evil.example", 403},
        {"POST", "null", 403},
        {"POST", "http://127.0.0.1:9002", 403},
        {"POST", "http://127.0.0.1:9001@evil.example", 403},
        {"POST", "http://127.0.0.1:9001", 200},
        {"POST", "http://localhost:9001", 200},
        {"POST", "http://app.example:3000", 200},
        {"POST", std::nullopt, 200},
        {"GET", "http://evil.example", 200},  // read-only: judged on Host alone
    };
    for (const auto& c : cases) {
        HeaderMap headers{{"host", "127.0.0.1:9001"}, {std::string(kInterfaceProofHeader), router->interface_proof()}};
        if (c.origin) headers.emplace("origin", *c.origin);
        auto r = request(c.method, std::string(c.method) == "GET" ? "/api/v1/health" : "/api/v1/echo", headers);
        r.body = "x";
        const auto response = router->handle(r);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.origin.value_or("(none)");
    }
}

// What a browser sends for a page's request: a page of another site may
// load a route that starts work as an image or a link (no Origin, and
// perhaps no Referer), so Sec-Fetch-Site alone must refuse it; a page of
// this origin (the docs preview) sends what the interface sends, all but
// the proof, which no picture, link or form can carry.
TEST_F(RouterTest, RoutesThatStartWorkAnswerOnlyTheInterfacesProof) {
    auto router = make_router();
    const std::string proof = router->interface_proof();
    constexpr std::string_view kOrigin = R"({"code":"http.originNotAllowed","message":"HTTP origin not allowed."})";
    constexpr std::string_view kProof =
        R"({"code":"http.interfaceProofMissing","message":"HTTP interface proof missing."})";
    struct Case {
        const char* name;
        HeaderMap headers;
        std::string_view refusal;  // empty: answered
    };
    const HeaderMap::value_type proved{std::string(kInterfaceProofHeader), proof};
    const Case cases[] = {
        {"another site's page", {{"sec-fetch-site", "cross-site"}, proved}, kOrigin},
        {"another port of localhost", {{"sec-fetch-site", "same-site"}, proved}, kOrigin},
        {"written in capitals", {{"sec-fetch-site", "Cross-Site"}}, kOrigin},
        {"another site's fetch", {{"origin", "https://evil.example"}, proved}, kOrigin},
        {"a sandboxed page", {{"origin", "null"}, proved}, kOrigin},
        {"another site's link", {{"referer", "https://evil.example/page.html"}}, kOrigin},
        {"another port's link", {{"referer", "http://127.0.0.1:9002/"}}, kOrigin},
        {"a referer of no address", {{"referer", "127.0.0.1:9001"}}, kOrigin},
        {"a same-origin claim beside another site's origin",
         {{"sec-fetch-site", "same-origin"}, {"origin", "https://evil.example"}}, kOrigin},
        {"another site's page naming the interface in its address",
         {{"sec-fetch-site", "cross-site"}, {"referer", "https://evil.example/http://127.0.0.1:9001/"}}, kOrigin},
        {"a picture of the preview",
         {{"sec-fetch-site", "same-origin"}, {"sec-fetch-dest", "image"}, {"referer", "http://127.0.0.1:9001/preview/3/"}},
         kProof},
        {"a link of the preview followed", {{"sec-fetch-site", "same-origin"}, {"sec-fetch-dest", "document"}}, kProof},
        {"a frame of the preview", {{"sec-fetch-site", "same-origin"}, {"sec-fetch-dest", "iframe"}}, kProof},
        {"typed into the address bar", {{"sec-fetch-site", "none"}}, kProof},
        {"a client without the proof", {}, kProof},
        {"a proof of another run", {{std::string(kInterfaceProofHeader), std::string(proof.size(), '0')}}, kProof},
        {"a proof cut short", {{std::string(kInterfaceProofHeader), proof.substr(0, proof.size() - 1)}}, kProof},
        {"the interface", {{"sec-fetch-site", "same-origin"}, proved}, {}},
        {"the interface's fetch",
         {{"sec-fetch-site", "same-origin"}, {"origin", "http://127.0.0.1:9001"},
          {"referer", "http://127.0.0.1:9001/products/3?tab=docs"}, proved},
         {}},
        {"the interface by name", {{"origin", "http://localhost:9001"}, proved}, {}},
        {"curl or the desktop window with the proof", {proved}, {}},
        {"a configured origin's page",
         {{"sec-fetch-site", "same-site"}, {"origin", "http://localhost:5173"}, {"referer", "http://localhost:5173/"}, proved},
         {}},
    };
    for (const auto& c : cases) {
        for (const char* method : {"GET", "HEAD"}) {
            HeaderMap headers = c.headers;
            headers.emplace("host", "127.0.0.1:9001");
            work_runs = 0;
            auto r = request(method, "/api/v1/work", headers);
            const auto response = router->handle(r);
            EXPECT_EQ(response.status, c.refusal.empty() ? 204 : 403) << c.name << " " << method;
            EXPECT_EQ(work_runs, c.refusal.empty() ? 1 : 0) << c.name << " " << method;
            if (!c.refusal.empty()) {
                EXPECT_EQ(response.body, c.refusal) << c.name;
            }
        }
    }
    // A route that does no work is read by any page, as before.
    auto plain = request("GET", "/api/v1/health", {{"host", "127.0.0.1:9001"}, {"sec-fetch-site", "cross-site"}});
    EXPECT_EQ(router->handle(plain).status, 200);
    // Every other method starts work unless its route says otherwise: a form
    // of the preview (text/plain, the server's own origin) is refused.
    auto form = request("POST", "/api/v1/echo",
                        {{"host", "127.0.0.1:9001"}, {"origin", "http://127.0.0.1:9001"}, {"content-type", "text/plain"}});
    form.body = "x";
    EXPECT_EQ(router->handle(form).body, kProof);
    form.headers.emplace(std::string(kInterfaceProofHeader), proof);
    EXPECT_EQ(router->handle(form).status, 200);
}

// The WebSocket's commands start work too. No page but the interface can
// open it: a page of another origin, and a sandboxed page of this one (the
// previews of the user's own files and website pages run in no origin),
// are refused on their Origin; the pages of this origin that run script
// run only the server's own.
TEST_F(RouterTest, TheWebSocketIsOpenedOnlyFromTheServersOwnOrigin) {
    auto router = make_router();
    struct Case {
        const char* origin;
        std::uint16_t status;
    };
    const Case cases[] = {
        {"null", 403},
        {"https://evil.example", 403},
        {"http://127.0.0.1:9002", 403},
        {"http://127.0.0.1:9001", 404},  // let through; no acceptor in this router
    };
    for (const auto& c : cases) {
        auto r = request("GET", "/ws", {{"host", "127.0.0.1:9001"}, {"origin", c.origin}, {"upgrade", "websocket"}});
        EXPECT_EQ(router->handle(r).status, c.status) << c.origin;
    }
}

// Each run draws its own proof; a router given one keeps it.
TEST_F(RouterTest, EachRunHasItsOwnProof) {
    const auto first = make_router();
    const auto second = make_router();
    EXPECT_EQ(first->interface_proof().size(), 64u);
    EXPECT_NE(first->interface_proof(), second->interface_proof());
    RouterSettings settings;
    settings.interface_proof = "given";
    EXPECT_EQ(Router(AppState{}, RouteTable{}, settings).interface_proof(), "given");
}

// A page that loads one refused picture over and over writes its first
// refusal, then one line that counts the others once the interval is over.
TEST_F(RouterTest, RepeatedRefusalsAreFoldedIntoACount) {
    RouteTable api;
    api.get("/work", [](const AppState&, HttpRequest&) { return HttpResponse::empty(204); }, {.interface_only = true});
    api.get("/other", [](const AppState&, HttpRequest&) { return HttpResponse::empty(204); }, {.interface_only = true});
    RouterSettings settings;
    settings.refusal_fold_interval = std::chrono::milliseconds(200);
    settings.exchange_log.write = [this](std::string_view event, const Json& fields) {
        std::lock_guard lock(mutex);
        lines.push_back({std::string(event), fields});
    };
    Router router(AppState{}, std::move(api), std::move(settings));
    router.set_bound_port(9001);
    const auto ask = [&](const std::string& target) {
        auto r = request("GET", target, {{"host", "127.0.0.1:9001"}, {"sec-fetch-site", "same-origin"}});
        return router.handle(r).status;
    };
    for (int n = 0; n < 1000; ++n) ASSERT_EQ(ask("/api/v1/work?n=" + std::to_string(n)), 403);
    EXPECT_EQ(ask("/api/v1/other"), 403);  // another kind: logged on its own
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // Any request after the interval writes the count, a refusal or not.
    auto nothing = request("GET", "/api/v1/nothing-here", {{"host", "127.0.0.1:9001"}});
    (void)router.handle(nothing);

    std::lock_guard lock(mutex);
    std::int64_t logged_work = 0, logged_other = 0, folded_work = 0, fold_lines = 0;
    for (const auto& line : lines) {
        if (line.event == "incoming response" && line.fields["path"] == "/api/v1/work") ++logged_work;
        if (line.event == "incoming response" && line.fields["path"] == "/api/v1/other") ++logged_other;
        if (line.event != "refused more like this") continue;
        ++fold_lines;
        EXPECT_EQ(line.fields["code"], "http.interfaceProofMissing");
        EXPECT_EQ(line.fields["method"], "GET");
        EXPECT_EQ(line.fields["path"], "/api/v1/work");
        folded_work += line.fields["count"].get<std::int64_t>();
    }
    // One line an interval (a slow machine may take more than one for the
    // thousand), and every refusal accounted for.
    EXPECT_GE(logged_work, 1);
    EXPECT_LE(logged_work, 5);
    EXPECT_LE(fold_lines, 5);
    EXPECT_EQ(logged_work + folded_work, 1000);
    EXPECT_EQ(logged_other, 1);
}

// The refusals a route answers (a path that is none, a method it has not, a
// record that is none, a body it refuses) are folded as the frame's own:
// past the first of a kind, a flood writes no line per request, and every
// refusal is accounted for once the counts are written at the stop.
TEST_F(RouterTest, RefusalsTheRoutesAnswerAreFoldedIntoACount) {
    auto router = make_router();
    struct Case {
        const char* name;
        std::string method;
        std::string target;  // "{n}" is the request's number
        std::uint16_t status;
        const char* code;
    };
    const Case cases[] = {
        {"a path that is none", "GET", "/api/v1/no-such-{n}", 404, "http.notFound"},
        {"a method the route has not", "DELETE", "/api/v1/health", 405, "http.methodNotAllowed"},
        {"a record that is none", "GET", "/api/v1/fail/api", 404, "product.notFound"},
        {"a body refused", "GET", "/api/v1/fail/rejection?n={n}", 422, "http.422"},
    };
    constexpr int kFlood = 1000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(mutex);
            lines.clear();
        }
        for (int n = 0; n < kFlood; ++n) {
            std::string target = c.target;
            if (const auto at = target.find("{n}"); at != std::string::npos) target.replace(at, 3, std::to_string(n));
            auto r = request(c.method, target);
            ASSERT_EQ(router->handle(r).status, c.status);
        }
        router->flush_refusals();
        std::lock_guard lock(mutex);
        std::int64_t requests = 0, responses = 0, folded = 0;
        for (const auto& line : lines) {
            if (line.event == "incoming request") ++requests;
            if (line.event == "incoming response") ++responses;
            if (line.event != "refused more like this") continue;
            EXPECT_EQ(line.fields["code"], c.code);
            EXPECT_EQ(line.fields["method"], c.method);
            folded += line.fields["count"].get<std::int64_t>();
        }
        EXPECT_EQ(requests, responses);
        EXPECT_LE(responses, 10);
        EXPECT_EQ(responses + folded, kFlood);
    }
}

// While a route refuses, its next request's line waits for the answer: a
// refusal folds it, any other answer writes it then. Once the route answers
// otherwise, the next line is written at the arrival again, as before any
// refusal: a long request is seen while it runs.
TEST_F(RouterTest, ARouteThatAnswersOtherwiseWritesItsRequestLineAtOnceAgain) {
    auto router = make_router();
    const auto lines_now = [&] {
        std::lock_guard lock(mutex);
        return lines.size();
    };
    const auto request_lines = [&](const std::string& path) {
        std::lock_guard lock(mutex);
        return std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return line.event == "incoming request" && line.fields.value("path", "") == path;
        });
    };
    struct Case {
        const char* target;
        bool line_at_arrival;
        bool line_by_the_end;
    };
    const Case cases[] = {
        {"/api/v1/fail/api", true, true},    // 404: the route refuses
        {"/api/v1/fail/api", false, true},   // its line waited for the answer: the kind's first refusal
        {"/api/v1/fail/api", false, false},  // folded: counted, no line
        {"/api/v1/fail/boom", false, true},  // 500: no refusal, the line written at the answer
        {"/api/v1/fail/api", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto r = request("GET", c.target);
        const auto before = lines_now();
        const auto requests_before = request_lines(c.target);
        Router::Exchange exchange = router->begin(r);
        EXPECT_EQ(lines_now() > before, c.line_at_arrival);
        auto response = router->run(exchange, r);
        router->finish(exchange, response);
        EXPECT_EQ(request_lines(c.target) == requests_before + 1, c.line_by_the_end);
    }
}

// The refusals folded in an interval that has not ended when the server
// stops are counted at the stop, once.
TEST_F(RouterTest, RefusalsFoldedBeforeAStopAreCountedAtTheStop) {
    RouteTable api;
    api.get("/work", [](const AppState&, HttpRequest&) { return HttpResponse::empty(204); }, {.interface_only = true});
    RouterSettings settings;
    settings.refusal_fold_interval = std::chrono::minutes(10);
    settings.exchange_log.write = [this](std::string_view event, const Json& fields) {
        std::lock_guard lock(mutex);
        lines.push_back({std::string(event), fields});
    };
    Router router(AppState{}, std::move(api), std::move(settings));
    router.set_bound_port(9001);
    for (int n = 0; n < 1000; ++n) {
        auto r = request("GET", "/api/v1/work", {{"host", "127.0.0.1:9001"}, {"sec-fetch-site", "same-origin"}});
        ASSERT_EQ(router.handle(r).status, 403);
    }
    const auto counted = [&] {
        std::lock_guard lock(mutex);
        std::int64_t count = 0;
        for (const auto& line : lines) {
            if (line.event == "refused more like this") count += line.fields["count"].get<std::int64_t>();
        }
        return count;
    };
    EXPECT_EQ(counted(), 0);
    router.flush_refusals();
    EXPECT_EQ(counted(), 999);
    router.flush_refusals();
    EXPECT_EQ(counted(), 999);
}

TEST_F(RouterTest, AFoldedKindIsLoggedAgainAfterItsInterval) {
    RouteTable api;
    api.get("/work", [](const AppState&, HttpRequest&) { return HttpResponse::empty(204); }, {.interface_only = true});
    RouterSettings settings;
    settings.refusal_fold_interval = std::chrono::milliseconds(100);
    settings.exchange_log.write = [this](std::string_view event, const Json& fields) {
        std::lock_guard lock(mutex);
        lines.push_back({std::string(event), fields});
    };
    Router router(AppState{}, std::move(api), std::move(settings));
    router.set_bound_port(9001);
    const auto ask = [&] {
        auto r = request("GET", "/api/v1/work", {{"host", "127.0.0.1:9001"}});
        return router.handle(r).status;
    };
    EXPECT_EQ(ask(), 403);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(ask(), 403);
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const LoggedLine& line) { return line.event == "incoming response"; }),
              2);
}

TEST_F(RouterTest, AnErrorWorthTryingAgainSaysWhenInRetryAfter) {
    auto router = make_router();
    auto busy = request("GET", "/api/v1/busy");
    const auto response = router->handle(busy);
    EXPECT_EQ(response.status, 503);
    EXPECT_EQ(response.header("retry-after"), "2");
    EXPECT_EQ(response.body, R"({"code":"database.busy","message":"Database busy."})");
    auto other = request("GET", "/api/v1/fail/api");
    EXPECT_FALSE(router->handle(other).header("retry-after"));
}

TEST_F(RouterTest, PreflightIsAnsweredForAnyPathWithoutLogging) {
    auto router = make_router();
    for (const char* target : {"/api/v1/products", "/ws", "/api/v1/explore/mcp", "/no/such/path"}) {
        auto r = request("OPTIONS", target, {{"host", "127.0.0.1:9001"}, {"origin", "http://localhost:5173"}});
        const auto response = router->handle(r);
        EXPECT_EQ(response.status, 200) << target;
        EXPECT_TRUE(response.body.empty());
        EXPECT_EQ(response.header("access-control-allow-methods"), "GET,POST,PUT,PATCH,DELETE,OPTIONS");
        EXPECT_EQ(response.header("access-control-allow-headers"), "content-type,authorization,x-qorva-proof");
        EXPECT_EQ(response.header("access-control-allow-origin"), "http://localhost:5173");
        EXPECT_EQ(response.header("vary"), "origin, access-control-request-method, access-control-request-headers");
    }
    EXPECT_TRUE(lines.empty());
}

TEST_F(RouterTest, AllowOriginOnlyForAnExactConfiguredOrigin) {
    auto router = make_router();
    struct Case {
        const char* origin;
        std::optional<std::string> allowed;
    };
    const Case cases[] = {
        {"http://localhost:5173", "http://localhost:5173"},
        {"http://localhost:5174", std::nullopt},
        {"http://LOCALHOST:5173", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = request("GET", "/api/v1/health", {{"host", "127.0.0.1:9001"}, {"origin", c.origin}});
        const auto response = router->handle(r);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.header("access-control-allow-origin"), c.allowed) << c.origin;
        EXPECT_TRUE(response.header("vary"));
    }
}

TEST(CorsOrigins, InvalidHeaderValuesAndWildcardAreDropped) {
    EXPECT_EQ(filter_cors_origins({"http://a", "bad\x01origin", "*", "", "tab\there", "caf\xc3\xa9"}),
              (std::vector<std::string>{"http://a", "", "tab\there", "caf\xc3\xa9"}));
}

TEST_F(RouterTest, RegionsAndFallbacks) {
    auto router = make_router();
    struct Case {
        const char* method;
        const char* target;
        std::uint16_t status;
        const char* body_part;     // expected inside the body ("" = empty body)
        const char* allow;         // expected Allow header, or nullptr
    };
    const Case cases[] = {
        {"GET", "/api/v1/health", 200, R"({"service":"qorva","status":"ok"})", nullptr},
        {"HEAD", "/api/v1/health", 200, "status", nullptr},
        {"GET", "/api/v1/heath", 404, R"({"code":"http.notFound","message":"HTTP not found."})", nullptr},
        {"GET", "/api/v1", 404, "http.notFound", nullptr},
        {"POST", "/api/v1/whatever/else", 404, "http.notFound", nullptr},
        {"DELETE", "/api/v1/health", 405, "", "GET,HEAD"},
        {"POST", "/ws", 405, "", "GET,HEAD"},
        {"DELETE", "/preview", 405, "", "GET,HEAD"},
        {"GET", "/ws", 404, "http.notFound", nullptr},
        {"GET", "/api/v1/", 404, "<html", nullptr},     // interface 404 page
        {"GET", "/no-such-page", 404, "<html", nullptr},
        {"GET", "/", 200, "<html", nullptr},
        {"POST", "/", 200, "<html", nullptr},
        {"GET", "/api/v1/fail/api", 404, R"({"code":"product.notFound")", nullptr},
        {"GET", "/api/v1/fail/rejection", 422, "bad shape", nullptr},
        {"GET", "/api/v1/fail/other", 500, R"({"code":"internal.error","message":"Internal error."})", nullptr},
    };
    for (const auto& c : cases) {
        auto r = request(c.method, c.target);
        const auto response = router->handle(r);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
        if (std::string(c.body_part).empty()) {
            EXPECT_TRUE(response.body.empty()) << c.method << " " << c.target;
        } else {
            EXPECT_NE(response.body.find(c.body_part), std::string::npos) << c.method << " " << c.target << ": " << response.body;
        }
        EXPECT_EQ(response.header("allow"), c.allow ? std::optional<std::string>(c.allow) : std::nullopt) << c.target;
    }
}

TEST_F(RouterTest, SiteRoutesJoinBesideTheInterfaceFallback) {
    auto router = make_router();
    router->site_routes().get("/preview/{product_id}/{*path}", [](const AppState&, HttpRequest& request) {
        return HttpResponse::text(200, path_param(request, "product_id") + ":" + path_param(request, "path"));
    });
    auto r = request("GET", "/preview/7/chapters/a.md");
    EXPECT_EQ(router->handle(r).body, "7:chapters/a.md");
    auto api = request("GET", "/api/v1/preview/7/x");
    EXPECT_NE(router->handle(api).body.find("http.notFound"), std::string::npos);
}

TEST_F(RouterTest, BodyLimitComesFromTheMatchedRoute) {
    auto router = make_router();
    auto r = request("POST", "/api/v1/echo");
    EXPECT_EQ(router->begin(r).body_limit, kDefaultBodyLimit);
}

TEST_F(RouterTest, ExchangeLogWritesRequestAndResponseLines) {
    auto router = make_router();
    struct Case {
        const char* target;
        std::optional<std::string> user_agent;
        Json path;
        Json query;
        int status;
        Json error;
    };
    const Case cases[] = {
        {"/api/v1/health", "curl/8.0", "/api/v1/health", nullptr, 200, nullptr},
        {"/api/v1/health?", std::nullopt, "/api/v1/health", nullptr, 200, nullptr},
        {"/api/v1/heath?token=abc&page=2", "ua\xc3\xa9", "/api/v1/heath", "token=[REDACTED]&page=2", 404, "Not Found"},
        {"/api/v1/teapot", "x", "/api/v1/teapot", nullptr, 499, nullptr},
        {"/api/v1/a%20b", "x", "/api/v1/a%20b", nullptr, 404, "Not Found"},
    };
    for (const auto& c : cases) {
        lines.clear();
        HeaderMap headers{{"host", "127.0.0.1:9001"}};
        if (c.user_agent) headers.emplace("user-agent", *c.user_agent);
        auto r = request("GET", c.target, headers);
        router->handle(r);
        ASSERT_EQ(lines.size(), 2u) << c.target;
        EXPECT_EQ(lines[0].event, "incoming request");
        const std::string expected_agent = c.user_agent && c.user_agent->find('\xc3') == std::string::npos ? *c.user_agent : "";
        EXPECT_EQ(lines[0].fields,
                  (Json{{"method", "GET"}, {"path", c.path}, {"query", c.query}, {"userAgent", expected_agent}}))
            << c.target;
        EXPECT_EQ(lines[1].event, "incoming response");
        EXPECT_EQ(lines[1].fields["status"], c.status);
        EXPECT_EQ(lines[1].fields["error"], c.error) << c.target;
        EXPECT_EQ(lines[1].fields["query"], c.query);
        EXPECT_TRUE(lines[1].fields["elapsedMs"].is_number_unsigned());
    }
}

}  // namespace
}  // namespace qorva
