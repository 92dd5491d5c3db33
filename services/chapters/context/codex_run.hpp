// One read-only run of the codex agent that turns a context extraction
// prompt into the agent's raw answer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "services/docs_store/outline.hpp"

namespace qorva {
struct AppState;
class CancellationToken;
}  // namespace qorva

namespace qorva::chapters {

inline constexpr std::size_t kContextAnswerMaxBytes = 4u << 20;

// The answer text (UTF-8, at most kContextAnswerMaxBytes); none when the
// token was cancelled (the agent's whole process group is ended at once).
// Throws ApiError: the default model's errors, 502 "context.codexUnavailable",
// "context.codexFailed", "context.codexTimeout", "context.codexEmpty" (no
// answer file, or one too large or not UTF-8), "model.billingRequired", and
// the internal error for the run folder. The run folder is removed in every case.
std::optional<std::string> run_context_codex(std::string prompt, const AppState& state,
                                             const std::filesystem::path& project_root,
                                             const docs_store::OutlineNode& node, const CancellationToken& token,
                                             std::string_view cache_key);

// The trimmed standard error, else the last non-blank standard output line,
// cut to 4,000 characters with the notice.
std::string context_failure_text(std::string_view out, std::string_view err);

}  // namespace qorva::chapters
