// Start-up recovery of clone jobs a stopped server left queued or running.
#pragma once

namespace qorva {

struct AppState;

// Ends every interrupted job (failed "clone.interrupted", or cancelled when a
// cancel was asked for; a hidden target is taken back), then removes the work
// folders no kept job can use. Throws ApiError at the first failure.
void recover_interrupted_clone_jobs(const AppState& state);

void remove_orphaned_clone_work_dirs(const AppState& state);

}  // namespace qorva
