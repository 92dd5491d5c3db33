// Raw DEFLATE streams of the interface files, shared by the build-time
// table generator and the server's reader.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper) at the best compression.
std::string deflate_raw(std::string_view bytes);
// Inflates a whole raw DEFLATE stream; throws std::runtime_error when the
// stream is damaged or truncated.
std::string inflate_raw(std::string_view stream);
// Decompresses zstd frames; throws std::runtime_error when damaged.
std::string decompress_zstd(std::string_view stream);

struct PackedUiFile {
    std::string path;      // relative, "/" between segments
    std::string deflated;  // raw DEFLATE of the file's bytes
    std::size_t original_size = 0;
};

// Every regular file below `root`, compressed, sorted by path in byte order.
std::vector<PackedUiFile> pack_ui_folder(const std::filesystem::path& root);

// C++ source that defines embedded_ui_table() over the packed files.
std::string render_ui_table_source(const std::vector<PackedUiFile>& files);

}  // namespace qorva
