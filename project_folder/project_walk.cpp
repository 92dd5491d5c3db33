/*
 * Walks a project folder depth first and sorts what it meets into documents, key files, code
 * languages and lists of what was left out. read_project_folder checks and resolves the path,
 * takes the top-level names, then starts scan_project_directory at depth 0. The recursion shares
 * one ProjectScanState, so the entry limit and the totals span the whole tree, not one folder.
 * Once the walk is done, the documents are sorted and their paths decide the project kind.
 * Failures leave as ProjectPathError, and folder_answered is called after successful file system
 * steps along the way.
 */
#include "project_folder/project_walk.hpp"

#include "project_folder/folder_lane.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "formats/document_text.hpp"
#include "project_folder/doc_paths.hpp"
#include "core/directory_listing.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTopLevelLimit = 80;
constexpr std::string_view kEntryLimitText = "项目文件数量超过扫描上限";

// Compared exactly, with case, at any depth: "src/build" is skipped but "Build" is entered. The
// root itself is not checked, so a project folder named "build" is still walked.
constexpr std::array<std::string_view, 25> kNeverEntered = {
    ".git", ".hg",  ".svn",    ".idea", ".vscode", ".next",       ".nuxt", ".venv",     "venv",
    ".tarvo", "__pycache__", "node_modules", "vendor", "Pods", "target", "build", "dist", "out",
    "obj",  "bin",  "coverage", "temp", "tmp",     "qorva-docs", "qorva-docs-dist"};

constexpr std::array<std::string_view, 13> kKeyFiles = {
    "Cargo.toml", "package.json", "pyproject.toml", "requirements.txt", "go.mod",  "pom.xml",  "build.gradle",
    "build.gradle.kts", "Makefile", "Dockerfile", "compose.yml", "compose.yaml", "docker-compose.yml"};

constexpr std::array<std::string_view, 5> kDocumentExtensions = {"md", "markdown", "txt", "pdf", "docx"};
// Documents a writer keeps beside those, in formats no reader here takes
// the text of: named as left out, so no file of the folder goes unsaid.
constexpr std::array<std::string_view, 3> kUnreadDocumentExtensions = {"doc", "odt", "rtf"};

struct LanguageExtension {
    std::string_view extension;
    std::string_view language;
};
// Each extension has one language, so "h" counts as C even in a C++ project. An extension found
// here does not make the file a document.
constexpr std::array<LanguageExtension, 39> kLanguages = {{
    {"rs", "Rust"},        {"ets", "ArkTS"},      {"ts", "TypeScript"}, {"tsx", "TypeScript"}, {"js", "JavaScript"},
    {"jsx", "JavaScript"}, {"mjs", "JavaScript"}, {"cjs", "JavaScript"}, {"py", "Python"},      {"go", "Go"},
    {"java", "Java"},      {"kt", "Kotlin"},      {"kts", "Kotlin"},     {"swift", "Swift"},    {"c", "C"},
    {"h", "C"},            {"cpp", "C++"},        {"cc", "C++"},         {"cxx", "C++"},        {"cs", "C#"},
    {"rb", "Ruby"},        {"php", "PHP"},        {"sql", "SQL"},        {"sh", "Shell"},       {"bash", "Shell"},
    {"zsh", "Shell"},      {"html", "HTML"},      {"css", "CSS"},        {"scss", "CSS"},       {"sass", "CSS"},
    {"less", "CSS"},       {"vue", "Vue"},        {"svelte", "Svelte"},  {"dart", "Dart"},      {"lua", "Lua"},
    {"scala", "Scala"},    {"ex", "Elixir"},      {"exs", "Elixir"},     {"hs", "Haskell"},
}};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The table is matched exactly, the readme prefix without regard to case: "ReadMe.md" is a key
// file, but a bare "README" is not, as the dot is required. That one goes on as a possible text
// document.
bool is_key_file(std::string_view name) {
    if (listed(kKeyFiles, name)) return true;
    return name.size() >= 7 && text::ascii_lower(name.substr(0, 7)) == "readme.";
}

std::string_view language_of(std::string_view extension) {
    if (extension.empty()) return {};
    for (const auto& entry : kLanguages) {
        if (entry.extension == extension) return entry.language;
    }
    return {};
}

// Only the generic and system categories carry operating system error numbers. A number from
// another category would mean something else, so 0 is passed instead.
[[noreturn]] void unreadable(const std::error_code& error) {
    const int number = error.category() == std::generic_category() || error.category() == std::system_category()
                           ? error.value()
                           : 0;
    throw ProjectPathError(ProjectPathErrorKind::Unreadable, error.message(), number);
}

}  // namespace

// Unreadable leaves the switch for the last return, which also covers a value outside the
// enumerators. Without a default, compilers can warn when a new kind has no case.
std::string_view project_path_error_code(ProjectPathErrorKind kind) {
    switch (kind) {
        case ProjectPathErrorKind::Required: return "project.pathRequired";
        case ProjectPathErrorKind::NotAbsolute: return "project.pathNotAbsolute";
        case ProjectPathErrorKind::NotFound: return "project.pathNotFound";
        case ProjectPathErrorKind::NotDirectory: return "project.pathNotDirectory";
        case ProjectPathErrorKind::EntryLimitExceeded: return "project.entryLimitExceeded";
        case ProjectPathErrorKind::Unreadable: break;
    }
    return "project.pathUnreadable";
}

// A folder at exactly kProjectWalkMaxDepth is still listed; one level deeper is only recorded, in
// both lists. Its caller has already added it to directory_count.
void scan_project_directory(const fs::path& folder, unsigned depth, ProjectScanState& state) {
    if (depth > kProjectWalkMaxDepth) {
        auto relative = relative_path_with_slashes(state.root, folder);
        state.unread_folders.push_back(relative);
        state.skipped.push_back({std::move(relative), "directory depth limit reached"});
        return;
    }
    std::error_code error;
    // One entry more than the walk may still meet: holding it tells that the
    // limit is passed. Which entries those are depends on their names alone.
    const auto entries = sorted_directory_entries(folder, error, kProjectWalkMaxEntries - state.entries_met + 1);
    if (error) unreadable(error);
    folder_answered();
    for (const auto& entry : entries) {
        // A nested call may have hit the limit. This check ends the loop at each level on the way
        // back up.
        if (state.entry_limit_reached) return;
        // Counted before the type is known, so links, skipped directories and special files use up
        // the limit too. The entry that brings the count exactly to the limit is still handled;
        // the next one trips it.
        if (++state.entries_met > kProjectWalkMaxEntries) {
            if (!state.stop_at_entry_limit) {
                throw ProjectPathError(ProjectPathErrorKind::EntryLimitExceeded, std::string(kEntryLimitText));
            }
            // The entry over the limit was not handled, so it is taken out of the count again.
            state.entries_met = kProjectWalkMaxEntries;
            state.entry_limit_reached = true;
            state.entry_limit_path = relative_path_with_slashes(state.root, entry.path());
            return;
        }
        const fs::path& path = entry.path();
        const std::string relative = relative_path_with_slashes(state.root, path);
        // Does not follow links, so a link pointing back to a parent folder cannot make the walk
        // loop.
        const auto status = entry.symlink_status(error);
        if (error) unreadable(error);
        folder_answered();
        if (fs::is_symlink(status)) {
            state.skipped.push_back({relative, "symbolic link skipped"});
            // Judged by the link's own name, as the target is never looked at. A link without an
            // extension is therefore listed whatever it points to.
            const auto extension = project_document_extension(path.filename().native());
            if (extension.empty() || listed(kDocumentExtensions, extension)) state.linked_documents.push_back(relative);
        } else if (fs::is_directory(status)) {
            if (listed(kNeverEntered, path.filename().native())) {
                state.skipped.push_back({relative, "generated or dependency directory skipped"});
                continue;
            }
            ++state.directory_count;
            scan_project_directory(path, depth + 1, state);
        } else if (fs::is_regular_file(status)) {
            // FIFOs, sockets and devices are passed over: they have no size to count.
            const auto bytes = entry.file_size(error);
            if (error) unreadable(error);
            folder_answered();
            // Saturates instead of wrapping: at 10 below the maximum, adding 25 gives the maximum,
            // not 14.
            state.total_bytes = bytes > UINT64_MAX - state.total_bytes ? UINT64_MAX : state.total_bytes + bytes;
            // Does not end the handling: "README.md" becomes a key file here and a document
            // further down.
            if (is_key_file(path.filename().native())) state.key_files.push_back(relative);
            auto extension = project_document_extension(relative);
            // A file whose name has no extension ("README", "NOTES") may be
            // text: its reading tells, and one that is not is named as a
            // kind not read. Key files are the build's, and one too large
            // to read is no document.
            const std::string name = path.filename().native();
            // A dot anywhere rules a name out, so ".gitignore" is not taken as text, and neither
            // is "Makefile", which is a key file.
            const bool without_extension = name.find('.') == std::string::npos && !is_key_file(name);
            if (without_extension && bytes <= kProjectDocumentMaxBytes) {
                state.documents.push_back({relative, std::string(), path, bytes});
            } else if (listed(kDocumentExtensions, extension)) {
                if (bytes > kProjectDocumentMaxBytes) {
                    state.oversized_documents.push_back(relative);
                    state.skipped.push_back({relative, "document exceeds the size limit"});
                } else {
                    state.documents.push_back({relative, std::move(extension), path, bytes});
                }
            } else if (listed(kUnreadDocumentExtensions, extension)) {
                state.unread_format_documents.push_back(relative);
                state.skipped.push_back({relative, "document format not read"});
            } else {
                const auto language = language_of(extension);
                if (!language.empty()) {
                    // Raised together with the language's own count, so the total equals the sum
                    // over the languages.
                    ++state.code_file_count;
                    ++state.languages[std::string(language)];
                }
                const bool hidden = path.filename().native().starts_with('.');
                // HTML counts as code above and is still named here as a kind not read. Hidden
                // refers to the file's own name only: ".env" is passed over, while "settings.yml"
                // inside a hidden folder is listed.
                if ((language.empty() || language == "HTML") && !hidden && !is_key_file(path.filename().native())) {
                    state.unread_kind_files.push_back(relative);
                }
            }
        }
    }
}

// With stop_at_entry_limit the walk ends quietly at the limit and returns what it met until then;
// without it, passing the limit throws. The path must be absolute once trimmed.
ProjectFolderSummary read_project_folder(std::string_view folder_text, bool stop_at_entry_limit) {
    const auto trimmed = trim_white_space(folder_text);
    if (trimmed.empty()) throw ProjectPathError(ProjectPathErrorKind::Required, "请输入项目目录");
    const fs::path given{std::string(trimmed)};
    if (!given.is_absolute()) throw ProjectPathError(ProjectPathErrorKind::NotAbsolute, {});
    std::error_code error;
    // Resolves links in the given path, so a root that is itself a link works, although links
    // inside the tree are not followed.
    const fs::path root = fs::canonical(given, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) throw ProjectPathError(ProjectPathErrorKind::NotFound, {});
        unreadable(error);
    }
    folder_answered();
    if (!fs::is_directory(root, error)) {
        // Checked first, so a failed query is reported as unreadable and not as "not a directory".
        if (error) unreadable(error);
        throw ProjectPathError(ProjectPathErrorKind::NotDirectory, {});
    }
    folder_answered();

    ProjectFolderSummary summary;
    summary.root = text::lossy(root.native());
    const auto own_name = root.filename().native();
    // The file system root "/" has an empty file name, so it gets the fallback, as does a name
    // that is not valid UTF-8.
    summary.name = own_name.empty() || !is_valid_utf8(own_name) ? "project" : own_name;
    fs::directory_iterator top(root, error);
    if (error) unreadable(error);
    // An entry of the own listing that cannot be read ends the list, not the read.
    for (fs::directory_iterator end; !error && top != end; top.increment(error)) {
        // Taken without the walk's filters: folders such as ".git" show up here though they are
        // never entered.
        summary.top_level.push_back(text::lossy(top->path().filename().native()));
    }
    folder_answered();
    std::sort(summary.top_level.begin(), summary.top_level.end());
    // Cut after sorting, so which 80 names remain does not depend on the order in which the file
    // system lists them.
    if (summary.top_level.size() > kTopLevelLimit) summary.top_level.resize(kTopLevelLimit);

    auto& scan = summary.scan;
    // Both must be set before the scan: the root is the base of every relative path, and the flag
    // decides what happens at the limit.
    scan.root = root;
    scan.stop_at_entry_limit = stop_at_entry_limit;
    scan_project_directory(root, 0, scan);
    // Path order differs from folder by folder order: if folder "a" is visited before "a.md",
    // "a/x.md" is met first, yet "a.md" sorts before it because "." comes before "/".
    std::sort(scan.documents.begin(), scan.documents.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });
    std::sort(scan.key_files.begin(), scan.key_files.end());
    // std::unique drops only adjacent duplicates, so it relies on the sort above.
    scan.key_files.erase(std::unique(scan.key_files.begin(), scan.key_files.end()), scan.key_files.end());

    std::vector<std::string> paths;
    // The walk never enters ".tarvo", so its config is looked up directly. A missing file or a
    // link does not count, and an error here is not raised.
    if (fs::is_regular_file(fs::symlink_status(root / ".tarvo" / "config.yaml", error))) {
        paths.emplace_back(".tarvo/config.yaml");
    }
    // The config path only helps to classify the project; it is not added to the documents.
    for (const auto& document : scan.documents) paths.push_back(document.path);
    summary.kind = classify_spec_path(paths).value_or(SddKind::Common);
    return summary;
}

}  // namespace qorva
