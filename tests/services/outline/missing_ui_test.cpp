// Which outline nodes an exploration recorded as missing from the UI.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/docs_store/node_gaps.hpp"
#include "services/outline/jobs/missing_ui.hpp"
#include "support/test_support.hpp"

namespace qorva::outline {
namespace {

namespace fs = std::filesystem;
using docs_store::NodeGapRecord;
using qorva::testing::TempDir;

TEST(MissingUiText, PhrasesAndWordPairs) {
    struct Case {
        const char* text;
        bool missing;
    };
    // Near pairs mark the borders of the match. The Chinese phrase needs its spaces around "UI".
    // "只能" counts only together with a node scope, so "只能批量处理" does not. Letter case is ignored
    // for ASCII, but full-width letters are not folded to it.
    const Case cases[] = {
        {"导出 当前 UI 未提供导出入口", true},
        {"当前UI未提供导出入口", false},
        {"页面没有对应的导出控件", true},
        {"菜单中没有对应功能", true},
        {"该操作只能在单个节点上执行", true},
        {"只能 节点范围 内操作", true},
        {"只能批量处理", false},
        {"MISSING UI for export", true},
        {"ＭＩＳＳＩＮＧ ＵＩ", false},
        {"The page loaded slowly", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_missing_ui_gap_text(c.text), c.missing) << c.text;
}

TEST(MissingUiNodes, ReadsTheLimitingGapsOfEachNodeFolder) {
    TempDir dir;
    // No exploration folder exists yet, which means no nodes rather than an error.
    EXPECT_TRUE(find_missing_ui_nodes(dir.path(), 5).empty());

    // Writes the gap file with the service's own serialiser, so the test follows the format if
    // that changes. The folder name is the node id as text.
    const auto gaps = [&](const std::string& node, std::vector<docs_store::NodeGapRecord> records) {
        const auto folder = dir / "exploration" / "5" / node;
        fs::create_directories(folder);
        qorva::testing::write_text_file(folder / "node-gaps.yaml", docs_store::node_gaps_to_yaml(records));
    };
    docs_store::NodeGapRecord missing;
    missing.description = "导出";
    missing.reason = "当前 UI 未提供导出入口";
    docs_store::NodeGapRecord harmless;
    harmless.description = "slow";
    harmless.reason = "the environment was slow";
    docs_store::NodeGapRecord not_limiting = missing;
    not_limiting.limiting = false;

    // One matching gap among others is enough, and a repeated one adds nothing: the result is a
    // set.
    gaps("7", {harmless, missing, missing});
    // The sign is accepted and the folder counts as node 8, whereas "0", "-3" and "abc" below are
    // no positive ids and are passed over.
    gaps("+8", {missing});
    gaps("9", {not_limiting});
    gaps("10", {harmless});
    gaps("0", {missing});
    gaps("-3", {missing});
    gaps("abc", {missing});
    fs::create_directories(dir / "exploration/5/11");  // no gap file
    qorva::testing::write_text_file(dir / "exploration/5/12", "a plain file");
    EXPECT_EQ(find_missing_ui_nodes(dir.path(), 5), (IdSet{7, 8}));

    // Node 10 was harmless before. Now its file cannot be parsed, and the whole call fails instead
    // of skipping that node.
    qorva::testing::write_text_file(dir / "exploration/5/10/node-gaps.yaml", "{not: [a list");
    EXPECT_THROW(find_missing_ui_nodes(dir.path(), 5), ApiError);
}

}  // namespace
}  // namespace qorva::outline
