// What the clone pipeline and its job task share: reporting progress and
// steps into the job row (each report publishes "project-clone.updated"),
// the cancellation check, folder copies and moves, and taking back what a
// failed or cancelled clone made.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "db/pool.hpp"
#include "db/project_clone_job.hpp"
#include "services/models/internal_errors.hpp"

namespace qorva {

struct AppState;

// The ownership marker in a docs folder a clone produced; its content is the job id.
inline constexpr std::string_view kCloneOwnerMarker = ".qorva-clone-owner";

// Stores and broadcasts the row's view as "project-clone.updated".
void publish_clone_job(const AppState& state, const db::ProjectCloneJobRow& row);

// The row by id alone (deleted rows too); 404 "clone.notFound".
db::ProjectCloneJobRow load_clone_job(const AppState& state, std::string_view job_id);

void update_clone_job_progress(const AppState& state, std::string_view job_id, std::string_view status,
                               std::string_view stage, std::int64_t progress);
void update_clone_step(const AppState& state, std::string_view job_id, std::string_view step_id,
                       std::string_view status, std::optional<std::string> detail = std::nullopt);
// 409 "clone.cancelled" once a cancel was asked for; 404 "clone.notFound".
void ensure_clone_not_cancelled(const AppState& state, std::string_view job_id);

// Folder copy and move; file system failures are 500 "internal.error".
std::uint64_t copy_directory(const std::filesystem::path& from, const std::filesystem::path& to);
void move_directory(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes the work folder and, when a target is named and still hidden, its
// marker-owned docs folder, rows and folders. A target that has become visible
// is never removed: it stays as the user's product. Only a failing lookup of
// the target is reported (500).
void discard_clone_output(const AppState& state, std::string_view job_id, std::optional<std::int64_t> target_product_id);

// The job ends failed ("clone.interrupted") or, when a cancel was asked for,
// cancelled, with its steps marked; a hidden target is discarded first. Used
// by start-up recovery and by a job task that cannot finish its own write.
db::ProjectCloneJobRow end_interrupted_clone_job(const AppState& state, const db::ProjectCloneJobRow& row);

}  // namespace qorva
