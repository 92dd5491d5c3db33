/*
 * Counts and cuts UTF-8 by scalar value without decoding it, treating each byte not of the form
 * 10xxxxxx as the start of a character. The prefix and suffix are views into the caller's buffer,
 * which must outlive them.
 */
#include "services/llm/text.hpp"

namespace qorva::llm_text {
namespace {

bool is_continuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

}  // namespace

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
            // This is the first byte of the next character, so none is split: "aéb" with 2 gives
            // "aé".
            if (seen == max_scalars) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string_view scalar_suffix(std::string_view text, std::size_t max_scalars) noexcept {
    // The loop compares after counting, so zero would match nowhere and return the whole text.
    if (max_scalars == 0) return text.substr(text.size());
    std::size_t seen = 0;
    for (std::size_t i = text.size(); i > 0; --i) {
        if (!is_continuation(static_cast<unsigned char>(text[i - 1]))) {
            ++seen;
            if (seen == max_scalars) return text.substr(i - 1);
        }
    }
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace qorva::llm_text
