/*
 * Turns a stored product and the choices made for a run into what an outline agent job needs. The
 * root passes through required_project_root and then canonical_project_root, and the resulting
 * path goes into the prompt values, while the run details are built separately for the log.
 */
#include "services/outline/jobs/agent_job_common.hpp"

#include <system_error>

#include "core/error.hpp"
#include "services/agent/prompt_blocks.hpp"
#include "core/text.hpp"

namespace qorva::outline {
namespace fs = std::filesystem;

std::string required_project_root(const db::ProductRow& product) {
    // A missing root and one of blanks alone both end as an empty view and share one error.
    const auto root = product.root_path ? trim_white_space(*product.root_path) : std::string_view();
    if (root.empty()) throw bad_request("outline.projectRootRequired");
    return std::string(root);
}

fs::path canonical_project_root(const std::string& root) {
    std::error_code ec;
    auto canonical = fs::canonical(root, ec);
    // The second look at the error code comes after is_directory has run and catches a failure of
    // that check itself.
    if (ec || !fs::is_directory(canonical, ec) || ec) throw bad_request("outline.projectRootUnavailable");
    return canonical;
}

// The root is escaped rather than folded, since folding would change a path with two spaces in a
// row. Absent notes become "无", while notes given as an empty string stay empty.
TemplateValues common_prompt_values(const db::ProductRow& product, const fs::path& root, bool supplement_code,
                                    const ProjectModeDecision& decision, const std::optional<std::string>& notes) {
    // Names and paths from the user's project are held to one line each.
    return {{"PROJECT_NAME", text::fold_white_space(product.name)},
            {"PROJECT_ROOT", text::escape_control_characters(text::lossy(root.string()))},
            {"DOCUMENT_LANGUAGE", product.document_language},
            {"DOCUMENT_LANGUAGE_RULES", agent::render_language_rules_block(product.document_language)},
            {"SCAN_POLICY", supplement_code ? "supplementCode" : "default"},
            {"PROJECT_MODE", decision.project_mode},
            {"PROJECT_MODE_REASON", decision.project_mode_reason},
            {"SDD_SPEC_FILES", decision.sdd_spec_files},
            {"OUTLINE_SCAN_STRATEGY", decision.outline_scan_strategy},
            {"USER_NOTES", notes ? *notes : std::string("无")}};
}

Json common_run_details(bool supplement_code, const ProjectModeDecision& decision,
                        const std::optional<std::string>& notes) {
    Json details = Json::object();
    details["scanPolicy"] = supplement_code ? "supplementCode" : "default";
    details["projectMode"] = decision.project_mode;
    details["specFileCount"] = decision.spec_file_count;
    details["implementationScanAllowed"] = decision.implementation_scan_allowed;
    // Counts bytes, not characters: "无" is 3 in UTF-8. Absent and empty notes both give 0.
    details["userNotesLength"] = notes ? notes->size() : 0;
    return details;
}

}  // namespace qorva::outline
