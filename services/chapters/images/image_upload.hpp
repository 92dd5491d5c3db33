// Images pasted into a chapter: checked by their first bytes and stored
// under a random name in the node's assets folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/chapters/context/chapter_context.hpp"

namespace qorva {
struct AppState;
}  // namespace qorva

namespace qorva::chapters {

// The route's body limit: the image plus the form's framing.
inline constexpr std::size_t kChapterImageBodyLimit = 9 * 1024 * 1024;

// "png", "jpg", "gif" or "webp" by the content's first bytes; none otherwise.
std::optional<std::string_view> chapter_image_extension(std::string_view bytes);

// Stores the image as "<node>.assets/paste-<32 hex>.<ext>" below the docs
// root's "chapters" folder and returns that path. 400 "chapter.imageMissing"
// (empty), "chapter.imageTooLarge", "chapter.imageInvalid". Throws ApiError.
std::string store_chapter_image_upload(const std::filesystem::path& docs_root, std::int64_t node_id,
                                       std::string_view bytes);

// The uploaded image's bytes (read from the request by the route): the
// product, outline and node checks, then the file. Throws ApiError.
std::string upload_chapter_image(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                 std::string_view image);

}  // namespace qorva::chapters
