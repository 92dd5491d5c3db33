/*
 * Encodes and decodes the two identity files: a sealed Ed25519 seed in a fixed binary layout and
 * metadata as JSON. Sealing and opening both derive the same file key from the server secret and
 * device id, then encrypt or decrypt with XChaCha20-Poly1305. The device id therefore has to be
 * known before the key file can be opened, which makes the metadata the first file to read. Errors
 * from the file system and the JSON reader are turned into identity errors, and derived keys and
 * opened seeds are wiped when their scope ends.
 */
#include "services/cloud/identity/device_files.hpp"

#include <memory>
#include <system_error>

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <sodium.h>

#include "core/atomic_file.hpp"
#include "core/view_json.hpp"
#include "core/json.hpp"
#include "services/cloud/views/platform_error.hpp"

namespace qorva {
namespace {

constexpr std::string_view kKeyFileMagic = "QVSK";
constexpr std::uint8_t kKeyFileVersion = 1;
// Four magic bytes at 0 to 3 and the version at 4 put the nonce at 5. With 24 nonce bytes the
// sealed part starts at 29, and 32 seed bytes plus a 16-byte tag make 48, so the file ends at 29 +
// 48 = 77.
constexpr std::size_t kNonceOffset = 5;
constexpr std::size_t kSealedOffset = kNonceOffset + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kSealedSize = 32 + crypto_aead_xchacha20poly1305_ietf_ABYTES;
static_assert(kSealedOffset + kSealedSize == kDeviceKeyFileSize);

// Fixed for every installation; changing either makes existing key files unreadable.
constexpr std::string_view kSaltLabel = "qorva.device-key.salt.v01";
constexpr std::string_view kInfoLabel = "qorva device file key v1";
// The sizes exclude the terminating zero byte. A changed length stops the build, but an edit that
// keeps the length does not.
static_assert(kSaltLabel.size() == 25 && kInfoLabel.size() == 24);

constexpr unsigned int kOwnerOnly = 0600;

[[noreturn]] void identity_failure(std::string text) { throw PlatformError::identity(std::move(text)); }

// The static local runs sodium_init() once, even with several threads arriving together, and keeps
// the result, so after a failure every later call throws as well. The function returns 1 when the
// library was already initialised, hence the test for negative values only.
void ensure_sodium() {
    static const int ready = sodium_init();
    if (ready < 0) identity_failure("cryptography library failed to start");
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// Wipes a fixed-size secret when it leaves scope, on every path.
template <class Bytes>
struct Wipe {
    // Held by reference, so a Wipe must be declared after the array it guards: locals are
    // destroyed in reverse order, and the array has to be alive while it is cleared.
    Bytes& bytes;
    ~Wipe() { sodium_memzero(bytes.data(), bytes.size()); }
};

struct PkeyContextFree {
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

}  // namespace

// The pair follows entirely from the seed, which is why storing the seed is enough: reopening the
// file yields the same public key and fingerprint.
DeviceSigningKey::DeviceSigningKey(const Ed25519Seed& seed) {
    ensure_sodium();
    crypto_sign_seed_keypair(public_key_.data(), secret_key_.data(), seed.data());
}

// sodium_memzero is used because a plain memset on memory about to be released may be optimised
// away. The 64-byte secret key includes the seed, so this clears that copy too.
DeviceSigningKey::~DeviceSigningKey() { sodium_memzero(secret_key_.data(), secret_key_.size()); }

std::array<std::uint8_t, 64> DeviceSigningKey::sign(std::string_view message) const {
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, bytes_of(message), message.size(), secret_key_.data());
    return signature;
}

std::string public_key_fingerprint(const Ed25519PublicKey& public_key) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(public_key.data(), public_key.size(), digest, &length, EVP_sha256(), nullptr);
    // Room for two digits per byte of the largest digest plus the terminator that sodium_bin2hex
    // writes. SHA-256 gives 32 bytes, so 64 characters are returned.
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    sodium_bin2hex(hex, sizeof hex, digest, length);
    return std::string(hex, 2 * length);
}

// Deterministic: equal secret and id give an equal key, and a change in either gives another key,
// with which an existing file fails authentication.
DeviceFileKey derive_device_file_key(const SecretKeyBytes& server_secret, std::string_view device_id) {
    // Input keying material: the server's secret key, then the device id as stored.
    std::string material(reinterpret_cast<const char*>(server_secret.data()), server_secret.size());
    material.append(device_id);
    DeviceFileKey key{};
    // In and out parameter: it goes in as the capacity, 32, and comes back as the number of bytes
    // written, which is checked at the end of the chain.
    std::size_t length = key.size();
    std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr));
    // The chain stops at the first failure, so a null context is never used. Results are compared
    // with 1 because these calls can report errors as zero or as a negative number.
    const bool ok = context && EVP_PKEY_derive_init(context.get()) == 1 &&
                    EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_salt(context.get(), bytes_of(kSaltLabel), kSaltLabel.size()) == 1 &&
                    EVP_PKEY_CTX_set1_hkdf_key(context.get(), bytes_of(material), material.size()) == 1 &&
                    EVP_PKEY_CTX_add1_hkdf_info(context.get(), bytes_of(kInfoLabel), kInfoLabel.size()) == 1 &&
                    EVP_PKEY_derive(context.get(), key.data(), &length) == 1 && length == key.size();
    // Placed before the check so that the copy of the server secret is cleared on failure as well
    // as on success.
    sodium_memzero(material.data(), material.size());
    if (!ok) identity_failure("failed to derive device key");
    return key;
}

std::string seal_device_key(const SecretKeyBytes& server_secret, std::string_view device_id, const Ed25519Seed& seed) {
    ensure_sodium();
    DeviceFileKey key = derive_device_file_key(server_secret, device_id);
    Wipe<DeviceFileKey> wipe_key{key};
    // Sized in full up front: the pointer below writes in place and would dangle if the string
    // grew.
    std::string file(kDeviceKeyFileSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(file.data());
    std::copy(kKeyFileMagic.begin(), kKeyFileMagic.end(), file.begin());
    out[4] = kKeyFileVersion;
    // A fresh nonce for each call, stored unencrypted because opening needs it. Sealing the same
    // seed twice thus gives different files, and the nonce must not be reused under the same key.
    randombytes_buf(out + kNonceOffset, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long sealed_length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(out + kSealedOffset, &sealed_length, seed.data(), seed.size(),
                                                   nullptr, 0, nullptr, out + kNonceOffset, key.data()) != 0 ||
        sealed_length != kSealedSize) {
        identity_failure("failed to encrypt device key");
    }
    return file;
}

DeviceSigningKey open_device_key_file(const std::filesystem::path& key_path, const SecretKeyBytes& server_secret,
                                      std::string_view device_id) {
    ensure_sodium();
    std::string file;
    try {
        file = read_file_bytes(key_path);
    } catch (const std::filesystem::filesystem_error& error) {
        // Just the system's message is passed on; the exception's what() could also carry the file
        // path.
        identity_failure(error.code().message());
    }
    // The exact length comes first because the code below reads byte 4 and the 48 bytes from
    // offset 29 without further bounds checks.
    if (file.size() != kDeviceKeyFileSize) identity_failure("device key file length is invalid");
    const auto* in = bytes_of(file);
    if (std::string_view(file).substr(0, 4) != kKeyFileMagic || in[4] != kKeyFileVersion) {
        identity_failure("device key file version is invalid");
    }
    DeviceFileKey key = derive_device_file_key(server_secret, device_id);
    Wipe<DeviceFileKey> wipe_key{key};
    Ed25519Seed seed{};
    Wipe<Ed25519Seed> wipe_seed{seed};
    unsigned long long opened_length = 0;
    // Fails if the nonce or sealed bytes were altered, or if the secret or device id differs from
    // the one used for sealing; these cases cannot be told apart here.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(seed.data(), &opened_length, nullptr, in + kSealedOffset, kSealedSize,
                                                   nullptr, 0, in + kNonceOffset, key.data()) != 0) {
        identity_failure("device key authentication failed");
    }
    if (opened_length != seed.size()) identity_failure("device private key length is invalid");
    // Built directly in the caller's object, as the class cannot be copied. The guards clear the
    // seed and file key afterwards.
    return DeviceSigningKey(seed);
}

DeviceMetadata read_device_metadata(std::string_view bytes) {
    // The JSON reader would skip a byte-order mark; the file format has none.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        identity_failure("expected value at line 1 column 1");
    }
    try {
        const Json value = parse_json_strict(bytes);
        const RecordReader fields(value, "DeviceMetadata",
                                 {"schemaVersion", "deviceId", "publicKeyFingerprint", "registered", "registeredAt",
                                  "boundEmail"});
        DeviceMetadata metadata;
        // Any number that fits is accepted here; load_or_create_device_identity decides whether
        // the version is supported.
        metadata.schema_version = fields.required<std::uint32_t>("schemaVersion");
        metadata.device_id = fields.required<std::string>("deviceId");
        metadata.public_key_fingerprint = fields.required<std::string>("publicKeyFingerprint");
        metadata.registered = fields.required<bool>("registered");
        metadata.registered_at = fields.optional<std::string>("registeredAt");
        metadata.bound_email = fields.optional<std::string>("boundEmail");
        return metadata;
    } catch (const JsonSyntaxError& error) {
        identity_failure(error.what());
    } catch (const JsonShapeError& error) {
        identity_failure(error.what());
    }
}

std::string device_metadata_text(const DeviceMetadata& metadata) {
    Json value = Json::object();
    value["schemaVersion"] = metadata.schema_version;
    value["deviceId"] = metadata.device_id;
    value["publicKeyFingerprint"] = metadata.public_key_fingerprint;
    value["registered"] = metadata.registered;
    value["registeredAt"] = nullable(metadata.registered_at);
    value["boundEmail"] = nullable(metadata.bound_email);
    // With the replace handler, invalid UTF-8 in a string becomes a replacement character where
    // the default handler would throw.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

void write_identity_file(const std::filesystem::path& path, std::string_view bytes) {
    try {
        write_file_atomic(path, bytes, kOwnerOnly);
    } catch (const std::filesystem::filesystem_error& error) {
        identity_failure(error.code().message());
    }
}

void write_device_metadata(const std::filesystem::path& path, const DeviceMetadata& metadata) {
    write_identity_file(path, device_metadata_text(metadata));
}

}  // namespace qorva
