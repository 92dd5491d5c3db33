// A tool call on a context session, and the two catalog tools.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"
#include "services/source_sessions/session.hpp"

namespace qorva::source_sessions {

class ContextSessionStore;

// "list_related_spec_files": one page of the scope's document catalog.
SortedJson list_related_spec_files(ContextSession& session, const Json& arguments);
// "search_spec": catalog sections matching the query's words.
SortedJson search_spec(ContextSession& session, const Json& arguments);

// Runs `tool` on the session under its lock and answers the envelope (always
// HTTP 200), or nothing when the session is unknown.
std::optional<SortedJson> context_session_tool(ContextSessionStore& store, const std::string& session_id,
                                               const std::string& tool, const Json& arguments);

}  // namespace qorva::source_sessions
