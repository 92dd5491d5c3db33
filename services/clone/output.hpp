// What a clone makes outside its job row: folder copies and moves, the
// ownership marker of the docs folder it produced, and taking back what a
// failed or cancelled clone made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qorva {

struct AppState;
class RealFolder;

// The ownership marker in a docs folder a clone produced; its content is the job id.
inline constexpr std::string_view kCloneOwnerMarker = ".qorva-clone-owner";

// Folder copy and move; file system failures are 500 "internal.error".
std::uint64_t copy_directory(const std::filesystem::path& from, const std::filesystem::path& to);
void move_directory(const std::filesystem::path& from, const std::filesystem::path& to);
// Moves the job's own folder `from` to the folder `name` of the folder held
// open as `parent`: it lands in that very folder, whatever the parent's path
// has come to lead to meanwhile. Across file systems it is copied there
// (copy_real_folder) and removed here. An empty folder of that name is
// replaced; false, and nothing moved, when something else stands there (a
// folder that is not empty, a file, a link).
bool move_directory_into(const std::filesystem::path& from, const RealFolder& parent, const std::string& name);

// Removes the work folder and, when a target is named and still hidden, its
// marker-owned docs folder, rows and folders. A target that has become visible
// is never removed: it stays as the user's product. Only a failing lookup of
// the target is reported (500).
void discard_clone_output(const AppState& state, std::string_view job_id, std::optional<std::int64_t> target_product_id);

// The finished target's docs folder no longer carries the marker; a failure is logged.
void remove_clone_owner_marker(const AppState& state, std::int64_t project_id);

// The work folders (".clone-<id>" below the projects folder) that no kept
// job can use any more: the job is gone, settled for good or has a target.
void remove_orphaned_clone_work_dirs(const AppState& state);

}  // namespace qorva
