/*
 * Folds UTF-8 text for comparing titles and for putting names on one line of a prompt. Case
 * mapping and character classes come from ICU; the functions share no state and return new
 * strings.
 */
#include "services/outline/unicode_text.hpp"

#include <limits>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/text.hpp"

namespace qorva::outline {
namespace {

bool is_alphanumeric(char32_t c) {
    // Alphabetic includes characters without case, such as Chinese ones, so titles in those
    // scripts survive normalized_title. The number types also let in signs such as "²" and "½".
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
    std::string out;
    // The root locale gives the language-neutral full mapping.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string trimmed_lower(std::string_view text) { return unicode_lower(trim_white_space(text)); }

// A title made only of punctuation gives an empty string, so two such titles compare equal.
std::string normalized_title(std::string_view title) {
    std::string kept;
    text::Utf8Reader reader(title);
    while (!reader.done()) {
        const char32_t c = reader.next();
        if (is_alphanumeric(c)) text::append_utf8(kept, c);
    }
    return unicode_lower(kept);
}

std::optional<std::string> squash_whitespace_truncated(std::string_view text, std::size_t max_chars) {
    std::string joined;
    std::size_t at = 0;
    bool pending_space = false;
    while (at < text.size()) {
        if (const auto space = white_space_length_at(text, at)) {
            // The blank is written only once another character follows, which drops outer runs: "
            // a \t b " gives "a b".
            pending_space = !joined.empty();
            at += space;
            continue;
        }
        if (pending_space) joined += ' ';
        pending_space = false;
        joined += text[at++];
    }
    if (joined.empty()) return std::nullopt;
    // Cut after folding, so squeezed-out white space does not count towards the limit.
    return std::string(text::scalar_prefix(joined, max_chars));
}

std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below
        // 0x20; the cast keeps UTF-8 characters whole.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            // A backslash is kept as it is, so the result is meant for reading, not for decoding
            // back.
            out += c;
        }
    }
    return out;
}

std::string fold_white_space(std::string_view text) {
    return squash_whitespace_truncated(text, std::numeric_limits<std::size_t>::max()).value_or("");
}

}  // namespace qorva::outline
