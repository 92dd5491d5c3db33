/*
 * Reads a clone job's stored steps, derives from them the list for a resume or for a failed job,
 * and writes them back as text. It also turns the notes kept in the steps into localized messages
 * by matching their exact English wording. That wording is therefore a contract with the code that
 * writes the notes: a note that no longer matches is shown only as its raw text. The language
 * choice and the walk over a docs tree stand apart from the steps and share no state with them.
 */
#include "services/clone/steps.hpp"

#include <tuple>

#include "core/error.hpp"
#include "core/text.hpp"
#include "core/view_json.hpp"
#include "services/clone/work_folder.hpp"
#include "services/products/folders/language_key.hpp"

namespace qorva {

namespace fs = std::filesystem;

namespace {

std::vector<CloneStepView> steps_with_status(std::string_view status) {
    std::vector<CloneStepView> steps;
    for (const auto stage : kCloneStages) steps.push_back({std::string(stage), std::string(status), std::nullopt});
    return steps;
}

// Ids and statuses are taken as they stand, not checked against kCloneStages. "[]" is valid and
// gives an empty list, which resume_clone_steps has to handle.
std::vector<CloneStepView> read_steps(std::string_view text) {
    const Json value = parse_json_strict(text);
    if (!value.is_array()) throw JsonShapeError("steps are not an array");
    std::vector<CloneStepView> steps;
    for (const auto& item : value) {
        const RecordReader reader(item, "CloneStepView");
        CloneStepView step;
        step.id = reader.required<std::string>("id");
        step.status = reader.required<std::string>("status");
        step.detail = reader.optional<std::string>("detail");
        steps.push_back(std::move(step));
    }
    return steps;
}

}  // namespace

Json to_json(const CloneStepView& v) {
    Json out{{"id", v.id}, {"status", v.status}};
    put_present(out, "detail", v.detail);
    return out;
}

namespace {


// The number before `suffix` when the text is exactly "<digits><suffix>".
std::optional<std::string_view> count_before(std::string_view note, std::string_view suffix) {
    // "3 markdown files" gives "3"; "three markdown files" gives none. The result is a view into
    // `note` and is valid only as long as that text.
    if (!note.ends_with(suffix)) return std::nullopt;
    const auto count = note.substr(0, note.size() - suffix.size());
    if (!text::is_decimal_digits(count)) return std::nullopt;
    return count;
}

// The key is completed here: "noSiteContent" becomes "server.clone.noSiteContent". The fallback is
// the English text that goes with the code.
LocalizedMessage step_message(std::string_view key, std::string fallback,
                              std::initializer_list<std::pair<std::string_view, std::string_view>> params = {}) {
    auto message = localized_message_new("server.clone." + std::string(key));
    for (const auto& [name, value] : params) message = localized_message_param(std::move(message), std::string(name), std::string(value));
    return localized_message_fallback(std::move(message), std::move(fallback));
}

// The translator's refusals of a translation, which a failed step keeps as
// its note: "the translation changed <path> (<rule>)" and three of its own.
std::optional<LocalizedMessage> refusal_message(std::string_view detail) {
    // Each refusal uses the whole original note as its fallback, so no detail is lost where the
    // code has no translation.
    const auto refusal = [&](std::string_view key, std::initializer_list<std::pair<std::string_view, std::string_view>> params = {}) {
        return step_message("refused." + std::string(key), std::string(detail), params);
    };
    using Params = std::initializer_list<std::pair<std::string_view, std::string_view>>;
    if (detail == "the node list came back with other ids, another length or a blank title") return refusal("nodeList");
    if (detail == "the translated title is blank") return refusal("titleBlank");
    if (detail == "the translated body is blank") return refusal("bodyBlank");
    static constexpr std::string_view kLead = "the translation changed ";
    if (!detail.starts_with(kLead) || !detail.ends_with(")")) return std::nullopt;
    // The last " (" is taken, so a path that itself contains " (" stays whole. The second check
    // covers a note without a path: in "the translation changed (x)" the match starts at 23,
    // inside the 24 characters of the lead, and the subtraction below would wrap around.
    const auto open = detail.rfind(" (");
    if (open == std::string_view::npos || open < kLead.size()) return std::nullopt;
    const auto path = detail.substr(kLead.size(), open - kLead.size());
    // Skips the two characters of " (" and drops the closing ")". For "the translation changed a.b
    // (it must be kept)", 45 characters long with `open` at 27, this takes 45 - 27 - 3 = 15
    // characters: "it must be kept".
    const auto rule = detail.substr(open + 2, detail.size() - open - 3);
    static constexpr std::pair<std::string_view, std::string_view> kRules[] = {
        {"it must stay unchanged", "unchanged"},
        {"it must stay a text", "text"},
        {"it may not be blank", "blank"},
        {"it must be kept", "kept"},
        {"it must keep its code fences, links and images", "markup"},
        {"an address or identifier must stay unchanged", "address"},
    };
    // The whole value has no path to name: its own code, without one.
    const bool whole = path == "the whole value";
    // Picks the code with or without a path: the rule "kept" gives "refused.keptWhole" for the
    // whole value, and otherwise "refused.kept" with the parameter "path".
    const auto named = [&](std::string_view key, Params count) {
        if (whole) return refusal(std::string(key) + "Whole", count);
        auto message = refusal(key, count);
        return localized_message_param(std::move(message), "path", std::string(path));
    };
    for (const auto& [words, key] : kRules) {
        if (rule == words) return named(key, {});
    }
    // These two rules carry a number, so they are matched around it: "it must stay an object of 4
    // members" gives "4". The array rule has no closing words, so there the digit check alone
    // decides where the match ends.
    for (const auto& [prefix, suffix, key] : {std::tuple<std::string_view, std::string_view, std::string_view>{
                                                  "it must stay an array of ", "", "array"},
                                              {"it must stay an object of ", " members", "object"}}) {
        if (!rule.starts_with(prefix) || !rule.ends_with(suffix)) continue;
        const auto count = rule.substr(prefix.size(), rule.size() - prefix.size() - suffix.size());
        if (text::is_decimal_digits(count)) return named(key, {{"count", count}});
    }
    // An unknown rule gives no message rather than a wrong one.
    return std::nullopt;
}

// These pieces are used both to write the reason and to take it apart again, so the two cannot
// drift apart. Rewording them still affects stored jobs: reasons saved with the old words are no
// longer recognised.
constexpr std::string_view kNameLead = "the copy's name \"";
constexpr std::string_view kNameTail = "\" is taken by another product: rename that product or this one";
constexpr std::string_view kFolderLead = "the folder ";
constexpr std::string_view kFolderTail = " already exists: move it away (or rename it)";
constexpr std::string_view kPartsBetween = "; ";
constexpr std::string_view kTakenTail = ", then start a new copy";

// clone_target_taken_reason's text, by its parts: "targetTaken.name",
// ".folder" or ".both", with the name and the folder.
std::optional<LocalizedMessage> target_taken_message(std::string_view detail) {
    // Takes the closing words off first, then reads the name part and the folder part from the
    // front, the order in which clone_target_taken_reason joins them.
    if (!detail.ends_with(kTakenTail)) return std::nullopt;
    std::string_view rest = detail.substr(0, detail.size() - kTakenTail.size());
    std::optional<std::string_view> name;
    if (rest.starts_with(kNameLead)) {
        // The name ends at the full closing phrase, not at the next quote, so a product name with
        // quotes in it is read whole.
        const auto end = rest.find(kNameTail, kNameLead.size());
        if (end == std::string_view::npos) return std::nullopt;
        name = rest.substr(kNameLead.size(), end - kNameLead.size());
        rest.remove_prefix(end + kNameTail.size());
        // After the name only "; " and a folder part may follow; other text means the note is not
        // one of ours.
        if (!rest.empty()) {
            if (!rest.starts_with(kPartsBetween)) return std::nullopt;
            rest.remove_prefix(kPartsBetween.size());
        }
    }
    std::optional<std::string_view> folder;
    if (!rest.empty()) {
        if (!rest.starts_with(kFolderLead) || !rest.ends_with(kFolderTail)) return std::nullopt;
        folder = rest.substr(kFolderLead.size(), rest.size() - kFolderLead.size() - kFolderTail.size());
        if (folder->empty()) return std::nullopt;
    }
    const std::string fallback(detail);
    if (name && folder) return step_message("targetTaken.both", fallback, {{"name", *name}, {"folder", *folder}});
    if (name) return step_message("targetTaken.name", fallback, {{"name", *name}});
    if (folder) return step_message("targetTaken.folder", fallback, {{"folder", *folder}});
    return std::nullopt;
}

}  // namespace

// A taken name and an existing folder are joined by "; " and share one ending, ", then start a new
// copy". With neither given only that ending remains, for which target_taken_message finds no
// message.
std::string clone_target_taken_reason(const std::optional<std::string>& taken_name,
                                      const std::optional<std::string>& existing_folder) {
    std::string reason;
    if (taken_name) reason = std::string(kNameLead) + *taken_name + std::string(kNameTail);
    if (existing_folder) {
        if (!reason.empty()) reason += kPartsBetween;
        reason += std::string(kFolderLead) + *existing_folder + std::string(kFolderTail);
    }
    return reason + std::string(kTakenTail);
}

// Tries the known forms one after another, and the first match wins. The loosest form, two numbers
// around a slash, comes last.
std::optional<LocalizedMessage> clone_step_detail_message(std::string_view detail) {
    if (auto refused = refusal_message(detail)) return refused;
    if (auto taken = target_taken_message(detail)) return taken;
    if (detail == "no docs directory") return step_message("noDocsDirectory", "No docs folder");
    if (detail == "no website or blog content") return step_message("noSiteContent", "No website or blog content");
    if (const auto n = count_before(detail, " markdown files")) {
        return step_message("markdownFiles", std::string(*n) + " Markdown files", {{"count", *n}});
    }
    if (const auto n = count_before(detail, " website assets")) {
        return step_message("websiteAssets", std::string(*n) + " website assets", {{"count", *n}});
    }
    static constexpr std::string_view kSites = " website, ";
    // For "1 website, 2 blog articles" the text is split after " website, ". The left part keeps
    // that suffix because count_before expects it, and the right part is "2 blog articles". Both
    // counts must be digits, or the search goes on below.
    if (const auto comma = detail.find(kSites); comma != std::string_view::npos) {
        const auto sites = count_before(detail.substr(0, comma + kSites.size()), kSites);
        const auto articles = count_before(detail.substr(comma + kSites.size()), " blog articles");
        if (sites && articles) {
            return step_message("siteCopied", std::string(detail), {{"articles", *articles}, {"websites", *sites}});
        }
    }
    // "2/5" gives done 2 and total 5. Digits are required on both sides, so an error text that
    // merely contains a path is not mistaken for progress.
    if (const auto slash = detail.find('/'); slash != std::string_view::npos) {
        const auto done = detail.substr(0, slash);
        const auto total = detail.substr(slash + 1);
        if (text::is_decimal_digits(done) && text::is_decimal_digits(total)) {
            return step_message("filesTranslated", std::string(detail), {{"done", done}, {"total", total}});
        }
    }
    return std::nullopt;
}

Json clone_step_view_json(const CloneStepView& view) {
    Json out = to_json(view);
    if (view.detail) {
        if (auto message = clone_step_detail_message(*view.detail)) out["detailI18n"] = to_json(*message);
    }
    return out;
}

std::vector<CloneStepView> pending_clone_steps() { return steps_with_status("pending"); }
std::vector<CloneStepView> succeeded_clone_steps() { return steps_with_status("succeeded"); }

std::vector<CloneStepView> parse_clone_steps(std::string_view text) {
    try {
        return read_steps(text);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

std::vector<CloneStepView> readable_clone_steps(std::string_view text) {
    try {
        return read_steps(text);
    } catch (const std::exception& failure) {
        (void)internal_error_from(failure);  // logged
        return pending_clone_steps();
    }
}

std::string clone_steps_json(const std::vector<CloneStepView>& steps) { return to_json_text(to_json_array(steps)); }

CloneResumePlan resume_clone_steps(std::string_view text) {
    auto steps = parse_clone_steps(text);
    // An empty list must be filled here, because `steps[restart]` below needs at least one
    // element.
    if (steps.empty()) steps = pending_clone_steps();
    // The start at 0 also serves a list with nothing left to find: a job ended before its first
    // step ran has all its steps marked "skipped" by mark_clone_steps_failed and so begins again
    // from the top.
    std::size_t restart = 0;
    bool found = false;
    for (std::size_t i = 0; i < steps.size() && !found; ++i) {
        if (steps[i].status != "skipped" && steps[i].status != "succeeded") {
            restart = i;
            found = true;
        }
    }
    // If the first six steps succeeded and "creatingProject" failed, `restart` is 6 and moves back
    // to 3, the place of "copyingSite". The docs steps 0 to 2 keep their result, while the site
    // and assets steps run again.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].id == "copyingSite" && i < restart) {
            restart = i;
            break;
        }
    }
    // Details are cleared too, or a waiting step would still show the note of its last run.
    for (std::size_t i = restart; i < steps.size(); ++i) {
        steps[i].status = "pending";
        steps[i].detail.reset();
    }
    // The id is copied before `steps` is moved into the result; afterwards the list could no
    // longer be read.
    std::string stage = steps[restart].id;
    return {std::move(steps), std::move(stage)};
}

std::vector<CloneStepView> mark_clone_steps_failed(std::string_view text, const std::optional<std::string>& reason) {
    auto steps = parse_clone_steps(text);
    for (auto& step : steps) {
        if (step.status == "running") {
            step.status = "failed";
            // Without a reason the step keeps its last detail, such as "2/5", which shows how far
            // it came. Steps that had already ended are left untouched.
            if (reason) step.detail = reason;
        } else if (step.status == "pending") {
            step.status = "skipped";
        }
    }
    return steps;
}

CloneLanguages resolve_clone_languages(std::string_view document_language,
                                       const std::optional<std::string>& requested_target) {
    std::vector<std::string> supported;
    for (const auto piece : text::split_keeping_empty(document_language, ",")) {
        const auto trimmed = trim_white_space(piece);
        // Only these exact spellings count: "EN" or "zh" is dropped, as are empty pieces between
        // commas. The order is kept, since the first one becomes the primary language.
        if (trimmed == "en" || trimmed == "zh-CN") supported.emplace_back(trimmed);
    }
    // A project that names no supported language is treated as Chinese.
    const std::string primary = supported.empty() ? "zh-CN" : supported.front();
    std::string target;
    // A blank request counts as none, and the target then becomes the language that is not the
    // primary one.
    const std::string_view requested = requested_target ? trim_white_space(*requested_target) : std::string_view{};
    if (!requested.empty()) {
        if (requested != "en" && requested != "zh-CN") throw bad_request("clone.targetLanguageInvalid");
        target = std::string(requested);
    } else {
        target = primary == "en" ? "zh-CN" : "en";
    }
    const std::string other = target == "en" ? "zh-CN" : "en";
    // With both languages at hand the source is the one that is not the target: "en,zh-CN" with
    // "en" requested gives source "zh-CN". With a single language that one is the source, so "en"
    // with "en" requested ends in the error below.
    std::string source = supported.size() >= 2 ? other : primary;
    if (source == target) throw bad_request("clone.sameLanguage");
    return {std::move(source), std::move(target)};
}

// A last folder "en" or "cn" is taken off first, so "/work/docs" and "/work/docs/en" lead to the
// same folder for a given language.
fs::path language_docs_dir(const fs::path& docs_path, std::string_view language) {
    fs::path base = docs_path;
    if (base.has_filename() && (base.filename() == "en" || base.filename() == "cn")) base = base.parent_path();
    return base / language_alternate_key(language);
}

// Appends to `out` without clearing it, and the recursion shares that list. Files found before a
// failure stay in it, which is what lets count_markdown_files return a partial count. The order is
// whatever the file system lists, so callers must not rely on it.
void collect_markdown_files(const fs::path& folder, std::vector<fs::path>& out) {
    if (!is_existing_directory(folder)) return;
    try {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || name.front() == '.' || name == "history") continue;
            if (entry.is_directory()) {
                collect_markdown_files(entry.path(), out);
            } else if (entry.path().extension() == ".md") {
                out.push_back(entry.path());
            }
        }
    } catch (const ApiError&) {
        // A failure in a subfolder was already converted there; passing it on unchanged keeps each
        // outer level from converting it again.
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

std::size_t count_markdown_files(const fs::path& folder) {
    std::vector<fs::path> files;
    try {
        collect_markdown_files(folder, files);
    } catch (const ApiError&) {
        // logged by the census; the count reached so far stands
    }
    return files.size();
}

}  // namespace qorva
