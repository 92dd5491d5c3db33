// A built site folder packed into a ZIP archive file.
//
// Entries: one per regular file below the folder, depth first, each folder's
// entries sorted by the bytes of their names; no entries for folders;
// symbolic links and other special files neither followed nor stored.
// Every entry is deflated at level 6 with Unix mode 0644 and the time
// 1980-01-01 00:00. ZIP64 records appear only when the archive needs them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "services/docs_export/jobs.hpp"

namespace qorva::docs_export {

// The most bytes the files of one archive may hold together, counted as they
// are read (a file that grows while it is read counts with what was read).
inline constexpr std::uint64_t kArchiveMaxBytes = 268'435'456;

// 400 "docs.exportTooLarge", its reason naming the limit and, when known,
// how much the files hold.
ApiError export_too_large(std::optional<std::uint64_t> held);

// Where packaging progress goes: a job, and the range it moves through.
struct ZipProgress {
    DocsExportProgress target;
    unsigned start = 0;
    unsigned end = 0;
};

// Writes the archive to `target` (replacing it) and answers its size. The
// file appears only once the archive is complete: a failure leaves none.
// Throws ApiError: 400 "docs.exportTooLarge" past the limit, 400
// "docs.invalidPath" for a name that is not UTF-8 or holds "\", 500
// "internal.error" for anything that cannot be listed, read or written.
std::uint64_t write_folder_zip(const std::filesystem::path& folder, const std::filesystem::path& target,
                               const std::optional<ZipProgress>& progress = std::nullopt,
                               std::uint64_t max_bytes = kArchiveMaxBytes);

}  // namespace qorva::docs_export
