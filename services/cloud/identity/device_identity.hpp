// The installation's one device identity: its id, key pair and standing
// with the platform. Loaded or created once at start-up; the metadata is the
// only part that changes, always file first, memory second, under one lock.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "services/cloud/identity/device_files.hpp"

namespace qorva {

// What the interface is shown of the identity (GET /publishing/device).
struct DeviceIdentityView {
    std::string device_id;
    std::string public_key_fingerprint;
    std::optional<std::string> platform_url;
    bool configured = false;
    bool registered = false;
    std::optional<std::string> bound_email;

    Json to_json() const;
};

class DeviceIdentity {
public:
    DeviceIdentity(std::filesystem::path data_root, Ed25519PublicKey public_key, DeviceMetadata metadata,
                   const SecretKeyBytes& server_secret);
    DeviceIdentity(const DeviceIdentity&) = delete;
    DeviceIdentity& operator=(const DeviceIdentity&) = delete;

    const std::filesystem::path& key_path() const { return key_path_; }
    const std::filesystem::path& metadata_path() const { return metadata_path_; }
    const Ed25519PublicKey& public_key() const { return public_key_; }

    // A copy of the metadata as last written.
    DeviceMetadata metadata() const;

    // Under the write lock: copies the metadata, lets `change` edit the copy,
    // writes the file and only then swaps the copy in. A failed write leaves
    // file and memory as they were and throws the identity error.
    void rewrite_metadata(const std::function<void(DeviceMetadata&)>& change);

    // Opens the key file under the read lock and hands the key to `use`;
    // fails when the key no longer matches the identity's public key.
    void with_signing_key(const std::function<void(const DeviceSigningKey&, const DeviceMetadata&)>& use) const;

private:
    std::filesystem::path key_path_;
    std::filesystem::path metadata_path_;
    Ed25519PublicKey public_key_;
    SecretKeyBytes server_secret_;
    mutable std::shared_mutex mutex_;
    DeviceMetadata metadata_;
};

// Loads both files from `data_root`, or creates them when neither exists.
std::unique_ptr<DeviceIdentity> load_or_create_device_identity(const std::filesystem::path& data_root,
                                                               const SecretKeyBytes& server_secret);

// After each successful registration: registered, first registration time kept.
void mark_device_registered(DeviceIdentity& identity);
// Binds the signed-in account's e-mail, trimmed and lower-cased.
void bind_device_email(DeviceIdentity& identity, std::string_view email);
// Removes the bound e-mail (sign-out); rewrites the file even when none is bound.
void unbind_device_email(DeviceIdentity& identity);

DeviceIdentityView device_identity_view(const DeviceIdentity& identity, const std::optional<std::string>& base_url);

// RFC 3339 UTC with "+00:00" and 3, 6 or 9 fraction digits as needed.
std::string registration_time_text(std::chrono::system_clock::time_point at);

}  // namespace qorva
