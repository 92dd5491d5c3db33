// The "read_range" tool: numbered lines of one spec document the session has
// already seen, at most 200 lines and 12,288 bytes per answer, remembered so
// the same lines are never fetched and charged twice.
#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "services/source_sessions/session.hpp"
#include "services/source_sessions/tool_answers.hpp"

namespace qorva::source_sessions {

inline constexpr std::int64_t kMaxRangeLines = 200;
inline constexpr std::size_t kMaxRangeBytes = 12'288;

// The canonical regular file `path` names below `root`, or why not: links
// and folders are refused and the file must stay inside the root.
std::variant<std::filesystem::path, SpecPathError> resolve_spec_file(const std::filesystem::path& root,
                                                                     const std::string& path);

// "<bytes>:<write time in ns since the epoch>", or "" when unreadable.
std::string file_version_stamp(const std::filesystem::path& file);

// The tool body; `arguments` is the request's JSON body.
SortedJson read_spec_range(ContextSession& session, const Json& arguments);

}  // namespace qorva::source_sessions
