/*
 * Turns bytes from libsodium's random generator into lower-case hexadecimal text, either as a
 * plain token or as a UUID. Both go through one helper that initialises libsodium first and throws
 * when that fails.
 */
#include "core/random_uuid.hpp"

#include <array>
#include <stdexcept>
#include <vector>

#include <sodium.h>

namespace qorva {

namespace {

constexpr char kHex[] = "0123456789abcdef";

void fill_random(unsigned char* out, std::size_t size) {
    // Idempotent and thread-safe; it picks the random source before first use.
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
    randombytes_buf(out, size);
}

}  // namespace

std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    fill_random(raw.data(), raw.size());
    std::string text;
    text.reserve(2 * bytes);
    for (const unsigned char byte : raw) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0x0F]);
    }
    return text;
}

std::string random_uuid_v4() {
    std::array<unsigned char, 16> bytes{};
    fill_random(bytes.data(), bytes.size());
    // Keeps the low four random bits and fixes the high four: 0xAB becomes 0x4B, so the third
    // group starts with 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 9562 variant
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10: 32 digits and 4 dashes make the 36 reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(kHex[bytes[i] >> 4]);
        text.push_back(kHex[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace qorva
