// A spec tool's own program as the backend of a spec source: one run per
// operation, JSON on stdout, bounded in time and output.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/source_sessions/spec_records.hpp"

namespace qorva::source_sessions {

inline constexpr std::size_t kSpecCliStdoutLimit = 2'097'152;
inline constexpr std::size_t kSpecCliStderrLimit = 65'536;

struct SpecCliCommand {
    std::string program;  // a path or a bare name, always one word
    std::filesystem::path working_dir;
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
};

// The kind's variable (trimmed) when it names a program, else the kind's
// default name; run in `root` with a 10-second time-out.
SpecCliCommand spec_cli_command(SpecSourceKind kind, const std::filesystem::path& root);

// Runs the program with only PATH, HOME, LANG, LC_ALL and TMPDIR of the
// server's environment and answers its stdout as one JSON value. Throws
// SpecSourceError.
Json run_spec_cli(const SpecCliCommand& command, const std::vector<std::string>& arguments);

// The three operations; arguments are passed exactly as received.
FileCatalog cli_list_files(const SpecCliCommand& command, const std::string& scope);
std::vector<SearchHit> cli_search(const SpecCliCommand& command, const std::string& scope, const std::string& query);
RangeContent cli_read_range(const SpecCliCommand& command, const std::string& path, std::int64_t start_line,
                            std::int64_t end_line);

}  // namespace qorva::source_sessions
