// The two guards of a product's folders: the check of a root folder the user
// names, and the rule that one "qorva-docs" folder holds at most one product
// per language key and two in all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "project_folder/project_walk.hpp"

namespace qorva {

struct AppState;
namespace db {
class Connection;
}

// Reads and walks the folder (blocking). A path failure is 400 with its
// "project.path…" code and field "rootPath"; any other failure 500
// "internal.error". Throws ApiError.
ProjectFolderSummary check_product_root(std::string_view root_text);

// Why a "qorva-docs" folder has no slot for one more product: another
// product there has the same language key, or two products are there.
enum class LanguageSlotTaken { SameLanguage, TwoProducts };

// None at once for a product without root and docs path. Otherwise reads
// every live product except `product_id` and tells why the target
// "qorva-docs" folder has no slot left, if it has none. Throws ApiError (500
// "internal.error" when the products cannot be read).
std::optional<LanguageSlotTaken> taken_document_language_slot(const AppState& state, db::Connection& connection,
                                                              std::int64_t product_id,
                                                              std::string_view document_language,
                                                              const std::optional<std::string>& root_path,
                                                              const std::optional<std::string>& docs_path);
// The same on a connection of its own.
std::optional<LanguageSlotTaken> taken_document_language_slot(const AppState& state, std::int64_t product_id,
                                                              std::string_view document_language,
                                                              const std::optional<std::string>& root_path,
                                                              const std::optional<std::string>& docs_path);

// Refuses with 409 "project.documentLanguageLimit" (field "rootPath") when
// taken_document_language_slot tells either reason.
void check_document_language_slot(const AppState& state, db::Connection& connection, std::int64_t product_id,
                                  std::string_view document_language, const std::optional<std::string>& root_path,
                                  const std::optional<std::string>& docs_path);
// The same on a connection of its own.
void check_document_language_slot(const AppState& state, std::int64_t product_id, std::string_view document_language,
                                  const std::optional<std::string>& root_path,
                                  const std::optional<std::string>& docs_path);

}  // namespace qorva
