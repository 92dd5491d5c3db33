// The gaps kept per outline node in "node-gaps.yaml": what an exploration
// could not document there, and whether the environment caused it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace qorva::docs_store {

inline constexpr std::size_t kNodeGapLimit = 100;

struct NodeGapRecord {
    std::uint32_t version = 1;
    std::string kind = "nodeGapRecord";
    std::int64_t product_id = 0;
    std::int64_t node_id = 0;
    std::int64_t session_id = 0;
    std::string description;
    std::string reason;
    std::string source;
    bool limiting = true;
    std::string created_at;
    friend bool operator==(const NodeGapRecord&, const NodeGapRecord&) = default;
};

struct GapEntry {
    std::string description;
    std::string reason;
    std::string source;
    bool limiting = false;
};

std::filesystem::path node_gaps_dir(const std::filesystem::path& data_root, std::int64_t product_id, std::int64_t node_id);
// A missing or blank file is empty; an unreadable or malformed one is the internal error.
std::vector<NodeGapRecord> read_node_gaps_file(const std::filesystem::path& path);
// The records as the file's YAML text.
std::string node_gaps_to_yaml(const std::vector<NodeGapRecord>& records);
// Adds the entries (same description replaces in place), keeps the last 100.
void merge_node_gaps(const std::filesystem::path& data_root, std::int64_t product_id, std::int64_t node_id,
                     std::int64_t session_id, const std::vector<GapEntry>& entries);
// Replaces the node's gaps; no entry left deletes the file.
void replace_node_gaps(const std::filesystem::path& data_root, std::int64_t product_id, std::int64_t node_id,
                       std::int64_t session_id, const std::vector<GapEntry>& entries);
bool counts_as_limitation(const NodeGapRecord& record);

}  // namespace qorva::docs_store
