// A progress or status text sent to the web interface as a message code with
// named parameters; the interface renders it in the user's language.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace qorva {

struct LocalizedMessage {
    std::string code;
    // Ordered by name (byte order), at most one value per name.
    std::map<std::string, std::string> params;
    std::optional<std::string> fallback;

    friend bool operator==(const LocalizedMessage&, const LocalizedMessage&) = default;
};

LocalizedMessage localized_message_new(std::string code);
LocalizedMessage localized_message_param(LocalizedMessage message, std::string name, std::string value);
LocalizedMessage localized_message_count_param(LocalizedMessage message, std::string name, std::uint64_t value);
LocalizedMessage localized_message_signed_param(LocalizedMessage message, std::string name, std::int64_t value);
// A blank text (empty or only Unicode white space) leaves the message as it was.
LocalizedMessage localized_message_fallback(LocalizedMessage message, std::string text);

// True when `text` is empty or made only of Unicode White_Space characters.
bool is_blank_text(std::string_view text);

// {"code", "params" (only when non-empty), "fallback" (only when set)}.
Json to_json(const LocalizedMessage& message);

}  // namespace qorva
