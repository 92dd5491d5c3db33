/*
 * Loads an interface file by its relative path, from a folder on disk if one is given, else from
 * the table built into the program. A file that cannot be had comes back as nothing, whatever the
 * cause, so the caller can go on to the next source or candidate name. Built-in files and small
 * folder files come as bytes, larger folder files as an open file.
 */
#include "http/ui/embedded.hpp"

#include <algorithm>

#include "core/open_file.hpp"
#include "http/ui/ui_pack.hpp"

namespace qorva {
namespace {

bool immutable_path(std::string_view path) { return path.rfind("_next/static/", 0) == 0; }

// A larger file of the interface folder is sent from the open file: a
// hundred clients fetching a 10 MB file must not hold it a hundred times.
constexpr std::size_t kLargestReadWhole = 256 * 1024;

}  // namespace

std::optional<EmbeddedUiEntry> find_ui_entry(std::span<const EmbeddedUiEntry> table, std::string_view path) {
    std::string key(path);
    std::replace(key.begin(), key.end(), '\\', '/');
    // The table must be sorted by path in plain string order, or the search misses entries.
    // lower_bound stops at the first path not less than the key, hence the equality test after it.
    const auto it = std::lower_bound(table.begin(), table.end(), key,
                                     [](const EmbeddedUiEntry& entry, const std::string& k) { return entry.path < k; });
    if (it == table.end() || it->path != key) return std::nullopt;
    return *it;
}

std::optional<EmbeddedUiEntry> embedded_ui_get(std::string_view path) {
    return find_ui_entry(embedded_ui_table(), path);
}

std::optional<UiFile> load_builtin_ui_file(std::string_view path) {
    const auto entry = embedded_ui_get(path);
    if (!entry) return std::nullopt;
    UiFile file;
    try {
        // Whatever is not Deflate is unpacked as zstd, so a third kind would need its own branch.
        file.bytes = entry->compression == UiCompression::Deflate ? inflate_raw(entry->stored)
                                                                  : decompress_zstd(entry->stored);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    file.content_type = content_type_for_path(path);
    file.immutable = immutable_path(path);
    return file;
}

std::optional<UiFile> read_ui_file_from_folder(const std::filesystem::path& root, std::string_view path) {
    namespace fs = std::filesystem;
    // Joining the root with a path that starts with '/' would drop the root altogether.
    if (path.rfind('/', 0) == 0 || path.find('\\') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, slash - start);
        if (segment == "." || segment == "..") return std::nullopt;
        start = slash + 1;
    }
    // The file that is opened is the one checked: its real place, every
    // link resolved, must lie inside the root.
    auto opened = OpenFile::open(root / fs::path(std::string(path)));
    if (!opened) return std::nullopt;
    const auto real = opened->real_path();
    std::error_code error;
    const fs::path base = fs::canonical(root, error);
    if (error || !real) return std::nullopt;
    // Compared by path component, not by character: the root /srv/ui does not take /srv/ui-old/a
    // for its own.
    const auto [root_end, file_it] = std::mismatch(base.begin(), base.end(), real->begin(), real->end());
    if (root_end != base.end()) return std::nullopt;
    UiFile result;
    bool too_large = false;
    if (auto bytes = opened->read_all(kLargestReadWhole, too_large)) {
        result.bytes = std::move(*bytes);
    } else if (too_large) {
        result.file = std::move(opened);
    } else {
        return std::nullopt;
    }
    // The type follows the file a link leads to, the immutable flag the name asked for.
    result.content_type = content_type_for_path(real->string());
    result.immutable = immutable_path(path);
    return result;
}

std::optional<UiFile> load_ui_file(const std::optional<std::filesystem::path>& ui_root, std::string_view path) {
    // The folder is asked file by file, so it may hold just the files it replaces.
    if (ui_root) {
        if (auto file = read_ui_file_from_folder(*ui_root, path)) return file;
    }
    return load_builtin_ui_file(path);
}

}  // namespace qorva
