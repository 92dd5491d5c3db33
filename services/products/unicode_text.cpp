/*
 * Trims Unicode white space from UTF-8 text and checks that text is well-formed. Both rest on one
 * strict decoder, which reads a single code point at a byte position and reports bad bytes as
 * length 0; a trim stops there, and the check fails. The trimming functions copy nothing: they
 * return views into the caller's buffer, which must outlive the result.
 */
#include "services/products/unicode_text.hpp"

#include <cstdint>

namespace qorva {
namespace {

// Decodes one code point starting at `pos`; returns its length in bytes, or 0
// when the bytes there are not valid UTF-8.
std::size_t decode_at(std::string_view text, std::size_t pos, char32_t& out) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        out = lead;
        return 1;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
    // is refused instead of read past the view.
    if (pos + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(pos + i);
        if ((next & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E3 80 80 starts as 0x3, becomes 0xC0 and then
        // 0x3000, the ideographic space.
        value = (value << 6) | (next & 0x3F);
    }
    // The minimum refuses overlong forms: C0 A0 would give 0x20, below 0x80, and so does not pass
    // for a space.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    out = value;
    return length;
}

}  // namespace

bool is_unicode_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_space_start(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        const std::size_t length = decode_at(text, pos, c);
        if (length == 0 || !is_unicode_space(c)) break;
        pos += length;
    }
    return text.substr(pos);
}

std::string_view trim_unicode_space_end(std::string_view text) noexcept {
    std::size_t end = text.size();
    while (end > 0) {
        // Step back to the lead byte of the last code point (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
        char32_t c = 0;
        const std::size_t length = decode_at(text, start, c);
        // The code point must end exactly at `end`. For a space followed by a stray 0x80, the step
        // back lands on the space, whose length 1 falls short of the end, so nothing is trimmed.
        if (length == 0 || start + length != end || !is_unicode_space(c)) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim_unicode_space(std::string_view text) noexcept {
    return trim_unicode_space_end(trim_unicode_space_start(text));
}

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = 0;
        const std::size_t length = decode_at(text, pos, c);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

}  // namespace qorva
