/*
 * Lists, searches and reads the Markdown files below a project root. Listing resolves the scope,
 * walks the folder and cuts each readable file into sections; searching runs that listing first,
 * then reads the files again to score each section; a range read goes straight to one file. They
 * share the same file reading and line splitting, so the line numbers from a listing or a search
 * can be passed to a range read. A file that cannot be read is passed over by listing and
 * searching but is an error for a range read.
 */
#include "services/source_sessions/local_spec_reader.hpp"

#include <algorithm>
#include <cwctype>
#include <system_error>

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include "project_folder/doc_paths.hpp"
#include "project_folder/sdd_sources.hpp"
#include "core/text.hpp"
#include "formats/document_text.hpp"
#include "formats/markdown_sections.hpp"
#include "formats/text_encoding.hpp"

namespace qorva::source_sessions {
namespace fs = std::filesystem;
namespace {

using Kind = SpecSourceError::Kind;

// Does not return, so code after a failed check may use the checked value without testing it
// again.
[[noreturn]] void fail(Kind kind, std::string detail) { throw SpecSourceError(kind, std::move(detail)); }

// Applies to files and folders alike and compares exact case: "build" is passed over, "Build" is
// walked.
bool is_skipped_entry(const std::string& name) {
    return name.empty() || name.front() == '.' || name == "dist" || name == "build" || name == "target" ||
           name == "node_modules";
}

bool is_markdown_file(const fs::path& file) {
    const auto extension = text::ascii_lower(file.extension().string());
    return extension == ".md" || extension == ".markdown";
}

// Adds files in the order the directory yields them, which is unspecified, so a caller that needs
// a fixed order must sort. One unreadable folder ends the whole walk with an error.
void walk(const fs::path& folder, std::vector<fs::path>& out) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) fail(Kind::Failed, error.message());
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) fail(Kind::Failed, error.message());
        const auto& entry = *entries;
        if (is_skipped_entry(entry.path().filename().string())) continue;
        std::error_code kind_error;
        // Looks at the entry itself and not at a link's target. Passing over links keeps the
        // recursion from running in circles or leaving the folder.
        const auto status = entry.symlink_status(kind_error);
        if (kind_error) fail(Kind::Failed, kind_error.message());
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            walk(entry.path(), out);
        } else if (is_markdown_file(entry.path())) {
            out.push_back(entry.path());
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops before its
    // own check runs; without this test a partial list would pass as complete.
    if (error) fail(Kind::Failed, error.message());
}

// Case folding for search: each character's simple lower-case mapping, so
// "Login" finds "LOGIN" in any script that has case.
std::string fold_case(std::string_view text) {
    // Created on the first call and kept for the life of the process. Where the locale is not
    // available, only A to Z are folded.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return text::ascii_lower(text);
    std::string out;
    out.reserve(text.size());
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        char32_t c = reader.next();
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            continue;
        }
        text::append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)));
    }
    return out;
}

// Counts matches that do not overlap: "aa" occurs twice in "aaaa". The term must not be empty, or
// the search would never move forward.
std::size_t count_occurrences(std::string_view haystack, std::string_view term) {
    std::size_t count = 0;
    for (auto at = haystack.find(term); at != std::string_view::npos; at = haystack.find(term, at + term.size())) {
        ++count;
    }
    return count;
}

// Takes the zero-based lines from `first` up to but not including `last`, which must not pass the
// number of lines. Lines are joined with a plain "\n", with none after the last one.
std::string join_lines(const std::vector<std::string_view>& lines, std::size_t first, std::size_t last) {
    std::string out;
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) out += '\n';
        out += lines[i];
    }
    return out;
}

// The index counts from zero, so the heading's line number is index + 1.
struct Heading {
    std::size_t index;
    std::string text;
};

// Expects a line already trimmed at the front. "## Setup ##" gives "Setup", "#Setup" counts as
// well since no space is required, and a line of "#" alone is no heading.
std::optional<std::string> heading_text(std::string_view line) {
    std::size_t level = 0;
    while (level < line.size() && line[level] == '#') ++level;
    if (level == 0 || level > 3) return std::nullopt;  // levels 4 to 6 stay ordinary lines
    std::string_view rest = trim_white_space(line.substr(level));
    while (!rest.empty() && rest.back() == '#') rest.remove_suffix(1);
    rest = trim_white_space(rest);
    if (rest.empty()) return std::nullopt;
    return std::string(rest);
}

bool is_inside(const fs::path& root, const fs::path& candidate) { return strip_path_prefix(root, candidate).has_value(); }

// The root is resolved so that it can be compared as a prefix with other resolved paths. A root
// that cannot be resolved is Failed, while a bad scope or path below it is InvalidPath.
fs::path canonical_root(const fs::path& root) {
    std::error_code error;
    auto canonical = fs::canonical(root, error);
    if (error) fail(Kind::Failed, error.message());
    return canonical;
}

}  // namespace

std::optional<std::string> read_small_text_file(const fs::path& file) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_NONBLOCK
    // keeps it from waiting on a pipe that has no writer.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    std::string bytes;
    // Checks the opened descriptor and not the path, so type and size belong to the very file that
    // is read below.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<std::uintmax_t>(info.st_size) <= kLocalSpecFileLimit;
    if (ok) {
        // One byte more than the limit tells a file that grew since fstat.
        bytes.resize(kLocalSpecFileLimit + 1);
        std::size_t filled = 0;
        while (filled < bytes.size()) {
            const auto got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            // A read interrupted by a signal is tried again; a result of zero is the end of the
            // file and leaves `ok` as it was.
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) ok = false;
            if (got <= 0) break;
            filled += static_cast<std::size_t>(got);
        }
        bytes.resize(filled);
        ok = ok && filled <= kLocalSpecFileLimit;
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    if (is_valid_utf8(bytes)) return bytes;
    // As the requirement material reads it (formats/text_encoding.hpp).
    // Each encoding keeps the line breaks where they were, so the line
    // numbers of the text are the file's own.
    try {
        return decode_document_text(bytes);
    } catch (const DocumentTextError&) {
        return std::nullopt;
    }
}

// The lines are views into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b", and an
// empty text gives no lines at all.
std::vector<std::string_view> split_text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // A "\r" at the end of a last line that has no "\n" is kept as part of the text.
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

std::uint64_t estimate_tokens(std::string_view text) {
    return std::max<std::uint64_t>(text::scalar_count(text) / 3, 1);
}

std::vector<fs::path> collect_spec_markdown_files(const fs::path& folder) {
    std::vector<fs::path> files;
    walk(folder, files);
    return files;
}

// Sections are flat: one ends at the next heading of whatever level, so a level 1 section stops at
// its first level 2 heading. The result holds at least one section, even for an empty text.
std::vector<CatalogSection> split_markdown_sections(std::string_view text, const fs::path& file) {
    const auto lines = split_text_lines(text);
    std::vector<Heading> headings;
    bool in_fence = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim_white_space(lines[i]);
        // Only leading white space counts; trimming the end too changes nothing below.
        if (line.starts_with("```")) {
            // Each fence line flips the state, so a "# install" comment inside a code block is not
            // taken for a heading. A fence left open hides the headings up to the next fence line
            // or the end of the text.
            in_fence = !in_fence;
            continue;
        }
        if (in_fence) continue;
        if (auto heading = heading_text(line)) headings.push_back({i, std::move(*heading)});
    }
    std::vector<CatalogSection> sections;
    if (headings.empty()) {
        // No "#" heading: the shared reading of Markdown may still find
        // Setext ones (a line underlined with "=" or "-").
        const auto shared = qorva::split_markdown_sections(file.generic_string(), text);
        const bool setext = std::any_of(shared.begin(), shared.end(), [&](const ProjectDocumentSection& found) {
            // A heading's own line, underlined on the next.
            if (found.line_start < 1 || found.line_start >= lines.size()) return false;
            const auto under = trim_white_space(lines[found.line_start]);
            return !under.empty() && (under.find_first_not_of('=') == std::string_view::npos ||
                                      under.find_first_not_of('-') == std::string_view::npos);
        });
        if (setext) {
            // The lines before the first heading kept stay findable, as the
            // opening of the file.
            const auto first = std::min_element(shared.begin(), shared.end(), [](const auto& a, const auto& b) {
                return a.line_start < b.line_start;
            });
            if (first != shared.end() && first->line_start > 1) {
                const auto stem = file.stem().string();
                CatalogSection opening;
                opening.heading = stem.empty() || !is_valid_utf8(stem) ? "Document" : stem;
                opening.start_line = 1;
                opening.end_line = static_cast<std::int64_t>(first->line_start) - 1;
                opening.tokens = estimate_tokens(join_lines(lines, 0, static_cast<std::size_t>(opening.end_line)));
                sections.push_back(std::move(opening));
            }
            for (const auto& found : shared) {
                CatalogSection section;
                section.heading = found.title;
                section.start_line = static_cast<std::int64_t>(std::max<std::uint64_t>(found.line_start, 1));
                section.end_line = std::max(static_cast<std::int64_t>(found.line_end), section.start_line);
                section.tokens = estimate_tokens(join_lines(lines, static_cast<std::size_t>(section.start_line - 1),
                                                            std::min(static_cast<std::size_t>(section.end_line),
                                                                     lines.size())));
                sections.push_back(std::move(section));
            }
            return sections;
        }
        const auto stem = file.stem().string();
        CatalogSection whole;
        // The file name without its extension stands in for a heading, or "Document" when that
        // name is not valid UTF-8.
        whole.heading = stem.empty() || !is_valid_utf8(stem) ? "Document" : stem;
        whole.start_line = 1;
        // An empty file still gets the range 1 to 1.
        whole.end_line = std::max<std::int64_t>(static_cast<std::int64_t>(lines.size()), 1);
        whole.tokens = estimate_tokens(text);
        sections.push_back(std::move(whole));
        return sections;
    }
    // The lines before the first heading (front matter, an opening
    // paragraph) stay findable, as the opening of the file, as the
    // requirement material keeps them.
    if (const std::size_t first = headings.front().index; first > 0 && !trim_white_space(join_lines(lines, 0, first)).empty()) {
        const auto stem = file.stem().string();
        CatalogSection opening;
        opening.heading = stem.empty() || !is_valid_utf8(stem) ? "Document" : stem;
        opening.start_line = 1;
        opening.end_line = static_cast<std::int64_t>(first);
        opening.tokens = estimate_tokens(join_lines(lines, 0, first));
        sections.push_back(std::move(opening));
    }
    for (std::size_t h = 0; h < headings.size(); ++h) {
        const std::size_t first = headings[h].index;
        const std::size_t end = h + 1 < headings.size() ? headings[h + 1].index : lines.size();
        CatalogSection section;
        section.heading = headings[h].text;
        section.start_line = static_cast<std::int64_t>(first) + 1;
        section.end_line = std::max(static_cast<std::int64_t>(end), section.start_line);
        section.tokens = estimate_tokens(join_lines(lines, first, std::max(end, first + 1)));
        sections.push_back(std::move(section));
    }
    return sections;
}

// Cuts the query at white space and folds each word as the searched text is folded, without which
// the two would not match. Repeated words are kept and weigh more than once.
std::vector<std::string> split_query_terms(std::string_view query) {
    std::vector<std::string> terms;
    std::string_view rest = query;
    while (true) {
        rest = trim_white_space(rest);
        if (rest.empty()) break;
        std::size_t end = 0;
        while (end < rest.size() && white_space_length_at(rest, end) == 0) {
            const auto lead = static_cast<unsigned char>(rest[end]);
            // Steps by whole characters, using the length the UTF-8 lead byte tells, so white
            // space is tested only where a character begins. The clamp below covers a sequence cut
            // short at the end of the query.
            end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        }
        end = std::min(end, rest.size());
        terms.push_back(fold_case(rest.substr(0, end)));
        rest.remove_prefix(end);
    }
    return terms;
}

// Ranks are capped at 1.0 by the search, so ties are common and path and start line often decide
// the order.
void order_search_hits(std::vector<SearchHit>& hits) {
    std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
        if (a.rank != b.rank) return a.rank > b.rank;
        if (a.path != b.path) return a.path < b.path;
        return a.start_line < b.start_line;
    });
}

FileCatalog local_list_spec_files(const fs::path& root, const std::string& scope) {
    const auto normalised = normalize_local_source_path(scope);
    if (!normalised) fail(Kind::InvalidPath, scope);
    const fs::path folder = root / *normalised;
    std::error_code error;
    // Tests the folder before it is resolved, so a scope that is itself a link is refused. Links
    // higher up in the path are resolved next, and the result must still lie inside the root.
    const auto status = fs::symlink_status(folder, error);
    if (error || !fs::is_directory(status)) fail(Kind::InvalidPath, *normalised);
    const auto canonical_folder = fs::canonical(folder, error);
    if (error) fail(Kind::InvalidPath, *normalised);
    const auto root_path = canonical_root(root);
    if (!is_inside(root_path, canonical_folder)) fail(Kind::InvalidPath, *normalised);

    // Walking the resolved folder gives paths that can be stripped against the resolved root.
    auto files = collect_spec_markdown_files(canonical_folder);
    std::sort(files.begin(), files.end());
    FileCatalog catalog;
    catalog.scope = scope;
    for (const auto& file : files) {
        const auto content = read_small_text_file(file);
        // A file that is too large, unreadable or in an encoding that cannot be told is left out
        // without failing the listing.
        if (!content) continue;
        const auto relative = strip_path_prefix(root_path, file);
        if (!relative) continue;
        const std::string relative_text = relative->generic_string();
        if (!is_valid_utf8(relative_text)) continue;
        catalog.files.push_back({text::backslashes_to_slashes(relative_text), split_markdown_sections(*content, file)});
    }
    return catalog;
}

std::vector<SearchHit> local_search_spec(const fs::path& root, const std::string& scope, const std::string& query) {
    const auto terms = split_query_terms(query);
    // A query of white space alone returns no hits before the scope is even checked.
    if (terms.empty()) return {};
    const auto catalog = local_list_spec_files(root, scope);
    const auto root_path = canonical_root(root);
    std::vector<SearchHit> hits;
    for (const auto& file : catalog.files) {
        const auto content = read_small_text_file(root_path / file.path);
        if (!content) continue;
        const auto lines = split_text_lines(*content);
        const auto count = static_cast<std::int64_t>(lines.size());
        for (const auto& section : file.sections) {
            const std::int64_t first = std::max<std::int64_t>(section.start_line, 1);
            // The file is read a second time here and may have become shorter since the listing,
            // so a section that now starts past the end is dropped and a later end is clamped.
            if (count < first) continue;
            const std::int64_t last = std::min(count, std::max(section.end_line, section.start_line));
            const std::string body =
                join_lines(lines, static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last));
            // The heading is put in front of the body. In a section cut at a heading the body
            // already begins with that line, so a term in the heading counts twice.
            const std::string haystack = fold_case(section.heading + "\n" + body);
            std::size_t occurrences = 0;
            for (const auto& term : terms) occurrences += count_occurrences(haystack, term);
            if (occurrences == 0) continue;
            // Three occurrences per term give the full rank: with two terms, 3 occurrences make 3
            // / 6 = 0.5, and 6 or more make 1.0. The occurrences are summed, so a section can
            // score without containing every term.
            const double rank =
                std::min(1.0, static_cast<double>(occurrences) / (3.0 * static_cast<double>(terms.size())));
            hits.push_back({file.path, section.heading, section.start_line, section.end_line, rank});
        }
    }
    order_search_hits(hits);
    return hits;
}

RangeContent local_read_spec_range(const fs::path& root, const std::string& path, std::int64_t start_line,
                                   std::int64_t end_line) {
    const auto normalised = normalize_local_source_path(path);
    if (!normalised) fail(Kind::InvalidPath, path);
    const auto root_path = canonical_root(root);
    const fs::path file = root_path / *normalised;
    std::error_code error;
    const auto status = fs::symlink_status(file, error);
    // Refuses a path whose last part is a link. Linked folders further up are resolved below and
    // must not lead out of the root.
    if (error || fs::is_directory(status) || fs::is_symlink(status)) fail(Kind::InvalidPath, path);
    const auto canonical_file = fs::canonical(file, error);
    if (error || !is_inside(root_path, canonical_file)) fail(Kind::InvalidPath, path);
    const auto content = read_small_text_file(canonical_file);
    if (!content) fail(Kind::Failed, "file is not readable UTF-8 text");

    const auto lines = split_text_lines(*content);
    const auto line_count = std::max<std::int64_t>(static_cast<std::int64_t>(lines.size()), 1);
    // Only a start past the last line is an error; an end past it is clipped. In a file of 100
    // lines, 90 to 120 returns 90 to 100 with `truncated` set, while a start of 101 fails.
    if (start_line < 1 || end_line < start_line || start_line > line_count) {
        fail(Kind::Failed, "line range is outside the document");
    }
    const std::int64_t last = std::min(line_count, end_line);
    RangeContent range;
    range.path = *normalised;
    range.start_line = start_line;
    range.end_line = last;
    range.content = join_lines(lines, static_cast<std::size_t>(start_line - 1),
                               std::min(static_cast<std::size_t>(last), lines.size()));
    range.truncated = line_count < end_line;
    range.tokens = estimate_tokens(range.content);
    return range;
}

}  // namespace qorva::source_sessions
