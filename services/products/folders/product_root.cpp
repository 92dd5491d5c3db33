/*
 * Validates a product's root folder and decides whether its documents may go into a "qorva-docs"
 * folder that other live products use. The slot lookup compares the product's folder and language
 * key with those of each other undeleted row, and the check functions turn a taken slot into a
 * conflict error. The overloads without a connection acquire one from the pool or lead to one that
 * does.
 */
#include "services/products/folders/product_root.hpp"

#include "db/pool.hpp"
#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/error.hpp"
#include "services/products/folders/docs_folders.hpp"
#include "services/products/folders/language_key.hpp"

namespace qorva {

ProjectFolderSummary check_product_root(std::string_view root_text) {
    try {
        return read_project_folder(root_text);
    } catch (const ProjectPathError& failure) {
        // A path problem keeps its own code and is tied to the field the user filled in; other
        // standard exceptions become internal errors.
        throw bad_request(failure.code()).with_field("rootPath");
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

std::optional<LanguageSlotTaken> taken_document_language_slot(const AppState& state, db::Connection& connection,
                                                              std::int64_t product_id,
                                                              std::string_view document_language,
                                                              const std::optional<std::string>& root_path,
                                                              const std::optional<std::string>& docs_path) {
    // Both sides of the later comparison come from this function, so docs paths "/a/qorva-docs/en"
    // and "/a/./qorva-docs/cn" meet as "/a/qorva-docs".
    const auto target = new_product_docs_dir(state, product_id, root_path, docs_path);
    if (!target) return std::nullopt;
    const auto key = language_alternate_key_for(document_language);
    std::vector<db::ProductRow> rows;
    try {
        rows = db::select_rows<db::ProductRow>(connection, "WHERE deleted = 0");
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    int same_folder = 0;
    for (const auto& row : rows) {
        // A product being edited must not collide with its own stored row.
        if (row.id == product_id) continue;
        const auto folder = new_product_docs_dir(state, row.id, row.root_path, row.docs_path);
        if (!folder || *folder != *target) continue;
        // Returns at once, so a language clash takes precedence over the count even when two
        // siblings were already counted.
        if (language_alternate_key_for(row.document_language) == key) return LanguageSlotTaken::SameLanguage;
        ++same_folder;
    }
    // Only siblings with the other key are counted: for an "en" product, one "cn" sibling leaves
    // the slot free and two fill it.
    if (same_folder >= 2) return LanguageSlotTaken::TwoProducts;
    return std::nullopt;
}

void check_document_language_slot(const AppState& state, db::Connection& connection, std::int64_t product_id,
                                  std::string_view document_language, const std::optional<std::string>& root_path,
                                  const std::optional<std::string>& docs_path) {
    // Tests whether a reason is present, not which one, so both reasons raise the same conflict.
    if (taken_document_language_slot(state, connection, product_id, document_language, root_path, docs_path)) {
        throw conflict("project.documentLanguageLimit").with_field("rootPath");
    }
}

std::optional<LanguageSlotTaken> taken_document_language_slot(const AppState& state, std::int64_t product_id,
                                                              std::string_view document_language,
                                                              const std::optional<std::string>& root_path,
                                                              const std::optional<std::string>& docs_path) {
    // Declared outside the try so that the connection outlives it and stays held during the
    // lookup, which translates its own query failures.
    std::optional<db::PooledConnection> connection;
    try {
        connection.emplace(state.db->acquire());
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    return taken_document_language_slot(state, **connection, product_id, document_language, root_path, docs_path);
}

void check_document_language_slot(const AppState& state, std::int64_t product_id, std::string_view document_language,
                                  const std::optional<std::string>& root_path,
                                  const std::optional<std::string>& docs_path) {
    if (taken_document_language_slot(state, product_id, document_language, root_path, docs_path)) {
        throw conflict("project.documentLanguageLimit").with_field("rootPath");
    }
}

}  // namespace qorva
