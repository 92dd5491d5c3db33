/*
 * Reads and edits the gap records kept in one YAML file per node folder, and turns them into JSON
 * for callers. Both edits, removing a gap and clearing limitations, go through one helper that
 * locks the folder, reads the file, applies the caller's change and then writes or deletes the
 * file. The views change nothing on disk and build fresh JSON from what they read. The product
 * overview walks the node folders of a product and condenses each node's records to counts and a
 * few sample texts.
 */
#include "services/exploration/runs/node_gap_views.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/docs_store/node_folder.hpp"
#include "services/docs_store/node_gaps.hpp"

namespace qorva::exploration {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFileName = "node-gaps.yaml";

// The limiting value is copied from the record, while limitation is worked out from it on each
// call and so follows the record's current state.
Json gap_view(const docs_store::NodeGapRecord& record) {
    Json view = Json::object();
    view["version"] = record.version;
    view["kind"] = record.kind;
    view["productId"] = record.product_id;
    view["nodeId"] = record.node_id;
    view["sessionId"] = record.session_id;
    view["description"] = record.description;
    view["reason"] = record.reason;
    view["source"] = record.source;
    view["limiting"] = record.limiting;
    view["limitation"] = docs_store::counts_as_limitation(record);
    view["createdAt"] = record.created_at;
    return view;
}

// Rewrites or removes the file under the folder's lock; `change` returns
// false when nothing changed (nothing is written then).
template <class Change>
bool rewrite_gaps(const AppState& state, std::int64_t product_id, std::int64_t node_id, Change&& change) {
    const auto folder = docs_store::node_gaps_dir(state.data_root, product_id, node_id);
    // The lock is taken before the read and held until the write is done, so two edits of one
    // folder cannot both start from the same old records and lose one change.
    const auto lock = docs_store::node_folder_lock(folder);
    std::lock_guard guard(*lock);
    auto records = docs_store::read_node_gaps_file(folder / kFileName);
    if (!change(records)) return false;
    try {
        // No records left means no file at all, rather than a file with an empty list. Removing a
        // file that is already absent sets no error.
        if (records.empty()) {
            std::error_code error;
            fs::remove(folder / kFileName, error);
            if (error) throw internal_error_from(error.message());
        } else {
            docs_store::write_node_file(folder / kFileName, docs_store::node_gaps_to_yaml(records));
        }
    } catch (const fs::filesystem_error& error) {
        throw internal_error_from(error);
    }
    return true;
}

// Newest first: createdAt descending, later in the file first on a tie.
std::vector<const docs_store::NodeGapRecord*> newest_first(const std::vector<const docs_store::NodeGapRecord*>& records) {
    // The input position is kept beside each pointer because std::sort is not stable and the tie
    // rule needs it: equal times at positions 0 and 2 come out as 2, 0.
    std::vector<std::pair<std::size_t, const docs_store::NodeGapRecord*>> ordered;
    for (std::size_t i = 0; i < records.size(); ++i) ordered.emplace_back(i, records[i]);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        // Times are compared as text, which is time order only while they share one format with
        // fixed-width fields.
        if (a.second->created_at != b.second->created_at) return a.second->created_at > b.second->created_at;
        return a.first > b.first;
    });
    std::vector<const docs_store::NodeGapRecord*> out;
    for (const auto& item : ordered) out.push_back(item.second);
    return out;
}

// Keeps a list of strings free of blanks and repeats. Comparison is made on trimmed text, so " a "
// after "a" adds nothing.
void add_distinct(Json& list, const std::string& text) {
    const std::string trimmed(trim_white_space(text));
    if (trimmed.empty()) return;
    for (const auto& entry : list) {
        if (entry.get<std::string>() == trimmed) return;
    }
    list.push_back(trimmed);
}

// Gives nothing for a node without records, which keeps it out of the overview. The two groups
// hold pointers into records, so the vector must not change until the item is built.
std::optional<Json> overview_item(std::int64_t node_id, const std::vector<docs_store::NodeGapRecord>& records) {
    if (records.empty()) return std::nullopt;
    std::vector<const docs_store::NodeGapRecord*> limitations;
    std::vector<const docs_store::NodeGapRecord*> pending;
    std::string latest;
    for (const auto& record : records) {
        (docs_store::counts_as_limitation(record) ? limitations : pending).push_back(&record);
        latest = std::max(latest, record.created_at);
    }
    Json reasons = Json::array();
    Json descriptions = Json::array();
    for (const auto* record : newest_first(limitations)) {
        add_distinct(reasons, record->reason);
        add_distinct(descriptions, record->description);
        // Stops once both lists have five entries. With four reasons and six descriptions it goes
        // on, so one list may pass five while the other is short.
        if (reasons.size() >= 5 && descriptions.size() >= 5) break;
    }
    Json pending_descriptions = Json::array();
    for (const auto* record : newest_first(pending)) {
        if (pending_descriptions.size() >= 5) break;
        add_distinct(pending_descriptions, record->description);
    }
    Json item = Json::object();
    item["nodeId"] = node_id;
    // The counts cover records, not the distinct texts sampled above, so limitationCount plus
    // pendingCount equals gapCount.
    item["gapCount"] = records.size();
    item["limitationCount"] = limitations.size();
    item["pendingCount"] = pending.size();
    item["reasons"] = std::move(reasons);
    item["descriptions"] = std::move(descriptions);
    item["pendingDescriptions"] = std::move(pending_descriptions);
    item["latestAt"] = latest;
    return item;
}

// The whole name must be a positive number: "12" and "+12" give 12, while "0", "-3", "" and a
// number too large for 64 bits give nothing. The plus is dropped by hand because from_chars does
// not take one.
std::optional<std::int64_t> node_id_from_name(const std::string& name) {
    std::string_view text = name;
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that is no digit without reporting an error, so the
    // end check is what rejects "12a".
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

Json list_node_gaps(const AppState& state, std::int64_t product_id, std::int64_t node_id) {
    auto records = docs_store::read_node_gaps_file(docs_store::node_gaps_dir(state.data_root, product_id, node_id) / kFileName);
    Json gaps = Json::array();
    // Newest first here means the reverse of file order; createdAt is not compared, unlike in the
    // overview.
    for (auto it = records.rbegin(); it != records.rend(); ++it) gaps.push_back(gap_view(*it));
    Json list = Json::object();
    list["nodeId"] = node_id;
    list["gaps"] = std::move(gaps);
    return list;
}

void remove_node_gap(const AppState& state, std::int64_t product_id, std::int64_t node_id, std::int64_t session_id,
                     const std::string& description) {
    const std::string wanted(trim_white_space(description));
    const bool removed = rewrite_gaps(state, product_id, node_id, [&](std::vector<docs_store::NodeGapRecord>& records) {
        const auto before = records.size();
        // The wanted text was trimmed above, the stored one is compared as it stands. Several
        // matching records go at once.
        std::erase_if(records, [&](const docs_store::NodeGapRecord& r) { return r.session_id == session_id && r.description == wanted; });
        return records.size() != before;
    });
    if (!removed) throw not_found("gap.notFound");
}

Json build_node_gap_overview(const AppState& state, std::int64_t product_id) {
    const fs::path folder = state.data_root / "exploration" / std::to_string(product_id);
    std::vector<std::pair<std::int64_t, Json>> items;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // A product without a folder gives an empty items list; another failure to open the folder is
    // an error.
    if (error && error != std::errc::no_such_file_or_directory) throw internal_error_from(error.message());
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code kind;
        // is_directory follows links, so the link test is needed to keep linked folders out. An
        // entry whose type cannot be read is skipped too.
        if (it->is_symlink(kind) || !it->is_directory(kind)) continue;
        const auto node_id = node_id_from_name(it->path().filename().string());
        if (!node_id) continue;
        if (auto item = overview_item(*node_id, docs_store::read_node_gaps_file(it->path() / kFileName))) {
            items.emplace_back(*node_id, std::move(*item));
        }
    }
    // Directory order is unspecified. Sorting by number puts node 9 before node 10, which sorting
    // the names as text would not.
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json list = Json::array();
    for (auto& item : items) list.push_back(std::move(item.second));
    Json overview = Json::object();
    overview["productId"] = product_id;
    overview["items"] = std::move(list);
    return overview;
}

void clear_node_gap_limitations(const AppState& state, std::int64_t product_id, std::int64_t node_id) {
    rewrite_gaps(state, product_id, node_id, [](std::vector<docs_store::NodeGapRecord>& records) {
        bool changed = false;
        for (auto& record : records) {
            // The flag must be read before it is reset. If no record was limiting, the file is
            // left untouched, and this is no error, unlike a removal that finds nothing.
            changed = changed || record.limiting;
            record.limiting = false;
        }
        return changed;
    });
}

}  // namespace qorva::exploration
