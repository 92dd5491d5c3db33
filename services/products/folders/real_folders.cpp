#include "services/products/folders/real_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cerrno>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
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
    int error = 0;  // the system's, when the walk failed on one
};

// The folder and the name that stopped the walk go to the log.
ApiError linked_error(const fs::path& docs_root, std::string_view why) {
    return bad_request_with_detail("product.docsPathLinked", docs_root.string() + ": " + std::string(why))
        .with_field("rootPath");
}

// A folder found where the open saw none was swapped in between the two
// looks: opened again, this many times at most.
constexpr int kSwappedRetries = 8;

// Names the folder `name` below `at` as it is: opened, missing, a link, or
// something else (a file, a folder not to be searched).
Step open_below(int at, const std::string& name, RealFolder& out, std::string& why, int& failure) {
    for (int attempt = 0;; ++attempt) {
        const int fd = ::openat(at, name.c_str(), kFolderFlags);
        // A share that is slow but answers is told apart from one that hangs.
        folder_answered();
        if (fd >= 0) {
            out = RealFolder(fd);
            return Step::opened;
        }
        const int error = errno;
        if (error == ENOENT) return Step::missing;
        struct stat status {};
        const bool looked = error == ENOTDIR && ::fstatat(at, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
        if (error == ELOOP || (looked && S_ISLNK(status.st_mode))) {
            why = name + " is a symbolic link";
            return Step::linked;
        }
        if (looked && S_ISDIR(status.st_mode)) {
            if (attempt < kSwappedRetries) continue;
            why = name + " keeps turning from a folder into something else";
            return Step::linked;
        }
        why = "cannot open folder " + name + ": " + std::generic_category().message(error);
        failure = error;
        return Step::failed;
    }
}

// The name below `at`, made first when it is missing; a link that took the
// missing folder's place meanwhile is found by the open after the make.
Step open_or_make_below(int at, const std::string& name, FolderMaking making, RealFolder& out, std::string& why,
                        int& failure) {
    const Step step = open_below(at, name, out, why, failure);
    if (step != Step::missing || making != FolderMaking::make_missing) return step;
    if (::mkdirat(at, name.c_str(), 0755) != 0 && errno != EEXIST) {
        failure = errno;
        why = "cannot make folder " + name + ": " + std::generic_category().message(failure);
        return Step::failed;
    }
    return open_below(at, name, out, why, failure);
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
    const auto fail = [&](Step step, std::string why = {}, int error = 0) {
        result.folder = RealFolder();
        result.step = step;
        result.why = std::move(why);
        result.error = error;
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
        if (ec) return fail(Step::failed, "cannot make folder " + above.string() + ": " + ec.message(), ec.value());
    }
    const int top = ::open(above.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return fail(Step::missing);
        return fail(Step::failed, "cannot open folder " + above.string() + ": " + std::generic_category().message(error),
                    error);
    }
    RealFolder current(top);
    for (std::size_t i = project_depth - 1; i < names->size(); ++i) {
        RealFolder next;
        std::string why;
        int error = 0;
        const Step step = open_or_make_below(current.descriptor(), (*names)[i], making, next, why, error);
        if (step != Step::opened) return fail(step, std::move(why), error);
        current = std::move(next);
    }
    result.folder = std::move(current);
    return result;
}

// Folders deeper than kMostCopyDepth are no docs tree: each level holds a
// descriptor while the ones below it are copied.
constexpr std::size_t kCopyChunk = 256u << 10;

// The entry vanished, or what is there now is a link (or a file where a
// folder was): it is no longer what the listing named, and is left out.
bool changed_meanwhile(int error) { return error == ENOENT || error == ELOOP || error == ENOTDIR; }

std::string failure_text(std::string_view what, const fs::path& where, int error) {
    return std::string(what) + " " + where.string() + ": " + std::generic_category().message(error);
}

// A write into the copy that failed: a disk without room is told as such.
ApiError write_failure(std::string_view what, const fs::path& where, int error) {
    return internal_error_from(std::system_error(error, std::generic_category(), failure_text(what, where, error)));
}

// The names in the folder, read at once and sorted, so that no listing
// stays open while what is below is worked on.
std::vector<std::string> list_folder_names(int folder, const fs::path& where) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        const int error = errno;
        throw storage_failure(error, failure_text("cannot list", where, error));
    }
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        const int error = errno;
        ::close(listing);
        throw storage_failure(error, failure_text("cannot list", where, error));
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(entries);
    if (error != 0) throw storage_failure(error, failure_text("cannot list", where, error));
    std::sort(names.begin(), names.end());
    return names;
}

// Where an entry lies: its mount (statx's mount id, which tells a bind
// mount of a folder of the same file system apart too) or, on a kernel
// without mount ids, its device.
struct Place {
    std::uint64_t mount = 0;
    dev_t device = 0;
    bool has_mount = false;
    friend bool operator==(const Place& a, const Place& b) {
        if (a.has_mount && b.has_mount) return a.mount == b.mount && a.device == b.device;
        return a.device == b.device;
    }
};

// The entry `name` below `at` (or `at` itself for an empty name), without
// following a link; false with errno set when it cannot be looked at.
bool look_at(int at, const char* name, struct stat& status, Place& place) {
    struct statx found {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(at, name, flags, STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_NLINK | STATX_INO | STATX_MNT_ID,
                &found) != 0) {
        return false;
    }
    status = {};
    status.st_mode = found.stx_mode;
    status.st_size = static_cast<off_t>(found.stx_size);
    status.st_nlink = found.stx_nlink;
    status.st_ino = found.stx_ino;
    status.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
    place.device = status.st_dev;
    place.has_mount = (found.stx_mask & STATX_MNT_ID) != 0;
    place.mount = found.stx_mnt_id;
    return true;
}

// A file's descriptor, closed when it goes.
struct OpenedFile {
    explicit OpenedFile(int descriptor) : fd(descriptor) {}
    ~OpenedFile() {
        if (fd >= 0) ::close(fd);
    }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    int fd;
};

class FolderCopier {
public:
    FolderCopier(const FolderCopyRules& rules, Place root) : rules_(rules), root_(root), buffer_(kCopyChunk) {}

    // `from` and `to` are folders held open; `where` names them for the log.
    void copy_folder(int from, int to, const fs::path& where, std::size_t depth) {
        if (depth > kMostCopyDepth) {
            throw bad_request_with_detail("docs.folderTooDeep", "folders nest more than " +
                                                                    std::to_string(kMostCopyDepth) + " deep at " +
                                                                    where.string());
        }
        for (const auto& name : entry_names(from, where)) {
            step();
            struct stat status {};
            Place place;
            if (!look_at(from, name.c_str(), status, place)) {
                const int error = errno;
                if (changed_meanwhile(error)) continue;
                throw storage_failure(error, failure_text("cannot look at", where / name, error));
            }
            answered();
            // Another file system (or a bind mount) here is not the folder's own.
            if (!(place == root_)) continue;
            if (S_ISDIR(status.st_mode)) {
                if (rules_.leave_out && rules_.leave_out(name, true)) continue;
                copy_subfolder(from, to, name, where, depth);
            } else if (S_ISREG(status.st_mode)) {
                if (rules_.leave_out && rules_.leave_out(name, false)) continue;
                if (done_.too_large) {
                    done_.bytes_found += static_cast<std::uint64_t>(status.st_size);
                    continue;
                }
                copy_file(from, to, name, where / name);
            }
        }
    }

    // Removes from the copy in `to` every file with a name outside the
    // folder copied: one whose link count is more than the names the copy
    // met for it (see FolderCopyRules::only_links_within).
    void drop_links_from_outside(int to) {
        for (const auto& [inode, linked] : linked_) {
            if (linked.copies.size() >= linked.links) continue;
            for (const auto& copy : linked.copies) {
                if (::unlinkat(to, copy.c_str(), 0) != 0) {
                    const int error = errno;
                    throw storage_failure(error, failure_text("cannot leave out", copy, error));
                }
                done_.bytes -= std::min(done_.bytes, linked.bytes);  // each copy counted its own bytes
                if (done_.files > 0) --done_.files;
                ++done_.left_out_linked;
            }
        }
        linked_.clear();
    }

    const FolderCopy& done() const { return done_; }

private:
    static std::vector<std::string> entry_names(int folder, const fs::path& where) {
        return list_folder_names(folder, where);
    }

    // The folder `name` below `from`, opened without following a link. A
    // name that is no folder when opened but a folder again when looked at
    // was swapped meanwhile, and is opened again.
    RealFolder open_source_folder(int from, const std::string& name, const fs::path& where) {
        for (int attempt = 0;; ++attempt) {
            RealFolder source(::openat(from, name.c_str(), kFolderFlags));
            if (source) return source;
            const int error = errno;
            if (!changed_meanwhile(error)) {
                throw storage_failure(error, failure_text("cannot open folder", where / name, error));
            }
            struct stat status {};
            if (attempt >= kSwappedRetries || ::fstatat(from, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISDIR(status.st_mode)) {
                return RealFolder();
            }
        }
    }

    void copy_subfolder(int from, int to, const std::string& name, const fs::path& where, std::size_t depth) {
        const RealFolder source = open_source_folder(from, name, where);
        if (!source) return;
        answered();
        struct stat opened {};
        Place place;
        if (!look_at(source.descriptor(), "", opened, place)) {
            {
                const int error = errno;
                throw storage_failure(error, failure_text("cannot look at", where / name, error));
            }
        }
        if (!S_ISDIR(opened.st_mode) || !(place == root_)) return;
        if (::mkdirat(to, name.c_str(), 0755) != 0 && errno != EEXIST) {
            const int error = errno;
            throw write_failure("cannot make folder", where / name, error);
        }
        const RealFolder target(::openat(to, name.c_str(), kFolderFlags));
        if (!target) {
            const int error = errno;
            throw storage_failure(error, failure_text("cannot open the copy's folder", where / name, error));
        }
        copy_folder(source.descriptor(), target.descriptor(), where / name, depth + 1);
    }

    void copy_file(int from, int to, const std::string& name, const fs::path& where) {
        // O_NONBLOCK: a FIFO put in the file's place is opened without
        // waiting for a writer, and then left out as no regular file.
        const OpenedFile source(::openat(from, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (source.fd < 0) {
            const int error = errno;
            if (changed_meanwhile(error)) return;
            throw storage_failure(error, failure_text("cannot open", where, error));
        }
        answered();
        struct stat status {};
        Place place;
        if (!look_at(source.fd, "", status, place)) {
            {
                const int error = errno;
                throw storage_failure(error, failure_text("cannot look at", where, error));
            }
        }
        if (!S_ISREG(status.st_mode) || !(place == root_)) return;
        const auto size = static_cast<std::uint64_t>(status.st_size);
        if (size > rules_.max_bytes - done_.bytes) {
            done_.too_large = true;
            done_.bytes_found = done_.bytes + size;
            return;
        }
        const OpenedFile target(::openat(to, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (target.fd < 0) {
            const int error = errno;
            throw write_failure("cannot write the copy of", where, error);
        }
        std::uint64_t copied = 0;
        while (copied < size) {
            step();
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), size - copied));
            const ssize_t got = ::read(source.fd, buffer_.data(), want);
            if (got < 0) {
                if (errno == EINTR) continue;
                {
                const int error = errno;
                throw storage_failure(error, failure_text("cannot read", where, error));
            }
            }
            answered();
            if (got == 0) break;  // it shrank meanwhile: what it holds now is copied
            write_all(target.fd, static_cast<std::size_t>(got), where);
            copied += static_cast<std::uint64_t>(got);
        }
        done_.bytes += copied;
        ++done_.files;
        if (rules_.only_links_within && status.st_nlink > 1) {
            auto& linked = linked_[status.st_ino];
            linked.links = static_cast<std::uint64_t>(status.st_nlink);
            linked.bytes = copied;
            linked.copies.push_back(where);
        }
    }

    void write_all(int fd, std::size_t size, const fs::path& where) {
        std::size_t written = 0;
        while (written < size) {
            const ssize_t put = ::write(fd, buffer_.data() + written, size - written);
            if (put < 0) {
                if (errno == EINTR) continue;
                throw write_failure("cannot write the copy of", where, errno);
            }
            written += static_cast<std::size_t>(put);
        }
    }

    void answered() const noexcept {
        if (rules_.watch) rules_.watch->answered();
    }
    // Work given up by its waiter ends here.
    void step() const {
        if (rules_.watch && rules_.watch->given_up()) throw FolderGivenUp();
    }

    const FolderCopyRules& rules_;
    const Place root_;
    std::vector<char> buffer_;
    FolderCopy done_;
    // The files of several links met so far, by inode (one file system).
    struct Linked {
        std::uint64_t links = 0;
        std::uint64_t bytes = 0;
        std::vector<fs::path> copies;  // relative to the copy's root
    };
    std::unordered_map<ino_t, Linked> linked_;
};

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

namespace {

// Whether `name` (below `parent`) is one of the folders a docs tree holds
// below its root: a path into one of them belongs to that root, whose own
// parent is the project folder. Without this a writer that opens a folder
// below the root would take the root itself for the way to the project
// folder, and follow it were it swapped for a link.
bool held_by_a_docs_tree(const fs::path& name, const fs::path& parent) {
    const std::string& text = name.native();
    if (text == ".cache" || text == "chapters" || text == "assets" || text.ends_with(".assets")) return true;
    if (text == "history") return parent.filename() == ".cache";
    if (text == "versions") return parent.filename() == "history";
    if (parent.filename() == "versions") {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    }
    return false;
}

}  // namespace

fs::path docs_project_folder(const fs::path& docs_root) {
    fs::path folder = docs_root;
    while (!folder.has_filename() && folder.has_relative_path()) folder = folder.parent_path();
    for (fs::path above = folder; above.has_relative_path(); above = above.parent_path()) {
        if (above.filename() == "qorva-docs") return above.parent_path();
    }
    while (folder.has_relative_path() && folder.parent_path().has_relative_path() &&
           held_by_a_docs_tree(folder.filename(), folder.parent_path())) {
        folder = folder.parent_path();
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
    // A folder in the way that is no folder: nothing can be written there
    // either, which the writer will tell. One that could not be opened (a
    // share failing, no rights) is said as such, never taken for missing.
    const auto storage = storage_error_of(done.error);
    if (making == FolderMaking::check_only && !storage) return RealFolder();
    throw storage_failure(done.error, done.why);
}

RealFolder open_docs_folder_quietly(const fs::path& docs_root) noexcept {
    try {
        Walk done = walk(docs_root, FolderMaking::check_only);
        return std::move(done.folder);
    } catch (...) {
        return RealFolder();
    }
}

FolderCopy copy_real_folder(const RealFolder& from, const fs::path& to, const FolderCopyRules& rules) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) throw write_failure("cannot make folder", to, ec.value());
    const RealFolder target(::open(to.c_str(), kFolderFlags));
    if (!target) {
        const int error = errno;
        throw storage_failure(error, failure_text("cannot open folder", to, error));
    }
    return copy_real_folder(from, target, rules);
}

FolderCopy copy_real_folder(const RealFolder& from, const RealFolder& to, const FolderCopyRules& rules) {
    if (!from || !to) throw internal_error_from("no folder to copy from or into");
    struct stat root {};
    Place place;
    if (!look_at(from.descriptor(), "", root, place)) {
        {
                const int error = errno;
                throw storage_failure(error, failure_text("cannot look at", {}, error));
            }
    }
    FolderCopier copier(rules, place);
    copier.copy_folder(from.descriptor(), to.descriptor(), {}, 0);
    copier.drop_links_from_outside(to.descriptor());
    return copier.done();
}

void run_in_folder_lane(const RealFolder& folder, const FolderWait& wait,
                        std::function<void(const std::shared_ptr<FolderWatch>&)> work) {
    if (!folder) throw internal_error_from("no folder to work on");
    run_in_file_system_lane(folder_lane_key(folder.descriptor()), docs_folder_lane_wait(wait), std::move(work));
}

FolderLaneWait docs_folder_lane_wait(const FolderWait& wait) {
    return FolderLaneWait{
        .threads = kFolderLaneThreads,
        .answer_limit = std::nullopt,
        .quiet_limit = wait.quiet_limit,
        .stopped = wait.stopped,
        .not_answering = [](std::string_view why) {
            return ApiError(504, "docs.folderNotAnswering").with_reason(why).with_retry_after(5);
        },
        .folder = wait.folder,
    };
}

std::vector<std::string> real_folder_entry_names(const RealFolder& folder, const fs::path& where) {
    if (!folder) return {};
    return list_folder_names(folder.descriptor(), where);
}

std::chrono::milliseconds folder_quiet_limit(std::chrono::milliseconds fallback) {
    static const std::optional<std::chrono::milliseconds> asked = []() -> std::optional<std::chrono::milliseconds> {
        const char* text = std::getenv("QORVA_TEST_TIMEOUTS_MS");
        if (text == nullptr) return std::nullopt;
        std::string_view rest = text;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string_view item = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            if (!item.starts_with("folder=")) continue;
            const auto digits = item.substr(7);
            long value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (error == std::errc() && end == digits.data() + digits.size() && digits.size() <= 9 && value > 0) {
                return std::chrono::milliseconds(value);
            }
        }
        return std::nullopt;
    }();
    return asked.value_or(fallback);
}

}  // namespace qorva
