// The PATH a login shell of the user would give, merged with the client's
// own: a client started from a desktop menu often lacks the user's tool
// folders, and the server's children need them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qorva::client {

// A PATH value for the server, or nothing when it should inherit the
// client's PATH unchanged. Blocking: waits at most about 3 s for the shell.
std::optional<std::string> login_shell_path();

// The text after the last "__QORVA_PATH__" in the shell's output, trimmed;
// nothing when there is no marker or nothing after it.
std::optional<std::string> path_after_marker(std::string_view output);

// The shell's entries, then the client's, without empty or repeated ones;
// nothing when the result equals `client_path`.
std::optional<std::string> merge_path_values(const std::optional<std::string>& shell_path, std::string_view client_path);

}  // namespace qorva::client
