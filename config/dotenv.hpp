// The ".env" file: NAME=value lines that fill unset environment variables.
#pragma once

#include <filesystem>

namespace qorva {

// Looks for ".env" in `start` and then each parent folder; reads the first
// regular file found. Variables that already exist keep their values. A
// missing or unreadable file is ignored; reading stops at the first line
// that cannot be read, keeping what came before it.
void load_dotenv(const std::filesystem::path& start);

}  // namespace qorva
