#include "realtime/localized_message.hpp"

#include <charconv>

namespace qorva {

LocalizedMessage localized_message_new(std::string code) {
    LocalizedMessage message;
    message.code = std::move(code);
    return message;
}

LocalizedMessage localized_message_param(LocalizedMessage message, std::string name, std::string value) {
    message.params.insert_or_assign(std::move(name), std::move(value));
    return message;
}

LocalizedMessage localized_message_count_param(LocalizedMessage message, std::string name, std::uint64_t value) {
    return localized_message_param(std::move(message), std::move(name), std::to_string(value));
}

LocalizedMessage localized_message_signed_param(LocalizedMessage message, std::string name, std::int64_t value) {
    return localized_message_param(std::move(message), std::move(name), std::to_string(value));
}

namespace {

// Decodes one UTF-8 sequence at `pos`; invalid bytes decode as U+FFFD so they count as not blank.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    int length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || pos + length > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto cont = static_cast<unsigned char>(text[pos + i]);
        if ((cont & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cont & 0x3F);
    }
    pos += length;
    return cp;
}

bool is_white_space(char32_t cp) {
    switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

}  // namespace

bool is_blank_text(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_white_space(next_code_point(text, pos))) return false;
    }
    return true;
}

LocalizedMessage localized_message_fallback(LocalizedMessage message, std::string text) {
    if (!is_blank_text(text)) message.fallback = std::move(text);
    return message;
}

Json to_json(const LocalizedMessage& message) {
    Json out = Json::object();
    out["code"] = message.code;
    if (!message.params.empty()) {
        Json params = Json::object();
        for (const auto& [name, value] : message.params) params[name] = value;
        out["params"] = std::move(params);
    }
    if (message.fallback) out["fallback"] = *message.fallback;
    return out;
}

}  // namespace qorva
