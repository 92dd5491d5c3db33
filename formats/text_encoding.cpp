#include "formats/text_encoding.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>

#include <iconv.h>

#include "core/text.hpp"

namespace qorva {
namespace {

// The bytes converted from `encoding` to UTF-8, or nothing when any byte
// sequence is not of that encoding (no substitution, no transliteration).
std::optional<std::string> convert_strictly(const char* encoding, std::string_view bytes) {
    const iconv_t converter = ::iconv_open("UTF-8", encoding);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::size_t written = 0;
    bool failed = false;
    while (in_left > 0) {
        char* to = out.data() + written;
        std::size_t out_left = out.size() - written;
        const std::size_t done = ::iconv(converter, &in, &in_left, &to, &out_left);
        written = out.size() - out_left;
        if (done != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        failed = true;  // EILSEQ, or EINVAL for a sequence cut at the end
        break;
    }
    ::iconv_close(converter);
    if (failed) return std::nullopt;
    out.resize(written);
    return out;
}

// The code points of valid UTF-8 text, one after another.
std::uint32_t next_code_point(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return text[at++];
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    std::uint32_t point = lead & (0x3F >> extra);
    for (int i = 1; i <= extra && at + i < text.size(); ++i) point = (point << 6) | (byte(at + i) & 0x3F);
    at += static_cast<std::size_t>(extra) + 1;
    return point;
}

bool is_chinese_character(std::uint32_t point) {
    return (point >= 0x2E80 && point <= 0x9FFF) || (point >= 0xF900 && point <= 0xFAFF) ||
           (point >= 0xFF00 && point <= 0xFFEF) || (point >= 0x20000 && point <= 0x3134F);
}

// Whether the text reads as Chinese: nearly all of what is not ASCII is
// Chinese characters and punctuation. Western text with accented letters
// often decodes as GB 18030 too, but into a scatter of rare characters and
// symbols outside these blocks, or into nothing.
bool reads_as_chinese(std::string_view text) {
    std::size_t wide = 0, chinese = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto point = next_code_point(text, at);
        // Emoji and general symbols say nothing of the language.
        if (point < 0x80 || (point >= 0x2000 && point <= 0x2BFF) || (point >= 0x1F000 && point <= 0x1FAFF)) continue;
        ++wide;
        if (is_chinese_character(point)) ++chinese;
    }
    return wide > 0 && chinese * 10 >= wide * 9;
}

// Whether a Windows-1252 reading is Western text: mostly ASCII, its accented
// letters and typographic marks among the words, and no control characters
// (which a binary file, or text in an encoding not tried, would give).
bool reads_as_western(std::string_view bytes) {
    std::size_t ascii = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') return false;
        if (byte == 0x7F) return false;
        if (byte < 0x80) ++ascii;
    }
    return ascii * 2 >= bytes.size();
}

// Whether decoded text holds nothing a text file never does: no zero
// character, no control character but tab, line and page breaks.
bool reads_as_text(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r' && byte != '\f') || byte == 0x7F) return false;
    }
    return true;
}

// The encoding of UTF-16 written without a byte-order mark, told by its
// zero bytes: every ASCII character (a line break at least) has one, on
// the side of its high byte (odd places little-endian, even places
// big-endian); the other side has one only in the rare character whose
// low byte is zero ("开" is U+5F00). Null when neither side clearly has
// more.
const char* unmarked_utf16(std::string_view bytes) {
    if (bytes.size() % 2 != 0) return nullptr;
    std::size_t even = 0, odd = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') ++(i % 2 == 0 ? even : odd);
    }
    if (even > 4 * odd) return "UTF-16BE";
    if (odd > 4 * even) return "UTF-16LE";
    return nullptr;
}

}  // namespace

std::string decode_document_text(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
        const bool little = bytes[0] == '\xFF';
        bytes.remove_prefix(2);
        if (auto text = convert_strictly(little ? "UTF-16LE" : "UTF-16BE", bytes)) return std::move(*text);
        throw DocumentEncodingError("the text is marked as UTF-16 but is not");
    }
    if (bytes.starts_with("\x84\x31\x95\x33")) {
        // GB 18030's own byte-order mark.
        bytes.remove_prefix(4);
        if (auto text = convert_strictly("GB18030", bytes); text && reads_as_text(*text)) return std::move(*text);
        throw DocumentEncodingError("the text is marked as GB 18030 but is not");
    }
    // A zero byte is valid UTF-8 but in no text file: it is UTF-16 without
    // its mark, or no text.
    if (bytes.find('\0') != std::string_view::npos) {
        if (const char* encoding = unmarked_utf16(bytes)) {
            if (auto text = convert_strictly(encoding, bytes); text && reads_as_text(*text)) return std::move(*text);
        }
        throw DocumentEncodingError("the text's encoding cannot be told");
    }
    if (is_valid_utf8(bytes)) return std::string(bytes);
    if (auto text = convert_strictly("GB18030", bytes); text && reads_as_chinese(*text)) return std::move(*text);
    if (reads_as_western(bytes)) {
        if (auto text = convert_strictly("WINDOWS-1252", bytes)) return std::move(*text);
    }
    throw DocumentEncodingError("the text's encoding cannot be told");
}

}  // namespace qorva
