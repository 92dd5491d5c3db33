// Reading the shell commands the agent reports: the command inside its
// shell wrapper, the program it runs, and whether its exit only means
// that nothing was found.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorva::agent {

// The command inside "bash -lc '…'", "powershell -Command …", "cmd /c …";
// the command itself when it is not wrapped.
std::string strip_shell_wrapper(std::string_view command);
// The lower-case program name of the last command segment ("cd x && npm test" → "npm").
std::string split_command_segments(std::string_view command);
// Exit code 1 of a search or lookup command only means nothing was found.
bool is_no_match_exit(std::string_view command, std::optional<int> exit_code);

}  // namespace qorva::agent
