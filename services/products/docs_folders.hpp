// Where a product's folders lie: its managed folder under the data root and
// the language folder inside "qorva-docs" that holds its documents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qorva {

struct AppState;

// The trimmed root text when it is not blank, else
// <data root>/.qorva-projects/<product id>. No file system access.
std::filesystem::path managed_projects_dir(const AppState& state, std::int64_t product_id,
                                           const std::optional<std::string>& root_path);

// True when the last component is exactly "en" or "cn" and its parent's last
// component is exactly "qorva-docs"; components that are not UTF-8 give false.
bool is_language_docs_dir(const std::filesystem::path& path);

// The folder a new product writes its documents into: the managed folder
// itself when it already is a language docs folder, else
// <managed folder>/qorva-docs/<language key>. No file system access.
std::filesystem::path default_docs_path(const AppState& state, std::int64_t product_id,
                                        const std::optional<std::string>& root_path,
                                        std::string_view document_language);

}  // namespace qorva
