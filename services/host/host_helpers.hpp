// What the server asks of the desktop it runs on (the native folder
// picker), and two small value readers of the settings it is given.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"

namespace qorva {

// The chosen folder; nothing when the dialog was cancelled; or a failure text.
struct FolderPickFailure {
    std::string text;
};
using FolderPick = std::variant<std::optional<std::string>, FolderPickFailure>;
// Blocks until the dialog closes: call it off the request workers.
FolderPick pick_folder_with_powershell(std::string_view description);

// "1"/"true" and "0"/"false" in any case, trimmed; anything else is unset.
std::optional<bool> parse_bool_text(std::string_view text);
Json optional_text_json(const std::optional<std::string>& text);

}  // namespace qorva
