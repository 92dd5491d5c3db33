// Whole-file writes that a reader never sees half done.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qorva {

// Writes `content` to a temporary sibling whose name is unique per process
// and call, flushes it to disk and renames it over `target` in one step, so
// readers see either the old or the new file. Creates missing parent folders.
// Throws std::filesystem::filesystem_error on failure and leaves no
// temporary file behind. `mode` is the new file's permission bits (before the
// umask); the temporary file has them from its creation on.
void write_file_atomic(const std::filesystem::path& target, std::string_view content, unsigned int mode = 0644);
// The same for the file `name` (a plain name) of the folder open as
// `folder`: the file lands in that very folder, whatever its path has come
// to lead to meanwhile. Creates no folder.
void write_file_atomic_in(int folder, const std::string& name, std::string_view content, unsigned int mode = 0644);
// Replaces an existing file the same way; the new file has exactly the
// permission bits of the one it replaces, not bits filtered by the umask.
// A target that does not exist is a failure too.
void replace_file_atomic(const std::filesystem::path& target, std::string_view content);

// True for the name of a temporary sibling the writes above leave while they
// write ("<name>.tmp.<process>.<count>"): a file still being written, never
// one to copy or show.
bool is_atomic_write_temporary(std::string_view name);

// Reads a whole file as bytes; throws std::filesystem::filesystem_error.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace qorva
