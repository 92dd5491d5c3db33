/*
 * Rebuilds a proposed page as new JSON, so an unknown property is left behind because nothing
 * copies it. normalize_assistant_page_data settles the root settings first, each from the
 * candidate, the current page or a default, then passes content elements one at a time to
 * normalize_assistant_block. That function picks the copy helpers by block type and returns
 * nothing for an element it can't use. The answer's blocks come first and the current page's
 * CustomCode blocks follow. Both passes share one used_ids set, so their order decides which block
 * keeps a disputed id.
 */
#include "services/website/assistant_result.hpp"

#include <array>
#include <vector>

#include "core/text.hpp"
#include "services/website/json_access.hpp"
#include "services/website/page_data.hpp"
#include "services/website/render.hpp"
#include "services/website/text_rules.hpp"

namespace qorva::website {
namespace {

using detail::find_member;

// Bounds the elements examined in a content list, not the blocks kept: dropped elements use up the
// allowance too.
constexpr std::size_t kMaxLookedAtBlocks = 60;

// The result refers either into data or to the static empty object, so data must outlive it.
// Missing or malformed props read as an empty object, which sends each setting to its next source.
const Json& props_of_root(const Json& data) {
    static const Json kNone = Json::object();
    const Json* root = find_member(data, "root");
    const Json* props = root ? find_member(*root, "props") : nullptr;
    return props && props->is_object() ? *props : kNone;
}

// A string in candidate wins over current even when it is blank. With empty_allowed a blank
// therefore clears the setting; without it the result is the fallback, not the current value.
// Example: candidate siteTitle "  " and current "Docs" give the product name. The current value
// counts when the candidate's member is missing or not a string.
std::string pick_root_prop_text(const Json& candidate, const Json& current, std::string_view name,
                                std::string_view fallback, std::size_t maximum, bool empty_allowed) {
    std::optional<std::string> value;
    if (const Json* c = find_member(candidate, name); c && c->is_string()) {
        value = std::string(trim_white_space(c->get<std::string>()));
    } else if (const Json* k = find_member(current, name); k && k->is_string()) {
        value = std::string(trim_white_space(k->get<std::string>()));
    }
    std::string result = clean_website_text(value ? *value : std::string(fallback), maximum);
    if (empty_allowed || !result.empty()) return result;
    return clean_website_text(fallback, maximum);
}

std::string cleaned_string(const Json& source, std::string_view name, std::size_t maximum) {
    const Json* value = find_member(source, name);
    return value && value->is_string() ? clean_website_text(value->get<std::string>(), maximum) : std::string();
}

// Writes the member even when the source lacks it, as an empty string, so blocks of one type come
// out with the same keys.
void copy_text_prop(Json& target, const Json& source, std::string_view name, std::size_t maximum) {
    target[std::string(name)] = cleaned_string(source, name, maximum);
}

void copy_link_prop(Json& target, const Json& source, std::string_view name) {
    target[std::string(name)] = sanitize_website_link(cleaned_string(source, name, 1000));
}

void copy_image_prop(Json& target, const Json& source, std::string_view name) {
    const std::string text = clean_website_text(cleaned_string(source, name, 4000), 4000);
    // A data: address passes when it continues as data:image/, so data:text/html becomes an empty
    // string. Text with none of the listed schemes, such as a relative path, is kept.
    const bool unsafe = starts_with_scheme(text, {"javascript:", "vbscript:", "file:"}) ||
                        (starts_with_scheme(text, {"data:"}) && !starts_with_scheme(text, {"data:image/"}));
    target[std::string(name)] = unsafe ? std::string() : text;
}

struct ItemField {
    std::string_view name;
    std::size_t maximum;
};

// Reads two text fields from each item and drops an item when both are empty. One filled field is
// enough: a question without an answer stays, with answer set to "". A missing or non-array items
// member gives an empty array.
Json copy_item_list(const Json& source, std::size_t looked_at, std::array<ItemField, 2> fields) {
    Json out = Json::array();
    const Json* items = find_member(source, "items");
    if (!items || !items->is_array()) return out;
    std::size_t seen = 0;
    for (const auto& item : *items) {
        // Counts before the type check, so non-object entries use up the limit as well. With
        // looked_at 12, the entries at index 0 to 11 are examined.
        if (seen++ >= looked_at) break;
        if (!item.is_object()) continue;
        Json entry = Json::object();
        bool any = false;
        for (const auto& field : fields) {
            std::string text = cleaned_string(item, field.name, field.maximum);
            any = any || !text.empty();
            entry[std::string(field.name)] = std::move(text);
        }
        if (any) out.push_back(std::move(entry));
    }
    return out;
}

// Tells a missing or non-string member (nullopt) from an empty string, and returns the text
// untrimmed. Comparing the result with a literal is false for nullopt, which lets callers test a
// value without a separate presence check.
std::optional<std::string> exact_string(const Json& source, std::string_view name) {
    const Json* value = find_member(source, name);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Names are matched with case. A name added here also needs a branch in normalize_assistant_block,
// or its blocks come out with just id, blockName and anchor.
constexpr std::array<std::string_view, 14> kKinds = {
    "Faq",        "Hero",       "Stats",       "Steps",        "Quote",          "Table",      "Divider",
    "RichText",   "TwoColumn",  "ImageBlock",  "CustomCode",   "FeatureGrid",    "CallToAction",
    "MarkdownContent"};

// Builds an id from ASCII letters, digits, '-' and '_' and records it in used_ids. "my hero!"
// becomes "myhero"; with nothing left, a Hero at position 0 gets "hero-0".
std::string choose_id(const Json& source_props, std::string_view type, std::size_t position,
                      std::set<std::string>& used_ids) {
    std::string kept;
    const std::string raw(trim_white_space(detail::string_of(source_props, "id")));
    for (const char c : raw) {
        if (kept.size() >= 80) break;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_') {
            kept.push_back(c);
        }
    }
    const std::string base = kept.empty() ? text::ascii_lower(type) + "-" + std::to_string(position) : kept;
    std::string id = base;
    // Tries suffixes until one is free: a second "hero" becomes "hero-1", a third "hero-2". The
    // suffix comes on top of the 80 characters allowed for the base.
    for (std::size_t n = 1; used_ids.count(id) != 0; ++n) id = base + "-" + std::to_string(n);
    used_ids.insert(id);
    return id;
}

}  // namespace

// Returns nullopt for a missing or unknown type, or for props that aren't an object. These checks
// run before choose_id, so a rejected element doesn't claim an id.
std::optional<Json> normalize_assistant_block(const Json& source, std::size_t position,
                                              std::set<std::string>& used_ids) {
    const Json* type_value = find_member(source, "type");
    if (!type_value || !type_value->is_string()) return std::nullopt;
    const std::string type(trim_white_space(type_value->get<std::string>()));
    if (std::find(kKinds.begin(), kKinds.end(), type) == kKinds.end()) return std::nullopt;
    const Json* props_value = find_member(source, "props");
    if (!props_value || !props_value->is_object()) return std::nullopt;
    const Json& p = *props_value;

    Json out = Json::object();
    out["id"] = choose_id(p, type, position, used_ids);
    copy_text_prop(out, p, "blockName", 120);
    copy_text_prop(out, p, "anchor", 120);
    if (type == "Hero") {
        copy_text_prop(out, p, "eyebrow", 120);
        copy_text_prop(out, p, "title", 240);
        copy_text_prop(out, p, "description", 3000);
        copy_text_prop(out, p, "primaryLabel", 120);
        copy_link_prop(out, p, "primaryHref");
        copy_text_prop(out, p, "secondaryLabel", 120);
        copy_link_prop(out, p, "secondaryHref");
    } else if (type == "FeatureGrid" || type == "Steps") {
        copy_text_prop(out, p, "title", 240);
        copy_text_prop(out, p, "description", 2000);
        out["items"] = copy_item_list(p, 12, {ItemField{"title", 200}, ItemField{"description", 1000}});
    } else if (type == "Stats") {
        copy_text_prop(out, p, "title", 240);
        copy_text_prop(out, p, "description", 2000);
        out["items"] = copy_item_list(p, 12, {ItemField{"value", 120}, ItemField{"label", 300}});
    } else if (type == "Faq") {
        copy_text_prop(out, p, "title", 240);
        copy_text_prop(out, p, "description", 2000);
        out["items"] = copy_item_list(p, 20, {ItemField{"question", 500}, ItemField{"answer", 4000}});
    } else if (type == "RichText") {
        copy_text_prop(out, p, "title", 240);
        copy_text_prop(out, p, "body", 12000);
    } else if (type == "MarkdownContent") {
        copy_text_prop(out, p, "title", 240);
        copy_text_prop(out, p, "description", 2000);
        copy_text_prop(out, p, "content", 40000);
    } else if (type == "CallToAction") {
        copy_text_prop(out, p, "title", 240);
        copy_text_prop(out, p, "description", 2000);
        copy_text_prop(out, p, "buttonLabel", 120);
        copy_link_prop(out, p, "buttonHref");
    } else if (type == "ImageBlock") {
        copy_image_prop(out, p, "src");
        copy_text_prop(out, p, "alt", 500);
        copy_text_prop(out, p, "caption", 500);
        out["maxWidth"] = image_block_max_width(p);
        out["align"] = image_block_align(p);
        const Json* lightbox = find_member(p, "enableLightbox");
        // Anything but a real boolean means true, so the string "false" leaves the lightbox on.
        out["enableLightbox"] = lightbox && lightbox->is_boolean() ? lightbox->get<bool>() : true;
    } else if (type == "Quote") {
        copy_text_prop(out, p, "quote", 4000);
        copy_text_prop(out, p, "author", 200);
        copy_text_prop(out, p, "role", 200);
    } else if (type == "TwoColumn") {
        copy_text_prop(out, p, "eyebrow", 120);
        copy_text_prop(out, p, "title", 240);
        copy_text_prop(out, p, "body", 8000);
        copy_image_prop(out, p, "imageSrc");
        copy_text_prop(out, p, "imageAlt", 500);
        // A missing or unknown value becomes "right".
        out["imagePosition"] = exact_string(p, "imagePosition") == "left" ? "left" : "right";
        copy_text_prop(out, p, "buttonLabel", 120);
        copy_link_prop(out, p, "buttonHref");
    } else if (type == "Table") {
        copy_text_prop(out, p, "title", 240);
        copy_text_prop(out, p, "description", 2000);
        out["markdown"] = table_markdown_from_props(p);
    } else if (type == "Divider") {
        const auto spacing = exact_string(p, "spacing");
        out["spacing"] = spacing && (*spacing == "sm" || *spacing == "md" || *spacing == "lg") ? *spacing : "md";
    } else if (type == "CustomCode") {
        // custom_code_parts also reads the older property names. Since out is built new, the
        // result carries the code under codes alone, whichever form the source used.
        const auto [head, body_end] = custom_code_parts(p);
        out["codes"] = Json{{"bodyEnd", clean_website_text(body_end, 100000)}, {"head", clean_website_text(head, 100000)}};
    }
    return sorted_by_key(Json{{"props", std::move(out)}, {"type", type}});
}

// Returns the page as Json, or a std::string with the reason for refusal. The root settings can't
// cause a refusal, as each has a default; a missing content array or an empty block list can.
AssistantPageResult normalize_assistant_page_data(const Json& candidate, const Json& current,
                                                  const db::ProductRow& product) {
    const Json& candidate_props = props_of_root(candidate);
    const Json& current_props = props_of_root(current);
    const bool english = is_english_document_language(product.document_language);

    Json props = Json::object();
    props["siteTitle"] = pick_root_prop_text(candidate_props, current_props, "siteTitle", product.name, 200, false);
    props["docsLabel"] =
        pick_root_prop_text(candidate_props, current_props, "docsLabel", english ? "View docs" : "查看文档", 120, false);
    // The link can turn empty in sanitizing, after the fallback inside pick_root_prop_text has
    // already been decided, so "/docs/" has to be applied a second time below.
    std::string docs_href =
        sanitize_website_link(pick_root_prop_text(candidate_props, current_props, "docsHref", "/docs/", 1000, false));
    props["docsHref"] = docs_href.empty() ? std::string("/docs/") : docs_href;
    props["footerText"] = pick_root_prop_text(candidate_props, current_props, "footerText", product.name, 500, true);
    props["footerLinkText"] = pick_root_prop_text(candidate_props, current_props, "footerLinkText", "", 200, true);
    props["footerLinkHref"] =
        sanitize_website_link(pick_root_prop_text(candidate_props, current_props, "footerLinkHref", "", 1000, true));
    // Unlike the footer texts, a blank logo counts as missing: an answer with logo "" keeps the
    // current page's logo.
    const auto non_blank_logo = [](const Json& side) -> std::optional<std::string> {
        const Json* logo = find_member(side, "logo");
        if (!logo || !logo->is_string()) return std::nullopt;
        // get_ref matters here because trimmed is a view into the stored string; a view of a
        // temporary copy would dangle.
        const std::string_view trimmed = trim_white_space(logo->get_ref<const std::string&>());
        if (trimmed.empty()) return std::nullopt;
        return clean_website_text(trimmed, 10000);
    };
    auto logo = non_blank_logo(candidate_props);
    if (!logo) logo = non_blank_logo(current_props);
    props["logo"] = logo.value_or("");
    // An unknown theme counts as missing. Candidate "blue" with current "dark" gives "dark", and
    // with no valid theme on either side the result is "light".
    const auto theme_of = [](const Json& side) -> std::optional<std::string> {
        const auto value = exact_string(side, "theme");
        if (value == "light" || value == "dark") return value;
        return std::nullopt;
    };
    auto theme = theme_of(candidate_props);
    if (!theme) theme = theme_of(current_props);
    props["theme"] = theme.value_or("light");

    const Json* content = find_member(candidate, "content");
    // The explicit std::string selects the variant's error alternative; a Json value holding the
    // same text would pass as page data.
    if (!content || !content->is_array()) return std::string("智能体返回的页面数据缺少 content 数组");

    Json blocks = Json::array();
    std::set<std::string> used_ids;
    std::size_t position = 0;
    for (const auto& element : *content) {
        if (position >= kMaxLookedAtBlocks) break;
        // The number is the element's place in the answer, counting dropped elements. It shows up
        // in the id of a block that brings none of its own.
        const std::size_t number = position++;
        if (exact_string(element, "type") == "CustomCode") continue;
        if (auto block = normalize_assistant_block(element, number, used_ids)) blocks.push_back(std::move(*block));
    }
    // Taken before the second pass and used as an offset for its numbers. With 3 blocks kept, a
    // current CustomCode block at index 4 without an id gets position 7 and so "customcode-7".
    const std::size_t kept = blocks.size();
    if (const Json* existing = find_member(current, "content"); existing && existing->is_array()) {
        std::size_t index = 0;
        for (const auto& element : *existing) {
            if (index >= kMaxLookedAtBlocks) break;
            const std::size_t number = index++;
            if (exact_string(element, "type") != "CustomCode") continue;
            // Current blocks go through the same rebuild as the answer's. If an answer block
            // already took the id, the carried-over block is the one that gets a suffix.
            if (auto block = normalize_assistant_block(element, number + kept, used_ids)) {
                blocks.push_back(std::move(*block));
            }
        }
    }
    if (blocks.empty()) return std::string("AI 没有返回可用的页面区块");
    // Just content, root props and an empty zones object go out. Other top-level members of the
    // candidate, such as pages, are not copied.
    return sorted_by_key(Json{{"content", std::move(blocks)}, {"root", Json{{"props", std::move(props)}}},
                              {"zones", Json::object()}});
}

}  // namespace qorva::website
