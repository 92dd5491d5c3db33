/*
 * Answers a request for a span of lines of one spec document and remembers what it sent. The
 * request passes the argument, scope and discovery checks, then the file system, and only then
 * reaches the spec source, whose reply is checked again and cut to the line and byte limits. The
 * charge and the record come last, so a later request inside the same lines is answered from the
 * session. The session is changed here without a lock, so the caller must hold it exclusively.
 */
#include "services/source_sessions/read_range.hpp"

#include <algorithm>
#include <limits>
#include <system_error>

#include <sys/stat.h>

#include "core/text.hpp"
#include "services/source_sessions/budget.hpp"
#include "services/source_sessions/local_spec_reader.hpp"
#include "project_folder/doc_paths.hpp"
#include "project_folder/sdd_sources.hpp"

namespace qorva::source_sessions {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTool = "read_range";
constexpr std::string_view kDuplicateWarning = "该区间已被本会话读取，未重复调用 CLI";

// Signed overflow is undefined, so a sum past the largest 64-bit value stops at that value. A
// start line of 9223372036854775807 plus 199 thus stays 9223372036854775807. Only the upper end is
// guarded; b is expected to be zero or more.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

// Compares whole path components: with scope "specs/a", "specs/a/x.md" passes and "specs/ab.md"
// does not, because the byte after the scope must be a slash.
bool in_scope(const std::string& path, const std::string& scope) {
    return path == scope || (path.starts_with(scope) && path.size() > scope.size() && path[scope.size()] == '/');
}

// The first key's value, or the second key's when the first is absent; an
// integer that fits 64 bits, else nothing.
std::optional<std::int64_t> line_argument(const Json& arguments, const char* key, const char* second_key) {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find(key);
    if (found == arguments.end()) found = arguments.find(second_key);
    if (found == arguments.end()) return std::nullopt;
    // The unsigned test comes first because the JSON library counts unsigned values as integers
    // too, and reading one above the signed maximum as signed would give a negative line. A float
    // such as 3.0 meets neither test and gives nothing.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

// An absent, non-string or blank path gives nothing in each case, so the caller needs one refusal
// for all three.
std::optional<std::string> path_argument(const Json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    const auto found = arguments.find("path");
    if (found == arguments.end() || !found->is_string()) return std::nullopt;
    const std::string trimmed(trim_white_space(found->get_ref<const std::string&>()));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string join_first_lines(const std::vector<std::string_view>& lines, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
    // A UTF-8 continuation byte has the bits 10xxxxxx. Stepping back while the first byte left out
    // is one of them drops a character that the limit would split: with a three-byte character at
    // offsets 4 to 6 and a limit of 6, end goes 6, 5, 4.
    std::size_t end = std::min(limit, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// Reads of a file that changed since are forgotten, with the coverage they gave.
void forget_stale_reads(ContextSession& session, const std::string& path, const std::string& stamp) {
    const auto stale = [&](const VisitedRange& range) { return range.read.path == path && range.stamp != stamp; };
    if (std::none_of(session.visited_ranges.begin(), session.visited_ranges.end(), stale)) return;
    // Records hold no stamp, so they are dropped by path alone. That works because read_spec_range
    // prunes a path before adding a range to it: the ranges it keeps for one path share one stamp,
    // and if one is stale, all are.
    std::erase_if(session.read_records, [&](const ReadRecord& record) { return record.path == path; });
    // Coverage is rebuilt from the remaining records, since another file of the same class may
    // still be among them: when one tasks.md changes, "tasks" stays if a second tasks.md was read.
    session.coverage.clear();
    for (const auto& record : session.read_records) session.coverage.insert(record.document_class);
    std::erase_if(session.visited_ranges, stale);
}

// Gives back the whole earlier read, not only the lines asked for. After a read of 1 to 50, a
// request for 10 to 20 answers startLine 1 and endLine 50 with the full content, and
// requestedStartLine 10 and requestedEndLine 20. The session is const here, so a repeat is not
// charged.
SortedJson duplicate_answer(const ContextSession& session, const ReadRecord& earlier, std::int64_t start_line,
                            std::int64_t end_line) {
    SortedJson result = SortedJson::object();
    result["path"] = earlier.path;
    result["startLine"] = earlier.start_line;
    result["endLine"] = earlier.end_line;
    result["content"] = earlier.content;
    result["truncated"] = earlier.truncated;
    result["duplicate"] = true;
    result["requestedStartLine"] = start_line;
    result["requestedEndLine"] = end_line;
    return build_context_tool_answer(session, kTool, std::move(result), {std::string(kDuplicateWarning)});
}

SortedJson failure(const ContextSession& session, std::string_view code, const std::string& message,
                   SortedJson suggested = nullptr) {
    return build_context_tool_failure(session, kTool, code, message, std::move(suggested));
}

}  // namespace

std::variant<fs::path, SpecPathError> resolve_spec_file(const fs::path& root, const std::string& path) {
    using Kind = SpecPathError::Kind;
    const auto normalised = normalize_spec_path(path);
    if (!normalised) return SpecPathError{Kind::Invalid, path};
    std::error_code error;
    // The root is made canonical before joining. Otherwise a link in the root's own path would
    // make the prefix test below fail for a file that lies inside it.
    const auto canonical_root = fs::canonical(root, error);
    if (error) return SpecPathError{Kind::NotFound, root.string()};
    const fs::path joined = canonical_root / *normalised;
    // symlink_status does not follow the last component, so a link shows up as a link and not as
    // its target. Links among the parent folders are followed; the prefix test on the canonical
    // file catches one that leads outside the root.
    const auto status = fs::symlink_status(joined, error);
    if (error || !fs::exists(status)) return SpecPathError{Kind::NotFound, path};
    if (fs::is_directory(status) || fs::is_symlink(status)) return SpecPathError{Kind::Invalid, path};
    auto canonical_file = fs::canonical(joined, error);
    if (error) return SpecPathError{Kind::NotFound, path};
    if (!strip_path_prefix(canonical_root, canonical_file)) return SpecPathError{Kind::Invalid, path};
    return canonical_file;
}

std::string file_version_stamp(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return {};
    std::int64_t nanoseconds = 0;
    // A file of 120 bytes written 2 s and 5 ns after the epoch gets "120:2000000005". For times
    // before the epoch the second part stays 0, so only the size tells such versions apart.
    if (info.st_mtim.tv_sec >= 0) {
        nanoseconds = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    }
    return std::to_string(info.st_size) + ":" + std::to_string(nanoseconds);
}

SortedJson read_spec_range(ContextSession& session, const Json& arguments) {
    const auto trimmed = path_argument(arguments);
    if (!trimmed) return failure(session, "tool.invalidArguments", "path 不能为空");
    const auto normalised = normalize_spec_path(*trimmed);
    if (!normalised) return failure(session, "path.invalid", "不安全的路径：" + *trimmed);
    // From here on the normalised form is used, because scope, discovered paths and visited ranges
    // are compared as text and another spelling of the same file would miss them.
    const std::string& path = *normalised;
    if (!in_scope(path, session.scope)) return failure(session, "path.outOfScope", "路径不在当前 scope 内：" + path);
    if (!session.discovered_paths.contains(path)) {
        return failure(session, "path.notDiscovered", "只能读取 list_related_spec_files 或 search_spec 返回过的路径");
    }
    const auto start_line = line_argument(arguments, "startLine", "start_line");
    if (!start_line) return failure(session, "tool.invalidArguments", "startLine 必须是整数");
    const auto end_line = line_argument(arguments, "endLine", "end_line");
    if (!end_line) return failure(session, "tool.invalidArguments", "endLine 必须是整数");
    const std::int64_t start = *start_line;
    const std::int64_t end = *end_line;
    if (start < 1 || end < start) return failure(session, "range.invalid", "行号必须满足 1 <= startLine <= endLine");
    // Both ends count, so 1 to 200 gives 199 and passes while 1 to 201 gives 200 and is refused.
    // With 1 <= start <= end the difference cannot overflow.
    if (end - start > kMaxRangeLines - 1) {
        return failure(session, "range.tooLarge", "单次最多读取 200 行，请缩小范围",
                       SortedJson{{"maxLines", kMaxRangeLines}, {"startLine", start}});
    }

    const auto resolved = resolve_spec_file(session.project_root, path);
    if (const auto* error = std::get_if<SpecPathError>(&resolved)) {
        return tool_failure_from_path_error(session, kTool, *error);
    }
    // The stamp is taken before the content is fetched. If the file is written in between, the
    // record carries the old stamp and the next call reads again; a stamp taken afterwards could
    // mark old content as current.
    const std::string stamp = file_version_stamp(std::get<fs::path>(resolved));
    forget_stale_reads(session, path, stamp);

    bool overlap = false;
    // A request is a repeat only when a single earlier range holds all of it. After reads of 1 to
    // 10 and 11 to 20, a request for 5 to 15 goes to the source again and is marked as an overlap.
    for (const auto& range : session.visited_ranges) {
        if (range.read.path != path) continue;
        if (range.read.start_line <= start && range.read.end_line >= end) {
            return duplicate_answer(session, range.read, start, end);
        }
        overlap = overlap || (range.read.start_line <= end && range.read.end_line >= start);
    }

    RangeContent answered;
    try {
        answered = session.spec_source.read_range(path, start, end);
    } catch (const SpecSourceError& error) {
        return tool_failure_from_source_error(session, kTool, error);
    }
    // A blank path in the reply stands for the path asked for. A path that is given must normalise
    // to the same one, and it is resolved once more because the file may have vanished or become a
    // link during the read.
    const std::string reported_text = trim_white_space(answered.path).empty() ? path : answered.path;
    const auto reported = normalize_spec_path(reported_text);
    if (!reported) return failure(session, "path.invalid", "CLI 返回了不安全的路径");
    if (*reported != path || !in_scope(*reported, session.scope) ||
        std::holds_alternative<SpecPathError>(resolve_spec_file(session.project_root, *reported))) {
        return failure(session, "path.outOfScope", "CLI 返回的路径不在当前来源目录内");
    }

    PreparedRange range;
    range.path = path;
    // The requested start is kept whatever the source reports, and an end before it is raised to
    // it, so the range does not run backwards.
    range.start_line = start;
    range.end_line = std::max(answered.end_line, start);
    range.next_start_line = answered.next_start_line;
    range.truncated = answered.truncated;
    range.tokens = answered.tokens;
    range.content = std::move(answered.content);
    range.overlap = overlap;

    const auto lines = split_text_lines(range.content);
    // The source may send more lines than were asked for. With start 101 and 250 lines, the first
    // 200 are kept, the end becomes 300 and the next start 301.
    if (static_cast<std::int64_t>(lines.size()) > kMaxRangeLines) {
        range.content = join_first_lines(lines, kMaxRangeLines);
        range.end_line = saturating_add(start, kMaxRangeLines - 1);
        range.next_start_line = saturating_add(start, kMaxRangeLines);
        range.truncated = true;
    }
    // Runs after the line cut, since it derives the end from the lines still left: 30 lines from
    // start 101 give end 130 and next start 131. The end is also held to the requested one.
    if (range.content.size() > kMaxRangeBytes) {
        range.content = std::string(cut_at_boundary(range.content, kMaxRangeBytes));
        const auto kept = static_cast<std::int64_t>(split_text_lines(range.content).size());
        range.end_line = kept == 0 ? start : std::min(end, saturating_add(start, kept - 1));
        range.next_start_line = saturating_add(range.end_line, 1);
        range.truncated = true;
    }

    std::uint64_t size = 0;
    // A refusal returns before the charge and the record, so a range the caller did not get is
    // neither paid for here nor taken for a repeat later.
    if (auto refused = fit_range_result(session, range, size)) return std::move(*refused);
    add_used_chars(session, size);

    ReadRecord record{path, range.content, spec_document_class(path), start, range.end_line, range.truncated};
    session.coverage.insert(record.document_class);
    // The record is copied into the first list and moved into the second; in the opposite order
    // the copy would be made from a moved-from record.
    session.read_records.push_back(record);
    session.visited_ranges.push_back({std::move(record), stamp});
    return build_context_tool_answer(session, kTool, range_result_json(range), {});
}

}  // namespace qorva::source_sessions
