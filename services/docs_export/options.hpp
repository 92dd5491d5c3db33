// A docs export's options: the checks of each, the settled options of one
// export, and the archive's file name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/product.hpp"

namespace qorva {
struct AppState;
}

namespace qorva::docs_export {

// The log target of the export's build, render and runner call.
inline constexpr std::string_view kLogTarget = "qorva::services::docs_export";

// "zh-CN" or "en" after trimming; 400 "docs.exportLanguageInvalid" otherwise.
std::string normalize_export_language(std::string_view language);
// Absent or blank: "dark"; else "dark" or "light" after trimming; 400
// "docs.exportThemeInvalid" otherwise.
std::string normalize_export_theme(const std::optional<std::string>& theme);
// Absent: "/". Else "/" or a path of 1 to 128 bytes that begins and ends
// with "/" and whose segments are plain URL names (never "." or "..").
// 400 "docs.exportBasePathInvalid" otherwise.
std::string normalize_export_base_path(const std::optional<std::string>& base_path);

// What a request says of an export; an absent member takes the product's.
struct DocsExportInput {
    std::optional<std::string> language;
    std::optional<std::string> base_path;
    std::optional<std::string> default_theme;
    std::optional<bool> include_website;
};

// The settled options of one export.
struct DocsExportSettings {
    std::int64_t product_id = 0;
    std::string language;
    std::string default_theme;
    std::string base_path;
    bool include_website = false;
};

// The one place an export's options are settled, for a started job and a
// direct download alike: the language ("zh-CN" when none is asked for), the
// theme asked for or the product's, the website when asked for or when the
// product has one, and the base path asked for, else "/docs/" beside the
// website and "/" without it. The language is checked before the product is
// looked up (400 before 404); a theme not asked for is the product's as
// stored, unchecked here, so a bad stored theme fails the build with its
// code and the job shows it. 400 for an option out of range, 404
// "product.notFound".
DocsExportSettings settings_for(const AppState& state, std::int64_t product_id, const DocsExportInput& input);

// The languages a product offers, from its comma-separated column: "zh-CN"
// and "en" each once in first-seen order; ["zh-CN"] when none is there.
std::vector<std::string> enabled_document_languages(std::string_view column);

// The product's name as a file name: a slug of at most 60 characters
// followed by "-docs.zip"; "qorva-docs.zip" when nothing usable is left.
std::string docs_archive_file_name(std::string_view name);

}  // namespace qorva::docs_export
