/*
 * Builds and holds the cloud platform client that the request pipeline sends through. At start-up
 * the address is checked first, then the device identity is loaded or created, then the HTTP
 * client is made, so a failure in any of them ends the build. After that only the session token in
 * this code changes; it sits behind a shared mutex because requests read it while sign-in or
 * sign-out may replace it. Request code gets the client from the application state and joins the
 * checked base address with a path for each call.
 */
#include "services/cloud/client/platform_client.hpp"

#include <stdexcept>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/error.hpp"
#include "services/cloud/client/request_pipeline.hpp"
#include "services/cloud/identity/device_identity.hpp"
#include "services/llm/outbound_http.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {


// Tokens and device signatures must not cross the network in the clear, so
// plain http is for a platform on this machine only.
bool is_loopback_host(const boost::urls::url_view& url) {
    switch (url.host_type()) {
    case boost::urls::host_type::ipv4: return (url.host_ipv4_address().to_uint() >> 24) == 127;
    case boost::urls::host_type::ipv6: return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: return text::ascii_lower(url.encoded_host()) == "localhost";
    default: return false;
    }
}

std::optional<std::string> checked_base_url(const std::optional<std::string>& setting) {
    if (!setting) return std::nullopt;
    // White space goes first so that slashes before it become the last characters: "…/base// "
    // ends as "…/base". Text of nothing but blanks and slashes counts as no address, which turns
    // the platform off instead of failing start-up.
    std::string text(trim_white_space(*setting));
    while (!text.empty() && text.back() == '/') text.pop_back();
    if (text.empty()) return std::nullopt;
    const auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed) throw std::runtime_error("QORVA_PLATFORM_URL is invalid: " + parsed.error().message());
    const auto scheme = parsed->scheme_id();
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) {
        throw std::runtime_error("QORVA_PLATFORM_URL must use http or https");
    }
    // URI syntax allows a scheme without a host, so a successful parse alone does not prove there
    // is a server to reach.
    if (!parsed->has_authority() || parsed->encoded_host().empty()) {
        throw std::runtime_error("QORVA_PLATFORM_URL is invalid: empty host");
    }
    if (scheme == boost::urls::scheme::http && !is_loopback_host(*parsed)) {
        throw std::runtime_error("QORVA_PLATFORM_URL must use https for a host other than loopback");
    }
    return text;
}

}  // namespace

PlatformClient::PlatformClient(std::optional<std::string> base_url, std::optional<std::string> service_token,
                               std::unique_ptr<DeviceIdentity> identity, std::unique_ptr<OutboundHttpClient> http)
    : base_url_(std::move(base_url)),
      service_token_(std::move(service_token)),
      identity_(std::move(identity)),
      http_(std::move(http)) {}

// Defined here, where DeviceIdentity is complete; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
PlatformClient::~PlatformClient() = default;

// Returns a copy made under the lock, so a caller can go on using its token while another thread
// replaces the stored one.
std::optional<std::string> PlatformClient::session_token() const {
    std::shared_lock lock(session_mutex_);
    return session_token_;
}

void PlatformClient::set_session_token(std::optional<std::string> token) const {
    if (token) {
        // The trimmed text becomes its own string before `token` is overwritten. All of this
        // happens before the exclusive lock, which then covers only the move.
        const std::string trimmed(trim_white_space(*token));
        token = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
    }
    std::unique_lock lock(session_mutex_);
    session_token_ = std::move(token);
}

std::shared_ptr<PlatformClient> build_platform_client(const std::optional<std::string>& address,
                                                      const std::optional<std::string>& service_token,
                                                      const std::filesystem::path& data_root,
                                                      const SecretKeyBytes& server_secret) {
    auto base_url = checked_base_url(address);
    std::unique_ptr<DeviceIdentity> identity;
    try {
        identity = load_or_create_device_identity(data_root, server_secret);
    } catch (const PlatformError& error) {
        // Start-up expects std::runtime_error for every refusal, so the platform error is reduced
        // to its text here.
        throw std::runtime_error(error.what());
    }
    auto http = std::make_unique<OutboundHttpClient>(platform_timeouts().whole);
    auto token = trimmed_non_empty(service_token);
    return std::make_shared<PlatformClient>(std::move(base_url), std::move(token), std::move(identity),
                                            std::move(http));
}

void set_platform_session_token(const PlatformClient& client, std::optional<std::string> token) {
    client.set_session_token(std::move(token));
}

// The base has no trailing "/", so `path` must begin with one. A base path is kept: a base ending
// in "/base" gives "/base/api/v1/…". build_signed_platform_request parses the result again without
// testing it and relies on the check made here.
std::string platform_endpoint_url(const PlatformClient& client, std::string_view path) {
    if (!client.base_url()) throw PlatformError::not_configured();
    std::string url = *client.base_url();
    url.append(path);
    const auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed) throw PlatformError::transport("invalid platform URL: " + parsed.error().message());
    return url;
}

const PlatformClient& platform_of(const AppState& state) {
    if (!state.platform) throw internal_error_from("platform client is not built");
    return *state.platform;
}

}  // namespace qorva
