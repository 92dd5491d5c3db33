// The live preview of a product's documentation site under
// "/preview/{id}/": the single-page docs index, the Markdown and other files
// of the docs root, and the built-in files the page needs. Every answer is
// built from the current files; nothing is cached, here or in the browser,
// but where a docs root really is (see PreviewRoots).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qorva {
struct AppState;
class OpenFile;
}

namespace qorva::docs_export {

// What the preview needs of the request: the raw X-Forwarded-Proto and Host
// values, when the request has them.
struct PreviewRequest {
    std::optional<std::string> forwarded_proto;
    std::optional<std::string> host;
};

// One answer of the preview; the route turns it into the HTTP response, with
// Content-Type first and then `headers` in order. A file sent as it is
// stored comes as `file` (and no `body`), never read into memory.
struct PreviewAnswer {
    std::uint16_t status = 200;
    std::string body;
    std::shared_ptr<const OpenFile> file;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The docs roots the preview has resolved. A file of a docs root must really
// lie inside it (every link resolved). A root's real place is kept here,
// with the folder held open, and resolved again only when the folder at its
// path is another one or a file seems to lie outside it; a file is opened
// below the open folder by the kernel, which refuses every way out,
// instead of walking every link of the root's path again for every file.
class PreviewRoots {
public:
    struct Root {
        Root(std::filesystem::path real, int folder, std::uint64_t device, std::uint64_t inode);
        ~Root();
        Root(const Root&) = delete;
        Root& operator=(const Root&) = delete;
        std::filesystem::path real;
        int folder;  // open for finding files below it, never read
        std::uint64_t device;
        std::uint64_t inode;
    };

    // The root at `root`; nothing when it cannot be resolved. `fresh`
    // resolves it again whatever is kept.
    std::shared_ptr<const Root> root(const std::filesystem::path& root, bool fresh = false);

private:
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Root>> roots_;
};

// `path` arrives without its leading and trailing "/". Never throws: every
// failure is one of the fixed plain-text answers. The interface's "blog"
// pages under the preview are the route's to serve, not this.
PreviewAnswer serve_docs_preview(const AppState& state, PreviewRoots& roots, std::int64_t product_id,
                                 std::string_view path, const PreviewRequest& request);

// The docs-root files to try for a requested Markdown path, in order.
std::vector<std::string> preview_markdown_candidates(std::string_view path);

// "<scheme>://<host>" from X-Forwarded-Proto and Host, safe defaults otherwise.
std::string preview_request_origin(std::optional<std::string_view> forwarded_proto,
                                   std::optional<std::string_view> host);

// Relative image targets of a Markdown file made absolute preview addresses.
std::string rewrite_preview_image_links(std::string_view markdown, std::string_view markdown_path,
                                        std::int64_t product_id, std::string_view origin);

// The placeholder of a chapter that has no file yet: Chinese for "zh…" codes.
std::string empty_chapter_markdown(std::string_view language);

// The first non-blank code of a document-language list, "zh-CN" when none.
std::string first_document_language(std::string_view languages);

// The name of an uploaded website image: 32 hexadecimal digits, ".", and
// "png", "jpg", "gif" or "webp".
bool is_website_asset_name(std::string_view name);

// A relative path of plain names only ("a/b.md"): no "..", no ".", no
// empty segment, no "\", no drive. The file itself is checked separately.
bool is_plain_relative_path(std::string_view path);

}  // namespace qorva::docs_export
