/*
 * Builds a message in steps: each helper takes the message by value, changes that copy and returns
 * it, so calls can be nested. to_json then writes the finished message.
 */
#include "realtime/localized_message.hpp"

#include "core/text.hpp"

namespace qorva {

LocalizedMessage localized_message_new(std::string code) {
    LocalizedMessage message;
    message.code = std::move(code);
    return message;
}

LocalizedMessage localized_message_param(LocalizedMessage message, std::string name, std::string value) {
    // A repeated name keeps the last value given.
    message.params.insert_or_assign(std::move(name), std::move(value));
    return message;
}

LocalizedMessage localized_message_count_param(LocalizedMessage message, std::string name, std::uint64_t value) {
    return localized_message_param(std::move(message), std::move(name), std::to_string(value));
}

LocalizedMessage localized_message_signed_param(LocalizedMessage message, std::string name, std::int64_t value) {
    // Numbers are kept as decimal text: -3 becomes "-3", which the unsigned variant could not
    // hold.
    return localized_message_param(std::move(message), std::move(name), std::to_string(value));
}

bool is_blank_text(std::string_view text) { return trim_white_space(text).empty(); }

LocalizedMessage localized_message_fallback(LocalizedMessage message, std::string text) {
    // Only the test trims; a text that passes is stored with its outer white space.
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
