// The signed request pipeline and the platform operations against the fake
// platform program on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_platform_client.hpp"
#include "core/error.hpp"
#include "services/cloud/identity/request_signature.hpp"
#include "services/cloud/client/bundle_upload.hpp"
#include "services/cloud/client/operations.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "services/cloud/client/request_pipeline.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using nlohmann::json;
using testing::FakePlatform;
using testing::PlatformStep;
using testing::TempDir;

// A complete capabilities reply, shared by the tests that need this call to succeed and don't care
// about its values.
const json kCapabilities = {{"enabled", true},
                            {"settingsConfigured", true},
                            {"certificateReady", true},
                            {"platformDomain", "docs.example"}};

// Connects real clients to a fake platform on loopback. Tests script the replies, call the
// operations, and then read back the requests the fake recorded, along with its verdict on each
// signature.
class Pipeline : public ::testing::Test {
protected:
    // Clients made in one test share the data root and the secret, so they present the same device
    // identity. The service token is fixed when the client is built, while a session token is set
    // on it later.
    std::shared_ptr<PlatformClient> client(std::optional<std::string> service_token = std::nullopt) {
        return build_platform_client(platform_.base_url(), service_token, dir_.path(), secret_);
    }

    // Returns the caught error by value so that a test can look at its kind, status, code and
    // message. If nothing is thrown the test is marked as failed, and a placeholder error lets the
    // caller run on to its other checks.
    PlatformError platform_error(const std::function<void()>& action) {
        try {
            action();
        } catch (const PlatformError& error) {
            return error;
        }
        ADD_FAILURE() << "no platform error";
        return PlatformError::identity("none");
    }

    // The marker for a missing header keeps it apart from a header sent with an empty value. The
    // recorded names are matched exactly, and the callers pass them in lower case.
    static std::string header(const json& request, const char* name) {
        return request["headers"].contains(name) ? request["headers"][name].get<std::string>() : "<absent>";
    }

    FakePlatform platform_;
    TempDir dir_;
    SecretKeyBytes secret_{};
};

TEST_F(Pipeline, TenConcurrentFirstCallsRegisterOnceAndEverySignatureVerifies) {
    const auto shared = client();
    // The repeat flag lets this one reply serve all ten threads and the extra call at the end.
    platform_.script({.path = "/api/v1/client/capabilities", .body = kCapabilities, .repeat = true});
    // The delay keeps the first registration open for 300 milliseconds, so the other threads
    // arrive while it is still running and would send their own if they didn't wait for it.
    platform_.script({.path = "/api/v1/client/devices/register", .delay_ms = 300});
    std::vector<std::thread> threads;
    // Atomic because the threads count up at the same time. An exception that left a thread
    // function would end the whole test program, so the count is reached only through calls that
    // return.
    std::atomic<int> succeeded{0};
    for (int i = 0; i < 10; ++i) {
        threads.emplace_back([&] {
            fetch_platform_capabilities(*shared);
            ++succeeded;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(succeeded, 10);
    EXPECT_EQ(platform_.registrations(), 1);
    const json requests = platform_.requests();
    // One registration and ten capability calls make eleven. The check has to stop the test on a
    // mismatch, as the next line indexes the list.
    ASSERT_EQ(requests.size(), 11u);
    // The registration comes first, so no call reached the platform ahead of it. The /pfx part
    // comes from the base URL of the fake.
    EXPECT_EQ(requests[0]["target"], "/pfx/api/v1/client/devices/register");
    for (const auto& request : requests) EXPECT_EQ(request["signature"], "valid") << request.dump();
    EXPECT_TRUE(shared->identity().metadata().registered);

    // the next call does not register again
    fetch_platform_capabilities(*shared);
    EXPECT_EQ(platform_.registrations(), 1);
}

TEST_F(Pipeline, RegistrationRequestShape) {
    const auto shared = client();
    // Bound before the first call, so the missing e-mail header on the registration is a property
    // of that request. The call that follows does carry the address.
    bind_device_email(shared->identity(), "user@example.com");
    set_platform_session_token(*shared, "session-1");
    platform_.script({.path = "/capabilities", .body = kCapabilities});
    fetch_platform_capabilities(*shared);
    const json registration = platform_.requests_to("/devices/register").at(0);
    const auto& key = shared->identity().public_key();
    // Compared as raw text, so the order of the members and the lack of white space count too. The
    // key travels as base64url of its raw bytes.
    EXPECT_EQ(registration["body"], "{\"fingerprint\":\"" + public_key_fingerprint(key) +
                                        "\",\"publicKey\":\"" + base64url(key.data(), key.size()) + "\"}");
    EXPECT_EQ(header(registration, "x-qorva-device-email"), "<absent>");
    EXPECT_EQ(header(registration, "authorization"), "Bearer session-1");
    EXPECT_EQ(header(registration, "content-type"), "application/json");
    const json call = platform_.requests_to("/capabilities").at(0);
    EXPECT_EQ(header(call, "x-qorva-device-email"), "user@example.com");
    EXPECT_EQ(call["signature"], "valid");
}

TEST_F(Pipeline, ARejectedRegistrationFailsTheCallAndIsTriedAgain) {
    const auto shared = client();
    // Only the registration gets a reply here. The certificate request must not be sent at all, as
    // the empty list below shows, and the client must not count itself as registered.
    platform_.script({.path = "/devices/register", .status = 403, .body = {{"code", "no"}, {"message", "denied"}}});
    const PlatformError error = platform_error([&] { fetch_platform_certificate(*shared); });
    EXPECT_EQ(error.kind(), PlatformErrorKind::Remote);
    EXPECT_EQ(error.status(), 403);
    EXPECT_TRUE(platform_.requests_to("/certificate").empty());
    EXPECT_FALSE(shared->registered());

    // The rejection was for one attempt. The next operation registers again and goes through, and
    // the counter says 2 because it includes the rejected attempt.
    platform_.script({.path = "/subdomains", .body = json::array()});
    EXPECT_TRUE(fetch_platform_subdomains(*shared).empty());
    EXPECT_EQ(platform_.registrations(), 2);
}

TEST_F(Pipeline, ErrorRepliesMapByStatusAndNeverPassThePlatformMessageOn) {
    const auto shared = client();
    // The first four members describe the platform's reply and the error made from it. The last
    // two are the status and code that the local API passes on.
    struct Case {
        int status;
        std::string body;
        const char* code;
        const char* message;
        int local_status;
        const char* local_code;
    };
    // Code and message are taken from the reply when it is JSON with both. Otherwise, as with the
    // HTML page, the object without them and the blank bodies, the code is platform.remoteError
    // and the message is built from the status, such as HTTP 413 Payload Too Large. A status
    // without a known name still gets a text.
    const std::vector<Case> cases = {
        {400, R"({"code":"x","message":"secret words"})", "x", "secret words", 400, "platform.invalidRequest"},
        {422, R"({"code":"x","message":"platform words"})", "x", "platform words", 400, "platform.invalidRequest"},
        {403, R"({"code":"x","message":"platform words"})", "x", "platform words", 403, "platform.forbidden"},
        {404, R"({"code":"other.code","message":"platform words"})", "other.code", "platform words", 404, "platform.notFound"},
        {409, "<html>busy</html>", "platform.remoteError", "HTTP 409 Conflict", 409, "platform.conflict"},
        {413, R"({"error":"y"})", "platform.remoteError", "HTTP 413 Payload Too Large", 409, "platform.conflict"},
        {429, "", "platform.remoteError", "HTTP 429 Too Many Requests", 409, "platform.conflict"},
        {401, R"({"code":"x","message":"platform words"})", "x", "platform words", 502, "platform.remoteFailed"},
        {499, "", "platform.remoteError", "HTTP 499 <unknown status code>", 502, "platform.remoteFailed"},
        {500, R"({"code":"x","message":"platform words"})", "x", "platform words", 502, "platform.remoteFailed"},
    };
    for (const auto& c : cases) {
        PlatformStep step{.path = "/certificate", .status = c.status};
        // Rows with an empty body send a single blank, which is not JSON either and leads to the
        // same fallback.
        step.raw_body = c.body.empty() ? " " : c.body;
        platform_.script(step);
        const PlatformError error = platform_error([&] { fetch_platform_certificate(*shared); });
        EXPECT_EQ(error.kind(), PlatformErrorKind::Remote) << c.status;
        EXPECT_EQ(error.status(), c.status);
        EXPECT_EQ(error.code(), c.code) << c.status;
        EXPECT_EQ(error.message(), c.message) << c.status;
        const ApiError local = platform_error_to_api_error(error);
        EXPECT_EQ(local.status(), c.local_status) << c.status;
        EXPECT_EQ(local.code(), c.local_code) << c.status;
        // The PlatformError keeps the message, but the body for local clients must not contain it,
        // whichever status it came with.
        EXPECT_EQ(local.body().find(c.message), std::string::npos) << c.status;
    }
}

TEST_F(Pipeline, UnreadableSuccessAndUnreachablePlatformAreTransportFailures) {
    const auto shared = client();
    // All four replies carry no error status, yet none is a usable certificate: a blank, null, an
    // object with an unfit status and a list. A success that can't be read counts as a transport
    // failure and not as a remote one.
    for (const std::string body : {" ", "null", "{\"status\":1}", "[]"}) {
        platform_.script({.path = "/certificate", .raw_body = body});
        const PlatformError error = platform_error([&] { fetch_platform_certificate(*shared); });
        EXPECT_EQ(error.kind(), PlatformErrorKind::Transport) << body;
        EXPECT_TRUE(error.text().starts_with("invalid remote response: ")) << error.text();
    }
    // Points at a loopback port picked as free, so the connection itself fails and no reply
    // exists.
    const auto unreachable = build_platform_client("http://127.0.0.1:" + std::to_string(testing::free_loopback_port()),
                                                   std::nullopt, dir_.path(), secret_);
    EXPECT_EQ(platform_error([&] { fetch_platform_capabilities(*unreachable); }).kind(), PlatformErrorKind::Transport);
}

TEST_F(Pipeline, ARedirectIsAFailureAndReachesNoSecondServer) {
    // A second server to which the redirect points. Its request list has to stay empty, because
    // following the redirect could take the session token and the signed headers to another host.
    FakePlatform elsewhere;
    const auto shared = client();
    set_platform_session_token(*shared, "secret-session");
    platform_.script({.path = "/capabilities", .redirect = elsewhere.base_url() + "/api/v1/client/capabilities"});
    const PlatformError error = platform_error([&] { fetch_platform_capabilities(*shared); });
    EXPECT_EQ(error.kind(), PlatformErrorKind::Remote);
    // The redirect is handled like any other unsuccessful status, so 302 appears as a remote error
    // and ends up as platform.remoteFailed.
    EXPECT_EQ(error.status(), 302);
    EXPECT_EQ(platform_error_to_api_error(error).code(), "platform.remoteFailed");
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Pipeline, BearerTokensFollowTheOperationTable) {
    // Only the service token exists at first. Capabilities send it, while subdomains send no
    // authorization header instead of falling back to it.
    const auto with_service = client("svc");
    platform_.script({.path = "/capabilities", .body = kCapabilities});
    platform_.script({.path = "/subdomains", .body = json::array()});
    fetch_platform_capabilities(*with_service);
    fetch_platform_subdomains(*with_service);
    EXPECT_EQ(header(platform_.requests_to("/capabilities").at(0), "authorization"), "Bearer svc");
    EXPECT_EQ(header(platform_.requests_to("/subdomains").at(0), "authorization"), "<absent>");

    // With both tokens present capabilities still use the service token. The account call uses the
    // token passed as its argument, given, and not the stored session.
    set_platform_session_token(*with_service, "session");
    platform_.script({.path = "/capabilities", .body = kCapabilities});
    platform_.script({.path = "/account/me",
                      .body = {{"user", {{"id", "u"}, {"email", "e"}, {"status", "s"}, {"createdAt", "c"}, {"updatedAt", "u"}}},
                               {"expiresAt", "2030-01-01T00:00:00.000Z"}}});
    fetch_platform_capabilities(*with_service);
    fetch_account_me(*with_service, "given");
    // Index 1 picks the second capabilities request; the first was checked before the session
    // token was set.
    EXPECT_EQ(header(platform_.requests_to("/capabilities").at(1), "authorization"), "Bearer svc");
    EXPECT_EQ(header(platform_.requests_to("/account/me").at(0), "authorization"), "Bearer given");
}

TEST_F(Pipeline, BodiesAndContentTypes) {
    const auto shared = client();
    platform_.script({.path = "/auth/login",
                      .body = {{"token", "t"},
                               {"expiresAt", "e"},
                               {"user", {{"id", "u"}, {"email", "e"}, {"status", "s"}, {"createdAt", "c"}, {"updatedAt", "u"}}}}});
    // A blank reply is enough for the renewal, whereas fetching the certificate fails on the same
    // body.
    platform_.script({.path = "/certificate/renew", .raw_body = " "});
    // The e-mail goes out exactly as given, with its blanks and capitals, and the code is sent as
    // text.
    post_login(*shared, " A@b ", "123");
    post_certificate_renewal(*shared);
    const json login = platform_.requests_to("/auth/login").at(0);
    EXPECT_EQ(login["body"], R"({"code":"123","email":" A@b "})");
    EXPECT_EQ(header(login, "content-type"), "application/json");
    const json renew = platform_.requests_to("/certificate/renew").at(0);
    // A request without a body also goes without a content type, and it is signed all the same.
    EXPECT_EQ(renew["body"], "");
    EXPECT_EQ(header(renew, "content-type"), "<absent>");
    EXPECT_EQ(renew["signature"], "valid");
}

TEST_F(Pipeline, PathsAndQueries) {
    const auto shared = client();
    platform_.script({.path = "/name-availability", .body = {{"available", false}}});
    // The outer blanks are trimmed before encoding and the inner one becomes %20. The signature is
    // valid for a target with a query, too.
    EXPECT_FALSE(fetch_project_name_availability(*shared, " My Docs ").available);
    const json check = platform_.requests_to("/name-availability").at(0);
    EXPECT_EQ(check["target"], "/pfx/api/v1/client/projects/name-availability?name=My%20Docs");
    EXPECT_EQ(check["signature"], "valid");

    // For these two lookups null, with or without blanks around it, is a proper answer and gives
    // an empty result. The verification below needs a real object, so there the same null is a
    // transport failure.
    platform_.script({.path = "/subdomain", .raw_body = " null "});
    platform_.script({.path = "/custom-domain", .raw_body = "null"});
    EXPECT_FALSE(fetch_project_subdomain(*shared, "project-abc"));
    EXPECT_FALSE(fetch_project_custom_domain(*shared, "project-abc"));
    platform_.script({.path = "/subdomain/verify", .raw_body = "null"});
    EXPECT_EQ(platform_error([&] { post_subdomain_verification(*shared, "project-abc"); }).kind(),
              PlatformErrorKind::Transport);

    platform_.script({.path = "/events", .body = json::array()});
    EXPECT_TRUE(fetch_publish_job_events(*shared, 42).empty());
    EXPECT_EQ(platform_.requests_to("/events").at(0)["target"], "/pfx/api/v1/client/jobs/42/events");

    // an identifier that would change the path is refused before anything is sent
    const auto before = platform_.requests().size();
    EXPECT_THROW(fetch_project_subdomain(*shared, "../admin"), ApiError);
    EXPECT_THROW(fetch_site_availability(*shared, "a/b", "project-abc"), ApiError);
    EXPECT_EQ(platform_.requests().size(), before);
}

TEST_F(Pipeline, UploadsCarryTheKeyAndAMultipartBody) {
    const auto shared = client();
    platform_.script({.path = "/api/v1/client/sites",
                      .body = {{"siteId", "s1"}, {"releaseId", 1}, {"url", "u"}, {"path", "/"}, {"fileCount", 2},
                               {"releasedAt", "r"}}});
    // The idempotency key is computed from the site id, the third field and the archive bytes, and
    // then travels as a header of its own.
    BundleUpload upload{site_upload_fields("s1", "pub", "Name", "en", std::nullopt), "Name-docs.zip", "ZIPDATA",
                        site_upload_idempotency_key("s1", "en", "ZIPDATA")};
    EXPECT_EQ(upload_site_bundle(*shared, upload).file_count, 2u);
    const json sent = platform_.requests_to("/api/v1/client/sites").at(0);
    EXPECT_EQ(header(sent, "idempotency-key"), upload.idempotency_key);
    const std::string type = header(sent, "content-type");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=qorva-"));
    // The boundary is read from the content type, after the first equals sign, and used to rebuild
    // the expected body. That compares the body byte for byte without knowing the boundary in
    // advance.
    EXPECT_EQ(sent["body"], build_bundle_multipart_body(type.substr(type.find('=') + 1), upload.fields,
                                                        upload.file_name, upload.archive));
    EXPECT_EQ(sent["signature"], "valid");
}

TEST_F(Pipeline, AdministratorRequestsAreUnsignedAndNeedTheServiceToken) {
    const auto without = client();
    // The missing service token is noticed before any traffic, so the fake sees neither the
    // request nor a registration.
    const PlatformError missing = platform_error([&] { fetch_admin_users(*without); });
    EXPECT_EQ(missing.kind(), PlatformErrorKind::Identity);
    EXPECT_EQ(missing.text(), "platform admin token is not configured");
    EXPECT_TRUE(platform_.requests().empty());

    const auto admin = client("svc");
    // Set only to show that it is ignored: both requests below carry the service token.
    set_platform_session_token(*admin, "session");
    platform_.script({.path = "/admin/users",
                      .body = json::array({{{"id", "u"}, {"email", "e"}, {"status", "s"}, {"createdAt", "c"},
                                            {"updatedAt", "u"}}})});
    // User ids are percent-encoded and not refused, so a/b? becomes a%2Fb%3F and stays one path
    // segment. Project and site ids with such characters raise an error instead.
    platform_.script({.path = "/admin/users/a%2Fb%3F", .method = "PATCH",
                      .body = {{"id", "a/b?"}, {"email", "e"}, {"status", "off"}, {"createdAt", "c"}, {"updatedAt", "u"}}});
    EXPECT_EQ(fetch_admin_users(*admin).size(), 1u);
    EXPECT_EQ(update_admin_user(*admin, "a/b?", std::nullopt).status, "off");
    const json requests = platform_.requests();
    ASSERT_EQ(requests.size(), 2u);  // no registration
    for (const auto& request : requests) {
        EXPECT_EQ(header(request, "authorization"), "Bearer svc");
        EXPECT_EQ(header(request, "x-qorva-device-id"), "<absent>");
    }
    // An absent status is sent as an explicit null and not left out of the body.
    EXPECT_EQ(requests[1]["body"], R"({"status":null})");
    // An object where a list is expected counts as an unreadable reply, although the request
    // itself succeeded.
    platform_.script({.path = "/admin/users", .body = json::object()});
    EXPECT_EQ(platform_error([&] { fetch_admin_users(*admin); }).kind(), PlatformErrorKind::Transport);
}

}  // namespace
}  // namespace qorva
