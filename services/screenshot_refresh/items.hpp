// The items of a screenshot refresh and the form they are saved in when the
// refresh stops at a checkpoint.
#pragma once

#include <filesystem>
#include <string>

namespace qorva {

class ChapterFinder;

// One image the refresh handled.
struct ScreenshotRefreshItem {
    std::string image;
    std::string chapter;  // may be empty
    std::string status;
    std::string method;
    std::string reason;
    std::string backup;  // empty when no original was kept

    friend bool operator==(const ScreenshotRefreshItem&, const ScreenshotRefreshItem&) = default;
};

// One image as a checkpoint keeps it: only the finished statuses survive.
struct ScreenshotRefreshCheckpointItem {
    std::string image;
    std::string chapter;
    std::string status;
    std::string method;
    std::string reason;

    friend bool operator==(const ScreenshotRefreshCheckpointItem&, const ScreenshotRefreshCheckpointItem&) = default;
};

// "skipped", "deleted" and "replaced" stay (exact case); any other status
// becomes "pending" so the image is handled again. An empty chapter is
// looked up as the Markdown file of the tree that mentions the image.
ScreenshotRefreshCheckpointItem to_checkpoint_item(ChapterFinder& chapters, const ScreenshotRefreshItem& item);

}  // namespace qorva
