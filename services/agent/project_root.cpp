/*
 * Compares locations as canonical paths, so a link or a ".." cannot hide which folder is meant.
 * The checks run from existence to kind to forbidden place, and the first that fails throws.
 */
#include "services/agent/project_root.hpp"

#include <cstdlib>
#include <optional>
#include <system_error>

#include "core/error.hpp"

namespace qorva::agent {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> canonical_or_none(const fs::path& path) {
    std::error_code ec;
    auto canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

}  // namespace

void check_project_root(const fs::path& data_root, const fs::path& project_root) {
    const auto root = canonical_or_none(project_root);
    if (!root) throw bad_request("exploration.projectRootMissing");
    std::error_code ec;
    if (!fs::is_directory(*root, ec)) throw bad_request("exploration.projectRootNotDirectory");
    // A data root that cannot be resolved is compared as it was given.
    const auto data = canonical_or_none(data_root).value_or(data_root);
    std::optional<fs::path> home;
    // With HOME unset or unresolvable, the home comparison is skipped.
    if (const char* value = std::getenv("HOME"); value != nullptr) home = canonical_or_none(value);
    // Only equality counts: with HOME=/home/a, /home/a is refused and /home/a/app passes.
    if (*root == fs::path("/") || (home && *root == *home) || *root == data) {
        throw bad_request("exploration.projectRootUnsafe");
    }
}

}  // namespace qorva::agent
