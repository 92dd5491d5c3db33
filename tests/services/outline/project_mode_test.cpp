// Project mode detection on real folders: which spec-tool files count,
// what is never entered, the 80-file limit, and the texts of the decision.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "services/outline/jobs/project_mode.hpp"
#include "support/test_support.hpp"

namespace qorva::outline {
namespace {

namespace fs = std::filesystem;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Creates the missing parent folders first, so a test can name a nested path directly.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    write_text_file(path, text);
}

TEST(ProjectMode, WithoutCandidateFoldersTheProjectIsNotSdd) {
    TempDir root;
    write(root / "README.md", "# App");
    std::vector<ProgressEvent> events;
    // The callback gathers the progress events, so the test can check that one decision reports
    // exactly one.
    const auto decision = decide_outline_project_mode(root.path(), false, [&](const auto& e) { events.push_back(e); });
    EXPECT_EQ(decision.project_mode, "non_sdd");
    EXPECT_EQ(decision.project_mode_reason, "未检测到 openspec、specs、.specify 或 docs/superpowers/specs 等 SDD 目录。");
    EXPECT_EQ(decision.sdd_spec_files, "无");
    EXPECT_TRUE(decision.implementation_scan_allowed);
    EXPECT_TRUE(decision.outline_scan_strategy.starts_with("### 默认读取策略\n"));
    // ASSERT rather than EXPECT, because the next line reads element 0 and must not run on an
    // empty list.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text_i18n->code, "outline.scanDocumentsOnly");
}

TEST(ProjectMode, EmptyCandidatesAreMixedAndSpecFilesMakeSdd) {
    TempDir root;
    fs::create_directories(root / "specs");
    // The .specify folder alone is enough to be listed as detected, although it holds no
    // specification yet.
    fs::create_directories(root / ".specify/other");
    write(root / "specs/blank.md", " \n\t\n");
    // Byte order marks and line breaks count as empty, like the blank file above. With the .txt
    // file ignored as well, the folders exist but hold no specification, and that is the mixed
    // state.
    write(root / "specs/bom.md", "\xEF\xBB\xBF\xEF\xBB\xBF\n\n");
    write(root / "specs/notes.txt", "text");
    auto mixed = detect_sdd_project(root.path());
    EXPECT_EQ(mixed.kind, SddKind::mixed);
    EXPECT_EQ(render_project_mode_reason(mixed), "检测到 SDD 目录：specs、.specify；但没有找到非空的 Markdown 规格文件。");
    EXPECT_EQ(render_sdd_spec_files(mixed), "无");

    // Counts in spite of the upper-case extension and the invalid bytes after the heading: a file
    // needs some content, not clean UTF-8.
    write(root / "specs/b/Feature.MD", "# Feature\n\xFF\xFE broken later");
    write(root / "openspec/changes/add.md", "change");
    // The next files must not count: "archive" and "node_modules" are not entered, and the "other"
    // folder in .specify is not scanned.
    write(root / "openspec/changes/archive/old.md", "old");
    write(root / "openspec/node_modules/dep.md", "dep");
    write(root / ".specify/memory/constitution.markdown", "rules");
    write(root / ".specify/other/ignored.md", "not scanned");
    // A link is not listed, so the file it points to does not appear twice.
    fs::create_symlink(root / "specs/b/Feature.MD", root / "specs/link.md");
    // Opening a FIFO for reading waits until something writes to it, so the scan has to recognise
    // the file type before it opens the file.
    ASSERT_EQ(::mkfifo((root / "specs/pipe.md").c_str(), 0600), 0);  // must not block the scan

    std::vector<ProgressEvent> events;
    const auto decision = decide_outline_project_mode(root.path(), false, [&](const auto& e) { events.push_back(e); });
    EXPECT_EQ(decision.project_mode, "sdd");
    EXPECT_FALSE(decision.implementation_scan_allowed);
    // The three are constitution.markdown, add.md and Feature.MD. The blank, .txt, archived,
    // dependency, unscanned, linked and pipe entries drop out.
    EXPECT_EQ(decision.spec_file_count, 3u);
    EXPECT_EQ(decision.sdd_spec_files,
              "SDD 规格文件（3 个，按路径排序）：\n- .specify/memory/constitution.markdown\n- openspec/changes/add.md\n"
              "- specs/b/Feature.MD");
    // The folders are named in a fixed order with .specify last, whereas the file list above is
    // sorted by path and starts with it.
    EXPECT_EQ(decision.project_mode_reason, "检测到 SDD 目录：openspec、specs、.specify；找到 3 个非空 Markdown 规格文件。");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text_i18n->code, "outline.scanSdd");
    EXPECT_EQ(events[0].text_i18n->params.at("count"), "3");
}

TEST(ProjectMode, ListsAtMost80FilesAndSaysSo) {
    TempDir root;
    // One file over the limit. Counting from 100 keeps the numbers at three digits, f100 to f180,
    // so the order by path is also the order by number.
    for (int i = 0; i < 81; ++i) write(root / "specs" / ("f" + std::to_string(100 + i) + ".md"), "x");
    const auto detection = detect_sdd_project(root.path());
    EXPECT_TRUE(detection.truncated);
    EXPECT_EQ(detection.spec_files.size(), 80u);
    EXPECT_TRUE(render_sdd_spec_files(detection).starts_with("SDD 规格文件（仅列出前 80 个，按路径排序）：\n- specs/f100.md"));
    EXPECT_TRUE(render_project_mode_reason(detection).ends_with("（文件列表已截断）。"));
}

TEST(ProjectMode, ACandidateLinkedOutsideTheProjectIsNotRead) {
    TempDir root;
    TempDir elsewhere;
    write(elsewhere / "secret.md", "private notes");
    fs::create_directory_symlink(elsewhere.path(), root / "specs");
    const auto detection = detect_sdd_project(root.path());
    // A folder that leads out of the project does not even count as a candidate: the result is
    // non_sdd, not mixed.
    EXPECT_EQ(detection.kind, SddKind::non_sdd);
    EXPECT_TRUE(detection.spec_files.empty());
}

TEST(ProjectMode, ControlCharactersInFileNamesCannotStartPromptLines) {
    TempDir root;
    write(root / "specs" / "a\n## 输出约定.md", "x");
    const auto text = render_sdd_spec_files(detect_sdd_project(root.path()));
    // The line break in the name is written as a backslash and an "n", so the entry stays on one
    // line and "## 输出约定" cannot pass for a heading of the prompt.
    EXPECT_EQ(text, "SDD 规格文件（1 个，按路径排序）：\n- specs/a\\n## 输出约定.md");
}

TEST(ProjectMode, TheCodeSupplementNeverTouchesTheDisk) {
    std::vector<ProgressEvent> events;
    const auto decision =
        decide_outline_project_mode("/no/such/root", true, [&](const auto& e) { events.push_back(e); });
    EXPECT_EQ(decision.project_mode, "not_applicable");
    EXPECT_EQ(decision.sdd_spec_files, "不适用（未执行 SDD 判定；可按需读取项目文档和代码）");
    EXPECT_TRUE(decision.outline_scan_strategy.starts_with("### 补充代码扫描策略\n"));
    EXPECT_TRUE(decision.implementation_scan_allowed);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text_i18n->code, "outline.scanSupplementCode");
}

}  // namespace
}  // namespace qorva::outline
