// UTF-8 text helpers: validity, Unicode white space, code points, cuts, and
// the Unicode case mapping and letter test the outline's matching needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// The value with Unicode white space removed from both ends, or nothing when
// it is missing or nothing is left.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& value);
// The text with Unicode white space removed from both ends.
std::string_view trim_white_space(std::string_view text);
// The Unicode White_Space property of one code point.
bool is_white_space(char32_t c);
// Byte length of the well-formed white-space character at `at`, or 0.
std::size_t white_space_length_at(std::string_view text, std::size_t at);

}  // namespace qorva

namespace qorva::text {

// `bytes` as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string lossy(std::string_view bytes);

// Appends the UTF-8 form of one code point. A surrogate or a value past
// U+10FFFF has none and is written as U+FFFD, so the text stays valid.
void append_utf8(std::string& out, char32_t code_point);

// Decodes UTF-8 code points one by one; invalid bytes come back as U+FFFD, one byte each.
class Utf8Reader {
public:
    explicit Utf8Reader(std::string_view text) noexcept : text_(text) {}
    bool done() const noexcept { return pos_ >= text_.size(); }
    std::size_t position() const noexcept { return pos_; }
    // Reads the next code point; `valid` tells whether it was well-formed.
    char32_t next(bool* valid = nullptr) noexcept;

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// The text with & < > " ' written as HTML character references, safe inside
// element content and quoted attribute values.
std::string escape_html(std::string_view text);

// Replaces every '\' by '/'.
std::string backslashes_to_slashes(std::string_view text);

// The pieces between any of `separators`, empty pieces included ("a//b" gives "a", "", "b").
std::vector<std::string_view> split_keeping_empty(std::string_view text, std::string_view separators);

// True when `text` is one or more ASCII digits and nothing else.
bool is_decimal_digits(std::string_view text);

// ASCII letters A to Z in lower case; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// `a` and `b` are the same text but for the case of ASCII letters.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) noexcept;

// A Windows drive designator at the start ("C:", "c:x"); Linux would take it as a plain name.
bool starts_with_drive(std::string_view text) noexcept;

// Counts and cuts in Unicode scalar values, for valid UTF-8 text.
std::size_t scalar_count(std::string_view text) noexcept;
// The first `max_scalars` scalar values.
std::string_view scalar_prefix(std::string_view text, std::size_t max_scalars) noexcept;
// The last `max_scalars` scalar values.
std::string_view scalar_suffix(std::string_view text, std::size_t max_scalars) noexcept;
// The first `limit` characters (Unicode scalar values) followed by "…" when
// the text is longer; the text itself otherwise.
std::string truncate_with_ellipsis(std::string_view text, std::size_t limit);

// Canonical standard base64: the padding required, no white space, zero
// unused bits in the last character. Nothing for any other text.
std::optional<std::string> decode_base64(std::string_view text);

// The full Unicode lower-case mapping of UTF-8 text (the language-neutral one).
std::string unicode_lower(std::string_view text);
// A letter, a mark of one (Alphabetic) or a number of any script: what a
// word is made of.
bool is_unicode_alphanumeric(char32_t c);

// Spaces of any kind, dashes and hyphens, dots, slashes and the invisible
// characters (zero-width ones, the word joiner, the byte order mark, the soft
// hyphen): what a screen or a writer puts between the groups of a code.
bool is_group_separator(char32_t c);

// The bytes [first, last) of UTF-8 `text` begin and end where Unicode's word
// rules (UAX #29, ICU's word break iterator with its dictionaries for
// scripts written without spaces) put a boundary: "Password1" is a word of
// "您的临时密码是Password1", "admin" is none of "Administrator".
bool is_word_run(std::string_view text, std::size_t first, std::size_t last);

// Whether letters keep their case in a matching form.
enum class MatchCase { Fold, Keep };

// A text in the form two texts are compared in when one is looked for in the
// other as a reader would read it: NFKC, then Unicode's full case folding
// with the dotted and dotless i taken as one letter, and the group
// separators left out, but for an ASCII dot or slash between two ASCII
// digits, which is part of the number ("20.25", "11/11"). "STRASSE", "Straße" and "stra-sse" give one form, as
// do an NFD text and its NFC one, and full-width Latin and ASCII. Folding
// changes lengths, so every byte of the form maps back to the bytes of the
// text it came from: [from[k], to[k]) for byte k, whole characters (with
// their combining marks). Invalid bytes are kept, one byte each. White space
// is left out only between the groups of a code or a number (one side holds
// a digit, and each side holds one or is a group of at most four letters:
// "735 194" is 735194, "K7QP X2M9 WD" one code); between words it stays one
// blank, so "let me in" never reads as "letmein", nor "Summer 2024" as
// "Summer2024".
struct MatchForm {
    std::string text;
    std::vector<std::uint32_t> from;
    std::vector<std::uint32_t> to;
};
MatchForm match_form(std::string_view text, MatchCase letter_case = MatchCase::Fold);
// The form alone, without the map back.
std::string match_text(std::string_view text, MatchCase letter_case = MatchCase::Fold);

// Outer white space removed, then lower-cased.
std::string trimmed_lower(std::string_view text);
// Only the alphabetic and numeric characters, lower-cased ("Page Layout"
// and "page-layout" both give "pagelayout").
std::string normalized_title(std::string_view title);

// Split at Unicode white space and joined with single spaces, then cut to
// `max_chars` characters; none when nothing is left.
std::optional<std::string> squash_whitespace_truncated(std::string_view text, std::size_t max_chars);
// Runs of white space folded to one blank, outer ones removed.
std::string fold_white_space(std::string_view text);

// A file path or name for a prompt: control characters written as escapes
// ("\n", "\t", "\x1b"), so a name cannot start a line of its own.
std::string escape_control_characters(std::string_view text);

}  // namespace qorva::text
