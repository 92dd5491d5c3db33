/*
 * Walks a binary XML document chunk by chunk and returns the "package" string of its first
 * "manifest" element. The outer loop cuts each chunk into a Span of its own, so offsets inside a
 * chunk count from its start and cannot reach past its end. A string pool chunk is decoded into a
 * vector, and later elements name their tags, attributes and values by index into it, so the pool
 * has to come before the first start element. Any failed check ends the whole decode with nullopt.
 */
#include "formats/android_manifest.hpp"

#include <vector>

#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::uint16_t kXmlDocument = 0x0003;
constexpr std::uint16_t kStringPool = 0x0001;
constexpr std::uint16_t kStartElement = 0x0102;
constexpr std::uint32_t kUtf8Flag = 0x100;
constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;
constexpr std::uint8_t kTypeString = 0x03;

// Little-endian reads inside one span; every read is checked by the caller.
struct Span {
    std::string_view bytes;

    // Subtracts rather than adding at and length, so a huge length cannot wrap round and pass. An
    // at equal to the size passes only with length 0.
    bool has(std::size_t at, std::size_t length) const { return at <= bytes.size() && length <= bytes.size() - at; }
    std::uint8_t u8(std::size_t at) const { return static_cast<std::uint8_t>(bytes[at]); }
    std::uint16_t u16(std::size_t at) const { return static_cast<std::uint16_t>(u8(at) | (u8(at + 1) << 8)); }
    std::uint32_t u32(std::size_t at) const {
        // The high half is widened before the shift, since a uint16_t would promote to signed int
        // and a top bit would land in the sign.
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    }
};

std::optional<std::string> utf8_string(const Span& chunk, std::size_t at) {
    // Length in characters (skipped), then in bytes; each one or two bytes.
    if (!chunk.has(at, 1)) return std::nullopt;
    // May step past the end; the next has() catches that.
    at += (chunk.u8(at) & 0x80) ? 2 : 1;
    if (!chunk.has(at, 1)) return std::nullopt;
    std::size_t length = chunk.u8(at);
    if (length & 0x80) {
        if (!chunk.has(at, 2)) return std::nullopt;
        // The first byte's low seven bits are the high part: 0x81 0x05 gives 261 bytes.
        length = ((length & 0x7F) << 8) | chunk.u8(at + 1);
        at += 2;
    } else {
        at += 1;
    }
    if (!chunk.has(at, length)) return std::nullopt;
    return text::lossy(chunk.bytes.substr(at, length));
}

std::optional<std::string> utf16_string(const Span& chunk, std::size_t at) {
    if (!chunk.has(at, 2)) return std::nullopt;
    std::size_t units = chunk.u16(at);
    if (units & 0x8000) {
        if (!chunk.has(at, 4)) return std::nullopt;
        // The same scheme in 16-bit units: 0x8001 0x0002 gives 65538 units.
        units = ((units & 0x7FFF) << 16) | chunk.u16(at + 2);
        at += 4;
    } else {
        at += 2;
    }
    if (units > chunk.bytes.size() / 2 || !chunk.has(at, units * 2)) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t unit = chunk.u16(at + 2 * i);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units) {
            const char32_t low = chunk.u16(at + 2 * (i + 1));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                // A surrogate without its partner falls through and is appended as a lone unit.
                text::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        text::append_utf8(out, unit);
    }
    return out;
}

std::optional<std::vector<std::string>> string_pool(const Span& chunk, std::uint16_t header_size) {
    if (chunk.bytes.size() < 24) return std::nullopt;
    const std::uint32_t count = chunk.u32(8);
    const std::uint32_t flags = chunk.u32(16);
    const std::uint32_t strings_start = chunk.u32(20);
    if (count > kManifestMaxStrings) return std::nullopt;
    // Checks the whole offset table at once, so the loop reads its entries unchecked.
    if (!chunk.has(header_size, std::size_t{4} * count)) return std::nullopt;
    if (count > 0 && strings_start >= chunk.bytes.size()) return std::nullopt;
    std::vector<std::string> strings;
    strings.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Summed in 64 bits, as two large 32-bit offsets could wrap to a small one that passes the
        // test below.
        const std::uint64_t at = std::uint64_t{strings_start} + chunk.u32(header_size + std::size_t{4} * i);
        if (at >= chunk.bytes.size()) return std::nullopt;
        auto value = (flags & kUtf8Flag) ? utf8_string(chunk, static_cast<std::size_t>(at))
                                          : utf16_string(chunk, static_cast<std::size_t>(at));
        if (!value) return std::nullopt;
        strings.push_back(std::move(*value));
    }
    return strings;
}

// The decision of the first "manifest" element: its "package" value or nothing.
std::optional<std::string> manifest_package(const Span& chunk, std::uint16_t header_size,
                                            const std::vector<std::string>& strings) {
    if (!chunk.has(header_size, 14)) return std::nullopt;
    const std::size_t extension = header_size;
    const std::uint16_t attribute_start = chunk.u16(extension + 8);
    const std::uint16_t attribute_size = chunk.u16(extension + 10);
    const std::uint16_t attribute_count = chunk.u16(extension + 12);
    if (attribute_size < 20 || attribute_count < 1) return std::nullopt;
    for (std::size_t n = 0; n < attribute_count; ++n) {
        // Steps by the size the file declares, at least 20 here, so longer attribute records still
        // line up.
        const std::size_t at = extension + attribute_start + n * attribute_size;
        if (!chunk.has(at, 8)) return std::nullopt;
        const std::uint32_t name = chunk.u32(at + 4);
        // An index outside the pool, kNoIndex included, only skips this attribute.
        if (name >= strings.size() || strings[name] != "package") continue;
        if (!chunk.has(at, 20)) return std::nullopt;
        // A string-typed value holds its pool index at 16; for other types the raw text's index at
        // 8 is used.
        const std::uint32_t index = chunk.u8(at + 15) == kTypeString ? chunk.u32(at + 16) : chunk.u32(at + 8);
        // A "package" attribute without a usable string ends the search; later attributes are not
        // tried.
        if (index == kNoIndex || index >= strings.size()) return std::nullopt;
        return strings[index];
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> android_manifest_package(std::string_view data) {
    const Span document{data};
    if (!document.has(0, 4) || document.u16(0) != kXmlDocument) return std::nullopt;
    std::size_t offset = document.u16(2);
    std::optional<std::vector<std::string>> strings;
    while (true) {
        if (!document.has(offset, 8)) return std::nullopt;
        const std::uint16_t type = document.u16(offset);
        const std::uint16_t header_size = document.u16(offset + 2);
        const std::uint32_t chunk_size = document.u32(offset + 4);
        // The minimum of 8 also makes each pass advance; a chunk size of 0 would loop for ever.
        if (chunk_size < 8 || header_size > chunk_size || !document.has(offset, chunk_size)) return std::nullopt;
        const Span chunk{data.substr(offset, chunk_size)};
        if (type == kStringPool) {
            // A later pool replaces the earlier one for the elements after it.
            strings = string_pool(chunk, header_size);
            if (!strings) return std::nullopt;
        } else if (type == kStartElement) {
            if (!chunk.has(header_size, 8) || !strings) return std::nullopt;
            const std::uint32_t name = chunk.u32(header_size + 4);
            if (name >= strings->size()) return std::nullopt;
            // The first "manifest" decides, even when it yields nothing.
            if ((*strings)[name] == "manifest") return manifest_package(chunk, header_size, *strings);
        }
        offset += chunk_size;
    }
}

}  // namespace qorva
