// A whole docs tree (home, modules, features, scenarios, chapters with
// metadata, chat history and images) written and compared byte for byte
// with the checked-in copy, then read back and written again unchanged.
// QORVA_UPDATE_GOLDEN=1 rewrites the checked-in copy.
#include <gtest/gtest.h>

#include <cstdlib>

#include "services/docs_store/chapters.hpp"
#include "services/docs_store/outline.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_store {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

const fs::path kGolden = fs::path(QORVA_TEST_SOURCE_DIR) / "tests/services/docs_store/golden/tree";
// Both tests compare just the files named here, relative to the tree's root. A new sample chapter
// needs its file name added, or its bytes go unchecked.
const char* const kFiles[] = {"README.md", "_sidebar.md", "chapters/1.md", "chapters/2.md", "chapters/3.md",
                              "chapters/4.md"};

// Fills what the sample nodes share; callers set the optional fields afterwards. Document id 20
// has to agree with sample_document, and a top-level node passes std::nullopt as its parent.
OutlineNode outline_node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t level, std::int64_t order,
                         std::string title, std::string kind) {
    OutlineNode n;
    n.id = id;
    n.document_id = 20;
    n.parent_id = parent;
    n.level = level;
    n.order = order;
    n.title = std::move(title);
    n.kind = std::move(kind);
    n.created_at = "2026-03-01T08:00:00.000Z";
    n.updated_at = "2026-03-02T09:30:00.125Z";
    return n;
}

// The nodes stand level by level (1, 2, 5, then 3, then 4), although 3 is a child of 2. The
// read-back test compares the loaded outline with this same document, so rearranging the list
// changes what the loader must return.
OutlineDocument sample_document() {
    OutlineDocument d;
    d.id = 20;
    d.product_id = 3;
    d.status = "confirmed";
    d.version = 2;
    d.revision = 5;
    d.generated_from_run_id = 11;
    d.generated_from_run_version = 1;
    d.origin = "generated";
    d.confirmed_at = "2026-03-03T10:00:00.000Z";
    d.created_at = "2026-03-01T08:00:00.000Z";
    d.updated_at = "2026-03-03T10:00:00.000Z";
    auto home = outline_node(1, std::nullopt, 1, 0, "Start", "home");
    auto orders = outline_node(2, std::nullopt, 1, 1, "Orders", "module");
    // The summary holds comment markers of its own, which must come back as plain text and not cut
    // anything short.
    orders.summary = "Create, find and cancel orders <!-- not a comment -->";
    orders.source_refs = "[101,102]";
    auto accounts = outline_node(5, std::nullopt, 1, 2, "Accounts", "module");
    // A removed and excluded module is still part of the tree and has to survive the round trip
    // with its reason.
    accounts.change_kind = "removed";
    accounts.removal_reason = "merged into Orders";
    accounts.excluded = true;
    auto create = outline_node(3, 2, 2, 0, "Create an order", "feature");
    create.exploration_goal = "Open the order form -> submit";
    create.document_kind = "operations";
    create.manual = true;
    create.change_kind = "added";
    auto checkout = outline_node(4, 3, 3, 0, "Checkout with a coupon", "scenario");
    checkout.summary = "\u4e2d\u6587 summary with \"quotes\" and a tab\t";
    d.nodes = {home, orders, accounts, create, checkout};
    d.home_markdown = "# Start\n\nWelcome to the shop's help.";
    return d;
}

// Each record after the first starts as a copy of the one before, so a value stays until a later
// record changes it. For example, checkout still has step_count 12 from orders and
// recording_session_id "rec-1" from create. A field added to an early record therefore changes the
// golden bytes of the later ones as well.
std::vector<ChapterRecord> sample_chapters() {
    ChapterRecord home;
    home.id = 1;
    home.node_id = 1;
    home.document_id = 20;
    home.mode = "text";
    home.status = "succeeded";
    home.generated_at = "2026-03-04T11:00:00.000Z";
    home.manual_edited = true;
    home.created_at = "2026-03-04T11:00:00.000Z";
    home.updated_at = "2026-03-04T11:00:00.000Z";
    home.markdown = "# Start\n\nWelcome to the shop's help.\n\n![Cover](1.assets/cover.png)";

    ChapterRecord orders = home;
    orders.id = 2;
    orders.node_id = 2;
    orders.mode = "auto";
    orders.manual_edited = false;
    orders.instruction = "Explain the order list --> briefly";
    orders.context_summary = "order list, filters";
    orders.exploration_session_id = 31;
    orders.step_count = 12;
    orders.last_step = "done";
    // The keys are deliberately compared in another order after reading: here role comes first,
    // while the history read back has them sorted.
    orders.chat_history =
        R"([{"role":"user","text":"Add a screenshot -->","createdAt":"2026-03-04T11:01:00.000Z","images":[{"src":"2.assets/list.png","label":"List"}]},)"
        R"({"role":"assistant","text":"Added.","createdAt":"2026-03-04T11:02:00.000Z"}])";
    orders.markdown = "## Orders\n\n![The order list](2.assets/list.png)\n\nPick an order to see it.";

    ChapterRecord create = orders;
    create.id = 3;
    create.node_id = 3;
    create.mode = "recording";
    create.status = "failed";
    create.recording_session_id = "rec-1";
    create.session_id = 8;
    create.degraded = true;
    create.failure_reason = "browser closed";
    create.draft_id = "draft-7";
    create.chat_history = "[]";
    // No markdown at all, which is different from empty text: chapters/3.md is still written and
    // must read back with the optional unset.
    create.markdown.reset();

    ChapterRecord checkout = create;
    checkout.id = 4;
    checkout.node_id = 4;
    checkout.mode = "text";
    checkout.status = "succeeded";
    checkout.direct_written = true;
    checkout.failure_reason.reset();
    checkout.markdown = "Steps:\n\n1. Enter the code\n2. Pay";
    return {home, orders, create, checkout};
}

// The outline goes first and the chapters follow. The home text loaded later is that of chapter 1,
// with its cover image, not the shorter one set in sample_document.
void write_tree(const fs::path& root, const OutlineDocument& document, const std::vector<ChapterRecord>& chapters) {
    initialize_docs_directory(root, document);
    for (const auto& c : chapters) write_chapter_file({root, 3}, c);
}

TEST(GoldenTree, WritesTheCheckedInBytes) {
    TempDir temp;
    write_tree(temp.path(), sample_document(), sample_chapters());
    // Any value of the variable switches updating on, even 0 or an empty one, since just its
    // presence is tested. Each golden file is then rewritten before the comparison below reads it,
    // so an updating run compares the new bytes with themselves.
    const bool update = std::getenv("QORVA_UPDATE_GOLDEN") != nullptr;
    for (const char* name : kFiles) {
        const auto written = read_text_file(temp / name);
        if (update) write_text_file(kGolden / name, written);
        EXPECT_EQ(written, read_text_file(kGolden / name)) << name;
    }
}

// Starts from a copy of the checked-in tree and not from freshly written files, so reading is
// tested apart from the first test's output.
TEST(GoldenTree, ReadsBackAndRewritesByteForByte) {
    TempDir temp;
    fs::copy(kGolden, temp.path(), fs::copy_options::recursive);
    const ProjectDocsPaths paths{temp.path(), 3};

    const auto document = load_docs_outline(paths.root);
    ASSERT_TRUE(document);
    auto expected = sample_document();
    // The same image has two paths: 1.assets/cover.png seen from the chapters folder,
    // chapters/1.assets/cover.png seen from the root.
    expected.home_markdown = "# Start\n\nWelcome to the shop's help.\n\n![Cover](chapters/1.assets/cover.png)";
    EXPECT_EQ(*document, expected);

    auto chapters = list_chapter_files(paths);
    ASSERT_EQ(chapters.size(), 4u);
    // Sorting by id keeps the comparison independent of the order in which the chapters are
    // listed.
    std::sort(chapters.begin(), chapters.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    auto expected_chapters = sample_chapters();
    // The sample leaves product_id unset; a chapter read back has the 3 given in paths.
    for (auto& c : expected_chapters) c.product_id = 3;
    expected_chapters[1].chat_history =
        R"([{"createdAt":"2026-03-04T11:01:00.000Z","images":[{"label":"List","src":"2.assets/list.png"}],"role":"user","text":"Add a screenshot -->"},)"
        R"({"createdAt":"2026-03-04T11:02:00.000Z","role":"assistant","text":"Added."}])";
    EXPECT_EQ(chapters, expected_chapters);

    TempDir again;
    // The chat history now goes in with sorted keys, where the first test passed role first. Equal
    // bytes show that the file does not depend on the key order of its input.
    write_tree(again.path(), *document, chapters);
    for (const char* name : kFiles) EXPECT_EQ(read_text_file(again / name), read_text_file(kGolden / name)) << name;
}

}  // namespace
}  // namespace qorva::docs_store
