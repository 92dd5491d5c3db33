/*
 * Works on UTF-8 text held as bytes: it decodes and validates, counts and cuts by code point,
 * trims Unicode white space, escapes, and builds the match forms under which differently written
 * codes and words compare equal. A match form takes two passes: fill_match_form() normalises,
 * folds and drops separators, then close_spaces() decides which blanks stay. ICU supplies
 * character properties, normalisation and word rules, libsodium the Base64 decoding. The only
 * state kept between calls is one word-break iterator per thread.
 */
#include "core/text.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>

#include <sodium.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace qorva::text {

// Decodes the character at pos_ and steps past it. Ill-formed input gives U+FFFD and moves one
// byte only, so a good character behind a broken lead is not lost: E2 82 41 reads as U+FFFD,
// U+FFFD, "A". The lead is read unchecked, so pos_ must lie inside the text.
char32_t Utf8Reader::next(bool* valid) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    const unsigned char lead = byte(pos_);
    auto invalid = [&]() {
        ++pos_;
        if (valid) *valid = false;
        return char32_t{0xFFFD};
    };
    std::size_t length = 0;
    char32_t cp = 0;
    // The lowest code point that needs this many bytes. A smaller result is an overlong form, such
    // as C0 AF for a slash, and is refused below.
    char32_t min = 0;
    if (lead < 0x80) {
        ++pos_;
        if (valid) *valid = true;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2; cp = lead & 0x1F; min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3; cp = lead & 0x0F; min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4; cp = lead & 0x07; min = 0x10000;
    } else {
        return invalid();
    }
    // A sequence cut off by the end of the text; the check comes before any continuation byte is
    // read.
    if (pos_ + length > text_.size()) return invalid();
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(pos_ + i);
        if ((c & 0xC0) != 0x80) return invalid();
        cp = (cp << 6) | (c & 0x3F);
    }
    // Surrogates have no UTF-8 form, and four bytes can spell values beyond U+10FFFF, so both need
    // a test of their own.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
    pos_ += length;
    if (valid) *valid = true;
    return cp;
}

std::string lossy(std::string_view bytes) {
    // Most text is valid already: one copy, no walk character by character.
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size());
    Utf8Reader reader(bytes);
    while (!reader.done()) {
        const std::size_t start = reader.position();
        bool valid = false;
        reader.next(&valid);
        if (valid) {
            // Copied from the source rather than encoded again, so valid characters keep their
            // exact bytes.
            out.append(bytes.substr(start, reader.position() - start));
        } else {
            // One U+FFFD for each byte refused, as next() moves a single byte on failure. Three
            // bytes replace one, so the result can outgrow what was reserved.
            out.append("\xEF\xBF\xBD");
        }
    }
    return out;
}

// One pass over the source, so the ampersands written here are not escaped a second time.
// Comparing single bytes is enough: the bytes of a multi-byte UTF-8 character are all 0x80 or
// above.
std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    // Replaced before the length is chosen, so the bytes appended are well-formed whatever the
    // caller passes.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC, for example, comes here: its top four bits give E2, the middle six 82 and the
        // last six AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string backslashes_to_slashes(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// Gives one piece more than there are separators: "a,,b" split at a comma is "a", "" and "b", and
// empty text is one empty piece. The pieces are views into the text and must not outlive its
// buffer.
std::vector<std::string_view> split_keeping_empty(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        // One separator, as most callers give: a single scan of the text
        // rather than a search of the set for each of its bytes.
        const std::size_t at =
            separators.size() == 1 ? text.find(separators.front(), start) : text.find_first_of(separators, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        // After a separator at the very end this equals the size of the text; substr() then yields
        // the last, empty piece.
        start = at + 1;
    }
}

// Signs, blanks and digits of other scripts are refused. The length is not limited, so a caller
// that converts the text still has to handle overflow.
bool is_decimal_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Changes A to Z alone, whatever the locale; unicode_lower() handles other letters.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept {
    // Folding ASCII never changes the length, so texts of different size cannot be equal.
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Looks at two characters only, so "C:" and "C:notes" count as well as "C:/notes".
bool starts_with_drive(std::string_view text) noexcept {
    return text.size() >= 2 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
           text[1] == ':';
}

namespace {

bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

}  // namespace

// Counts the bytes that begin a character. In ill-formed text a stray continuation byte is not
// counted, whereas Utf8Reader reports a U+FFFD for it.
std::size_t scalar_count(std::string_view text) noexcept {
    std::size_t count = 0;
    for (unsigned char c : text) {
        if (!is_continuation(c)) ++count;
    }
    return count;
}

std::string_view scalar_prefix(std::string_view text, std::size_t max_scalars) noexcept {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_continuation(static_cast<unsigned char>(text[i]))) {
            // Cuts at the start of the first character too many, so the last one kept has all its
            // bytes. For "aéb" and a limit of 2 that is the "b" at index 3, and three bytes are
            // returned.
            if (seen == max_scalars) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string_view scalar_suffix(std::string_view text, std::size_t max_scalars) noexcept {
    // The loop counts before it compares and would never meet 0, so without this line the whole
    // text would come back.
    if (max_scalars == 0) return text.substr(text.size());
    std::size_t seen = 0;
    for (std::size_t i = text.size(); i > 0; --i) {
        if (!is_continuation(static_cast<unsigned char>(text[i - 1]))) {
            ++seen;
            // Walking backwards, a character counts once its first byte is reached, so the suffix
            // never starts in the middle of one.
            if (seen == max_scalars) return text.substr(i - 1);
        }
    }
    return text;
}


// The ellipsis comes on top of the limit: "abcdef" with a limit of 3 gives "abc" and the ellipsis,
// four characters.
std::string truncate_with_ellipsis(std::string_view input, std::size_t limit) {
    const std::string_view kept = scalar_prefix(input, limit);
    // An equal size means nothing was cut, also when the text has exactly as many characters as
    // the limit.
    if (kept.size() == input.size()) return std::string(input);
    return std::string(kept) + "\xE2\x80\xA6";
}

}  // namespace qorva::text

// UTF-8 checks and Unicode white-space trimming.
namespace qorva {

// Zero-width characters such as U+200B and U+FEFF are not white space here, so trimming leaves
// them; is_group_separator() does include them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Length of the well-formed sequence at text[i], or 0.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    // The index must lie inside the text, as the lead is read before any length is checked.
    const unsigned char lead = at(i);
    const std::size_t left = text.size() - i;
    const auto continuation = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
    if (lead < 0x80) return 1;
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) return left >= 2 && continuation(i + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !continuation(i + 1) || !continuation(i + 2)) return 0;
        if (lead == 0xE0 && at(i + 1) < 0xA0) return 0;   // overlong
        if (lead == 0xED && at(i + 1) >= 0xA0) return 0;  // surrogate
        return 3;
    }
    // Leads from F5 upwards would pass U+10FFFF whatever follows, and fall through to 0.
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !continuation(i + 1) || !continuation(i + 2) || !continuation(i + 3)) return 0;
        if (lead == 0xF0 && at(i + 1) < 0x90) return 0;   // overlong
        if (lead == 0xF4 && at(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
        return 4;
    }
    return 0;
}

// Checks nothing itself: the argument must be exactly one sequence that sequence_length()
// accepted. E3 80 80, for example, becomes 3 shifted by 12, which is U+3000.
char32_t decode(std::string_view sequence) {
    const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[k])); };
    switch (sequence.size()) {
        case 1: return byte(0);
        case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
        case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
        default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

}  // namespace

// Returns the length in bytes, so that callers can step over the character. The end of the text,
// an ill-formed sequence and any other character all give 0, which also makes the call usable as a
// loop condition.
std::size_t white_space_length_at(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    const std::size_t length = sequence_length(text, at);
    if (length == 0 || !is_white_space(decode(text.substr(at, length)))) return 0;
    return length;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Runs of ASCII, most of any text, need no decoding.
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequence_length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// The result is a view into the argument and must not outlive it.
std::string_view trim_white_space(std::string_view text) {
    while (const std::size_t length = white_space_length_at(text, 0)) text.remove_prefix(length);
    while (!text.empty()) {
        // Goes back from the last byte to the start of its character, over three continuation
        // bytes at most, since no sequence is longer than four.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && text.size() - start < 4) --start;
        const std::size_t length = sequence_length(text, start);
        // The sequence has to end exactly where the text ends. With a stray continuation byte
        // behind an "a", the length is 1 but two bytes remain, so trimming stops there.
        if (length != text.size() - start || !is_white_space(decode(text.substr(start)))) break;
        text.remove_suffix(length);
    }
    return text;
}

// An absent value and one made of white space alone come out the same. The result is a copy,
// because the trimmed view points into the argument.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const std::string_view trimmed = trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

}  // namespace qorva

namespace qorva::text {

// Takes the standard alphabet with "+" and "/" and its padding; the URL form with "-" and "_" is
// refused. The result is raw bytes, which may include zeros and need not be text.
std::optional<std::string> decode_base64(std::string_view text) {
    // Three bytes for each full group of four, and one group to spare: 8 characters get room for 9
    // bytes and decode to 6 at most.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // Without an end pointer libsodium refuses every character off the
    // alphabet, a missing or extra padding and non-zero unused bits.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// Wider than letters and decimal digits: numbers such as a superscript two or a Roman numeral sign
// count, as do the marks Unicode classes as alphabetic.
bool is_unicode_alphanumeric(char32_t c) {
    if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Tells whether the bytes from first up to, but not including, last begin and end at word
// boundaries. For "cat" in "concatenate", 3 to 6, both lie inside a word, so the answer is false.
// The two offsets should fall between characters, as the text before each is converted on its own.
bool is_word_run(std::string_view text, std::size_t first, std::size_t last) {
    if (first > last || last > text.size()) return false;
    // A window around the run is enough for the rules (they look a few
    // characters either side; a dictionary word is short).
    constexpr std::size_t kAround = 48;
    // Both ends of the window are moved outwards to whole characters, since a cut one would be
    // converted to U+FFFD.
    std::size_t begin = first > kAround ? first - kAround : 0;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    std::size_t end = std::min(text.size(), last + kAround);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    const auto utf16_of = [&](std::size_t from, std::size_t to) {
        return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data() + from, static_cast<std::int32_t>(to - from)));
    };
    const icu::UnicodeString window = utf16_of(begin, end);
    // ICU counts in UTF-16 units, so a byte offset is translated by converting the text before it:
    // behind a leading "é", 2 bytes become 1 unit.
    const std::int32_t at_first = utf16_of(begin, first).length();
    const std::int32_t at_last = utf16_of(begin, last).length();
    // Kept for the life of the thread, as loading the word rules is costly, and not shared, as an
    // iterator carries its text and position.
    thread_local std::unique_ptr<icu::BreakIterator> words = [] {
        UErrorCode error = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), error));
        if (U_FAILURE(error)) made.reset();
        return made;
    }();
    if (!words) return true;  // no rules to tell by: the run stands as given
    // The iterator refers to the window instead of copying it, and the window ends with this call;
    // the text must therefore be set before each use.
    words->setText(window);
    return words->isBoundary(at_first) && words->isBoundary(at_last);
}

// Characters that can stand between the groups of a code or number without belonging to it.
// MatchFormWriter::add() drops them, but turns those that are white space into a blank.
bool is_group_separator(char32_t c) {
    switch (c) {
        case U'.': case U'/': case U'-': case U' ':
        case 0x00AD: case 0x00B7: case 0x2027: case 0x2212: case 0x2060: case 0xFEFF:
            return true;
        default:
            break;
    }
    if (c >= 0x200B && c <= 0x200F) return true;  // zero-width ones and the marks of direction
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;  // embeddings and isolates
    // Settles the rest of ASCII, so an underscore or a colon stays part of the text. The five
    // control characters excepted here are white space and are accepted below.
    if (c < 0x80 && c != U'\t' && c != U'\n' && c != U'\r' && c != U'\v' && c != U'\f') return false;
    return u_isUWhiteSpace(static_cast<UChar32>(c)) || u_charType(static_cast<UChar32>(c)) == U_DASH_PUNCTUATION;
}

namespace {

// The ASCII separators that vanish without a trace. The blank is not among them because it has to
// reach MatchFormWriter::space(). Only bytes below 0x80 may be used as an index.
constexpr std::array<bool, 128> kAsciiSeparator = [] {
    std::array<bool, 128> table{};
    for (const char c : {'-', '.', '/'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}();

bool is_ascii_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Picks out the separators that leave a blank behind; the others leave nothing.
bool is_space_between_words(char32_t c) {
    if (c < 0x80) return is_ascii_space(static_cast<char>(c));
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

// The letters and digits at one end of a group (its start, or with
// `at_end` its end): a code or a number is written in groups of them
// ("735 194", "4111 1111", "K7QP X2M9 WD"), a sentence in words.
struct EndRun {
    bool digit = false;     // holds a digit of any script
    std::size_t characters = 0;
};
// Stops at the first character that is neither letter nor number: for "pin:4711" the run at the
// start is "pin", the one at the end "4711".
EndRun end_run(std::string_view group, bool at_end) {
    // Decoded into a list first, so that the run can be read from either end.
    std::vector<UChar32> characters;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(group.data());
    const auto size = static_cast<std::int32_t>(group.size());
    for (std::int32_t at = 0; at < size;) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, size, c);
        characters.push_back(c);
    }
    EndRun run;
    const auto take = [&run](UChar32 c) {
        // U8_NEXT reports an ill-formed sequence as a negative value, which ends the run like a
        // mark does.
        if (c < 0 || !is_unicode_alphanumeric(static_cast<char32_t>(c))) return false;
        if (u_isdigit(c)) run.digit = true;
        ++run.characters;
        return true;
    };
    if (at_end) {
        for (auto it = characters.rbegin(); it != characters.rend() && take(*it);) ++it;
    } else {
        for (auto it = characters.begin(); it != characters.end() && take(*it);) ++it;
    }
    return run;
}

// Two groups are a code's or a number's: one side holds a digit, and each
// side holds one or is a short group ("WD" of "K7QP X2M9 WD") or a mark;
// "Summer 2024" and "let me in" are words.
bool joins(const EndRun& before, const EndRun& after) {
    constexpr std::size_t kShortGroup = 4;
    // An empty run: the blank touches a mark of the code ("Kq7 #s3c").
    const auto code_like = [](const EndRun& run) { return run.digit || run.characters <= kShortGroup; };
    // The digit may be on one side only, so a short word next to a number is joined: "room 12"
    // becomes "room12", while "rooms 12" keeps its blank because five letters are too many.
    return (before.digit || after.digit) && code_like(before) && code_like(after);
}

// The blanks of a match form: one between two groups of a code or a
// number (joins()) is left out, the groups read as one; every other stays
// (the words of a sentence stay words); none at either end.
void close_spaces(MatchForm& out, bool with_map) {
    std::string& text = out.text;
    if (text.find(' ') == std::string::npos) return;
    // In place: what is kept never lies after what it is read from.
    std::size_t kept = 0;
    // start is where the next group is read, kept where the next byte is written; text, from and
    // to are moved in step so that their indexes go on matching.
    std::size_t start = 0;
    EndRun previous;
    bool first_group = true;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        // Blanks at the start or end of the text give empty groups. Skipping them drops those
        // blanks, since a blank is written only in front of a group that follows another.
        if (end > start) {
            const std::string_view group = std::string_view(text).substr(start, end - start);
            // The blank before this group, kept unless both sides are a code's groups.
            if (!first_group && !joins(previous, end_run(group, false))) {
                const std::size_t blank = start - 1;
                text[kept] = ' ';
                if (with_map) {
                    out.from[kept] = out.from[blank];
                    out.to[kept] = out.to[blank];
                }
                ++kept;
            }
            if (kept != start) {
                // The two ranges overlap when the shift is smaller than the group, hence memmove;
                // std::copy allows it too when the target starts before the source.
                std::memmove(text.data() + kept, text.data() + start, end - start);
                if (with_map) {
                    std::copy(out.from.begin() + static_cast<std::ptrdiff_t>(start), out.from.begin() + static_cast<std::ptrdiff_t>(end),
                              out.from.begin() + static_cast<std::ptrdiff_t>(kept));
                    std::copy(out.to.begin() + static_cast<std::ptrdiff_t>(start), out.to.begin() + static_cast<std::ptrdiff_t>(end),
                              out.to.begin() + static_cast<std::ptrdiff_t>(kept));
                }
            }
            kept += end - start;
            previous = end_run(group, true);
            first_group = false;
        }
        start = end + 1;
    }
    text.resize(kept);
    if (with_map) {
        out.from.resize(kept);
        out.to.resize(kept);
    }
}

// Builds a match form: appends what one character (or one normalisation
// segment) of the source gave, each byte mapped to the segment's bytes.
class MatchFormWriter {
public:
    // With a map, out.from and out.to hold one entry for each byte of out.text, as offsets into
    // the source; without one they stay empty.
    MatchFormWriter(MatchForm& out, bool with_map) : out_(out), with_map_(with_map) {}

    void add(char32_t c, std::uint32_t from, std::uint32_t to) {
        if (is_group_separator(c)) {
            if (is_space_between_words(c)) space(from, to);
            return;
        }
        const std::size_t before = out_.text.size();
        append_utf8(out_.text, c);
        mapped(before, from, to);
    }
    // White space is one blank between groups, kept or left out once the
    // groups on both sides are known (close_spaces).
    void space(std::uint32_t from, std::uint32_t to) {
        if (!out_.text.empty() && out_.text.back() == ' ') {
            // A run of white space is one blank whose range grows: blanks at 4 and 5 become a
            // single one that covers 4 to 6.
            if (with_map_) out_.to.back() = to;
            return;
        }
        out_.text.push_back(' ');
        mapped(out_.text.size() - 1, from, to);
    }
    void add_raw(std::string_view bytes, std::uint32_t from, std::uint32_t to) {
        const std::size_t before = out_.text.size();
        out_.text.append(bytes);
        mapped(before, from, to);
    }

private:
    void mapped(std::size_t before, std::uint32_t from, std::uint32_t to) {
        if (!with_map_ || out_.text.size() == before) return;
        // resize() fills only the entries it adds, so earlier bytes keep their ranges. The
        // ligature "ﬁ" at bytes 0 to 3 gives "f" and "i", and both map to 0 to 3.
        out_.from.resize(out_.text.size(), from);
        out_.to.resize(out_.text.size(), to);
    }
    MatchForm& out_;
    bool with_map_;
};

// NFKC of one segment (a character and the marks that may join it), then
// the full case folding; the four i's (I, i, İ, ı) come out as "i".
void fold_segment(const std::u16string& segment, MatchCase letter_case, std::u16string& out) {
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&error);
    // A few characters expand to many (U+FDFA to 18): a short buffer is
    // sized again by the length the first call answers.
    const auto apply = [](const std::u16string& input, std::u16string& output, const auto& call) {
        // Room for the usual expansion, so that one call mostly does.
        output.assign(input.size() * 3 + 8, u'\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode failure = U_ZERO_ERROR;
            const std::int32_t length = call(output.data(), static_cast<std::int32_t>(output.size()), &failure);
            if (failure == U_BUFFER_OVERFLOW_ERROR) {
                output.assign(static_cast<std::size_t>(length), u'\0');
                continue;
            }
            // A buffer filled to the last unit has no room for a terminator; ICU reports that as a
            // warning, which does not count as a failure here.
            if (U_FAILURE(failure)) break;
            output.resize(static_cast<std::size_t>(length));
            return;
        }
        output = input;  // the segment as it stands
    };
    std::u16string normal;
    apply(segment, normal, [&](char16_t* target, std::int32_t capacity, UErrorCode* failure) {
        return unorm2_normalize(nfkc, segment.data(), static_cast<std::int32_t>(segment.size()), target, capacity, failure);
    });
    // Without folding the four i's stay distinct too, as they are made equal only further down.
    if (letter_case == MatchCase::Keep) {
        out = std::move(normal);
        return;
    }
    apply(normal, out, [&](char16_t* target, std::int32_t capacity, UErrorCode* failure) {
        return u_strFoldCase(target, capacity, normal.data(), static_cast<std::int32_t>(normal.size()), U_FOLD_CASE_DEFAULT,
                             failure);
    });
    std::u16string kept;
    kept.reserve(out.size());
    for (const char16_t unit : out) {
        // Case folding leaves ı as it is, so it is replaced by hand. The combining dot is dropped
        // only directly behind an i; behind other letters it stays.
        if (unit == u'\u0131') {
            kept.push_back(u'i');
        } else if (unit == u'\u0307' && !kept.empty() && kept.back() == u'i') {
            continue;  // İ folds to i and a combining dot above
        } else {
            kept.push_back(unit);
        }
    }
    out = std::move(kept);
}

// The first pass of a match form; out must come in empty. Each round takes one of three ways:
// plain ASCII, characters that need no change, and segments that go through fold_segment(). White
// space is left as single blanks for close_spaces() to settle.
void fill_match_form(std::string_view text, MatchCase letter_case, MatchForm& out, bool with_map) {
    out.text.reserve(text.size());
    if (with_map) {
        out.from.reserve(text.size());
        out.to.reserve(text.size());
    }
    MatchFormWriter writer(out, with_map);
    UErrorCode error = U_ZERO_ERROR;
    const UNormalizer2* nfkc = unorm2_getNFKCInstance(&error);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // ICU's macros index with 32-bit signed integers, so the length is capped at their maximum and
    // nothing beyond it is read.
    const auto size = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
    std::u16string segment;
    std::u16string folded;
    for (std::int32_t at = 0; at < size;) {
        const std::int32_t start = at;
        const auto first = static_cast<std::uint32_t>(start);
        // ASCII followed by ASCII is its own form (but for the case of its
        // letters); most texts are mostly that, so it takes the short way.
        if (bytes[at] < 0x80 && (at + 1 == size || bytes[at + 1] < 0x80)) {
            // The next byte matters because a combining mark may join this one: "e" followed by
            // U+0301 has to become "é", which is the work of the segment path.
            char c = static_cast<char>(bytes[at]);
            ++at;
            // A dot or a slash between two digits is part of the number
            // ("20.25", "11/11"): a price or a date is no PIN 2025 or 1111.
            const bool in_number = (c == '.' || c == '/') && start > 0 && is_ascii_digit(bytes[start - 1]) && at < size &&
                                   is_ascii_digit(bytes[at]);
            // A hyphen goes even between digits: "20-25" becomes "2025", while "20.25" keeps its
            // dot.
            if (kAsciiSeparator[static_cast<unsigned char>(c)] && !in_number) continue;
            if (is_ascii_space(c)) {
                writer.space(first, first + 1);
                continue;
            }
            if (letter_case == MatchCase::Fold && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
            out.text.push_back(c);
            // One byte in gives one byte out here, so the entries are added directly, in step with
            // the text.
            if (with_map) {
                out.from.push_back(first);
                out.to.push_back(first + 1);
            }
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, at, size, c);
        if (c < 0) {
            // Ill-formed bytes are kept as they are; with U+FFFD in their place, texts broken in
            // different ways would compare equal.
            writer.add_raw(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)), first,
                           static_cast<std::uint32_t>(at));
            continue;
        }
        // Most characters of most scripts change in neither step.
        if (unorm2_isInert(nfkc, c) && c != 0x0131 &&
            (letter_case == MatchCase::Keep || !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_CASEFOLDED))) {
            // ı has no case folding, so without its own test above it could pass here unchanged
            // and would miss the step in fold_segment() that makes it an i.
            writer.add(static_cast<char32_t>(c), first, static_cast<std::uint32_t>(at));
            continue;
        }
        segment.clear();
        const auto push = [&segment](UChar32 code_point) {
            // Two units hold any code point, as those above U+FFFF take a surrogate pair. The
            // macro itself checks no bounds.
            char16_t units[2];
            std::int32_t count = 0;
            U16_APPEND_UNSAFE(units, count, code_point);
            segment.append(units, static_cast<std::size_t>(count));
        };
        push(c);
        while (at < size) {
            std::int32_t next = at;
            UChar32 d = 0;
            U8_NEXT(bytes, next, size, d);
            // at moves only once the character is accepted, so the one that ends the segment, or
            // an ill-formed byte, is read again in the next round.
            if (d < 0 || unorm2_hasBoundaryBefore(nfkc, d)) break;
            push(d);
            at = next;
        }
        fold_segment(segment, letter_case, folded);
        // Composed or expanded characters cannot be traced to single source characters, so all of
        // them get the range of the segment. "e" and U+0301 at bytes 4 to 7 give "é", and both its
        // bytes map to 4 to 7.
        const auto last = static_cast<std::uint32_t>(at);
        for (std::size_t i = 0; i < folded.size();) {
            UChar32 unit = 0;
            // The unchecked macro relies on complete surrogate pairs; U8_NEXT never yields a lone
            // surrogate, so the segments hold none.
            U16_NEXT_UNSAFE(folded.data(), i, unit);
            writer.add(static_cast<char32_t>(unit), first, last);
        }
    }
}

}  // namespace

// The map leads from a hit in the form back to the source: it runs from the from entry of its
// first byte to the to entry of its last. "735 194" gives "735194", whose byte 3 maps to 4 to 5.
MatchForm match_form(std::string_view text, MatchCase letter_case) {
    MatchForm out;
    fill_match_form(text, letter_case, out, true);
    close_spaces(out, true);
    return out;
}

// Runs the same two passes as match_form(), so the texts of both can be compared when the letter
// case setting is the same; only the map is saved.
std::string match_text(std::string_view text, MatchCase letter_case) {
    MatchForm out;
    fill_match_form(text, letter_case, out, false);
    close_spaces(out, false);
    return std::move(out.text);
}

// Lower case, not case folding: "ß" stays as it is. The length can change, as "İ" becomes an i and
// a combining dot, and ill-formed bytes come out as U+FFFD.
std::string unicode_lower(std::string_view text) {
    std::string out;
    // The root locale gives the language-neutral full mapping.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

std::string trimmed_lower(std::string_view text) { return unicode_lower(qorva::trim_white_space(text)); }

// "Chapter 1: Intro" becomes "chapter1intro". Ill-formed bytes are read as U+FFFD, which is not
// alphanumeric, and drop out. Titles made of punctuation alone all give empty text and so compare
// equal.
std::string normalized_title(std::string_view title) {
    std::string kept;
    Utf8Reader reader(title);
    while (!reader.done()) {
        const char32_t c = reader.next();
        if (is_unicode_alphanumeric(c)) append_utf8(kept, c);
    }
    return unicode_lower(kept);
}

std::optional<std::string> squash_whitespace_truncated(std::string_view text, std::size_t max_chars) {
    std::string joined;
    std::size_t at = 0;
    bool pending_space = false;
    while (at < text.size()) {
        if (const auto space = qorva::white_space_length_at(text, at)) {
            // Only noted here and written before the next character, so white space at either end
            // leaves nothing: " a  b " becomes "a b".
            pending_space = !joined.empty();
            at += space;
            continue;
        }
        if (pending_space) joined += ' ';
        pending_space = false;
        // Copies one byte at a time. A continuation byte never starts a well-formed sequence, so
        // the white-space test cannot match inside a character.
        joined += text[at++];
    }
    // No value means there was nothing but white space; a limit of 0 gives an empty string
    // instead.
    if (joined.empty()) return std::nullopt;
    return std::string(scalar_prefix(joined, max_chars));
}

// Works in one direction only: backslashes pass unchanged, so a written "\n" and an escaped line
// break look alike afterwards. Bytes from 0x80 upwards pass too, which leaves UTF-8 characters
// whole.
std::string escape_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 upwards are negative and would count as control
        // characters in the comparison below.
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
            // Two digits in every case: the byte 0x1B gives "1" and "b".
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

std::string fold_white_space(std::string_view text) {
    // No text reaches this limit, so nothing is cut, and text of white space alone becomes empty.
    return squash_whitespace_truncated(text, std::numeric_limits<std::size_t>::max()).value_or("");
}

}  // namespace qorva::text
