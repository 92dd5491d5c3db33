// Pixels of an 8-bit RGB or RGBA PNG (what Chromium's screenshots are), read
// with zlib, so a test can look at what a stored picture really shows.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace qorva::testing {

// Turns a PNG held in memory into one flat array of samples, so that a test can look up single
// pixels. decode_png walks the chunks, reading their big-endian numbers with png_u32, joins the
// compressed image data, inflates it in one go and undoes each row's filter. rgb then finds a
// pixel from width and channels, so those fields must match the layout of data.
struct PngPixels {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t channels = 0;
    std::vector<std::uint8_t> data;  // rows without filter bytes

    std::array<int, 3> rgb(std::uint32_t x, std::uint32_t y) const {
        // With width 10 and 4 channels, pixel (2, 1) starts at (10 + 2) * 4 = 48; an alpha sample
        // is left out.
        const std::size_t at = (static_cast<std::size_t>(y) * width + x) * channels;
        return {data[at], data[at + 1], data[at + 2]};
    }
};

// The cast to uint8_t comes first because a signed char of 0x80 or more would otherwise set all
// the higher bits.
inline std::uint32_t png_u32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

inline PngPixels decode_png(std::string_view bytes) {
    if (bytes.size() < 8 || bytes.substr(0, 8) != std::string_view("\x89PNG\r\n\x1a\n", 8)) throw std::runtime_error("no PNG");
    PngPixels png;
    std::string compressed;
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const auto length = png_u32(bytes, at);
        const auto type = bytes.substr(at + 4, 4);
        const auto body = bytes.substr(at + 8, length);
        if (type == "IHDR") {
            png.width = png_u32(body, 0);
            png.height = png_u32(body, 4);
            if (body[8] != 8 || body[12] != 0) throw std::runtime_error("only 8-bit, non-interlaced");
            png.channels = body[9] == 6 ? 4 : body[9] == 2 ? 3 : 0;
            if (png.channels == 0) throw std::runtime_error("only RGB or RGBA");
        } else if (type == "IDAT") {
            // One zlib stream may be split across IDAT chunks at any byte, so the pieces are
            // joined in file order before inflating.
            compressed += body;
        }
        at += 12 + length;
    }
    const std::size_t stride = png.width * png.channels;
    // Each inflated row has its filter byte in front, hence stride + 1.
    std::vector<std::uint8_t> raw((stride + 1) * png.height);
    uLongf size = raw.size();
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(compressed.data()), compressed.size()) != Z_OK) {
        throw std::runtime_error("bad image data");
    }
    png.data.assign(stride * png.height, 0);
    const std::size_t bpp = png.channels;
    for (std::size_t y = 0; y < png.height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* out = &png.data[y * stride];
        const std::uint8_t* up = y > 0 ? &png.data[(y - 1) * stride] : nullptr;
        for (std::size_t i = 0; i < stride; ++i) {
            // Neighbours come from rows already decoded, one whole pixel back to stay in the same
            // channel; those outside the picture count as 0.
            const int a = i >= bpp ? out[i - bpp] : 0;
            const int b = up ? up[i] : 0;
            const int c = (up && i >= bpp) ? up[i - bpp] : 0;
            int predicted = 0;
            switch (filter) {
            case 0: predicted = 0; break;
            case 1: predicted = a; break;
            case 2: predicted = b; break;
            case 3: predicted = (a + b) / 2; break;
            case 4: {
                const int p = a + b - c;
                const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                // Ties favour a, then b: a=10, b=20, c=14 gives p=16, distances 6, 4, 2, so c.
                predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default: throw std::runtime_error("bad filter");
            }
            // The sum wraps modulo 256, as the filters require: 200 + 100 gives 44.
            out[i] = static_cast<std::uint8_t>(in[i] + predicted);
        }
    }
    return png;
}

}  // namespace qorva::testing
