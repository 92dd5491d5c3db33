/*
 * Turns paths into "/" texts, lists the Markdown files of a folder tree and finds the one that
 * mentions an image. The recursive walk yields paths relative to its base; ChapterFinder turns
 * them into file contents in markdown_ on first need and searches those again for later images. A
 * lookup tries the chapter beside the image's ".assets" folder first, which needs no walk.
 * Prefixes are compared component by component without touching the disk, so links are not
 * resolved there.
 */
#include "project_folder/doc_paths.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

// The whole file as UTF-8 text; nullopt when unreadable or not UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || !is_valid_utf8(content)) return std::nullopt;
    return content;
}

// `ancestors` holds the canonical folders from the start of the walk down to the current one. Each
// call pushes its own folder and pops it when done, so only loops are cut: a folder reached
// through two separate links is listed twice.
void walk_markdown(const fs::path& base, const fs::path& folder, std::vector<fs::path>& out,
                   std::vector<fs::path>& ancestors) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw internal_error_from(ec.message());
    // A link back to a folder already on the walk would never end.
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) throw internal_error_from(ec.message());
    if (std::find(ancestors.begin(), ancestors.end(), canonical) != ancestors.end()) return;
    ancestors.push_back(canonical);

    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw internal_error_from(ec.message());
        const fs::path& entry = it->path();
        const std::string name = text::lossy(entry.filename().string());
        if (is_skipped_scan_dir(name)) continue;
        std::error_code kind_error;
        if (fs::is_directory(entry, kind_error)) {
            walk_markdown(base, entry, out, ancestors);
            continue;
        }
        // The comparison is case-sensitive, so "README.MD" is passed over.
        if (entry.extension() != ".md") continue;
        auto relative = strip_path_prefix(base, entry);
        // Entry paths extend `folder` as it was given, not its canonical form, so `base` must be
        // spelled as a leading part of `folder`.
        if (!relative) throw internal_error_from("markdown file outside the walk base");
        out.push_back(std::move(*relative));
    }
    // A failed increment leaves the end iterator, which stops the loop, so its error is raised
    // here.
    if (ec) throw internal_error_from(ec.message());
    ancestors.pop_back();
}

}  // namespace

std::string to_forward_slash_path(const fs::path& path) {
    return text::backslashes_to_slashes(text::lossy(path.string()));
}

// "/docs/" taken from "/docs/a/b.md" leaves "a/b.md", while "/doc" is no prefix because whole
// components are compared. Equal paths give an empty path, not nullopt.
std::optional<fs::path> strip_path_prefix(const fs::path& base, const fs::path& path) {
    auto b = base.begin();
    auto p = path.begin();
    for (; b != base.end(); ++b) {
        // Empty components come from trailing separators; they are no part of the prefix.
        if (b->empty()) continue;
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || *p != *b) return std::nullopt;
        ++p;
    }
    fs::path rest;
    for (; p != path.end(); ++p) {
        if (!p->empty()) rest /= *p;
    }
    return rest;
}

std::string relative_path_with_slashes(const fs::path& base, const fs::path& path) {
    if (auto relative = strip_path_prefix(base, path)) return to_forward_slash_path(*relative);
    return to_forward_slash_path(path);
}

std::optional<std::string> normalize_relative_image_path(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    std::string path = text::backslashes_to_slashes(trimmed);
    // Backslashes are already converted, so "\a.png" is refused here and "a\..\b.png" in the loop
    // below.
    if (path.front() == '/') return std::nullopt;
    if (text::starts_with_drive(path)) return std::nullopt;
    const auto segments = text::split_keeping_empty(path, "/");
    if (segments.front() == ".") return std::nullopt;
    for (const auto segment : segments) {
        // Only a whole ".." segment is refused; "a..b.png" passes, and "a/./b.png" comes back
        // unchanged.
        if (segment == "..") return std::nullopt;
    }
    return path;
}

bool is_skipped_scan_dir(std::string_view name) {
    if (name.empty()) return false;
    if (name.front() == '.') return true;
    return name == "tmp" || name == "target" || name == "history" || name == "node_modules";
}

void collect_markdown_files(const fs::path& base, const fs::path& folder, std::vector<fs::path>& out) {
    std::vector<fs::path> ancestors;
    walk_markdown(base, folder, out, ancestors);
}

std::optional<std::string> find_chapter_referencing_image(const fs::path& docs_root, const fs::path& image) {
    return ChapterFinder(docs_root).find(image);
}

ChapterFinder::ChapterFinder(fs::path docs_root) : docs_root_(std::move(docs_root)) {}

const std::vector<ChapterFinder::MarkdownFile>& ChapterFinder::markdown() {
    if (markdown_) return *markdown_;
    // Filled in before the walk, so a failed walk leaves an empty list that later calls return
    // without trying again.
    markdown_.emplace();
    std::vector<fs::path> files;
    try {
        collect_markdown_files(docs_root_, docs_root_, files);
    } catch (const ApiError&) {
        return *markdown_;
    }
    for (const auto& file : files) {
        const fs::path full = file.is_absolute() ? file : docs_root_ / file;
        auto content = read_text(full);
        if (!content) continue;
        markdown_->push_back({relative_path_with_slashes(docs_root_, full), std::move(*content)});
    }
    return *markdown_;
}

std::optional<std::string> ChapterFinder::find(const fs::path& image) {
    const std::string image_text = to_forward_slash_path(image);
    if (!image.has_filename()) return std::nullopt;
    const std::string file_name = text::lossy(image.filename().string());
    constexpr std::string_view kChapters = "chapters/";
    // For "chapters/a.assets/x.png" this is "a.assets/x.png", the way a chapter inside "chapters/"
    // writes the link.
    const std::string chapter_form =
        image_text.starts_with(kChapters) ? image_text.substr(kChapters.size()) : image_text;

    auto mentions = [&](const std::string& content) {
        return content.find(image_text) != std::string::npos || content.find(chapter_form) != std::string::npos ||
               content.find(file_name) != std::string::npos;
    };

    // Layout "chapter.md" beside "chapter.assets/": one read answers.
    const fs::path parent = image.parent_path();
    const std::string parent_name = parent.filename().string();
    constexpr std::string_view kAssets = ".assets";
    if (parent.has_filename() && text::lossy(parent_name) == parent_name && parent_name.size() >= kAssets.size() &&
        parent_name.ends_with(kAssets)) {
        fs::path sibling = parent;
        // "chapters/a.assets" becomes "chapters/a.md". If that file is unreadable or does not
        // mention the image, the search over the whole tree follows.
        sibling.replace_filename(parent_name.substr(0, parent_name.size() - kAssets.size()) + ".md");
        if (auto content = read_text(docs_root_ / sibling); content && mentions(*content)) {
            return to_forward_slash_path(sibling);
        }
    }

    std::optional<std::string> by_name;
    for (const auto& file : markdown()) {
        if (file.content.find(image_text) != std::string::npos || file.content.find(chapter_form) != std::string::npos) {
            return file.reported;
        }
        // The first file with just the name is remembered, but the loop goes on because a later
        // file with the path wins.
        if (!by_name && file.content.find(file_name) != std::string::npos) by_name = file.reported;
    }
    return by_name;
}

// Raises `total` and exactly one other counter, so the other five add up to `total`.
void count_refresh_status(ScreenshotRefreshSummary& summary, std::string_view status) {
    ++summary.total;
    if (status == "replaced") {
        ++summary.replaced;
    } else if (status == "deleted") {
        ++summary.deleted;
    } else if (status == "skipped") {
        ++summary.skipped;
    } else if (status == "pending") {
        ++summary.pending;
    } else {
        ++summary.failed;
    }
}

}  // namespace qorva
