// Android binary XML manifests built byte by byte: a string pool in either
// encoding followed by start elements with their attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qorva::testing {

// Little-endian, as the format requires: 0x0102 is written as the bytes 02 01.
inline void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}
// Overwrites four bytes that must already exist; used to fill in a chunk's size once its length is
// known.
inline void set32(std::string& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Both name and raw are indexes into the string pool, not text. Type 0x03 marks a string value,
// and leaving data unset makes the typed value repeat raw.
struct Attribute {
    std::uint32_t name;
    std::uint32_t raw;
    std::uint8_t type = 0x03;
    std::optional<std::uint32_t> data;  // a string's typed value repeats its raw index
};

// Builds "<pool><element>…" documents; strings are ASCII unless given as UTF-8.
class Manifest {
public:
    // The order of strings fixes the indexes that element() and Attribute use. The pool goes into
    // body_ first, ahead of any element.
    Manifest(std::vector<std::string> strings, bool utf8) {
        std::string data;
        std::vector<std::uint32_t> offsets;
        for (const auto& s : strings) {
            // Offsets count from the start of the string data, not of the pool. After "manifest"
            // the next string starts at 11 in UTF-8 (1 + 1 + 8 + 1) and at 20 in UTF-16 (2 + 16 +
            // 2).
            offsets.push_back(static_cast<std::uint32_t>(data.size()));
            if (utf8) {
                // One length byte is enough only below 128, since the high bit announces a second
                // one.
                data += static_cast<char>(s.size());  // characters (ASCII here)
                data += static_cast<char>(s.size());  // bytes
                data += s;
                data += '\0';
            } else {
                put16(data, static_cast<std::uint32_t>(s.size()));
                for (const char c : s) put16(data, static_cast<unsigned char>(c));
                put16(data, 0);
            }
        }
        while (data.size() % 4) data += '\0';
        const std::uint32_t header = 28;
        std::string pool;
        put16(pool, 0x0001);
        put16(pool, header);
        put32(pool, 0);  // size, set below
        put32(pool, static_cast<std::uint32_t>(strings.size()));
        put32(pool, 0);
        put32(pool, utf8 ? 0x100 : 0);
        // Where the string data starts, past the header and one offset per string: 28 + 4 * 3 = 40
        // for three strings.
        put32(pool, header + 4 * static_cast<std::uint32_t>(strings.size()));
        put32(pool, 0);
        for (const auto offset : offsets) put32(pool, offset);
        pool += data;
        set32(pool, 4, static_cast<std::uint32_t>(pool.size()));
        body_ += pool;
    }

    Manifest& element(std::uint32_t name, const std::vector<Attribute>& attributes) {
        std::string chunk;
        put16(chunk, 0x0102);
        put16(chunk, 16);
        put32(chunk, 0);
        put32(chunk, 1);           // line
        put32(chunk, 0xFFFFFFFF);  // comment
        put32(chunk, 0xFFFFFFFF);  // namespace
        put32(chunk, name);
        // The attributes start 20 bytes after the 16-byte chunk header, and each takes 20 bytes. A
        // chunk with one attribute is therefore 16 + 20 + 20 = 56 bytes.
        put16(chunk, 20);
        put16(chunk, 20);
        put16(chunk, static_cast<std::uint32_t>(attributes.size()));
        put16(chunk, 0);
        put16(chunk, 0);
        put16(chunk, 0);
        for (const auto& a : attributes) {
            put32(chunk, 0xFFFFFFFF);
            put32(chunk, a.name);
            put32(chunk, a.raw);
            // Size of the typed value: these two bytes, a zero, the type and four bytes of data.
            put16(chunk, 8);
            chunk += '\0';
            chunk += static_cast<char>(a.type);
            put32(chunk, a.data.value_or(a.raw));
        }
        set32(chunk, 4, static_cast<std::uint32_t>(chunk.size()));
        body_ += chunk;
        return *this;
    }

    std::string bytes() const {
        std::string out;
        put16(out, 0x0003);
        put16(out, 8);
        // The total counts this 8-byte header too.
        put32(out, static_cast<std::uint32_t>(8 + body_.size()));
        return out + body_;
    }

private:
    std::string body_;
};

// A manifest whose "manifest" element carries `package` as a string attribute.
inline std::string manifest_with_package(const std::string& package, bool utf8 = false) {
    // Element name 0 is "manifest"; the attribute {1, 2} is named "package" and has the package
    // text as its value.
    return Manifest({"manifest", "package", package}, utf8).element(0, {{1, 2}}).bytes();
}

}  // namespace qorva::testing
