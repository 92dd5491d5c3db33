/*
 * Finds the image files of a documentation tree, copies the originals aside, tells which ones
 * changed since, puts originals back, and turns the outcome into report and checkpoint items. An
 * image is known by its path relative to the docs root; joined to the docs root that path gives
 * the current file, joined to the backup folder the original. backup_refresh_originals therefore
 * has to run before anything alters the images, because the comparisons and restores rely on its
 * copies. The scan and the file readers refuse symbolic links at the entry they look at. Helpers
 * that judge or restore one image answer with a value, while the tree-wide operations throw.
 */
#include "services/screenshot_refresh/images.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva::screenshot_refresh {
namespace fs = std::filesystem;

namespace {

// Compares folder by folder on raw bytes, so the files of one folder stay together: "a/z.png"
// sorts before "a-b/c.png", although '-' is a smaller byte than '/' in the joined text.
bool component_less(const fs::path& a, const fs::path& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

// root stays the same through the recursion while folder descends, so results from any depth are
// relative to the docs root.
void walk_images(const fs::path& root, const fs::path& folder, std::vector<fs::path>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) throw internal_error_from("cannot list " + folder.string() + ": " + ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw internal_error_from("cannot list " + folder.string() + ": " + ec.message());
        const auto& entry = it->path();
        // This test runs before the entry's type is known, so a plain file with one of the skipped
        // names is left out too. The name goes through text::lossy because a file name on disk
        // need not be valid UTF-8.
        if (is_skipped_scan_dir(text::lossy(entry.filename().string()))) continue;
        // symlink_status describes the link itself. With a status that follows links, a link to a
        // parent folder would look like a directory and the recursion would go round in circles.
        const auto status = it->symlink_status(ec);
        if (ec) throw internal_error_from("cannot read " + entry.string() + ": " + ec.message());
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            walk_images(root, entry, out);
        } else if (fs::is_regular_file(status) && is_image_file_name(entry)) {
            out.push_back(entry.lexically_relative(root));
        }
    }
}

// Regular file through no link at its last component; nothing otherwise.
std::optional<struct stat> plain_file_status(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return info;
}

// An empty file gives an empty string, while a missing, linked or unreadable one gives nothing;
// callers depend on that difference.
std::optional<std::string> read_plain_file(const fs::path& path) {
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting for a writer
    // if the name turns out to be a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    struct stat info {};
    // The check is made on the open descriptor, so it concerns the very file that is read next,
    // even if the path has been given to another file meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    char buffer[65536];
    while (true) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return bytes;
}

// Whole components are compared, so "/docs2" is not inside "/docs", as a text prefix test would
// claim. Equal paths count as inside. Both paths have to be canonical already, because ".." is
// treated like an ordinary name.
bool path_inside(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (o->empty()) continue;
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

// Tries "chapters/intro/a.png", then "intro/a.png", then "a.png". The bare name is the widest test
// and leans towards keeping files: a text that mentions only "data.png" also protects "a.png".
bool mentions(const std::string& content, const std::string& image_text) {
    constexpr std::string_view kChapters = "chapters/";
    const std::string chapter_form =
        image_text.starts_with(kChapters) ? image_text.substr(kChapters.size()) : image_text;
    const auto slash = image_text.rfind('/');
    const std::string file_name = slash == std::string::npos ? image_text : image_text.substr(slash + 1);
    return content.find(image_text) != std::string::npos || content.find(chapter_form) != std::string::npos ||
           (!file_name.empty() && content.find(file_name) != std::string::npos);
}

}  // namespace

// A name such as ".png" has no extension by the rules of std::filesystem and is refused, and so is
// "a." with its lone dot. Only ASCII letters are lowered, so "A.PNG" passes whatever the locale.
bool is_image_file_name(const fs::path& name) {
    const auto extension = name.extension().string();
    if (extension.size() < 2 || !is_valid_utf8(extension)) return false;
    std::string lower;
    for (const char c : extension.substr(1)) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
    return lower == "png" || lower == "jpg" || lower == "jpeg" || lower == "gif" || lower == "webp" || lower == "svg" ||
           lower == "bmp";
}

// A docs root that is missing or not a folder gives an empty list rather than an error. Sorting
// comes first because std::unique only drops neighbouring duplicates.
std::vector<fs::path> scan_document_images(const fs::path& docs_root) {
    std::vector<fs::path> out;
    std::error_code ec;
    if (!fs::is_directory(docs_root, ec)) return out;
    walk_images(docs_root, docs_root, out);
    std::sort(out.begin(), out.end(), component_less);
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<fs::path> delete_unreferenced_chapter_images(const fs::path& docs_root,
                                                         const std::vector<std::string>& extra_references) {
    // The images are listed before the texts are read, so an image added in between is not a
    // candidate for deletion.
    const auto images = scan_document_images(docs_root);
    std::vector<std::string> texts = extra_references;
    std::vector<fs::path> markdown;
    try {
        collect_markdown_files(docs_root, docs_root, markdown);
    } catch (const ApiError&) {
        return {};  // an incomplete search must not delete anything
    }
    for (const auto& file : markdown) {
        const auto content = read_plain_file(file.is_absolute() ? file : docs_root / file);
        // One unreadable Markdown file stops the whole cleanup, since it might hold the only
        // reference to an image.
        if (!content) return {};
        texts.push_back(*content);
    }
    std::vector<fs::path> deleted;
    for (const auto& image : images) {
        if (image.empty() || *image.begin() != "chapters") continue;
        const auto text = to_forward_slash_path(image);
        if (std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return mentions(t, text); })) continue;
        std::error_code ec;
        // remove returns false without an error when the file is already gone; such an image is
        // neither an error nor listed as deleted.
        if (fs::remove(docs_root / image, ec)) {
            deleted.push_back(image);
        } else if (ec && ec != std::errc::no_such_file_or_directory) {
            throw internal_error_from("cannot delete " + (docs_root / image).string() + ": " + ec.message());
        }
    }
    return deleted;
}

std::string find_image_chapter(ChapterFinder& chapters, std::string_view image) {
    return chapters.find(fs::path(std::string(image))).value_or("");
}

ScreenshotRefreshCheckpointItem new_deleted_checkpoint_item(std::string image, ChapterFinder& chapters) {
    ScreenshotRefreshCheckpointItem item;
    // The chapter has to be looked up before the next line moves the image text away.
    item.chapter = find_image_chapter(chapters, image);
    item.image = std::move(image);
    item.status = "deleted";
    item.reason = std::string(kDeletedReason);
    return item;
}

// Returns true only if the checkpoint was really altered, so the caller knows whether there is
// something new to store. The edits go to a copy of the items, and the checkpoint stays as it was
// when nothing changes.
bool mark_deleted_images_in_checkpoint(ScreenshotRefreshCheckpoint& checkpoint, const fs::path& docs_root,
                                       const std::vector<fs::path>& deleted) {
    if (deleted.empty()) return false;
    auto items = checkpoint.items;
    bool changed = false;
    ChapterFinder chapters(docs_root);
    for (const auto& path : deleted) {
        const auto text = to_forward_slash_path(path);
        const auto found = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.image == text; });
        if (found != items.end()) {
            // An item already marked deleted and without a method is left alone, so a second call
            // with the same list returns false.
            if (found->status != "deleted" || !found->method.empty()) {
                found->status = "deleted";
                found->method.clear();
                found->reason = std::string(kDeletedReason);
                changed = true;
            }
        } else {
            items.push_back(new_deleted_checkpoint_item(text, chapters));
            changed = true;
        }
    }
    if (!changed) return false;
    checkpoint = new_refresh_checkpoint(checkpoint.job_id, checkpoint.target_language, std::move(items),
                                        checkpoint.stage);
    return true;
}

// Equality has to be proven: a missing file, a link or a failed read on either side counts as
// different. Callers that need a real replacement use image_replaced_since_backup instead.
bool image_files_differ(const fs::path& a, const fs::path& b) {
    const auto sa = plain_file_status(a);
    const auto sb = plain_file_status(b);
    if (!sa || !sb || sa->st_size != sb->st_size) return true;
    const int fa = ::open(a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const int fb = ::open(b.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    bool differ = fa < 0 || fb < 0;
    std::vector<char> ba(65536), bb(65536);
    while (!differ) {
        const auto ra = ::read(fa, ba.data(), ba.size());
        const auto rb = ::read(fb, bb.data(), bb.size());
        // Two files of 70000 bytes are read as 65536, then 4464, then 0 bytes, and only that
        // shared zero ends the loop as equal. Unequal counts mean that one file ended earlier.
        if (ra < 0 || rb < 0 || ra != rb) {
            differ = true;
        } else if (ra == 0) {
            break;
        } else if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(ra)) != 0) {
            differ = true;
        }
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return differ;
}

// Stricter than image_files_differ: both files have to exist and hold data. An image truncated to
// 0 bytes differs from its original, but it is not a replacement and gives false.
bool image_replaced_since_backup(const fs::path& docs_root, const fs::path& backup_root, const fs::path& image) {
    const auto current = plain_file_status(docs_root / image);
    const auto original = plain_file_status(backup_root / image);
    if (!current || !original || current->st_size == 0 || original->st_size == 0) return false;
    return image_files_differ(docs_root / image, backup_root / image);
}

ScreenshotRefreshItem refresh_item_from_comparison(const fs::path& image, const fs::path& docs_root,
                                                   const fs::path& backup_root, ChapterFinder& chapters,
                                                   std::string_view job_id, std::string_view reason_replaced,
                                                   std::string_view reason_other) {
    const bool differ = image_files_differ(docs_root / image, backup_root / image);
    ScreenshotRefreshItem item;
    item.image = to_forward_slash_path(image);
    item.chapter = find_image_chapter(chapters, item.image);
    item.status = differ ? "replaced" : "pending";
    item.reason = std::string(differ ? reason_replaced : reason_other);
    item.backup = refresh_backup_text(job_id, item.image);
    return item;
}

// A report item made here is a final result, so "pending" becomes "failed"; other statuses pass
// unchanged. The chapter stored in the checkpoint wins, and an empty one is looked up again.
ScreenshotRefreshItem refresh_item_from_checkpoint_item(const ScreenshotRefreshCheckpointItem& source,
                                                        ChapterFinder& chapters, std::string_view job_id) {
    ScreenshotRefreshItem item;
    item.image = source.image;
    item.chapter = source.chapter.empty() ? find_image_chapter(chapters, source.image) : source.chapter;
    item.status = source.status == "pending" ? "failed" : source.status;
    item.method = source.method;
    item.reason = source.reason;
    item.backup = refresh_backup_text(job_id, source.image);
    return item;
}

// Without a docs root there is no ChapterFinder, so chapter keeps its default. The summary is
// counted last because it is derived from the finished items.
ScreenshotRefreshReport build_failed_refresh_report(std::string target_language, std::string_view job_id,
                                                    const std::vector<fs::path>& images, std::string_view reason) {
    ScreenshotRefreshReport report;
    report.target_language = std::move(target_language);
    for (const auto& image : images) {
        ScreenshotRefreshItem item;
        item.image = to_forward_slash_path(image);
        item.status = "failed";
        item.reason = std::string(reason);
        item.backup = refresh_backup_text(job_id, item.image);
        report.items.push_back(std::move(item));
    }
    report.summary = count_refresh_items_by_status(report.items);
    return report;
}

bool restore_image_from_backup(const fs::path& docs_root, const fs::path& backup_file, const fs::path& image_file) {
    if (!is_image_file_name(image_file)) return false;
    // The backup is read in full before the current image is touched, so an unreadable backup
    // leaves that image in place.
    const auto bytes = read_plain_file(backup_file);
    if (!bytes) return false;
    std::error_code ec;
    const auto parent = image_file.parent_path();
    fs::create_directories(parent, ec);
    if (ec) return false;
    // Both sides are resolved before they are compared; a docs root that is itself reached through
    // a link would otherwise never match its own subfolders. The parent has to exist by now,
    // because canonical fails on a missing path.
    const auto root = fs::canonical(docs_root, ec);
    if (ec) return false;
    const auto resolved_parent = fs::canonical(parent, ec);
    if (ec || !path_inside(resolved_parent, root)) return false;
    const auto target = resolved_parent / image_file.filename();
    // Unlinking removes a link itself rather than writing through it to its target. A name that is
    // already absent is fine, as restoring a lost image is a normal case.
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) return false;
    // O_EXCL makes the open fail if something has taken the name since the unlink.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    std::size_t written = 0;
    // write may accept fewer bytes than offered, so the loop continues from the count reached so
    // far.
    while (written < bytes->size()) {
        const auto n = ::write(fd, bytes->data() + written, bytes->size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result decides the outcome.
    return ::close(fd) == 0;
}

// Walks the backup folder with its own stack instead of recursion. The first image that cannot be
// restored raises an error, and those restored before it stay restored.
void copy_backup_tree(const fs::path& docs_root, const fs::path& backup_folder) {
    std::vector<fs::path> stack{backup_folder};
    while (!stack.empty()) {
        const auto folder = stack.back();
        stack.pop_back();
        std::error_code ec;
        fs::directory_iterator it(folder, ec);
        if (ec) throw internal_error_from("cannot list " + folder.string() + ": " + ec.message());
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) throw internal_error_from("cannot list " + folder.string() + ": " + ec.message());
            const auto status = it->symlink_status(ec);
            if (ec || fs::is_symlink(status)) continue;
            if (fs::is_directory(status)) {
                stack.push_back(it->path());
                continue;
            }
            const auto relative = it->path().lexically_relative(backup_folder);
            // The prefix test also skips files whose names merely begin with the checkpoint's
            // name. The path is relative, so this concerns the top level of the backup folder.
            if (relative.string().starts_with(kCheckpointFileName)) continue;
            // Only the originals go back: the agent can write this folder too.
            if (!fs::is_regular_file(status) || !is_image_file_name(relative)) continue;
            if (!restore_image_from_backup(docs_root, it->path(), docs_root / relative)) {
                throw internal_error_from("cannot restore " + relative.string());
            }
        }
    }
}

void backup_refresh_originals(const fs::path& docs_root, const fs::path& backup_folder,
                              const std::vector<fs::path>& images) {
    constexpr std::size_t kLargestImage = std::size_t{1} << 31;
    for (const auto& image : images) {
        const auto backup = backup_folder / image;
        // An existing backup is never overwritten. When a job is continued, the current image may
        // already be a replacement, and copying it again would lose the original. A link does not
        // count as a backup here and is removed below.
        if (plain_file_status(backup)) continue;
        // Neither the original nor the backup is reached through a link.
        const auto bytes = read_file_below(docs_root, docs_root / image, kLargestImage);
        if (!bytes) throw internal_error_from("cannot read the original " + image.string());
        try {
            std::error_code ec;
            fs::remove(backup, ec);  // a link or anything else in the way
            if (!create_folders_inside(docs_root, backup.parent_path())) {
                throw internal_error_from("the backup of " + image.string() + " is reached through a link");
            }
            write_file_atomic(backup, *bytes);
        } catch (const ApiError&) {
            // An ApiError passes on unchanged with its own message; other exceptions are wrapped
            // by internal_error_from.
            throw;
        } catch (const std::exception& error) {
            throw internal_error_from(error);
        }
    }
}

// Cleanup is best effort: a failure is not reported and the folder may remain. A work folder that
// is already gone is no error for remove_all, so repeated calls do no harm.
void remove_refresh_work_dir(const fs::path& docs_root, std::string_view job_id) {
    std::error_code ec;
    const auto work = refresh_work_dir(docs_root, job_id);
    fs::remove_all(work, ec);
    // The folder that holds the jobs' work folders goes with the last of
    // them; one still holding another job's is kept (rmdir refuses it).
    if (!ec) ::rmdir(work.parent_path().c_str());
}

}  // namespace qorva::screenshot_refresh
