// Moving documentation of older layouts into the current one. Neither move
// ever overwrites an entry of the new layout: on a clash the new layout wins
// and the old entry stays where it is.
#pragma once

#include <functional>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qorva {
class ApiError;
struct AppState;
}  // namespace qorva

namespace qorva::docs_store {

// Merges the legacy bookkeeping folders ".history" and ".qorva" of a docs
// root into ".cache/history"; runs on every resolve, is quiet when there is
// nothing to move, and only logs its problems.
void migrate_legacy_docs_metadata(const std::filesystem::path& docs_root);

// Recursive merge of `legacy` into `canonical`: entries missing there are
// renamed in, identical files (and any "state.json" or ".DS_Store") are
// dropped, clashes stay and are logged. Returns whether everything moved.
// Throws std::filesystem::filesystem_error.
bool migrate_legacy_docs_metadata_dir(const std::filesystem::path& legacy, const std::filesystem::path& canonical);

// Moves the entries of an old "qorva-docs" folder (other than "en" and
// "cn") into its language folder. Returns the reason when nothing was moved;
// a failure half way rolls the moved entries back first.
std::optional<std::string> move_legacy_docs_into_language_dir(const std::filesystem::path& old_dir,
                                                              const std::filesystem::path& language_dir);

// Roll-back of the move: renames `moved` back, last first, ignoring
// failures, then removes the language folder when it is empty.
void restore_moved_docs_entries(const std::filesystem::path& old_dir, const std::filesystem::path& language_dir,
                                const std::vector<std::string>& moved);

struct LayoutMigrationReport {
    std::uint64_t migrated = 0;
    std::uint64_t already_configured = 0;
    // "project <id>: <reason>" per project that was not migrated.
    std::vector<std::string> conflicts;
    // Projects moved whose docs_path could not be stored while another
    // program held the database: the migration is run again once it lets go.
    std::uint64_t held = 0;
};

// Start-up move of every live project without docs_path into the language
// folder of its "qorva-docs" folder; records that folder as its docs_path.
// A project that cannot be moved is left as it was and reported. Throws the
// internal ApiError when the projects cannot be listed.
LayoutMigrationReport migrate_project_docs_layouts(const AppState& state);

// The start-up step "migrate project docs folders": runs the migration and
// logs its report or its failure. Never throws; start-up always continues.
// While another program holds the database, what it kept from being stored
// is left: the call returned runs the migration again and answers true once
// nothing is left. Nothing is returned when nothing is left.
std::function<bool()> run_project_docs_layout_migration(const AppState& state) noexcept;

// The start-up log lines of the migration (target "qorva"): the counts, and
// the conflict list when there is one.
void log_layout_migration_report(const LayoutMigrationReport& report);
// The start-up log line of a migration that failed as a whole.
void log_layout_migration_failure(const ApiError& error);

}  // namespace qorva::docs_store
