// Whole-token search, image references, the outline tree text and the
// requirement texts of chapter prompts.
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/chapters/context/outline_text.hpp"
#include "services/chapters/context/requirements.hpp"
#include "services/chapters/images/image_tokens.hpp"
#include "core/text.hpp"
#include "services/chapters/images/images.hpp"
#include "services/chapters/chapter_test_support.hpp"

namespace qorva::chapters {
namespace {

using testing::node;

// The ranges are byte offsets with the end excluded. A letter, digit, underscore or hyphen next to
// the token makes it part of a longer word; brackets, a slash, a full stop and Chinese characters
// do not.
TEST(TokenSearch, BoundariesDecideWhatCounts) {
    struct Case {
        std::string text;
        std::vector<ByteRange> ranges;
    };
    const std::string t = "qorva-shot-1";
    // The token is 12 bytes long, so after "see " it covers 4 to 16. In the Chinese case the
    // opening bracket takes 3 bytes, giving 3 to 15; the closing bracket and two characters take 9
    // more, so the second match starts at 24 and ends at 36.
    const Case cases[] = {
        {"see qorva-shot-1.", {{4, 16}}},
        {"qorva-shot-1", {{0, 12}}},
        {"(qorva-shot-1) and /qorva-shot-1\n", {{1, 13}, {20, 32}}},
        {"qorva-shot-12 qorva-shot-1a qorva-shot-1_x qorva-shot-1-b xqorva-shot-1 9qorva-shot-1", {}},
        {"（qorva-shot-1）中文qorva-shot-1图", {{3, 15}, {24, 36}}},
        {"qorva-shot-12 then qorva-shot-1", {{19, 31}}},
    };
    for (const auto& c : cases) EXPECT_EQ(find_token_occurrences(c.text, t), c.ranges) << c.text;
    // An empty token has no place of its own in a text, so both the full search and the single
    // step find nothing rather than matching at each position.
    EXPECT_TRUE(find_token_occurrences("abc", "").empty());
    TokenSearch empty{"abc", "", 0};
    EXPECT_FALSE(next_token_occurrence(empty));
    // Replacing follows the same whole-token rule: "qorva-shot-10" begins with the token but stays
    // as it is.
    EXPECT_EQ(replace_image_token("![a](qorva-shot-1) qorva-shot-10", "qorva-shot-1", "12.assets/x.png"),
              "![a](12.assets/x.png) qorva-shot-10");
}

// The data URL is the same for each image; tests that copy files pass a path, the others leave it
// empty.
ChapterImage image(int number, const std::filesystem::path& file = {}) {
    return {"qorva-shot-" + std::to_string(number), "data:image/png;base64,AA==", file};
}

TEST(ChapterImages, StripRemovesLinksAndMentionsOfUnsentScreenshots) {
    const std::vector<ChapterImage> images = {image(1), image(2)};
    // The whole image link goes but the spaces around it stay, which leaves two in a row. A bare
    // mention in prose loses just the token.
    EXPECT_EQ(strip_unattached_image_refs("before ![shot](qorva-shot-2) after", images), "before  after");
    EXPECT_EQ(strip_unattached_image_refs("As qorva-shot-1 shows, done.", images), "As  shows, done.");
    // Links to the web or to a chapter's own assets name none of the listed images and are left
    // alone.
    EXPECT_EQ(strip_unattached_image_refs("![web](https://x.test/a.png) ![up](5.assets/paste-1.png)", images),
              "![web](https://x.test/a.png) ![up](5.assets/paste-1.png)");
    // Screenshot 12 is not in the list, so its link survives although its name starts like that of
    // screenshot 1.
    EXPECT_EQ(strip_unattached_image_refs("![a](qorva-shot-12) ![b](qorva-shot-1)", images), "![a](qorva-shot-12) ");
    // Without the closing bracket this is no image link, so only the token is taken out, as for a
    // mention.
    EXPECT_EQ(strip_unattached_image_refs("unterminated ![a](qorva-shot-1", images), "unterminated ![a](");
    EXPECT_EQ(strip_unattached_image_refs("![a](qorva-shot-1)![b](qorva-shot-2)", images), "");
}

TEST(ChapterImages, CopyNamesFilesAndNeverReplacesOtherContent) {
    testing::TempDir temp;
    const auto docs = temp / "docs";
    // The two sources end in ".PNG" and ".bmp", yet the copies below end in ".png" with the bytes
    // unchanged.
    const auto first = temp / "shots" / "one.PNG";
    const auto twelfth = temp / "shots" / "twelve.bmp";
    testing::write_text_file(first, "first-bytes");
    testing::write_text_file(twelfth, "twelfth-bytes");
    std::vector<ChapterImage> images = {image(1, first), image(12, twelfth)};

    // Nothing named: nothing created.
    EXPECT_EQ(copy_images_into_chapter_assets(docs, 12, "no pictures", images), "no pictures");
    EXPECT_FALSE(std::filesystem::exists(chapter_assets_dir(docs, 12)));

    // Naming screenshot 12 must not copy screenshot 1 as well, as a plain substring search would
    // do.
    const auto out = copy_images_into_chapter_assets(docs, 12, "# T\n\n![Start](qorva-shot-12)", images);
    EXPECT_EQ(out, "# T\n\n![Start](12.assets/qorva-shot-12.png)");
    EXPECT_FALSE(std::filesystem::exists(chapter_assets_dir(docs, 12) / "qorva-shot-1.png"));
    EXPECT_EQ(testing::read_text_file(chapter_assets_dir(docs, 12) / "qorva-shot-12.png"), "twelfth-bytes");

    // A file of that name with other content (an earlier run's screenshot) stays.
    testing::write_text_file(chapter_assets_dir(docs, 12) / "qorva-shot-1.png", "older-bytes");
    // The name is taken by other bytes, so the copy gets "-2" and the link in the text follows the
    // new name.
    EXPECT_EQ(copy_images_into_chapter_assets(docs, 12, "![a](qorva-shot-1)", images),
              "![a](12.assets/qorva-shot-1-2.png)");
    EXPECT_EQ(testing::read_text_file(chapter_assets_dir(docs, 12) / "qorva-shot-1.png"), "older-bytes");
    EXPECT_EQ(testing::read_text_file(chapter_assets_dir(docs, 12) / "qorva-shot-1-2.png"), "first-bytes");
    // The same content again reuses its file.
    EXPECT_EQ(copy_images_into_chapter_assets(docs, 12, "qorva-shot-1", images), "12.assets/qorva-shot-1-2.png");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(chapter_assets_dir(docs, 12))) ++files;
    // The three are qorva-shot-12.png, the older qorva-shot-1.png and qorva-shot-1-2.png.
    EXPECT_EQ(files, 3u);

    // A named image whose source file is gone raises an error instead of leaving a link to
    // nothing.
    images[0].file_path = temp / "missing.png";
    EXPECT_THROW(copy_images_into_chapter_assets(docs, 3, "qorva-shot-1", images), ApiError);
}

TEST(ContextOutline, TreeLinesLabelsAndMarks) {
    // Refund is listed before Create with the same position 1, and the expected text has Create
    // first, so list order does not settle a tie. "Flat feature" is of the feature kind but on
    // level 1, and is labelled as a module: the label follows the level there.
    std::vector<docs_store::OutlineNode> nodes = {
        node(1, std::nullopt, 0, "首页", "home", 1),
        node(2, std::nullopt, 1, "Orders", "module", 1),
        node(4, 2, 1, "Refund", "feature", 2),
        node(3, 2, 1, "Create", "feature", 2),
        node(5, 3, 0, "Deep", "scenario", 3),
        node(6, std::nullopt, 2, "Hidden", "module", 1),
        node(7, 6, 0, "Under hidden", "feature", 2),
        node(8, 2, 3, "Gone", "feature", 2),
        node(9, std::nullopt, 3, "Flat feature", "feature", 1),
    };
    // Index 5 is "Hidden", whose child "Under hidden" vanishes with it; index 7 is "Gone", left
    // out because it is marked as removed.
    nodes[5].excluded = true;
    nodes[7].change_kind = "removed";
    EXPECT_EQ(render_context_outline(nodes, 3),
              "- [首页] 首页\n- [模块] Orders\n  - [功能] Create  ← 当前章节\n    - [场景] Deep\n  - [功能] Refund\n"
              "- [模块] Flat feature");
    // Node 7 sits below an excluded node, so it has no line that could carry the mark.
    EXPECT_EQ(render_context_outline(nodes, 7).find("当前章节"), std::string::npos);

    auto all_hidden = nodes;
    for (auto& n : all_hidden) n.excluded = true;
    EXPECT_EQ(render_context_outline(all_hidden, 1), "(目录为空)");
    auto with_root = nodes;
    // Once there is a root node, the tree starts from its children. The older top-level nodes do
    // not hang under it, so the result is empty until the root gets a child, which is then drawn
    // without indent.
    with_root.push_back(node(20, std::nullopt, 9, "Root", "root", 1));
    EXPECT_EQ(render_context_outline(with_root, 1), "(目录为空)");
    with_root.push_back(node(21, 20, 0, "Only child", "feature", 2));
    EXPECT_EQ(render_context_outline(with_root, 21), "- [功能] Only child  ← 当前章节");

    // A parent cycle ends.
    std::vector<docs_store::OutlineNode> cycle = {node(30, std::nullopt, 0, "R", "root", 1), node(31, 32, 0, "A"),
                                                  node(32, 31, 0, "B")};
    // After these two lines nodes 30 and 31 are each other's parent and 32 hangs under 31. The
    // check asks only that the call returns with some text.
    cycle[0].parent_id = 31;
    cycle[1].parent_id = 30;
    EXPECT_FALSE(render_context_outline(cycle, 30).empty());
}

TEST(ContextOutline, LineAndCharacterLimits) {
    // Builds top-level nodes with ids from 1. The callers pass 0 as the current chapter, which
    // matches none, so no mark adds to the lengths measured below.
    const auto flat = [](std::size_t count, const std::string& title) {
        std::vector<docs_store::OutlineNode> nodes;
        for (std::size_t i = 0; i < count; ++i) {
            nodes.push_back(node(static_cast<std::int64_t>(i + 1), std::nullopt, static_cast<std::int64_t>(i), title));
        }
        return nodes;
    };
    // The text has no newline at its end, so there is one line more than there are newlines.
    const auto line_count = [](const std::string& text) { return std::count(text.begin(), text.end(), '\n') + 1; };
    EXPECT_EQ(line_count(render_context_outline(flat(400, "t"), 0)), 400);
    // The limit is 400 node lines; the notice comes on top, so 401 nodes give 401 lines of which
    // the last is the notice.
    const auto cut = render_context_outline(flat(401, "t"), 0);
    EXPECT_EQ(line_count(cut), 401);
    EXPECT_TRUE(cut.ends_with("\n- …（目录其余节点已省略）"));

    // One line: "- [模块] " (7 characters) and a title of Chinese characters,
    // which count as one character each, not three bytes.
    const auto han = [](std::size_t count) {
        std::string title;
        for (std::size_t i = 0; i < count; ++i) title += "页";
        return title;
    };
    // 7 characters of label and 15993 of title make exactly 16000, which still fits without a
    // notice.
    const auto exact = render_context_outline(flat(1, han(15993)), 0);
    EXPECT_EQ(text::scalar_count(exact), 16000u);
    EXPECT_EQ(exact.find("省略"), std::string::npos);
    // One character more and the line is cut back to 16000 characters. The notice is added after
    // that, in other words than the one for too many lines.
    const auto over = render_context_outline(flat(1, han(15994)), 0);
    EXPECT_EQ(over, "- [模块] " + han(15993) + "\n- …（目录较长，剩余部分已省略）");
}

TEST(RelatedRequirements, SelectionOrderAndFormat) {
    const auto item = [](std::int64_t id, std::string title, std::string body, std::string path,
                         std::optional<std::string> url, std::uint64_t index, std::uint64_t start, std::uint64_t end) {
        RequirementItem out;
        out.id = id;
        out.title = std::move(title);
        out.body = std::move(body);
        out.source_path = std::move(path);
        out.source_url = std::move(url);
        out.section_index = index;
        out.line_start = start;
        out.line_end = end;
        return out;
    };
    // Sections and files are out of order on purpose, and ids do not follow the order expected in
    // the result.
    const std::vector<RequirementItem> items = {
        item(10, "B-one", "  body b1  ", "b.md", std::nullopt, 1, 1, 4),
        item(11, "A-two", "a2", "a.md", std::string("https://spec.test/a"), 2, 5, 9),
        item(12, "A-one", "a1", "a.md", std::nullopt, 1, 1, 4),
        item(13, "Unlinked", "x", "a.md", std::nullopt, 3, 10, 12),
        item(14, "Blank", "  \n ", "c.md", std::nullopt, 1, 1, 1),
    };
    // An id that no item has is passed over without an error.
    EXPECT_TRUE(select_linked_requirements(items, {99}).empty());
    EXPECT_EQ(format_related_requirements({}), "No directly linked requirement items were found.");
    // Id 11 is given twice but selected once. The result runs a.md section 1, a.md section 2, then
    // b.md, neither in the order of the ids nor in that of the list.
    const auto selected = select_linked_requirements(items, {10, 11, 12, 11});
    ASSERT_EQ(selected.size(), 3u);
    EXPECT_EQ(selected[0].title, "A-one");
    EXPECT_EQ(selected[1].title, "A-two");
    EXPECT_EQ(selected[2].title, "B-one");
    // Bodies are trimmed, the URL line appears only for an item that has one, and a blank line
    // separates the items with nothing after the last.
    EXPECT_EQ(format_related_requirements(selected),
              "### A-one\nSource: a.md:1-4\n\na1\n\n"
              "### A-two\nSource: a.md:5-9\nURL: https://spec.test/a\n\na2\n\n"
              "### B-one\nSource: b.md:1-4\n\nbody b1");
    // A body of blanks counts as none: the block ends after its source line, without the empty
    // line that would lead to a body.
    EXPECT_EQ(format_related_requirements(select_linked_requirements(items, {14})), "### Blank\nSource: c.md:1-1");
}

}  // namespace
}  // namespace qorva::chapters
