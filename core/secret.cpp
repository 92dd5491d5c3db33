/*
 * Encrypts short texts with AES-256-GCM for storage and manages the key that does it. The key
 * comes from the configured text if there is one, otherwise from a file in the data root, which is
 * created on first use. Encryption yields "v1.", the nonce and the sealed bytes, both in base64;
 * decryption takes that form apart and returns the text only after the tag has been verified.
 * Failures leave as SecretError with a kind and a fixed message, so neither key nor plaintext gets
 * into the error text.
 */
#include "core/secret.hpp"

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sodium.h>

#include "core/text.hpp"

namespace qorva {
namespace {

// Both lengths are part of the stored form: decryption requires exactly this nonce length and cuts
// the tag off the end by its size, so changing either makes existing cipher texts unreadable.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Authenticated with every cipher text; changing it makes stored secrets unreadable.
constexpr unsigned char kAssociatedData[8] = {'q', 'o', 'r', 'v', 'a', '.', 's', '1'};
constexpr std::string_view kKeyFileName = "secret.key";

[[noreturn]] void fail(SecretErrorKind kind) { throw SecretError(kind); }

// The caller picks the error kind, so a failed random source is reported as a key file problem or
// an encryption problem depending on what the bytes were for. RAND_bytes takes an int length,
// hence the bound before the cast.
void random_bytes(unsigned char* out, std::size_t size, SecretErrorKind kind) {
    if (size > INT_MAX || RAND_bytes(out, static_cast<int>(size)) != 1) fail(kind);
}

std::string base64_encode(const unsigned char* data, std::size_t size) {
    // The length libsodium returns counts a terminating NUL, which is dropped again below: 12
    // bytes need 17 here and leave 16 characters.
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string base64_decode(std::string_view text) {
    auto bytes = text::decode_base64(text);
    if (!bytes) fail(SecretErrorKind::Encoding);
    return std::move(*bytes);
}

// Lets unique_ptr release the context when fail() throws halfway through an operation.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Runs the data through the cipher in pieces that fit its int lengths.
bool cipher_update(EVP_CIPHER_CTX* context, bool encrypt, const unsigned char* in, std::size_t size,
                   unsigned char* out) {
    // 1 GiB, which fits an int: 2.5 GiB of data goes through as pieces of 1, 1 and 0.5 GiB. Empty
    // data makes no call and succeeds.
    constexpr std::size_t kPiece = std::size_t{1} << 30;
    for (std::size_t done = 0; done < size;) {
        const int piece = static_cast<int>(std::min(kPiece, size - done));
        int written = 0;
        const int ok = encrypt ? EVP_EncryptUpdate(context, out + done, &written, in + done, piece)
                               : EVP_DecryptUpdate(context, out + done, &written, in + done, piece);
        // GCM gives out as many bytes as it takes in, so a differing count is a failure, and
        // `done` can serve as the offset into both buffers.
        if (ok != 1 || written != piece) return false;
        done += static_cast<std::size_t>(piece);
    }
    return true;
}

// ---- key file ----

[[noreturn]] void io_failure() { fail(SecretErrorKind::Io); }

void write_all(int fd, std::string_view data) {
    // write() may take only part of the data; the rest is sent in the next round. An interrupted
    // call is repeated, and a result of 0 counts as failure so that the loop cannot spin forever.
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) io_failure();
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The whole file, or nothing when it does not exist.
std::optional<std::string> read_key_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only a missing file means "no key yet". Any other error, such as denied permission, must
        // stop the start instead of leading to a new key being made.
        if (errno == ENOENT) return std::nullopt;
        io_failure();
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            io_failure();
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

// Creates the data root (owner-only when this code makes it) and its parents.
void create_key_folder(const std::filesystem::path& data_root) {
    std::filesystem::path folder = data_root;
    // A path with a trailing slash has an empty last name: "data/" becomes "data", so that
    // parent_path() below gives the real parent.
    if (!folder.empty() && !folder.has_filename()) folder = folder.parent_path();
    if (folder.empty()) return;
    std::error_code error;
    // An existing folder is used as it is; its permissions are not changed.
    if (std::filesystem::is_directory(folder, error)) return;
    if (folder.has_parent_path()) {
        std::filesystem::create_directories(folder.parent_path(), error);
        if (error) io_failure();
    }
    // The last folder is made with mkdir because the mode then applies from the moment it exists.
    // EEXIST is accepted, as another start may have made it since the check above.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) io_failure();
}

// Flushes the directory entry, so that the new key file's name survives a crash as well as its
// content. This is best effort: the key is already in place, and a failure here does not undo
// that. An empty path stands for the current folder.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Writes the key to a private temporary file, flushes it and only then links
// it into place; link() refuses an existing target, so of two racing starts
// exactly one key file wins and no reader ever sees a short key.
// Returns false when another process created the key file first.
bool publish_new_key(const std::filesystem::path& folder, const std::filesystem::path& target, const SecretKey& key) {
    // A random name keeps racing starts from sharing a temporary file, and O_EXCL below refuses
    // one that exists already. It lies in the target's own folder because link() cannot cross
    // filesystems.
    unsigned char tag[8];
    random_bytes(tag, sizeof tag, SecretErrorKind::Io);
    char hex[sizeof tag * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, tag, sizeof tag);
    const auto temporary = folder / (std::string(".") + std::string(kKeyFileName) + "." + hex + ".tmp");

    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) io_failure();
    try {
        write_all(fd, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
        // The content has to reach the disk before the final name points at it; otherwise a crash
        // could leave a key file that is empty or cut short.
        if (::fsync(fd) != 0) io_failure();
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    const bool closed = ::close(fd) == 0;
    const int linked = closed ? ::link(temporary.c_str(), target.c_str()) : -1;
    // Saved before unlink(), which may overwrite errno. Removing the temporary name leaves the
    // linked file untouched.
    const int link_error = errno;
    ::unlink(temporary.c_str());
    if (!closed) io_failure();
    if (linked != 0) {
        if (link_error == EEXIST) return false;
        io_failure();
    }
    sync_folder(folder);
    return true;
}

}  // namespace

const char* SecretError::what() const noexcept {
    switch (kind_) {
        case SecretErrorKind::InvalidKey: return "invalid secret key";
        case SecretErrorKind::Io: return "secret key file input/output failed";
        case SecretErrorKind::InvalidCipherText: return "invalid secret cipher text";
        case SecretErrorKind::Encoding: return "invalid base64 in secret cipher text";
        case SecretErrorKind::EncryptFailed: return "secret encryption failed";
        case SecretErrorKind::DecryptFailed: return "secret decryption failed";
    }
    return "secret error";
}

// Takes the key as raw characters or as hexadecimal digits. The length decides: key.size()
// characters are used as they stand, even if they all look like hexadecimal digits, and twice as
// many must all be digits.
SecretKey parse_secret_key_text(std::string_view text) {
    SecretKey key{};
    if (text.size() == key.size()) {
        std::copy(text.begin(), text.end(), key.begin());
        return key;
    }
    std::size_t decoded = 0;
    if (text.size() != key.size() * 2 ||
        sodium_hex2bin(key.data(), key.size(), text.data(), text.size(), nullptr, &decoded, nullptr) != 0 ||
        decoded != key.size()) {
        fail(SecretErrorKind::InvalidKey);
    }
    return key;
}

// The raw length is tested before trimming, since a random key may begin or end with a byte that
// looks like white space and need not be UTF-8. Anything else is read as text, so a hexadecimal
// key followed by a newline is accepted.
SecretKey parse_secret_key_bytes(std::string_view bytes) {
    SecretKey key{};
    if (bytes.size() == key.size()) {
        std::copy(bytes.begin(), bytes.end(), key.begin());
        return key;
    }
    if (!is_valid_utf8(bytes)) fail(SecretErrorKind::InvalidKey);
    return parse_secret_key_text(trim_white_space(bytes));
}

SecretKey load_or_create_secret_key(const std::optional<std::string>& configured_key,
                                    const std::filesystem::path& data_root) {
    // A configured key wins and the data root is not touched. A malformed one throws; it does not
    // fall back to the file.
    if (configured_key) return parse_secret_key_text(trim_white_space(*configured_key));

    create_key_folder(data_root);
    const auto path = data_root / kKeyFileName;
    if (auto content = read_key_file(path)) return parse_secret_key_bytes(*content);

    SecretKey key{};
    random_bytes(key.data(), key.size(), SecretErrorKind::Io);
    // The key is returned only once its file is in place, so nothing gets encrypted with a key
    // that was never stored.
    if (publish_new_key(path.parent_path(), path, key)) return key;
    // Another start created the file in the meantime: use its key.
    auto content = read_key_file(path);
    if (!content) io_failure();
    return parse_secret_key_bytes(*content);
}

std::string encrypt_secret(const SecretKey& key, std::string_view plaintext) {
    // Decryption insists on UTF-8; refusing here keeps unreadable secrets out of storage.
    if (!is_valid_utf8(plaintext)) fail(SecretErrorKind::EncryptFailed);
    // Drawn anew for each call, because GCM loses its protection when a nonce repeats under one
    // key. The same plaintext therefore gives a different result each time.
    unsigned char nonce[kNonceSize];
    random_bytes(nonce, sizeof nonce, SecretErrorKind::EncryptFailed);

    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce set. The update without an output buffer feeds in the associated data, which is
    // authenticated but not stored.
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce) != 1 ||
        EVP_EncryptUpdate(context.get(), nullptr, &written, kAssociatedData, sizeof kAssociatedData) != 1) {
        fail(SecretErrorKind::EncryptFailed);
    }
    // Holds the cipher text with the tag right behind it. Five bytes of plaintext give 21 here,
    // and a result of 3 + 16 + 1 + 28 = 48 characters.
    std::string sealed(plaintext.size() + kTagSize, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    if (!cipher_update(context.get(), true, reinterpret_cast<const unsigned char*>(plaintext.data()), plaintext.size(),
                       out) ||
        EVP_EncryptFinal_ex(context.get(), out + plaintext.size(), &written) != 1 || written != 0 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out + plaintext.size()) != 1) {
        fail(SecretErrorKind::EncryptFailed);
    }
    return "v1." + base64_encode(nonce, sizeof nonce) + "." + base64_encode(out, sealed.size());
}

std::string decrypt_secret(const SecretKey& key, std::string_view cipher_text) {
    const auto first_dot = cipher_text.find('.');
    const auto second_dot = first_dot == std::string_view::npos ? first_dot : cipher_text.find('.', first_dot + 1);
    // Exactly two dots are required, with "v1" before the first. Base64 has no dot in its
    // alphabet, so the separators are unambiguous.
    if (second_dot == std::string_view::npos || cipher_text.find('.', second_dot + 1) != std::string_view::npos ||
        cipher_text.substr(0, first_dot) != "v1") {
        fail(SecretErrorKind::InvalidCipherText);
    }
    const std::string nonce = base64_decode(cipher_text.substr(first_dot + 1, second_dot - first_dot - 1));
    if (nonce.size() != kNonceSize) fail(SecretErrorKind::InvalidCipherText);
    const std::string sealed = base64_decode(cipher_text.substr(second_dot + 1));
    // Exactly the tag's size is allowed: that is an encrypted empty text.
    if (sealed.size() < kTagSize) fail(SecretErrorKind::DecryptFailed);

    const std::size_t size = sealed.size() - kTagSize;
    const auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
    std::string tag = sealed.substr(size);
    std::string plaintext(size, '\0');
    CipherContext context(EVP_CIPHER_CTX_new());
    int written = 0;
    // Mirrors the set-up in encrypt_secret. The tag has to be set before the final call, which is
    // the one that compares it; a wrong key, altered data or other associated data fails there.
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
        EVP_DecryptInit_ex(context.get(), nullptr, nullptr, key.data(),
                           reinterpret_cast<const unsigned char*>(nonce.data())) != 1 ||
        EVP_DecryptUpdate(context.get(), nullptr, &written, kAssociatedData, sizeof kAssociatedData) != 1 ||
        !cipher_update(context.get(), false, in, size, reinterpret_cast<unsigned char*>(plaintext.data())) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + size, &written) != 1) {
        // The buffer may already hold decrypted bytes that failed authentication, so it is wiped
        // before the error leaves.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        fail(SecretErrorKind::DecryptFailed);
    }
    if (!is_valid_utf8(plaintext)) fail(SecretErrorKind::DecryptFailed);
    return plaintext;
}

}  // namespace qorva
