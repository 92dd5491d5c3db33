// The documents of a docs root, their order, and the ids and version
// numbers handed out, on real folders.
#include <gtest/gtest.h>

#include <limits>

#include "outline_test_support.hpp"
#include "core/error.hpp"
#include "services/docs_store/layout.hpp"
#include "services/outline/versions/document_store.hpp"
#include "services/outline/versions/versions.hpp"

namespace qorva::outline {
namespace {

namespace fs = std::filesystem;
using testing::document_with;
using testing::home;
using testing::node;
using qorva::testing::TempDir;
using qorva::testing::read_text_file;
using qorva::testing::write_text_file;

// Each test gets its own fixture object and so its own temporary folder, which keeps counters and
// stored documents from leaking between tests.
class Versions : public ::testing::Test {
protected:
    ProjectDocsPaths paths() const { return {dir / "docs", 1}; }
    fs::path versions() const { return docs_store::docs_history_dir(paths()) / "versions"; }

    // The folder name is separate from the document's id, so tests can build folders whose name
    // does not match their content.
    void store(const std::string& folder, OutlineDocument document) {
        docs_store::initialize_version_directory(versions() / folder, document);
    }
    // Writes into the docs root itself, where the current document lives, not below the versions
    // folder.
    void make_current(OutlineDocument document) { docs_store::initialize_docs_directory(paths().root, document); }

    // Keeps the order of the listing, so tests can check sorting and filtering with one
    // comparison.
    std::vector<std::int64_t> listed_ids() const {
        std::vector<std::int64_t> out;
        for (const auto& listed : list_outline_documents(paths())) out.push_back(listed.meta.id);
        return out;
    }

    std::string code_of(const std::function<void()>& call) {
        try {
            call();
        } catch (const ApiError& error) {
            return error.code();
        }
        return "ok";
    }

    TempDir dir;
};

TEST_F(Versions, FreshDocsRoot) {
    EXPECT_TRUE(list_outline_documents(paths()).empty());
    EXPECT_EQ(next_outline_document_id(paths()), 1);
    EXPECT_EQ(next_outline_version_number(paths(), 1), 1);
    // Asking for the next document id or version number needs no stored state, but allocating a
    // node id also writes: 1 is handed out and the counter on disk moves to 2.
    EXPECT_EQ(allocate_outline_node_id(paths()), 1);
    EXPECT_EQ(docs_store::load_store_state(paths()).next_node_id, 2);
}

TEST_F(Versions, ListingTakesOnlyFoldersNamedByTheirDocument) {
    // Its date is later than that of the copy in folder 3, so its place at the end of the listing
    // shows that the current document was used and not the copy.
    make_current(document_with(3, 1, {}, "2026-01-05T00:00:00.000Z"));
    store("3", document_with(3, 1, {}, "2026-01-01T00:00:00.000Z"));  // the current id again
    store("7", document_with(8, 1, {}));                              // name and id differ
    store("abc", document_with(4, 1, {}));
    store("7.bak", document_with(7, 1, {}));
    store("+9", document_with(9, 1, {}, "2026-01-02T00:00:00.000Z"));
    store("012", document_with(12, 1, {}, "2026-01-02T00:00:00.000Z"));
    store("12", document_with(12, 1, {}, "2026-01-03T00:00:00.000Z"));
    store("5", document_with(5, 1, {}, "2026-01-02T00:00:00.000Z"));
    store("6", document_with(6, 1, {}, "2026-01-02T00:00:00"));  // a prefix sorts first
    write_text_file(versions() / "13/_sidebar.md", "- [x](chapters/1.md)\n");  // a write that broke off

    // Oldest first, with equal times by id. The time of 6 is a prefix of the others from that day,
    // so it precedes 5 and 9. "+9" is accepted as 9, and both "012" and "12" mean 12, which is
    // listed once.
    EXPECT_EQ(listed_ids(), (std::vector<std::int64_t>{6, 5, 9, 12, 3}));
    const auto listed = list_outline_documents(paths());
    EXPECT_EQ(listed[3].folder.filename(), "12") << "the canonical name wins";
    EXPECT_EQ(listed[3].meta.created_at, "2026-01-03T00:00:00.000Z");
    EXPECT_TRUE(listed[4].current);
    // One more than the largest listed id, 12.
    EXPECT_EQ(next_outline_document_id(paths()), 13);
}

TEST_F(Versions, VersionNumbersPerProduct) {
    auto one = document_with(1, 1, {});
    // Id order and version order differ on purpose: document 2 has version 4 and document 3 has
    // version 2. Taking the version of the newest id would give 3 instead of 5.
    auto four = document_with(2, 1, {});
    four.version = 4;
    auto two = document_with(3, 1, {});
    two.version = 2;
    auto other = document_with(4, 2, {});
    other.version = 9;
    make_current(one);
    store("2", four);
    store("3", two);
    store("4", other);
    EXPECT_EQ(next_outline_version_number(paths(), 1), 5);
    // Numbers are counted per product, so the 9 of product 2 does not affect product 1, and a
    // product without documents starts at 1.
    EXPECT_EQ(next_outline_version_number(paths(), 2), 10);
    EXPECT_EQ(next_outline_version_number(paths(), 3), 1);
}

TEST_F(Versions, NodeIdsClearEverythingEverUsed) {
    docs_store::StoreState state;
    // The counter is set below ids already in use, so trusting it alone would hand out 3 again.
    state.next_node_id = 3;
    docs_store::save_store_state(paths(), state);
    make_current(document_with(1, 1, {home(1), node(10, std::nullopt, 1, "m")}));
    store("2", document_with(2, 1, {home(1), node(15, std::nullopt, 1, "m")}));
    // No outline mentions 40, yet its chapter file remains. A new node with that id would pick up
    // the old text, so the file counts as use.
    write_text_file(paths().root / "chapters/40.md", "left from a deleted node");
    // File names without a number before the extension must be passed over and not break the scan.
    write_text_file(paths().root / "chapters/notes.md", "x");
    write_text_file(paths().root / "chapters/.md", "x");
    fs::create_directories(paths().root / "chapters/20.assets");

    // The candidates are the counter 3, the outline ids 10 and 15, and the chapter file 40; the
    // largest plus one is 41.
    EXPECT_EQ(allocate_outline_node_id(paths()), 41);
    EXPECT_EQ(docs_store::load_store_state(paths()).next_node_id, 42);

    // The allocator hands out ids from memory and saves the counter at commit, so a batch dropped
    // before that leaves the stored counter as it was.
    NodeIdAllocator batch(paths());
    EXPECT_EQ(batch.take(), 42);
    EXPECT_EQ(batch.take(), 43);
    EXPECT_EQ(docs_store::load_store_state(paths()).next_node_id, 42) << "nothing written before commit";
    batch.commit();
    EXPECT_EQ(docs_store::load_store_state(paths()).next_node_id, 44);
    EXPECT_EQ(allocate_outline_node_id(paths()), 44) << "the same ids as one at a time";
}

TEST_F(Versions, NodeIdScanReadsTheHomeNodeFromItsComment) {
    // The home entry links to the docs root; only its comment carries its id.
    store("2", document_with(2, 1, {home(60), node(7, std::nullopt, 1, "m")}));
    // Adds one entry without any id, which must be skipped, and one whose id 55 can be read from
    // its chapter link.
    write_text_file(versions() / "2/_sidebar.md",
                    read_text_file(versions() / "2/_sidebar.md") + "- [no id](https://example.com)\n- [x](chapters/55.md)\n");
    EXPECT_EQ(docs_store::read_sidebar_node_ids(versions() / "2"), (std::vector<std::int64_t>{60, 7, 55}));
    // Home's 60 is the largest id. A scan that read links alone would stop at 55 and hand out 56,
    // and later 60 a second time.
    EXPECT_EQ(allocate_outline_node_id(paths()), 61);
}

TEST_F(Versions, DocumentIdsFollowTheStateCounter) {
    docs_store::StoreState state;
    state.next_document_id = 100;
    docs_store::save_store_state(paths(), state);
    store("5", document_with(5, 1, {}));
    // The counter is ahead of the largest stored id 5, so it decides; ids up to 99 are not handed
    // out again even though no document has them.
    EXPECT_EQ(allocate_outline_document_id(paths()), 100);
    EXPECT_EQ(docs_store::load_store_state(paths()).next_document_id, 101);
}

TEST_F(Versions, CountersAtTheLargestValueRefuseInsteadOfWrapping) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    // The largest id is taken by a stored document, so there is no next one. Adding one would
    // overflow a signed integer, which is undefined behaviour in C++.
    store(std::to_string(max), document_with(max, 1, {}));
    EXPECT_EQ(code_of([&] { allocate_outline_document_id(paths()); }), "internal.error");

    docs_store::StoreState state;
    // Here the counter itself is at the limit. Handing out that value would leave no valid next
    // value to save, so the call fails before writing.
    state.next_node_id = max;
    docs_store::save_store_state(paths(), state);
    EXPECT_EQ(code_of([&] { allocate_outline_node_id(paths()); }), "internal.error");
    EXPECT_EQ(docs_store::load_store_state(paths()).next_node_id, max) << "nothing handed out, nothing written";

    auto at_max = document_with(1, 1, {});
    at_max.revision = max;
    // A revision stays at the limit instead of raising an error, unlike the id counters.
    bump_document_revision(at_max);
    EXPECT_EQ(at_max.revision, max);
}

TEST_F(Versions, SavingGoesWhereTheDocumentBelongs) {
    auto stored = document_with(2, 1, {home(1)});
    save_outline_document(paths(), stored);
    EXPECT_EQ(docs_store::load_store_state(paths()).current_document_id, 2) << "no current document: it becomes current";

    auto other = document_with(5, 1, {home(1)});
    // Document 2 is current by now, so a document with another id goes to its own version folder
    // and leaves the docs root alone.
    save_outline_document(paths(), other);
    EXPECT_EQ(docs_store::load_store_state(paths()).current_document_id, 2);
    EXPECT_TRUE(fs::exists(docs_store::outline_versions_dir(paths(), 5) / "README.md"));
    EXPECT_EQ(read_document_meta(paths().root)->id, 2);

    // Editing is limited to the current document, while loading for generation accepts a stored
    // version such as 5 and fails for an id that does not exist.
    EXPECT_EQ(code_of([&] { load_editable_outline(paths(), 5); }), "outline.versionReadOnly");
    EXPECT_EQ(code_of([&] { load_editable_outline(paths(), 2); }), "ok");
    EXPECT_EQ(code_of([&] { load_outline_for_generation(paths(), 77); }), "outline.documentNotFound");
    // Document 5 exists but holds just home node 1, so the error names the node and not the
    // document.
    EXPECT_EQ(code_of([&] { load_outline_for_node(paths(), 5, 9); }), "outline.nodeNotFound");
    EXPECT_EQ(load_outline_for_generation(paths(), 5).id, 5);
}

TEST_F(Versions, LatestDocumentOfARun) {
    auto older = document_with(3, 1, {}, "2026-01-01T00:00:00.000Z");
    older.generated_from_run_id = 7;
    auto same_time_lower = document_with(4, 1, {}, "2026-01-02T00:00:00.000Z");
    same_time_lower.generated_from_run_id = 7;
    auto same_time_higher = document_with(6, 1, {}, "2026-01-02T00:00:00.000Z");
    same_time_higher.generated_from_run_id = 7;
    store("3", older);
    store("4", same_time_lower);
    store("6", same_time_higher);
    // The later creation time wins over 3, and between 4 and 6, which share a time, the larger id
    // wins. A run without documents gives no value, not an error.
    EXPECT_EQ(load_latest_run_version(paths(), 7)->id, 6);
    EXPECT_EQ(load_latest_run_version(paths(), 8), std::nullopt);
}

}  // namespace
}  // namespace qorva::outline
