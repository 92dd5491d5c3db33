// A refresh item as a checkpoint keeps it.
#include <gtest/gtest.h>

#include "project_folder/doc_paths.hpp"
#include "services/screenshot_refresh/items.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

// Statuses "replaced", "skipped" and "deleted" are kept; the others tried here become "pending".
// The sixth value of an item, "bak/a.png" in the first case, has no counterpart in the checkpoint
// item.
TEST(ScreenshotRefreshCheckpoint, OnlyFinishedStatusesSurviveAndMissingChaptersAreLookedUp) {
    qorva::testing::TempDir docs;
    // The link is relative to the chapter's own folder, so it matches the image
    // "chapters/12.assets/list.png". The image file itself is never written: the lookup works from
    // the Markdown text.
    qorva::testing::write_text_file(docs.path() / "chapters/12.md", "# Orders\n\n![list](12.assets/list.png)\n");
    struct Case {
        ScreenshotRefreshItem item;
        ScreenshotRefreshCheckpointItem expected;
    };
    // An empty chapter triggers the lookup. When no chapter shows the image, as with nowhere.png,
    // the chapter stays empty and the finished status is still kept.
    const std::vector<Case> cases = {
        {{"a.png", "chapters/1.md", "replaced", "auto", "", "bak/a.png"},
         {"a.png", "chapters/1.md", "replaced", "auto", ""}},
        {{"b.png", "chapters/1.md", "skipped", "auto", "unchanged", ""},
         {"b.png", "chapters/1.md", "skipped", "auto", "unchanged"}},
        {{"c.png", "chapters/1.md", "deleted", "manual", "", ""}, {"c.png", "chapters/1.md", "deleted", "manual", ""}},
        // A failure is tried again, its reason kept; statuses are compared exactly.
        {{"d.png", "chapters/1.md", "failed", "auto", "timeout", ""},
         {"d.png", "chapters/1.md", "pending", "auto", "timeout"}},
        {{"e.png", "chapters/1.md", "Replaced", "auto", "", ""}, {"e.png", "chapters/1.md", "pending", "auto", ""}},
        // A kept chapter is not checked against the files.
        {{"chapters/12.assets/list.png", "chapters/99.md", "pending", "auto", "", ""},
         {"chapters/12.assets/list.png", "chapters/99.md", "pending", "auto", ""}},
        {{"chapters/12.assets/list.png", "", "replaced", "auto", "", ""},
         {"chapters/12.assets/list.png", "chapters/12.md", "replaced", "auto", ""}},
        {{"chapters/12.assets/nowhere.png", "", "replaced", "auto", "", ""},
         {"chapters/12.assets/nowhere.png", "", "replaced", "auto", ""}},
    };
    // Created after the chapter is written and shared by all cases.
    ChapterFinder chapters(docs.path());
    for (const auto& c : cases) EXPECT_EQ(to_checkpoint_item(chapters, c.item), c.expected) << c.item.image;
}

}  // namespace
}  // namespace qorva
