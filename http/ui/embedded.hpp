// The interface files built into the program, a configured folder that
// overrides them file by file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/media_types.hpp"
#include "core/open_file.hpp"

namespace qorva {

enum class UiCompression { Deflate, Zstd };

struct EmbeddedUiEntry {
    std::string_view path;    // "/" between segments, no leading "/"
    std::string_view stored;  // compressed bytes
    UiCompression compression;
};

struct UiFile {
    // The bytes, or (a large file of the interface folder) the open file
    // they are sent from, in bounded pieces, never whole in memory.
    std::string bytes;
    std::shared_ptr<const OpenFile> file;
    std::string content_type;
    bool immutable = false;  // the path begins with "_next/static/"
};

// The generated table, sorted by path in byte order.
std::span<const EmbeddedUiEntry> embedded_ui_table();

// Exact lookup by bisection; "\" is read as "/". No case folding, decoding or trimming.
std::optional<EmbeddedUiEntry> find_ui_entry(std::span<const EmbeddedUiEntry> table, std::string_view path);
std::optional<EmbeddedUiEntry> embedded_ui_get(std::string_view path);

// A row decompressed; none when missing or (never expected) damaged.
std::optional<UiFile> load_builtin_ui_file(std::string_view path);
// A file of `root`; none for "/"-leading paths, "\", "." or ".." segments,
// files that are missing, not regular, or resolve outside the root. A file
// over 256 KiB comes as its open file.
std::optional<UiFile> read_ui_file_from_folder(const std::filesystem::path& root, std::string_view path);
// The folder first (when configured), then the built-in table.
std::optional<UiFile> load_ui_file(const std::optional<std::filesystem::path>& ui_root, std::string_view path);

}  // namespace qorva
