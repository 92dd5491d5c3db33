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
// Content-Type, Cache-Control and the interface's security headers, or a
// bare 404. `host` is the request's Host header, which names the interface's
// own WebSocket in its policy.
HttpResponse serve_ui_file(const std::optional<std::filesystem::path>& ui_root, std::string_view uri,
                           std::optional<std::string_view> host = std::nullopt);

// The interface's Content-Security-Policy: scripts only from its own files,
// requests only to its own origin and WebSocket, framed only by itself, no
// plugins, a base only on its own origin.
std::string ui_content_security_policy(std::optional<std::string_view> host);

}  // namespace qorva
