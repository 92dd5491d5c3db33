// Where a project's documentation lives and how the store writes its files.
//
// A docs root holds "README.md", "_sidebar.md", "chapters/", "assets/" and
// ".cache/history/" (with "state.json" and "versions/<document id>/"). The
// store keeps nothing in memory: every call resolves paths and reads or
// writes files anew; each file is replaced whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qorva {
struct AppState;
namespace db {
struct ProductRow;
}
}  // namespace qorva

namespace qorva::docs_store {

// The resolved docs location of one project.
struct ProjectDocsPaths {
    std::filesystem::path root;
    std::int64_t project_id = 0;
};

// ".cache/history/state.json": counters the outline subsystem allocates ids from.
struct StoreState {
    std::optional<std::int64_t> current_document_id;
    std::int64_t next_document_id = 0;
    std::int64_t next_node_id = 0;

    friend bool operator==(const StoreState&, const StoreState&) = default;
};

// The trimmed docs_path when it is not blank, used unchanged; otherwise the
// managed projects folder of the project joined with "qorva-docs".
std::filesystem::path project_docs_root(const AppState& state, const db::ProductRow& project);

// project_docs_root plus the id; first merges the root's legacy bookkeeping
// folders into ".cache/history". Throws 400 "product.docsPathLinked" (field
// "rootPath") for a docs root reached through a link (see
// products/folders/real_folders.hpp), and nothing else.
ProjectDocsPaths resolve_project_docs_paths(const AppState& state, const db::ProductRow& project);

// The resolved paths of the live project with this id: 404
// "product.notFound" when there is none, the internal error when the
// database fails, and as resolve_project_docs_paths. Throws ApiError.
ProjectDocsPaths load_project_docs_store(const AppState& state, std::int64_t project_id);

std::filesystem::path docs_history_dir(const ProjectDocsPaths& paths);
std::filesystem::path outline_versions_dir(const ProjectDocsPaths& paths, std::int64_t document_id);
std::filesystem::path chapter_file_path(const ProjectDocsPaths& paths, std::int64_t node_id);

// Creates the root, "chapters", "assets" and ".cache/history", each a real
// folder reached with no link on the way (400 "product.docsPathLinked"
// otherwise); throws the internal ApiError on the first failure.
void create_docs_folders(const ProjectDocsPaths& paths);

// A missing, unreadable or invalid state.json reads as {null, 0, 0}. It is
// read through its folder as the walk finds it: a link on the way or in its
// place throws 400 "product.docsPathLinked" (field "rootPath").
StoreState load_store_state(const ProjectDocsPaths& paths);
// Throws the internal ApiError.
void save_store_state(const ProjectDocsPaths& paths, const StoreState& state);

// Replaces `target` whole (unique temporary sibling, then one rename over the
// target). Throws the internal ApiError on failure.
void write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// write_file_atomically for a file of a docs root: its folder (made when
// missing) is reached with no link on the way from the project folder, and
// the file is written into that very folder. Throws 400
// "product.docsPathLinked" (field "rootPath") or the internal ApiError.
void write_docs_file(const std::filesystem::path& target, std::string_view bytes);

// An optional "+" or "-" and at least one digit, within the signed 64-bit range.
std::optional<std::int64_t> parse_signed_decimal(std::string_view text);

// The file's content when it exists and is valid UTF-8 text. By path: for
// files outside a docs root (the data folder's); a docs root's own files are
// read with read_docs_utf8_file (docs_file.hpp).
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

}  // namespace qorva::docs_store
