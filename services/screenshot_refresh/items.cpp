/*
 * Copies a refresh item into its checkpoint form, dropping the backup path and filling an empty
 * chapter where it can.
 */
#include "services/screenshot_refresh/items.hpp"

#include "project_folder/doc_paths.hpp"

namespace qorva {

ScreenshotRefreshCheckpointItem to_checkpoint_item(ChapterFinder& chapters, const ScreenshotRefreshItem& item) {
    ScreenshotRefreshCheckpointItem out;
    out.image = item.image;
    out.chapter = item.chapter;
    if (out.chapter.empty()) {
        // When the finder has no match the chapter simply stays empty, and the conversion still
        // succeeds.
        if (auto found = chapters.find(item.image)) out.chapter = std::move(*found);
    }
    const bool finished = item.status == "skipped" || item.status == "deleted" || item.status == "replaced";
    out.status = finished ? item.status : "pending";
    out.method = item.method;
    out.reason = item.reason;
    return out;
}

}  // namespace qorva
