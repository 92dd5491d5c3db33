#include "services/docs_store/migration.hpp"

#include <algorithm>
#include <system_error>

#include "db/pool.hpp"
#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "services/products/folders/docs_folders.hpp"
#include "services/products/folders/language_key.hpp"
#include "services/products/folders/real_folders.hpp"
#include "core/text.hpp"

namespace qorva::docs_store {
namespace fs = std::filesystem;
namespace {

constexpr const char* kStoreLogTarget = "qorva::services::docs_store::store";

void log_store_warning(const char* message, const char* code) {
    logger(kStoreLogTarget)->warn("{} code={} description={}", message, code, message_from_code(code));
}

bool is_real_folder(const fs::file_status& status) { return status.type() == fs::file_type::directory; }
bool is_real_file(const fs::file_status& status) { return status.type() == fs::file_type::regular; }

bool same_bytes(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b)) return false;
    return read_file_bytes(a) == read_file_bytes(b);
}

// Removes a folder that holds nothing but empty folders; anything else makes
// the removal fail rather than deleting data that appeared meanwhile.
void remove_empty_tree(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory() && !entry.is_symlink()) remove_empty_tree(entry.path());
    }
    fs::remove(folder);
}

}  // namespace

bool migrate_legacy_docs_metadata_dir(const fs::path& legacy, const fs::path& canonical) {
    bool all_moved = true;
    // List first: the loop renames and deletes entries of the folder it walks.
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(legacy)) entries.push_back(entry.path());
    for (const auto& entry_path : entries) {
        const auto name = entry_path.filename();
        const auto target = canonical / name;
        const auto target_status = fs::symlink_status(target);
        if (target_status.type() == fs::file_type::not_found) {
            fs::rename(entry_path, target);
            continue;
        }
        // Symbolic links are never followed: a link is always a clash.
        const auto entry_status = fs::symlink_status(entry_path);
        if (is_real_folder(entry_status) && is_real_folder(target_status)) {
            if (!migrate_legacy_docs_metadata_dir(entry_path, target)) all_moved = false;
            continue;
        }
        if (is_real_file(entry_status) && is_real_file(target_status)) {
            if (name == "state.json" || name == ".DS_Store" || same_bytes(entry_path, target)) {
                fs::remove(entry_path);
                continue;
            }
        }
        log_store_warning("kept canonical docs metadata and left conflicting legacy entry in place",
                          "docs.legacyMetadataConflict");
        all_moved = false;
    }
    return all_moved;
}

void migrate_legacy_docs_metadata(const fs::path& docs_root) {
    for (const char* legacy_name : {".history", ".qorva"}) {
        const auto legacy = docs_root / legacy_name;
        std::error_code status_error;
        if (!is_real_folder(fs::symlink_status(legacy, status_error))) continue;
        try {
            const auto canonical = docs_root / ".cache" / "history";
            open_docs_folder(canonical, FolderMaking::make_missing);
            if (migrate_legacy_docs_metadata_dir(legacy, canonical)) remove_empty_tree(legacy);
        } catch (const std::exception&) {
            log_store_warning("failed to migrate legacy docs metadata directory", "docs.legacyMetadataMigrationFailed");
        }
    }
}

void restore_moved_docs_entries(const fs::path& old_dir, const fs::path& language_dir,
                                const std::vector<std::string>& moved) {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
        std::error_code ignored;
        fs::rename(language_dir / *it, old_dir / *it, ignored);
    }
    std::error_code ignored;
    if (fs::is_empty(language_dir, ignored) && !ignored) fs::remove(language_dir, ignored);
}

namespace {

// Made as a real folder of the project, or the reason it is not.
std::optional<std::string> make_language_dir(const fs::path& language_dir) {
    try {
        open_docs_folder(language_dir, FolderMaking::make_missing);
        return std::nullopt;
    } catch (const ApiError& error) {
        return error.code();
    }
}

}  // namespace

std::optional<std::string> move_legacy_docs_into_language_dir(const fs::path& old_dir, const fs::path& language_dir) {
    std::error_code error;
    const auto old_status = fs::status(old_dir, error);
    if (error || old_status.type() == fs::file_type::not_found) {
        return make_language_dir(language_dir);
    }
    if (!is_real_folder(old_status)) return std::string("legacy docs path is not a directory");

    std::vector<std::string> names;
    for (fs::directory_iterator it(old_dir, error), end; !error && it != end; it.increment(error)) {
        auto name = it->path().filename().native();
        // Language folders are never moved.
        if (name != "en" && name != "cn") names.push_back(std::move(name));
    }
    if (error) return error.message();
    std::sort(names.begin(), names.end());

    if (fs::symlink_status(language_dir, error).type() != fs::file_type::not_found) {
        if (names.empty()) return std::nullopt;
        return std::string("target language directory already contains files");
    }
    if (auto failed = make_language_dir(language_dir)) return failed;

    std::vector<std::string> moved;
    for (const auto& name : names) {
        std::error_code exists_error;
        const auto existing = fs::symlink_status(language_dir / name, exists_error);
        if (!exists_error && existing.type() != fs::file_type::not_found) {
            restore_moved_docs_entries(old_dir, language_dir, moved);
            return "target already contains " + name;
        }
        fs::rename(old_dir / name, language_dir / name, error);
        if (error) {
            restore_moved_docs_entries(old_dir, language_dir, moved);
            return error.message();
        }
        moved.push_back(name);
    }
    return std::nullopt;
}

LayoutMigrationReport migrate_project_docs_layouts(const AppState& state) {
    using db::ProductRow;
    std::vector<ProductRow> rows;
    try {
        auto connection = state.db->acquire();
        rows = db::select_rows<ProductRow>(*connection, "WHERE deleted = 0");
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }

    LayoutMigrationReport report;
    for (const auto& row : rows) {
        if (row.docs_path && !trim_white_space(*row.docs_path).empty()) {
            ++report.already_configured;
            continue;
        }
        const auto old_dir = managed_projects_dir(state, row.id, row.root_path) / "qorva-docs";
        const auto language_dir = old_dir / language_alternate_key_for(row.document_language);
        std::optional<std::string> reason;
        try {
            // The language folder is made only as a real folder of the project.
            open_docs_folder(language_dir);
        } catch (const ApiError& error) {
            report.conflicts.push_back("project " + std::to_string(row.id) + ": " + error.code());
            continue;
        }
        try {
            reason = move_legacy_docs_into_language_dir(old_dir, language_dir);
        } catch (const std::exception& error) {
            throw internal_error_from(error);
        }
        const auto conflict = [&](const std::string& why) {
            report.conflicts.push_back("project " + std::to_string(row.id) + ": " + why);
        };
        if (reason) {
            conflict(*reason);
            continue;
        }
        try {
            auto connection = state.db->acquire();
            // Only docs_path is written; every other column stays as stored.
            db::update_row(*connection, db::RowChange<ProductRow>::from_row(row).set(
                                            &ProductRow::docs_path, std::optional(text::lossy(language_dir.native()))));
            ++report.migrated;
        } catch (const std::exception& error) {
            if (const auto* database = dynamic_cast<const db::DbError*>(&error); database && database->is_busy()) {
                ++report.held;
                continue;
            }
            conflict(error.what());
        }
    }
    return report;
}

namespace {

// One run of the migration; false when it has to run again. A run that is
// tried again logs only how it ended, not each time the holder keeps it.
bool migrate_and_log(const AppState& state, bool first) noexcept {
    try {
        const auto report = migrate_project_docs_layouts(state);
        if (first || report.held == 0) log_layout_migration_report(report);
        if (first && report.held > 0) {
            logger("qorva")->warn("project docs layout migration deferred: the database is held by another program "
                                  "held={}",
                                  report.held);
        }
        return report.held == 0;
    } catch (const ApiError& error) {
        const bool held = error.code() == "database.busy";
        if (first || !held) log_layout_migration_failure(error);
        return !held;
    } catch (const std::exception& error) {
        log_layout_migration_failure(internal_error_from(error));
        return true;
    }
}

}  // namespace

std::function<bool()> run_project_docs_layout_migration(const AppState& state) noexcept {
    if (migrate_and_log(state, true)) return {};
    return [state] { return migrate_and_log(state, false); };
}

void log_layout_migration_report(const LayoutMigrationReport& report) {
    logger("qorva")->info("project docs layout migration complete migrated={} already_configured={} conflicts={}",
                          report.migrated, report.already_configured, report.conflicts.size());
    if (!report.conflicts.empty()) {
        logger("qorva")->warn("some project docs directories were not migrated conflicts={}",
                              to_json_text(Json(report.conflicts)));
    }
}

void log_layout_migration_failure(const ApiError& error) {
    logger("qorva")->warn("failed to migrate project docs layouts code={} description={}", error.code(), error.message());
}

}  // namespace qorva::docs_store
