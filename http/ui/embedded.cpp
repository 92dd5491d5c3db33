#include "http/ui/embedded.hpp"

#include <algorithm>

#include "core/atomic_file.hpp"
#include "http/ui/ui_pack.hpp"

namespace qorva {
namespace {

bool immutable_path(std::string_view path) { return path.rfind("_next/static/", 0) == 0; }

}  // namespace

std::optional<EmbeddedUiEntry> find_ui_entry(std::span<const EmbeddedUiEntry> table, std::string_view path) {
    std::string key(path);
    std::replace(key.begin(), key.end(), '\\', '/');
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
    if (path.rfind('/', 0) == 0 || path.find('\\') != std::string_view::npos) return std::nullopt;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto slash = std::min(path.find('/', start), path.size());
        const auto segment = path.substr(start, slash - start);
        if (segment == "." || segment == "..") return std::nullopt;
        start = slash + 1;
    }
    std::error_code error;
    const fs::path file = fs::canonical(root / fs::path(std::string(path)), error);
    if (error) return std::nullopt;
    const fs::path base = fs::canonical(root, error);
    if (error) return std::nullopt;
    const auto [root_end, file_it] = std::mismatch(base.begin(), base.end(), file.begin(), file.end());
    if (root_end != base.end() || !fs::is_regular_file(file, error)) return std::nullopt;
    UiFile result;
    try {
        // In one read of the file's size: taken a character at a time, a
        // large file held its answer back for seconds.
        result.bytes = read_file_bytes(file);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    result.content_type = content_type_for_path(file.string());
    result.immutable = immutable_path(path);
    return result;
}

std::optional<UiFile> load_ui_file(const std::optional<std::filesystem::path>& ui_root, std::string_view path) {
    if (ui_root) {
        if (auto file = read_ui_file_from_folder(*ui_root, path)) return file;
    }
    return load_builtin_ui_file(path);
}

}  // namespace qorva
