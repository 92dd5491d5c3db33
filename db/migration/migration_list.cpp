/*
 * Builds the one ordered list of migrations that apply_pending_migrations hands to
 * apply_migrations. The factories are declared here by hand, since migration.hpp does not carry
 * them, and are called in the same order inside migration_list. The runner walks the list from
 * front to back, skips entries whose name is recorded in seaql_migrations and runs up on the rest,
 * so an entry may rely on what those before it did to the schema. A recorded name that is absent
 * from the list stops start-up, apart from the retired one, so an entry that has been applied to a
 * file must keep its name.
 */
#include "db/migration/migration.hpp"

namespace qorva::db {

// A declaration alone runs nothing: a factory left out of the list below still compiles and links,
// but its migration is not applied. A factory that is called without a matching definition fails
// at link time.
Migration m20261019_000001_initial();
Migration m20261105_000001_projects();
Migration m20261106_000001_requirement_scopes();
Migration m20261106_000002_blog_articles();
Migration m20261106_000003_project_icon();
Migration m20261106_000004_project_homepage();
Migration m20261106_000005_outline_home_siblings();
Migration m20261106_000006_docs_files();
Migration m20261106_000007_authoring_agent();
Migration m20261106_000008_exploration_config();
Migration m20261108_000001_recording_compact();
Migration m20261108_000002_file_requirements();
Migration m20261110_000001_codex_staged_exploration();
Migration m20261110_000002_app_settings();
Migration m20261110_000003_stage_detail();
Migration m20261111_000001_project_management();
Migration m20261111_000002_project_requirements();
Migration m20261111_000003_project_kind_common();
Migration m20261112_000001_project_package_app_id();
Migration m20261112_000002_project_publishing_site();
Migration m20261112_000003_project_public_id();
Migration m20261112_000004_project_published_site();
Migration m20261112_000005_project_published_site_backfill();
Migration m20261113_000001_exploration_action_ledger();
Migration m20261113_000002_exploration_bridge_token();
Migration m20261113_000003_project_document_template();
Migration m20261113_000004_project_document_template_classic();
Migration m20261113_000005_project_publishing_preferences();
Migration m20261114_000001_project_website();
Migration m20261114_000002_remove_project_sdd_directory();
Migration m20261115_000001_default_model_seed();
Migration m20261115_000002_audit_columns();
Migration m20261115_000003_normalize_windows_paths();
Migration m20261115_000004_soft_delete_unique_indexes();
Migration m20261115_000005_soft_delete_partials();
Migration m20261119_000001_enabled_to_disabled();
Migration m20261120_000001_exploration_plan();
Migration m20261121_000001_scenario_terminology();
Migration m20261130_000001_project_clone_job();
Migration m20261130_000002_screenshot_refresh_job();
// Alters the tables that the two entries above create; placed before them, its ALTER TABLE would
// fail on a missing table.
Migration m20261130_000003_job_audit_columns();
Migration m20261130_000004_project_docs_path();
Migration m20261130_000005_screenshot_refresh_document_progress();
Migration m20261201_000001_project_published_domain();
Migration m20261201_000002_project_root_path_languages();
Migration m20261201_000003_project_language_alternate_url();
Migration m20261201_000004_backfill_docs_only_root_path();
Migration m20261201_000005_remove_project_publishing_language();
// Relies on m20261201_000004 having run first, because it also trims the root paths which that
// entry copied from docs_path.
Migration m20261201_000006_clone_project_root_path();
Migration m20261202_000001_project_title();

const std::vector<Migration>& migration_list() {
    // Built on the first call and kept until the program ends, so the span and the name views that
    // apply_migrations takes of it stay valid. The braces copy each Migration, so its up and down
    // must be copyable. New entries belong at the end: one slipped into the middle would run at
    // that place on a fresh file, but after the later entries on a file that already records them.
    static const std::vector<Migration> list{
        m20261019_000001_initial(),
        m20261105_000001_projects(),
        m20261106_000001_requirement_scopes(),
        m20261106_000002_blog_articles(),
        m20261106_000003_project_icon(),
        m20261106_000004_project_homepage(),
        m20261106_000005_outline_home_siblings(),
        m20261106_000006_docs_files(),
        m20261106_000007_authoring_agent(),
        m20261106_000008_exploration_config(),
        m20261108_000001_recording_compact(),
        m20261108_000002_file_requirements(),
        m20261110_000001_codex_staged_exploration(),
        m20261110_000002_app_settings(),
        m20261110_000003_stage_detail(),
        m20261111_000001_project_management(),
        m20261111_000002_project_requirements(),
        m20261111_000003_project_kind_common(),
        m20261112_000001_project_package_app_id(),
        m20261112_000002_project_publishing_site(),
        m20261112_000003_project_public_id(),
        m20261112_000004_project_published_site(),
        m20261112_000005_project_published_site_backfill(),
        m20261113_000001_exploration_action_ledger(),
        m20261113_000002_exploration_bridge_token(),
        m20261113_000003_project_document_template(),
        m20261113_000004_project_document_template_classic(),
        m20261113_000005_project_publishing_preferences(),
        m20261114_000001_project_website(),
        m20261114_000002_remove_project_sdd_directory(),
        m20261115_000001_default_model_seed(),
        m20261115_000002_audit_columns(),
        m20261115_000003_normalize_windows_paths(),
        m20261115_000004_soft_delete_unique_indexes(),
        m20261115_000005_soft_delete_partials(),
        m20261119_000001_enabled_to_disabled(),
        m20261120_000001_exploration_plan(),
        m20261121_000001_scenario_terminology(),
        m20261130_000001_project_clone_job(),
        m20261130_000002_screenshot_refresh_job(),
        m20261130_000003_job_audit_columns(),
        m20261130_000004_project_docs_path(),
        m20261130_000005_screenshot_refresh_document_progress(),
        m20261201_000001_project_published_domain(),
        m20261201_000002_project_root_path_languages(),
        m20261201_000003_project_language_alternate_url(),
        m20261201_000004_backfill_docs_only_root_path(),
        m20261201_000005_remove_project_publishing_language(),
        m20261201_000006_clone_project_root_path(),
        m20261202_000001_project_title(),
    };
    return list;
}

}  // namespace qorva::db
