// The real server program with its device identity, with no platform and
// against the fake platform: start-up, the account and publishing routes.
#include <gtest/gtest.h>

#include "fakes/fake_platform_client.hpp"
#include "core/json.hpp"
#include "services/llm/outbound_http.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakePlatform;
using testing::PlatformStep;
using testing::ServerProcess;
using testing::TempDir;

// Searched for as a substring of stderr, so other log text around it does no harm, but the wording
// itself has to match exactly.
const char* kInitFailure =
    "code=server.platformClientInitializationFailed description=Server platform client initialization failed.";

// The email has outer spaces and mixed case on purpose, so that the sign-in test can tell a
// normalised address from one passed on as it came.
const json kUser = {{"id", "u1"}, {"email", " Person@Example.COM "}, {"status", "active"}, {"createdAt", "c"},
                    {"updatedAt", "u"}};

// Sends one request to the server under test, with the path appended to base_url(). The proof
// header goes on each request; the JSON content type is added only when there is a body, so a POST
// without one carries no content type.
OutboundResponse call(const ServerProcess& server, const std::string& method, const std::string& path,
                      const std::string& body = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
    // One client serves all calls of this test program, also across servers that are stopped and
    // started again.
    static OutboundHttpClient client;
    OutboundRequest request;
    request.method = method;
    request.url = server.base_url() + path;
    request.body = body;
    headers.emplace_back("X-Qorva-Proof", server.interface_proof());
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    request.headers = std::move(headers);
    return client.send(request);
}

// json::parse throws on text that is not JSON, which fails the test. Empty replies, such as a 204,
// must be checked through the reply's body instead.
json body_of(const OutboundResponse& reply) { return json::parse(reply.body); }

// All servers of one test run in the same dir_, so a second start finds the files of the first.
// platform_ outlives the servers too, so its request log and registration count add up over
// restarts.
class PlatformServer : public ::testing::Test {
protected:
    std::unique_ptr<ServerProcess> start(std::map<std::string, std::string> env = {}) {
        auto server = std::make_unique<ServerProcess>(dir_.path(), 0, std::move(env));
        // EXPECT and not ASSERT, because ASSERT needs a function returning void. After a failed
        // start the caller still gets the process and the test goes on.
        EXPECT_TRUE(server->wait_until_serving()) << server->stderr_text();
        return server;
    }
    std::map<std::string, std::string> with_platform() const {
        return {{"QORVA_PLATFORM_URL", platform_.base_url()}};
    }
    json device(const ServerProcess& server) { return body_of(call(server, "GET", "/publishing/device")); }

    TempDir dir_;
    FakePlatform platform_;
    // Built from dir_, so it has to be declared after it.
    fs::path data_ = dir_ / "data";
};

TEST_F(PlatformServer, FirstStartWritesTheIdentityAndARestartKeepsIt) {
    json first;
    {
        // The inner scope ends this server before its files are read and before a second one
        // starts on the same folder.
        const auto server = start();
        first = device(*server);
    }
    const std::string key = testing::read_text_file(data_ / "device-key.bin");
    ASSERT_EQ(key.size(), 77u);
    EXPECT_EQ(key.substr(0, 5), std::string("QVSK\x01"));
    const std::string metadata = testing::read_text_file(data_ / "device-identity.json");
    // Counts line breaks to pin the layout of the file: the same JSON written on one line would
    // fail here.
    EXPECT_EQ(std::count(metadata.begin(), metadata.end(), '\n'), 7);
    const json stored = json::parse(metadata);
    EXPECT_EQ(stored["deviceId"], first["deviceId"]);
    EXPECT_EQ(stored["publicKeyFingerprint"], first["publicKeyFingerprint"]);
    for (const char* name : {"device-key.bin", "device-identity.json"}) {
        // The mask drops the set-id and sticky bits; what remains must be exactly 0600, read and
        // write for the owner alone.
        EXPECT_EQ(fs::status(data_ / name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(first["platformUrl"], nullptr);
    EXPECT_EQ(first["configured"], false);

    const auto again = start();
    const json second = device(*again);
    EXPECT_EQ(second["deviceId"], first["deviceId"]);
    EXPECT_EQ(second["publicKeyFingerprint"], first["publicKeyFingerprint"]);
}

TEST_F(PlatformServer, WithoutAPlatformNothingIsSentAndPlatformRoutesAreDisabled) {
    const auto server = start();
    // Compared as text, so the order of the keys is checked as well as their values.
    EXPECT_EQ(call(*server, "GET", "/publishing/capabilities").body,
              R"({"configured":false,"enabled":false,"settingsConfigured":false,"certificateReady":false,)"
              R"("customDomainsEnabled":false,"emailAuthEnabled":false,"platformDomain":null})");
    EXPECT_EQ(call(*server, "GET", "/account/status").body, R"({"signedIn":false,"user":null})");
    const std::vector<std::tuple<const char*, const char*, std::string>> disabled = {
        {"POST", "/account/email-code", R"({"email":"a@b"})"},
        {"POST", "/account/login", R"({"email":"a@b","code":"1"})"},
        {"GET", "/publishing/subdomains", ""},
        {"GET", "/publishing/certificate", ""},
        {"POST", "/publishing/certificate/renew", ""},
    };
    for (const auto& [method, path, body] : disabled) {
        const auto reply = call(*server, method, path, body);
        EXPECT_EQ(reply.status, 409) << path;
        EXPECT_EQ(reply.body, R"({"code":"platform.disabled","message":"Platform disabled."})") << path;
    }
    // the administrator check comes before the address
    EXPECT_EQ(body_of(call(*server, "GET", "/admin/users"))["code"], "internal.error");
    // Signing out is not among the disabled routes: it succeeds with no platform and no session.
    EXPECT_EQ(call(*server, "POST", "/account/logout").status, 204);
}

TEST_F(PlatformServer, ABrokenIdentityOrAddressStopsStartUp) {
    { start(); }
    // The start above only created the identity files. These copies are the source of the damaged
    // variants and of the restore after each case.
    const std::string key = testing::read_text_file(data_ / "device-key.bin");
    const std::string metadata = testing::read_text_file(data_ / "device-identity.json");
    // Edits begin from the saved text, not from the file on disk, so changes never pile up from
    // case to case.
    const auto edit = [&](const std::function<void(json&)>& change) {
        json value = json::parse(metadata);
        change(value);
        testing::write_text_file(data_ / "device-identity.json", value.dump(2));
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::map<std::string, std::string> env;
    };
    std::string flipped = key;
    // Byte 40 lies past the five-byte prefix of the 77-byte file, and the XOR changes a single
    // bit. Length and prefix stay right, so only a check of the content can notice.
    flipped[40] = static_cast<char>(flipped[40] ^ 0x20);
    // The first four cases damage a file and keep the environment; the last two leave both files
    // whole and change only the environment. The lambdas hold references to key, flipped and edit,
    // which must outlive this list.
    const std::vector<Case> cases = {
        {"flipped key byte", [&] { testing::write_text_file(data_ / "device-key.bin", flipped); }, {}},
        {"short key file", [&] { testing::write_text_file(data_ / "device-key.bin", key.substr(0, 60)); }, {}},
        {"edited device id", [&] { edit([](json& v) { v["deviceId"] = "11111111-1111-4111-8111-111111111111"; }); }, {}},
        {"schema version", [&] { edit([](json& v) { v["schemaVersion"] = 2; }); }, {}},
        {"another secret key", [] {}, {{"QORVA_SECRET_KEY", std::string(64, 'a')}}},
        {"plain http to a remote host", [] {}, {{"QORVA_PLATFORM_URL", "http://platform.example.com"}}},
    };
    for (const auto& c : cases) {
        c.damage();
        // Built directly, because start() expects a server that comes up and these must exit
        // instead.
        ServerProcess server(dir_.path(), 0, c.env);
        EXPECT_EQ(server.wait_exit(), 2) << c.name;
        EXPECT_NE(server.stderr_text().find(kInitFailure), std::string::npos) << c.name << ": " << server.stderr_text();
        // Both files are put back whichever was damaged, so the next case fails for its own reason
        // and not for the last one's.
        testing::write_text_file(data_ / "device-key.bin", key);
        testing::write_text_file(data_ / "device-identity.json", metadata);
    }
    // With the files back the same folder serves again under the same device id, which ties the
    // failures above to the damage.
    const auto restored = start();
    EXPECT_EQ(device(*restored)["deviceId"], json::parse(metadata)["deviceId"]);
}

TEST_F(PlatformServer, SignInBindsTheDeviceAndLaterRequestsCarryTheEmail) {
    auto server = start(with_platform());
    EXPECT_EQ(device(*server)["configured"], true);

    platform_.script({.path = "/auth/email-code", .body = {{"sent", true}, {"expiresIn", 300}, {"devCode", "123456"}}});
    // The unknown field x is accepted and has no effect on the answer.
    const auto code = call(*server, "POST", "/account/email-code", R"({"email":" Person@Example.COM ","x":1})");
    EXPECT_EQ(code.body, R"({"sent":true,"expiresIn":300,"devCode":"123456"})");

    platform_.script({.path = "/auth/login", .body = {{"token", "tok-1"}, {"expiresAt", "2030"}, {"user", kUser}}});
    platform_.script({.path = "/account/device"});
    // Here the body is an array, its values taken by position: the email, then the code.
    const auto login = call(*server, "POST", "/account/login", R"([" Person@Example.COM ","123456"])");
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(body_of(login)["token"], "tok-1");
    EXPECT_EQ(body_of(login)["user"]["lastLoginAt"], nullptr);

    const json bound = device(*server);
    EXPECT_EQ(bound["boundEmail"], "person@example.com");
    EXPECT_EQ(bound["registered"], true);
    const json device_call = platform_.requests_to("/account/device").at(0);
    // The binding call already carries the token that the login answer delivered a moment before.
    EXPECT_EQ(device_call["headers"]["authorization"], "Bearer tok-1");
    EXPECT_EQ(device_call["body"], R"({"deviceId":")" + bound["deviceId"].get<std::string>() + R"("})");

    platform_.script({.path = "/subdomains", .body = json::array()});
    EXPECT_EQ(call(*server, "GET", "/publishing/subdomains").body, "[]");
    const json later = platform_.requests_to("/subdomains").at(0);
    // The client sent neither the email nor a token with this request; the server added both from
    // its stored session.
    EXPECT_EQ(later["headers"]["x-qorva-device-email"], "person@example.com");
    EXPECT_EQ(later["headers"]["authorization"], "Bearer tok-1");
    for (const auto& request : platform_.requests()) EXPECT_EQ(request["signature"], "valid") << request.dump();
    // Several signed requests went out, yet the process registered its device only once.
    EXPECT_EQ(platform_.registrations(), 1);

    // the stored session survives a restart; a new process registers again
    server.reset();
    server = start(with_platform());
    platform_.script({.path = "/account/me", .body = {{"user", kUser}, {"expiresAt", "2030-01-01T00:00:00.000Z"}}});
    const json status = body_of(call(*server, "GET", "/account/status"));
    EXPECT_EQ(status["signedIn"], true);
    EXPECT_EQ(status["user"]["id"], "u1");
    EXPECT_EQ(platform_.requests_to("/account/me").at(0)["headers"]["authorization"], "Bearer tok-1");
    EXPECT_EQ(platform_.registrations(), 2);

    platform_.script({.path = "/account/logout"});
    const auto logout = call(*server, "POST", "/account/logout");
    EXPECT_EQ(logout.status, 204);
    EXPECT_TRUE(logout.body.empty());
    EXPECT_EQ(device(*server)["boundEmail"], nullptr);
    // Counted after the sign-out, whose own request must not blur the comparison: a signed-out
    // status is answered without asking the platform.
    const auto requests_before = platform_.requests().size();
    EXPECT_EQ(call(*server, "GET", "/account/status").body, R"({"signedIn":false,"user":null})");
    EXPECT_EQ(platform_.requests().size(), requests_before);
}

TEST_F(PlatformServer, ARejectedTokenSignsOutAndPlatformFailuresAreMapped) {
    const auto server = start(with_platform());
    platform_.script({.path = "/account/me", .status = 401, .body = {{"code", "expired"}, {"message", "gone"}}});
    // Nobody has signed in here; the token comes from the request's own header. The platform's 401
    // turns into the plain signed-out answer, not an error.
    const auto status = call(*server, "GET", "/account/status", {}, {{"Authorization", "Bearer header-token"}});
    EXPECT_EQ(status.body, R"({"signedIn":false,"user":null})");

    // The exact body expected below proves that neither the platform's code nor its message is
    // passed on to the client.
    platform_.script({.path = "/certificate", .status = 404, .body = {{"code", "x"}, {"message", "hidden words"}}});
    const auto missing = call(*server, "GET", "/publishing/certificate");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, R"({"code":"platform.notFound","message":"Platform not found."})");

    platform_.script({.path = "/certificate/renew", .body = {{"ignored", true}}});
    const auto renew = call(*server, "POST", "/publishing/certificate/renew");
    EXPECT_EQ(renew.status, 202);
    EXPECT_TRUE(renew.body.empty());

    // unreadable bodies never reach the platform
    const auto before = platform_.requests().size();
    // JSON that parses but lacks a field or has one of the wrong type gives 422; text that is not
    // a single JSON value, like the two objects below, gives 400.
    EXPECT_EQ(call(*server, "POST", "/account/login", R"({"email":"a@b"})").status, 422);
    EXPECT_EQ(call(*server, "POST", "/account/login", R"({"email":"a@b","code":1})").status, 422);
    EXPECT_EQ(call(*server, "POST", "/account/email-code", "{} {}").status, 400);
    // call() would label any body as JSON, so this request is built by hand, proof header
    // included.
    OutboundHttpClient plain;
    OutboundRequest text;
    text.method = "POST";
    text.url = server->base_url() + "/account/email-code";
    text.body = R"({"email":"a@b"})";
    text.headers = {{"Content-Type", "text/plain"}, {"X-Qorva-Proof", server->interface_proof()}};
    EXPECT_EQ(plain.send(text).status, 415);
    EXPECT_EQ(platform_.requests().size(), before);
}

}  // namespace
}  // namespace qorva
