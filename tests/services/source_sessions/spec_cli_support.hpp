// Fake spec tool programs: small shell scripts the tests write themselves.
#pragma once

#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace qorva::testing {

// Writes an executable "/bin/sh" script with `body` and answers its path.
inline std::filesystem::path fake_spec_program(const std::filesystem::path& folder, const std::string& name,
                                               const std::string& body) {
    const auto path = folder / name;
    write_text_file(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// The compiled fake that prints its environment on stderr and fails.
inline std::filesystem::path fake_env_program() { return built_program("tests/fakes/fake_spec_env_cli"); }

}  // namespace qorva::testing
