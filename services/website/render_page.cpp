/*
 * Builds the whole HTML document of a website page and reads the list of pages a site holds.
 * render_website_page takes titles, theme, logo and footer from the site's root props, falling
 * back to the product's values or fixed texts, and takes the blocks from the requested page.
 * Ordinary blocks go through render_website_block into the main element, while CustomCode blocks
 * are split between the end of the head and the end of the body. The navigation comes from
 * website_pages on the site, so it lists the same pages whichever page is shown. The language
 * switch helpers prepare a link that a caller passes in through the request.
 */
#include "services/website/json_access.hpp"
#include "services/website/page_data.hpp"
#include "services/website/render.hpp"
#include "services/website/assets.hpp"

namespace qorva::website {
namespace {

using detail::find_member;
using detail::trimmed_string_of;

// Lets the interface reopen a site in one tab per purpose: a page opened
// with the launch parameter hands itself over to a tab that already owns the
// purpose (and closes), or becomes that owner when none answers in 160 ms.
constexpr std::string_view kExternalTabScript = R"JS((function(){try{
var P="qorva_external_tab",K=["qorva-document-preview","qorva-published-site"],SP="qorva-external-tab-pending:",CP="qorva-external-tab:";
var u=new URL(location.href),l=u.searchParams.get(P),o=null;
if(K.indexOf(window.name)>=0){o=window.name}else if(l&&K.indexOf(l)>=0){o=l}else{return}
var now=Date.now(),claim=now+":"+Math.random(),key=SP+o,pending=null;
if(l&&window.name!==o){pending=claim;sessionStorage.setItem(key,JSON.stringify({id:claim,at:now}))}
else{var r=JSON.parse(sessionStorage.getItem(key)||"null");if(r&&typeof r.id==="string"&&now-r.at<2000){pending=r.id}}
window.name=o;
function strip(x){var v=new URL(x,location.href);v.searchParams.delete(P);return v.toString()}
function clean(){try{history.replaceState(history.state,"",strip(location.href))}catch(e){}}
if(typeof BroadcastChannel==="undefined"){return}
var ch=new BroadcastChannel(CP+o);
ch.onmessage=function(ev){try{var m=ev.data||{};
if(m.type==="claim"&&typeof m.id==="string"&&m.id!==pending){ch.postMessage({type:"owned",id:m.id});try{window.focus()}catch(e){}
if(m.href){var want=strip(m.href),have=strip(location.href);if(want!==have){location.href=want}}}
else if(m.type==="owned"&&pending&&m.id===pending){sessionStorage.removeItem(key);clean();window.close()}}catch(e){}};
if(!pending){clean();return}
ch.postMessage({type:"claim",id:pending,href:location.href});
setTimeout(function(){try{var r=JSON.parse(sessionStorage.getItem(key)||"null");if(r&&r.id===pending){sessionStorage.removeItem(key)}clean()}catch(e){}},160);
}catch(e){}})();)JS";

// The class names must match those the renderers write. The dark theme mainly replaces custom
// properties, so new colours belong in both lists. The alignment rules carry two classes in order
// to outrank the left alignment of table cells. The scroll margin of 84px is the 68px sticky
// header plus 16px, so a section reached by its anchor is not hidden beneath it. The media query
// stays last, as it overrides rules of equal weight. The text goes raw into a style element and
// must not contain that element's closing tag.
constexpr std::string_view kStyleSheet = R"CSS(:root{color-scheme:light;--site-bg:#fff;--site-ink:#242038;--site-body:#3e3a4d;--site-muted:#5d5870;--site-surface:#fff;--site-wash:#f4f8f5;--site-line:#d9e7df;--site-line-strong:#b9d5c5;--site-accent:#2f6f4f;--site-accent-strong:#24563d;--site-accent-soft:#e9f4ef;--site-on-accent:#fff;--site-header-bg:rgba(255,255,255,.88);--site-header-line:rgba(47,111,79,.12);--site-hero-bg:radial-gradient(circle at 15% 20%,rgba(47,111,79,.12),transparent 40%),radial-gradient(circle at 85% 10%,rgba(88,184,138,.14),transparent 45%),linear-gradient(180deg,#fbfdfc,#f1f7f3);--site-cta-bg:linear-gradient(135deg,#e9f4ef,#d6ebe0);--site-shadow:0 18px 48px rgba(36,32,56,.08);--site-shadow-strong:0 24px 60px rgba(36,32,56,.14)}
html[data-theme=dark]{color-scheme:dark;--site-bg:#101512;--site-ink:#f1f6f3;--site-body:#d0d9d3;--site-muted:#a6b1aa;--site-surface:#151d18;--site-wash:#1b2520;--site-line:#2d3b34;--site-line-strong:#3d5549;--site-accent:#58b88a;--site-accent-strong:#8ad8b0;--site-accent-soft:#162c23;--site-on-accent:#0f1c16;--site-header-bg:rgba(16,21,18,.86);--site-header-line:rgba(88,184,138,.18);--site-hero-bg:radial-gradient(circle at 15% 20%,rgba(88,184,138,.16),transparent 40%),radial-gradient(circle at 85% 10%,rgba(47,111,79,.2),transparent 45%),linear-gradient(180deg,#121a16,#0d120f);--site-cta-bg:linear-gradient(135deg,#162c23,#10221a);--site-shadow:0 18px 48px rgba(0,0,0,.4);--site-shadow-strong:0 24px 60px rgba(0,0,0,.55)}
*{box-sizing:border-box}body{margin:0;background:var(--site-bg);color:var(--site-ink);font-family:system-ui,-apple-system,"Segoe UI","PingFang SC","Hiragino Sans GB","Microsoft YaHei","Noto Sans CJK SC",sans-serif;line-height:1.65}
a{color:var(--site-accent)}img{max-width:100%}
.site-shell{min-height:100vh;display:flex;flex-direction:column}main{flex:1}
.site-container{width:100%;max-width:1120px;margin:0 auto;padding:0 24px}
.site-header{position:sticky;top:0;z-index:10;height:68px;display:flex;align-items:center;gap:24px;padding:0 24px;background:var(--site-header-bg);backdrop-filter:blur(12px);border-bottom:1px solid var(--site-header-line)}
.site-brand{display:flex;align-items:center;gap:10px;font-weight:700;color:var(--site-ink);text-decoration:none;min-width:0}.site-brand span{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.site-brand-logo,.site-brand-mark{width:30px;height:30px;border-radius:8px;flex:none;object-fit:cover}
.site-nav{display:flex;gap:6px;margin-left:auto;overflow-x:auto;scrollbar-width:none}.site-nav::-webkit-scrollbar{display:none}
.site-nav a{max-width:180px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;padding:6px 12px;border-radius:8px;color:var(--site-body);text-decoration:none}
.site-nav a.site-nav-current{color:var(--site-accent-strong);background:var(--site-accent-soft)}
.site-nav a.site-nav-docs{background:var(--site-accent);color:var(--site-on-accent)}
.site-nav a.site-nav-language{min-width:82px;text-align:center;border:1px solid var(--site-line)}
.site-footer{display:flex;justify-content:space-between;gap:16px;padding:24px;border-top:1px solid var(--site-line);color:var(--site-muted)}.site-footer-text a{margin-left:8px}
.site-hero{background:var(--site-hero-bg);padding:96px 0 72px}.hero-inner h1{font-size:44px;line-height:1.2;margin:8px 0 16px}
.eyebrow{color:var(--site-accent);font-weight:600;margin:0}.hero-description{font-size:18px;color:var(--site-body);max-width:720px}
.hero-actions{display:flex;gap:12px;flex-wrap:wrap;margin-top:24px}
.site-button{display:inline-block;padding:10px 20px;border-radius:10px;text-decoration:none;font-weight:600}.site-button.primary{background:var(--site-accent);color:var(--site-on-accent)}.site-button.secondary{border:1px solid var(--site-line-strong);color:var(--site-ink)}
.site-section{padding:64px 0}.site-section[id],.site-hero[id],.site-divider[id]{scroll-margin-top:84px}
.section-heading{margin-bottom:28px}.section-heading h2{margin:0 0 8px}.section-heading p{color:var(--site-muted);margin:0}
.feature-grid,.stats-grid{display:grid;grid-template-columns:repeat(3,1fr);gap:20px}
.feature-card,.stat-card{background:var(--site-surface);border:1px solid var(--site-line);border-radius:14px;padding:22px;box-shadow:var(--site-shadow)}
.stat-card strong{display:block;font-size:30px;color:var(--site-accent)}
.prose-section{max-width:860px}.cta-card{display:flex;justify-content:space-between;align-items:center;gap:24px;background:var(--site-cta-bg);border-radius:18px;padding:36px;box-shadow:var(--site-shadow-strong)}
.image-figure{margin:0 auto}.image-align-left{margin-left:0}.image-align-center{margin:0 auto}.image-align-right{margin-right:0;margin-left:auto}.image-figure img{border-radius:12px;display:block}
.image-lightbox-trigger{border:0;padding:0;background:none;cursor:zoom-in}.image-lightbox{border:0;padding:24px;background:rgba(0,0,0,.85)}.image-lightbox::backdrop{background:rgba(0,0,0,.7)}.image-lightbox-close{position:absolute;top:8px;right:8px;font-size:24px;background:none;border:0;color:#fff;cursor:pointer}
.steps-list{list-style:none;padding:0;margin:0}.step-item{display:flex;gap:16px;position:relative;padding-bottom:24px}.step-item:not(:last-child)::before{content:"";position:absolute;left:19px;top:40px;bottom:0;width:2px;background:var(--site-line)}
.step-number{flex:none;width:40px;height:40px;border-radius:50%;display:flex;align-items:center;justify-content:center;background:var(--site-accent-soft);color:var(--site-accent-strong);font-weight:700}
.faq-list{display:grid;gap:12px}.faq-item{border:1px solid var(--site-line);border-radius:12px;padding:16px 20px;background:var(--site-surface)}.faq-item summary{cursor:pointer;font-weight:600;list-style:none}.faq-item summary::after{content:"+";float:right}.faq-item[open] summary::after{content:"\2212"}
.quote-section{max-width:860px}.quote-card{margin:0;padding:32px;border-left:4px solid var(--site-accent);background:var(--site-wash);border-radius:12px}
.two-column{display:grid;grid-template-columns:1fr 1fr;gap:40px;align-items:center}.two-column.media-left .two-column-media{order:-1}.two-column.without-media{grid-template-columns:1fr}.two-column-body p{white-space:pre-line}.two-column-media img{border-radius:14px}
.site-table-wrap{overflow-x:auto}.site-table{min-width:520px;width:100%;border-collapse:collapse}.site-table th,.site-table td{border:1px solid var(--site-line);padding:10px 14px;text-align:left}.site-table th{background:var(--site-wash)}
.site-table .align-left{text-align:left}.site-table .align-center{text-align:center}.site-table .align-right{text-align:right}.site-table-link{font-weight:600}
.site-divider{border-top:1px solid var(--site-line);max-width:1072px;margin:52px auto}.site-divider-sm{margin:24px auto}.site-divider-md{margin:52px auto}.site-divider-lg{margin:84px auto}
@media (max-width:760px){.site-header{height:60px}.feature-grid,.stats-grid,.two-column{grid-template-columns:1fr}.site-footer{flex-direction:column}.site-button{display:block;width:100%;text-align:center}.cta-card{flex-direction:column;align-items:stretch}}
)CSS";

// Fixed wording for one document language. The lang, home and nav_label texts are written into the
// page without escaping, so they must not hold characters that are special in HTML.
struct PageTexts {
    std::string_view lang;
    std::string_view home;
    std::string_view nav_label;
    std::string_view docs_label;
    // Must contain {}, where the product name goes. Without it the search in render_website_page
    // finds nothing and the replace call throws std::out_of_range.
    std::string_view description_pattern;
};

constexpr PageTexts kEnglish{"en", "Home", "Main navigation", "View docs", "{} Help Center and product documentation"};
constexpr PageTexts kChinese{"zh-CN", "首页", "主导航", "查看文档", "{} 帮助中心与产品文档"};

// Keeps the unreserved URL characters and writes every other byte as a percent sign and two hex
// digits. Bytes beyond ASCII are encoded singly: the two bytes of é give %C3%A9. The favicon needs
// this because its colours start with a hash sign, which would otherwise begin the fragment of the
// data URL and cut the image off.
std::string percent_encode_all(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        // char may be signed; without the cast a byte such as 0xC3 could be negative and index
        // kHex out of range.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(ch);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

// Reads one code point rather than one byte, so a name that starts with a Chinese character gives
// that whole character. Empty text returns before the reader is asked for anything.
std::string first_character(std::string_view text) {
    if (text.empty()) return {};
    text::Utf8Reader reader(text);
    std::string out;
    text::append_utf8(out, reader.next());
    return out;
}

// The product's own icon wins; otherwise the first character of its name is drawn on a coloured
// tile. dark is the theme set for the site, not the visitor's preference, and the colours repeat
// those of the style sheet.
std::string favicon(const db::ProductRow& product, bool dark) {
    if (product.icon_data_url && !product.icon_data_url->empty()) {
        return "<link rel=\"icon\" href=\"" + escape_html(*product.icon_data_url) + "\">";
    }
    const std::string background = dark ? "#101512" : "#2f6f4f";
    const std::string letter_colour = dark ? "#f1f6f3" : "#ffffff";
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 64 64\"><rect width=\"64\" height=\"64\" rx=\"14\" "
        "fill=\"" + background + "\"/><text x=\"32\" y=\"43\" text-anchor=\"middle\" font-family=\"system-ui,sans-serif\" "
        "font-size=\"34\" font-weight=\"700\" fill=\"" + letter_colour + "\">" + escape_html(first_character(product.name)) +
        "</text></svg>";
    // The order matters: the letter is escaped for the SVG first, then the whole SVG is
    // percent-encoded. That leaves no quote in the result, so it can stand in the href attribute
    // without further escaping.
    return "<link rel=\"icon\" type=\"image/svg+xml\" href=\"data:image/svg+xml," + percent_encode_all(svg) + "\">";
}

// Returns raw text, unlike prop in the block renderers, so each use in the page has to escape it.
std::string setting(const Json& props, std::string_view name) { return trimmed_string_of(props, name); }

}  // namespace

std::string normalize_website_base(std::string_view base) {
    std::string_view value = trim_white_space(base);
    if (value.empty() || value == "/") return {};
    while (value.starts_with('/')) value.remove_prefix(1);
    while (value.ends_with('/')) value.remove_suffix(1);
    // The outer slashes are already gone, so a double slash found here lies inside the path: //a//
    // becomes /a/, but a//b gives an empty base. Input of slashes alone, such as ///, is wrapped
    // to // and ends up empty too. Two dots are refused anywhere, even within a name such as a..b.
    const std::string wrapped = "/" + std::string(value) + "/";
    if (wrapped.find("//") != std::string::npos || wrapped.find("..") != std::string::npos) return {};
    return wrapped;
}

// Checks the outer shape only. The blocks inside content may still be anything, and the renderers
// skip what they cannot use.
bool is_website_page_data(const Json& value) {
    const Json* root = find_member(value, "root");
    const Json* content = find_member(value, "content");
    return root && root->is_object() && content && content->is_array();
}

// One unusable field rejects the entry as a whole. Title and path are trimmed before they are
// tested, and the trimmed path is the one returned, so what was validated is what ends up in
// links. The page data is copied, so the result does not depend on the lifetime of entry.
std::optional<WebsitePage> read_website_page_entry(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const Json* title = find_member(entry, "title");
    const Json* path = find_member(entry, "path");
    const Json* data = find_member(entry, "data");
    if (!title || !title->is_string() || !path || !path->is_string() || !data) return std::nullopt;
    const std::string trimmed_title = trimmed_string_of(entry, "title");
    const std::string trimmed_path = trimmed_string_of(entry, "path");
    if (trimmed_title.empty() || !is_valid_page_path(trimmed_path) || !is_website_page_data(*data)) return std::nullopt;
    return WebsitePage{clean_website_text(trimmed_title, 60), trimmed_path, *data};
}

// Keeps the stored order, which becomes the order of the navigation, and leaves out entries that
// cannot be read. A site without a pages array gives an empty list. Neither a limit on the number
// of pages nor a check for duplicate paths is applied here.
std::vector<WebsitePage> website_pages(const Json& site) {
    std::vector<WebsitePage> pages;
    const Json* list = find_member(site, "pages");
    if (!list || !list->is_array()) return pages;
    for (const auto& entry : *list) {
        if (auto page = read_website_page_entry(entry)) pages.push_back(std::move(*page));
    }
    return pages;
}

// An unavailable link gives an empty string, so callers can append the result without testing it
// first.
std::string language_switch_link_html(const LanguageSwitchLink& link, std::string_view class_name) {
    if (!link.available) return {};
    return "<a class=\"" + escape_html(class_name) + "\" data-language-alternate=\"" + escape_html(link.code) +
           "\" href=\"" + escape_html(link.href) + "\" lang=\"" + escape_html(link.code) + "\" aria-label=\"" +
           escape_html(link.label) + "\"><span>" + escape_html(link.label) + "</span></a>";
}

// The result is marked unavailable whatever the site holds, so language_switch_link_html writes
// nothing for it. The href is still carried along for callers that read the struct.
LanguageSwitchLink build_language_switch_target(const LanguageAlternateSite& site, std::string_view href) {
    return {site.code, site.label, std::string(href), false};
}

// There are three outcomes. Without a URL the link is unavailable and keeps fallback_href. With a
// URL but no website, or on the home page, it leads to the root of the other site. Otherwise the
// page path is carried over: a site URL of /en and the page about give /en/pages/about/.
LanguageSwitchLink language_switch_link(const LanguageAlternateSite& site, const std::optional<std::string>& page_path,
                                        std::string_view fallback_href) {
    if (!site.url) return build_language_switch_target(site, fallback_href);
    std::string path = "/";
    if (site.has_website && page_path) {
        std::string_view p = *page_path;
        while (p.starts_with('/')) p.remove_prefix(1);
        while (p.ends_with('/')) p.remove_suffix(1);
        path = "/pages/" + std::string(p) + "/";
    }
    return {site.code, site.label, render_language_switch_anchor(*site.url, path, ""), true};
}

// Returns a URL, not an element, and it ends in a slash whatever the input. The slashes at each
// seam are reduced first: /en/ with the path / and the extra path a/b gives /en/a/b/. An empty
// path counts as /, and an empty extra path adds nothing. The caller escapes the result.
std::string render_language_switch_anchor(std::string_view site_url, std::string_view path,
                                          std::string_view extra_path) {
    while (site_url.ends_with('/')) site_url.remove_suffix(1);
    std::string out(site_url);
    if (!path.starts_with('/')) out += '/';
    out += path;
    while (extra_path.starts_with('/')) extra_path.remove_prefix(1);
    while (extra_path.ends_with('/')) extra_path.remove_suffix(1);
    if (!extra_path.empty()) {
        while (out.ends_with('/')) out.pop_back();
        out += "/" + std::string(extra_path) + "/";
    }
    if (!out.ends_with('/')) out += '/';
    return out;
}

std::string render_website_page(const db::ProductRow& product, const Json& site, const WebsitePageRequest& request) {
    // Any document language that is not recognised as English gets the Chinese texts.
    const PageTexts& texts = is_english_document_language(product.document_language) ? kEnglish : kChinese;
    static const Json kNoProps = Json::object();
    const Json* root = find_member(site, "root");
    const Json* root_props = root ? find_member(*root, "props") : nullptr;
    const Json& props = root_props && root_props->is_object() ? *root_props : kNoProps;

    const std::string base = normalize_website_base(request.base);
    const std::string site_title = setting(props, "siteTitle").empty() ? product.name : setting(props, "siteTitle");
    const std::string docs_label =
        setting(props, "docsLabel").empty() ? std::string(texts.docs_label) : setting(props, "docsLabel");
    const std::string footer_text = setting(props, "footerText").empty() ? product.name : setting(props, "footerText");
    const Json* theme_value = find_member(props, "theme");
    // Only the value dark, after trimming, selects the dark theme; a missing or unknown value
    // gives the light one.
    const bool dark = theme_value && theme_value->is_string() && trimmed_string_of(props, "theme") == "dark";

    const std::string home_href = request.home_href ? *request.home_href : (base.empty() ? "/" : base);
    const Json* docs_value = find_member(props, "docsHref");
    // The default applies when docsHref is missing or not a string. An empty string counts as
    // given and goes on to resolve_website_href as it is.
    const std::string docs_setting =
        docs_value && docs_value->is_string() ? setting(props, "docsHref") : std::string("/docs/");
    const std::string docs_href = request.docs_href ? *request.docs_href : resolve_website_href(base, docs_setting);
    const std::string pages_base = request.pages_base ? *request.pages_base : resolve_website_href(base, "/pages/");

    std::string logo;
    if (const std::string given = setting(props, "logo"); !given.empty()) {
        // The logo is the first of three sources that yields text: the site setting, the product's
        // icon, then the bundled file. A data URL is kept as written, while other values are
        // resolved against the base. If resolving returns nothing, the next source is tried.
        logo = given.starts_with("data:") ? given : resolve_website_link_target(given, base);
    }
    if (logo.empty() && product.icon_data_url) logo = std::string(trim_white_space(*product.icon_data_url));
    if (logo.empty()) logo = (base.empty() ? std::string("/") : base) + "website-assets/qorva-logo.png";

    std::string head_code;
    std::string body_code;
    std::string blocks;
    // The home page has no data of its own in the request: a null page_data means the content
    // array of the site itself.
    const Json* page_data = request.page_data ? request.page_data : &site;
    if (const Json* content = find_member(*page_data, "content"); content && content->is_array()) {
        for (const auto& block : *content) {
            const Json* type = find_member(block, "type");
            // Custom code is no visible block, so it never reaches render_website_block. Its two
            // parts are collected in block order and inserted as written, because escaping would
            // show the markup as text instead of letting it work. A block whose props are not an
            // object is skipped.
            if (type && type->is_string() && type->get<std::string>() == "CustomCode") {
                const Json* block_props = find_member(block, "props");
                if (!block_props || !block_props->is_object()) continue;
                const auto [head, body_end] = custom_code_parts(*block_props);
                if (!head.empty()) head_code += head + "\n";
                if (!body_end.empty()) body_code += body_end + "\n";
                continue;
            }
            // Passes the docs address of the request rather than the docs_href computed above.
            // When the request names none, the docs rewriting in resolve_block_href stays off and
            // such links are resolved against the base. base becomes a temporary optional here
            // that lives until the call returns, long enough for the references in BlockLinks.
            blocks += render_website_block(block, base, request.docs_href, pages_base);
        }
    }

    const auto current = [](bool yes) {
        return yes ? std::string(" class=\"site-nav-current\" aria-current=\"page\"") : std::string();
    };
    std::string nav = "<a href=\"" + escape_html(home_href) + "\"" + current(!request.current_path) + ">" +
                      std::string(texts.home) + "</a>";
    // The trailing slashes go because the loop adds its own: /site/pages/ and the path about give
    // /site/pages/about/.
    std::string_view pages_root = pages_base;
    while (pages_root.ends_with('/')) pages_root.remove_suffix(1);
    for (const auto& page : website_pages(site)) {
        const std::string link = std::string(pages_root) + "/" + page.path + "/";
        // An absent current_path compares unequal to every path, so on the home page no entry in
        // this loop is marked and only the home link above is.
        nav += "<a href=\"" + escape_html(link) + "\"" + current(request.current_path == page.path) + ">" +
               escape_html(page.title) + "</a>";
    }
    nav += "<a class=\"site-nav-docs\" href=\"" + escape_html(docs_href) + "\">" + escape_html(docs_label) + "</a>";
    if (request.language_link) nav += language_switch_link_html(*request.language_link, "site-nav-language");

    std::string footer_link;
    const std::string footer_link_text = setting(props, "footerLinkText");
    const std::string footer_target = sanitize_website_link(detail::string_of(props, "footerLinkHref"));
    // Both a text and a usable target are needed; either one alone leaves the footer without a
    // link.
    if (!footer_link_text.empty() && !footer_target.empty()) {
        const bool external = footer_target.starts_with("http://") || footer_target.starts_with("https://");
        footer_link = "<a href=\"" + escape_html(footer_target) + "\"" +
                      (external ? " target=\"_blank\" rel=\"noopener noreferrer\"" : "") + ">" +
                      escape_html(footer_link_text) + "</a>";
    }

    const std::string title =
        request.page_title ? *request.page_title + " \u00b7 " + site_title : site_title;
    std::string description(texts.description_pattern);
    // Replaces the placeholder once, so a product name that itself contains {} is not expanded
    // again. The name goes in raw, and the finished sentence is escaped when it is written into
    // the meta tag.
    description.replace(description.find("{}"), 2, product.name);

    std::string out;
    out += "<!doctype html>\n";
    out += "<html lang=\"" + std::string(texts.lang) + "\" data-theme=\"" + (dark ? "dark" : "light") + "\">\n";
    out += "  <head>\n";
    // The charset comes first in the head because browsers look for it only near the start of the
    // document, and the title may hold characters beyond ASCII.
    out += "    <meta charset=\"utf-8\">\n";
    out += "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    out += "    <meta name=\"generator\" content=\"qorva + Puck\">\n";
    out += "    <title>" + escape_html(title) + "</title>\n";
    out += "    <meta name=\"description\" content=\"" + escape_html(description) + "\">\n";
    out += "    " + favicon(product, dark) + "\n";
    // Written raw, as HTML entities are not decoded inside a script element. The script text must
    // therefore never contain that element's closing tag.
    out += "    <script>" + std::string(kExternalTabScript) + "</script>\n";
    out += "    <style>" + std::string(kStyleSheet) + "</style>\n";
    // Follows the built-in style sheet, so a page's own rules win over built-in ones of equal
    // weight.
    out += head_code;
    out += "  </head>\n";
    out += "  <body>\n";
    out += "    <div class=\"site-shell\">\n";
    out += "      <header class=\"site-header\">\n";
    out += "        <a class=\"site-brand\" href=\"" + escape_html(home_href) + "\" aria-label=\"" +
           escape_html(site_title) + "\">\n";
    // The alt text is empty because the surrounding link already carries the site title as its
    // label; a second text would be read out twice.
    out += "          <img class=\"site-brand-logo\" src=\"" + escape_html(logo) + "\" alt=\"\" aria-hidden=\"true\">\n";
    out += "          <span>" + escape_html(site_title) + "</span>\n";
    out += "        </a>\n";
    out += "        <nav class=\"site-nav\" aria-label=\"" + std::string(texts.nav_label) + "\">" + nav + "</nav>\n";
    out += "      </header>\n";
    out += "      <main>" + blocks + "</main>\n";
    out += "      <footer class=\"site-footer\">\n";
    out += "        <span class=\"site-footer-text\"><span>" + escape_html(footer_text) + "</span>" + footer_link +
           "</span>\n";
    out += "        <a href=\"" + escape_html(docs_href) + "\">" + escape_html(docs_label) + "</a>\n";
    out += "      </footer>\n";
    out += "    </div>\n";
    // Stands after the page's own markup, so a script in it finds the header, blocks and footer
    // already parsed.
    out += body_code;
    out += "  </body>\n";
    out += "</html>";
    return out;
}

}  // namespace qorva::website
