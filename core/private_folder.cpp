/*
 * Builds one uniquely named folder under the system's temporary directory and ties its life to an
 * object. Both ways of making one share a helper that reports failure as an empty path plus a
 * reason, which the constructor throws and make hands back.
 */
#include "core/private_folder.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/error.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// The new folder's path, or empty with the reason in `why`.
fs::path make_private_folder(std::string_view prefix, std::string& why) {
    std::error_code ec;
    const auto base = fs::temp_directory_path(ec);
    if (ec) {
        why = "temporary folder: " + ec.message();
        return {};
    }
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable string and
    // afterwards holds the real path.
    std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp makes it 0700 whatever the umask.
    if (::mkdtemp(pattern.data()) == nullptr) {
        why = "temporary folder: " + std::error_code(errno, std::generic_category()).message();
        return {};
    }
    return pattern;
}

}  // namespace

PrivateTempFolder::PrivateTempFolder(std::string_view prefix) {
    std::string why;
    path_ = make_private_folder(prefix, why);
    if (path_.empty()) throw internal_error_from(why);
}

std::unique_ptr<PrivateTempFolder> PrivateTempFolder::make(std::string_view prefix, std::string& why) {
    std::unique_ptr<PrivateTempFolder> folder(new PrivateTempFolder());
    folder->path_ = make_private_folder(prefix, why);
    // The half-made object is destroyed here; its empty path keeps the destructor from removing
    // anything.
    if (folder->path_.empty()) return nullptr;
    return folder;
}

PrivateTempFolder::~PrivateTempFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

}  // namespace qorva
