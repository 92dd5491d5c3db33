/*
 * Turns the YAML text of an exploration script into a checked ExplorationIr or a message about the
 * first problem. The text goes through line quoting, YAML loading and visit_exploration_ir; then
 * step descriptions are settled and validate_exploration_ir collects the issues.
 * read_exploration_script returns the outcome as a variant, and parse_exploration_script turns its
 * message into a thrown bad request. The validators append to one shared issue list of which only
 * the front is reported, so the order of the checks decides which problem the user sees.
 */
#include "services/exploration/ir/script.hpp"

#include <array>
#include <unordered_set>

#include "core/error.hpp"
#include "services/exploration/ir/ir_read.hpp"
#include "services/exploration/ir/text_rules.hpp"
#include "services/exploration/ir/url.hpp"

namespace qorva::exploration {
namespace {

// Doubling the quote is the only escape in a YAML single-quoted scalar: it's becomes 'it''s', and
// backslashes stay literal.
std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "''";
        else out.push_back(c);
    }
    out += "'";
    return out;
}

// YAML reserves @ and ` at the start of a plain scalar, so a parser rejects such text unless it is
// quoted.
bool starts_with_quote_trigger(std::string_view text) {
    return !text.empty() && (text.front() == '@' || text.front() == '`');
}

// Quotes a list item or mapping value that begins with a reserved character and returns other
// lines unchanged. For "  - value: @bob" the indentation is two spaces, the marker is "- " and the
// rest is "value: @bob"; the colon is found at 5 and the result is "  - value: '@bob'".
std::string quote_line(std::string_view content) {
    std::size_t indent_end = 0;
    while (indent_end < content.size() && (content[indent_end] == ' ' || content[indent_end] == '\t')) ++indent_end;
    const std::string_view indentation = content.substr(0, indent_end);
    std::string_view remainder = content.substr(indent_end);
    std::string_view marker;
    if (remainder.size() >= 2 && remainder.substr(0, 2) == "- ") {
        marker = remainder.substr(0, 2);
        remainder.remove_prefix(2);
    }
    std::string replaced;
    // Tested before the search for a colon, so "@a: b" is quoted whole instead of being split into
    // key and value.
    if (starts_with_quote_trigger(remainder)) {
        replaced = single_quoted(remainder);
    } else if (const auto colon = remainder.find(": "); colon != std::string_view::npos) {
        const std::string_view value = remainder.substr(colon + 2);
        if (!starts_with_quote_trigger(value)) return std::string(content);
        replaced = std::string(remainder.substr(0, colon)) + ": " + single_quoted(value);
    } else {
        return std::string(content);
    }
    return std::string(indentation) + std::string(marker) + replaced;
}

// Entries must be lower case, because the text is lowered before the search. A match anywhere
// counts, so "Edit the YAML file" is refused because of "yaml".
const std::array<std::string_view, 9> kCodeFragments{"{", "}", "=>", "await ", "page.", "locator:", "```", "<script", "yaml"};

bool contains_code_fragment(std::string_view text) {
    const std::string lowered = ascii_lowered(text);
    for (auto fragment : kCodeFragments) {
        if (lowered.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void add(std::vector<IrIssue>& issues, std::string path, std::string code, std::string message) {
    issues.push_back({std::move(path), std::move(code), std::move(message)});
}

// Judges the spelling alone, without touching the file system. "src/a.ts" passes; "/a", "C:a",
// "./a" and "src/../a" fail. "src/./a" and "a..b" pass, since whole components are compared and
// "." is refused only in front.
bool is_relative_source_path(std::string_view hint) {
    const std::string_view text = trimmed(hint);
    if (text.empty()) return false;
    if (text.front() == '/' || text.front() == '\\') return false;
    if (text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':') return false;
    std::size_t start = 0;
    bool first = true;
    // The bound includes size() so that a path ending in a separator yields one last empty
    // component; start then becomes size() + 1 and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view component = text.substr(start, end - start);
        if (component == "..") return false;
        if (first && component == ".") return false;
        if (!component.empty()) first = false;
        start = end + 1;
    }
    return true;
}

// Present accepts an empty or blank value, NotBlank does not; locator says whether a locator is
// mandatory.
struct ActionNeeds {
    enum class Value { NotNeeded, Present, NotBlank };
    Value value;
    bool locator;
};

// Covers only value and locator; the extra demands of Assert on expected and of Function on its
// call are checked in validate_ir_step. NotNeeded means that a value is permitted but not
// required.
ActionNeeds needs_of(IrAction action) {
    using V = ActionNeeds::Value;
    switch (action) {
    case IrAction::Navigate: return {V::NotBlank, false};
    case IrAction::Click: return {V::NotNeeded, true};
    // An empty string is a legal thing to fill in, so only an absent value is an error.
    case IrAction::Fill: return {V::Present, true};
    case IrAction::Select: return {V::NotBlank, true};
    case IrAction::Press: return {V::NotBlank, false};
    case IrAction::Scroll: return {V::NotNeeded, false};
    case IrAction::Wait: return {V::NotBlank, false};
    case IrAction::Assert: return {V::NotNeeded, true};
    case IrAction::Function: return {V::NotNeeded, false};
    }
    return {V::NotNeeded, false};
}

// Moves a script-level description into a step that lacks one. The last setup step takes it if its
// own is blank; otherwise it goes to the only blank step in setup and all scenarios. With no blank
// step, or with two or more, there is no clear place and the text is dropped.
void place_script_description(ExplorationIr& script) {
    const std::optional<std::string> description = std::move(script.description);
    // A moved-from optional still counts as holding a value, so it has to be cleared explicitly.
    script.description.reset();
    if (!description) return;
    // Applies the step rule with a throwaway list: text that would make an invalid step
    // description is dropped rather than reported.
    std::vector<IrIssue> issues;
    validate_ir_step_description("", *description, issues);
    if (!issues.empty()) return;
    const std::string text(trimmed(*description));
    if (!script.setup.empty() && is_blank(script.setup.back().description)) {
        script.setup.back().description = text;
        return;
    }
    IrStep* only = nullptr;
    std::size_t blanks = 0;
    auto visit = [&](std::vector<IrStep>& steps) {
        for (auto& step : steps) {
            if (is_blank(step.description)) {
                ++blanks;
                only = &step;
            }
        }
    };
    // No steps are added or removed from here on, so the pointer into the vector stays valid.
    visit(script.setup);
    for (auto& scenario : script.scenarios) visit(scenario.steps);
    if (blanks == 1) only->description = text;
}

std::string format_issue(const IrIssue& issue) {
    return "探索剧本校验失败（" + issue.path + "，" + issue.code + "）：" + issue.message;
}

}  // namespace

// Applies quote_line to each line and puts back its original ending, so "a\r\nb\n" keeps both
// "\r\n" and "\n". The line count does not change, which keeps line numbers in YAML errors true to
// the user's text.
std::string quote_script_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view piece = end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start + 1);
        std::string_view ending;
        if (piece.size() >= 2 && piece.substr(piece.size() - 2) == "\r\n") {
            ending = piece.substr(piece.size() - 2);
        } else if (!piece.empty() && piece.back() == '\n') {
            ending = piece.substr(piece.size() - 1);
        }
        piece.remove_suffix(ending.size());
        out += quote_line(piece);
        out += ending;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// Adds at most one issue, because the checks are chained with blankness and length first. The path
// is a prefix: "setup[0]" reports at "setup[0].description".
void validate_ir_step_description(const std::string& path, std::string_view text, std::vector<IrIssue>& issues) {
    const std::string at = path + ".description";
    if (is_blank(text) || char_count(text) > 200) {
        add(issues, at, "invalidDescription", "description 必须为 1–200 字符");
    } else if (text.find_first_of("\n\r") != std::string_view::npos) {
        add(issues, at, "multilineDescription", "description 必须是单行自然语言");
    } else if (contains_code_fragment(text)) {
        add(issues, at, "codeLikeDescription", "description 不得包含代码、locator 或 YAML 片段");
    }
}

// Checks one list of steps, either setup or those of a single scenario. The set of seen
// descriptions starts empty on each call, so the same text may appear in setup and again in a
// scenario.
void validate_ir_step(const std::string& prefix, const std::vector<IrStep>& steps, std::vector<IrIssue>& issues) {
    std::unordered_set<std::string> seen;
    for (std::size_t n = 0; n < steps.size(); ++n) {
        const IrStep& step = steps[n];
        const std::string at = prefix + "[" + std::to_string(n) + "]";
        const std::string action(to_text(step.action));
        validate_ir_step_description(at, step.description, issues);
        // Blank descriptions stay out of the set, since they were reported just above and would
        // otherwise also count as duplicates.
        if (!is_blank(step.description) && !seen.insert(step.description).second) {
            add(issues, at + ".description", "duplicateDescription", "同一个场景内步骤 description 不得重复");
        }
        if (step.source_hint && !is_relative_source_path(*step.source_hint)) {
            add(issues, at + ".sourceHint", "invalidSourceHint", "sourceHint 只能是项目内相对文件路径");
        }
        if (step.locator && is_blank(step.locator->value)) {
            add(issues, at + ".locator.value", "emptyLocator", "locator.value 不能为空");
        }
        const ActionNeeds needs = needs_of(step.action);
        // With value "" a fill passes and a press is reported; with no value at all both are
        // reported.
        const bool value_missing = (needs.value == ActionNeeds::Value::Present && !step.value) ||
                                   (needs.value == ActionNeeds::Value::NotBlank && (!step.value || is_blank(*step.value)));
        if (value_missing) add(issues, at + ".value", "missingValue", action + " 必须提供 value");
        if (needs.locator && !step.locator) add(issues, at + ".locator", "missingLocator", action + " 必须提供 locator");
        if (step.action == IrAction::Assert && (!step.expected || is_blank(*step.expected))) {
            add(issues, at + ".expected", "missingExpected", "assert 必须提供 expected");
        }
        if (step.action == IrAction::Function &&
            (!step.function_call || is_blank(step.function_call->scope) || is_blank(step.function_call->name))) {
            add(issues, at + ".functionCall", "missingFunctionCall", "function 必须提供 scope/name/arguments");
        }
        if (step.result && char_count(*step.result) > 500) {
            add(issues, at + ".result", "resultTooLong", "result 不得超过 500 字符");
        }
    }
}

std::vector<IrIssue> validate_exploration_ir(const ExplorationIr& script) {
    std::vector<IrIssue> issues;
    if (script.version != 2) add(issues, "version", "invalidVersion", "version 必须为 2");
    if (script.kind != "explorationScript") add(issues, "kind", "invalidKind", "kind 必须为 explorationScript");
    if (is_blank(script.name)) add(issues, "name", "emptyName", "name 不能为空");
    if (script.base_url && !parse_absolute_url(*script.base_url)) {
        add(issues, "baseUrl", "invalidBaseUrl", "baseUrl 必须是绝对地址");
    }
    bool any_user = false;
    for (const auto& scenario : script.scenarios) any_user = any_user || scenario.document_kind == IrDocumentKind::User;
    // An empty setup is accepted only when there are scenarios and none of them is for User. One
    // Developer scenario passes without setup; no scenarios at all gives both this issue and
    // emptyScenarios.
    if (script.setup.empty() && (script.scenarios.empty() || any_user)) {
        add(issues, "setup", "emptySetup", "setup 至少需要一个步骤");
    }
    if (script.scenarios.empty()) add(issues, "scenarios", "emptyScenarios", "scenarios 至少需要一个场景");
    validate_ir_step("setup", script.setup, issues);
    std::unordered_set<std::string> scenario_ids;
    for (std::size_t i = 0; i < script.scenarios.size(); ++i) {
        const IrScenario& scenario = script.scenarios[i];
        const std::string at = "scenarios[" + std::to_string(i) + "]";
        if (i == 0 && scenario.inherit_previous_state) {
            add(issues, at + ".inheritPreviousState", "firstScenarioCannotInherit",
                "第一个场景没有可继承的上一场景，不能设置 inheritPreviousState");
        }
        // A blank id is reported as empty and kept out of the set, so two blank ids do not also
        // count as duplicates.
        if (is_blank(scenario.scenario_id)) {
            add(issues, at + ".scenarioId", "emptyScenarioId", "scenarioId 不能为空");
        } else if (!scenario_ids.insert(scenario.scenario_id).second) {
            add(issues, at + ".scenarioId", "duplicateScenarioId", "scenarioId " + scenario.scenario_id + " 重复");
        }
        if (is_blank(scenario.title)) add(issues, at + ".title", "emptyScenarioTitle", "场景标题不能为空");
        if (scenario.steps.empty() && scenario.document_kind == IrDocumentKind::User) {
            add(issues, at + ".steps", "emptySteps", "每个场景至少需要一个步骤");
        }
        // Uniqueness applies within one scenario and to trimmed text: "Login" and " Login "
        // collide.
        std::unordered_set<std::string> surfaces;
        for (std::size_t j = 0; j < scenario.evidence_plan.size(); ++j) {
            const IrEvidenceTarget& target = scenario.evidence_plan[j];
            const std::string target_at = at + ".evidencePlan[" + std::to_string(j) + "]";
            const std::string surface(trimmed(target.surface));
            if (surface.empty() || char_count(surface) > 200) {
                add(issues, target_at + ".surface", "invalidEvidenceSurface", "evidencePlan.surface 必须为 1–200 字符");
            } else if (!surfaces.insert(surface).second) {
                add(issues, target_at + ".surface", "duplicateEvidenceSurface",
                    "evidencePlan.surface「" + surface + "」在同一个场景内重复");
            }
            for (std::size_t k = 0; k < target.notes.size(); ++k) {
                if (is_blank(target.notes[k]) || char_count(target.notes[k]) > 500) {
                    add(issues, target_at + ".notes[" + std::to_string(k) + "]", "invalidEvidenceNote",
                        "evidencePlan.notes 每条必须为 1–500 字符");
                }
            }
            if (!target.screenshot && target.notes.empty()) {
                add(issues, target_at + ".notes", "missingEvidenceNotes", "不截图的证据目标必须提供 notes");
            }
        }
        validate_ir_step(at + ".steps", scenario.steps, issues);
    }
    for (std::size_t k = 0; k < script.context_notes.size(); ++k) {
        const auto& note = script.context_notes[k];
        if (is_blank(note) || char_count(note) > 500) {
            add(issues, "contextNotes[" + std::to_string(k) + "]", "invalidContextNote", "contextNotes 每条必须为 1–500 字符");
        }
    }
    for (std::size_t k = 0; k < script.uncovered_areas.size(); ++k) {
        const auto& area = script.uncovered_areas[k];
        if (is_blank(area) || char_count(area) > 500) {
            add(issues, "uncoveredAreas[" + std::to_string(k) + "]", "invalidUncoveredArea",
                "uncoveredAreas 每条必须为 1–500 字符");
        }
    }
    return issues;
}

// Returns the script or a message ready to show. YAML and read errors become a message with line
// and column when the error carries a mark; other exceptions pass through.
std::variant<ExplorationIr, std::string> read_exploration_script(std::string_view text) {
    static const std::string kUnreadable = "探索剧本 YAML 无法解析：";
    ExplorationIr script;
    try {
        const YamlNodePtr root = load_yaml_document(quote_script_lines(text));
        script = visit_exploration_ir(*root);
    } catch (const YamlError& error) {
        if (!error.mark()) return kUnreadable + error.what();
        return kUnreadable + "第 " + std::to_string(error.mark()->line) + " 行第 " + std::to_string(error.mark()->column) +
               " 列：" + error.what();
    } catch (const IrReadError& error) {
        if (!error.mark()) return kUnreadable + error.what();
        return kUnreadable + "第 " + std::to_string(error.mark()->line) + " 行第 " + std::to_string(error.mark()->column) +
               " 列：" + error.what();
    }
    // Comes first because it chooses a step by which descriptions are blank, so it must see the
    // steps as they were read. Validation comes after the descriptions are settled, since it
    // reports blank ones.
    place_script_description(script);
    default_ir_step_description(script.setup);
    for (auto& scenario : script.scenarios) default_ir_step_description(scenario.steps);
    const auto issues = validate_exploration_ir(script);
    // The other issues are discarded here, so a script with several problems reveals them one at a
    // time.
    if (!issues.empty()) return format_issue(issues.front());
    return script;
}

ExplorationIr parse_exploration_script(std::string_view text) {
    auto result = read_exploration_script(text);
    if (auto* detail = std::get_if<std::string>(&result)) throw bad_request_with_detail("exploration.ir.invalid", *detail);
    return std::get<ExplorationIr>(std::move(result));
}

}  // namespace qorva::exploration
