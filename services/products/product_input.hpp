// The body of product creation and update, and how it is checked and
// normalised before anything is stored. Pure functions: no database, files
// or network.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/saved_fields.hpp"
#include "services/products/records/product_view.hpp"

namespace qorva {

struct ProductInput {
    std::string name;
    std::optional<std::string> title;
    std::string access_url;
    std::string environment;
    std::string document_language;
    ProjectType project_type = ProjectType::Web;
    std::optional<std::string> root_path;
    std::optional<std::string> document_template;
    std::optional<std::string> language_alternate_url;
    bool has_website = false;
    SaveBase base;  // an update's: the product's view the settings card loaded
};

// Reads the body record; throws JsonShapeError (the frame's 422) for a missing
// required member, a wrong type, null where a default applies, or a project
// type outside the four wire texts.
ProductInput read_product_input(const RecordReader& reader);

// The checks in their fixed order; throws the first failure as a 400 ApiError
// with its field. The record comes back trimmed and in canonical forms: the
// title may be empty text, the root path is never empty.
ProductInput validate_product_input(ProductInput input);

// "en" and "zh-CN" only, each once, joined by "," without spaces.
std::string validate_document_language(std::string_view text);
// Trimmed, lower-cased key of "a"-"z", "0"-"9" and "-", under 65 bytes.
std::optional<std::string> normalize_document_template(std::string_view text);
// The origin ("scheme://authority") of an http or https address; a text
// without a scheme gets "https". Blank gives nothing.
std::optional<std::string> validate_language_alternate_url(const std::optional<std::string>& text);
// Begins with "http://" or "https://" (case-sensitive) and has more after it.
bool is_http_url(std::string_view text);

// A default-taking member: absent gives `fallback`, present (null included)
// must hold a T.
template <class T>
T member_or(const RecordReader& reader, std::string_view key, T fallback) {
    const Json* member = reader.find(key);
    return member ? json_value_as<T>(*member, reader.member_path(key)) : std::move(fallback);
}

}  // namespace qorva
