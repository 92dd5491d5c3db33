// Reading the shell commands the agent reports, the native folder picker,
// and two small value readers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json.hpp"

namespace qorva {

// The command inside "bash -lc '…'", "powershell -Command …", "cmd /c …";
// the command itself when it is not wrapped.
std::string strip_shell_wrapper(std::string_view command);
// The lower-case program name of the last command segment ("cd x && npm test" → "npm").
std::string split_command_segments(std::string_view command);
// Exit code 1 of a search or lookup command only means nothing was found.
bool is_no_match_exit(std::string_view command, std::optional<int> exit_code);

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
