// The live preview of a product's documentation site under
// "/preview/{id}/": the single-page docs index, the Markdown and other files
// of the docs root, and the built-in files the page needs. Every answer is
// made from the current files; nothing is cached in the browser, and what
// the preview keeps (PreviewCaches) is checked against its source for each
// answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/docs_export/preview_cache.hpp"

namespace qorva {
struct AppState;
class OpenFile;
}

namespace qorva::docs_export {

// What the preview needs of the request: the raw X-Forwarded-Proto and Host
// values, when the request has them (read during the call only).
struct PreviewRequest {
    std::optional<std::string_view> forwarded_proto;
    std::optional<std::string_view> host;
};

// One answer of the preview; the route turns it into the HTTP response, with
// Content-Type first and then `headers` in order. A file sent as it is
// stored comes as `file` (and no `body`), never read into memory; a text
// the preview keeps comes as `text` (and no `body`), shared, not copied.
struct PreviewAnswer {
    std::uint16_t status = 200;
    std::string body;
    std::shared_ptr<const OpenFile> file;
    std::shared_ptr<const std::string> text;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
};

// `path` arrives without its leading and trailing "/". Never throws: every
// failure is one of the fixed plain-text answers. The interface's "blog"
// pages under the preview are the route's to serve, not this.
PreviewAnswer serve_docs_preview(const AppState& state, PreviewCaches& caches, std::int64_t product_id,
                                 std::string_view path, const PreviewRequest& request);

// The same answer when it can be made at once, without the database or a
// long read: a file of the docs root of a product known from memory, a
// Markdown file among them. Nothing otherwise.
std::optional<PreviewAnswer> serve_docs_preview_at_once(const AppState& state, PreviewCaches& caches,
                                                        std::int64_t product_id, std::string_view path,
                                                        const PreviewRequest& request);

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
