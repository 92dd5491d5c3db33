// What the user is told while the exploration agent works: each event line
// of the agent turned into a short progress note, with a flag when the
// event shows work outside the product's project, and the redaction that
// keeps secrets out of every text taken from the agent.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace qorva::exploration {

struct CodexProgressNote {
    std::string text;
    std::optional<std::string> detail;
    bool outside_project = false;
    friend bool operator==(const CodexProgressNote&, const CodexProgressNote&) = default;
};

// Where the notes of one run go; empty discards them. Must not block.
using CodexProgressSender = std::function<void(CodexProgressNote)>;
void send_progress_note(const CodexProgressSender& sender, CodexProgressNote note);

enum class AgentCommandCategory { verification, page_check, project_lookup, machine_inspection, page_or_project };

std::optional<CodexProgressNote> codex_event_progress_text(const Json& event, std::string_view project_root);
AgentCommandCategory classify_agent_command(std::string_view command, std::string_view project_root);
// An absolute path outside the root and outside the system folders.
bool is_outside_project_path(std::string_view path, std::string_view project_root);
// One line, no structured noise, redacted, at most 160 characters and "…".
std::optional<std::string> clean_progress_detail(std::string_view text);
// The value after each secret marker becomes "[已隐藏]".
std::string redact_agent_log_text(std::string_view text);
// Trimmed; more than n characters keep n and gain "…".
std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t n);
bool is_structured_agent_message(std::string_view text);

}  // namespace qorva::exploration
