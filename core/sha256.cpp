/*
 * Hashes bytes through OpenSSL's EVP interface: the constructor opens a digest context, update()
 * feeds it piece by piece, and finish() or finish_hex() closes it once. The context is held as a
 * plain void pointer, which keeps OpenSSL types out of the header. An OpenSSL call that fails ends
 * in a std::runtime_error.
 */
#include "core/sha256.hpp"

#include <stdexcept>

#include <openssl/evp.h>

namespace qorva {

std::string sha256_hex(std::string_view bytes) { return Sha256().update(bytes).finish_hex(); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    auto* context = static_cast<EVP_MD_CTX*>(context_);
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        // A destructor does not run when its constructor throws; EVP_MD_CTX_free accepts null.
        EVP_MD_CTX_free(context);
        throw std::runtime_error("sha256 unavailable");
    }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

Sha256& Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    return *this;
}

std::array<unsigned char, 32> Sha256::finish() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context_), digest.data(), &length) != 1) {
        throw std::runtime_error("sha256 failed");
    }
    return digest;
}

std::string Sha256::finish_hex() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : finish()) {
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    }
    return out;
}

}  // namespace qorva
