// Whole-file writes that a reader never sees half done.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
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

// The temporary siblings the writes above leave while they write are named
// "<name>.tmp.<process>.<count>.<mark>", where the mark is a keyed hash of
// all before it. The shape alone proves nothing: a writer may call a file of
// theirs "plan.tmp.2025.12" (or an older build left one so). Only the mark
// tells a file this program wrote, so only a marked file is ever left out of
// a copy or removed as an interrupted save's.
//
// The key the marks are made with. Start-up gives one derived from the
// server's secret key, so that a later run knows an earlier run's
// temporaries; until then (and in a program that never sets one) a key of
// the process's own is used, whose marks no later process can tell: what
// such a run leaves is kept.
void set_atomic_write_mark_key(std::span<const std::uint8_t, 32> key);

// A temporary's name as the writes above give it, and what a name that
// carries a valid mark says of its writer.
std::string atomic_write_temporary_name(std::string_view name, long process, unsigned long long count);
struct AtomicWriteTemporary {
    long process = 0;
};
std::optional<AtomicWriteTemporary> read_atomic_write_temporary(std::string_view name);

// True for the name of a temporary sibling of the writes above, by its mark:
// a file still being written (or left by a write that never ended), never
// one to copy or show.
bool is_atomic_write_temporary(std::string_view name);

// Reads a whole file as bytes; throws std::filesystem::filesystem_error.
std::string read_file_bytes(const std::filesystem::path& path);

}  // namespace qorva
