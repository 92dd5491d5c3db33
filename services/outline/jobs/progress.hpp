// One progress step of an outline agent job, as the WebSocket replies carry it.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "realtime/localized_message.hpp"

namespace qorva {

// One progress step of an outline generation or adjustment.
struct OutlineProgress {
    std::string kind;
    std::string text;
    std::optional<LocalizedMessage> text_i18n;  // left out when absent
};

Json to_json(const OutlineProgress& view);

}  // namespace qorva
