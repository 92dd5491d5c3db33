// Adds or changes one stable identifier attribute ("data-testid",
// "aria-label", "role") on one start tag in a source file of the explored
// project. A chain of checks lets nothing else change, keeps the file
// inside the project root, and replaces it atomically or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qorva::exploration {

struct IdentifierEditInput {
    std::string path;    // relative to the project root
    std::string before;  // one start tag exactly as in the file
    std::string after;   // the same tag with an identifier added or changed
    std::optional<std::string> reason;
};

struct IdentifierEditResult {
    std::string path;       // as received
    std::string attribute;  // the first identifier added or changed
    std::string value;      // its value text with quotes or braces
    bool changed = true;
    std::string syntax = "passed";
};

inline constexpr std::size_t kEditPathMaxBytes = 4096;
inline constexpr std::size_t kEditFragmentMaxBytes = 32768;
inline constexpr std::uintmax_t kEditFileMaxBytes = 2u * 1024 * 1024;

// Throws JsonShapeError (objects, or arrays of three or four values).
IdentifierEditInput deserialize_identifier_edit_input(const Json& value);
Json serialize_identifier_edit_result(const IdentifierEditResult& result);
Json identifier_edit_input_schema();

// Blocking file work; throws ApiError. The file is unchanged on every refusal.
IdentifierEditResult apply_identifier_edit(const std::filesystem::path& project_root, bool allow_edits,
                                           IdentifierEditInput input);

// The steps, exposed for their tests.
void check_start_tag_syntax(std::string_view name, std::string_view fragment);
std::vector<std::pair<std::string, std::string>> collect_stable_identifiers(std::string_view fragment);
std::string strip_stable_identifiers(std::string_view fragment);
bool contains_declaration_keyword(std::string_view fragment);
bool compare_stable_identifiers(std::string_view before, std::string_view after);
bool is_editable_source_path(std::string_view path);
std::filesystem::path resolve_edit_target(const std::filesystem::path& project_root, std::string_view path);

}  // namespace qorva::exploration
