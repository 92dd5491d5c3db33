// The two answer forms of every tool call on an existing session (both HTTP
// 200): success with the tool's result, or failure with a code, each with
// the session's budget, warnings, gaps, visited summary and coverage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/source_sessions/session.hpp"

namespace qorva::source_sessions {

// A file a read could not resolve: an unsafe path or a missing file.
struct SpecPathError {
    enum class Kind { Invalid, NotFound };
    Kind kind;
    std::string text;
};

// `result` has been charged already, or is free (a duplicate read).
SortedJson build_context_tool_answer(const ContextSession& session, std::string_view tool, SortedJson result,
                                     const std::vector<std::string>& call_warnings);
// `suggested` is a hint object or null.
SortedJson build_context_tool_failure(const ContextSession& session, std::string_view tool, std::string_view code,
                                      const std::string& message, SortedJson suggested = nullptr);
// Both record a gap first where the failure calls for one.
SortedJson tool_failure_from_source_error(ContextSession& session, std::string_view tool,
                                          const SpecSourceError& error);
SortedJson tool_failure_from_path_error(ContextSession& session, std::string_view tool, const SpecPathError& error);

}  // namespace qorva::source_sessions
