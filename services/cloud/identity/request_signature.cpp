#include "services/cloud/identity/request_signature.hpp"

#include <chrono>

#include <openssl/evp.h>
#include <sodium.h>

namespace qorva {

std::string base64url(const std::uint8_t* data, std::size_t size) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string out(sodium_base64_encoded_len(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, variant);
    out.resize(out.find('\0'));
    return out;
}

std::string device_signing_text(const std::optional<std::string>& email, std::string_view device_id,
                                std::int64_t timestamp_ms, std::string_view nonce, std::string_view path_and_query,
                                std::string_view body) {
    std::string text;
    if (email) text += *email + "|";
    text += device_id;
    text += "|" + std::to_string(timestamp_ms) + "|";
    text += nonce;
    text += "|";
    text += path_and_query;
    text += "|" + sha256_hex(body);
    return text;
}

std::string device_signature(const DeviceSigningKey& key, std::string_view device_id,
                             const std::optional<std::string>& email, std::int64_t timestamp_ms,
                             std::string_view nonce, std::string_view path_and_query, std::string_view body) {
    const auto signature =
        key.sign(device_signing_text(email, device_id, timestamp_ms, nonce, path_and_query, body));
    return base64url(signature.data(), signature.size());
}

DeviceRequestSignature sign_device_request(const DeviceIdentity& identity, std::string_view path_and_query,
                                           std::string_view body, std::optional<std::string> email) {
    DeviceRequestSignature result;
    identity.with_signing_key([&](const DeviceSigningKey& key, const DeviceMetadata& metadata) {
        result.timestamp_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
        std::uint8_t nonce[16];
        randombytes_buf(nonce, sizeof nonce);
        char hex[2 * sizeof nonce + 1];
        sodium_bin2hex(hex, sizeof hex, nonce, sizeof nonce);
        result.nonce = hex;
        result.signature =
            device_signature(key, metadata.device_id, email, result.timestamp_ms, result.nonce, path_and_query, body);
        result.device_id = metadata.device_id;
    });
    result.email = std::move(email);
    return result;
}

DeviceRequestSignature sign_device_request_with_bound_email(const DeviceIdentity& identity,
                                                            std::string_view path_and_query, std::string_view body) {
    return sign_device_request(identity, path_and_query, body, identity.metadata().bound_email);
}

}  // namespace qorva
