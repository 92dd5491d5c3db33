// After a run, the codex agent's own history of that run (its rollout file
// and its rows of the thread history databases, below the shared home folder)
// still holds what the agent read and typed, among it a product's sign-in
// password. This masks such texts in the files of one thread, and of that
// thread alone: other runs share the home folder.
//
// Every occurrence as a reader would read it (any letter case as Unicode
// folds it, shown in groups, a part that is hard to guess, every JSON
// spelling: core/secret_index.hpp) is overwritten in place by as many '*' as
// it has bytes, so the history's byte offsets into the rollout stay right
// and the thread can still be resumed. The secrets are
// indexed once, so the work grows with the history, not with the secrets.
//
// A stop ends the work between chunks and rows, and leaves no clear copy: a
// rollout file not masked to its end is removed, and the thread's rows are
// deleted instead of masked.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

#include "core/secret_index.hpp"

namespace qorva::agent {

struct ThreadMaskReport {
    std::size_t rollout_files = 0;    // rollout files of the thread that were read
    std::size_t rollout_matches = 0;  // occurrences overwritten in them
    std::size_t history_rows = 0;     // thread history rows rewritten
    std::size_t skipped_secrets = 0;  // too short to look for
    bool stopped = false;             // a stop ended the work; what was left unmasked is removed
    std::vector<std::string> failures;  // what could not be read or written, and why
};

// A codex thread id: 36 characters of hex digits and dashes (anything else
// never names a file here).
bool is_codex_thread_id(std::string_view thread_id);

// Masks `secrets` in the thread's rollout files (sessions/**/rollout-*-<id>.jsonl,
// never through a link, regular files only) and in its rows (thread_id = id)
// of every thread_history*.sqlite in `home`. Never throws.
ThreadMaskReport mask_codex_thread(const std::filesystem::path& home, std::string_view thread_id,
                                   const std::vector<std::string>& secrets, std::stop_token stop = {});

}  // namespace qorva::agent
