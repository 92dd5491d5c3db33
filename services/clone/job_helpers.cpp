#include "services/clone/job_helpers.hpp"

#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/blog_article.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "realtime/hub.hpp"
#include "services/clone/job_record.hpp"
#include "services/clone/work_folder.hpp"
#include "services/models/internal_errors.hpp"
#include "services/website/assets.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

void remove_all_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

}  // namespace

void publish_clone_job(const AppState& state, const db::ProjectCloneJobRow& row) {
    if (state.hub) publish_project_clone_updated(*state.hub, project_clone_job_view(state, row));
}

db::ProjectCloneJobRow load_clone_job(const AppState& state, std::string_view job_id) {
    auto rows = with_connection(state, [&](db::Connection& connection) {
        return db::select_rows<db::ProjectCloneJobRow>(connection, "WHERE id = ?", {std::string(job_id)});
    });
    if (rows.empty()) throw not_found("clone.notFound");
    return std::move(rows.front());
}

void update_clone_job_progress(const AppState& state, std::string_view job_id, std::string_view status,
                               std::string_view stage, std::int64_t progress) {
    using R = db::ProjectCloneJobRow;
    auto change = db::RowChange<R>::from_row(load_clone_job(state, job_id));
    change.set(&R::status, std::string(status))
        .set(&R::stage, std::string(stage))
        .set(&R::progress, progress)
        .set(&R::updated_at, utc_now_text());
    with_connection(state, [&](db::Connection& connection) { db::update_row(connection, change); });
    publish_clone_job(state, change.values());
}

void update_clone_step(const AppState& state, std::string_view job_id, std::string_view step_id,
                       std::string_view status, std::optional<std::string> detail) {
    using R = db::ProjectCloneJobRow;
    auto row = load_clone_job(state, job_id);
    std::vector<CloneStepView> steps;
    try {
        steps = parse_clone_steps(row.steps_json);
    } catch (const ApiError&) {
        steps = pending_clone_steps();  // logged by the reader
    }
    for (auto& step : steps) {
        if (step.id == step_id) {
            step.status = std::string(status);
            step.detail = std::move(detail);
            break;
        }
    }
    auto change = db::RowChange<R>::from_row(std::move(row));
    change.set(&R::steps_json, clone_steps_json(steps)).set(&R::updated_at, utc_now_text());
    with_connection(state, [&](db::Connection& connection) { db::update_row(connection, change); });
    publish_clone_job(state, change.values());
}

void ensure_clone_not_cancelled(const AppState& state, std::string_view job_id) {
    if (load_clone_job(state, job_id).cancel_requested) throw conflict("clone.cancelled");
}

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
    if (error != std::errc::cross_device_link) throw internal_error_from(error.message());
    copy_directory(from, to);
    try {
        fs::remove_all(from);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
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
    bool has_root = false;
    if (!found.empty()) {
        const auto& product = found.front();
        const std::string docs = product.docs_path ? std::string(trim_white_space(*product.docs_path)) : std::string();
        if (!docs.empty()) {
            try {
                const auto marker = read_file_bytes(fs::path(docs) / kCloneOwnerMarker);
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
        try {
            auto connection = state.db->acquire();
            connection->execute(sql, {*target_product_id});
        } catch (const std::exception&) {
            // best effort: the next deletion still runs
        }
    }
    const std::string id_text = std::to_string(*target_product_id);
    if (!has_root) remove_all_quietly(state.data_root / ".qorva-projects" / id_text);
    remove_all_quietly(website::website_assets_dir(state, *target_product_id));
}

db::ProjectCloneJobRow end_interrupted_clone_job(const AppState& state, const db::ProjectCloneJobRow& row) {
    using R = db::ProjectCloneJobRow;
    const bool cancelled = row.cancel_requested;
    const auto steps = mark_clone_steps_failed(row.steps_json);
    if (row.target_product_id || cancelled) discard_clone_output(state, row.id, row.target_product_id);
    auto change = db::RowChange<R>::from_row(row);
    change.set(&R::status, std::string(cancelled ? "cancelled" : "failed"))
        .set(&R::stage, cancelled ? std::string("cancelled") : row.stage)
        .set(&R::error_code, std::optional<std::string>(cancelled ? "clone.cancelled" : "clone.interrupted"))
        .set(&R::steps_json, clone_steps_json(steps))
        .set(&R::updated_at, utc_now_text());
    with_connection(state, [&](db::Connection& connection) { db::update_row(connection, change); });
    return change.values();
}

}  // namespace qorva
