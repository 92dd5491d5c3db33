// The records a screenshot refresh job keeps and exchanges with its agent:
// the report (stored in the job row and written by the agent once a run),
// the checkpoint (the job's resumable state, beside the backed-up originals)
// and the agent's live progress file; and the guarded reads of the files
// below a docs root that the agent can write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "project_folder/doc_paths.hpp"
#include "services/screenshot_refresh/items.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::screenshot_refresh {

inline constexpr std::string_view kWorkFolderName = ".screenshot-refresh-tmp";
inline constexpr std::string_view kBackupFolderName = ".screenshot-refresh-backup";
inline constexpr std::string_view kCheckpointFileName = "checkpoint.json";
inline constexpr std::string_view kProgressFileName = "progress.json";
inline constexpr std::string_view kReportFileName = "screenshot-refresh-report.json";
inline constexpr std::size_t kProgressMaxBytes = 1u << 20;
inline constexpr std::size_t kReportMaxBytes = 8u << 20;
inline constexpr std::size_t kCheckpointMaxBytes = 16u << 20;

using ScreenshotRefreshSummary = qorva::ScreenshotRefreshSummary;

using ScreenshotRefreshItem = qorva::ScreenshotRefreshItem;

struct ScreenshotRefreshReport {
    std::string started_at;
    std::string finished_at;
    std::string target_language;
    std::vector<ScreenshotRefreshItem> items;
    ScreenshotRefreshSummary summary;
    std::vector<std::string> dismissed_failures;
    friend bool operator==(const ScreenshotRefreshReport&, const ScreenshotRefreshReport&) = default;
};

using ScreenshotRefreshCheckpointItem = qorva::ScreenshotRefreshCheckpointItem;

struct ScreenshotRefreshCheckpoint {
    std::uint32_t version = 0;
    std::string job_id;
    std::string target_language;
    std::string stage;
    std::string updated_at;
    std::int64_t total_documents = 0;
    std::int64_t processed_documents = 0;
    std::vector<ScreenshotRefreshCheckpointItem> items;
};

using RefreshProgressItem = ScreenshotRefreshCheckpointItem;

struct RefreshProgress {
    std::string current_item;
    std::string activity;
    std::int64_t processed = 0;
    std::int64_t total = 0;
    std::int64_t processed_documents = 0;
    std::int64_t total_documents = 0;
    std::vector<RefreshProgressItem> items;
};

// Readers: nullopt when the text breaks the reading rules (not one JSON
// object, a byte-order mark, a duplicate key, null or a wrong type anywhere).
std::optional<ScreenshotRefreshReport> report_from_text(std::string_view text);
std::optional<ScreenshotRefreshReport> report_from_json(const Json& value);
std::optional<ScreenshotRefreshCheckpoint> checkpoint_from_text(std::string_view text);
std::optional<RefreshProgress> progress_from_text(std::string_view text);

// Compact text, members in record order (the stored report).
std::string serialize_refresh_report(const ScreenshotRefreshReport& report);
// The report as a generic value whose object members are sorted by key.
Json refresh_report_to_json_value(const ScreenshotRefreshReport& report);
// Any JSON text as a generic value with members sorted by key; nullopt when not JSON.
std::optional<Json> sorted_json_value(std::string_view text);
std::string checkpoint_to_pretty_text(const ScreenshotRefreshCheckpoint& checkpoint);

// ".screenshot-refresh-backup/<job id>/<image>".
std::string refresh_backup_text(std::string_view job_id, std::string_view image);
std::filesystem::path refresh_work_dir(const std::filesystem::path& docs_root, std::string_view job_id);
std::filesystem::path refresh_backup_dir(const std::filesystem::path& docs_root, std::string_view job_id);

// Version 1, the current time, both document counts from the items.
ScreenshotRefreshCheckpoint new_refresh_checkpoint(std::string job_id, std::string target_language,
                                                   std::vector<ScreenshotRefreshCheckpointItem> items,
                                                   std::string stage);
// Nothing when missing, a link, over 16 MiB, unreadable, invalid or without items.
std::optional<ScreenshotRefreshCheckpoint> read_refresh_checkpoint(const std::filesystem::path& backup_folder);
// Creates the folder; one writer per folder at a time (under the state's
// checkpoint lock of the folder), each with its own temporary file, so no
// reader ever meets a half-written checkpoint. Throws 500 "internal.error".
void write_refresh_checkpoint(const AppState& state, const std::filesystem::path& backup_folder,
                              const ScreenshotRefreshCheckpoint& checkpoint);
// The progress file; nothing when it is missing, a link, a folder, over
// 1 MiB, unreadable or invalid.
std::optional<RefreshProgress> read_small_json_file(const std::filesystem::path& path);

// The bytes of a regular file, opened without following a link at any
// component below `root` (the final name included); nothing when the file is
// missing, reached through a link, not regular or over `max_bytes`.
std::optional<std::string> read_file_below(const std::filesystem::path& root, const std::filesystem::path& path,
                                           std::size_t max_bytes);

// True when the existing `path` below `root` is reached through no link:
// it resolves to the root's own resolved folder joined with its relative path.
bool reached_without_links(const std::filesystem::path& root, const std::filesystem::path& path);
// Creates `folder` below `root` unless its nearest existing ancestor is
// reached through a link; false (nothing created) then, or on failure.
bool create_folders_inside(const std::filesystem::path& root, const std::filesystem::path& folder);

}  // namespace qorva::screenshot_refresh
