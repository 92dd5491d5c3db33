/*
 * Turns one content block of a website page into an HTML fragment, and holds the Markdown, table
 * and link helpers the blocks need. render_website_block picks a renderer by the block's type,
 * hands the ones with links a BlockLinks, and passes the result through with_anchor, which puts an
 * id on the first tag. Most renderers build their rows first and wrap them with frame. An empty
 * fragment means that the block leaves no trace on the page. Nothing is remembered between calls,
 * so blocks can be rendered in any order.
 */
#include <cmath>
#include <limits>

#include "services/website/assets.hpp"
#include "services/website/json_access.hpp"
#include "services/website/render.hpp"

namespace qorva::website {
namespace {

using detail::find_member;
using detail::trimmed_string_of;

const std::string kInner(18, ' ');
const std::string kDeeper(20, ' ');
// Closes the div and the section that frame and render_hero open. Any further element has to be
// closed by the renderer that opened it.
const std::string kClosing = std::string(16, ' ') + "</div></section>";

// Trims and escapes in one step, so the result is already HTML and must not be escaped again, or
// readers would see entity text. Code that needs raw text, such as links and Markdown bodies,
// calls trimmed_string_of instead.
std::string prop(const Json& props, std::string_view name) { return escape_html(trimmed_string_of(props, name)); }

std::string paragraph(const std::string& escaped, std::string_view class_name = {}) {
    if (escaped.empty()) return {};
    if (class_name.empty()) return "<p>" + escaped + "</p>";
    return "<p class=\"" + std::string(class_name) + "\">" + escaped + "</p>";
}

std::string heading_h2(const std::string& escaped) { return escaped.empty() ? std::string() : "<h2>" + escaped + "</h2>"; }

std::string section_heading(const Json& props) {
    const std::string title = prop(props, "title");
    const std::string description = prop(props, "description");
    if (title.empty() && description.empty()) return {};
    return "<div class=\"section-heading\">" + heading_h2(title) + paragraph(description) + "</div>";
}

// The label arrives escaped, from prop, while the link arrives raw and is escaped here. Without a
// label there is no button, even when a link was given.
std::string button(const std::string& escaped_label, const std::string& link, std::string_view variant) {
    if (escaped_label.empty()) return {};
    return "<a class=\"site-button " + std::string(variant) + "\" href=\"" + escape_html(link) + "\">" +
           escaped_label + "</a>";
}

std::string frame(std::string_view container, const std::vector<std::string>& lines) {
    std::string out = "<section class=\"site-section\"><div class=\"" + std::string(container) + "\">";
    for (const auto& line : lines) out += "\n" + line;
    return out + "\n" + kClosing;
}

// Returns a reference, so the fallback has to outlive the call and is static. A missing items
// member, or one that is not an array, gives an empty loop. The entries are not checked here, so
// each caller skips those that are not objects.
const Json& items_of(const Json& props) {
    static const Json kEmpty = Json::array();
    const Json* items = find_member(props, "items");
    return items && items->is_array() ? *items : kEmpty;
}

// Two members are references to the caller's optionals and the third is a view, so a BlockLinks
// must not be kept after render_website_block returns.
struct BlockLinks {
    const std::optional<std::string>& site_base;
    const std::optional<std::string>& docs_target;
    std::string_view pages_base;

    std::string href(const Json& props, std::string_view name) const {
        return resolve_block_href(site_base, docs_target, pages_base, trimmed_string_of(props, name));
    }
    // Images resolve against the site base alone; the docs and pages rewriting that href applies
    // does not touch them. The result is raw, so callers escape it for the src attribute.
    std::string image(const Json& props, std::string_view name) const {
        return resolve_website_link_target(trimmed_string_of(props, name), site_base.value_or(""));
    }
};

std::string render_hero(const Json& props, const BlockLinks& links) {
    const std::string primary = prop(props, "primaryLabel");
    const std::string secondary = prop(props, "secondaryLabel");
    std::string actions;
    // One label is enough for the wrapper. With only a secondary label, button returns an empty
    // string for the primary one and the wrapper holds a single link.
    if (!primary.empty() || !secondary.empty()) {
        actions = "<div class=\"hero-actions\">" + button(primary, links.href(props, "primaryHref"), "primary") +
                  button(secondary, links.href(props, "secondaryHref"), "secondary") + "</div>";
    }
    const std::string title = prop(props, "title");
    const std::string line = paragraph(prop(props, "eyebrow"), "eyebrow") +
                             (title.empty() ? std::string() : "<h1>" + title + "</h1>") +
                             paragraph(prop(props, "description"), "hero-description") + actions;
    return "<section class=\"site-hero\"><div class=\"site-container hero-inner\">\n" + kInner + line + "\n" + kClosing;
}

std::string render_feature_grid(const Json& props) {
    const std::string title = prop(props, "title");
    const std::string description = prop(props, "description");
    std::string cards;
    for (const auto& item : items_of(props)) {
        if (!item.is_object()) continue;
        cards += "<article class=\"feature-card\"><h3>" + prop(item, "title") + "</h3><p>" + prop(item, "description") +
                 "</p></article>";
    }
    // The heading wrapper is written directly rather than through section_heading, so it is there
    // even when title and description are both empty.
    return frame("site-container",
                 {kInner + "<div class=\"section-heading\">" + heading_h2(title) + paragraph(description) + "</div>",
                  kInner + "<div class=\"feature-grid\">" + cards + "</div>"});
}

std::string render_faq(const Json& props) {
    std::string entries;
    for (const auto& item : items_of(props)) {
        if (!item.is_object()) continue;
        entries += "<details class=\"faq-item\"><summary>" + prop(item, "question") + "</summary><p>" +
                   prop(item, "answer") + "</p></details>";
    }
    return frame("site-container faq-section",
                 {kInner + section_heading(props), kInner + "<div class=\"faq-list\">" + entries + "</div>"});
}

std::string render_steps(const Json& props) {
    std::string entries;
    std::size_t number = 0;
    for (const auto& item : items_of(props)) {
        // Counting comes before the type check, so the number is the position in the array: an
        // object, a plain number and another object show as 01 and 03. Numbers from 10 on get no
        // leading zero.
        ++number;
        if (!item.is_object()) continue;
        const std::string digits = number < 10 ? "0" + std::to_string(number) : std::to_string(number);
        entries += "<li class=\"step-item\"><span class=\"step-number\">" + digits + "</span><div><h3>" +
                   prop(item, "title") + "</h3><p>" + prop(item, "description") + "</p></div></li>";
    }
    return frame("site-container",
                 {kInner + section_heading(props), kInner + "<ol class=\"steps-list\">" + entries + "</ol>"});
}

std::string render_stats(const Json& props) {
    std::string cards;
    for (const auto& item : items_of(props)) {
        if (!item.is_object()) continue;
        cards += "<div class=\"stat-card\"><strong>" + prop(item, "value") + "</strong><span>" + prop(item, "label") +
                 "</span></div>";
    }
    return frame("site-container",
                 {kInner + section_heading(props), kInner + "<div class=\"stats-grid\">" + cards + "</div>"});
}

std::string render_quote(const Json& props) {
    const std::string author = prop(props, "author");
    const std::string role = prop(props, "role");
    std::string caption;
    if (!author.empty() || !role.empty()) {
        caption = "<figcaption>" + (author.empty() ? std::string() : "<strong>" + author + "</strong>") + " " +
                  (role.empty() ? std::string() : "<span>" + role + "</span>") + "</figcaption>";
    }
    return frame("site-container quote-section",
                 {kInner + "<figure class=\"quote-card\"><blockquote><p>" + prop(props, "quote") + "</p></blockquote>" +
                  caption + "</figure>"});
}

std::string render_table_block(const Json& props) {
    // The markdown text wins; site_table_from_props is asked only when that text yields no table.
    // With neither, the whole block disappears, title and description included.
    auto table = parse_markdown_table(trimmed_string_of(props, "markdown"));
    if (!table) table = site_table_from_props(props);
    if (!table) return {};
    return frame("site-container", {kInner + section_heading(props), kInner + render_site_table(*table)});
}

std::string render_divider(const Json& props) {
    const Json* spacing = find_member(props, "spacing");
    // Only sm and lg are taken from the data and anything else ends as md, so the class is one of
    // three, each with its own margin in the style sheet.
    std::string size = "md";
    if (spacing && spacing->is_string()) {
        const auto value = spacing->get<std::string>();
        if (value == "sm" || value == "lg") size = value;
    }
    return "<div class=\"site-divider site-divider-" + size + "\" role=\"separator\"></div>";
}

std::string render_rich_text(const Json& props) {
    return frame("site-container prose-section",
                 {kInner + heading_h2(prop(props, "title")) + render_website_markdown(trimmed_string_of(props, "body"))});
}

std::string render_markdown_content(const Json& props) {
    return frame("site-container prose-section",
                 {kInner + heading_h2(prop(props, "title")) + paragraph(prop(props, "description")) +
                  render_website_markdown(trimmed_string_of(props, "content"))});
}

// The picture follows the copy in the markup in both layouts. media-left is only a class: the
// style sheet then moves the picture to the front with an order of -1. without-media makes the
// grid one column, so the copy does not sit beside an empty half.
std::string render_two_column(const Json& props, const BlockLinks& links) {
    const Json* position = find_member(props, "imagePosition");
    const bool media_left = position && position->is_string() && position->get<std::string>() == "left";
    const bool has_image = !trimmed_string_of(props, "imageSrc").empty();
    std::string classes = "two-column";
    if (media_left) classes += " media-left";
    if (!has_image) classes += " without-media";
    const std::string title = prop(props, "title");
    const std::string body = trimmed_string_of(props, "body");
    std::string media;
    if (has_image) {
        media = "<div class=\"two-column-media\"><img src=\"" + escape_html(links.image(props, "imageSrc")) +
                "\" alt=\"" + prop(props, "imageAlt") + "\"></div>";
    }
    const std::string copy =
        paragraph(prop(props, "eyebrow"), "eyebrow") + heading_h2(title) +
        (body.empty() ? std::string() : "<div class=\"two-column-body\">" + render_website_markdown(body) + "</div>") +
        button(prop(props, "buttonLabel"), links.href(props, "buttonHref"), "primary");
    return frame("site-container",
                 {kInner + "<div class=\"" + classes + "\"><div class=\"two-column-copy\">" + copy + "</div>" + media +
                  "</div>"});
}

// Both lightbox buttons find the dialog by this id, so it is cut down to ASCII letters, digits,
// hyphen and underscore: "img 7!" gives image-lightbox-img7. The prefix keeps it apart from the
// section's anchor, which anchor_id may build from the same id property.
std::string lightbox_id(const Json& props) {
    std::string kept;
    if (const Json* id = find_member(props, "id"); id && id->is_string()) {
        for (const char c : id->get<std::string>()) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
                kept.push_back(c);
            }
        }
    }
    return "image-lightbox-" + (kept.empty() ? std::string("image") : kept);
}

std::string render_image_block(const Json& props, const BlockLinks& links) {
    if (trimmed_string_of(props, "src").empty()) return {};
    const std::string image =
        "<img src=\"" + escape_html(links.image(props, "src")) + "\" alt=\"" + prop(props, "alt") + "\">";
    const Json* lightbox = find_member(props, "enableLightbox");
    std::string media = image;
    // The lightbox is on by default: only a JSON false turns it off, while a missing value or the
    // text "false" leaves it on. The popover attributes let the browser open and close the dialog
    // without a script. The picture is written twice, as the trigger and inside the dialog.
    if (!(lightbox && lightbox->is_boolean() && !lightbox->get<bool>())) {
        const std::string id = escape_html(lightbox_id(props));
        media = "<button type=\"button\" class=\"image-lightbox-trigger\" popovertarget=\"" + id +
                "\" aria-label=\"放大查看图片\">" + image + "</button>\n" + kInner + "<div id=\"" + id +
                "\" class=\"image-lightbox\" popover=\"auto\" role=\"dialog\" aria-label=\"图片预览\">\n" + kDeeper +
                "<button type=\"button\" class=\"image-lightbox-close\" popovertarget=\"" + id +
                "\" popovertargetaction=\"hide\" aria-label=\"关闭图片预览\">×</button>\n" + kDeeper + image + "\n" +
                kInner + "</div>";
    }
    const std::string caption = prop(props, "caption");
    return frame("site-container image-section",
                 {kInner + "<figure class=\"image-figure image-align-" + image_block_align(props) +
                      "\" style=\"max-width:" + std::to_string(image_block_max_width(props)) + "px\">",
                  kDeeper + media, kDeeper + (caption.empty() ? std::string() : "<figcaption>" + caption + "</figcaption>"),
                  kInner + "</figure>"});
}

std::string render_call_to_action(const Json& props, const BlockLinks& links) {
    return frame("site-container",
                 {kInner + "<div class=\"cta-card\">",
                  kDeeper + "<div><h2>" + prop(props, "title") + "</h2><p>" + prop(props, "description") + "</p></div>",
                  kDeeper + button(prop(props, "buttonLabel"), links.href(props, "buttonHref"), "primary"),
                  kInner + "</div>"});
}

bool is_dropped_in_anchor(char32_t c) { return is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The anchor setting goes first; the block's id is used only when anchor is empty. With neither,
// the result is empty and with_anchor adds nothing. "#my plan" becomes myplan, as leading hash
// signs and white space are dropped.
std::string anchor_id(const Json& props) {
    std::string raw;
    if (const std::string anchor = trimmed_string_of(props, "anchor"); !anchor.empty()) {
        raw = anchor;
    } else if (const Json* id = find_member(props, "id"); id && id->is_string()) {
        raw = trimmed_string_of(props, "id");
    } else {
        return {};
    }
    std::string_view rest = trim_white_space(raw);
    while (rest.starts_with('#')) rest.remove_prefix(1);
    std::string out;
    std::size_t count = 0;
    text::Utf8Reader reader(rest);
    // The limit counts characters, not bytes, so the cut never splits a UTF-8 sequence. Dropped
    // characters do not count towards the 80.
    while (!reader.done() && count < 80) {
        const char32_t c = reader.next();
        if (is_dropped_in_anchor(c)) continue;
        text::append_utf8(out, c);
        ++count;
    }
    return out;
}

// Puts the id just before the end of the first tag. The first closing bracket is the right one
// because the openers written by frame, render_hero and render_divider hold constants and no free
// text from the data. A first tag that already has an id stays as it is.
std::string with_anchor(std::string fragment, const Json& props) {
    const std::string id = anchor_id(props);
    if (id.empty()) return fragment;
    const std::size_t close = fragment.find('>');
    if (close == std::string::npos || fragment.substr(0, close).find(" id=") != std::string::npos) return fragment;
    fragment.insert(close, " id=\"" + escape_html(id) + "\"");
    return fragment;
}

}  // namespace

std::string render_website_block(const Json& block, const std::optional<std::string>& site_base,
                                 const std::optional<std::string>& docs_target, std::string_view pages_base) {
    const Json* type_value = find_member(block, "type");
    const Json* props_value = find_member(block, "props");
    // The renderers count on props being an object, so this check has to come before any of them
    // runs.
    if (!type_value || !type_value->is_string() || !props_value || !props_value->is_object()) return {};
    const std::string type = type_value->get<std::string>();
    const Json& props = *props_value;
    const BlockLinks links{site_base, docs_target, pages_base};
    std::string fragment;
    if (type == "Hero") {
        fragment = render_hero(props, links);
    } else if (type == "FeatureGrid") {
        fragment = render_feature_grid(props);
    } else if (type == "Faq") {
        fragment = render_faq(props);
    } else if (type == "Steps") {
        fragment = render_steps(props);
    } else if (type == "Stats") {
        fragment = render_stats(props);
    } else if (type == "Quote") {
        fragment = render_quote(props);
    } else if (type == "Table") {
        fragment = render_table_block(props);
    } else if (type == "Divider") {
        fragment = render_divider(props);
    } else if (type == "RichText") {
        fragment = render_rich_text(props);
    } else if (type == "MarkdownContent") {
        fragment = render_markdown_content(props);
    } else if (type == "TwoColumn") {
        fragment = render_two_column(props, links);
    } else if (type == "ImageBlock") {
        fragment = render_image_block(props, links);
    } else if (type == "CallToAction") {
        fragment = render_call_to_action(props, links);
    }
    // Covers an unknown type as well as a renderer with nothing to show. Type names are compared
    // exactly, so "hero" matches none.
    if (fragment.empty()) return fragment;
    return with_anchor(std::move(fragment), props);
}

// Leaves one slash at the seam, however many meet there: /p/ and /x give /p/x, and a rest of /
// alone gives /p/. An empty rest returns base untouched, with or without its trailing slash.
std::string join_url_path(std::string_view base, std::string_view rest) {
    if (rest.empty()) return std::string(base);
    while (base.ends_with('/')) base.remove_suffix(1);
    while (rest.starts_with('/')) rest.remove_prefix(1);
    return std::string(base) + "/" + std::string(rest);
}

// Maps the generic docs and pages paths to the targets of this request and leaves other links to
// resolve_website_href. The docs rules apply only when a docs target is given. A path must be the
// exact word or the word plus a slash, so /docsets is not taken for docs.
std::string resolve_block_href(const std::optional<std::string>& site_base,
                               const std::optional<std::string>& docs_target, std::string_view pages_base,
                               std::string_view link) {
    const std::string_view text = trim_white_space(link);
    if (docs_target) {
        if (text == "/docs") return *docs_target;
        // Offset 5 is the length of /docs: with the target /help/, the link /docs/start leaves
        // /start and gives /help/start. The offsets 6 and 11 below cut /pages and /site-pages in
        // the same way; for the bare word the rest is empty and pages_base comes back unchanged.
        if (text.starts_with("/docs/")) return join_url_path(*docs_target, text.substr(5));
    }
    if (text == "/pages" || text.starts_with("/pages/")) return join_url_path(pages_base, text.substr(6));
    if (text == "/site-pages" || text.starts_with("/site-pages/")) return join_url_path(pages_base, text.substr(11));
    return resolve_website_href(site_base.value_or(""), text);
}

std::string image_block_align(const Json& props) {
    const Json* align = find_member(props, "align");
    if (align && align->is_string()) {
        const auto value = align->get<std::string>();
        // The result goes into a class name unescaped, so only known words pass.
        if (value == "left" || value == "right") return value;
    }
    return "center";
}

std::uint32_t image_block_max_width(const Json& props) {
    const Json* width = find_member(props, "maxWidth");
    if (!width || !width->is_number()) return 600;
    const double value = width->get<double>();
    if (!std::isfinite(value) || value <= 0) return 600;
    const double rounded = std::round(value);
    // Converting a double beyond the range of uint32_t is undefined behaviour, so large values
    // stop at the maximum before the cast. Others are rounded, halves away from zero: 599.5 gives
    // 600.
    if (rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(rounded);
}

// Works line by line and holds at most one open group, paragraph_lines or list_items, since each
// kind of line flushes the other before adding its own. The lines "Hello", "world", "- a" and "#
// T" give a paragraph with one line break, a list of one item and an h2. Text is escaped as it is
// written, not before.
std::string render_website_markdown(std::string_view text) {
    std::vector<std::string_view> lines = text::split_keeping_empty(text, "\n");
    for (auto& line : lines) {
        // Changes the array itself, because the table parser reads these lines directly and not
        // the trimmed copy made in the loop.
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    std::string out;
    std::vector<std::string> paragraph_lines;
    std::vector<std::string> list_items;
    const auto flush_paragraph = [&] {
        if (paragraph_lines.empty()) return;
        out += "<p>";
        for (std::size_t i = 0; i < paragraph_lines.size(); ++i) {
            if (i > 0) out += "<br>";
            out += escape_html(paragraph_lines[i]);
        }
        out += "</p>";
        paragraph_lines.clear();
    };
    const auto flush_list = [&] {
        if (list_items.empty()) return;
        out += "<ul>";
        for (const auto& item : list_items) out += "<li>" + escape_html(item) + "</li>";
        out += "</ul>";
        list_items.clear();
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = trim_white_space(lines[i]);
        if (line.empty()) {
            flush_paragraph();
            flush_list();
            continue;
        }
        if (const auto table = parse_markdown_table_at(lines, i)) {
            flush_paragraph();
            flush_list();
            out += render_site_table(*table);
            // A table takes its header, the delimiter row and body_lines more; the loop's own step
            // supplies the last one. With three body rows at i = 4, i becomes 8 and reading goes
            // on at 9.
            i += 1 + table->body_lines;
            continue;
        }
        // The line is already trimmed, so indentation does not nest lists, and a lone hyphen has
        // lost its space and counts as paragraph text.
        if (line.starts_with("- ")) {
            flush_paragraph();
            list_items.emplace_back(line.substr(2));
            continue;
        }
        flush_list();
        // Levels start at h2, as h1 is what render_hero uses for its title. Each marker ends in a
        // space, so none is a prefix of another and "#tag" stays paragraph text.
        const struct {
            std::string_view marker;
            std::string_view tag;
        } headings[] = {{"### ", "h4"}, {"## ", "h3"}, {"# ", "h2"}};
        bool heading = false;
        for (const auto& h : headings) {
            if (!line.starts_with(h.marker)) continue;
            flush_paragraph();
            out += "<" + std::string(h.tag) + ">" + escape_html(line.substr(h.marker.size())) + "</" +
                   std::string(h.tag) + ">";
            heading = true;
            break;
        }
        if (!heading) paragraph_lines.emplace_back(line);
    }
    // The text can end inside a group with no blank line after it; without these calls the last
    // paragraph or list would be lost.
    flush_paragraph();
    flush_list();
    return out;
}

// The columns decide the width: in a table of three, a row with two cells gets an empty third one
// and a fourth cell is dropped. A column without an alignment entry gets no alignment class.
std::string render_site_table(const SiteTable& table) {
    const auto align_at = [&](std::size_t column) -> std::optional<ColumnAlign> {
        if (column >= table.alignments.size()) return std::nullopt;
        return table.alignments[column];
    };
    std::string head;
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        head += render_table_cell("th", table.columns[c], align_at(c), " scope=\"col\"");
    }
    std::string body;
    for (const auto& row : table.rows) {
        body += "<tr>";
        for (std::size_t c = 0; c < table.columns.size(); ++c) {
            body += render_table_cell("td", c < row.size() ? row[c] : std::string(), align_at(c), "");
        }
        body += "</tr>";
    }
    return "<div class=\"site-table-wrap\"><table class=\"site-table\">\n" + std::string(10, ' ') + "<thead><tr>" +
           head + "</tr></thead>\n" + std::string(10, ' ') + "<tbody>" + body + "</tbody>\n" + std::string(8, ' ') +
           "</table></div>";
}

// tag and extra_attributes go in as given, so callers pass constants. The cell text is raw and may
// hold links in Markdown form; it is escaped piece by piece, after the links have been found.
std::string render_table_cell(std::string_view tag, std::string_view text, std::optional<ColumnAlign> align,
                              std::string_view extra_attributes) {
    std::string out = "<" + std::string(tag) + std::string(extra_attributes);
    if (align && *align != ColumnAlign::none) {
        out += *align == ColumnAlign::left ? " class=\"align-left\""
               : *align == ColumnAlign::center ? " class=\"align-center\""
                                               : " class=\"align-right\"";
    }
    out += ">";
    std::size_t at = 0;
    // at marks the first character not yet written. In "see [Guide](/docs/)" open is 4, middle 10
    // and close 18, so "see " is written, then the link, and at becomes 19. If a part is missing,
    // the loop ends with at unchanged and the rest is written as plain text below.
    while (at < text.size()) {
        const std::size_t open = text.find('[', at);
        if (open == std::string_view::npos) break;
        const std::size_t middle = text.find("](", open + 1);
        if (middle == std::string_view::npos) break;
        const std::size_t close = text.find(')', middle + 2);
        if (close == std::string_view::npos) break;
        const std::string label(trim_white_space(text.substr(open + 1, middle - open - 1)));
        const std::string target = sanitize_website_link(text.substr(middle + 2, close - middle - 2));
        if (!label.empty() && !target.empty()) {
            out += escape_html(text.substr(at, open - at));
            const bool external = target.starts_with("http://") || target.starts_with("https://");
            out += "<a class=\"site-table-link\" href=\"" + escape_html(target) + "\"" +
                   (external ? " target=\"_blank\" rel=\"noopener noreferrer\"" : "") + ">" + escape_html(label) +
                   "</a>";
        } else {
            out += escape_html(text.substr(at, close + 1 - at));
        }
        at = close + 1;
    }
    out += escape_html(text.substr(at));
    out += "</" + std::string(tag) + ">";
    return out;
}

}  // namespace qorva::website
