/*
 * Offers the platform's endpoints as typed functions that build a path and perhaps a JSON body,
 * send the request and decode the reply into a view. Ordinary calls go through the shared request
 * pipeline, calls made with an explicit token set it on the request first, and administrator calls
 * use a separate sender with the service token. Text ids are checked or percent-encoded before
 * they join a path, while numeric ids are simply printed. Nothing is remembered between calls, so
 * the caller stores whatever a reply brings.
 */
#include "services/cloud/client/operations.hpp"

#include <algorithm>
#include <chrono>

#include "core/text.hpp"
#include "core/view_json.hpp"
#include "services/cloud/client/platform_text.hpp"
#include "services/cloud/client/request_pipeline.hpp"
#include "core/json.hpp"

namespace qorva {
namespace {

using std::chrono::seconds;

// Being a std::string, it can be joined to literals with +. It is constructed at program start, so
// these functions must not be called from another file's static initialisers.
const std::string kClient = "/api/v1/client";

// The id is checked before it becomes a path segment, but the tail is appended as it stands, so
// pass only fixed text there. An accepted id "p1" with "/subdomain" gives
// "/api/v1/client/projects/p1/subdomain".
std::string project_path(const std::string& project_id, std::string_view tail = {}) {
    return kClient + "/projects/" + checked_path_id(project_id) + std::string(tail);
}

Json object_of(std::initializer_list<std::pair<const char*, Json>> members) {
    Json body = Json::object();
    // Members are assigned by name, so if a name were listed twice the later value would win.
    for (const auto& [name, value] : members) body[name] = value;
    return body;
}

// A request whose token is given (or the service token) rather than the session's.
PlatformReply send_with_token(const PlatformClient& client, std::string method, std::string path,
                              std::optional<std::string> token, const std::optional<Json>& body = std::nullopt) {
    PlatformRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    // Body and content type are set together or not at all, so a GET does not announce JSON it
    // does not carry.
    if (body) {
        request.body = to_sorted_json_text(*body);
        request.content_type = "application/json";
    }
    // An empty optional is passed on as empty. That can happen for the capabilities call when no
    // service token is configured.
    request.bearer_token = std::move(token);
    return send_platform_request(client, std::move(request));
}

// For endpoints where only success matters: a failed reply throws and the content of a good one is
// dropped.
void status_only(const PlatformClient& client, std::string method, std::string path) {
    ensure_platform_success(send_platform_json(client, std::move(method), std::move(path), std::nullopt));
}

// Separates "there is none" from a failure: a JSON null becomes nullopt, while an unsuccessful or
// undecodable reply still throws. The lambda spells out its return type because its two returns
// have different types.
template <class View>
std::optional<View> read_view_or_null(const PlatformReply& reply) {
    return read_platform_json(reply, [](const Json& body) -> std::optional<View> {
        if (body.is_null()) return std::nullopt;
        return View::read(body);
    });
}

// Works for a view that has a static read function taking a Json, which is handed over as the
// reader for the list's elements.
template <class View>
std::vector<View> read_view_list(const PlatformReply& reply) {
    return read_platform_json(reply, [](const Json& body) { return read_record_list(body, "", View::read); });
}

// The administrator requests bypass the device pipeline entirely.
Json admin_request_json(const PlatformClient& client, const std::string& method, const std::string& path,
                        const std::optional<Json>& body) {
    // This comes before any network use, and the later dereference of the service token relies on
    // it.
    if (!client.service_token()) throw PlatformError::identity("platform admin token is not configured");
    OutboundRequest request;
    request.method = method;
    request.url = platform_endpoint_url(client, path);
    request.headers.emplace_back("Authorization", "Bearer " + *client.service_token());
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = to_json_text(*body);
    } else {
        request.headers.emplace_back("Content-Type", "");
    }
    // A redirect comes back as the reply itself, so the service token is sent only to the address
    // built above.
    request.follow_redirects = false;
    request.max_body_bytes = kMaxPlatformAnswerBytes;
    // Declared outside the try block so that only sending is covered by it. Errors found while
    // reading the body keep their own kind.
    PlatformReply reply;
    try {
        reply = client.http().send(request);
    } catch (const OutboundFailure& failure) {
        // Callers then have a single exception type to catch for platform trouble, whether the
        // connection or the answer failed.
        throw PlatformError::transport(failure.what());
    }
    return read_platform_body(reply);
}

}  // namespace

EmailCodeView post_email_code(const PlatformClient& client, const std::string& email) {
    return platform_request_json(client, "POST", kClient + "/auth/email-code", object_of({{"email", email}}),
                                 [](const Json& body) { return EmailCodeView::read(body); });
}

LoginView post_login(const PlatformClient& client, const std::string& email, const std::string& code) {
    return platform_request_json(client, "POST", kClient + "/auth/login",
                                 object_of({{"code", code}, {"email", email}}),
                                 [](const Json& body) { return LoginView::read(body); });
}

// The token is an argument because login calls this before the new token reaches the client's
// slot.
void post_account_device(const PlatformClient& client, const std::string& token, const std::string& device_id) {
    ensure_platform_success(
        send_with_token(client, "POST", kClient + "/account/device", token, object_of({{"deviceId", device_id}})));
}

// Tests exactly the token given and leaves the client's slot alone, so a token from a request can
// be tried before it is adopted.
AccountMeView fetch_account_me(const PlatformClient& client, const std::string& token) {
    return read_platform_json(send_with_token(client, "GET", kClient + "/account/me", token),
                              [](const Json& body) { return AccountMeView::read(body); });
}

// Uses the token passed in, which for a logout is the saved one, whatever the client's slot holds
// at that moment.
void post_account_logout(const PlatformClient& client, const std::string& token) {
    ensure_platform_success(send_with_token(client, "POST", kClient + "/account/logout", token));
}

// Sent with the service token instead of the user's session, so the answer does not depend on
// anyone being signed in.
CapabilitiesView fetch_platform_capabilities(const PlatformClient& client) {
    return read_platform_json(send_with_token(client, "GET", kClient + "/capabilities", client.service_token()),
                              [](const Json& body) { return CapabilitiesView::read(body); });
}

ProjectNameAvailabilityView fetch_project_name_availability(const PlatformClient& client, std::string_view name) {
    // Trimming comes first so that outer spaces are not encoded into the query. Encoding keeps the
    // name a single parameter value: "A&B" becomes "A%26B" instead of starting a second parameter.
    const std::string path = kClient + "/projects/name-availability?name=" + percent_encode_all(trim_white_space(name));
    // A slow platform's answer is still its answer: the check waits the
    // platform's whole bound like every other call. Its silence alone is no
    // sign the name is taken or free, and a creation given up early would
    // refuse a name a healthy platform was about to allow. The platform's
    // lane, not this wait, keeps a hung platform from holding other requests.
    return platform_request_json(client, "GET", path, std::nullopt,
                                 [](const Json& body) { return ProjectNameAvailabilityView::read(body); });
}

CertificateStatusView fetch_platform_certificate(const PlatformClient& client) {
    return platform_request_json(client, "GET", kClient + "/certificate", std::nullopt,
                                 [](const Json& body) { return CertificateStatusView::read(body); });
}

// Returning normally means the platform accepted the request; to learn the certificate's state,
// call fetch_platform_certificate.
void post_certificate_renewal(const PlatformClient& client) {
    status_only(client, "POST", kClient + "/certificate/renew");
}

std::vector<SubdomainView> fetch_platform_subdomains(const PlatformClient& client) {
    return read_view_list<SubdomainView>(send_platform_json(client, "GET", kClient + "/subdomains", std::nullopt));
}

// An empty result means the platform answered null for this project. The timeout and the stop
// token are handed on unchanged, so a caller can bound the wait or give it up.
std::optional<SubdomainView> fetch_project_subdomain(const PlatformClient& client, const std::string& project_id,
                                                     std::optional<std::chrono::milliseconds> timeout,
                                                     std::stop_token stop) {
    return read_view_or_null<SubdomainView>(send_platform_json(client, "GET", project_path(project_id, "/subdomain"),
                                                               std::nullopt, timeout, std::move(stop)));
}

SubdomainRemoteView fetch_subdomain_remote_status(const PlatformClient& client, const std::string& project_id) {
    return platform_request_json(client, "GET", project_path(project_id, "/subdomain/remote"), std::nullopt,
                                 [](const Json& body) { return SubdomainRemoteView::read(body); });
}

// The view is decoded from the reply and not built from the prefix sent, so use the returned value
// for whatever is shown or kept.
SubdomainView put_project_subdomain(const PlatformClient& client, const std::string& project_id,
                                    const std::string& prefix) {
    return platform_request_json(client, "PUT", project_path(project_id, "/subdomain"),
                                 object_of({{"prefix", prefix}}),
                                 [](const Json& body) { return SubdomainView::read(body); });
}

// The project id in the path is all the platform gets; the prefix to verify is the one it already
// holds.
SubdomainView post_subdomain_verification(const PlatformClient& client, const std::string& project_id) {
    return platform_request_json(client, "POST", project_path(project_id, "/subdomain/verify"), std::nullopt,
                                 [](const Json& body) { return SubdomainView::read(body); });
}

SubdomainView delete_project_subdomain(const PlatformClient& client, const std::string& project_id) {
    return platform_request_json(client, "DELETE", project_path(project_id, "/subdomain"), std::nullopt,
                                 [](const Json& body) { return SubdomainView::read(body); });
}

// Follows the same null rule as the subdomain lookup, so the two can be polled side by side with
// one timeout and one stop token.
std::optional<CustomDomainView> fetch_project_custom_domain(const PlatformClient& client,
                                                            const std::string& project_id,
                                                            std::optional<std::chrono::milliseconds> timeout,
                                                            std::stop_token stop) {
    return read_view_or_null<CustomDomainView>(send_platform_json(
        client, "GET", project_path(project_id, "/custom-domain"), std::nullopt, timeout, std::move(stop)));
}

// Passes a limit of 300 seconds, five minutes, where most calls here rely on the default. Keep
// this in mind when calling it from a thread that others wait for.
CustomDomainView put_project_custom_domain(const PlatformClient& client, const std::string& project_id,
                                           const std::string& hostname) {
    return platform_request_json(client, "PUT", project_path(project_id, "/custom-domain"),
                                 object_of({{"hostname", hostname}}),
                                 [](const Json& body) { return CustomDomainView::read(body); }, seconds(300));
}

// The limit is 600 seconds, twice that of setting the hostname, so one call can hold its thread
// for up to ten minutes.
CustomDomainView post_custom_domain_verification(const PlatformClient& client, const std::string& project_id) {
    return platform_request_json(client, "POST", project_path(project_id, "/custom-domain/verify"), std::nullopt,
                                 [](const Json& body) { return CustomDomainView::read(body); }, seconds(600));
}

// Shares the ten-minute limit of the verification and differs from it only in the endpoint.
CustomDomainView post_custom_domain_retry(const PlatformClient& client, const std::string& project_id) {
    return platform_request_json(client, "POST", project_path(project_id, "/custom-domain/retry"), std::nullopt,
                                 [](const Json& body) { return CustomDomainView::read(body); }, seconds(600));
}

CustomDomainView delete_project_custom_domain(const PlatformClient& client, const std::string& project_id) {
    return platform_request_json(client, "DELETE", project_path(project_id, "/custom-domain"), std::nullopt,
                                 [](const Json& body) { return CustomDomainView::read(body); });
}

std::vector<ReleaseView> fetch_project_releases(const PlatformClient& client, const std::string& project_id) {
    return read_view_list<ReleaseView>(
        send_platform_json(client, "GET", project_path(project_id, "/releases"), std::nullopt));
}

// An unsigned number prints as digits only, so it needs no check or encoding: 42 gives
// "/api/v1/client/releases/42/rollback". The reply has the same type as that of a release upload,
// so both can be followed up alike.
DeploymentAccepted post_release_rollback(const PlatformClient& client, std::uint64_t release_id) {
    return platform_request_json(client, "POST", kClient + "/releases/" + std::to_string(release_id) + "/rollback",
                                 std::nullopt, [](const Json& body) { return DeploymentAccepted::read(body); });
}

// The two nullopt arguments are, in order, the missing body and the missing time limit. The stop
// token lets a caller that is following a job end the wait.
JobView fetch_publish_job(const PlatformClient& client, std::uint64_t job_id, std::stop_token stop) {
    return read_platform_json(send_platform_json(client, "GET", kClient + "/jobs/" + std::to_string(job_id),
                                                 std::nullopt, std::nullopt, std::move(stop)),
                              [](const Json& body) { return JobView::read(body); });
}

// Unlike fetch_publish_job it takes no stop token, so a caller cannot break off this request.
std::vector<EventView> fetch_publish_job_events(const PlatformClient& client, std::uint64_t job_id) {
    return read_view_list<EventView>(
        send_platform_json(client, "GET", kClient + "/jobs/" + std::to_string(job_id) + "/events", std::nullopt));
}

// The two ids go through different checkers, each before it is joined to the path. Accepted ids
// "s1" and "p1" give "/api/v1/client/sites/s1?projectId=p1".
void delete_platform_site(const PlatformClient& client, const std::string& site_id, const std::string& project_id) {
    status_only(client, "DELETE",
                kClient + "/sites/" + checked_site_id(site_id) + "?projectId=" + checked_path_id(project_id));
}

SiteAvailabilityView fetch_site_availability(const PlatformClient& client, const std::string& site_id,
                                             const std::string& project_id) {
    // The site id is part of the path and the project id is a query parameter, so swapping the two
    // string arguments compiles but asks about something else.
    const std::string path =
        kClient + "/sites/" + checked_site_id(site_id) + "/availability?projectId=" + checked_path_id(project_id);
    return platform_request_json(client, "GET", path, std::nullopt,
                                 [](const Json& body) { return SiteAvailabilityView::read(body); });
}

std::vector<AccountUserView> fetch_admin_users(const PlatformClient& client) {
    const Json body = admin_request_json(client, "GET", "/api/v1/admin/users", std::nullopt);
    // Administrator replies are decoded here, outside the pipeline's reader, so a wrong shape has
    // to be turned into the platform's error at this place.
    try {
        return read_record_list(body, "", AccountUserView::read);
    } catch (const JsonShapeError&) {
        // This call has to throw, because no return follows the catch block.
        throw_undecodable_reply();
    }
}

AccountUserView update_admin_user(const PlatformClient& client, const std::string& user_id,
                                  const std::optional<std::string>& status) {
    Json body = Json::object();
    // The member is set even when no status was given, so the body always has a "status" key.
    body["status"] = nullable(status);
    // The id stays one path segment whatever it holds.
    const Json reply = admin_request_json(client, "PATCH", "/api/v1/admin/users/" + percent_encode_all(user_id), body);
    // Decoding has its own try block, so failures of the request above pass through unchanged and
    // only a wrong shape is translated.
    try {
        return AccountUserView::read(reply);
    } catch (const JsonShapeError&) {
        throw_undecodable_reply();
    }
}

}  // namespace qorva
