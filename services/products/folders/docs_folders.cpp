/*
 * Works out product folders from path text alone, without touching the disk. A root or docs text
 * that is blank after trimming counts as absent, and the managed folder under the data root is the
 * last fallback in most of these functions. Some results end in the language folder and others in
 * the folder above it, so callers must pick the matching function.
 */
#include "services/products/folders/docs_folders.hpp"

#include "core/app_state.hpp"
#include "core/text.hpp"
#include "services/products/folders/language_key.hpp"

namespace qorva {

namespace fs = std::filesystem;

std::filesystem::path managed_projects_dir(const AppState& state, std::int64_t product_id,
                                           const std::optional<std::string>& root_path) {
    if (root_path) {
        const auto trimmed = trim_white_space(*root_path);
        if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
    }
    return state.data_root / ".qorva-projects" / std::to_string(product_id);
}

// A stored docs path wins and is returned as it stands, even when it is a language folder; the
// fallback stops at "qorva-docs" with no language key.
std::filesystem::path product_docs_root(const AppState& state, std::int64_t product_id,
                                        const std::optional<std::string>& root_path,
                                        const std::optional<std::string>& docs_path) {
    if (docs_path) {
        const auto trimmed = trim_white_space(*docs_path);
        if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
    }
    return managed_projects_dir(state, product_id, root_path) / "qorva-docs";
}

bool is_language_docs_dir(const std::filesystem::path& path) {
    // "a/qorva-docs/en/" names the same folder as "a/qorva-docs/en".
    const auto folder = path.has_filename() ? path : path.parent_path();
    const auto last = folder.filename().native();
    const auto parent = folder.parent_path().filename().native();
    if (!is_valid_utf8(last) || !is_valid_utf8(parent)) return false;
    return (last == "en" || last == "cn") && parent == "qorva-docs";
}

std::filesystem::path default_docs_path(const AppState& state, std::int64_t product_id,
                                        const std::optional<std::string>& root_path,
                                        std::string_view document_language) {
    auto base = managed_projects_dir(state, product_id, root_path);
    // Avoids nesting a second "qorva-docs" in the first; `document_language` plays no part then.
    if (is_language_docs_dir(base)) return base;
    return base / "qorva-docs" / language_alternate_key_for(document_language);
}

// Resolves "." and ".." by text, so symbolic links are not considered. `names` counts the
// components that can be taken back, and a ".." beyond them is dropped: "/a/../../b" gives "/b".
fs::path normalize_path_lexically(const fs::path& path) {
    fs::path out = path.root_path();
    std::size_t names = 0;
    for (const auto& component : path.relative_path()) {
        const auto& text = component.native();
        if (text.empty() || text == ".") continue;
        if (text == "..") {
            if (names > 0) {
                out = out.parent_path();
                --names;
            }
            continue;
        }
        out /= component;
        ++names;
    }
    return out;
}

// Gives the folder above the language folders: docs "/w/docs/en" gives "/w/docs", and root "/w"
// gives "/w/qorva-docs". With neither text there is no answer, not even the managed folder.
std::optional<fs::path> new_product_docs_dir(const AppState& state, std::int64_t product_id,
                                             const std::optional<std::string>& root_path,
                                             const std::optional<std::string>& docs_path) {
    if (auto docs = trimmed_non_empty(docs_path)) {
        const auto path = normalize_path_lexically(fs::path(*docs));
        const auto& last = path.filename().native();
        // Unlike is_language_docs_dir, this accepts a parent of any name; a bare "en" has no
        // parent and is kept whole.
        if ((last == "en" || last == "cn") && path.has_parent_path() && path.parent_path() != path) {
            return normalize_path_lexically(path.parent_path());
        }
        return path;
    }
    if (!trimmed_non_empty(root_path)) return std::nullopt;
    const auto base = managed_projects_dir(state, product_id, root_path);
    // Normalised before the parent is taken, since the parent of "/w/qorva-docs/en/" would
    // otherwise still be the "en" folder.
    if (is_language_docs_dir(base)) return normalize_path_lexically(base).parent_path();
    return normalize_path_lexically(base / "qorva-docs");
}

}  // namespace qorva
