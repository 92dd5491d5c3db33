/*
 * Turns a refresh item into its checkpoint form, looking up a missing chapter by image.
 */
#include "shared/screenshot_refresh_items.hpp"

#include "shared/doc_paths.hpp"

namespace qorva {

// The chapter stays empty when the lookup under `docs_root` finds none.
ScreenshotRefreshCheckpointItem to_checkpoint_item(const std::filesystem::path& docs_root,
                                                   const ScreenshotRefreshItem& item) {
    ScreenshotRefreshCheckpointItem out;
    out.image = item.image;
    out.chapter = item.chapter;
    if (out.chapter.empty()) {
        if (auto found = find_chapter_referencing_image(docs_root, item.image)) out.chapter = std::move(*found);
    }
    // Any other status, even an empty one, becomes "pending", while method and reason are still
    // copied unchanged.
    const bool finished = item.status == "skipped" || item.status == "deleted" || item.status == "replaced";
    out.status = finished ? item.status : "pending";
    out.method = item.method;
    out.reason = item.reason;
    return out;
}

}  // namespace qorva
