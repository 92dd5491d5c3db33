// The two device identity files in the data root: "device-identity.json"
// (public metadata) and "device-key.bin" (the sealed Ed25519 private key),
// the public-key fingerprint and the key that seals the private key.
//
// The sealing key comes from HKDF-SHA256 over the server's secret key and the
// device id: the device id alone is public (it sits beside the key file and
// travels in every request), so it cannot be what protects the key.
//
// Every failure is thrown as PlatformError::identity with a fixed text.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"

namespace qorva {

inline constexpr std::string_view kDeviceMetadataFileName = "device-identity.json";
inline constexpr std::string_view kDeviceKeyFileName = "device-key.bin";
inline constexpr std::size_t kDeviceKeyFileSize = 77;
inline constexpr std::uint32_t kDeviceSchemaVersion = 1;

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Seed = std::array<std::uint8_t, 32>;
using DeviceFileKey = std::array<std::uint8_t, 32>;

struct DeviceMetadata {
    std::uint32_t schema_version = kDeviceSchemaVersion;
    std::string device_id;
    std::string public_key_fingerprint;
    bool registered = false;
    std::optional<std::string> registered_at;
    std::optional<std::string> bound_email;

    bool operator==(const DeviceMetadata&) const = default;
};

// An opened Ed25519 key pair; the secret parts are wiped on destruction.
class DeviceSigningKey {
public:
    explicit DeviceSigningKey(const Ed25519Seed& seed);
    ~DeviceSigningKey();
    DeviceSigningKey(const DeviceSigningKey&) = delete;
    DeviceSigningKey& operator=(const DeviceSigningKey&) = delete;

    const Ed25519PublicKey& public_key() const { return public_key_; }
    // The 64-byte pure Ed25519 signature of `message`.
    std::array<std::uint8_t, 64> sign(std::string_view message) const;

private:
    Ed25519PublicKey public_key_{};
    std::array<std::uint8_t, 64> secret_key_{};
};

// SHA-256 of the 32 public-key bytes as 64 lower-case hexadecimal digits.
std::string public_key_fingerprint(const Ed25519PublicKey& public_key);

DeviceFileKey derive_device_file_key(const SecretKeyBytes& server_secret, std::string_view device_id);

// The 77 bytes of a key file: "QVSK", version 1, 24-byte nonce, 48 sealed bytes.
std::string seal_device_key(const SecretKeyBytes& server_secret, std::string_view device_id, const Ed25519Seed& seed);
// `device_id` exactly as stored in the metadata.
DeviceSigningKey open_device_key_file(const std::filesystem::path& key_path, const SecretKeyBytes& server_secret,
                                      std::string_view device_id);

// Strict reading of the metadata file's bytes (object or six-value array).
DeviceMetadata read_device_metadata(std::string_view bytes);
// The file text: two-space indented JSON, all six members, no final line break.
std::string device_metadata_text(const DeviceMetadata& metadata);
// Atomic rewrite, owner-only permissions.
void write_device_metadata(const std::filesystem::path& path, const DeviceMetadata& metadata);
// Atomic write of any identity file with owner-only permissions.
void write_identity_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qorva
