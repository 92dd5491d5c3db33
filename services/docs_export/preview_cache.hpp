// What the docs preview keeps between requests: where each docs root really
// is, the products it serves, and the chapter texts with their image links
// rewritten. Every entry is checked against what it came from on each use
// (the folder at the root's path, the database file's change counter, the
// file's stat), so a change on disk or in the database is served at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "core/file_stamp.hpp"
#include "core/open_file.hpp"
#include "services/products/records/product_cache.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::docs_export {

// The docs roots the preview has resolved. A file of a docs root must really
// lie inside it (every link resolved). A root's real place is kept here,
// with the folder held open, and resolved again only when the folder at its
// path is another one or a file seems to lie outside it; a file is opened
// below the open folder by the kernel, which refuses every way out,
// instead of walking every link of the root's path again for every file.
// A root whose path is its real place (no link, no "." or "..") needs not
// even that: a file reached from that path with no link on the way is
// below whatever folder is at the path now.
//
// On an I/O thread nothing may wait on a disk: there a file is opened only
// on a root of a local filesystem (OpenFile::local_filesystem) and from
// names the kernel holds already, never across a mount, and otherwise left
// to a worker.
class PreviewRoots {
public:
    struct Root {
        Root(std::filesystem::path real, bool exact, int folder, std::uint64_t device, std::uint64_t inode);
        ~Root();
        Root(const Root&) = delete;
        Root& operator=(const Root&) = delete;
        std::filesystem::path real;
        bool exact;  // the root's path, as given, is `real`
        int folder;  // open for finding files below it, never read
        std::uint64_t device;
        std::uint64_t inode;
        // Files may be opened at once: the root's filesystem is local.
        bool local = false;
        // The top folder of the root's mount, open, and the way from it to
        // the root ("." for the top itself): an exact root's files are
        // reached from there by the names written, none of them a link, on
        // that mount only. -1 when the root is not exact or its mount was
        // not found.
        int mount = -1;
        std::string below_mount;
        // The mount the root's folder lies on (none on a kernel that does
        // not tell mount ids: its device tells then).
        std::optional<std::uint64_t> mount_id;
    };

    // Whether the open file lies on the root's own mount: a file of a
    // mount below the root (a share, a bind mount) is not the root's, as
    // the export's copy, which never crosses a mount, leaves it out too.
    static bool on_root_mount(const OpenFile& file, const Root& root);

    // The root at `root`; nothing when it cannot be resolved. `fresh`
    // resolves it again whatever is kept.
    std::shared_ptr<const Root> root(const std::filesystem::path& root, bool fresh = false);

    // The root kept for `root`, as it was resolved, without looking at the
    // folder now; nothing when none is kept. A thread finds the one it was
    // handed last again without the lock while no root has been kept since:
    // the I/O threads ask this of every file answer.
    std::shared_ptr<const Root> known(const std::filesystem::path& root);

    // Whether `path` leads to `root`'s folder now, told only from what the
    // kernel holds (no name read from a disk, no filesystem asked); false
    // when it leads elsewhere or that cannot be told at once.
    static bool leads_to(const std::filesystem::path& path, const Root& root);

private:
    static constexpr std::size_t kRoots = 256;
    // Tells this set's roots apart from another's (or an earlier one's at
    // the same address) in a thread's copy.
    const std::uint64_t identity_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const Root>> roots_;
    // Moves with every root kept: a thread's copy made before is asked again.
    std::atomic<std::uint64_t> changes_{0};

public:
    PreviewRoots();
};

// A Markdown file's text as the preview answers it (image links made
// preview addresses), with the bytes it was made from. An entry whose stamp
// was not settled is compared byte for byte before its text is used again.
struct PreviewText {
    FileStamp stamp;
    bool settled = false;
    std::string source;
    std::string text;
};

// The texts by product, address origin and file; bounded in entries and
// bytes (the whole set goes when either bound is passed).
class PreviewTexts {
public:
    PreviewTexts();
    std::shared_ptr<const PreviewText> find(const std::string& key);
    // The same, where the caller will use the entry only when it is settled
    // with `stamp`: then each thread is handed a copy of its own, found
    // again without the lock. The I/O threads ask this of every chapter
    // answer, and a lock or a count they all touch would move between their
    // cores each time; the stamp, checked on every use, tells a copy that is
    // out of date.
    std::shared_ptr<const PreviewText> find_current(const std::string& key, const FileStamp& stamp);
    void store(const std::string& key, std::shared_ptr<const PreviewText> text);

    // Larger files are read for each request, never kept.
    static constexpr std::size_t kLargestFile = 1024 * 1024;
    // A thread keeps its own copy of a text only this large (its bytes and
    // its text together), so the copies add little to the bound above.
    static constexpr std::size_t kLargestThreadCopy = 128 * 1024;

private:
    // Tells this set's texts apart from another's (or an earlier one's at
    // the same address) in a thread's copy.
    const std::uint64_t identity_;
    static constexpr std::size_t kEntries = 512;
    static constexpr std::size_t kBytes = 32 * 1024 * 1024;
    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<const PreviewText>> texts_;
    std::size_t bytes_ = 0;
};

struct PreviewCaches {
    PreviewRoots roots;
    ProductCache products;
    PreviewTexts texts;
};

// What the server's preview keeps between requests: the feature's slot of
// the application state, filled at start-up (else made on first use).
PreviewCaches& preview_caches(const AppState& state);

}  // namespace qorva::docs_export
