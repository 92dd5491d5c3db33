// Where a product's folders lie: its managed folder under the data root, the
// language folder inside "qorva-docs" that holds its documents, and the
// "qorva-docs" folder two language siblings share. No file system access.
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

// The docs root of a product: the trimmed docs path when it is not blank,
// taken unchanged, else its managed folder joined with "qorva-docs". No
// file system access.
std::filesystem::path product_docs_root(const AppState& state, std::int64_t product_id,
                                        const std::optional<std::string>& root_path,
                                        const std::optional<std::string>& docs_path);

// True when the last component is exactly "en" or "cn" and its parent's last
// component is exactly "qorva-docs"; components that are not UTF-8 give false.
bool is_language_docs_dir(const std::filesystem::path& path);

// The folder a new product writes its documents into: the managed folder
// itself when it already is a language docs folder, else
// <managed folder>/qorva-docs/<language key>. No file system access.
std::filesystem::path default_docs_path(const AppState& state, std::int64_t product_id,
                                        const std::optional<std::string>& root_path,
                                        std::string_view document_language);

// Rebuilt from its components: a root stays, "." is dropped, ".." removes
// the last component added (nothing when none is left), trailing separators
// vanish. Letter case is kept.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// The "qorva-docs" folder that holds the product's language folder,
// normalised: from the docs path when set (its parent when it ends in "en" or
// "cn"), else from the root; nothing for a product with neither.
std::optional<std::filesystem::path> new_product_docs_dir(const AppState& state, std::int64_t product_id,
                                                          const std::optional<std::string>& root_path,
                                                          const std::optional<std::string>& docs_path);

}  // namespace qorva
