/*
 * Builds modules, features and scenarios from requirement sections by plain text rules. Each item
 * is filed under a module name taken from its path, then under a feature named by its title, then
 * under a scenario named by the first usable line of its body. Items that agree on all three names
 * share one scenario, which collects their ids. Nested maps keyed by name do the grouping, so
 * modules and features come out sorted by name, while scenarios keep the order of the items.
 */
#include "services/extraction/rules.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "core/text.hpp"
#include "project_folder/sdd_sources.hpp"

namespace qorva::extraction {
namespace {

constexpr std::size_t kFeatureSummaryChars = 300;
// Both summaries are cut from the same body, so for a long section the scenario carries on where
// the feature summary stops.
constexpr std::size_t kScenarioSummaryChars = 1500;
constexpr std::size_t kScenarioNameChars = 120;

// Matches by prefix after lowering the case, so "zh", "zh-CN" and "ZH" all count, and every other
// value, the empty one included, gives English wording.
bool is_chinese(std::string_view language) { return text::ascii_lower(language).starts_with("zh"); }

// The last path component without its final extension; "/" and "\" both
// separate. ".notes" keeps its name; "" and a name ending in ".." have none.
std::optional<std::string_view> file_stem(std::string_view path) {
    // Tested before separators are stripped, so "docs/.." ends here, while "docs/../" is caught by
    // the ".." test on the name below.
    if (path.ends_with("..")) return std::nullopt;
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const auto slash = path.find_last_of("/\\");
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // Only the last dot counts: "spec/login.v2.md" gives "login.v2".
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return name;
    return name.substr(0, dot);
}

// A path that classifies as a plain document is named by its file stem, then by the item's own
// product name, then by the run's product name. Any other scope is named by its capability, then
// by its change label, then by its own label. Items that get the same name here end up in one
// module, even when they come from different files.
std::string module_name(const ExtractionSourceItem& item, std::string_view product_name) {
    const auto kind = classify_spec_path({item.source_path}).value_or(SddKind::Common);
    const auto scope = classify_spec_source_path(item.source_path, kind);
    if (scope.kind == SpecGroupKind::Document) {
        // A stem that is not valid UTF-8 or is only white space is passed over, since the name
        // becomes text in the result.
        if (const auto stem = file_stem(item.source_path); stem && is_valid_utf8(*stem)) {
            const auto trimmed = trim_white_space(*stem);
            if (!trimmed.empty()) return std::string(trimmed);
        }
        const auto own_product = trim_white_space(item.product_name);
        if (!own_product.empty()) return std::string(own_product);
        return std::string(product_name);
    }
    if (scope.capability) return *scope.capability;
    if (scope.change) return scope.change->label;
    return scope.label;
}

// The first line that is neither empty nor a heading, without one list
// marker and one "N. " number, cut to 120 characters.
std::optional<std::string> first_step_line(std::string_view body) {
    std::size_t start = 0;
    while (start <= body.size()) {
        const auto end = body.find('\n', start);
        std::string_view line = body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Moved on before the line is examined, so the `continue` below cannot loop on the same
        // line. After the last line it is set past the end, which stops the loop; an empty body is
        // read as one empty line and gives nothing.
        start = end == std::string_view::npos ? body.size() + 1 : end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);

        line = trim_white_space(line);
        if (line.size() >= 2 && (line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ "))) {
            line.remove_prefix(2);
        }
        if (!line.empty() && line.front() >= '0' && line.front() <= '9') {
            std::size_t digits = 0;
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
            // Digits are dropped only when ". " follows: "- 3. Open the page" becomes "Open the
            // page", while "2024 plan" and "1.5 s delay" stay whole.
            if (line.substr(digits).starts_with(". ")) line.remove_prefix(digits + 2);
        }
        line = trim_white_space(line);
        // Tested after the marker is gone, so a heading inside a list item is skipped too.
        if (line.empty() || line.starts_with('#')) continue;
        return std::string(text::scalar_prefix(line, kScenarioNameChars));
    }
    return std::nullopt;
}

// Features of one module by name, gathered across all items before any output is built.
struct ModuleEntry {
    std::map<std::string, ExtractedFeature> features;
};

}  // namespace

std::vector<ExtractedModule> extract_modules_by_rules(const std::vector<ExtractionSourceItem>& items,
                                                      std::string_view product_name, std::string_view document_language) {
    const bool chinese = is_chinese(document_language);
    std::map<std::string, ModuleEntry> modules;

    for (const auto& item : items) {
        const auto title = trim_white_space(item.title);
        const std::string feature_name = !title.empty() ? std::string(title) : chinese ? "未命名功能" : "Untitled feature";
        std::string scenario_name;
        if (auto line = first_step_line(item.body)) {
            scenario_name = std::move(*line);
        } else {
            // Reached when the body holds nothing but blank lines and headings; a section titled
            // "Login" then gets "Login main flow".
            scenario_name = (title.empty() ? std::string("Scenario") : std::string(title)) + (chinese ? " 主要流程" : " main flow");
        }
        // A body that yields no summary falls back to the feature name, and the scenario summary
        // below falls back to this one, so neither is left unset.
        const auto feature_summary =
            text::squash_whitespace_truncated(item.body, kFeatureSummaryChars).value_or(feature_name);
        const auto scenario_summary =
            text::squash_whitespace_truncated(item.body, kScenarioSummaryChars).value_or(feature_summary);

        auto& module = modules[module_name(item, product_name)];
        // The first item with a given title creates the feature and sets its summary; later ones
        // only add scenarios or ids.
        auto [found, created] = module.features.try_emplace(feature_name);
        auto& feature = found->second;
        if (created) {
            feature.name = feature_name;
            feature.summary = feature_summary;
        }
        // Names are compared exactly and only within this feature. Two "Login" sections with ids 4
        // and 9 that both begin "1. Open the page" give one scenario with ids 4 and 9 and the
        // summary of the first.
        const auto scenario = std::find_if(feature.scenarios.begin(), feature.scenarios.end(),
                                           [&](const ExtractedScenario& s) { return s.name == scenario_name; });
        if (scenario != feature.scenarios.end()) {
            auto& ids = scenario->source_item_ids;
            if (std::find(ids.begin(), ids.end(), item.id) == ids.end()) ids.push_back(item.id);
        } else {
            ExtractedScenario fresh;
            fresh.name = scenario_name;
            fresh.summary = scenario_summary;
            fresh.source_item_ids = {item.id};
            feature.scenarios.push_back(std::move(fresh));
        }
    }

    std::vector<ExtractedModule> out;
    out.reserve(modules.size());
    for (auto& [name, entry] : modules) {
        ExtractedModule module;
        module.name = name;
        const auto count = std::to_string(entry.features.size());
        module.summary = chinese ? count + " 个功能" : count + " features";
        // Moves the features out of the map, which is not read again for this module; its keys
        // stay intact, so the iteration remains valid.
        for (auto& [feature_name, feature] : entry.features) module.features.push_back(std::move(feature));
        out.push_back(std::move(module));
    }
    return out;
}

}  // namespace qorva::extraction
