#include "http/ui/ui_pack.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <zlib.h>
#include <zstd.h>

namespace qorva {

std::string deflate_raw(std::string_view bytes) {
    z_stream stream{};
    // Negative window bits: raw stream without a wrapper.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    return out;
}

std::string inflate_raw(std::string_view input) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    stream.avail_in = static_cast<uInt>(input.size());
    std::string out;
    char buffer[64 * 1024];
    int result = Z_OK;
    while (result != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END) {
            inflateEnd(&stream);
            throw std::runtime_error("damaged DEFLATE stream");
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (result == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            inflateEnd(&stream);
            throw std::runtime_error("truncated DEFLATE stream");
        }
    }
    inflateEnd(&stream);
    return out;
}

std::string decompress_zstd(std::string_view input) {
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::string out;
    ZSTD_inBuffer in{input.data(), input.size(), 0};
    char buffer[64 * 1024];
    std::size_t last = 0;
    while (in.pos < in.size) {
        ZSTD_outBuffer chunk{buffer, sizeof buffer, 0};
        last = ZSTD_decompressStream(context, &chunk, &in);
        if (ZSTD_isError(last)) {
            ZSTD_freeDCtx(context);
            throw std::runtime_error("damaged zstd stream");
        }
        out.append(buffer, chunk.pos);
    }
    ZSTD_freeDCtx(context);
    if (last != 0) throw std::runtime_error("truncated zstd stream");
    return out;
}

std::vector<PackedUiFile> pack_ui_folder(const std::filesystem::path& root) {
    std::vector<PackedUiFile> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (!in) throw std::runtime_error("cannot read " + entry.path().string());
        const std::string content = bytes.str();
        PackedUiFile file;
        file.path = entry.path().lexically_relative(root).generic_string();
        file.deflated = deflate_raw(content);
        file.original_size = content.size();
        files.push_back(std::move(file));
    }
    // std::string compares as unsigned bytes (char_traits<char>::lt).
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    return files;
}

namespace {

void append_escaped(std::ostringstream& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    std::size_t column = 0;
    out << '"';
    for (const unsigned char c : text) {
        if (column >= 120) {
            out << "\"\n    \"";
            column = 0;
        }
        // Octal-free escapes: a hex escape is cut by a string break so the
        // next character can never extend it.
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out << c;
            column += 1;
        } else {
            out << "\\x" << hex[c >> 4] << hex[c & 15] << "\"\"";
            column += 6;
        }
    }
    out << '"';
}

}  // namespace

std::string render_ui_table_source(const std::vector<PackedUiFile>& files) {
    std::ostringstream out;
    out << "// Generated at build time from the interface folder. Do not edit.\n"
           "#include \"http/ui/embedded.hpp\"\n\nnamespace qorva {\nnamespace {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "// " << files[i].path << " (" << files[i].original_size << " bytes)\n";
        out << "constexpr char kData" << i << "[] =\n    ";
        append_escaped(out, files[i].deflated);
        out << ";\n";
    }
    out << "constexpr EmbeddedUiEntry kTable[] = {\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
        out << "    {";
        append_escaped(out, files[i].path);
        out << ", std::string_view(kData" << i << ", " << files[i].deflated.size()
            << "), UiCompression::Deflate},\n";
    }
    if (files.empty()) out << "    {\"\", {}, UiCompression::Deflate},\n";
    out << "};\n}  // namespace\n\nstd::span<const EmbeddedUiEntry> embedded_ui_table() {\n"
        << "    return std::span<const EmbeddedUiEntry>(kTable, " << files.size() << ");\n}\n\n}  // namespace qorva\n";
    return out.str();
}

}  // namespace qorva
