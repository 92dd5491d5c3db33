// How the outline agent is told to read the user's project: driven by
// written specifications (SDD folders with non-empty Markdown files), by
// its documents with targeted code checks, or, at the user's choice, with
// the code scanned as a supplement.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "services/outline/jobs/codex_run.hpp"

namespace qorva::outline {

inline constexpr std::size_t kMaxSpecFiles = 80;
inline constexpr int kMaxSpecScanLevel = 8;

enum class SddKind { sdd, non_sdd, mixed };

struct SddDetection {
    std::vector<std::string> directories;  // candidate folders found, in candidate order
    std::vector<std::string> spec_files;   // relative, "/"-separated, sorted, unique
    bool truncated = false;
    SddKind kind = SddKind::non_sdd;
};

struct ProjectModeDecision {
    std::string project_mode_reason;
    std::string sdd_spec_files;
    std::string project_mode;  // "sdd", "non_sdd", "mixed" or "not_applicable"
    std::string outline_scan_strategy;
    std::size_t spec_file_count = 0;
    bool implementation_scan_allowed = true;
};

// Never fails; with the code supplement nothing is read from the disk.
ProjectModeDecision decide_outline_project_mode(const std::filesystem::path& root, bool supplement_code,
                                                const ProgressSink& progress);

// Reads regular files only, never blocks on one, and skips a candidate
// folder that leads outside the root. What cannot be read is skipped.
SddDetection detect_sdd_project(const std::filesystem::path& root);

std::string render_sdd_spec_files(const SddDetection& detection);
std::string render_project_mode_reason(const SddDetection& detection);

}  // namespace qorva::outline
