// Everything the server knows about one outline node, as the context of its
// chapter prompt: the product, the node's place in the outline, exploration
// steps and evidence, the browser recording with its screenshots and the
// linked requirement items.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/product.hpp"
#include "services/chapters/context/requirements.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/outline.hpp"
#include "services/docs_store/recordings.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::chapters {

// At most this many screenshots go with one prompt; a larger file counts as
// not attached rather than being read whole.
inline constexpr std::size_t kMaxChapterImages = 8;
inline constexpr std::uint64_t kMaxChapterImageBytes = 8'388'608;

struct ChapterImage {
    // "qorva-shot-" and its number from 1.
    std::string name;
    std::string data_url;
    std::filesystem::path file_path;
};

struct ChapterContext {
    std::string summary;
    std::string text;
    std::string product_context;
    std::string outline_path;
    std::string outline_tree;
    std::string node_kind;
    std::vector<ChapterImage> images;
    std::vector<RelatedRequirement> requirements;
    // Filled by the generation run with the agent's context or its gap note.
    std::string related_context;
    std::optional<std::string> last_step;
    std::int64_t recorded_event_count = 0;
};

// Reads the docs tree, the requirement material, the node's exploration rows
// and its recording; writes nothing. Throws ApiError (404
// "product.notFound" only when the node links requirements and the product
// is gone; the internal error for database and file failures; 400
// "recording.invalidPath" for a recording id that is not one plain name).
ChapterContext build_chapter_context(const AppState& state, const db::ProductRow& product,
                                     const docs_store::OutlineNode& node, const docs_store::ChapterRecord& chapter);

// "recording.json" of the recording; none when the file is missing. Throws
// the internal ApiError for an unreadable or invalid manifest.
std::optional<docs_store::RecordingManifest> read_recording_manifest(const std::filesystem::path& data_root,
                                                                     std::int64_t product_id,
                                                                     std::string_view recording_session_id);

// "image/png" and the other common image types by extension; anything else
// "application/octet-stream".
std::string_view media_type_for_path(const std::filesystem::path& path);

}  // namespace qorva::chapters
