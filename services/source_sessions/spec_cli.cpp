/*
 * Turns each list, search or read request into one run of an outside program and decodes its
 * stdout. spec_cli_command chooses the program, run_spec_cli runs it and sorts failures into
 * SpecSourceError kinds, and the three operations read the JSON into records, trying a second
 * shape when the first does not fit. Decoding errors leave the operations as InvalidJson, so
 * callers need not handle SpecRecordError. Nothing is kept between runs.
 */
#include "services/source_sessions/spec_cli.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "os/child_process.hpp"
#include "core/text.hpp"

namespace qorva::source_sessions {
namespace {

using Kind = SpecSourceError::Kind;

// The only variables a spec program sees; the server's keys and tokens stay home.
constexpr const char* kPassedVariables[] = {"PATH", "HOME", "LANG", "LC_ALL", "TMPDIR"};
// Compared with lowered stderr text, so each entry must be in lower case to match.
constexpr std::string_view kUsageWords[] = {"unknown command", "unrecognized", "unsupported", "invalid choice"};

std::optional<std::string> environment_text(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    // A value that is not valid UTF-8 is treated like a variable that is not set.
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

std::string exit_status_text(const process::Exit& exit) {
    if (exit.signal != 0) return "signal: " + std::to_string(exit.signal);
    return "exit code: " + std::to_string(exit.code);
}

bool has_usage_word(std::string_view error_output) {
    const std::string lowered = text::ascii_lower(error_output);
    for (const auto word : kUsageWords) {
        if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

SpecCliCommand spec_cli_command(SpecSourceKind kind, const std::filesystem::path& root) {
    SpecCliCommand command;
    const auto configured = environment_text(spec_source_kind_env(kind));
    // An unset or blank variable falls back to the kind's default name, so the program name does
    // not end up empty.
    const auto program = configured ? trimmed_non_empty(configured) : std::nullopt;
    command.program = program ? *program : std::string(spec_source_kind_program(kind));
    command.working_dir = root;
    return command;
}

Json run_spec_cli(const SpecCliCommand& command, const std::vector<std::string>& arguments) {
    process::Options options;
    // The program comes first and each argument stays an element of its own, so a query with
    // spaces or quotes is not split here.
    options.argv.push_back(command.program);
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.working_dir = command.working_dir.string();
    options.env_clear = true;
    for (const char* name : kPassedVariables) {
        if (auto value = environment_text(name)) options.env_set.emplace_back(name, std::move(*value));
    }
    options.timeout = command.timeout;
    options.term_grace = std::chrono::milliseconds(500);
    // One byte past the limit is enough to know the answer is too large.
    options.out.collect_cap = kSpecCliStdoutLimit;
    options.out.end_when_full = true;
    // Too much stderr is no error: end_when_full is set for stdout alone, and only out_truncated
    // is tested below.
    options.err.collect_cap = kSpecCliStderrLimit;

    process::Result result;
    try {
        result = process::run(std::move(options));
    } catch (const std::system_error& failure) {
        if (failure.code() == std::errc::no_such_file_or_directory) throw SpecSourceError(Kind::NotFound, command.program);
        throw SpecSourceError(Kind::Failed, failure.code().message());
    }
    // Both tests come before the exit code. A program stopped for time or size did not end by
    // itself, so its code says little, and JSON cut off at the limit would otherwise be reported
    // as invalid.
    if (result.exit.timed_out) throw SpecSourceError(Kind::Timeout);
    if (result.out_truncated) throw SpecSourceError(Kind::OutputTooLarge);
    if (result.exit.code == 0) {
        try {
            return parse_json_strict(result.out, kDefaultJsonMaxDepth, DuplicateMembers::keep_last);
        } catch (const std::exception& failure) {
            throw SpecSourceError(Kind::InvalidJson, failure.what());
        }
    }
    const std::string lossy = text::lossy(result.err);
    const std::string error_output(trim_white_space(lossy));
    // The wording of stderr picks the kind: "Unknown command 'search'" gives UnsupportedCapability
    // and "disk full" gives Failed. Blank stderr falls back to the status, as in "exit status exit
    // code: 3".
    if (has_usage_word(error_output)) throw SpecSourceError(Kind::UnsupportedCapability, error_output);
    if (!error_output.empty()) throw SpecSourceError(Kind::Failed, error_output);
    throw SpecSourceError(Kind::Failed, "exit status " + exit_status_text(result.exit));
}

FileCatalog cli_list_files(const SpecCliCommand& command, const std::string& scope) {
    const Json value = run_spec_cli(command, {"list", "--scope", scope, "--format", "json"});
    try {
        auto catalog = read_file_catalog(value);
        if (catalog.scope.empty()) catalog.scope = scope;
        return catalog;
    } catch (const SpecRecordError&) {
    }
    // The second shape is a bare array of files. It fails as a catalog because records may also
    // come as arrays, and then the first element would have to be the scope text, not a file
    // object. An empty array already passes above as a catalog without files.
    try {
        return FileCatalog{scope, read_catalog_files(value)};
    } catch (const SpecRecordError&) {
        throw SpecSourceError(Kind::InvalidJson, "expected file catalog or file array");
    }
}

std::vector<SearchHit> cli_search(const SpecCliCommand& command, const std::string& scope, const std::string& query) {
    const Json value = run_spec_cli(command, {"search", "--scope", scope, "--query", query, "--format", "json"});
    try {
        return read_search_hits(value);
    } catch (const SpecRecordError&) {
    }
    // An object with "hits" has shown which shape it means, so a fault inside is reported with its
    // own detail and not with the general message below.
    if (value.is_object() && value.contains("hits")) {
        try {
            return read_search_hits(value["hits"]);
        } catch (const SpecRecordError& failure) {
            throw SpecSourceError(Kind::InvalidJson, failure.what());
        }
    }
    throw SpecSourceError(Kind::InvalidJson, "expected search hit array or {hits}");
}

RangeContent cli_read_range(const SpecCliCommand& command, const std::string& path, std::int64_t start_line,
                            std::int64_t end_line) {
    const Json value = run_spec_cli(command, {"read", "--path", path, "--start", std::to_string(start_line), "--end",
                                              std::to_string(end_line), "--format", "json"});
    try {
        auto range = read_range_content(value);
        // The path member must be present in a range object but may be empty, which stands for the
        // path asked for.
        if (range.path.empty()) range.path = path;
        return range;
    } catch (const SpecRecordError&) {
    }
    // A bare string carries no line numbers, so the requested ones are taken over, even if the
    // text has fewer lines.
    if (value.is_string()) {
        RangeContent range;
        range.path = path;
        range.start_line = start_line;
        range.end_line = end_line;
        range.content = value.get<std::string>();
        return range;
    }
    throw SpecSourceError(Kind::InvalidJson, "expected range object or raw string");
}

}  // namespace qorva::source_sessions
