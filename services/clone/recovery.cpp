/*
 * Ends the clone jobs found queued or running, then deletes the staging folders that no resumable
 * job can claim. It takes each such row as interrupted, so it must run before new jobs start. Jobs
 * are ended first, because the clean-up decides by their resulting state.
 */
#include "services/clone/recovery.hpp"

#include <set>

#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/project_clone_job.hpp"
#include "services/clone/job_helpers.hpp"
#include "services/models/internal_errors.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

std::vector<db::ProjectCloneJobRow> select_jobs(const AppState& state, std::string_view clause) {
    return with_internal_errors([&] {
        auto connection = state.db->acquire();
        return db::select_rows<db::ProjectCloneJobRow>(*connection, clause);
    });
}

// The job a staging folder belongs to: the id in its name, or the one its
// staged docs' ownership marker names.
bool owned_by_kept_job(const fs::path& folder, const std::string& name, const std::set<std::string>& kept) {
    // 7 is the length of ".clone-", which the caller has checked: ".clone-ab12" gives "ab12".
    if (kept.contains(name.substr(7))) return true;
    try {
        const auto owner = read_file_bytes(folder / "qorva-docs" / kCloneOwnerMarker);
        return kept.contains(std::string(trim_white_space(owner)));
    } catch (const std::exception&) {
        // Without a readable marker the folder counts as nobody's and will be deleted.
        return false;
    }
}

}  // namespace

void recover_interrupted_clone_jobs(const AppState& state) {
    for (const auto& row : select_jobs(state, "WHERE deleted = 0 AND status IN ('queued', 'running')")) {
        end_interrupted_clone_job(state, row);
    }
    remove_orphaned_clone_work_dirs(state);
}

void remove_orphaned_clone_work_dirs(const AppState& state) {
    std::set<std::string> kept;
    // Failed jobs keep their folder for a resume; a linked target or a requested cancel gives it
    // up.
    for (const auto& row : select_jobs(state, "WHERE deleted = 0 AND status IN ('queued', 'running', 'failed') AND "
                                              "target_product_id IS NULL AND cancel_requested = 0")) {
        kept.insert(row.id);
    }
    // Folders are collected first and deleted after the walk, so the listing does not change under
    // the iterator, and a listing that fails midway deletes nothing.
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
    for (const auto& orphan : orphans) {
        std::error_code ignored;
        // A folder that cannot be deleted does not stop the others; the next run finds it again.
        fs::remove_all(orphan, ignored);
    }
}

}  // namespace qorva
