#include "core/text.hpp"

namespace qorva::text {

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
    if (pos_ + length > text_.size()) return invalid();
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char c = byte(pos_ + i);
        if ((c & 0xC0) != 0x80) return invalid();
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return invalid();
    pos_ += length;
    if (valid) *valid = true;
    return cp;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    Utf8Reader reader(bytes);
    while (!reader.done()) {
        const std::size_t start = reader.position();
        bool valid = false;
        reader.next(&valid);
        if (valid) {
            out.append(bytes.substr(start, reader.position() - start));
        } else {
            out.append("\xEF\xBF\xBD");
        }
    }
    return out;
}

std::string backslashes_to_slashes(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

std::vector<std::string_view> split_keeping_empty(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find_first_of(separators, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool starts_with_drive(std::string_view text) noexcept {
    return text.size() >= 2 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')) &&
           text[1] == ':';
}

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
            if (seen == max_scalars) return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

std::string_view scalar_suffix(std::string_view text, std::size_t max_scalars) noexcept {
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


std::string truncate_with_ellipsis(std::string_view input, std::size_t limit) {
    const std::string_view kept = scalar_prefix(input, limit);
    if (kept.size() == input.size()) return std::string(input);
    return std::string(kept) + "\xE2\x80\xA6";
}

}  // namespace qorva::text
