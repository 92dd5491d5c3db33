/*
 * Walks the node folders of one product's exploration and collects the ids whose gap file has a
 * limiting record that speaks of a missing UI. The decision on the words is plain substring
 * matching over fixed lists, first whole phrases, then pairs of words. Folder names that are not
 * positive node ids are passed over, while a failure to list the folder is thrown.
 */
#include "services/outline/jobs/missing_ui.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <system_error>

#include "core/error.hpp"
#include "services/docs_store/node_gaps.hpp"
#include "core/text.hpp"

namespace qorva::outline {
namespace fs = std::filesystem;

namespace {

// Entries must be in ASCII lower case, because they are searched in lower-cased text; "UI" here
// would never match. The array size must equal the number of entries: a left-over element is an
// empty view, which is found in every text. The same holds for the lists below.
constexpr std::array<std::string_view, 55> kMissingUiPhrases{
    "当前 ui 未提供", "当前 ui 未实现", "当前 ui 没有",     "ui 未提供",       "ui 未实现",
    "ui 中没有",      "ui 没有",        "没有当前可用的 ui 入口", "没有对应的 ui", "界面未提供",
    "界面未实现",     "界面未找到",     "界面没有",         "界面中没有",      "未发现对应界面",
    "未发现对应入口", "没有对应界面",   "没有对应的界面",   "未提供对应界面",  "页面未提供",
    "页面没有提供",   "页面未实现",     "页面未找到",       "页面没有对应",    "页面中没有",
    "前端未提供",     "前端未实现",     "前端没有",         "没有前端入口",    "仅存在服务端接口",
    "产品未实现",     "missing ui",     "not implemented in the ui", "ui 能力缺失", "界面能力缺失",
    "页面能力缺失",   "前端能力缺失",   "未出现在 ui 中",   "ui 中不存在",     "不在 ui 中",
    "界面中不存在",   "页面中不存在",   "没有目录级",       "缺少目录级",      "未提供目录级",
    "只提供节点级",   "仅提供节点级",   "只支持节点级",     "仅支持节点级",    "没有作用域切换",
    "缺少作用域切换", "missing ui capability", "ui capability missing", "not present in the ui",
    "ui does not expose"};
constexpr std::array<std::string_view, 8> kUiPlaceWords{"控件", "入口", "界面", "页面", "菜单", "作用域", "目录级", "批量"};
constexpr std::array<std::string_view, 5> kNoMatchWords{"没有对应", "未发现对应", "未提供对应", "没有提供对应", "缺少对应"};
constexpr std::array<std::string_view, 5> kOnlyOffersWords{"只提供", "仅提供", "只支持", "仅支持", "只能"};
constexpr std::array<std::string_view, 4> kNodeScopeWords{"节点级", "单节点", "单个节点", "当前节点"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
    for (const auto word : words) {
        if (text.find(word) != std::string_view::npos) return true;
    }
    return false;
}

// An optional sign and decimal digits only, within the 64-bit range.
std::optional<std::int64_t> parse_node_id(std::string_view name) {
    // from_chars takes a minus but no plus, so the plus is dropped by hand. "+7" gives 7, while
    // "+-7" is refused here, as it would otherwise parse as -7.
    if (name.starts_with('+')) {
        name.remove_prefix(1);
        if (name.starts_with('-')) return std::nullopt;
    }
    if (name.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), value);
    // The end check refuses trailing characters such as "12a".
    if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    return value;
}

bool has_missing_ui_gap(const fs::path& gaps_file) {
    for (const auto& record : docs_store::read_node_gaps_file(gaps_file)) {
        if (!record.limiting) continue;
        // Joined into one text, so a place word in the description can pair with a no-match word
        // in the reason.
        if (is_missing_ui_gap_text(record.description + " " + record.reason)) return true;
    }
    return false;
}

}  // namespace

IdSet find_missing_ui_nodes(const fs::path& exploration_root, std::int64_t product_id) {
    const auto folder = exploration_root / "exploration" / std::to_string(product_id);
    IdSet found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec == std::errc::no_such_file_or_directory) return found;
    if (ec) throw internal_error_from(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code status_error;
        // Does not follow links, so a symbolic link to a folder is skipped.
        const auto status = it->symlink_status(status_error);
        if (status_error || !fs::is_directory(status)) continue;
        const auto name = it->path().filename().string();
        if (text::lossy(name) != name) continue;
        const auto id = parse_node_id(name);
        if (!id || *id <= 0) continue;
        if (has_missing_ui_gap(it->path() / "node-gaps.yaml")) found.insert(*id);
    }
    // A failed increment ends the loop; without this check a partial set would pass for the full
    // one.
    if (ec) throw internal_error_from(ec.message());
    return found;
}

bool is_missing_ui_gap_text(std::string_view text) {
    const auto lower = text::ascii_lower(text);
    if (contains_any(lower, kMissingUiPhrases)) return true;
    // Catches wordings outside the phrase list: "没有对应的操作入口" holds both "入口" and "没有对应".
    bool result = contains_any(lower, kUiPlaceWords) && contains_any(lower, kNoMatchWords);
    if (contains_any(lower, kOnlyOffersWords)) {
        // "仅提供单个节点操作" matches by "仅提供" with "单个节点": an action offered for one node only counts as
        // a missing UI for the wider scope.
        if (contains_any(lower, kNodeScopeWords)) return true;
        result = result || lower.find("节点范围") != std::string::npos;
    }
    return result;
}

}  // namespace qorva::outline
