/*
 * Checks website JSON, converts older block shapes, builds the starting page for a product and
 * adds a launch banner block for one preset product. The functions keep no shared state; they work
 * on the Json passed in and either throw, edit it in place or return a new value. Reading is
 * tolerant, with a member of the wrong kind counting as missing, while validate_website_data
 * throws on the first broken rule. custom_code_parts is the common reader of custom code, so
 * normalizing and banner detection agree on which code a block holds. Normalized and default data
 * leave through sorted_by_key, which gives equal content the same key order.
 */
#include "services/website/page_data.hpp"

#include <ctime>
#include <map>
#include <set>

#include "core/error.hpp"
#include "core/text.hpp"
#include "services/website/text_rules.hpp"

namespace qorva::website {
namespace {

// The pointer leads into object and is good only while that object stays unchanged. Null covers
// both a missing member and a parent that isn't an object, so lookups can be chained after one
// null check.
const Json* member(const Json& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

std::string text_member(const Json& object, std::string_view name) {
    const Json* value = member(object, name);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

std::string trimmed_text(const Json& object, std::string_view name) {
    return std::string(trim_white_space(text_member(object, name)));
}

// Takes a pointer so that the result of member() can be passed directly, with null meaning no. It
// checks the outer shape, root an object and content an array, and doesn't look at the blocks.
bool is_page_data(const Json* value) {
    if (!value || !value->is_object()) return false;
    const Json* root = member(*value, "root");
    const Json* content = member(*value, "content");
    return root && root->is_object() && content && content->is_array();
}

// The one error for a faulty page entry, whatever the fault; the caller learns the field but not
// which page or rule failed.
ApiError page_invalid() { return bad_request("product.website.pageInvalid").with_field("pages"); }

bool is_reserved_path(std::string_view path) {
    return path == "assets" || path == "pages" || path == "home" || path == "docs" || path == "blog";
}

// The URL's parts that the preset judges; nothing for text that is not an
// https URL this simple reading can vouch for.
struct LaunchUrl {
    // Lower-cased while reading, so it can be compared directly with a lower-case constant.
    std::string host;
    // Empty when the URL names no port or names 443, the https default.
    std::string port;
    std::string user;
    std::string password;
    // Backslashes are already turned into slashes, and the query and fragment are cut off.
    std::string path;
};

std::optional<LaunchUrl> read_https_url(std::string_view text) {
    std::string url;
    for (const char c : text) {
        // Browsers drop tabs and line breaks anywhere in a URL. Without the same step, the text
        // judged here could differ from the address a browser opens.
        if (c != '\t' && c != '\n' && c != '\r') url.push_back(c);
    }
    const std::string lower = text::ascii_lower(url);
    if (!lower.starts_with("https:")) return std::nullopt;
    // Skips the six characters of "https:". The views below point into url, so the parts are
    // copied into parsed before returning.
    std::string_view rest = std::string_view(url).substr(6);
    // A special scheme takes any run of slashes (and backslashes) before the host.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const std::size_t end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, end);
    // substr with npos as its start would throw, so a URL that ends after the host gets an empty
    // tail here.
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    LaunchUrl parsed;
    // The last '@' ends the user information, so in "a@b@host" the host is "host". This must come
    // before the port is split off, because a password may follow a colon of its own.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        const std::string_view info = authority.substr(0, at);
        const std::size_t colon = info.find(':');
        parsed.user = std::string(info.substr(0, colon));
        if (colon != std::string_view::npos) parsed.password = std::string(info.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        parsed.port = std::string(authority.substr(colon + 1));
        authority = authority.substr(0, colon);
        for (const char c : parsed.port) {
            // A bracketed IPv6 host without a port also ends here: for "[::1]" the text after the
            // last colon is "1]", which isn't all digits.
            if (c < '0' || c > '9') return std::nullopt;
        }
        while (parsed.port.size() > 1 && parsed.port.front() == '0') parsed.port.erase(0, 1);
        // Leading zeros are gone by now, so "0443" counts as the default port too.
        if (parsed.port == "443") parsed.port.clear();
    }
    parsed.host = text::ascii_lower(authority);
    const std::size_t path_end = tail.find_first_of("?#");
    std::string path(tail.substr(0, path_end));
    for (auto& c : path) {
        if (c == '\\') c = '/';
    }
    // Dot segments would move the path elsewhere once a browser resolves them.
    const std::string lowered = text::ascii_lower(path);
    // Runs after backslashes became slashes, so "\.." is caught as "/..". The test is wider than
    // dot segments: any path part starting with a dot is refused, and so is an encoded dot
    // anywhere in the path.
    if (lowered.find("/.") != std::string::npos || lowered.find("%2e") != std::string::npos) return std::nullopt;
    parsed.path = path;
    return parsed;
}

// The host must match in full, so a subdomain fails, and a port other than 443, a user name or a
// password also fails. The query and fragment play no part.
bool is_launch_url(std::string_view url) {
    const auto parsed = read_https_url(url);
    return parsed && parsed->host == kLaunchSiteHost && parsed->port.empty() && parsed->user.empty() &&
           parsed->password.empty() && parsed->path.starts_with("/tool/");
}

// The preset hangs on the product's name, compared without outer white space or ASCII case;
// renaming the product switches it on or off.
bool is_preset_product(const db::ProductRow& product) {
    return text::ascii_lower(trim_white_space(product.name)) == "qorva_en";
}

}  // namespace

// Throws at the first problem and leaves data untouched. Data without a pages member is valid; a
// pages member that is there must be an array, though it may be empty.
void validate_website_data(const Json& data) {
    if (!is_page_data(&data)) throw bad_request("product.website.invalid").with_field("data");
    const Json* pages = member(data, "pages");
    if (!pages) return;
    if (!pages->is_array()) throw page_invalid();
    if (pages->size() > kMaxWebsitePages) throw bad_request("product.website.tooManyPages").with_field("pages");
    // Starts with "home" taken, so that path would count as a duplicate even without the reserved
    // list.
    std::set<std::string> seen{"home"};
    for (const auto& page : *pages) {
        if (!page.is_object()) throw page_invalid();
        const std::string title = trimmed_text(page, "title");
        // The limit counts Unicode characters, not bytes: 60 Chinese characters pass although they
        // take 180 bytes in UTF-8.
        if (title.empty() || text::scalar_count(title) > 60) throw page_invalid();
        const std::string path = trimmed_text(page, "path");
        if (!is_valid_page_path(path) || is_reserved_path(path)) throw page_invalid();
        if (!seen.insert(path).second) throw page_invalid();
        if (!is_page_data(member(page, "data"))) throw page_invalid();
    }
}

// Returns head and body-end code, trying sources in order for each slot: codes, then headCode or
// bodyCode, then the single code member. Values are trimmed, so a blank one counts as missing and
// the next source is tried. Example: headCode "A" with code "B" and position "head" gives head
// "A", and "B" is ignored.
std::pair<std::string, std::string> custom_code_parts(const Json& props) {
    std::string head;
    std::string body_end;
    if (const Json* codes = member(props, "codes"); codes && codes->is_object()) {
        head = trimmed_text(*codes, "head");
        body_end = trimmed_text(*codes, "bodyEnd");
    }
    if (head.empty()) head = trimmed_text(props, "headCode");
    if (body_end.empty()) body_end = trimmed_text(props, "bodyCode");
    const std::string legacy = trimmed_text(props, "code");
    if (!legacy.empty()) {
        const Json* position = member(props, "position");
        // Just position "head" sends the single code member to the head; a missing or different
        // position means body end. {code: "X"} alone gives an empty head and body end "X".
        if (position && position->is_string() && position->get<std::string>() == "head") {
            if (head.empty()) head = legacy;
        } else if (body_end.empty()) {
            body_end = legacy;
        }
    }
    return {head, body_end};
}

// Edits the blocks in place and skips malformed ones instead of failing. For CustomCode a second
// run changes nothing, because codes is the first source custom_code_parts reads.
void normalize_content_blocks(Json& content) {
    if (!content.is_array()) return;
    for (auto& block : content) {
        if (!block.is_object()) continue;
        const std::string type = text_member(block, "type");
        const auto props_at = block.find("props");
        if (props_at == block.end() || !props_at->is_object()) continue;
        Json& props = *props_at;
        if (type == "CustomCode") {
            auto [head, body_end] = custom_code_parts(props);
            // Must be stored before the erasing below, since custom_code_parts reads position and
            // code.
            props["codes"] = Json{{"bodyEnd", std::move(body_end)}, {"head", std::move(head)}};
            props.erase("position");
            props.erase("code");
        } else if (type == "Table") {
            // The markdown is worked out while columns and rows are still in props; they are
            // removed afterwards.
            props["markdown"] = table_markdown_from_props(props);
            props.erase("columns");
            props.erase("rows");
        }
    }
}

// Works on its own copy and converts the top-level content and the content of each page's data. A
// non-object is returned unchanged, and members of the wrong kind are passed over, so this doesn't
// replace validate_website_data.
Json normalize_website_data(Json data) {
    if (!data.is_object()) return data;
    if (const auto content = data.find("content"); content != data.end()) normalize_content_blocks(*content);
    if (const auto pages = data.find("pages"); pages != data.end() && pages->is_array()) {
        for (auto& page : *pages) {
            if (!page.is_object()) continue;
            const auto page_data = page.find("data");
            if (page_data == page.end() || !page_data->is_object()) continue;
            if (const auto content = page_data->find("content"); content != page_data->end()) {
                normalize_content_blocks(*content);
            }
        }
    }
    return sorted_by_key(data);
}

std::string launch_banner_script_tag(std::string_view url) {
    // The URL lands inside a double-quoted attribute, so it is escaped; the script address is a
    // constant and goes in as it is.
    return "<script defer data-url=\"" + escape_html(url) + "\" src=\"" + std::string(kLaunchBannerScriptUrl) +
           "\"></script>";
}

// Searches both code slots for the script address, so a tag pasted by hand or stored in an older
// shape counts as well. It sees just the array it is given, not the contents of other pages.
bool has_launch_banner_block(const Json& content) {
    if (!content.is_array()) return false;
    for (const auto& block : content) {
        const Json* type = member(block, "type");
        if (!type || !type->is_string() || type->get<std::string>() != "CustomCode") continue;
        const Json* props = member(block, "props");
        if (!props || !props->is_object()) continue;
        const auto [head, body_end] = custom_code_parts(*props);
        if (head.find(kLaunchBannerScriptUrl) != std::string::npos ||
            body_end.find(kLaunchBannerScriptUrl) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Turns the root setting launchBannerUrl into a CustomCode block at the end of the top-level
// content. For a product other than the preset one, data stays as it is, including that setting.
void apply_launch_banner_preset(const db::ProductRow& product, Json& data) {
    if (!is_preset_product(product) || !data.is_object()) return;
    const auto root = data.find("root");
    if (root == data.end() || !root->is_object()) return;
    const auto props = root->find("props");
    if (props == root->end() || !props->is_object()) return;
    const auto found = props->find("launchBannerUrl");
    if (found == props->end()) return;
    // A copy is needed because the erase on the next line ends the life of the element found
    // refers to. The erase comes before the checks, so the setting disappears even when its URL is
    // refused or a banner already exists.
    const Json value = *found;
    props->erase("launchBannerUrl");
    if (!value.is_string()) return;
    const std::string url = clean_website_text(value.get<std::string>(), 1000);
    if (url.empty() || !is_launch_url(url)) return;
    const auto content = data.find("content");
    if (content == data.end() || !content->is_array()) return;
    if (has_launch_banner_block(*content)) return;
    content->push_back(Json{
        {"props",
         Json{{"codes", Json{{"bodyEnd", ""}, {"head", launch_banner_script_tag(url) + "\n"}}},
              {"id", "CustomCode-launch-banner"}}},
        {"type", "CustomCode"}});
}

// Looks at the first entry of a comma-separated list: "en, zh" is English, "zh,en" is not. The
// entry must be exactly "en" after trimming and lower-casing, so "en-US" and an empty string give
// false.
bool is_english_document_language(std::string_view document_language) {
    const std::string_view first = document_language.substr(0, document_language.find(','));
    return text::ascii_lower(trim_white_space(first)) == "en";
}

Json default_website_data(const db::ProductRow& product) {
    return default_website_data(product, std::chrono::system_clock::now());
}

// The footer year is the one part that depends on now, so a fixed time point gives a repeatable
// result.
Json default_website_data(const db::ProductRow& product, std::chrono::system_clock::time_point now) {
    const bool english = is_english_document_language(product.document_language);
    const auto pick = [english](const char* zh, const char* en) { return std::string(english ? en : zh); };
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    // The year follows UTC, not the server's local zone. tm_year counts from 1900, so 125 becomes
    // "2025".
    gmtime_r(&seconds, &utc);
    const std::string year = std::to_string(utc.tm_year + 1900);
    const std::string& name = product.name;

    // There is no logo member; normalize_assistant_page_data reads that as an empty logo.
    Json root_props = {{"siteTitle", name},
                       {"docsLabel", pick("查看文档", "View docs")},
                       {"docsHref", "/docs/"},
                       {"footerText", "\u00a9 " + year + " " + name},
                       {"footerLinkText", ""},
                       {"footerLinkHref", ""},
                       {"theme", "light"}};
    Json hero = {{"type", "Hero"},
                 {"props",
                  {{"id", "hero"},
                   {"eyebrow", pick("帮助中心", "Help Center")},
                   {"title", pick("欢迎使用 ", "Welcome to ") + name},
                   {"description",
                    pick("从快速上手到进阶配置，这里汇集了产品使用过程中最常用的说明与操作指南。",
                         "Find the most common setup and usage guides for your product, from quick start to "
                         "advanced configuration.")},
                   {"primaryLabel", pick("浏览帮助文档", "Browse documentation")},
                   {"primaryHref", "/docs/"},
                   {"secondaryLabel", ""},
                   {"secondaryHref", ""}}}};
    const auto item = [](std::string title, std::string description) {
        return Json{{"title", std::move(title)}, {"description", std::move(description)}};
    };
    Json features = {
        {"type", "FeatureGrid"},
        {"props",
         {{"id", "features"},
          {"title", pick("快速找到你需要的答案", "Find the answers you need")},
          {"description", pick("文档会跟随项目持续更新，记录真实操作路径与验证结果。",
                               "Documentation stays in sync with your project and captures real workflows and "
                               "verified results.")},
          {"items",
           Json::array({item(pick("按场景查找", "Browse by scenario"),
                             pick("从左侧目录进入具体章节，按操作场景快速定位说明。",
                                  "Open a chapter from the navigation to find guidance for a specific task.")),
                        item(pick("步骤清晰", "Clear steps"),
                             pick("关键操作、验证结果和限制说明都由探索过程沉淀而来。",
                                  "Key actions, verification results, and known limitations come from actual "
                                  "exploration.")),
                        item(pick("持续维护", "Always current"),
                             pick("项目资料变化后可以重新生成章节，保持帮助内容与产品一致。",
                                  "Regenerate chapters when project materials change to keep the help content "
                                  "accurate."))})}}}};
    Json cta = {{"type", "CallToAction"},
                {"props",
                 {{"id", "cta"},
                  {"title", pick("现在开始阅读", "Start reading")},
                  {"description", pick("进入帮助文档，查看完整的功能说明和操作步骤。",
                                       "Open the documentation to see complete feature descriptions and "
                                       "step-by-step instructions.")},
                  {"buttonLabel", pick("打开帮助文档", "Open documentation")},
                  {"buttonHref", "/docs/"}}}};
    // The array order is the order of the blocks on the page. The parts are moved in and must not
    // be used after this.
    Json data = {{"root", {{"props", std::move(root_props)}}},
                 {"content", Json::array({std::move(hero), std::move(features), std::move(cta)})},
                 {"zones", Json::object()}};
    return sorted_by_key(data);
}

// Rebuilds the value with object keys in byte order at each depth, while arrays keep their order.
// {"b":1,"a":[{"d":2,"c":3}]} becomes {"a":[{"c":3,"d":2}],"b":1}.
Json sorted_by_key(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(sorted_by_key(element));
        return out;
    }
    if (!value.is_object()) return value;
    // Holds pointers into value, so subtrees aren't copied just to sort the keys; value must stay
    // unchanged until the loop below is done.
    std::map<std::string, const Json*> ordered;
    for (auto it = value.begin(); it != value.end(); ++it) ordered.emplace(it.key(), &it.value());
    Json out = Json::object();
    for (const auto& [key, element] : ordered) out[key] = sorted_by_key(*element);
    return out;
}

std::string website_data_text(const Json& data) { return to_sorted_json_text(data); }

Json parse_website_data_text(std::string_view text) { return parse_json_strict(text); }

}  // namespace qorva::website
