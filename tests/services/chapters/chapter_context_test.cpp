// The chapter context built from a real docs tree, database rows, requirement
// files and a recording bundle on disk.
#include <fstream>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/chapters/context/chapter_context.hpp"
#include "services/chapters/chapter_test_support.hpp"

namespace qorva::chapters {
namespace {

using testing::ChapterFixture;
using testing::node;
using testing::queued_chapter;

// Returns everything from the first occurrence of the heading to the end of the text, so a
// comparison also proves that nothing follows the block. A missing heading gives an empty string,
// since substr at npos would throw.
std::string lines_from(const std::string& text, const std::string& heading) {
    const auto at = text.find(heading);
    return at == std::string::npos ? std::string() : text.substr(at);
}

TEST(ChapterContextBuild, ProductOutlineAndExplorationBlocks) {
    ChapterFixture f;
    auto product = f.add_product();
    // An access URL of blanks counts as none, and with the homepage also unset the expected block
    // keeps its URL line with nothing after the colon and space.
    product.access_url = "   ";
    product.homepage_url.reset();
    auto module = node(2, std::nullopt, 1, "Orders", "module", 1);
    auto feature = node(3, 2, 0, "Create order", "feature", 2);
    feature.summary = "";
    feature.exploration_goal = "node goal";
    f.write_outline(product, {node(1, std::nullopt, 0, "首页", "home", 1), module, feature});
    // The steps are stored out of order. The text sorts them by their order value and numbers them
    // from one, so the step with order 0 prints as step 1.
    f.add_step(3, 1, "Fill the form", "passed");
    f.add_step(3, 0, "Open orders", "failed", std::string("button missing"));
    const auto later = f.add_step(3, 2, "Submit", "passed");
    // Neither the deleted step nor the step of node 4 may count. That leaves three steps, and
    // Submit stays the last one although the deleted step has a higher order.
    f.add_step(3, 3, "Deleted step", "passed", std::nullopt, true);
    f.add_step(4, 0, "Other node", "passed");
    const auto evidence = f.add_evidence(later, "shots/submit.png", 2048);

    auto chapter = queued_chapter(3);
    // Both the node and the chapter carry a goal; the chapter's own is the one expected in the
    // text.
    chapter.exploration_goal = "chapter goal";
    chapter.instruction = "Be brief";
    const auto context = build_chapter_context(f.state, product, feature, chapter);

    EXPECT_EQ(context.outline_path, "Orders / Create order");
    EXPECT_EQ(context.product_context,
              "Product context\nName: Acme\nURL: \nEnvironment: production\nDocument language: zh-CN\n"
              "Outline path: Orders / Create order\nChapter title: Create order\nNode summary: \n"
              "Exploration goal: chapter goal\nUser instruction: Be brief");
    EXPECT_EQ(lines_from(context.text, "\nExploration evidence"),
              "\nExploration evidence\n- step 1: Open orders (failed): button missing\n"
              "- step 2: Fill the form (passed)\n- step 3: Submit (passed)\n- evidence " +
                  std::to_string(evidence) + ": shots/submit.png (passed, 2048 bytes)\n");
    EXPECT_NE(context.outline_tree.find("- [功能] Create order  ← 当前章节"), std::string::npos);
    EXPECT_EQ(context.summary, "Orders / Create order · 0 条需求 · 3 个探索步骤");
    EXPECT_EQ(context.last_step, "Submit");
    EXPECT_EQ(context.node_kind, "feature");
    EXPECT_EQ(context.recorded_event_count, 0);
    EXPECT_TRUE(context.images.empty());
    // The chapter names no recording session, so the recording block is left out as a whole
    // instead of being printed empty.
    EXPECT_EQ(context.text.find("Browser recording"), std::string::npos);

    // No steps: the fixed line and no evidence lines, no last step.
    const auto other = build_chapter_context(f.state, product, node(9, std::nullopt, 0, "Lonely"), queued_chapter(9));
    EXPECT_NE(other.text.find("No exploration steps have been recorded for this node.\n"), std::string::npos);
    EXPECT_EQ(other.text.find("- evidence"), std::string::npos);
    EXPECT_FALSE(other.last_step);
    // Node 9 is not in the stored outline, yet the build succeeds and its path is just its own
    // title.
    EXPECT_EQ(other.outline_path, "Lonely");
}

TEST(ChapterContextBuild, LinkedRequirementsComeFromTheProjectFolder) {
    ChapterFixture f;
    const auto root = f.temp / "project";
    testing::write_text_file(root / "docs" / "b.md", "# Refunds\nRefund within 7 days.\n");
    testing::write_text_file(root / "docs" / "a.md", "# Orders\nOrders need a customer.\n# Limits\nAt most 5.\n");
    auto product = f.add_product(root.string());
    // A requirement's id is derived from the product id, the source, the file path and the section
    // number. The links must be made from the same parts, or they would match no requirement.
    // Sections count from one: section 2 of a.md is Limits.
    const auto id = [&](const std::string& path, int section) {
        return stable_requirement_id("qorva.requirement.v1", {std::to_string(product.id),
                                                              "sdd-directory:project:" + root.string(), path,
                                                              std::to_string(section)});
    };
    auto feature = node(3, std::nullopt, 0, "Create order");
    // The links are stored as JSON text, with b.md first. The result below has a.md first, so its
    // order is not that of the links.
    feature.source_refs = "[" + std::to_string(id("docs/b.md", 1)) + "," + std::to_string(id("docs/a.md", 2)) + "]";
    f.write_outline(product, {feature});
    const auto context = build_chapter_context(f.state, product, feature, queued_chapter(3));
    ASSERT_EQ(context.requirements.size(), 2u);
    EXPECT_EQ(context.requirements[0].title, "Limits");
    EXPECT_EQ(context.requirements[0].source_path, "docs/a.md");
    EXPECT_EQ(context.requirements[0].start_line, 3u);
    EXPECT_EQ(context.requirements[1].content, "Refund within 7 days.");
    EXPECT_EQ(context.summary, "Create order · 2 条需求 · 0 个探索步骤");

    // Unreadable links are no links; a product gone since is 404 only when there are links.
    feature.source_refs = "[\"x\"]";
    EXPECT_TRUE(build_chapter_context(f.state, product, feature, queued_chapter(3)).requirements.empty());
    // Only the database row is marked deleted; the product passed in stays as it was. The
    // unreadable link still builds, so the missing row matters only once a link has been read.
    f.exec("UPDATE project SET deleted = 1 WHERE id = ?", {product.id});
    EXPECT_NO_THROW(build_chapter_context(f.state, product, feature, queued_chapter(3)));
    feature.source_refs = "[1]";
    try {
        build_chapter_context(f.state, product, feature, queued_chapter(3));
        FAIL() << "expected product.notFound";
    } catch (const ApiError& error) {
        EXPECT_EQ(error.code(), "product.notFound");
    }
}

TEST(ChapterContextBuild, RecordingEventsAndScreenshots) {
    ChapterFixture f;
    const auto product = f.add_product();
    const auto folder = f.recording_folder(product.id, "rec-1");
    docs_store::RecordingManifest manifest;
    // The events are out of order and two share sequence 2. They are expected from 200 to 300 ms,
    // the scroll is dropped, and the detail keys print sorted, path before z.
    manifest.events = {{3, "click", 300, Json{{"text", "Save"}, {"path", "/orders/new"}}},
                       {1, "scroll", 100, Json::object()},
                       {2, "navigate", 200, Json{{"z", 1}, {"path", "/orders"}}},
                       {2, "input", 250, Json{{"path", 5}}}};
    for (int i = 1; i <= 10; ++i) {
        // The sizes recorded in the manifest, 101 to 110 bytes, differ from the few bytes in each
        // file, so the text below shows that it prints the manifest's numbers.
        testing::write_text_file(folder / "shots" / ("s" + std::to_string(i) + ".png"), "png-" + std::to_string(i));
        manifest.evidence.push_back({"shots/s" + std::to_string(i) + ".png", 100u + i, std::nullopt});
    }
    manifest.evidence[0].event_sequence = 3;
    manifest.evidence[1].event_sequence = 2;  // the last event of sequence 2 has no text "path"
    // Counted from zero, entries 2 to 5 must not be attached: a path leading out of the folder, an
    // absolute path, a link to a file outside and a file that is absent. They make up the 4
    // additional screenshots.
    manifest.evidence[2].relative_path = "../outside.png";
    manifest.evidence[3].relative_path = (folder / "shots" / "s4.png").string();
    testing::write_text_file(f.temp / "secret.txt", "secret");
    std::filesystem::create_symlink(f.temp / "secret.txt", folder / "shots" / "link.png");
    manifest.evidence[4].relative_path = "shots/link.png";
    manifest.evidence[5].relative_path = "shots/missing.png";
    testing::write_text_file(folder / "shots" / "plain", "no-extension");
    manifest.evidence[6].relative_path = "shots/plain";
    docs_store::write_recording_manifest(f.state.data_root, product.id, "rec-1", manifest);

    auto chapter = queued_chapter(3, "recording");
    chapter.recording_session_id = "rec-1";
    const auto context = build_chapter_context(f.state, product, node(3, std::nullopt, 0, "Create"), chapter);
    // The shot numbers count the attached images, not the files: shot 3 is the file without an
    // extension at 107 bytes, and shot 4 is s8.png at 108.
    EXPECT_EQ(lines_from(context.text, "\nBrowser recording"),
              "\nBrowser recording\n"
              "- 200ms navigate: {\"path\":\"/orders\",\"z\":1}\n"
              "- 250ms input: {\"path\":5}\n"
              "- 300ms click: {\"path\":\"/orders/new\",\"text\":\"Save\"}\n"
              "- screenshot qorva-shot-1: /orders/new (101 bytes)\n"
              "- screenshot qorva-shot-2: recording start (102 bytes)\n"
              "- screenshot qorva-shot-3: recording start (107 bytes)\n"
              "- screenshot qorva-shot-4: recording start (108 bytes)\n"
              "- screenshot qorva-shot-5: recording start (109 bytes)\n"
              "- screenshot qorva-shot-6: recording start (110 bytes)\n"
              "- 4 additional screenshots are not attached to this request.\n");
    EXPECT_EQ(context.recorded_event_count, 3);
    EXPECT_EQ(context.last_step, "浏览器录制");
    ASSERT_EQ(context.images.size(), 6u);
    EXPECT_EQ(context.images[0].name, "qorva-shot-1");
    EXPECT_EQ(context.images[0].data_url, "data:image/png;base64,cG5nLTE=");
    EXPECT_EQ(context.images[2].data_url, "data:application/octet-stream;base64,bm8tZXh0ZW5zaW9u");
    // The stored path has its links resolved, so the expected one is resolved too; the temporary
    // folder may itself be reached through a link.
    EXPECT_EQ(context.images[3].file_path, std::filesystem::canonical(folder / "shots" / "s8.png"));
}

TEST(ChapterContextBuild, RecordingLimitsAndManifestErrors) {
    ChapterFixture f;
    const auto product = f.add_product();
    auto chapter = queued_chapter(3, "recording");
    const auto feature = node(3, std::nullopt, 0, "Create");

    // No manifest: the heading and the fixed line.
    chapter.recording_session_id = "rec-none";
    auto context = build_chapter_context(f.state, product, feature, chapter);
    EXPECT_TRUE(context.text.ends_with("\nBrowser recording\nThe recording contains no events.\n"));

    // Only scroll events; a screenshot over the image limit is not read.
    docs_store::RecordingManifest manifest;
    manifest.events = {{1, "scroll", 5, Json::object()}};
    const auto folder = f.recording_folder(product.id, "rec-big");
    std::filesystem::create_directories(folder);
    {
        // Seeking to the limit and writing one byte makes the file one byte too large without
        // writing the rest. The inner block closes the stream, so the full size is on disk before
        // the build.
        std::ofstream big(folder / "big.png", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(kMaxChapterImageBytes));
        big.put('x');
    }
    manifest.evidence = {{"big.png", kMaxChapterImageBytes + 1, std::nullopt}};
    docs_store::write_recording_manifest(f.state.data_root, product.id, "rec-big", manifest);
    chapter.recording_session_id = "rec-big";
    context = build_chapter_context(f.state, product, feature, chapter);
    EXPECT_TRUE(context.text.ends_with(
        "The recording contains no events.\n- 1 additional screenshots are not attached to this request.\n"));
    EXPECT_TRUE(context.images.empty());

    // A damaged manifest ends the build; a recording id that is no plain name is refused.
    testing::write_text_file(f.recording_folder(product.id, "rec-bad") / "recording.json", "{\"events\": 5}");
    chapter.recording_session_id = "rec-bad";
    EXPECT_THROW(build_chapter_context(f.state, product, feature, chapter), ApiError);
    for (const auto* name : {"../rec-1", "a/b", ".."}) {
        chapter.recording_session_id = name;
        try {
            build_chapter_context(f.state, product, feature, chapter);
            // ADD_FAILURE records the miss and goes on, so the remaining names are still tried;
            // FAIL would leave the test here.
            ADD_FAILURE() << name;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), "recording.invalidPath") << name;
        }
    }
}

TEST(ChapterContextBuild, MediaTypes) {
    // The extension is compared without regard to letter case. A missing extension and an unknown
    // one both get the general binary type.
    EXPECT_EQ(media_type_for_path("a/b.PNG"), "image/png");
    EXPECT_EQ(media_type_for_path("b.jpeg"), "image/jpeg");
    EXPECT_EQ(media_type_for_path("b.webp"), "image/webp");
    EXPECT_EQ(media_type_for_path("b"), "application/octet-stream");
    EXPECT_EQ(media_type_for_path("b.exe"), "application/octet-stream");
}

}  // namespace
}  // namespace qorva::chapters
