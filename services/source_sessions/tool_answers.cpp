/*
 * Builds the JSON answer of a tool call from the session's current state. Success and failure
 * share one envelope and differ in the members added to it. The envelope copies gaps, budget and
 * coverage at the moment of the call, so changes to the session must be made before an answer is
 * built.
 */
#include "services/source_sessions/tool_answers.hpp"

namespace qorva::source_sessions {
namespace {

SortedJson envelope(const ContextSession& session, std::string_view tool, bool ok) {
    SortedJson answer = SortedJson::object();
    answer["ok"] = ok;
    answer["tool"] = tool;
    answer["sessionId"] = session.id;
    answer["sourceKind"] = spec_source_kind_name(session.source_kind);
    answer["scope"] = session.scope;
    answer["budget"] = SortedJson(budget_view(session));
    answer["gaps"] = SortedJson(gap_list(session.gaps));
    // Counts distinct files: three ranges read from two files give "files" 2 and "ranges" 3.
    std::set<std::string> files;
    for (const auto& range : session.visited_ranges) files.insert(range.read.path);
    answer["visitedSummary"] = SortedJson{{"files", files.size()}, {"ranges", session.visited_ranges.size()}};
    answer["coverage"] = session.coverage;
    return answer;
}

}  // namespace

SortedJson build_context_tool_answer(const ContextSession& session, std::string_view tool, SortedJson result,
                                     const std::vector<std::string>& call_warnings) {
    SortedJson answer = envelope(session, tool, true);
    answer["result"] = std::move(result);
    std::vector<std::string> warnings = call_warnings;
    // This call's own warnings come first, followed by those gathered over the session.
    warnings.insert(warnings.end(), session.warnings.begin(), session.warnings.end());
    answer["warnings"] = std::move(warnings);
    return answer;
}

SortedJson build_context_tool_failure(const ContextSession& session, std::string_view tool, std::string_view code,
                                      const std::string& message, SortedJson suggested) {
    SortedJson answer = envelope(session, tool, false);
    answer["code"] = code;
    answer["message"] = message;
    answer["suggested"] = std::move(suggested);
    answer["warnings"] = session.warnings;
    return answer;
}

SortedJson tool_failure_from_source_error(ContextSession& session, std::string_view tool,
                                          const SpecSourceError& error) {
    const std::string code(error.code());
    // Recorded before the answer is built, so that this failure already lists its own gap.
    add_session_gap(session, code, error.text());
    return build_context_tool_failure(session, tool, code, error.text());
}

SortedJson tool_failure_from_path_error(ContextSession& session, std::string_view tool, const SpecPathError& error) {
    if (error.kind == SpecPathError::Kind::Invalid) {
        // A malformed path says nothing about the documents, so it leaves no gap; a missing file
        // does.
        return build_context_tool_failure(session, tool, "path.invalid", "invalid path: " + error.text);
    }
    const std::string message = "file not found: " + error.text;
    add_session_gap(session, "path.notFound", message);
    return build_context_tool_failure(session, tool, "path.notFound", message);
}

}  // namespace qorva::source_sessions
