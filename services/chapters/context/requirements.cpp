#include "services/chapters/context/requirements.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text.hpp"

namespace qorva::chapters {

std::vector<RelatedRequirement> select_linked_requirements(const std::vector<RequirementItem>& items,
                                                           const std::vector<std::int64_t>& linked_ids) {
    const std::unordered_set<std::int64_t> linked(linked_ids.begin(), linked_ids.end());
    std::vector<const RequirementItem*> kept;
    for (const auto& item : items) {
        if (linked.contains(item.id)) kept.push_back(&item);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const RequirementItem* a, const RequirementItem* b) {
        if (a->source_path != b->source_path) return a->source_path < b->source_path;
        return a->section_index < b->section_index;
    });
    std::vector<RelatedRequirement> out;
    out.reserve(kept.size());
    for (const auto* item : kept) {
        out.push_back({item->title, item->body, item->source_path, item->source_url, item->line_start, item->line_end});
    }
    return out;
}

std::string format_related_requirements(const std::vector<RelatedRequirement>& requirements) {
    if (requirements.empty()) return "No directly linked requirement items were found.";
    std::string text;
    for (const auto& item : requirements) {
        text += "### " + item.title + "\n";
        text += "Source: " + item.source_path + ":" + std::to_string(item.start_line) + "-" +
                std::to_string(item.end_line) + "\n";
        if (item.url) text += "URL: " + *item.url + "\n";
        text += "\n";
        text += trim_white_space(item.content);
        text += "\n\n";
    }
    const auto kept = trim_white_space(text);
    // Only the end is trimmed: the text starts with "### ".
    text.resize(static_cast<std::size_t>(kept.data() - text.data()) + kept.size());
    return text;
}

}  // namespace qorva::chapters
