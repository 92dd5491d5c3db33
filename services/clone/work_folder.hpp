// The file side of a project clone: the job's work folder, the folder copy
// that carries a docs tree over, and the three readers of docs file text the
// translation needs (outline entry lines, node meta comments, chapter heads).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "core/json.hpp"

namespace qorva {

struct AppState;
class RealFolder;
struct FolderWait;

// <data root>/.qorva-projects/.clone-<job id>.
std::filesystem::path clone_work_dir(const AppState& state, std::string_view job_id);

// True when the path is an existing directory; any failure to look counts as no.
bool is_existing_directory(const std::filesystem::path& path);

// Copies `src` into `dst` (created as needed), replacing files of the same
// name and keeping others. Symbolic links are skipped, and so are the docs
// store's ".cache" folder and the screenshot refresh work folders
// (".screenshot-refresh-*"): neither belongs to a copy. Returns the number of
// files copied; throws std::filesystem::filesystem_error at the first failure,
// leaving what was copied.
std::uint64_t copy_dir_recursive(const std::filesystem::path& src, const std::filesystem::path& dst);

// The same copy of a folder of the source product (its docs, its website
// images) opened through the walk every reader of a product folder takes
// (open_docs_folder), read through that open folder alone
// (copy_real_folder): no link followed at any level, and nothing from
// outside it whatever its paths turn into meanwhile. The copy runs in the
// lane of the source's file system (run_in_folder_lane): a share that stops
// answering for `wait`'s quiet limit, or the job's stop, ends the wait with
// 504 "docs.folderNotAnswering", and no worker of the server is held by it.
// Returns the number of files copied; throws 500 when it cannot be read or
// written.
std::uint64_t copy_source_folder(const RealFolder& source, const std::filesystem::path& dst, const FolderWait& wait);

struct EntryLineParts {
    std::string_view prefix;  // up to and including the first "["
    std::string_view title;   // up to the first following "]("
    std::string_view suffix;  // from that "](" on
};
std::optional<EntryLineParts> split_entry_line(std::string_view line);

// The offset where a chapter's body starts: after the line that closes its
// "<!-- qorva-chapter:" comment (the text's length when no line feed follows).
std::optional<std::size_t> chapter_body_offset(std::string_view text);

// A "<!-- qorva-node: {...} -->" line: the indentation's length and the JSON.
std::optional<std::pair<std::size_t, Json>> parse_node_meta_line(std::string_view line);

}  // namespace qorva
