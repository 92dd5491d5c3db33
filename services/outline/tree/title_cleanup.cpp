/*
 * Filters proposed outlines so that page frames and interface gestures do not become nodes, and
 * tidies the texts of what stays. Extracted records and adjusted nodes take separate paths but
 * share the title tests and child_walk. Both clean children before deciding on their parent, so a
 * container whose children all fall away is dropped as well. Titles are tested in the form
 * text::normalized_title returns, and the term lists must be written in that form to match.
 */
#include "services/outline/tree/title_cleanup.hpp"

#include <algorithm>
#include <type_traits>

#include "services/outline/tree/node_rules.hpp"

namespace qorva::outline {
namespace {

using Terms = std::initializer_list<std::string_view>;

// Compared with the whole title, so "homepage" matches and "homepagesettings" does not.
const Terms kHomeTerms{"home", "首页", "主页", "homepage", "首页概览", "homeoverview", "首页布局",
                           "homepagelayout", "homepageoverview"};
const Terms kFrameTerms{"导航栏", "面包屑", "pagelayout", "breadcrumb", "首页概览", "homeoverview", "全局导航",
                            "页面布局", "首页布局", "navigationbar", "homepagelayout", "homepageoverview",
                            "globalnavigation"};
// Matched anywhere in a title, unlike kFrameTerms, so a term belongs here only if longer titles
// containing it should be dropped too.
const Terms kFrameFragments{"页面布局", "pagelayout", "全局导航", "globalnavigation", "首页概览", "homeoverview"};
const Terms kActionPrefixes{"前往", "转到", "跳转到", "导航到", "点击", "单击", "双击", "按下", "滚动",
                                "滑动", "翻页", "切换页码", "切换分页", "切换页签", "切换视图", "切换标签页",
                                "切换选项卡"};
const Terms kSwitchObjects{"页码", "分页", "页签", "标签页", "选项卡", "视图", "列表", "网格"};
// Also matched anywhere, but just for scenario titles: "breadcrumbeditor" passes as a feature and
// fails as a scenario.
const Terms kStructureTerms{"切换页码", "切换分页", "切换页签", "切换标签页", "切换选项卡", "切换视图",
                                "切换列表视图", "切换网格视图", "上一页", "下一页", "页面布局", "界面布局",
                                "布局结构", "全局导航", "导航栏", "面包屑", "侧边导航", "顶部导航", "底部导航",
                                "switchpage", "switchtab", "switchview", "nextpage", "previouspage", "pagination",
                                "pagelayout", "globalnavigation", "navigationbar", "breadcrumb"};
const Terms kRegionWords{"布局", "页面", "区域", "首页"};

bool is_one_of(std::string_view text, Terms terms) {
    return std::find(terms.begin(), terms.end(), text) != terms.end();
}
bool contains_any(std::string_view text, Terms terms) {
    return std::any_of(terms.begin(), terms.end(), [&](std::string_view term) { return text.find(term) != text.npos; });
}
bool starts_with_any(std::string_view text, Terms terms) {
    return std::any_of(terms.begin(), terms.end(), [&](std::string_view term) { return text.starts_with(term); });
}

bool names_page_frame(std::string_view n) {
    if (is_one_of(n, kHomeTerms)) return true;
    if (n.empty()) return false;
    return is_one_of(n, kFrameTerms) || contains_any(n, kFrameFragments);
}

bool names_ui_structure(std::string_view n) {
    if (names_page_frame(n)) return true;
    if (n.empty()) return false;
    if (starts_with_any(n, kActionPrefixes)) return true;
    // The verb alone is not enough: "切换订单列表" matches through "列表", while "切换深色模式" is kept.
    if (n.find("切换") != n.npos && contains_any(n, kSwitchObjects)) return true;
    if (contains_any(n, kStructureTerms)) return true;
    const bool region = contains_any(n, kRegionWords);
    // Browsing or viewing counts when a region word follows: "查看订单页面" matches, "查看订单" does not.
    if ((n.starts_with("浏览") || n.starts_with("查看")) && region) return true;
    if (n.starts_with("进入") && contains_any(n, {"页面", "区域"})) return true;
    if (n.starts_with("打开") &&
        (contains_any(n, {"页面", "页签", "弹窗", "对话框", "菜单", "区域"}) || n.ends_with("页"))) {
        return true;
    }
    if (starts_with_any(n, {"goto", "navigate", "click", "scroll", "swipe"})) return true;
    if (n.starts_with("switch") && contains_any(n, {"page", "tab", "view"})) return true;
    if (n.starts_with("open") && contains_any(n, {"page", "dialog", "modal", "menu"})) return true;
    // The same idea in English: "viewpage" matches, "viewreport" is kept.
    if ((n.starts_with("browse") || n.starts_with("view")) && contains_any(n, {"layout", "page", "navigation", "region"})) {
        return true;
    }
    return false;
}

// Keeps the children `clean` keeps, in order, and stops at the 24th.
template <class Item, class Clean>
auto child_walk(std::vector<Item> children, Clean clean) {
    // The element type comes from what `clean` returns, so a list of AdjustedNode can become a
    // list of OutlineProposalNode.
    std::vector<typename std::invoke_result_t<Clean, Item>::value_type> kept;
    for (auto& child : children) {
        // Counts kept children, not those read: if the first 10 of 30 are dropped, the other 20
        // all stay.
        if (kept.size() == kMaxKeptChildren) break;
        if (auto cleaned = clean(std::move(child))) kept.push_back(std::move(*cleaned));
    }
    return kept;
}

template <class Record>
bool clean_texts(Record& record, bool scenario) {
    // Shortened before the test, so the title that is judged is the one that gets stored.
    auto name = text::squash_whitespace_truncated(record.name, kTitleLimit);
    if (!name) return false;
    // Scenarios face the wider test, which includes the page-frame one; modules and features face
    // the page-frame test alone.
    if (scenario ? is_ui_structure_title(*name) : normalize_ui_term(*name)) return false;
    record.name = std::move(*name);
    record.summary = text::squash_whitespace_truncated(record.summary, kSummaryLimit).value_or("");
    return true;
}

}  // namespace

bool normalize_ui_term(std::string_view title) { return names_page_frame(text::normalized_title(title)); }

bool is_ui_structure_title(std::string_view title) { return names_ui_structure(text::normalized_title(title)); }

std::optional<ExtractedModule> clean_extracted_module(ExtractedModule module) {
    if (!clean_texts(module, false)) return std::nullopt;
    module.features = child_walk(std::move(module.features), clean_extracted_feature);
    // Emptiness travels upwards: if a module's sole scenario normalises to "nextpage", the
    // scenario goes, then its feature, then the module.
    if (module.features.empty()) return std::nullopt;
    return module;
}

std::optional<ExtractedFeature> clean_extracted_feature(ExtractedFeature feature) {
    if (!clean_texts(feature, false)) return std::nullopt;
    feature.scenarios = child_walk(std::move(feature.scenarios), clean_extracted_scenario);
    if (feature.scenarios.empty()) return std::nullopt;
    return feature;
}

std::optional<ExtractedScenario> clean_extracted_scenario(ExtractedScenario scenario) {
    if (!clean_texts(scenario, true)) return std::nullopt;
    // Source ids from the input are discarded, so callers that need them must attach them after
    // cleaning.
    scenario.source_item_ids.clear();
    return scenario;
}

// Converts one adjusted node and its subtree into a proposal, or returns none, which discards the
// subtree too. The depth counts from 1 for a module; at 3 and below, children are ignored and the
// wider title test applies. Source refs are left empty.
std::optional<OutlineProposalNode> clean_extracted_node_title(AdjustedNode node, std::int64_t depth,
                                                              std::string_view default_document_kind,
                                                              bool keep_ui_titles) {
    auto title = text::squash_whitespace_truncated(node.title, kTitleLimit);
    if (!title) return std::nullopt;
    if (!keep_ui_titles) {
        if (normalize_ui_term(*title)) return std::nullopt;
        if (depth >= 3 && is_ui_structure_title(*title)) return std::nullopt;
    }
    OutlineProposalNode out;
    // Settled before the children, because they inherit it: below a node given as "ops", a child
    // with a blank kind becomes "operations".
    out.document_kind = document_kind_or_fallback(node.document_kind, default_document_kind);
    if (depth < 3) {
        out.children = clean_adjusted_children(std::move(node.children), depth, out.document_kind);
        // A node above scenario level needs a surviving child, even when it carries an existing
        // id.
        if (out.children.empty()) return std::nullopt;
    }
    out.title = std::move(*title);
    out.summary = text::squash_whitespace_truncated(node.summary, kSummaryLimit);
    // Zero and negative ids count as no existing node, so the proposal is treated as new.
    if (node.existing_node_id && *node.existing_node_id > 0) out.existing_id = node.existing_node_id;
    out.kind = "section";
    return out;
}

std::vector<OutlineProposalNode> clean_adjusted_children(std::vector<AdjustedNode> children,
                                                         std::int64_t parent_depth,
                                                         std::string_view parent_document_kind) {
    return child_walk(std::move(children), [&](AdjustedNode child) {
        // The exemption for interface titles is not passed down: it covers the node the caller
        // names, and the descendants are tested as usual.
        return clean_extracted_node_title(std::move(child), parent_depth + 1, parent_document_kind, false);
    });
}

}  // namespace qorva::outline
