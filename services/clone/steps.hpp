// A clone job's steps: the seven stages in the order they run, their stored
// text and what is read from it (the resume plan, the steps of a job that
// ended early), the language rule, and the Markdown census of a docs tree.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "realtime/localized_message.hpp"

namespace qorva {

struct CloneStepView {
    std::string id;
    std::string status;
    std::optional<std::string> detail;  // left out when absent
};

// The stored form: "id", "status" and "detail" when there is one.
Json to_json(const CloneStepView& view);
// The form the interface reads: the stored one with "detailI18n", the
// detail by code and values, when it is one of the pipeline's own notes.
Json clone_step_view_json(const CloneStepView& view);
// The code of one of the pipeline's notes ("no docs directory",
// "3 markdown files", "1 website, 2 blog articles", "4 website assets",
// "2/5", a translation refused, the new product's name or folder taken),
// with its English text as the fallback; none for any other text.
std::optional<LocalizedMessage> clone_step_detail_message(std::string_view detail);

// Why the new product cannot be made, with what the writer can do: its
// name taken by a live product, its docs folder already there, or both (at
// least one is given). clone_step_detail_message words it by its parts.
std::string clone_target_taken_reason(const std::optional<std::string>& taken_name,
                                      const std::optional<std::string>& existing_folder);

// The stages in the order they run; they are also the step ids.
inline constexpr std::array<std::string_view, 7> kCloneStages = {
    "preparing", "copyingDocs", "translatingDocs", "copyingSite", "translatingSite", "copyingAssets", "creatingProject"};

std::vector<CloneStepView> pending_clone_steps();
std::vector<CloneStepView> succeeded_clone_steps();

// Reads steps_json; 500 "internal.error" (logged) when it is not a list of steps.
std::vector<CloneStepView> parse_clone_steps(std::string_view text);
// As parse_clone_steps, but a text that does not read gives the pending steps
// (the failure is logged): a job's view still shows the job.
std::vector<CloneStepView> readable_clone_steps(std::string_view text);
// Compact: {"id":…,"status":…[,"detail":…]} per step.
std::string clone_steps_json(const std::vector<CloneStepView>& steps);

struct CloneResumePlan {
    std::vector<CloneStepView> steps;
    std::string stage;
};
// Restarts at the first step not succeeded or skipped, and never later than
// "copyingSite" (the site content is held in memory only).
CloneResumePlan resume_clone_steps(std::string_view text);
// Running steps become "failed", pending ones "skipped". A failed step
// shows `reason` as its detail when there is one: what the user can act on.
std::vector<CloneStepView> mark_clone_steps_failed(std::string_view text,
                                                   const std::optional<std::string>& reason = std::nullopt);

struct CloneLanguages {
    std::string source;
    std::string target;
};
// 400 "clone.targetLanguageInvalid" or "clone.sameLanguage".
CloneLanguages resolve_clone_languages(std::string_view document_language,
                                       const std::optional<std::string>& requested_target);

// The "en"/"cn" folder beside `docs_path` for `language`.
std::filesystem::path language_docs_dir(const std::filesystem::path& docs_path, std::string_view language);

// Every "*.md" below `folder`, passing over entries named ".*" or "history".
// Throws 500 "internal.error" on a listing failure; a missing folder gives none.
void collect_markdown_files(const std::filesystem::path& folder, std::vector<std::filesystem::path>& out);
std::size_t count_markdown_files(const std::filesystem::path& folder);

}  // namespace qorva
