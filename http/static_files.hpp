// Which interface file answers a request path, and its HTTP response.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/types.hpp"
#include "http/ui/embedded.hpp"

namespace qorva {

struct ResolvedUiFile {
    std::string path;  // the candidate that matched
    UiFile file;
};

using UiLoader = std::function<std::optional<UiFile>(std::string_view path)>;

// Candidates for a decoded request path: "index.html" for the root, else
// p, p + "/index.html", p + ".html", and finally "404.html". None when a
// segment is "." or ".." or holds "\", or when nothing loads.
std::optional<ResolvedUiFile> resolve_ui_file(const UiLoader& loader, std::string_view path);

// The fallback of every path no route claims: the file with its status,
// Content-Type and Cache-Control, or a bare 404.
HttpResponse serve_ui_file(const std::optional<std::filesystem::path>& ui_root, std::string_view uri);

}  // namespace qorva
