/*
 * Works out where a project's documentation lives, and reads and writes files there and by plain
 * path elsewhere. load_project_docs_store finds the project row, then resolve_project_docs_paths
 * checks the root and migrates older bookkeeping before handing out the paths the other functions
 * build on. Files of a docs root are reached through their opened folder, while read_utf8_file and
 * write_file_atomically take a path as it is. No state is held between calls.
 */
#include "services/docs_store/layout.hpp"

#include <charconv>

#include "core/text.hpp"
#include "db/pool.hpp"
#include "db/product.hpp"
#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "services/docs_store/docs_file.hpp"
#include "services/docs_store/migration.hpp"
#include "services/products/folders/docs_folders.hpp"
#include "services/products/folders/real_folders.hpp"

namespace qorva::docs_store {
namespace fs = std::filesystem;

fs::path project_docs_root(const AppState& state, const db::ProductRow& project) {
    return product_docs_root(state, project.id, project.root_path, project.docs_path);
}

ProjectDocsPaths resolve_project_docs_paths(const AppState& state, const db::ProductRow& project) {
    ProjectDocsPaths paths{project_docs_root(state, project), project.id};
    // Before anything is read or moved there: a docs root reached through a
    // link is another folder's, and the store touches none of it.
    open_docs_folder(paths.root);
    migrate_legacy_docs_metadata(paths.root);
    return paths;
}

ProjectDocsPaths load_project_docs_store(const AppState& state, std::int64_t project_id) {
    std::vector<db::ProductRow> rows;
    try {
        // The connection lives only inside this try block, so it is given up before the folder
        // check and the migration start working on the disk.
        auto connection = state.db->acquire();
        // A project marked as deleted is filtered out here and so ends as "product.notFound", the
        // same as an id that never existed.
        rows = db::select_rows<db::ProductRow>(*connection, "WHERE id = ? AND deleted = 0", {project_id});
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    if (rows.empty()) throw not_found("product.notFound");
    return resolve_project_docs_paths(state, rows.front());
}

fs::path docs_history_dir(const ProjectDocsPaths& paths) { return paths.root / ".cache" / "history"; }

fs::path outline_versions_dir(const ProjectDocsPaths& paths, std::int64_t document_id) {
    return docs_history_dir(paths) / "versions" / std::to_string(document_id);
}

fs::path chapter_file_path(const ProjectDocsPaths& paths, std::int64_t node_id) {
    return paths.root / "chapters" / (std::to_string(node_id) + ".md");
}

void create_docs_folders(const ProjectDocsPaths& paths) {
    // The folders are made in this order and the first failure ends the loop, leaving those
    // already made in place. The "versions" folder is not among them; write_docs_file makes a
    // missing parent when a file is written.
    for (const auto& folder : {paths.root / "chapters", paths.root / "assets", docs_history_dir(paths)}) {
        open_docs_folder(folder, FolderMaking::make_missing);
    }
}

StoreState load_store_state(const ProjectDocsPaths& paths) {
    StoreState state;
    // This read stays outside the try, so a link on the way still throws instead of passing for an
    // empty state.
    const auto text = read_docs_utf8_file(docs_history_dir(paths) / "state.json");
    if (!text) return state;
    try {
        const Json value = parse_json_strict(*text);
        RecordReader reader(value, "StoreState");
        // Null stands for "none" only where the member may be none.
        const auto counter = [&](std::string_view key) -> std::int64_t {
            // A counter left out reads as 0, but one present as null goes on to the conversion and
            // fails, which turns the whole state into the defaults.
            if (!reader.has(key)) return 0;
            return json_value_as<std::int64_t>(*reader.find(key), key);
        };
        // Members are gathered in a second object so that a failure halfway, say a good
        // nextDocumentId followed by a bad nextNodeId, returns the untouched defaults and not a
        // mix.
        StoreState read;
        read.current_document_id = reader.optional<std::int64_t>("currentDocumentId");
        read.next_document_id = counter("nextDocumentId");
        read.next_node_id = counter("nextNodeId");
        return read;
    } catch (const std::runtime_error&) {
        return state;
    }
}

void save_store_state(const ProjectDocsPaths& paths, const StoreState& state) {
    Json value = Json::object();
    value["currentDocumentId"] = state.current_document_id ? Json(*state.current_document_id) : Json(nullptr);
    value["nextDocumentId"] = state.next_document_id;
    value["nextNodeId"] = state.next_node_id;
    write_docs_file(docs_history_dir(paths) / "state.json", value.dump(2) + "\n");
}

void write_file_atomically(const fs::path& target, std::string_view bytes) {
    try {
        write_file_atomic(target, bytes);
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
}

void write_docs_file(const fs::path& target, std::string_view bytes) {
    // Opening the folder stays outside the try so that its 400 for a link is not turned into an
    // internal error. The folder object must live until the write is done, since the write goes
    // through its descriptor and not through the path again.
    const RealFolder folder = open_docs_folder(target.parent_path(), FolderMaking::make_missing);
    try {
        write_file_atomic_in(folder.descriptor(), target.filename().native(), bytes);
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
}

std::optional<std::int64_t> parse_signed_decimal(std::string_view text) {
    std::string digits;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        // std::from_chars accepts a minus but no plus, so "+7" is parsed as "7" and "-7" keeps its
        // sign. Parsing the sign together with the digits also lets the lowest 64-bit value
        // through, whose positive counterpart would overflow.
        if (text.front() == '-') digits = "-";
        text.remove_prefix(1);
    }
    // A sign with nothing after it is refused here, and a second sign, as in "+-5", fails the
    // digit check below.
    if (text.empty()) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    digits.append(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits beyond the 64-bit range, such as 9223372036854775808, give none instead of a clamped
    // value.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Missing, not a regular file, unreadable and not UTF-8 all look the same to the caller: none,
// without a throw.
std::optional<std::string> read_utf8_file(const fs::path& path) {
    try {
        if (!fs::is_regular_file(path)) return std::nullopt;
        auto bytes = read_file_bytes(path);
        if (!is_valid_utf8(bytes)) return std::nullopt;
        return bytes;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace qorva::docs_store
