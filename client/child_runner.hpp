// The client's two kinds of child process, both started through the
// project's child-process layer: the server (sidecar.hpp) and the user's
// login shell asked for its PATH.
#pragma once

#include <optional>
#include <string>

namespace qorva::client {

// Runs `shell -ilc command` with standard input and error discarded and
// answers its standard output when it exits with success within about 3 s;
// otherwise (cannot start, fails, hangs and is killed) nothing.
std::optional<std::string> run_login_shell(const std::string& shell, const std::string& command);

}  // namespace qorva::client
