// A product's documentation rendered into a static site by our runner, with
// the checks around it (language, theme, docs tree, runner) and the
// language links added to the pages afterwards.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/product.hpp"
#include "services/docs_export/jobs.hpp"
#include "services/docs_export/runner_call.hpp"
#include "services/language_alternate/language_link.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva {
struct AppState;
namespace docs_store {
struct ProjectDocsPaths;
}
}  // namespace qorva

namespace qorva::docs_export {

// How long the docs folder may go without answering while an export reads
// it, before the export fails 504 "docs.folderNotAnswering". The tests
// shorten it with QORVA_TEST_TIMEOUTS_MS ("folder=<ms>").
inline constexpr std::chrono::milliseconds kDocsFolderQuietLimit{20'000};
std::chrono::milliseconds docs_folder_quiet_limit();

struct RenderRequest {
    std::int64_t product_id = 0;
    // Settled options (settings_for).
    std::string language;
    std::string theme;
    std::string base_path;
    std::optional<std::string> home_href;
    std::filesystem::path out_dir;
    // Where the docs folder is copied (see copy_docs_source) for the runner,
    // which reads that copy only: never beside or below `out_dir`.
    std::filesystem::path source_copy;
    DocsExportProgress progress;  // no service: no reports
    std::function<bool()> stopped;
    std::chrono::milliseconds timeout = kRunnerReplyTimeout;
    // The longest the docs folder may go without answering while it is
    // read (see run_in_folder_lane).
    std::chrono::milliseconds folder_quiet_limit = docs_folder_quiet_limit();
};

struct RenderResult {
    db::ProductRow product;
    LanguageLink alternate;
};

// Throws ApiError (see the codes of each step in render.cpp).
RenderResult render_docs_with_runner(const AppState& state, const RenderRequest& request);

// The live product row; 404 "product.notFound", 500 on database failure.
db::ProductRow load_export_product(const AppState& state, std::int64_t product_id);

// 404 "docs.notFound" unless the root is a folder holding the regular files
// "README.md" and "_sidebar.md".
void check_docs_source(const std::filesystem::path& docs_root);

// Copies the docs folder at `docs_root` into `copy`, from the folder the walk
// opens (open_docs_folder) and through it alone: whatever that path or the
// folders below it turn into while it copies, the copy holds only files of
// the folder opened at the start, and no link, and nothing of another file
// system mounted inside it. Hidden entries and files the store is still
// writing are left out, as the site leaves them out. The reading runs in
// the lane of the folder's file system (run_in_folder_lane), after
// `before` (the docs folder's own upkeep, on the same thread), so a folder
// that stops answering holds no thread of the caller: 504
// "docs.folderNotAnswering" once it has been quiet for `wait.quiet_limit`
// or the caller's stop is asked. 400 "product.docsPathLinked" when the docs
// root is reached through a link, 404 "docs.notFound" when it is missing,
// 400 "docs.exportTooLarge" when its files hold more than an archive can
// (kArchiveMaxBytes), 400 "docs.folderTooDeep" when its folders nest deeper
// than a copy goes, 500 when it cannot be read.
void copy_docs_source(const std::filesystem::path& docs_root, const std::filesystem::path& copy,
                      const FolderWait& wait = {}, std::function<void()> before = {});

// The path as UTF-8 text; 400 "docs.invalidPath" when it is not.
std::string require_utf8_path(const std::filesystem::path& path);

// When README.md's home text is empty or still the default heading of the
// home node, makes the home chapter's body the home text. True when it did.
bool repair_docs_home_chapter(const docs_store::ProjectDocsPaths& paths);

// Adds the alternate language's link to the top navigation of every HTML
// page below `out_dir` that has none yet. Throws ApiError 500.
void inject_docs_language_links(const std::filesystem::path& out_dir, std::string_view base,
                                const LanguageLink& alternate);

// The page route of an HTML file below the output folder: "/" for the top
// "index.html", "/guide/setup/" for "guide/setup/index.html".
std::string docs_page_route(std::string_view relative_path);

// The request line sent to the runner (compact JSON).
struct RunnerRequestFields {
    std::string project_root;
    std::string source_dir;
    std::string out_dir;
    std::string name;
    std::string title;
    std::string base;
    std::string lang;
    std::string document_languages;
    Json blog_articles = Json::array();
    std::string default_theme;
    std::optional<std::string> home_href;
    std::optional<std::string> icon_data_url;
};
std::string docs_runner_request_line(const RunnerRequestFields& fields);

}  // namespace qorva::docs_export
