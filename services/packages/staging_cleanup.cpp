/*
 * Sweeps the data root for staging folders, two levels down: product folders first, then the
 * "packages" folder in each. File system errors end or skip a step rather than throw, so one bad
 * folder does not stop the rest. It must not run beside uploads, because it cannot tell a live
 * staging folder from an abandoned one.
 */
#include "services/packages/staging_cleanup.hpp"

#include <string>
#include <system_error>

#include "core/log.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// Product folders are named by their decimal id, so "42" passes while ".qorva-projects" and an
// empty name do not.
bool is_product_folder_name(const std::string& name) {
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// Each staging folder directly inside `folder`; symbolic links are never
// followed, so nothing outside the data root is touched.
std::size_t remove_staging_in(const fs::path& folder) {
    const auto log = logger("qorva::services::packages");
    std::size_t removed = 0;
    std::error_code ec;
    // A product without a packages folder sets `ec` at once and counts 0.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto name = it->path().filename().string();
        if (!name.starts_with(kPackageStagingPrefix)) continue;
        std::error_code kind_error;
        // is_directory follows links, so a link to a folder passes it and needs the second test.
        if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) continue;
        std::error_code remove_error;
        fs::remove_all(it->path(), remove_error);
        if (remove_error) {
            log->warn("failed to remove an interrupted upload's staging folder path={} cause={}", it->path().string(),
                      remove_error.message());
        } else {
            ++removed;
        }
    }
    return removed;
}

}  // namespace

std::size_t remove_orphaned_package_staging(const fs::path& data_root) noexcept {
    std::size_t removed = 0;
    try {
        std::error_code ec;
        for (fs::directory_iterator it(data_root, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code kind_error;
            if (!is_product_folder_name(it->path().filename().string()) || it->is_symlink(kind_error) ||
                !it->is_directory(kind_error)) {
                continue;
            }
            removed += remove_staging_in(it->path() / "packages");
        }
        if (removed > 0) {
            logger("qorva")->warn("removed staging folders of interrupted uploads removed={}", removed);
        }
    } catch (const std::exception& error) {
        // Listing errors go to `ec`; this catches what else throws, such as a failed allocation,
        // and the count so far is still returned.
        logger("qorva")->warn("failed to remove staging folders of interrupted uploads cause={}", error.what());
    }
    return removed;
}

}  // namespace qorva
