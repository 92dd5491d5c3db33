#include "services/docs_export/preview.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/media_types.hpp"
#include "core/open_file.hpp"
#include "core/random_uuid.hpp"
#include "core/text.hpp"
#include "db/product.hpp"
#include "services/docs_export/builtin_images.hpp"
#include "services/docs_export/options.hpp"
#include "services/docs_export/render.hpp"
#include "services/docs_store/layout.hpp"
#include "services/language_alternate/preview_link.hpp"
#include "services/products/folders/docs_folders.hpp"
#include "services/products/folders/folder_devices.hpp"
#include "services/tool_setup/node_runtime.hpp"
#include "services/website/assets.hpp"
#include "services/website/render.hpp"
#include "services/website/storage.hpp"

namespace qorva::docs_export {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kSiteLogTarget = "qorva::web::docs_site";
constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kMarkdown = "text/markdown; charset=utf-8";

PreviewAnswer answer(std::uint16_t status, std::string body, std::string_view content_type) {
    PreviewAnswer response;
    response.status = status;
    response.body = std::move(body);
    std::string type(content_type);
    if (std::any_of(type.begin(), type.end(),
                    [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; })) {
        type = "application/octet-stream";
    }
    response.content_type = std::move(type);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

PreviewAnswer plain(std::uint16_t status, std::string_view message) {
    return answer(status, std::string(message), "text/plain; charset=utf-8");
}

// A file of the user's docs root: its type is a constant or one of the media
// table's, never a text that needs checking for a header. It must not be
// taken for another kind of content, and opened directly it runs sandboxed,
// in no origin of ours. An HTML file there is the user's (or a model's) text
// like any other: the one page of the preview that runs in this origin is its
// own index.
PreviewAnswer docs_root_answer(std::string body, std::string_view content_type) {
    PreviewAnswer response;
    response.status = 200;
    response.body = std::move(body);
    response.content_type = content_type;
    // Every file answer of the preview carries these: room made once.
    response.headers.reserve(3);
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Content-Security-Policy", "sandbox");
    return response;
}

// A file of the docs root sent as it is stored, from the file itself.
PreviewAnswer docs_root_answer(std::shared_ptr<const OpenFile> file, std::string_view content_type) {
    PreviewAnswer response = docs_root_answer(std::string(), content_type);
    response.file = std::move(file);
    return response;
}

// Calls `keep_going` with each '/'-separated segment of `path`, empty ones
// included, until it answers false; whether it never did. Asked of every
// file answer's path, so no list of the segments is made.
template <class Visit>
bool each_segment(std::string_view path, Visit keep_going) {
    for (;;) {
        const auto slash = path.find('/');
        if (!keep_going(path.substr(0, slash))) return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

// A path through a hidden entry of the docs root (".cache/…"): the store's
// own files, which the exported site leaves out as well.
bool passes_hidden_entry(std::string_view path) {
    return !each_segment(path, [](std::string_view segment) { return !segment.starts_with('.'); });
}

// The policy of the preview's index page: only the scripts that carry this
// answer's nonce run (the page's own and the two libraries it loads), so
// markup that reaches the page from the documents can never bring its own.
std::string docs_index_policy(std::string_view nonce) {
    return "default-src 'self'; script-src 'nonce-" + std::string(nonce) +
           "'; style-src 'self' 'unsafe-inline'; img-src 'self' data: http: https:; font-src 'self' data:; "
           "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'self'";
}

// The nonce on every script element of the template. Done before any value
// is filled in, so no text of the product's can gain one.
void add_script_nonces(std::string& page, std::string_view nonce) {
    const std::string attribute = "nonce=\"" + std::string(nonce) + "\"";
    std::string out;
    out.reserve(page.size() + 64);
    std::size_t at = 0;
    for (;;) {
        const auto tag = page.find("<script", at);
        if (tag == std::string::npos) break;
        const std::size_t after = tag + std::string_view("<script").size();
        out.append(page, at, after - at);
        if (after < page.size() && (page[after] == '>' || page[after] == ' ')) out.append(" " + attribute);
        at = after;
    }
    out.append(page, at, std::string::npos);
    page = std::move(out);
}

std::optional<std::string> read_file(const fs::path& path) {
    const auto file = OpenFile::open(path);
    return file ? file->read_all() : std::nullopt;
}

bool lies_inside(const fs::path& real, const fs::path& root) {
    const fs::path inside = real.lexically_relative(root);
    return !inside.empty() && *inside.begin() != ".." && inside != ".";
}

// A file of the docs root opened on an I/O thread, where nothing may wait on
// a disk: only below a root kept from a worker's answer, on a local
// filesystem, and from names the kernel holds already. Nothing, with
// `undecided` set, when that cannot tell: a worker opens it then.
std::shared_ptr<const OpenFile> open_docs_root_file_at_once(PreviewRoots& roots, const fs::path& docs_root,
                                                            std::string_view relative, bool& undecided,
                                                            std::shared_ptr<const PreviewRoots::Root>& used) {
    undecided = true;
    const auto known = used = roots.known(docs_root);
    if (!known || !known->local) return nullptr;
    if (known->exact && known->mount >= 0) {
        // By the names written from the top of the root's mount: the folder
        // at the root's path now, whatever was there before.
        std::string path = known->below_mount;
        path.push_back('/');
        path.append(relative);
        return OpenFile::open_at_once(known->mount, path, false, undecided);
    }
    // A root reached through a link: its path must still lead to the folder kept.
    if (!PreviewRoots::leads_to(docs_root, *known)) return nullptr;
    return OpenFile::open_at_once(known->folder, std::string(relative), true, undecided);
}

// The file below the docs root, opened, when the path is plain and its real
// place (symbolic links resolved) is still inside the root. The file that
// was checked is the one that is read or sent. At once, nothing with
// `undecided` set leaves the file to a worker.
std::shared_ptr<const OpenFile> open_docs_root_file_inside(PreviewRoots& roots, const fs::path& docs_root,
                                                           std::string_view relative, bool at_once, bool& undecided,
                                                           std::shared_ptr<const PreviewRoots::Root>& used) {
    undecided = false;
    if (!is_plain_relative_path(relative)) return nullptr;
    if (at_once) return open_docs_root_file_at_once(roots, docs_root, relative, undecided, used);
    // A root whose path is its real place: the file at that path plus the
    // plain relative path, reached with no link anywhere on the way, lies
    // inside the folder at the root's path now (moved or replaced alike).
    // A link on the way is for the checks below.
    if (const auto known = roots.known(docs_root); known && known->exact) {
        bool linked = false;
        std::string path = known->real.native();
        path.push_back('/');
        path.append(relative);
        if (auto file = OpenFile::open_unlinked(path, linked)) return file;
        if (!linked) return nullptr;
    }
    const auto root = roots.root(docs_root);
    if (!root) return nullptr;
    // Most files: found below the open root, the kernel refusing any way out.
    bool refused = false;
    if (auto file = OpenFile::open_beneath(root->folder, std::string(relative), refused)) return file;
    if (!refused) return nullptr;
    // A link that leads out, or an absolute one: the file counts when its
    // real place is inside the root (an absolute link to a file of the root
    // does), judged by the root as resolved before and then as it is now, so
    // a root moved meanwhile is never judged by its old place.
    auto file = OpenFile::open(docs_root / fs::path(std::string(relative)));
    const auto real = file ? file->real_path() : std::nullopt;
    if (!real) return nullptr;
    if (lies_inside(*real, root->real)) return file;
    const auto now = roots.root(docs_root, true);
    return now && lies_inside(*real, now->real) ? file : nullptr;
}

// Whether the way from the root's folder to `relative` stays on the root's
// mount, told without entering another: the kernel stops the walk where it
// would cross (RESOLVE_NO_XDEV), before any name is asked of the mount
// beyond, so a share below the root that does not answer is never waited
// on. The names written are walked, no link followed (EXDEV then comes of
// a crossing alone): a way through a link, and a kernel that cannot tell,
// are left to the check of the opened file.
bool stays_on_root_mount(int folder, std::string_view relative) {
    const std::string path(relative);
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {  // EAGAIN: see OpenFile::open_resolved
        fd = static_cast<int>(::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN) break;
    }
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != EXDEV;
}

// The same, for a file on the root's own mount only: what lies on a mount
// below the root (a share, a bind mount) the export never packs, so the
// preview never shows it either.
std::shared_ptr<const OpenFile> open_docs_root_file(PreviewRoots& roots, const fs::path& docs_root,
                                                    std::string_view relative, bool at_once, bool& undecided) {
    if (!at_once && is_plain_relative_path(relative)) {
        // At once the walk never crosses a mount: it is refused there.
        const auto root = roots.root(docs_root);
        if (!root || !stays_on_root_mount(root->folder, relative)) return nullptr;
    }
    // The root an open at once went by is the one its file is judged by.
    std::shared_ptr<const PreviewRoots::Root> root;
    auto file = open_docs_root_file_inside(roots, docs_root, relative, at_once, undecided, root);
    if (!file) return nullptr;
    if (!root) root = roots.known(docs_root);
    if (!root || !PreviewRoots::on_root_mount(*file, *root)) return nullptr;
    return file;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

std::optional<fs::path> docsify_file(const AppState& state, std::string_view relative) {
    if (!state.config) return std::nullopt;
    const auto root = resolve_runner_root(*state.config);
    if (!root) return std::nullopt;
    const fs::path file = *root / "node_modules" / fs::path(std::string(relative));
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return file;
}

constexpr std::string_view kSiteStyle = R"css(:root{--qorva-docs-header-height:48px;--qorva-docs-sidebar-width:304px;--qorva-docs-toc-width:264px;--qorva-docs-accent:#4f7f00}
.qorva-docs-header{position:sticky;top:0;z-index:20;display:flex;align-items:center;gap:16px;height:var(--qorva-docs-header-height);padding:0 16px;border-bottom:1px solid rgba(0,0,0,.1);background:#fff}
html.dark .qorva-docs-header{background:#111;color:#eee}
.qorva-docs-topnav{display:flex;gap:12px}.qorva-docs-topnav-link{color:inherit;text-decoration:none}
.qorva-docs-topnav-link.is-active{color:var(--qorva-docs-accent)}
html.dark body{background:#111;color:#ddd}
@media print{.qorva-docs-header{display:none}}
)css";

constexpr std::string_view kTemplate = R"html(<!DOCTYPE html>
<html lang="{{LANG}}" data-docs-default-locale="{{LANG}}" data-docs-default-theme="{{DEFAULT_THEME}}">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{{PAGE_TITLE}}</title>
<meta name="description" content="{{PAGE_DESCRIPTION}}">
{{SEO_META}}
<link rel="icon" href="{{FAVICON}}">
<script>(function(){var d=document.documentElement,def=d.getAttribute('data-docs-default-theme')==='light'?'light':'dark',t=def;try{var s=localStorage.getItem('qorva-docs-theme');if((s==='light'||s==='dark')&&localStorage.getItem('qorva-docs-theme-default')===def)t=s;}catch(e){}d.classList.toggle('dark',t==='dark');d.style.colorScheme=t;})();</script>
<script>{{EXTERNAL_TAB_SCRIPT}}</script>
<link rel="stylesheet" href="{{ASSET_BASE}}assets/docs.css?v={{ASSET_VERSION}}">
</head>
<body>
<header class="qorva-docs-header">
<a class="qorva-docs-brand" href="{{ASSET_BASE}}"><img class="qorva-docs-brand-logo" alt="" hidden><span class="qorva-docs-brand-name"></span></a>
<div id="qorva-docs-topnav" class="qorva-docs-topnav" role="navigation">{{HOME_NAV}}<a class="qorva-docs-topnav-link" data-docs-nav-section="docs" href="{{ASSET_BASE}}"><span data-docs-message="docsNav">文档</span></a><a class="qorva-docs-topnav-link" data-docs-nav-section="blog" href="{{BLOG_BASE}}"><span data-docs-message="blogNav">博客</span></a><!--qorva-language-slot--></div>
<span class="qorva-docs-page-title" data-docs-page-title>{{DOCS_TITLE}}</span>
</header>
<div id="app"><!--inject-app--></div>
<!--inject-config-->
<script>(function(){var c=window.$docsify=window.$docsify||{};var v='{{SITE_VERSION}}';var p=function(h){return window.DOMPurify?window.DOMPurify.sanitize(String(h==null?'':h),{ADD_ATTR:['target']}):'';};c.plugins=(c.plugins||[]).concat(function(hook,vm){hook.afterEach(function(html){return p(html);});if(vm&&typeof vm._renderTo==='function'){var r=vm._renderTo;vm._renderTo=function(e,h,x){return r.call(this,e,p(h),x);};}});})();</script>
<script src="{{ASSET_BASE}}assets/purify.min.js?v={{ASSET_VERSION}}"></script>
<script src="{{ASSET_BASE}}assets/docsify.min.js?v={{ASSET_VERSION}}"></script>
</body>
</html>
)html";

// The docs page and its style sheet as the runner ships them for its own
// export, so the preview and the exported site share one page; the small
// built-in page stands in when the runner's folder has none.
std::optional<std::string> runner_site_file(const AppState& state, std::string_view name) {
    if (!state.config) return std::nullopt;
    const auto root = resolve_runner_root(*state.config);
    if (!root) return std::nullopt;
    return read_file(*root / "lib" / "docs-site" / std::string(name));
}

std::string primary_language(std::string_view column) { return enabled_document_languages(column).front(); }

std::string site_logo_href(const db::ProductRow& product, std::string_view base, std::string_view asset) {
    if (product.icon_data_url) {
        const auto icon = trim_white_space(*product.icon_data_url);
        if (!icon.empty()) return std::string(icon);
    }
    return std::string(base) + std::string(asset);
}

std::vector<std::string> site_document_languages(std::string_view column) {
    std::vector<std::string> kept;
    std::optional<std::string> first_other;
    for (const auto piece : text::split_keeping_empty(column, ",")) {
        const auto code = trim_white_space(piece);
        if (code.empty()) continue;
        if (code == "en" || code == "zh-CN") {
            if (std::find(kept.begin(), kept.end(), code) == kept.end()) kept.emplace_back(code);
        } else if (!first_other) {
            first_other = std::string(code);
        }
    }
    if (!kept.empty()) return kept;
    if (first_other) return {*first_other};
    return {"zh-CN"};
}

// The docs index's link to the same preview in the sibling language, or
// nothing when the product has no sibling.
std::string preview_language_slot(const AppState& state, const db::ProductRow& product) {
    const LanguageLink sibling = resolve_preview_language_sibling(state, product, PreviewDocs{""});
    if (!sibling.switch_flag || !sibling.url) return {};
    return website::language_switch_link_html({sibling.language, sibling.label, *sibling.url, true},
                                              "qorva-docs-topnav-link qorva-docs-language-link");
}

PreviewAnswer render_docs_index(const AppState& state, const db::ProductRow& product, const std::string& base) {
    const fs::path docs_root = docs_store::project_docs_root(state, product);
    std::error_code ec;
    const bool navbar = fs::is_regular_file(docs_root / "_navbar.md", ec);
    const std::string title = trim_white_space(product.title).empty() ? product.name : std::string(trim_white_space(product.title));
    // Keys in byte order, as the site reads them.
    nlohmann::json config = {
        {"auto2top", true},          {"basePath", "/"},        {"ext", ".md"},
        {"externalLinkRel", "noopener"}, {"externalLinkTarget", "_blank"}, {"homepage", "README.md"},
        {"loadNavbar", navbar},      {"loadSidebar", true},    {"maxLevel", 4},
        {"name", product.name},      {"notFoundPage", base + "_404.md"}, {"relativePath", false},
        {"routerMode", "history"},   {"siteBasePath", base},   {"subMaxLevel", 0},
        {"themeColor", "#2563eb"},   {"title", title}};
    config["logo"] = site_logo_href(product, base, "assets/qorva-logo.png");
    config["documentLanguages"] = site_document_languages(product.document_language);
    std::string config_text;
    try {
        config_text = config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        config_text = "{}";
    }
    replace_all(config_text, "<", "\\u003c");
    replace_all(config_text, ">", "\\u003e");
    replace_all(config_text, "&", "\\u0026");

    std::string home_nav;
    if (product.has_website) {
        home_nav = "<a class=\"qorva-docs-topnav-link\" data-docs-nav-section=\"home\" href=\"" + text::escape_html(base + "home/") +
                   "\"><svg width=\"16\" height=\"16\" viewBox=\"0 0 16 16\" aria-hidden=\"true\"><path d=\"M2 8l6-6 6 6v6H2z\" "
                   "fill=\"currentColor\"/></svg><span data-docs-message=\"homeNav\">主页</span></a>";
    }
    const std::string theme = trim_white_space(product.document_theme) == "light" ? "light" : "dark";
    std::string page = runner_site_file(state, "page.html").value_or(std::string(kTemplate));
    const std::string nonce = random_hex(16);
    add_script_nonces(page, nonce);
    // In this order: a value may hold a later placeholder, which is then filled too.
    replace_all(page, "{{LANG}}", text::escape_html(primary_language(product.document_language)));
    replace_all(page, "{{PAGE_TITLE}}", text::escape_html(title));
    replace_all(page, "{{DOCS_TITLE}}", text::escape_html(title));
    replace_all(page, "{{PAGE_DESCRIPTION}}", text::escape_html(title + " documentation preview"));
    replace_all(page, "{{SEO_META}}", "");
    replace_all(page, "{{FAVICON}}", text::escape_html(site_logo_href(product, base, "assets/favicon-v6.ico")));
    replace_all(page, "{{ASSET_BASE}}", base);
    replace_all(page, "{{ASSET_VERSION}}", "preview");
    replace_all(page, "{{SITE_VERSION}}", "preview");
    replace_all(page, "{{BLOG_BASE}}", base + "blog/");
    replace_all(page, "{{HOME_NAV}}", home_nav);
    replace_all(page, "<!--qorva-language-slot-->", preview_language_slot(state, product));
    replace_all(page, "{{DEFAULT_THEME}}", theme);
    replace_all(page, "{{EXTERNAL_TAB_SCRIPT}}", "");
    replace_all(page, "<!--inject-config-->",
                "<script nonce=\"" + nonce + "\">window.$docsify = " + config_text + "</script>");
    replace_all(page, "<!--inject-app-->", "");
    PreviewAnswer response = answer(200, std::move(page), kHtml);
    response.headers.emplace_back("Content-Security-Policy", docs_index_policy(nonce));
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    return response;
}

// Answering at once, a Markdown file larger than this is left to a worker.
constexpr std::uint64_t kLargestReadAtOnce = 256 * 1024;
// A larger Markdown file is refused rather than read: its answer is made
// whole in memory (the bytes and the text with its links rewritten), and
// the server's memory must not grow with what a folder holds.
constexpr std::size_t kLargestMarkdown = 4 * 1024 * 1024;
constexpr std::string_view kMarkdownTooLarge = "Markdown file too large to preview (over 4 MiB)";

enum class Outcome { answered, unreadable, too_large, for_a_worker };

struct MarkdownText {
    Outcome outcome = Outcome::unreadable;
    std::shared_ptr<const std::string> text;
};

// The text of a kept entry, sharing the entry's life.
std::shared_ptr<const std::string> text_of(std::shared_ptr<const PreviewText> entry) {
    const std::string* text = &entry->text;
    return std::shared_ptr<const std::string>(std::move(entry), text);
}

// The Markdown file's text with its image links made preview addresses:
// kept from an earlier answer while the file is the same one with the same
// bytes, made again otherwise.
MarkdownText markdown_text(PreviewTexts& texts, const OpenFile& file, std::string_view candidate,
                           std::int64_t product_id, const std::string& origin, bool at_once) {
    // Taken when the file was opened, before its bytes are read: a write
    // after it changes the stamp.
    const FileStamp& stamp = file.stamp();
    const std::string key = std::to_string(product_id) + '\n' + origin + '\n' + std::string(candidate);
    const auto kept = texts.find_current(key, stamp);
    if (kept && kept->settled && kept->stamp == stamp) return {Outcome::answered, text_of(kept)};
    if (file.size() > kLargestMarkdown) return {Outcome::too_large, {}};
    std::optional<std::string> bytes;
    if (at_once) {
        // At once only what is in memory, in one read that never waits: a
        // read from the disk is a worker's.
        bool waits = false;
        bytes = file.read_all_at_once(kLargestReadAtOnce, waits);
        if (waits) return {Outcome::for_a_worker, {}};
    } else {
        bool too_large = false;
        bytes = file.read_all(kLargestMarkdown, too_large);
        if (too_large) return {Outcome::too_large, {}};
    }
    if (!bytes) return {Outcome::unreadable, {}};
    auto entry = std::make_shared<PreviewText>();
    if (kept && kept->source == *bytes) {
        entry->text = kept->text;
    } else if (is_valid_utf8(*bytes)) {
        entry->text = rewrite_preview_image_links(*bytes, candidate, product_id, origin);
    } else {
        entry->text = rewrite_preview_image_links(text::lossy(*bytes), candidate, product_id, origin);
    }
    if (bytes->size() <= PreviewTexts::kLargestFile) {
        entry->stamp = stamp;
        entry->settled = stamp_settled(stamp);
        entry->source = std::move(*bytes);
        texts.store(key, entry);
    }
    return {Outcome::answered, text_of(std::move(entry))};
}

std::optional<PreviewAnswer> serve_markdown(const AppState& state, PreviewCaches& caches, const db::ProductRow& product,
                                            const fs::path& docs_root, std::string_view path, const std::string& origin,
                                            bool at_once) {
    if (path == "README.md") {
        // The home chapter may need repairing first: a write, left to a worker.
        if (at_once) return std::nullopt;
        try {
            repair_docs_home_chapter(docs_store::resolve_project_docs_paths(state, product));
        } catch (const ApiError& error) {
            logger(kSiteLogTarget)->warn("failed to repair home chapter in README code={} description={} product_id={}",
                                     error.code(), error.message(), product.id);
        } catch (const std::exception& failure) {
            const ApiError error = internal_error_from(failure);
            logger(kSiteLogTarget)->warn("failed to repair home chapter in README code={} description={} product_id={}",
                                     error.code(), error.message(), product.id);
        }
    }
    for (const auto& candidate : preview_markdown_candidates(path)) {
        if (!is_plain_relative_path(candidate)) continue;
        // The first file that exists answers; one that cannot be read (or
        // leads out of the root) counts as missing, later ones are not tried.
        bool undecided = false;
        const auto file = open_docs_root_file(caches.roots, docs_root, candidate, at_once, undecided);
        if (!file) {
            // Whether it is there at all is a question for the disk.
            if (at_once) return std::nullopt;
            // A file beyond a mount below the root counts as missing, and
            // that mount is not asked.
            const auto root = caches.roots.root(docs_root);
            if (!root || !stays_on_root_mount(root->folder, candidate)) continue;
            std::error_code ec;
            if (!fs::is_regular_file(docs_root / candidate, ec)) continue;
            break;
        }
        auto text = markdown_text(caches.texts, *file, candidate, product.id, origin, at_once);
        if (text.outcome == Outcome::for_a_worker) return std::nullopt;
        // Shown as an empty chapter, it would pass for one that is there.
        if (text.outcome == Outcome::too_large) return plain(413, kMarkdownTooLarge);
        if (text.outcome == Outcome::unreadable) break;
        PreviewAnswer answered = docs_root_answer(std::string(), kMarkdown);
        answered.text = std::move(text.text);
        return answered;
    }
    const std::string_view last = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (path == "_404.md" || (path.starts_with("chapters/") && !last.starts_with('_'))) {
        return answer(200, empty_chapter_markdown(first_document_language(product.document_language)), kMarkdown);
    }
    return plain(404, "Markdown not found");
}

// The product's website home (no slug) or one of its further pages, as the
// website renders it under the preview's base.
PreviewAnswer serve_website_page(const AppState& state, const db::ProductRow& product, const std::string& base,
                                 std::optional<std::string_view> slug) {
    const bool home = !slug;
    if (!product.has_website) return plain(404, home ? "Website home not enabled" : "Website page not enabled");
    Json site;
    try {
        site = website::load_product_website(state, product);
    } catch (const ApiError& error) {
        logger(kSiteLogTarget)->error("failed to load website {} for preview code={} description={} product_id={}",
                                      home ? "home" : "page", error.code(), error.message(), product.id);
        return plain(500, home ? "Website home unavailable" : "Website page unavailable");
    }
    website::WebsitePageRequest request;
    request.base = base;
    request.home_href = base + "home/";
    request.docs_href = base;
    request.pages_base = base + "site-pages/";
    std::optional<website::WebsitePage> page;
    if (!home) {
        for (auto& entry : website::website_pages(site)) {
            if (entry.path == *slug) {
                page = std::move(entry);
                break;
            }
        }
        if (!page) return plain(404, "Website page not found");
        request.page_data = &page->data;
        request.page_title = page->title;
        request.current_path = page->path;
    }
    const PreviewTarget target = home ? PreviewTarget(PreviewHome{}) : PreviewTarget(PreviewSitePage{page->path});
    const LanguageLink sibling = resolve_preview_language_sibling(state, product, target);
    if (sibling.switch_flag && sibling.url) {
        request.language_link = website::LanguageSwitchLink{sibling.language, sibling.label, *sibling.url, true};
    }
    // The page's custom code is meant for the published site: here it may
    // run, but in an opaque origin, never with this server's rights.
    PreviewAnswer response = answer(200, website::render_website_page(product, site, request), kHtml);
    response.headers.emplace_back("Content-Security-Policy", "sandbox allow-scripts");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

PreviewAnswer serve_website_image(const AppState& state, const db::ProductRow& product, std::string_view name) {
    if (name == "qorva-logo.png") return answer(200, std::string(builtin_docs_logo_png()), "image/png");
    if (!is_website_asset_name(name)) return plain(404, "Image not found");
    const fs::path path = state.data_root / "website-assets" / std::to_string(product.id) / std::string(name);
    std::error_code ec;
    if (!fs::exists(path, ec)) return plain(404, "Image not found");
    auto file = OpenFile::open(path);
    if (!file) {
        logger(kSiteLogTarget)->error(
            "failed to read website image code=docs.previewImageReadFailed description={} product_id={}",
            message_from_code("docs.previewImageReadFailed"), product.id);
        return plain(500, "Failed to read image");
    }
    PreviewAnswer response = answer(200, std::string(), content_type_for_path(name));
    response.file = std::move(file);
    return response;
}

// `css` without its "@import url(...)" rules (each with its ";").
std::string without_import_rules(std::string_view css) {
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const auto rule = css.find("@import", at);
        if (rule == std::string_view::npos) break;
        out.append(css.substr(at, rule - at));
        const auto close = css.find(')', rule);
        const auto semicolon = css.find(';', rule);
        std::size_t end = close == std::string_view::npos ? semicolon : close + 1;
        if (end == std::string_view::npos) return out;
        if (end < css.size() && css[end] == ';') ++end;
        at = end;
    }
    out.append(css.substr(at));
    return out;
}

PreviewAnswer serve_docs_css(const AppState& state) {
    std::string css;
    if (const auto theme = docsify_file(state, "docsify/lib/themes/vue.css")) {
        if (auto bytes = read_file(*theme)) {
            // The theme fetches a font from the internet: the preview stays local.
            // The shipped theme is minified into one line that begins with that
            // rule, so only the rule goes, never the line it stands on.
            css = without_import_rules(*bytes);
        }
    }
    css.push_back('\n');
    css.append(runner_site_file(state, "site.css").value_or(std::string(kSiteStyle)));
    return answer(200, std::move(css), "text/css; charset=utf-8");
}

PreviewAnswer serve_library(const AppState& state, std::string_view relative) {
    const auto path = docsify_file(state, relative);
    auto file = path ? OpenFile::open(*path) : nullptr;
    if (!file) return plain(404, "Asset not found");
    PreviewAnswer response = answer(200, std::string(), "text/javascript; charset=utf-8");
    response.file = std::move(file);
    return response;
}

// The page's own scripts (its script and the allow-list its sanitiser
// reads), which the runner ships beside the page they belong to.
PreviewAnswer serve_site_script(const AppState& state, std::string_view name) {
    auto bytes = runner_site_file(state, name);
    if (!bytes) return plain(404, "Asset not found");
    return answer(200, std::move(*bytes), "text/javascript; charset=utf-8");
}

std::optional<PreviewAnswer> serve_other_file(const AppState& state, PreviewRoots& roots, const db::ProductRow& product,
                                              const fs::path& docs_root, std::string_view path, const std::string& base,
                                              bool at_once) {
    bool undecided = false;
    if (auto file = open_docs_root_file(roots, docs_root, path, at_once, undecided)) {
        return docs_root_answer(std::move(file), content_type_for_path(path));
    }
    if (at_once) return std::nullopt;
    // The single-page site routes in history mode: a path without an
    // extension is one of its pages.
    if (path_extension(path).empty() && path.substr(path.rfind('/') + 1).find('.') == std::string_view::npos) {
        return render_docs_index(state, product, base);
    }
    return plain(404, "Asset not found");
}

}  // namespace

bool is_plain_relative_path(std::string_view path) {
    if (path.empty() || path.find('\\') != std::string_view::npos || path.find('\0') != std::string_view::npos) {
        return false;
    }
    if (text::starts_with_drive(path)) return false;
    return each_segment(path, [](std::string_view segment) {
        return !(segment.empty() || segment == "." || segment == "..");
    });
}

std::vector<std::string> preview_markdown_candidates(std::string_view requested) {
    std::string_view p = requested;
    while (p.starts_with('/')) p.remove_prefix(1);
    std::vector<std::string> candidates{std::string(p)};
    const auto slash = p.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (last != p && (last == "_navbar.md" || last == "_sidebar.md")) candidates.emplace_back(last);
    constexpr std::string_view kReadme = "/README.md";
    if (p.size() > 9 && p.ends_with(kReadme)) {
        const std::string_view q = p.substr(0, p.size() - kReadme.size());
        candidates.push_back(std::string(q) + ".md");
        if (q.find('/') == std::string_view::npos && q != "README" && !q.starts_with('_')) {
            candidates.push_back("chapters/" + std::string(q) + ".md");
        }
    }
    if (p.find('/') == std::string_view::npos && p != "README.md" && !p.starts_with('_')) {
        candidates.push_back("chapters/" + std::string(p));
    }
    return candidates;
}

bool is_website_asset_name(std::string_view name) { return website::is_website_asset_name(name); }

std::string preview_request_origin(std::optional<std::string_view> forwarded_proto,
                                   std::optional<std::string_view> host_header) {
    const auto ascii = [](std::string_view value) {
        return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    };
    std::string scheme = "http";
    if (const auto proto = forwarded_proto; proto && ascii(*proto)) {
        const auto value = trim_white_space(proto->substr(0, proto->find(',')));
        if (value == "https") scheme = "https";
    }
    std::string host = "127.0.0.1:9001";
    if (const auto given = host_header; given && ascii(*given)) {
        const auto value = trim_white_space(*given);
        const bool plain_host = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '.' || c == ':' || c == '[' || c == ']';
        });
        if (plain_host) host = std::string(value);
    }
    return scheme + "://" + host;
}

namespace {

std::optional<std::string> rewrite_image_target(std::string_view written, std::string_view markdown_path,
                                                std::int64_t product_id, std::string_view origin) {
    std::string_view target = trim_white_space(written);
    while (target.starts_with('<')) target.remove_prefix(1);
    while (target.ends_with('>')) target.remove_suffix(1);
    while (target.starts_with('<')) target.remove_prefix(1);
    if (target.empty() || target.starts_with('#') || target.starts_with('/') || target.starts_with("data:")) {
        return std::nullopt;
    }
    if (const auto colon = target.find(':'); colon != std::string_view::npos && colon >= 2) return std::nullopt;
    const auto cut = target.find_first_of("?#");
    const std::string_view path = target.substr(0, cut);
    const std::string_view suffix = cut == std::string_view::npos ? std::string_view{} : target.substr(cut);
    const auto slash = markdown_path.rfind('/');
    const std::string folder = slash == std::string_view::npos ? std::string() : std::string(markdown_path.substr(0, slash));
    std::vector<std::string_view> segments;
    const std::string joined = folder.empty() ? std::string(path) : folder + "/" + std::string(path);
    for (const auto segment : text::split_keeping_empty(joined, "/\\")) {
        if (segment.empty() || segment == ".") continue;
        if (segment == "..") {
            if (segments.empty()) return std::nullopt;
            segments.pop_back();
            continue;
        }
        if (text::starts_with_drive(segment) && segment.size() == 2) return std::nullopt;
        segments.push_back(segment);
    }
    if (segments.empty()) return std::nullopt;
    std::string out = std::string(origin) + "/preview/" + std::to_string(product_id) + "/";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out.push_back('/');
        out.append(segments[i]);
    }
    out.append(suffix);
    return out;
}

}  // namespace

std::string rewrite_preview_image_links(std::string_view markdown, std::string_view markdown_path,
                                        std::int64_t product_id, std::string_view origin) {
    std::string out;
    out.reserve(markdown.size());
    std::size_t pos = 0;
    while (pos < markdown.size()) {
        const auto bang = markdown.find("![", pos);
        if (bang == std::string_view::npos) break;
        const auto paren = markdown.find("](", bang + 2);
        if (paren == std::string_view::npos) break;
        const std::size_t start = paren + 2;
        std::size_t end = start;
        while (end < markdown.size() && markdown[end] != ')' && white_space_length_at(markdown, end) == 0) ++end;
        if (start >= markdown.size() || end >= markdown.size()) break;
        const std::string_view written = markdown.substr(start, end - start);
        out.append(markdown.substr(pos, start - pos));
        const auto rewritten = rewrite_image_target(written, markdown_path, product_id, origin);
        out.append(rewritten ? std::string_view(*rewritten) : written);
        pos = end;
    }
    out.append(markdown.substr(pos));
    return out;
}

std::string empty_chapter_markdown(std::string_view language) {
    const std::string lower = text::ascii_lower(language);
    if (lower.size() >= 2 && lower.starts_with("zh")) {
        return "<div data-qorva-empty-chapter hidden></div>\n\n# 暂无内容\n\n该章节还没有生成内容。\n";
    }
    return "<div data-qorva-empty-chapter hidden></div>\n\n# No content yet\n\nThis chapter has not been generated yet.\n";
}

std::string first_document_language(std::string_view languages) {
    for (const auto piece : text::split_keeping_empty(languages, ",")) {
        const auto code = trim_white_space(piece);
        if (!code.empty()) return std::string(code);
    }
    return "zh-CN";
}

namespace {

// The docs root of a product row, made again only for another row: the
// product cache hands out one object per stored version of a product, and
// every file answer asks for its root.
const fs::path& docs_root_of(const AppState& state, const std::shared_ptr<const db::ProductRow>& row) {
    // The row is held, so another row is never taken for it at its address.
    thread_local std::shared_ptr<const db::ProductRow> last_row;
    thread_local const AppState* last_state = nullptr;
    thread_local fs::path last_root;
    if (row != last_row || &state != last_state) {
        last_root = docs_store::project_docs_root(state, *row);
        last_row = row;
        last_state = &state;
    }
    return last_root;
}

// Answering at once, the preview's own pages and files are left to a worker.
std::optional<PreviewAnswer> serve(const AppState& state, PreviewCaches& caches, std::int64_t product_id,
                                   std::string_view path, const PreviewRequest& request, bool at_once) {
    try {
        std::shared_ptr<const db::ProductRow> found;
        if (at_once) {
            found = caches.products.kept(state, product_id);
            if (!found) return std::nullopt;
        } else {
            try {
                found = caches.products.find(state, product_id);
            } catch (const ApiError& error) {
                if (error.status() == 404) return plain(404, "Project not found");
                logger(kSiteLogTarget)->error(
                    "failed to load project for docs preview code=docs.previewProductLoadFailed description={} "
                    "product_id={}",
                    message_from_code("docs.previewProductLoadFailed"), product_id);
                return plain(500, "Failed to load project");
            }
        }
        const db::ProductRow& product = *found;
        if (!at_once) {
            // The product's lane, for one the server did not know, and the
            // device its docs root was opened on (a link may lead elsewhere
            // than its path says).
            remember_product_folders(state, product, true);
            const auto docs_root = product_docs_root(state, product.id, product.root_path, product.docs_path);
            if (const auto opened = caches.roots.known(docs_root)) {
                folder_devices(state).confirm(product.id, FolderDevices::Folder::docs, opened->device, opened->mount_id);
            }
        }
        const auto own = [at_once](auto make) -> std::optional<PreviewAnswer> {
            if (at_once) return std::nullopt;
            return make();
        };
        const std::string base = "/preview/" + std::to_string(product_id) + "/";
        if (path.starts_with("site-pages/")) {
            return own([&] {
                std::string_view slug = path.substr(std::string_view("site-pages/").size());
                while (slug.starts_with('/')) slug.remove_prefix(1);
                while (slug.ends_with('/')) slug.remove_suffix(1);
                return serve_website_page(state, product, base, slug);
            });
        }
        if (path.empty()) return own([&] { return render_docs_index(state, product, base); });
        if (path == "home") return own([&] { return serve_website_page(state, product, base, std::nullopt); });
        if (path == "assets/docs.css") return own([&] { return serve_docs_css(state); });
        if (path == "assets/favicon.ico" || path == "assets/favicon-v6.ico") {
            return own([] { return answer(200, std::string(builtin_docs_favicon_ico()), "image/x-icon"); });
        }
        if (path == "assets/docs-site.js") return own([&] { return serve_site_script(state, "docs-site.js"); });
        if (path == "assets/docs-allow-list.js") {
            return own([&] { return serve_site_script(state, "docs-allow-list.js"); });
        }
        if (path == "assets/docsify.min.js") return own([&] { return serve_library(state, "docsify/lib/docsify.min.js"); });
        if (path == "assets/purify.min.js") return own([&] { return serve_library(state, "dompurify/dist/purify.min.js"); });
        if (path == "assets/qorva-logo.png") {
            return own([] { return answer(200, std::string(builtin_docs_logo_png()), "image/png"); });
        }
        if (path.starts_with("website-assets/")) {
            return own([&] {
                return serve_website_image(state, product, path.substr(std::string_view("website-assets/").size()));
            });
        }
        if (passes_hidden_entry(path)) return plain(404, path.ends_with(".md") ? "Markdown not found" : "Asset not found");
        if (path.ends_with(".md")) {
            return serve_markdown(state, caches, product, docs_root_of(state, found), path,
                                  preview_request_origin(request.forwarded_proto, request.host), at_once);
        }
        return serve_other_file(state, caches.roots, product, docs_root_of(state, found), path, base, at_once);
    } catch (const std::exception& failure) {
        if (at_once) return std::nullopt;  // the worker tries again, and answers the failure
        internal_error_from(failure);
        return plain(500, "Failed to load project");
    }
}

}  // namespace

PreviewAnswer serve_docs_preview(const AppState& state, PreviewCaches& caches, std::int64_t product_id,
                                 std::string_view path, const PreviewRequest& request) {
    // Answered whatever happens: only the at-once try leaves a request unanswered.
    return *serve(state, caches, product_id, path, request, false);
}

std::optional<PreviewAnswer> serve_docs_preview_at_once(const AppState& state, PreviewCaches& caches,
                                                        std::int64_t product_id, std::string_view path,
                                                        const PreviewRequest& request) {
    return serve(state, caches, product_id, path, request, true);
}

}  // namespace qorva::docs_export
