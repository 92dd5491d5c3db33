#include "services/docs_store/node_gaps.hpp"

#include <array>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "formats/yaml_read.hpp"
#include "formats/yaml_write.hpp"
#include "services/docs_store/node_folder.hpp"

namespace qorva::docs_store {
namespace {

constexpr std::string_view kFileName = "node-gaps.yaml";

NodeGapRecord read_record(const YamlNode& node, const std::string& path) {
    static constexpr std::array<YamlFieldName, 10> kNames{{
        {"version", 0}, {"kind", 1}, {"productId", 2}, {"nodeId", 3}, {"sessionId", 4}, {"description", 5},
        {"reason", 6}, {"source", 7}, {"limiting", 8}, {"createdAt", 9}}};
    static constexpr std::array<YamlMemberSpec, 10> kMembers{{
        {"version", true}, {"kind", true}, {"productId", true}, {"nodeId", true}, {"sessionId", true},
        {"description", true}, {"reason", true}, {"source", true}, {"limiting", false}, {"createdAt", true}}};
    NodeGapRecord out;
    read_yaml_record(
        node, path, "NodeGapRecord", kNames, kMembers,
        [&](int member, const YamlNode& value, const std::string& at) {
            switch (member) {
            case 0: out.version = read_yaml_u32(value, at); break;
            case 1: out.kind = read_yaml_text(value, at); break;
            case 2: out.product_id = read_yaml_i64(value, at); break;
            case 3: out.node_id = read_yaml_i64(value, at); break;
            case 4: out.session_id = read_yaml_i64(value, at); break;
            case 5: out.description = read_yaml_text(value, at); break;
            case 6: out.reason = read_yaml_text(value, at); break;
            case 7: out.source = read_yaml_text(value, at); break;
            case 8: out.limiting = read_yaml_bool(value, at); break;
            default: out.created_at = read_yaml_text(value, at); break;
            }
        },
        /*skip_unknown=*/true);
    return out;
}

NodeGapRecord make_record(const GapEntry& entry, std::int64_t product_id, std::int64_t node_id, std::int64_t session_id,
                          const std::string& now) {
    NodeGapRecord record;
    record.product_id = product_id;
    record.node_id = node_id;
    record.session_id = session_id;
    record.description = std::string(trim_white_space(entry.description));
    record.reason = std::string(trim_white_space(entry.reason));
    record.source = entry.source;
    record.limiting = entry.limiting;
    record.created_at = now;
    return record;
}

void put(std::vector<NodeGapRecord>& records, NodeGapRecord record) {
    for (auto& existing : records) {
        if (existing.description == record.description) {
            existing = std::move(record);
            return;
        }
    }
    records.push_back(std::move(record));
}

void keep_last(std::vector<NodeGapRecord>& records) {
    if (records.size() > kNodeGapLimit) records.erase(records.begin(), records.end() - kNodeGapLimit);
}

void write_records(const std::filesystem::path& folder, const std::vector<NodeGapRecord>& records) {
    try {
        std::filesystem::create_directories(folder);
        write_node_file(folder / kFileName, node_gaps_to_yaml(records));
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
}

}  // namespace

std::filesystem::path node_gaps_dir(const std::filesystem::path& data_root, std::int64_t product_id, std::int64_t node_id) {
    return exploration_node_dir(data_root, product_id, node_id);
}

std::vector<NodeGapRecord> read_node_gaps_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error) return {};
    std::string text;
    try {
        text = read_file_bytes(path);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    if (trim_white_space(text).empty()) return {};
    std::vector<NodeGapRecord> records;
    try {
        const YamlNodePtr root = load_yaml_document(text);
        if (root->kind != YamlNode::Kind::Sequence) fail_invalid_type(*root, "", "a sequence");
        for (std::size_t i = 0; i < root->items.size(); ++i) records.push_back(read_record(*root->items[i], index_path("", i)));
    } catch (const std::exception& failure) {
        throw internal_error_from(std::string("节点缺口记录格式无效：") + failure.what());
    }
    return records;
}

std::string node_gaps_to_yaml(const std::vector<NodeGapRecord>& records) {
    YamlEmitter out;
    out.begin_sequence(records.empty());
    for (const auto& r : records) {
        out.begin_mapping();
        out.key("version");
        out.plain(std::to_string(r.version));
        out.key("kind");
        out.text(r.kind);
        out.key("productId");
        out.plain(std::to_string(r.product_id));
        out.key("nodeId");
        out.plain(std::to_string(r.node_id));
        out.key("sessionId");
        out.plain(std::to_string(r.session_id));
        out.key("description");
        out.text(r.description);
        out.key("reason");
        out.text(r.reason);
        out.key("source");
        out.text(r.source);
        out.key("limiting");
        out.plain(r.limiting ? "true" : "false");
        out.key("createdAt");
        out.text(r.created_at);
        out.end_mapping();
    }
    out.end_sequence();
    return out.finish();
}

void merge_node_gaps(const std::filesystem::path& data_root, std::int64_t product_id, std::int64_t node_id,
                     std::int64_t session_id, const std::vector<GapEntry>& entries) {
    std::vector<const GapEntry*> kept;
    for (const auto& entry : entries) {
        if (!trim_white_space(entry.description).empty()) kept.push_back(&entry);
    }
    if (kept.empty()) return;
    const auto folder = node_gaps_dir(data_root, product_id, node_id);
    const auto lock = node_folder_lock(folder);
    std::lock_guard guard(*lock);
    try {
        std::filesystem::create_directories(folder);
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
    std::vector<NodeGapRecord> records = read_node_gaps_file(folder / kFileName);
    const std::string now = utc_now_text();
    for (const GapEntry* entry : kept) put(records, make_record(*entry, product_id, node_id, session_id, now));
    keep_last(records);
    write_records(folder, records);
}

void replace_node_gaps(const std::filesystem::path& data_root, std::int64_t product_id, std::int64_t node_id,
                       std::int64_t session_id, const std::vector<GapEntry>& entries) {
    std::vector<NodeGapRecord> records;
    const std::string now = utc_now_text();
    for (const auto& entry : entries) {
        if (!trim_white_space(entry.description).empty()) put(records, make_record(entry, product_id, node_id, session_id, now));
    }
    const auto folder = node_gaps_dir(data_root, product_id, node_id);
    const auto lock = node_folder_lock(folder);
    std::lock_guard guard(*lock);
    if (records.empty()) {
        std::error_code error;
        std::filesystem::remove(folder / kFileName, error);
        if (error) throw internal_error_from(error.message());
        return;
    }
    keep_last(records);
    write_records(folder, records);
}

bool counts_as_limitation(const NodeGapRecord& record) {
    if (!record.limiting) return false;
    if (trim_white_space(record.reason) == "阶段二调用失败") return false;
    const std::string_view description = trim_white_space(record.description);
    if (description.substr(0, std::string_view("阶段二输出校验失败").size()) == "阶段二输出校验失败") return false;
    if (description == "成功的场景必须至少包含一个已验证步骤") return false;
    if (description.substr(0, std::string_view("返回的探索程式无法通过校验").size()) == "返回的探索程式无法通过校验") return false;
    return true;
}

}  // namespace qorva::docs_store
