// The images of a docs tree a refresh works on, the clean-up of chapter
// images nothing mentions, comparisons with the backed-up originals and the
// guarded copies between the docs tree and the backup folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/screenshot_refresh/records.hpp"

namespace qorva::screenshot_refresh {

inline constexpr std::string_view kDeletedReason = "Unreferenced chapter asset; deleted automatically.";

bool is_image_file_name(const std::filesystem::path& name);
// Regular image files below the docs root (links and skipped names passed
// over), relative, sorted by components. Empty when the root is no folder.
// Throws 500 "internal.error" when a folder cannot be listed.
std::vector<std::filesystem::path> scan_document_images(const std::filesystem::path& docs_root);

// Deletes the images under "chapters" that no Markdown file of the tree and
// no text in `extra_references` (pending drafts) mentions; gives the deleted
// paths. When the Markdown cannot all be read, nothing is deleted.
std::vector<std::filesystem::path> delete_unreferenced_chapter_images(
    const std::filesystem::path& docs_root, const std::vector<std::string>& extra_references = {});

// The chapter that mentions `image`, empty when none does. A pass over many
// images takes one ChapterFinder for the tree (one walk instead of one per image).
std::string find_image_chapter(ChapterFinder& chapters, std::string_view image);

bool mark_deleted_images_in_checkpoint(ScreenshotRefreshCheckpoint& checkpoint, const std::filesystem::path& docs_root,
                                       const std::vector<std::filesystem::path>& deleted);
ScreenshotRefreshCheckpointItem new_deleted_checkpoint_item(std::string image, ChapterFinder& chapters);

// False only for two regular files (no links) of equal content.
bool image_files_differ(const std::filesystem::path& a, const std::filesystem::path& b);
bool image_replaced_since_backup(const std::filesystem::path& docs_root, const std::filesystem::path& backup_root,
                                 const std::filesystem::path& image);

ScreenshotRefreshItem refresh_item_from_comparison(const std::filesystem::path& image,
                                                   const std::filesystem::path& docs_root,
                                                   const std::filesystem::path& backup_root, ChapterFinder& chapters,
                                                   std::string_view job_id, std::string_view reason_replaced,
                                                   std::string_view reason_other);
ScreenshotRefreshItem refresh_item_from_checkpoint_item(const ScreenshotRefreshCheckpointItem& item,
                                                        ChapterFinder& chapters, std::string_view job_id);
ScreenshotRefreshReport build_failed_refresh_report(std::string target_language, std::string_view job_id,
                                                    const std::vector<std::filesystem::path>& images,
                                                    std::string_view reason);

// Copies the backup of one image over the image: only a regular image file
// (never through a link) is copied, the image's folder must resolve inside
// the docs root, and the old entry is unlinked first so a link planted in
// its place is replaced, not written through. True when the copy is done.
bool restore_image_from_backup(const std::filesystem::path& docs_root, const std::filesystem::path& backup_file,
                               const std::filesystem::path& image_file);
// Copies every image file of the backup folder back over the docs tree
// (the checkpoint and anything that is not a regular image file stay).
// Throws 500 "internal.error".
void copy_backup_tree(const std::filesystem::path& docs_root, const std::filesystem::path& backup_folder);
// Copies each image's original into the backup folder unless a regular
// backup is already there. Throws 500 "internal.error" on the first failure.
void backup_refresh_originals(const std::filesystem::path& docs_root, const std::filesystem::path& backup_folder,
                              const std::vector<std::filesystem::path>& images);
void remove_refresh_work_dir(const std::filesystem::path& docs_root, std::string_view job_id);

}  // namespace qorva::screenshot_refresh
