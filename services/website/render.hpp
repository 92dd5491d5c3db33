// Website pages as HTML: one block (13 kinds), the small Markdown of prose
// blocks, tables, and the whole page document with its head, navigation and
// footer. Pure functions; nothing here fails: bad data falls back or renders
// as nothing, and every text from the data is escaped where it enters HTML.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "db/product.hpp"
#include "services/website/text_rules.hpp"

namespace qorva::website {

std::string render_website_block(const Json& block, const std::optional<std::string>& site_base,
                                 const std::optional<std::string>& docs_target, std::string_view pages_base);
std::string render_website_markdown(std::string_view text);
std::string render_site_table(const SiteTable& table);
std::string render_table_cell(std::string_view tag, std::string_view text, std::optional<ColumnAlign> align,
                              std::string_view extra_attributes);
std::string resolve_block_href(const std::optional<std::string>& site_base,
                               const std::optional<std::string>& docs_target, std::string_view pages_base,
                               std::string_view link);
std::string join_url_path(std::string_view base, std::string_view rest);
std::string image_block_align(const Json& props);
std::uint32_t image_block_max_width(const Json& props);

struct WebsitePage {
    std::string title;
    std::string path;
    Json data;
};

struct LanguageSwitchLink {
    std::string code;
    std::string label;
    std::string href;
    bool available = false;
};

struct LanguageAlternateSite {
    std::string code;
    std::string label;
    std::optional<std::string> url;
    bool has_website = false;
};

bool is_website_page_data(const Json& value);
std::optional<WebsitePage> read_website_page_entry(const Json& entry);
std::vector<WebsitePage> website_pages(const Json& site);

std::string language_switch_link_html(const LanguageSwitchLink& link, std::string_view class_name);
LanguageSwitchLink build_language_switch_target(const LanguageAlternateSite& site, std::string_view href);
LanguageSwitchLink language_switch_link(const LanguageAlternateSite& site, const std::optional<std::string>& page_path,
                                        std::string_view fallback_href);
std::string render_language_switch_anchor(std::string_view site_url, std::string_view path,
                                          std::string_view extra_path);

struct WebsitePageRequest {
    const Json* page_data = nullptr;             // the site itself for the home page
    std::optional<std::string> page_title;       // absent for the home page
    std::optional<std::string> current_path;     // absent for the home page
    std::string base;
    std::optional<std::string> home_href;
    std::optional<std::string> docs_href;
    std::optional<std::string> pages_base;
    std::optional<LanguageSwitchLink> language_link;
};

// The whole page document, "<!doctype html>" to "</html>".
std::string render_website_page(const db::ProductRow& product, const Json& site, const WebsitePageRequest& request);

// "" for an empty base or "/", else "/x/y/"; "" when it holds "//" or "..".
std::string normalize_website_base(std::string_view base);

}  // namespace qorva::website
