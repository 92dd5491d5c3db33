// The device values that travel with every platform request. The signed
// text is "[email|]deviceId|timestampMs|nonce|pathAndQuery|sha256hex(body)".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/cloud/identity/device_identity.hpp"

#include "core/sha256.hpp"  // sha256_hex

namespace qorva {

struct DeviceRequestSignature {
    std::string device_id;
    std::int64_t timestamp_ms = 0;
    std::string nonce;      // 32 lower-case hexadecimal digits, new per request
    std::string signature;  // 86 characters of URL-safe base64 without padding
    std::optional<std::string> email;
};

// Fails with the key file's identity errors; nothing is signed then.
DeviceRequestSignature sign_device_request(const DeviceIdentity& identity, std::string_view path_and_query,
                                           std::string_view body, std::optional<std::string> email);
// Signs with the e-mail bound at this moment, if any.
DeviceRequestSignature sign_device_request_with_bound_email(const DeviceIdentity& identity,
                                                            std::string_view path_and_query, std::string_view body);

std::string device_signing_text(const std::optional<std::string>& email, std::string_view device_id,
                                std::int64_t timestamp_ms, std::string_view nonce, std::string_view path_and_query,
                                std::string_view body);
std::string device_signature(const DeviceSigningKey& key, std::string_view device_id,
                             const std::optional<std::string>& email, std::int64_t timestamp_ms,
                             std::string_view nonce, std::string_view path_and_query, std::string_view body);

// URL-safe base64 without "=" padding.
std::string base64url(const std::uint8_t* data, std::size_t size);

}  // namespace qorva
