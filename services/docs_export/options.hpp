// The checks of a docs export's options and the archive's file name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The languages a product offers, from its comma-separated column: "zh-CN"
// and "en" each once in first-seen order; ["zh-CN"] when none is there.
std::vector<std::string> enabled_document_languages(std::string_view column);

// The product's name as a file name: a slug of at most 60 characters
// followed by "-docs.zip"; "qorva-docs.zip" when nothing usable is left.
std::string docs_archive_file_name(std::string_view name);

}  // namespace qorva::docs_export
