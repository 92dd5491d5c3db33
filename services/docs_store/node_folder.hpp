// The folder of one outline node under the data root,
// exploration/<product id>/<node id>, which holds the node's experience files
// and its "node-gaps.yaml". Writers and the retention pass take the folder's
// lock, so one of them at a time works in a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>

namespace qorva::docs_store {

std::filesystem::path exploration_node_dir(const std::filesystem::path& data_root, std::int64_t product_id,
                                           std::int64_t node_id);

// The lock of one folder, shared by everyone who asks for the same path.
std::shared_ptr<std::mutex> node_folder_lock(const std::filesystem::path& folder);

// Writes a sibling temporary file and renames it over `target`, creating the
// folder when it is missing (also when it vanished between two steps).
// Throws std::filesystem::filesystem_error.
void write_node_file(const std::filesystem::path& target, std::string_view content);

}  // namespace qorva::docs_store
