#include "services/chapters/images/images.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "services/chapters/images/image_tokens.hpp"
#include "services/docs_store/docs_file.hpp"
#include "services/products/folders/real_folders.hpp"
#include "core/text.hpp"

namespace qorva::chapters {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 5> kImageExtensions = {"jpg", "jpeg", "png", "gif", "webp"};

std::string copy_extension(const fs::path& source) {
    const auto extension = source.extension().string();
    if (extension.size() > 1) {
        const auto lower = text::ascii_lower(std::string_view(extension).substr(1));
        for (const auto known : kImageExtensions) {
            if (lower == known) return lower;
        }
    }
    return "png";
}

// Whether the file of this name in the folder holds exactly these bytes.
// Read as every file of the docs root is: a link in its place throws as
// linked, a FIFO is never waited on.
bool same_content(const RealFolder& folder, const fs::path& file, std::string_view bytes) {
    try {
        const auto opened = docs_store::DocsFile::open_in(folder, file);
        if (!opened || opened->stamp().size != bytes.size()) return false;
        return opened->read(bytes.size()) == bytes;
    } catch (const ApiError& error) {
        if (error.code() == "product.docsPathLinked") throw;
        return false;
    }
}

// Places the bytes under `stem.ext` or the first free suffixed name of the
// folder held open, never over a file with other content: the copy is
// written aside and linked in, which fails instead of replacing when the
// name is taken meanwhile. Every step names a file of that very folder,
// whatever its path comes to lead to meanwhile.
std::string place_copy(const RealFolder& folder, const fs::path& path, const std::string& stem,
                       const std::string& extension, std::string_view bytes) {
    const int at = folder.descriptor();
    const std::string staging = "." + stem + "." + extension + ".copy";
    write_file_atomic_in(at, staging, bytes);
    for (int suffix = 1; suffix < 10000; ++suffix) {
        const std::string name = suffix == 1 ? stem + "." + extension
                                             : stem + "-" + std::to_string(suffix) + "." + extension;
        if (::linkat(at, staging.c_str(), at, name.c_str(), 0) == 0) {
            ::unlinkat(at, staging.c_str(), 0);
            return name;
        }
        const int error = errno;
        if (error != EEXIST) {
            ::unlinkat(at, staging.c_str(), 0);
            throw internal_error_from("copying a screenshot failed: " + std::generic_category().message(error));
        }
        bool same = false;
        try {
            same = same_content(folder, path / name, bytes);
        } catch (...) {
            ::unlinkat(at, staging.c_str(), 0);
            throw;
        }
        if (same) {
            ::unlinkat(at, staging.c_str(), 0);
            return name;
        }
    }
    ::unlinkat(at, staging.c_str(), 0);
    throw internal_error_from("no free screenshot name");
}

}  // namespace

fs::path chapter_assets_dir(const fs::path& docs_root, std::int64_t node_id) {
    return docs_root / "chapters" / (std::to_string(node_id) + ".assets");
}

std::vector<ChapterImage> images_referenced_by_markdown(const std::vector<ChapterImage>& images,
                                                        std::string_view markdown) {
    std::vector<ChapterImage> out;
    for (const auto& image : images) {
        if (contains_image_token(markdown, image.name)) out.push_back(image);
    }
    return out;
}

std::string copy_images_into_chapter_assets(const fs::path& docs_root, std::int64_t node_id,
                                            std::string_view markdown, const std::vector<ChapterImage>& images) {
    const auto referenced = images_referenced_by_markdown(images, markdown);
    std::string out(markdown);
    if (referenced.empty()) return out;
    const auto folder = chapter_assets_dir(docs_root, node_id);
    const RealFolder opened = open_docs_folder(folder, FolderMaking::make_missing);
    const std::string prefix = std::to_string(node_id) + ".assets/";
    for (const auto& image : referenced) {
        std::string bytes;
        try {
            bytes = read_file_bytes(image.file_path);
            const auto name = place_copy(opened, folder, image.name, copy_extension(image.file_path), bytes);
            out = replace_image_token(out, image.name, prefix + name);
        } catch (const ApiError&) {
            throw;
        } catch (const std::exception& error) {
            throw internal_error_from(error);
        }
    }
    return out;
}

std::string strip_unattached_image_refs(std::string_view markdown, const std::vector<ChapterImage>& images) {
    const auto names_an_image = [&](std::string_view target) {
        for (const auto& image : images) {
            if (contains_image_token(target, image.name)) return true;
        }
        return false;
    };
    std::string out;
    std::size_t at = 0;
    while (at < markdown.size()) {
        const auto open = markdown.find("![", at);
        const auto middle = open == std::string_view::npos ? open : markdown.find("](", open + 2);
        const auto close = middle == std::string_view::npos ? middle : markdown.find(')', middle + 2);
        if (close == std::string_view::npos) break;
        if (names_an_image(markdown.substr(middle + 2, close - middle - 2))) {
            out.append(markdown.substr(at, open - at));
            at = close + 1;
        } else {
            // The ")" goes out with the next piece: the scan resumes on it.
            out.append(markdown.substr(at, close - at));
            at = close;
        }
    }
    if (at < markdown.size()) out.append(markdown.substr(at));
    for (const auto& image : images) {
        if (contains_image_token(out, image.name)) out = replace_image_token(out, image.name, "");
    }
    return out;
}

}  // namespace qorva::chapters
