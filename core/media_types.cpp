/*
 * Finds a path's media type by cutting the extension off its last component, lowering it and
 * binary-searching a table built in at compile time.
 */
#include "core/media_types.hpp"

#include <algorithm>
#include <iterator>

namespace qorva {
namespace {

struct MediaType {
    std::string_view extension;
    std::string_view type;
};

// Entries must stand in ascending byte order of lower-case extensions, or the binary search can
// miss them.
constexpr MediaType kMediaTypes[] = {
#include "core/media_types.inc"
};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    return out;
}

}  // namespace

// The result points into the caller's text, so it must not outlive it.
std::string_view path_extension(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name == "..") return {};
    const auto dot = name.rfind('.');
    // A lone leading dot starts no extension: ".profile" gives nothing, "a/b.tar.gz" gives "gz".
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string content_type_for_path(std::string_view path) {
    const auto extension = path_extension(path);
    if (extension.empty()) return "application/octet-stream";
    const std::string key = ascii_lower(extension);
    const auto it = std::lower_bound(std::begin(kMediaTypes), std::end(kMediaTypes), key,
                                     [](const MediaType& entry, const std::string& k) { return entry.extension < k; });
    // The search stops at the first entry not below the key, which for an unknown extension is
    // another one.
    if (it == std::end(kMediaTypes) || it->extension != key) return "application/octet-stream";
    return std::string(it->type);
}

}  // namespace qorva
