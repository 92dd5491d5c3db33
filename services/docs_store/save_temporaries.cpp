#include "services/docs_store/save_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/atomic_file.hpp"
#include "core/log.hpp"
#include "core/task_executor.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "db/row.hpp"
#include "project_folder/folder_lane.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva::docs_store {
namespace {

// A docs folder's own folders go a few levels down (a language, chapters,
// a node's recordings); what lies deeper, or past this many entries, is
// not the server's.
constexpr int kDeepest = 8;
constexpr std::size_t kMostEntries = 200'000;

// A save of a process still running may be between its write and its
// rename: this one's, or one under that id (a second server on the same
// project, or an unrelated program that took the id, which then leaves a
// stale file in place rather than risk a live save's).
bool writer_may_still_write(pid_t pid) {
    if (pid == ::getpid()) return true;
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

struct Sweep {
    dev_t device = 0;
    std::size_t entries = 0;
    std::size_t removed = 0;
};

// `folder` is an open folder (O_RDONLY | O_DIRECTORY), closed here.
void sweep_folder(int folder, int depth, Sweep& sweep) {
    DIR* listing = ::fdopendir(folder);
    if (listing == nullptr) {
        ::close(folder);
        return;
    }
    std::vector<std::string> below;
    while (const dirent* entry = ::readdir(listing)) {
        if (++sweep.entries > kMostEntries) break;
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (info.st_dev != sweep.device) continue;  // a mount inside: another file system's
        if (S_ISDIR(info.st_mode)) {
            below.emplace_back(name);
            continue;
        }
        if (!S_ISREG(info.st_mode)) continue;
        // The sign read: a name carrying the mark only this server's writes
        // give (a keyed hash of the name). The shape "<name>.tmp.<n>.<n>"
        // alone also means a writer's own file ("minutes.tmp.2024.12"), or
        // one an older build left unmarked: neither is removed.
        const auto temporary = read_atomic_write_temporary(name);
        if (!temporary || temporary->process <= 0 || temporary->process > std::numeric_limits<pid_t>::max() ||
            writer_may_still_write(static_cast<pid_t>(temporary->process))) {
            continue;
        }
        if (::unlinkat(folder, entry->d_name, 0) == 0) ++sweep.removed;
    }
    if (depth < kDeepest) {
        for (const auto& name : below) {
            const int inner = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0) continue;
            struct stat info {};
            if (::fstat(inner, &info) != 0 || info.st_dev != sweep.device) {
                ::close(inner);
                continue;
            }
            sweep_folder(inner, depth + 1, sweep);
        }
    }
    ::closedir(listing);
}

}  // namespace

std::size_t remove_save_temporaries(const std::filesystem::path& docs_root) {
    const RealFolder docs = open_docs_folder_quietly(docs_root);
    if (!docs) return 0;
    const int folder = ::openat(docs.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return 0;
    struct stat info {};
    if (::fstat(folder, &info) != 0) {
        ::close(folder);
        return 0;
    }
    Sweep sweep;
    sweep.device = info.st_dev;
    sweep_folder(folder, 0, sweep);
    return sweep.removed;
}

void sweep_save_temporaries(const AppState& state) {
    std::vector<std::filesystem::path> folders;
    try {
        auto connection = state.db->acquire();
        for (const auto& product : db::select_rows<db::ProductRow>(*connection, "WHERE deleted = 0 ORDER BY id")) {
            if (product.docs_path && !product.docs_path->empty()) folders.emplace_back(*product.docs_path);
        }
    } catch (const std::exception& failure) {
        logger("qorva")->warn("save temporaries in docs folders not swept: the products could not be read cause={}",
                              failure.what());
        return;
    }
    if (folders.empty()) return;
    // One work (and one thread) for all the folders of a lane: they are
    // swept one after the other there, each said as it is done.
    auto lanes = group_by_folder_lane(std::move(folders), [](const std::filesystem::path& folder) { return folder; });
    const bool posted = post_background(state, [lanes = std::move(lanes)] {
        for (const auto& lane : lanes) {
            try {
                read_in_folder_lane(lane.front(), [lane] {
                    for (const auto& folder : lane) {
                        const auto removed = remove_save_temporaries(folder);
                        if (removed > 0) {
                            logger("qorva")->info("removed temporary files of interrupted saves folder={} removed={}",
                                                  folder.string(), removed);
                        }
                    }
                });
            } catch (const std::exception& failure) {
                // The lane's thread goes on once its folders answer.
                for (const auto& folder : lane) {
                    logger("qorva")->warn("temporary files of interrupted saves not swept yet folder={} cause={}",
                                          folder.string(), failure.what());
                }
            }
        }
    });
    if (!posted) logger("qorva")->warn("save temporaries in docs folders not swept: no background executor");
}

}  // namespace qorva::docs_store
