// The one client of the cloud platform, built at start-up and shared by every
// copy of AppState. It holds the address, the optional service token, its own
// HTTP client, the device identity, the signed-in user's session token and
// the once-per-process device registration.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/app_state.hpp"

namespace qorva {

class DeviceIdentity;

// The most a platform answer may hold; a longer one fails as unreachable.
inline constexpr std::size_t kMaxPlatformAnswerBytes = 16 * 1024 * 1024;

class PlatformClient {
public:
    PlatformClient(std::optional<std::string> base_url, std::optional<std::string> service_token,
                   std::unique_ptr<DeviceIdentity> identity, std::unique_ptr<OutboundHttpClient> http);
    ~PlatformClient();
    PlatformClient(const PlatformClient&) = delete;
    PlatformClient& operator=(const PlatformClient&) = delete;

    // The address without trailing "/"; none when the platform is off.
    const std::optional<std::string>& base_url() const { return base_url_; }
    bool configured() const { return base_url_.has_value(); }
    const std::optional<std::string>& service_token() const { return service_token_; }
    DeviceIdentity& identity() const { return *identity_; }
    OutboundHttpClient& http() const { return *http_; }

    std::optional<std::string> session_token() const;
    // Trims; blank counts as none.
    void set_session_token(std::optional<std::string> token) const;

    // Registration of this process run (see send_platform_request).
    bool registered() const { return registered_.load(std::memory_order_acquire); }
    void set_registered() const { registered_.store(true, std::memory_order_release); }
    std::timed_mutex& registration_lock() const { return registration_lock_; }

private:
    std::optional<std::string> base_url_;
    std::optional<std::string> service_token_;
    std::unique_ptr<DeviceIdentity> identity_;
    std::unique_ptr<OutboundHttpClient> http_;
    mutable std::shared_mutex session_mutex_;
    mutable std::optional<std::string> session_token_;
    mutable std::timed_mutex registration_lock_;
    mutable std::atomic<bool> registered_{false};
};

// Start-up's builder. Throws std::runtime_error with the reason: an invalid
// address ("QORVA_PLATFORM_URL is invalid: …", "… must use http or https",
// plain http to a host other than loopback), an identity that cannot be
// loaded or created, or an HTTP client that cannot be made.
std::shared_ptr<PlatformClient> build_platform_client(const std::optional<std::string>& address,
                                                      const std::optional<std::string>& service_token,
                                                      const std::filesystem::path& data_root,
                                                      const SecretKeyBytes& server_secret);

void set_platform_session_token(const PlatformClient& client, std::optional<std::string> token);

// The base address followed by `path` ("/api/v1/client/…"), checked as a URL.
// NotConfigured without an address, Transport when the text is no URL.
std::string platform_endpoint_url(const PlatformClient& client, std::string_view path);

// The client of `state`; internal error when start-up built none.
const PlatformClient& platform_of(const AppState& state);

}  // namespace qorva
