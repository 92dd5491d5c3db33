// The server's secret key and the cipher that keeps stored secrets.
//
// Cipher text is "v1." + base64(12-byte nonce) + "." + base64(ciphertext and
// 16-byte tag), AES-256-GCM with a fixed associated-data label.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"

namespace qorva {

using SecretKey = SecretKeyBytes;

enum class SecretErrorKind {
    InvalidKey,
    Io,
    InvalidCipherText,
    Encoding,
    EncryptFailed,
    DecryptFailed,
};

// A failure of the key or the cipher. It carries only its kind: callers map
// it to their own codes, and no secret ever ends up in its text.
class SecretError : public std::exception {
public:
    explicit SecretError(SecretErrorKind kind) : kind_(kind) {}
    SecretErrorKind kind() const { return kind_; }
    const char* what() const noexcept override;

private:
    SecretErrorKind kind_;
};

// The configured key text (`configured_key`) when there is one; otherwise "secret.key" in
// `data_root`, created with 32 random bytes when missing. An unusable
// configured text or key file is an error and is never replaced.
SecretKey load_or_create_secret_key(const std::optional<std::string>& configured_key,
                                    const std::filesystem::path& data_root);

// Exactly 32 bytes taken as they stand, or 64 hexadecimal digits.
SecretKey parse_secret_key_text(std::string_view text);
// 32 raw bytes, or a UTF-8 key text (trimmed first).
SecretKey parse_secret_key_bytes(std::string_view bytes);

// Encrypts UTF-8 text with a fresh random nonce.
std::string encrypt_secret(const SecretKey& key, std::string_view plaintext);
// Checks the form, then authenticates and decrypts; the result is UTF-8 text.
std::string decrypt_secret(const SecretKey& key, std::string_view cipher_text);

}  // namespace qorva
