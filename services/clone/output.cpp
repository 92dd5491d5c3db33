/*
 * Moves a clone's folders out of its work folder and clears away what an unfinished clone left on
 * disk and in the database. Ownership of a docs folder rests on the marker file holding the job
 * id: it is written into the staged docs, travels with them in the move, and is compared before
 * discard_clone_output deletes the folder. Once remove_clone_owner_marker has deleted it, that
 * comparison can no longer succeed. The moves throw on failure, while clean-up deletions ignore
 * theirs so that later ones still run.
 */
#include "services/clone/output.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <system_error>

#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/product.hpp"
#include "db/project_clone_job.hpp"
#include "db/with_connection.hpp"
#include "services/clone/work_folder.hpp"
#include "services/products/folders/real_folders.hpp"
#include "services/website/assets.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

void remove_all_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// The job a staging folder belongs to: the id in its name, or the one its
// staged docs' ownership marker names.
bool owned_by_kept_job(const fs::path& folder, const std::string& name, const std::set<std::string>& kept) {
    // The caller has already matched the ".clone-" prefix, whose 7 characters are cut here:
    // ".clone-42" gives "42". A shorter name would make substr throw.
    if (kept.contains(name.substr(7))) return true;
    try {
        // The pipeline writes the marker only after the docs stages, so a folder from an earlier
        // stop has none and its name alone decides.
        const auto owner = read_file_bytes(folder / "qorva-docs" / kCloneOwnerMarker);
        return kept.contains(std::string(trim_white_space(owner)));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::uint64_t copy_directory(const fs::path& from, const fs::path& to) {
    try {
        return copy_dir_recursive(from, to);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

void move_directory(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (!error) return;
    // Only a rename between file systems falls back to copying. The source is deleted after the
    // whole copy is made, so a failed copy leaves it intact.
    if (error != std::errc::cross_device_link) throw internal_error_from(error.message());
    copy_directory(from, to);
    try {
        fs::remove_all(from);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

bool move_directory_into(const fs::path& from, const RealFolder& parent, const std::string& name) {
    const auto failed = [&](std::string_view what) {
        // errno is saved before the message is built, since the string work may overwrite it.
        const int error = errno;
        return internal_error_from(std::string(what) + " " + from.string() + " to " + name + ": " +
                                   std::generic_category().message(error));
    };
    const auto taken = [] { return errno == ENOTEMPTY || errno == EEXIST; };
    // A rename replaces an empty folder in one step, and refuses one that
    // holds anything (or that is a link or a file): an empty folder found
    // there is taken only while it is still empty.
    if (::renameat(AT_FDCWD, from.c_str(), parent.descriptor(), name.c_str()) == 0) return true;
    // ENOTDIR comes from a file or a link under that name. Nothing has moved yet, so the caller
    // can report the conflict with its staged folder intact.
    if (taken() || errno == ENOTDIR) return false;
    if (errno != EXDEV) throw failed("cannot move");
    // Across file systems: copied into a folder of our own beside it, which
    // then takes its place the same way.
    std::string own;
    for (int attempt = 0;; ++attempt) {
        // With name "docs" and process 42 the second try makes ".docs.qorva-copy-42-1". A taken
        // name leads to the next number; any other error, or a name still taken once attempt
        // passes 100, throws.
        own = "." + name + ".qorva-copy-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        if (::mkdirat(parent.descriptor(), own.c_str(), 0755) == 0) break;
        if (errno != EEXIST || attempt > 100) throw failed("cannot make");
    }
    constexpr int kFolder = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // Our own folder, by the parent held open (its path may lead elsewhere now).
    const auto remove_own = [&] {
        std::error_code ignored;
        fs::remove_all(fs::path("/proc/self/fd") / std::to_string(parent.descriptor()) / own, ignored);
    };
    {
        const RealFolder target(::openat(parent.descriptor(), own.c_str(), kFolder));
        if (!target) throw failed("cannot open the place of");
        const RealFolder source(::open(from.c_str(), kFolder));
        if (!source) throw failed("cannot open");
        try {
            copy_real_folder(source, target);
        } catch (...) {
            remove_own();
            throw;
        }
    }
    // Both names are in one parent, so the finished copy appears in a single step, never half
    // filled under its final name. The source is still in place if this fails.
    if (::renameat(parent.descriptor(), own.c_str(), parent.descriptor(), name.c_str()) != 0) {
        const bool in_the_way = taken() || errno == ENOTDIR;
        remove_own();
        if (in_the_way) return false;
        throw failed("cannot move");
    }
    try {
        fs::remove_all(from);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    return true;
}

void discard_clone_output(const AppState& state, std::string_view job_id,
                          std::optional<std::int64_t> target_product_id) {
    remove_all_quietly(clone_work_dir(state, job_id));
    if (!target_product_id) return;
    const auto found = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProductRow>(connection, "WHERE id = ?", {*target_product_id});
    });
    // A clone the user can already see is theirs now: it is never taken back.
    if (!found.empty() && !found.front().deleted) return;
    // A missing product row counts as having no root: the deletions below still clear its child
    // rows and the folders named by the id.
    bool has_root = false;
    if (!found.empty()) {
        const auto& product = found.front();
        const std::string docs = product.docs_path ? std::string(trim_white_space(*product.docs_path)) : std::string();
        if (!docs.empty()) {
            try {
                const auto marker = read_file_bytes(fs::path(docs) / kCloneOwnerMarker);
                // The folder is deleted only when its marker names this very job, as docs_path
                // alone does not prove that this clone made it.
                if (trim_white_space(marker) == job_id) remove_all_quietly(docs);
            } catch (const std::exception&) {
                // no marker of this job: the folder is not ours to remove
            }
        }
        has_root = product.root_path && !trim_white_space(*product.root_path).empty();
    }
    for (const char* sql : {"DELETE FROM blog_article WHERE product_id = ?",
                            "DELETE FROM exploration_config WHERE product_id = ?",
                            "DELETE FROM project_website WHERE product_id = ?",
                            "DELETE FROM project_credential WHERE product_id = ?", "DELETE FROM project WHERE id = ?"}) {
        // Each statement has its own connection and try block, so a failure does not undo the
        // deletions before it. The project row goes last, after the rows that carry its id.
        try {
            auto connection = state.db->acquire();
            connection->execute(sql, {*target_product_id});
        } catch (const std::exception&) {
            // best effort: the next deletion still runs
        }
    }
    const std::string id_text = std::to_string(*target_product_id);
    // With a root path set, the id's folder is left alone; without one, product 12 loses
    // ".qorva-projects/12".
    if (!has_root) remove_all_quietly(state.data_root / ".qorva-projects" / id_text);
    remove_all_quietly(website::website_assets_dir(state, *target_product_id));
}

void remove_clone_owner_marker(const AppState& state, std::int64_t project_id) {
    const auto rows = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProductRow>(connection, "WHERE id = ?", {project_id});
    });
    if (rows.empty() || !rows.front().docs_path) return;
    const std::string_view docs = trim_white_space(*rows.front().docs_path);
    if (docs.empty()) return;
    std::error_code error;
    fs::remove(fs::path(std::string(docs)) / kCloneOwnerMarker, error);
    if (error && error != std::errc::no_such_file_or_directory) {
        logger("qorva::services::clone::pipeline")->warn("failed to remove clone ownership marker error={}", error.message());
    }
}

void remove_orphaned_clone_work_dirs(const AppState& state) {
    std::set<std::string> kept;
    const auto rows = with_connection(state, [&](db::Connection& connection) {
        // A failed job without a target stays on the list because the pipeline resumes from a work
        // folder that still exists. Once a target is set or a cancel requested, the job no longer
        // protects its folder.
        return db::select_rows<db::ProjectCloneJobRow>(
            connection, "WHERE deleted = 0 AND status IN ('queued', 'running', 'failed') AND "
                        "target_product_id IS NULL AND cancel_requested = 0");
    });
    for (const auto& row : rows) kept.insert(row.id);
    // Paths are collected first and deleted after the scan, so this function does not change the
    // folder while iterating over it, and a scan that breaks off throws before anything is
    // removed.
    std::vector<fs::path> orphans;
    std::error_code error;
    fs::directory_iterator it(state.data_root / ".qorva-projects", error);
    if (error) return;  // no folder, nothing left behind
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name) || !name.starts_with(".clone-")) continue;
        if (!owned_by_kept_job(it->path(), name, kept)) orphans.push_back(it->path());
    }
    if (error) throw internal_error_from(error.message());
    for (const auto& orphan : orphans) remove_all_quietly(orphan);
}

}  // namespace qorva
