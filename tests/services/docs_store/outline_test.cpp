/*
 * Checks how a docs folder becomes an outline in memory and goes back to disk. README.md carries
 * the document comment and the home text, while _sidebar.md holds the nodes as an indented list of
 * links, with a node comment ahead of an entry. The tests read hand-written sidebars, render nodes
 * to text, and then do both in a round trip. The last ones cover the reuse of parsed outlines:
 * outside edits must show in the next read, and writers that share a lock must not lose each
 * other's nodes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "services/docs_store/outline.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_store {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// The id and productId are the minimum for a readable document; without them the loader returns
// nothing. The id 10 is expected again as the document_id of the nodes.
const std::string kReadme = "<!-- qorva-document: {\"id\":10,\"productId\":3} -->\n\n# Home\n";

// `extra` is pasted in as raw JSON after the id, so it has to begin with a comma. A test can also
// pass a fragment such as `,"kind":` to get a comment that does not parse.
std::string node_comment(std::int64_t id, const std::string& extra = "") {
    return "<!-- qorva-node: {\"id\":" + std::to_string(id) + extra + "} -->\n";
}

// Writes a folder with the given sidebar and reads it back.
std::vector<OutlineNode> read_sidebar_text(const std::string& sidebar) {
    TempDir temp;
    write_text_file(temp / "README.md", kReadme);
    write_text_file(temp / "_sidebar.md", sidebar);
    // The ASSERT macros need a function that returns void, so a failed load is recorded with
    // EXPECT and the caller gets an empty list.
    auto document = load_docs_outline(temp.path());
    EXPECT_TRUE(document);
    return document ? document->nodes : std::vector<OutlineNode>{};
}

// Holds the fields of a node that follow from the sidebar's structure. Times are left out since
// they may depend on when the file was loaded. The stream operator lets a failed comparison print
// readable nodes.
struct Shape {
    std::int64_t id;
    std::optional<std::int64_t> parent;
    std::int64_t level;
    std::int64_t order;
    std::string title;
    std::string kind;

    friend bool operator==(const Shape&, const Shape&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Shape& s) {
        return out << "{" << s.id << " parent " << (s.parent ? std::to_string(*s.parent) : "-") << " level " << s.level
                   << " order " << s.order << " '" << s.title << "' " << s.kind << "}";
    }
};

// Keeps the order of the nodes, so comparing the result also checks how the loader sorts them.
std::vector<Shape> shapes(const std::vector<OutlineNode>& nodes) {
    std::vector<Shape> out;
    for (const auto& n : nodes) out.push_back({n.id, n.parent_id, n.level, n.order, n.title, n.kind});
    return out;
}

// Two spaces of indentation, or one tab, make a level, and order counts from 0 among the children
// of one parent. The expected lists follow the loader's sorting by level and order and not the
// lines of the file: in the "shallower entry" case D, on level 2, comes before C, on level 3.
TEST(SidebarReading, TreeFromIndentation) {
    struct Case {
        const char* name;
        std::string sidebar;
        std::vector<Shape> expected;
    };
    // An entry that is skipped uses up no order number: in "link forms" the abc and docs links are
    // refused, so f gets order 3. A home link has no id of its own and is ignored without a
    // comment. A comment waits across a line of plain text but is used up by a duplicate entry,
    // which keeps B a section. B1 and A1 tie on level and order, and B1 comes first although it
    // stands later in the file.
    const Case cases[] = {
        {"child under top-level entry", "- [Top](chapters/3.md)\n  - [Login](chapters/12.md)\n",
         {{3, std::nullopt, 1, 0, "Top", "section"}, {12, 3, 2, 0, "Login", "section"}}},
        {"tab counts as two spaces", "- [A](chapters/1.md)\n\t- [B](chapters/2.md)\n",
         {{1, std::nullopt, 1, 0, "A", "section"}, {2, 1, 2, 0, "B", "section"}}},
        {"home entry needs a comment", node_comment(1) + "- [Home](/)\n- [Home again](README.md)\n",
         {{1, std::nullopt, 1, 0, "Home", "home"}}},
        {"comment stays pending over a non-entry", node_comment(9, ",\"kind\":\"module\"") + "text\n- [M](chapters/4.md)\n",
         {{4, std::nullopt, 1, 0, "M", "module"}}},
        {"duplicate id ignored and its comment dropped",
         "- [A](chapters/12.md)\n" + node_comment(99, ",\"kind\":\"feature\"") + "- [Again](chapters/12.md)\n- [B](chapters/13.md)\n",
         {{12, std::nullopt, 1, 0, "A", "section"}, {13, std::nullopt, 1, 1, "B", "section"}}},
        {"empty title", "- [ ](chapters/7.md)\n", {{7, std::nullopt, 1, 0, "Section 7", "section"}}},
        {"link forms", "* [a](chapters/+8.md)\n+ [b](../x/chapters/9.md)\n- [c]( chapters/10 )\n- [d](chapters/abc.md)\n- [e](docs/11.md)\n- [f](chapters/14/)\n",
         {{8, std::nullopt, 1, 0, "a", "section"}, {9, std::nullopt, 1, 1, "b", "section"},
          {10, std::nullopt, 1, 2, "c", "section"}, {14, std::nullopt, 1, 3, "f", "section"}}},
        {"sorted by level, then order",
         "- [A](chapters/5.md)\n  - [A1](chapters/6.md)\n- [B](chapters/2.md)\n  - [B1](chapters/1.md)\n",
         {{5, std::nullopt, 1, 0, "A", "section"}, {2, std::nullopt, 1, 1, "B", "section"},
          {1, 2, 2, 0, "B1", "section"}, {6, 5, 2, 0, "A1", "section"}}},
        {"shallower entry closes deeper parents",
         "- [A](chapters/1.md)\n  - [B](chapters/2.md)\n    - [C](chapters/3.md)\n  - [D](chapters/4.md)\n",
         {{1, std::nullopt, 1, 0, "A", "section"}, {2, 1, 2, 0, "B", "section"}, {4, 1, 2, 1, "D", "section"},
          {3, 2, 3, 0, "C", "section"}}},
        {"malformed lines skipped", "- [no link]\n- [x](chapters/1.md\n-[y](chapters/2.md)\r\n- [z](chapters/3.md)\r\n",
         {{3, std::nullopt, 1, 0, "z", "section"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(shapes(read_sidebar_text(c.sidebar)), c.expected) << c.name;
}

TEST(SidebarReading, CommentMembersAndDefaults) {
    // The second comment is deliberately broken JSON. Its entry still becomes a node, because a
    // chapter link supplies the id, and the other members take their defaults.
    const auto nodes = read_sidebar_text(
        node_comment(77, ",\"changeKind\":\"deleted\",\"sourceRefs\":[3, 4],\"createdAt\":\"c\",\"updatedAt\":\"\"") +
        "- [A](chapters/5.md)\n" + node_comment(6, ",\"kind\":") + "- [B](chapters/6.md)\n");
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].id, 5);  // a chapter entry's id comes from its link
    EXPECT_EQ(nodes[0].document_id, 10);
    // The stored word "deleted" is read as "removed", so code that uses the outline meets one
    // spelling.
    EXPECT_EQ(nodes[0].change_kind, "removed");
    // The references are kept as compact JSON text, which is why the space in "[3, 4]" is gone.
    EXPECT_EQ(nodes[0].source_refs, "[3,4]");
    EXPECT_EQ(nodes[0].created_at, "c");
    // An empty time and a broken comment both fall back to the load time.
    EXPECT_FALSE(nodes[0].updated_at.empty());
    EXPECT_EQ(nodes[1].kind, "section");
    EXPECT_EQ(nodes[1].document_kind, "user");
    EXPECT_EQ(nodes[1].source_refs, "[]");
    // Both values are fallbacks from the same load, so the load time has to be one value for the
    // whole outline and not a new clock reading per node.
    EXPECT_EQ(nodes[1].created_at, nodes[0].updated_at);
}

// The first three loads fail for different reasons: no README.md, a README.md without a document
// comment, and a comment that lacks the productId.
TEST(OutlineLoading, DocumentPresenceAndHomeText) {
    TempDir temp;
    EXPECT_FALSE(load_docs_outline(temp.path()));
    write_text_file(temp / "README.md", "# No comment\n");
    EXPECT_FALSE(load_docs_outline(temp.path()));
    write_text_file(temp / "README.md", "<!-- qorva-document: {\"id\":1} -->\n");
    EXPECT_FALSE(load_docs_outline(temp.path()));

    // A body of nothing but white space counts as no home text, not as an empty string.
    write_text_file(temp / "README.md", "<!-- qorva-document: {\"id\":1,\"productId\":2} -->\n \n");
    auto document = load_docs_outline(temp.path());
    ASSERT_TRUE(document);
    EXPECT_EQ(document->home_markdown, std::nullopt);
    EXPECT_TRUE(document->nodes.empty());  // no _sidebar.md: a document without nodes

    // The blank line after the comment goes, but the indentation of the first text line stays,
    // since it can matter in Markdown. One of the two final newlines is removed.
    write_text_file(temp / "README.md", "<!-- qorva-document: {\"id\":1,\"productId\":2} -->\n\n  Hello\n\n");
    EXPECT_EQ(load_docs_outline(temp.path())->home_markdown, "  Hello\n");
}

TEST(OutlineLoading, DocumentById) {
    TempDir temp;
    const ProjectDocsPaths paths{temp.path(), 3};
    write_text_file(temp / "README.md", kReadme);
    // A saved version lives in a folder of its own, chosen by its id. The lookup therefore has to
    // find id 10 in the root folder and id 4 among the versions, and return nothing for 5, which
    // is in neither place.
    write_text_file(outline_versions_dir(paths, 4) / "README.md",
                    "<!-- qorva-document: {\"id\":4,\"productId\":3,\"origin\":\"saved\"} -->\n\nOld\n");
    EXPECT_EQ(load_document_by_id(paths, 10)->id, 10);
    EXPECT_EQ(load_document_by_id(paths, 4)->origin, "saved");
    EXPECT_FALSE(load_document_by_id(paths, 5));
}

TEST(OutlineLoading, MovableSiblings) {
    OutlineNode node;
    node.id = 4;
    node.parent_id = 2;
    // The arguments are the wanted parent, the ids to leave out, and the node. The node must sit
    // directly under that parent, and an empty parent matches only nodes at the top level.
    EXPECT_TRUE(is_movable_sibling(2, {}, node));
    EXPECT_FALSE(is_movable_sibling(std::nullopt, {}, node));
    EXPECT_FALSE(is_movable_sibling(2, {4}, node));
    node.parent_id.reset();
    EXPECT_TRUE(is_movable_sibling(std::nullopt, {}, node));
    // A home node is refused even though its parent matches, so it cannot take part in reordering.
    node.kind = "home";
    EXPECT_FALSE(is_movable_sibling(std::nullopt, {}, node));
}

// Builds a node without setting its level, as the writer works out the nesting from the parent
// ids. The default kind differs from the "section" that the reader falls back to, so a kind lost
// on the way through a file would show up.
OutlineNode node(std::int64_t id, std::optional<std::int64_t> parent, std::int64_t order, std::string title,
                 std::string kind = "module") {
    OutlineNode n;
    n.id = id;
    n.parent_id = parent;
    n.order = order;
    n.title = std::move(title);
    n.kind = std::move(kind);
    n.created_at = "c";
    n.updated_at = "u";
    return n;
}

// The entry lines of a sidebar, without the comment lines.
std::vector<std::string> entry_lines(const std::string& sidebar) {
    std::vector<std::string> out;
    for (const auto line : split_text_lines(sidebar)) {
        // Tells comment lines by the marker text alone, so titles in these tests must not contain
        // it.
        if (line.find("qorva-node") == std::string_view::npos) out.emplace_back(line);
    }
    return out;
}

TEST(SidebarWriting, OrderIndentationAndLinks) {
    // The home node comes first despite order 5. Node 9 names a parent that is not in the list and
    // is written at the top level. Nodes 3 and 5 share order 1 and come out by id. Nodes 20 and 21
    // are each other's parent, so neither can be reached from the top and both are left out.
    // Brackets would break the link text and are removed, and CR and LF each turn into a space,
    // which gives "Line  break" two.
    const std::vector<OutlineNode> nodes = {
        node(5, std::nullopt, 1, "[Beta] Export"),
        node(3, std::nullopt, 1, "Same order"),
        node(8, 5, 0, "Child", "feature"),
        node(9, 99, 0, "Orphan", "section"),
        node(1, std::nullopt, 5, "Start", "home"),
        node(20, 21, 0, "Cycle a"),
        node(21, 20, 0, "Cycle b"),
        node(6, 8, 0, "Line\r\nbreak", "scenario"),
    };
    EXPECT_EQ(entry_lines(render_sidebar(nodes)), (std::vector<std::string>{
                                                      "- [Start](/)",
                                                      "- [Orphan](chapters/9.md)",
                                                      "- [Same order](chapters/3.md)",
                                                      "- [Beta Export](chapters/5.md)",
                                                      "  - [Child](chapters/8.md)",
                                                      "    - [Line  break](chapters/6.md)",
                                                  }));
    const auto sidebar = render_sidebar(nodes);
    // The comment of a nested node is indented like its entry, here by two spaces for node 8.
    EXPECT_NE(sidebar.find("  <!-- qorva-node: {\"id\":8,"), std::string::npos);
}

TEST(ReadmeWriting, HomeTextOrHeading) {
    struct Case {
        const char* name;
        std::optional<std::string> home;
        std::vector<OutlineNode> nodes;
        std::string body;
    };
    // Home text made of white space counts as missing, so a heading is written in its place. Its
    // title comes from the home node even if that is not first in the list, then from the first
    // node, and then from a fixed text.
    const Case cases[] = {
        {"home node title", std::string("  \n"), {node(2, std::nullopt, 0, "First"), node(1, std::nullopt, 1, "Start", "home")}, "# Start\n"},
        {"first node title", std::nullopt, {node(2, std::nullopt, 0, "First")}, "# First\n"},
        {"no nodes", std::nullopt, {}, "# Qorva Docs\n"},
        {"trimmed home text", std::string("\n\n Welcome \n\n"), {}, "Welcome\n"},
    };
    for (const auto& c : cases) {
        TempDir temp;
        OutlineDocument document;
        document.id = 1;
        document.product_id = 2;
        document.home_markdown = c.home;
        document.nodes = c.nodes;
        initialize_docs_directory(temp.path(), document);
        const auto readme = read_text_file(temp / "README.md");
        const auto comment_end = readme.find(" -->\n\n");
        ASSERT_NE(comment_end, std::string::npos) << c.name;
        // The 6 skips the text searched for above: a space, the three characters of "-->" and two
        // newlines.
        EXPECT_EQ(readme.substr(comment_end + 6), c.body) << c.name;
        EXPECT_TRUE(fs::is_directory(temp / "chapters"));
        EXPECT_TRUE(fs::is_directory(temp / "assets"));
        // What was written as the heading reads back as the home text.
        EXPECT_EQ(load_docs_outline(temp.path())->home_markdown, c.body.substr(0, c.body.size() - 1)) << c.name;
    }
}

TEST(OutlineRoundTrip, WrittenDocumentReadsBackTheSame) {
    TempDir temp;
    OutlineDocument document;
    document.id = 7;
    document.product_id = 3;
    // The levels are not set, one title is empty, one has brackets and one node has no existing
    // parent, so the nodes that come back are the normalised form and not an exact copy.
    document.nodes = {node(1, std::nullopt, 0, "Home", "home"), node(2, std::nullopt, 1, "[Mod]"),
                      node(3, 2, 0, ""), node(4, 404, 0, "Orphan")};
    // Stored under the older word on purpose; it has to come back as "removed".
    document.nodes[1].change_kind = "deleted";
    initialize_docs_directory(temp.path(), document);
    const auto back = load_docs_outline(temp.path());
    ASSERT_TRUE(back);
    // The orphan (order 0) is written at the top level before the module (order 1).
    EXPECT_EQ(shapes(back->nodes), (std::vector<Shape>{{1, std::nullopt, 1, 0, "Home", "home"},
                                                        {4, std::nullopt, 1, 1, "Orphan", "module"},
                                                        {2, std::nullopt, 1, 2, "Mod", "module"},
                                                        {3, 2, 2, 0, "Section 3", "module"}}));
    EXPECT_EQ(back->nodes[2].change_kind, "removed");
    // The document had no home text, so this is the heading generated from the home node's title.
    // After one round trip it is ordinary home text.
    EXPECT_EQ(back->home_markdown, "# Home");
    // The two documents differ in nodes and home text by now, so this compares just what belongs
    // in the document comment.
    EXPECT_EQ(document_meta_from_outline(*back), document_meta_from_outline(document));
}

TEST(HomeRefresh, RebasesImageLinksOnlyForTheHomeNode) {
    TempDir temp;
    OutlineDocument document;
    document.id = 1;
    document.product_id = 2;
    document.nodes = {node(4, std::nullopt, 0, "Home", "home"), node(5, std::nullopt, 1, "Other")};
    initialize_docs_directory(temp.path(), document);
    const auto before = read_text_file(temp / "README.md");

    // Node 5 is not the home node, so its text must not touch README.md at all.
    refresh_docs_home(temp.path(), 5, "ignored");
    EXPECT_EQ(read_text_file(temp / "README.md"), before);

    // Chapter text refers to images relative to the chapters folder, but the home text sits one
    // level higher, so "4.assets/" needs "chapters/" in front. Only an image link that starts with
    // the node's own folder is changed: the plain link to 44.assets and the image path beginning
    // with "./" stay as written.
    refresh_docs_home(temp.path(), 4, "\n![a](4.assets/a.png) [x](44.assets/b.png) ![c](./4.assets/c.png)\n");
    EXPECT_EQ(load_docs_outline(temp.path())->home_markdown,
              "![a](chapters/4.assets/a.png) [x](44.assets/b.png) ![c](./4.assets/c.png)");

    TempDir empty;
    // Without a README.md there is no document to refresh, and the call must neither fail nor
    // create one.
    EXPECT_NO_THROW(refresh_docs_home(empty.path(), 4, "text"));
    EXPECT_FALSE(fs::exists(empty / "README.md"));
}

// A parsed outline is reused only while the files hold the very bytes it
// came from: an edit from outside is seen even when it keeps the size and
// the modification time, as an editor that saves twice within the clock's
// resolution does.
TEST(OutlineReuse, OutsideEditsAreSeen) {
    const std::string sidebar = node_comment(1) + "- [Alpha](chapters/1.md)\n" + node_comment(2) +
                                "- [Bravo](chapters/2.md)\n";
    // Each case pairs an edit made behind the loader's back with a check of the next load. The
    // checks are lambdas that return void because they use ASSERT, which leaves the lambda and not
    // the test.
    const struct {
        const char* name;
        std::function<void(const fs::path&)> edit;
        std::function<void(const std::optional<OutlineDocument>&)> check;
    } cases[] = {
        {"a title changed in place, same size and time",
         [&](const fs::path& folder) {
             // The time is read before the write and put back after it. "Bravo" and "Delta" are
             // both five bytes long, so size and modification time give no hint of the change.
             const auto when = fs::last_write_time(folder / "_sidebar.md");
             auto text = sidebar;
             text.replace(text.find("Bravo"), 5, "Delta");
             std::ofstream(folder / "_sidebar.md", std::ios::binary | std::ios::trunc) << text;
             fs::last_write_time(folder / "_sidebar.md", when);
         },
         [](const std::optional<OutlineDocument>& document) {
             ASSERT_TRUE(document);
             ASSERT_EQ(document->nodes.size(), 2u);
             EXPECT_EQ(document->nodes[1].title, "Delta");
         }},
        {"the sidebar removed",
         [](const fs::path& folder) { fs::remove(folder / "_sidebar.md"); },
         [](const std::optional<OutlineDocument>& document) {
             ASSERT_TRUE(document);
             EXPECT_TRUE(document->nodes.empty());
         }},
        {"the document comment broken",
         [](const fs::path& folder) { write_text_file(folder / "README.md", "# No comment\n"); },
         [](const std::optional<OutlineDocument>& document) { EXPECT_FALSE(document); }},
        {"a node added",
         [&](const fs::path& folder) {
             // The new entry is indented and follows Bravo, so it becomes a child of node 2. Being
             // on level 2, it is sorted last.
             write_text_file(folder / "_sidebar.md", sidebar + node_comment(3) + "  - [Child](chapters/3.md)\n");
         },
         [](const std::optional<OutlineDocument>& document) {
             ASSERT_TRUE(document);
             ASSERT_EQ(document->nodes.size(), 3u);
             EXPECT_EQ(document->nodes[2].parent_id, 2);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        write_text_file(temp / "README.md", kReadme);
        write_text_file(temp / "_sidebar.md", sidebar);
        // This load has to come before the edit; otherwise there would be no earlier parse that
        // could be reused by mistake.
        auto first = load_docs_outline(temp.path());
        ASSERT_TRUE(first);
        ASSERT_EQ(first->nodes.size(), 2u);
        // What a caller does to its copy stays out of the next read.
        first->nodes.clear();
        ASSERT_EQ(load_docs_outline(temp.path())->nodes.size(), 2u);
        c.edit(temp.path());
        c.check(load_docs_outline(temp.path()));
    }
}

// Files left alone for a while are trusted by their stamps alone; an edit
// in place that keeps the size and puts the modification time back still
// changes the stamp (the change time moves), and so does a replacement.
TEST(OutlineReuse, SettledFilesEditedFromOutsideAreSeen) {
    TempDir temp;
    const std::string sidebar = node_comment(1) + "- [Alpha](chapters/1.md)\n";
    write_text_file(temp / "README.md", kReadme);
    write_text_file(temp / "_sidebar.md", sidebar);
    // The pause lets both files count as settled before the first load. Without it, the loader
    // might still compare their bytes and the test would not reach the path that relies on stamps.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    ASSERT_EQ(load_docs_outline(temp.path())->nodes.at(0).title, "Alpha");
    // Comparing the two shared pointers proves that the second call returned the same object.
    // Equal content alone would not show any reuse.
    ASSERT_EQ(load_docs_outline_shared(temp.path()), load_docs_outline_shared(temp.path()));  // reused

    // Same method as in the test before: "Alpha" and "Gamma" have equal length and the old
    // modification time is restored, which leaves the change time as the sign of the edit.
    const auto when = fs::last_write_time(temp / "_sidebar.md");
    auto text = sidebar;
    text.replace(text.find("Alpha"), 5, "Gamma");
    std::ofstream(temp / "_sidebar.md", std::ios::binary | std::ios::trunc) << text;
    fs::last_write_time(temp / "_sidebar.md", when);
    EXPECT_EQ(load_docs_outline(temp.path())->nodes.at(0).title, "Gamma");

    // The outline depends on both files, so a new README.md must be noticed even though the
    // sidebar has not changed since the last load.
    write_text_file(temp / "README.md", "<!-- qorva-document: {\"id\":11,\"productId\":3} -->\n");
    EXPECT_EQ(load_docs_outline(temp.path())->id, 11);
}

// Writers that each read the outline, add their node and write it back
// under one lock (as the services do) lose nothing, while readers without
// the lock keep reading: a read served from an older parse would drop the
// nodes written since.
TEST(OutlineReuse, ConcurrentWritersKeepEveryChange) {
    constexpr int kWriters = 4;
    constexpr int kNodesEach = 25;
    TempDir temp;
    OutlineDocument start;
    start.id = 10;
    start.product_id = 3;
    initialize_docs_directory(temp.path(), start);

    // Taken by the writers alone; the readers run without it on purpose.
    std::mutex write_lock;
    std::atomic<bool> done{false};
    std::atomic<bool> shrank{false};
    std::vector<std::thread> threads;
    // The readers are started first and so hold indexes 0 and 1, which the joins below rely on.
    for (int reader = 0; reader < 2; ++reader) {
        threads.emplace_back([&] {
            // Each reader keeps its own count. Nodes are only added during the test, so a smaller
            // count than before means that the reader was given an older outline.
            std::size_t seen = 0;
            while (!done) {
                const auto document = load_docs_outline(temp.path());
                // A read that finds no document is tried again and does not count as shrinking.
                if (!document) continue;
                if (document->nodes.size() < seen) shrank = true;
                seen = document->nodes.size();
            }
        });
    }
    for (int writer = 0; writer < kWriters; ++writer) {
        // The writer number is captured by value, as the loop variable changes while the threads
        // run. The rest is captured by reference and lives until the joins.
        threads.emplace_back([&, writer] {
            for (int i = 0; i < kNodesEach; ++i) {
                // The lock has to cover loading, adding and writing together. If two writers
                // loaded the same outline, the later write would drop the node added by the other.
                std::lock_guard lock(write_lock);
                auto document = load_docs_outline(temp.path());
                ASSERT_TRUE(document);
                OutlineNode node;
                // Gives each writer its own range of ids: writer 0 uses 1 to 25 and writer 3 uses
                // 76 to 100, so 100 distinct ids are expected.
                node.id = 1 + writer * kNodesEach + i;
                node.order = node.id;
                node.title = "Node " + std::to_string(node.id);
                document->nodes.push_back(node);
                initialize_docs_directory(temp.path(), *document);
            }
        });
    }
    // The writers are joined first and `done` is set after that, so the readers keep loading for
    // as long as nodes are being added. Joining a reader before setting the flag would wait
    // forever.
    for (std::size_t i = 2; i < threads.size(); ++i) threads[i].join();
    done = true;
    threads[0].join();
    threads[1].join();

    const auto document = load_docs_outline(temp.path());
    ASSERT_TRUE(document);
    // A set counts each id once, so a node written twice cannot hide one that was lost.
    std::set<std::int64_t> ids;
    for (const auto& node : document->nodes) ids.insert(node.id);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kWriters * kNodesEach));
    EXPECT_FALSE(shrank);
}

}  // namespace
}  // namespace qorva::docs_store
