// The screenshots a generated chapter names: copied into the chapter's
// assets folder when they were sent to the model, removed from the text when
// they were not.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "services/chapters/context/chapter_context.hpp"

namespace qorva::chapters {

// "<node id>.assets" inside the docs root's "chapters" folder.
std::filesystem::path chapter_assets_dir(const std::filesystem::path& docs_root, std::int64_t node_id);

// The images whose name stands in the text as a whole token, in list order.
std::vector<ChapterImage> images_referenced_by_markdown(const std::vector<ChapterImage>& images,
                                                        std::string_view markdown);

// Copies each named screenshot to "<node id>.assets/<name>.<ext>" and points
// the text at it. An existing file of that name with other content is kept
// and a free name with a "-2", "-3", … suffix is used instead. Nothing is
// created when no screenshot is named. Throws the internal ApiError.
std::string copy_images_into_chapter_assets(const std::filesystem::path& docs_root, std::int64_t node_id,
                                            std::string_view markdown, const std::vector<ChapterImage>& images);

// Removes image links whose target names one of the images, then every
// remaining bare mention of their names; other links stay.
std::string strip_unattached_image_refs(std::string_view markdown, const std::vector<ChapterImage>& images);

}  // namespace qorva::chapters
