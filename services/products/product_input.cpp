/*
 * Reads a product body and turns it into a checked, normalised record in two stages.
 * read_product_input settles which members are present, their JSON types and the defaults;
 * validate_product_input then judges the content, calling the smaller helpers for languages,
 * template and alternate address. It stops at the first failure, so the order of the checks
 * decides which error a client sees. Length limits count Unicode scalars, except the template's,
 * which counts bytes.
 */
#include "services/products/product_input.hpp"

#include <vector>

#include "core/error.hpp"
#include "core/text.hpp"

namespace qorva {
namespace {

constexpr std::size_t kMaxNameChars = 200;
constexpr std::size_t kMaxTitleChars = 120;
constexpr std::size_t kMaxAddressChars = 2048;
constexpr std::size_t kMaxTemplateBytes = 64;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Looks for U+0000 to U+001F and U+007F to U+009F. It decodes scalars because a byte test would
// misfire: "É" is C3 89 in UTF-8, and 89 alone falls in the second range.
bool has_control_character(std::string_view text) {
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        const char32_t c = reader.next();
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

bool has_white_space(std::string_view text) {
    text::Utf8Reader reader(text);
    while (!reader.done()) {
        if (is_white_space(reader.next())) return true;
    }
    return false;
}

}  // namespace

ProductInput read_product_input(const RecordReader& reader) {
    ProductInput input;
    input.name = reader.required<std::string>("name");
    input.title = reader.optional<std::string>("title");
    // An absent address becomes empty text here; whether that is acceptable depends on the project
    // type and is decided in validate_product_input.
    input.access_url = member_or<std::string>(reader, "accessUrl", "");
    input.environment = reader.required<std::string>("environment");
    input.document_language = reader.required<std::string>("documentLanguage");
    const auto type_text = member_or<std::string>(reader, "projectType", "web");
    const auto type = project_type_from_wire(type_text);
    // The failure leaves the function by throwing, so `type` holds a value when it is dereferenced
    // below.
    if (!type) {
        reader.fail("projectType", "unknown variant `" + type_text +
                                       "`, expected one of `web`, `android`, `ios`, `harmony`");
    }
    input.project_type = *type;
    input.root_path = reader.optional<std::string>("rootPath");
    input.document_template = reader.optional<std::string>("documentTemplate");
    input.language_alternate_url = reader.optional<std::string>("languageAlternateUrl");
    input.has_website = member_or<bool>(reader, "hasWebsite", false);
    input.base = read_save_base(reader);
    return input;
}

bool is_http_url(std::string_view text) {
    return (starts_with(text, "http://") && text.size() > 7) || (starts_with(text, "https://") && text.size() > 8);
}

std::string validate_document_language(std::string_view text) {
    // Keeps the order of first appearance: " zh-CN, en,,zh-CN" gives "zh-CN,en". The match is
    // case-sensitive, so "EN" is refused. The pieces are views into `text` and are copied only
    // when joined.
    std::vector<std::string_view> kept;
    for (const auto raw : text::split_keeping_empty(text, ",")) {
        const auto piece = trim_white_space(raw);
        if (piece.empty()) continue;
        if (piece != "en" && piece != "zh-CN") {
            throw bad_request("product.documentLanguage.invalid").with_field("documentLanguage");
        }
        if (std::find(kept.begin(), kept.end(), piece) == kept.end()) kept.push_back(piece);
    }
    // Reached with nothing kept when the text held only commas and white space, or was empty.
    if (kept.empty()) throw bad_request("product.documentLanguage.required").with_field("documentLanguage");
    std::string joined;
    for (const auto piece : kept) {
        if (!joined.empty()) joined.push_back(',');
        joined.append(piece);
    }
    return joined;
}

std::optional<std::string> normalize_document_template(std::string_view text) {
    const auto trimmed = trim_white_space(text);
    // The length is measured after trimming, so surrounding blanks do not count. "Docs-2" gives
    // "docs-2"; "docs_2" gives nothing.
    if (trimmed.empty() || trimmed.size() > kMaxTemplateBytes) return std::nullopt;
    auto key = text::ascii_lower(trimmed);
    for (const char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
    }
    return key;
}

std::optional<std::string> validate_language_alternate_url(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const auto trimmed = trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    const auto invalid = [] { return bad_request("product.languageAlternateUrl.invalid").with_field("languageAlternateUrl"); };
    std::string scheme = "https";
    std::string_view rest = trimmed;
    if (const auto separator = trimmed.find("://"); separator != std::string_view::npos) {
        scheme = text::ascii_lower(trimmed.substr(0, separator));
        if (scheme != "http" && scheme != "https") throw invalid();
        rest = trimmed.substr(separator + 3);
    }
    // The authority ends at the first "/", "?" or "#"; with none of them find_first_of gives npos
    // and substr takes the whole rest. An "@" is refused, so user information never becomes part
    // of the origin.
    const auto authority = trim_white_space(rest.substr(0, rest.find_first_of("/?#")));
    if (authority.empty() || authority.find('@') != std::string_view::npos || has_white_space(authority)) {
        throw invalid();
    }
    std::string origin = scheme + "://" + std::string(authority);
    if (text::scalar_count(origin) > kMaxAddressChars) throw invalid();
    return origin;
}

// `out` starts empty and is filled member by member, so a new member of ProductInput must be
// copied here too or its value is lost.
ProductInput validate_product_input(ProductInput input) {
    ProductInput out;
    out.name = std::string(trim_white_space(input.name));
    if (out.name.empty()) throw bad_request("product.name.required").with_field("name");
    if (text::scalar_count(out.name) > kMaxNameChars) throw bad_request("product.name.tooLong").with_field("name");

    if (input.title) {
        out.title = std::string(trim_white_space(*input.title));
        if (text::scalar_count(*out.title) > kMaxTitleChars) {
            throw bad_request("product.title.tooLong").with_field("title");
        }
        if (has_control_character(*out.title)) throw bad_request("product.title.invalid").with_field("title");
    }

    out.access_url = std::string(trim_white_space(input.access_url));
    // An empty address fails only for a web project; any other text must be an http or https
    // address whatever the type. An Android project passes with "" but not with "shop".
    if (out.access_url.empty() ? input.project_type == ProjectType::Web : !is_http_url(out.access_url)) {
        throw bad_request("product.accessUrl.invalid").with_field("accessUrl");
    }
    if (text::scalar_count(out.access_url) > kMaxAddressChars) {
        throw bad_request("product.accessUrl.tooLong").with_field("accessUrl");
    }

    out.environment = std::string(trim_white_space(input.environment));
    if (out.environment != "local" && out.environment != "staging" && out.environment != "production") {
        throw bad_request("product.environment.invalid").with_field("environment");
    }

    out.document_language = validate_document_language(input.document_language);

    // A template that is sent must be usable: blank text is an error here, whereas a blank
    // alternate address or root path simply counts as absent.
    if (input.document_template) {
        out.document_template = normalize_document_template(*input.document_template);
        if (!out.document_template) {
            throw bad_request("product.documentTemplate.invalid").with_field("documentTemplate");
        }
    }

    out.language_alternate_url = validate_language_alternate_url(input.language_alternate_url);
    out.root_path = trimmed_non_empty(input.root_path);
    out.has_website = input.has_website;
    out.project_type = input.project_type;
    out.base = std::move(input.base);
    return out;
}

}  // namespace qorva
