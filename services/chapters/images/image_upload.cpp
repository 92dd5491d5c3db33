/*
 * Accepts an image for a chapter by its leading bytes rather than by any file name, and writes it
 * under a random name in the node's assets folder. The upload first resolves the product's docs
 * root and confirms the outline and the node, so a request for an unknown chapter fails before
 * anything is written.
 */
#include "services/chapters/images/image_upload.hpp"

#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/random_uuid.hpp"
#include "services/chapters/images/images.hpp"
#include "services/chapters/records/lookups.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/outline.hpp"

namespace qorva::chapters {
std::optional<std::string_view> chapter_image_extension(std::string_view bytes) {
    if (bytes.size() >= 8 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "png";
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xff\xd8\xff") return "jpg";
    if (bytes.size() >= 6 && (bytes.substr(0, 6) == "GIF87a" || bytes.substr(0, 6) == "GIF89a")) return "gif";
    // Bytes 4 to 7 of a RIFF file hold its length and differ per image, so only the two tags
    // around them are compared.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "webp";
    return std::nullopt;
}

std::string store_chapter_image_upload(const std::filesystem::path& docs_root, std::int64_t node_id,
                                       std::string_view bytes) {
    if (bytes.empty()) throw bad_request("chapter.imageMissing");
    if (bytes.size() > kMaxChapterImageBytes) throw bad_request("chapter.imageTooLarge");
    const auto extension = chapter_image_extension(bytes);
    if (!extension) throw bad_request("chapter.imageInvalid");
    const auto folder = chapter_assets_dir(docs_root, node_id);
    // The extension comes from the detected format, so the stored name matches the content.
    const std::string name = "paste-" + random_hex(16) + "." + std::string(*extension);
    // Into the very folder that was checked, made a real one when missing.
    docs_store::write_docs_file(folder / name, bytes);
    // Relative to the "chapters" folder, with a forward slash, the same form that copied
    // screenshots get in the text.
    return std::to_string(node_id) + ".assets/" + name;
}

std::string upload_chapter_image(const AppState& state, std::int64_t product_id, std::int64_t node_id,
                                 std::string_view image) {
    const auto paths = docs_store::load_project_docs_store(state, product_id);
    const auto outline = docs_store::load_docs_outline(paths.root);
    if (!outline) throw not_found("outline.notFound");
    // Called for its check alone; nothing it returns is used.
    find_outline_node(*outline, node_id);
    return store_chapter_image_upload(paths.root, node_id, image);
}

}  // namespace qorva::chapters
