/*
 * Loads or creates the device identity at start-up, then guards its changing metadata and lends
 * out the signing key. Creation and loading produce the same id, public key and fingerprint
 * relation, which loading verifies by opening the key file. Afterwards the registration and e-mail
 * functions change metadata through rewrite_metadata(), while signing reopens the key file for
 * each use. Readers share one mutex and a rewrite holds it exclusively, so callbacks run under
 * that lock.
 */
#include "services/cloud/identity/device_identity.hpp"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <system_error>

#include <sodium.h>

#include "core/atomic_file.hpp"
#include "services/cloud/views/platform_error.hpp"
#include "core/random_uuid.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void throw_identity_error(std::string text) { throw PlatformError::identity(std::move(text)); }

std::string new_device_id() { return random_uuid_v4(); }

// Full Unicode lower-casing through the C.UTF-8 character tables; ASCII only
// when that locale is missing.
std::string unicode_lower(std::string_view text) {
    // Created once and kept for the life of the process. Using a separate locale object leaves the
    // global locale, which other threads may depend on, untouched.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8 == static_cast<locale_t>(nullptr)) return text::ascii_lower(text);
    std::string out;
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        // One code point maps to one code point: U+00C9 becomes U+00E9, and no character expands
        // into several.
        text::append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(reader.next()), utf8)));
    }
    return out;
}

// Does not follow symbolic links, so a dangling link counts as present. A status that cannot be
// read, for instance for lack of permission, also differs from not_found and counts as present,
// which keeps load_or_create_device_identity from creating new files over it.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Follows symbolic links, unlike path_exists, and answers false on any error.
bool is_regular(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

struct Loaded {
    Ed25519PublicKey public_key{};
    DeviceMetadata metadata;
};

Loaded load_identity(const fs::path& metadata_path, const fs::path& key_path, const SecretKeyBytes& secret) {
    std::string bytes;
    try {
        bytes = read_file_bytes(metadata_path);
    } catch (const fs::filesystem_error& error) {
        throw_identity_error(error.code().message());
    }
    Loaded loaded;
    loaded.metadata = read_device_metadata(bytes);
    // Trimming is for this test only. The id is passed on untrimmed, because the file key was
    // derived from its exact bytes.
    if (trim_white_space(loaded.metadata.device_id).empty()) throw_identity_error("device id is empty");
    const DeviceSigningKey key = open_device_key_file(key_path, secret, loaded.metadata.device_id);
    // Decryption proves that the key file belongs to this secret and id, not that the recorded
    // fingerprint is right; this ties the two files together.
    if (public_key_fingerprint(key.public_key()) != loaded.metadata.public_key_fingerprint) {
        throw_identity_error("device key fingerprint does not match metadata");
    }
    loaded.public_key = key.public_key();
    return loaded;
}

Loaded create_identity(const fs::path& metadata_path, const fs::path& key_path, const SecretKeyBytes& secret) {
    if (sodium_init() < 0) throw_identity_error("cryptography library failed to start");
    Loaded created;
    // Chosen before sealing, since the id is an input to the file key. The other metadata members
    // keep their defaults: current schema, not registered, no e-mail.
    created.metadata.device_id = new_device_id();
    Ed25519Seed seed{};
    randombytes_buf(seed.data(), seed.size());
    std::string key_file;
    try {
        const DeviceSigningKey key(seed);
        created.public_key = key.public_key();
        key_file = seal_device_key(secret, created.metadata.device_id, seed);
    } catch (...) {
        sodium_memzero(seed.data(), seed.size());
        throw;
    }
    sodium_memzero(seed.data(), seed.size());
    created.metadata.public_key_fingerprint = public_key_fingerprint(created.public_key);
    // The key first: a metadata file never names a key that was not written.
    write_identity_file(key_path, key_file);
    write_device_metadata(metadata_path, created.metadata);
    return created;
}

}  // namespace

Json DeviceIdentityView::to_json() const {
    Json view = Json::object();
    view["deviceId"] = device_id;
    view["publicKeyFingerprint"] = public_key_fingerprint;
    view["platformUrl"] = platform_url ? Json(*platform_url) : Json(nullptr);
    view["configured"] = configured;
    view["registered"] = registered;
    view["boundEmail"] = bound_email ? Json(*bound_email) : Json(nullptr);
    return view;
}

// Only stores values and builds the two paths; checking the files is left to
// load_or_create_device_identity. The public key kept here is what with_signing_key() later
// compares against.
DeviceIdentity::DeviceIdentity(fs::path data_root, Ed25519PublicKey public_key, DeviceMetadata metadata,
                               const SecretKeyBytes& server_secret)
    : key_path_(data_root / kDeviceKeyFileName),
      metadata_path_(data_root / kDeviceMetadataFileName),
      public_key_(public_key),
      server_secret_(server_secret),
      metadata_(std::move(metadata)) {}

// Returns a copy, so no caller holds a reference to guarded data after the lock is released.
DeviceMetadata DeviceIdentity::metadata() const {
    std::shared_lock lock(mutex_);
    return metadata_;
}

void DeviceIdentity::rewrite_metadata(const std::function<void(DeviceMetadata&)>& change) {
    std::unique_lock lock(mutex_);
    DeviceMetadata copy = metadata_;
    // Runs with the exclusive lock held, and the mutex is not recursive: the callback must edit
    // just its argument and not call metadata(), with_signing_key() or rewrite_metadata() on this
    // object.
    change(copy);
    write_device_metadata(metadata_path_, copy);
    // Reached only if the write did not throw, so memory does not run ahead of the file.
    metadata_ = std::move(copy);
}

// The key lives for one call and is wiped on return, so `use` must not keep a reference to it.
// Other readers may proceed meanwhile, but a rewrite waits until `use` returns, and calling back
// into a locking method from `use` can deadlock.
void DeviceIdentity::with_signing_key(
    const std::function<void(const DeviceSigningKey&, const DeviceMetadata&)>& use) const {
    std::shared_lock lock(mutex_);
    const DeviceSigningKey key = open_device_key_file(key_path_, server_secret_, metadata_.device_id);
    // A key file replaced while the server runs must not sign for this identity.
    if (key.public_key() != public_key_) throw_identity_error("device key fingerprint does not match metadata");
    use(key, metadata_);
}

std::unique_ptr<DeviceIdentity> load_or_create_device_identity(const fs::path& data_root,
                                                               const SecretKeyBytes& server_secret) {
    std::error_code error;
    // A directory that already exists is not an error here.
    fs::create_directories(data_root, error);
    if (error) throw_identity_error(error.message());
    const fs::path metadata_path = data_root / kDeviceMetadataFileName;
    const fs::path key_path = data_root / kDeviceKeyFileName;

    Loaded identity;
    if (is_regular(metadata_path) && is_regular(key_path)) {
        identity = load_identity(metadata_path, key_path, server_secret);
    } else if (!path_exists(metadata_path) && !path_exists(key_path)) {
        identity = create_identity(metadata_path, key_path, server_secret);
    } else {
        // Reached when one file exists alone or something other than a regular file stands in a
        // path. Stopping leaves whatever is there in place instead of overwriting it with a new
        // identity.
        throw_identity_error("device identity metadata and key file must both exist");
    }
    // After the key checks, so a broken key is reported first.
    if (identity.metadata.schema_version != kDeviceSchemaVersion) {
        // A file with schema 2 ends here with its number in the message. A newly created identity
        // carries the current version and passes.
        throw_identity_error("unsupported device identity schema " + std::to_string(identity.metadata.schema_version));
    }
    return std::make_unique<DeviceIdentity>(data_root, identity.public_key, std::move(identity.metadata),
                                            server_secret);
}

std::string registration_time_text(std::chrono::system_clock::time_point at) {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch());
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    auto nanos = (since_epoch - seconds).count();
    // The cast to seconds truncates toward zero, so times before 1970 leave a negative rest. For
    // -0.25 s the parts are 0 s and -250,000,000 ns, which become -1 s and 750,000,000 ns and
    // print as 1969-12-31T23:59:59.750+00:00.
    if (nanos < 0) {
        nanos += 1'000'000'000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm parts{};
    gmtime_r(&whole, &parts);
    char head[32];
    std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &parts);
    std::string text = head;
    if (nanos != 0) {
        char fraction[16];
        // The coarsest unit is tested first, because a multiple of a million is also a multiple of
        // a thousand. 120,000,000 ns gives ".120", 123,456,000 gives ".123456" and 1 gives
        // ".000000001"; whole seconds get no fraction.
        if (nanos % 1'000'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1'000'000));
        } else if (nanos % 1'000 == 0) {
            std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
        } else {
            std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
        }
        text += fraction;
    }
    return text + "+00:00";
}

void mark_device_registered(DeviceIdentity& identity) {
    identity.rewrite_metadata([](DeviceMetadata& metadata) {
        metadata.registered = true;
        // Test and assignment both happen under the rewrite lock, so of two simultaneous
        // registrations only the first sets the time.
        if (!metadata.registered_at) metadata.registered_at = registration_time_text(std::chrono::system_clock::now());
    });
}

void bind_device_email(DeviceIdentity& identity, std::string_view email) {
    const std::string bound = unicode_lower(trim_white_space(email));
    if (bound.empty()) throw_identity_error("bound email is empty");
    identity.rewrite_metadata([&](DeviceMetadata& metadata) { metadata.bound_email = bound; });
}

void unbind_device_email(DeviceIdentity& identity) {
    identity.rewrite_metadata([](DeviceMetadata& metadata) { metadata.bound_email.reset(); });
}

DeviceIdentityView device_identity_view(const DeviceIdentity& identity, const std::optional<std::string>& base_url) {
    // One snapshot serves the whole view, so the registered flag and e-mail belong to the same
    // state even if a rewrite happens meanwhile.
    const DeviceMetadata metadata = identity.metadata();
    DeviceIdentityView view;
    view.device_id = metadata.device_id;
    // Computed from the public key in memory, not taken from the metadata text.
    view.public_key_fingerprint = public_key_fingerprint(identity.public_key());
    view.platform_url = base_url;
    // Depends only on whether a URL was supplied; its content is not examined.
    view.configured = base_url.has_value();
    view.registered = metadata.registered;
    view.bound_email = metadata.bound_email;
    return view;
}

}  // namespace qorva
