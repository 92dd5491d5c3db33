// The few texts an exploration writes into the product's documentation (a
// draft's summary, a gap with its reason, the note on a feature whose
// scenarios the real interface lacks) or tells the agent that writes it (a
// screenshot that failed): they belong to the documents, so
// they are written in the product's document language, not the server's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qorva::exploration {

// True when the primary language of `document_languages` (a product's
// comma-separated list) is English.
bool english_documentation(std::string_view document_languages);

// "单会话智能探索生成：<title>", or "Single-session agent exploration: <title>".
std::string agent_loop_draft_summary(std::string_view node_title, std::string_view document_languages);

// "<description>：<reason>" or "<description>: <reason>"; either one alone
// when the other is empty.
std::string labelled_gap_text(std::string_view description, std::string_view reason,
                              std::string_view document_languages);

// Why a feature was marked removed with all its scenarios, naming them.
std::string feature_removed_reason(const std::vector<std::string>& scenario_titles,
                                   std::string_view document_languages);

// Why the screenshot before or after an action failed, as the act answer
// tells it: "执行后截图失败：<detail>" or "Screenshot after the action failed: <detail>".
std::string screenshot_failed_text(bool after, std::string_view detail, std::string_view document_languages);

}  // namespace qorva::exploration
