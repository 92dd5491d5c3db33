#include "services/products/folders/real_folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.hpp"

namespace qorva {
namespace fs = std::filesystem;
namespace {

// O_PATH: only a place to walk from, so a folder the user may search but
// not list is no failure; O_NOFOLLOW: a link in a folder's place is not
// taken for the folder it leads to (the open fails with ENOTDIR).
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

enum class Step { opened, missing, linked, failed };

struct Walk {
    RealFolder folder;
    Step step = Step::opened;
    std::string why;
};

// The folder and the name that stopped the walk go to the log.
ApiError linked_error(const fs::path& docs_root, std::string_view why) {
    return bad_request_with_detail("product.docsPathLinked", docs_root.string() + ": " + std::string(why))
        .with_field("rootPath");
}

// Names the folder `name` below `at` as it is: opened, missing, a link, or
// something else (a file, a folder not to be searched).
Step open_below(int at, const std::string& name, RealFolder& out, std::string& why) {
    const int fd = ::openat(at, name.c_str(), kFolderFlags);
    if (fd >= 0) {
        out = RealFolder(fd);
        return Step::opened;
    }
    const int error = errno;
    if (error == ENOENT) return Step::missing;
    struct stat status {};
    if (error == ELOOP ||
        (error == ENOTDIR && ::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))) {
        why = name + " is a symbolic link";
        return Step::linked;
    }
    why = "cannot open folder " + name + ": " + std::generic_category().message(error);
    return Step::failed;
}

// The name below `at`, made first when it is missing; a link that took the
// missing folder's place meanwhile is found by the open after the make.
Step open_or_make_below(int at, const std::string& name, FolderMaking making, RealFolder& out, std::string& why) {
    const Step step = open_below(at, name, out, why);
    if (step != Step::missing || making != FolderMaking::make_missing) return step;
    if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "cannot make folder " + name + ": " + std::generic_category().message(errno);
        return Step::failed;
    }
    return open_below(at, name, out, why);
}

// The names of `path` as written; nothing when one of them is "." or "..",
// whose meaning after a link is where the link leads, not what the text says.
std::optional<std::vector<std::string>> plain_names(const fs::path& path) {
    std::vector<std::string> names;
    for (const auto& part : path.relative_path()) {
        const auto& name = part.native();
        if (name.empty()) continue;  // a trailing separator
        if (name == "." || name == "..") return std::nullopt;
        names.push_back(name);
    }
    return names;
}

Walk walk(const fs::path& docs_root, FolderMaking making) {
    Walk result;
    const auto fail = [&](Step step, std::string why = {}) {
        result.folder = RealFolder();
        result.step = step;
        result.why = std::move(why);
        return std::move(result);
    };
    const auto names = plain_names(docs_root);
    if (!names) return fail(Step::linked, "the path names \".\" or \"..\"");
    const fs::path project = docs_project_folder(docs_root);
    const std::size_t project_depth = plain_names(project)->size();
    if (project_depth == 0) return fail(Step::linked, "no project folder holds it");

    // The way to the project folder is the user's own choice and followed;
    // the project folder itself, and everything below it, is not.
    fs::path above = docs_root.root_path();
    for (std::size_t i = 0; i + 1 < project_depth; ++i) above /= (*names)[i];
    if (above.empty()) above = ".";
    if (making == FolderMaking::make_missing) {
        std::error_code ec;
        fs::create_directories(above, ec);
        if (ec) return fail(Step::failed, "cannot make folder " + above.string() + ": " + ec.message());
    }
    const int top = ::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return fail(Step::missing);
        return fail(Step::failed, "cannot open folder " + above.string() + ": " + std::generic_category().message(errno));
    }
    RealFolder current(top);
    for (std::size_t i = project_depth - 1; i < names->size(); ++i) {
        RealFolder next;
        std::string why;
        const Step step = open_or_make_below(current.descriptor(), (*names)[i], making, next, why);
        if (step != Step::opened) return fail(step, std::move(why));
        current = std::move(next);
    }
    result.folder = std::move(current);
    return result;
}

}  // namespace

RealFolder::~RealFolder() {
    if (fd_ >= 0) ::close(fd_);
}

RealFolder& RealFolder::operator=(RealFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

fs::path docs_project_folder(const fs::path& docs_root) {
    fs::path folder = docs_root;
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    for (fs::path above = folder; above.has_relative_path(); above = above.parent_path()) {
        if (above.filename() == "qorva-docs") return above.parent_path();
    }
    return folder.parent_path();
}

RealFolder open_docs_folder(const fs::path& docs_root, FolderMaking making) {
    Walk done = walk(docs_root, making);
    switch (done.step) {
        case Step::opened: return std::move(done.folder);
        case Step::missing: return RealFolder();
        case Step::linked: throw linked_error(docs_root, done.why);
        case Step::failed: break;
    }
    // A folder in the way that is no folder, or one that cannot be searched:
    // nothing can be written there either, which the writer will tell.
    if (making == FolderMaking::check_only) return RealFolder();
    throw internal_error_from(done.why);
}

RealFolder open_docs_folder_quietly(const fs::path& docs_root) noexcept {
    try {
        Walk done = walk(docs_root, FolderMaking::check_only);
        return std::move(done.folder);
    } catch (...) {
        return RealFolder();
    }
}

}  // namespace qorva
