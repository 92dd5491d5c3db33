#include "services/docs_export/render.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/directory_listing.hpp"
#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/view_json.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/blog_article.hpp"
#include "db/pool.hpp"
#include "services/docs_export/archive.hpp"
#include "services/docs_export/options.hpp"
#include "services/docs_store/chapters.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/migration.hpp"
#include "services/docs_store/outline.hpp"
#include "services/language_alternate/export_link.hpp"
#include "services/products/folders/real_folders.hpp"
#include "services/products/records/find_product.hpp"
#include "services/tool_setup/node_runtime.hpp"
#include "services/website/render.hpp"

namespace qorva::docs_export {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTopNavId = "id=\"qorva-docs-topnav\"";
constexpr std::string_view kAlternateMark = "data-language-alternate=";


Json blog_article_json(const db::BlogArticleRow& row) {
    Json out = Json::object();
    out["id"] = row.id;
    out["title"] = row.title;
    out["summary"] = row.summary;
    out["contentMarkdown"] = row.content_markdown;
    out["publishedAt"] = nullable(row.published_at);
    out["updatedAt"] = row.updated_at;
    return out;
}

// Newest publication first; an article without a time after all others.
Json published_blog_articles(const AppState& state, std::int64_t product_id) {
    Json articles = Json::array();
    try {
        auto connection = state.db->acquire();
        const auto rows = db::select_rows<db::BlogArticleRow>(
            *connection,
            "WHERE product_id = ? AND status = 'published' AND deleted = 0 "
            "ORDER BY published_at IS NULL, published_at DESC, id DESC",
            {db::DbValue(product_id)});
        for (const auto& row : rows) articles.push_back(blog_article_json(row));
    } catch (const ApiError&) {
        throw;
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    return articles;
}

std::string read_whole_file(const fs::path& path) {
    std::string content;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw internal_error_from("cannot open " + path.string());
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) throw internal_error_from("cannot read " + path.string());
    return content;
}

void write_whole_file(const fs::path& path, const std::string& content) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) throw internal_error_from("cannot write " + path.string());
    const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    if (std::fclose(file) != 0 || !written) throw internal_error_from("cannot write " + path.string());
}

void collect_html_files(const fs::path& folder, std::vector<fs::path>& files) {
    std::error_code ec;
    for (const auto& listed : sorted_directory_entries(folder)) {
        const fs::path& entry = listed.path();
        const auto status = fs::symlink_status(entry, ec);
        if (ec) throw internal_error_from("cannot inspect " + entry.string() + ": " + ec.message());
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            collect_html_files(entry, files);
        } else if (fs::is_regular_file(status) && entry.extension() == ".html") {
            files.push_back(entry);
        }
    }
}

// The same page in the other language's site: its docs live below "/docs/"
// when that site has a website.
std::string language_link_html(const LanguageLink& alternate, std::string_view route) {
    if (!alternate.url) return {};
    const website::LanguageSwitchLink link{
        alternate.language, alternate.label,
        website::render_language_switch_anchor(*alternate.url, alternate.switch_flag ? "/docs/" : "/", route), true};
    return website::language_switch_link_html(link, "qorva-docs-topnav-link qorva-docs-language-link");
}

}  // namespace

db::ProductRow load_export_product(const AppState& state, std::int64_t product_id) {
    return find_product(state, product_id);
}

void check_docs_source(const fs::path& docs_root) {
    std::error_code ec;
    if (!fs::is_directory(docs_root, ec) || !fs::is_regular_file(docs_root / "README.md", ec) ||
        !fs::is_regular_file(docs_root / "_sidebar.md", ec)) {
        throw not_found("docs.notFound");
    }
}

std::chrono::milliseconds docs_folder_quiet_limit() { return folder_quiet_limit(kDocsFolderQuietLimit); }

void copy_docs_source(const fs::path& docs_root, const fs::path& copy, const FolderWait& wait,
                      std::function<void()> before) {
    // The folder is opened in its lane too: on a share whose lookups hang,
    // the open itself never returns, and the export must still end within
    // its quiet limit (and free its slot for the others).
    const FolderLaneWait lane_wait = docs_folder_lane_wait(wait);
    // The lane's thread may outlive this call (a folder that stopped
    // answering): it holds its own copies.
    const auto copied = std::make_shared<FolderCopy>();
    run_in_file_system_lane(folder_lane_key(docs_root), lane_wait,
                            [docs_root, copy, copied, before = std::move(before)](const auto& watch) {
                                const RealFolder source = open_docs_folder(docs_root);
                                if (!source) throw not_found("docs.notFound");
                                watch->answered();
                                if (before) before();
                                watch->answered();
                                FolderCopyRules rules;
                                rules.leave_out = [](std::string_view name, bool) {
                                    return name.starts_with('.') || is_atomic_write_temporary(name);
                                };
                                rules.max_bytes = kArchiveMaxBytes;
                                rules.watch = watch;
                                // A file in the docs folder that is also a name of a file
                                // outside it (a hard link to a private file) is no part of
                                // the docs: packing it would publish what lies outside.
                                rules.only_links_within = true;
                                *copied = copy_real_folder(source, copy, rules);
                            });
    if (copied->too_large) throw export_too_large(copied->bytes_found);
    if (copied->left_out_linked > 0) {
        logger("qorva")->warn("docs export left out files linked from outside the docs folder folder={} files={}",
                              docs_root.string(), copied->left_out_linked);
    }
}

std::string require_utf8_path(const fs::path& path) {
    std::string text = path.string();
    if (!is_valid_utf8(text)) throw bad_request("docs.invalidPath");
    return text;
}

bool repair_docs_home_chapter(const docs_store::ProjectDocsPaths& paths) {
    const auto outline = docs_store::load_docs_outline(paths.root);
    if (!outline) return false;
    const auto home = std::find_if(outline->nodes.begin(), outline->nodes.end(),
                                   [](const docs_store::OutlineNode& node) { return node.kind == "home"; });
    if (home == outline->nodes.end()) return false;
    const auto chapter = docs_store::read_chapter_file(paths, home->id);
    if (!chapter || !chapter->markdown) return false;
    const auto body = trim_white_space(*chapter->markdown);
    if (body.empty()) return false;
    const auto current = outline->home_markdown ? trim_white_space(*outline->home_markdown) : std::string_view{};
    const std::string default_heading = "# " + std::string(trim_white_space(home->title));
    if (!current.empty() && current != default_heading) return false;
    docs_store::refresh_docs_home(paths.root, home->id, body);
    return true;
}

std::string docs_page_route(std::string_view relative_path) {
    std::string route = text::backslashes_to_slashes(relative_path);
    while (route.ends_with("index.html")) route.resize(route.size() - std::string_view("index.html").size());
    while (route.ends_with('/')) route.pop_back();
    return route.empty() ? std::string("/") : "/" + route + "/";
}

void inject_docs_language_links(const fs::path& out_dir, std::string_view base, const LanguageLink& alternate) {
    (void)base;  // the link leads to the alternate's own site; the page's base is not part of it
    // Without an address of the other site no page gets a link: nothing to read.
    if (!alternate.url) return;
    std::vector<fs::path> files;
    collect_html_files(out_dir, files);
    for (const auto& file : files) {
        std::string page = read_whole_file(file);
        if (page.find(kAlternateMark) != std::string::npos) continue;
        const auto nav = page.find(kTopNavId);
        if (nav == std::string::npos) continue;
        const auto close = page.find("</div>", nav);
        if (close == std::string::npos) continue;
        std::error_code ec;
        const auto relative = fs::relative(file, out_dir, ec);
        const std::string route = docs_page_route(ec ? file.string() : relative.string());
        const std::string link = language_link_html(alternate, route);
        if (link.empty()) continue;
        page.insert(close, link);
        // The build's own scratch copy, packed and removed: no need to sync
        // each of thousands of pages to disk.
        write_whole_file(file, page);
    }
}

std::string docs_runner_request_line(const RunnerRequestFields& fields) {
    Json request = Json::object();
    request["id"] = 1;
    request["domain"] = "docs";
    request["command"] = "docs.export";
    request["projectRoot"] = fields.project_root;
    request["sourceDir"] = fields.source_dir;
    request["outDir"] = fields.out_dir;
    request["name"] = fields.name;
    request["title"] = fields.title;
    request["base"] = fields.base;
    request["lang"] = fields.lang;
    request["documentLanguages"] = fields.document_languages;
    request["blogArticles"] = fields.blog_articles;
    request["defaultTheme"] = fields.default_theme;
    if (fields.home_href) request["homeHref"] = *fields.home_href;
    if (fields.icon_data_url) request["iconDataUrl"] = *fields.icon_data_url;
    return to_json_text(request);
}

RenderResult render_docs_with_runner(const AppState& state, const RenderRequest& request) {
    const auto log = logger(kLogTarget);
    // 1-2. Options, settled by settings_for. A theme not asked for is the
    // product's as stored: checked here, so a bad one fails the build with
    // its code, and an empty one is the dark theme.
    const std::string& language = request.language;
    const std::string theme = normalize_export_theme(request.theme);
    request.progress.report(DocsExportStage::preparing, 2);
    // 3-4. Product and its alternate language.
    db::ProductRow product = load_export_product(state, request.product_id);
    LanguageLink alternate = resolve_publishing_language_sibling(state, product);
    const auto languages = enabled_document_languages(product.document_language);
    if (std::find(languages.begin(), languages.end(), language) == languages.end()) {
        throw bad_request("docs.exportLanguageUnavailable");
    }
    request.progress.report(DocsExportStage::preparing, 4);
    // 5. The home page follows the home chapter; a failure only warns. It
    // reads and writes the docs folder, so it runs in the folder's lane,
    // just before the copy.
    // Everything it does reaches the folder, its first look too (which
    // hangs on a share whose lookups hang), so all of it is in the lane.
    const auto repair_home = [root = docs_store::project_docs_root(state, product), log, product_id = product.id] {
        // What resolve_project_docs_paths does, without the state: a root
        // reached through a link fails the export with its code.
        open_docs_folder(root);
        docs_store::migrate_legacy_docs_metadata(root);
        try {
            repair_docs_home_chapter(docs_store::ProjectDocsPaths{root, product_id});
        } catch (const FolderGivenUp&) {
            throw;
        } catch (const ApiError& error) {
            log->warn("failed to repair home chapter before export code={} description={} product_id={}",
                      error.code(), error.message(), product_id);
        } catch (const std::exception& failure) {
            const ApiError error = internal_error_from(failure);
            log->warn("failed to repair home chapter before export code={} description={} product_id={}",
                      error.code(), error.message(), product_id);
        }
    };
    // 6-7. The docs tree and the project folder around it.
    // The runner reads a copy taken through the folder opened here, so a
    // docs root (or a folder below it) swapped for a link while the site is
    // built adds nothing from outside.
    const fs::path docs_root = docs_store::project_docs_root(state, product);
    if (!docs_root.has_parent_path() || docs_root.parent_path() == docs_root) throw bad_request("docs.invalidSource");
    require_utf8_path(docs_root);
    FolderWait wait;
    wait.quiet_limit = request.folder_quiet_limit;
    wait.stopped = request.stopped;
    wait.folder = docs_root.string();
    copy_docs_source(docs_root, request.source_copy, wait, repair_home);
    check_docs_source(request.source_copy);
    request.progress.report(DocsExportStage::preparing, 6);
    // 8. Node and the runner.
    ResolvedNodeRuntime runtime;
    try {
        runtime = resolve_node_runtime(*state.config);
    } catch (const std::exception& failure) {
        // What was found and what is wanted is the user's to fix, so the job says it too.
        throw bad_gateway_with_detail("docs.runnerUnavailable", failure.what()).with_reason(failure.what());
    }
    const auto entry = find_runner_entry_script(runtime.runner_root);
    if (!entry) {
        const std::string reason = "no entry script in " + runtime.runner_root.string();
        throw bad_gateway_with_detail("docs.runnerUnavailable", reason).with_reason(reason);
    }
    // 9. The output's parent; the output folder itself is the runner's.
    if (request.out_dir.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(request.out_dir.parent_path(), ec);
        if (ec) throw internal_error_from("cannot create " + request.out_dir.parent_path().string() + ": " + ec.message());
    }
    // 10-11. Paths as text, the blog.
    RunnerRequestFields fields;
    fields.project_root = require_utf8_path(request.source_copy.parent_path());
    fields.source_dir = require_utf8_path(request.source_copy);
    fields.out_dir = require_utf8_path(request.out_dir);
    fields.blog_articles = published_blog_articles(state, product.id);
    request.progress.report(DocsExportStage::rendering, 8);
    // 12-17. The runner.
    fields.name = product.name;
    fields.title = product.title;
    fields.base = request.base_path;
    fields.lang = language;
    fields.document_languages = product.document_language;
    fields.default_theme = theme;
    fields.home_href = request.home_href;
    if (product.icon_data_url && !product.icon_data_url->empty()) fields.icon_data_url = product.icon_data_url;
    DocsRunnerCall call;
    call.node = runtime.node_path;
    call.entry_script = *entry;
    call.runner_root = runtime.runner_root;
    call.request_line = docs_runner_request_line(fields);
    call.timeout = request.timeout;
    call.stopped = request.stopped;
    run_docs_runner(call);
    // The copy has served: only the site is packed.
    std::error_code removed;
    fs::remove_all(request.source_copy, removed);
    // The runner said it wrote the site: a site without its home page is no site.
    std::error_code ec;
    if (!fs::is_regular_file(request.out_dir / "index.html", ec)) {
        log->error("docs export runner reported success without index.html product_id={}", product.id);
        throw bad_gateway("docs.exportFailed");
    }
    // 18. Language links.
    inject_docs_language_links(request.out_dir, request.base_path, alternate);
    request.progress.report(DocsExportStage::rendering, 32);
    return {std::move(product), std::move(alternate)};
}

}  // namespace qorva::docs_export
