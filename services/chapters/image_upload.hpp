// Images pasted into a chapter: read from a multipart form, checked by their
// first bytes and stored under a random name in the node's assets folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/chapters/context/chapter_context.hpp"

namespace qorva {
struct AppState;
struct HttpRequest;
}  // namespace qorva

namespace qorva::chapters {

// The route's body limit: the image plus the form's framing.
inline constexpr std::size_t kChapterImageBodyLimit = 9 * 1024 * 1024;

// "png", "jpg", "gif" or "webp" by the content's first bytes; none otherwise.
std::optional<std::string_view> chapter_image_extension(std::string_view bytes);

// The bytes of the form's field "file"; other fields before it are skipped.
// 400 "chapter.imageMultipartInvalid", "chapter.imageMissing" (no such
// field), "chapter.imageTooLarge". Throws ApiError.
std::string read_chapter_image_form(const HttpRequest& request);

// Stores the image as "<node>.assets/paste-<32 hex>.<ext>" below the docs
// root's "chapters" folder and returns that path. 400 "chapter.imageMissing"
// (empty), "chapter.imageTooLarge", "chapter.imageInvalid". Throws ApiError.
std::string store_chapter_image_upload(const std::filesystem::path& docs_root, std::int64_t node_id,
                                       std::string_view bytes);

// The whole route: the form, then the product, outline and node checks,
// then the file. Throws ApiError.
std::string upload_chapter_image(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                 const HttpRequest& request);

}  // namespace qorva::chapters
