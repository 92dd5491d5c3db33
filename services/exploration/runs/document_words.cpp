/*
 * Builds short texts in English or Chinese, chosen anew in each call from the product's document
 * languages. Every function takes its wording and punctuation from the same language check, while
 * titles, descriptions and details are inserted as given, without translation.
 */
#include "services/exploration/runs/document_words.hpp"

#include "services/products/folders/language_key.hpp"

namespace qorva::exploration {

// Any primary language other than "en" selects the Chinese wording, so a third language gets
// Chinese as well.
bool english_documentation(std::string_view document_languages) {
    return primary_document_language(document_languages) == "en";
}

std::string agent_loop_draft_summary(std::string_view node_title, std::string_view document_languages) {
    const std::string_view lead =
        english_documentation(document_languages) ? "Single-session agent exploration: " : "单会话智能探索生成：";
    return std::string(lead) + std::string(node_title);
}

std::string labelled_gap_text(std::string_view description, std::string_view reason,
                              std::string_view document_languages) {
    // The colon appears only between two non-empty parts: "No export" and "button missing" give
    // "No export: button missing". With both empty the result is empty.
    if (description.empty()) return std::string(reason);
    if (reason.empty()) return std::string(description);
    const std::string_view colon = english_documentation(document_languages) ? ": " : "：";
    return std::string(description) + std::string(colon) + std::string(reason);
}

std::string feature_removed_reason(const std::vector<std::string>& scenario_titles,
                                   std::string_view document_languages) {
    const bool english = english_documentation(document_languages);
    std::string out = english ? "Every scenario of this feature was confirmed missing from the current interface, so the "
                                "feature is marked removed as well, after the real interface. Scenarios: "
                              : "该功能下的所有场景均已确认当前 UI 未实现，因此该功能节点也已按实际 UI 标记为已移除。涉及场景：";
    bool first = true;
    // The separator goes before every title but the first. Titles Login and Logout end the English
    // text with "Login", "Logout" in quotes, and the Chinese one with 「Login」、「Logout」. An empty
    // list leaves the introduction ending at its colon.
    for (const auto& title : scenario_titles) {
        if (!first) out += english ? ", " : "、";
        first = false;
        out += english ? "\"" + title + "\"" : "「" + title + "」";
    }
    return out;
}

std::string screenshot_failed_text(bool after, std::string_view detail, std::string_view document_languages) {
    std::string_view lead;
    if (english_documentation(document_languages)) {
        // The flag only picks the wording; the detail follows the colon unchanged, even when it is
        // empty.
        lead = after ? "Screenshot after the action failed: " : "Screenshot before the action failed: ";
    } else {
        lead = after ? "执行后截图失败：" : "执行前截图失败：";
    }
    return std::string(lead) + std::string(detail);
}

}  // namespace qorva::exploration
