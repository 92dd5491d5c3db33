// After a run, the codex agent's own history of that run (its rollout file
// and its rows of the thread history databases, below the shared home folder)
// still holds what the agent read and typed, among it a product's sign-in
// password. This masks such texts in the files of one thread, and of that
// thread alone: other runs share the home folder.
//
// Every occurrence is overwritten in place by as many '*' as it has bytes, so
// the history's byte offsets into the rollout stay right and the thread can
// still be resumed. A secret is looked for as written and JSON-escaped once
// and twice (a tool call's arguments are a JSON text inside a JSON line).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qorva::agent {

// Secrets shorter than this are not looked for: masking every "abc" of a
// history would damage it (names, keys) without hiding anything worth hiding.
inline constexpr std::size_t kShortestMaskedSecret = 4;

struct ThreadMaskReport {
    std::size_t rollout_files = 0;    // rollout files of the thread that were read
    std::size_t rollout_matches = 0;  // occurrences overwritten in them
    std::size_t history_rows = 0;     // thread history rows rewritten
    std::size_t skipped_secrets = 0;  // too short to look for
    std::vector<std::string> failures;  // what could not be read or written, and why
};

// A codex thread id: 36 characters of hex digits and dashes (anything else
// never names a file here).
bool is_codex_thread_id(std::string_view thread_id);

// The forms a secret takes in the agent's files, longest first, without duplicates.
std::vector<std::string> secret_spellings(std::string_view secret);

// Masks `secrets` in the thread's rollout files (sessions/**/rollout-*-<id>.jsonl,
// never through a link, regular files only) and in its rows (thread_id = id)
// of every thread_history*.sqlite in `home`. Never throws.
ThreadMaskReport mask_codex_thread(const std::filesystem::path& home, std::string_view thread_id,
                                   const std::vector<std::string>& secrets);

}  // namespace qorva::agent
