// Path texts of documentation folders: always "/" between segments, relative
// to a folder, never escaping it; plus the Markdown walk and image lookup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

// The path's text (invalid UTF-8 replaced by U+FFFD) with every '\' written as '/'.
std::string to_forward_slash_path(const std::filesystem::path& path);

// `path` without the leading components of `base`, when `base` is a
// component-wise prefix of it; nullopt otherwise.
std::optional<std::filesystem::path> strip_path_prefix(const std::filesystem::path& base,
                                                      const std::filesystem::path& path);

// `path` relative to `base` when below it, else the whole path, in "/" form.
std::string relative_path_with_slashes(const std::filesystem::path& base, const std::filesystem::path& path);

// Checks an image path that came from outside: trimmed, "\" written as "/",
// no root, no drive, no "..", no leading "." segment. Returns it as written.
std::optional<std::string> normalize_relative_image_path(std::string_view text);

// Folder and file names a documentation walk passes over.
bool is_skipped_scan_dir(std::string_view name);

// Appends every "*.md" file below `folder` (depth first, listing order) as a
// path relative to `base`. Throws ApiError "internal.error" when a folder
// cannot be listed.
void collect_markdown_files(const std::filesystem::path& base, const std::filesystem::path& folder,
                            std::vector<std::filesystem::path>& out);

// The Markdown file (relative to `docs_root`, "/" form) that mentions
// `image`: the chapter beside its ".assets" folder when that one does, else
// the first file of the walk that names its path, else the first that names
// its file name.
std::optional<std::string> find_chapter_referencing_image(const std::filesystem::path& docs_root,
                                                          const std::filesystem::path& image);

// The same lookup for many images of one tree. The tree's Markdown is walked
// and read once, on the first image its own chapter does not answer, so a
// thousand images cost one walk, not a thousand. It answers from the files
// as they were then: one finder serves one pass, not a tree that changes.
class ChapterFinder {
public:
    explicit ChapterFinder(std::filesystem::path docs_root);
    std::optional<std::string> find(const std::filesystem::path& image);

private:
    struct MarkdownFile {
        std::string reported;  // relative to the root, "/" form
        std::string content;
    };
    const std::vector<MarkdownFile>& markdown();

    std::filesystem::path docs_root_;
    std::optional<std::vector<MarkdownFile>> markdown_;  // empty when the walk failed
};

// Counters of a screenshot refresh report, in report order.
struct ScreenshotRefreshSummary {
    std::uint64_t total = 0;
    std::uint64_t replaced = 0;
    std::uint64_t deleted = 0;
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;
    std::uint64_t pending = 0;

    friend bool operator==(const ScreenshotRefreshSummary&, const ScreenshotRefreshSummary&) = default;
};

// Adds one item of status `status` to `summary`; unknown statuses count as failed.
void count_refresh_status(ScreenshotRefreshSummary& summary, std::string_view status);

// Works on any list of refresh items that carry a `status` text.
template <class Items>
ScreenshotRefreshSummary count_refresh_items_by_status(const Items& items) {
    ScreenshotRefreshSummary summary;
    for (const auto& item : items) count_refresh_status(summary, item.status);
    return summary;
}

}  // namespace qorva
