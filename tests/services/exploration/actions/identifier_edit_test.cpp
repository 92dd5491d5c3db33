// Identifier edits in a temporary project: what may change (only stable
// identifiers on one start tag), which files may be touched (inside the
// root, no links out, source files only), and that every refusal leaves the
// file byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/error.hpp"
#include "services/exploration/actions/identifier_edit.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::write_text_file;

// Edits go through apply_identifier_edit against a real file in a temporary project, and each
// outcome is compared as text: "ok", or the status and code of the error. The fixture writes this
// page anew for every test; a test that needs other content overwrites the file before it edits.
// After an edit the file is read back, because a right answer with wrong bytes on disk must also
// fail. The rules for tag syntax, path names and input shape need no project, so plain tests call
// them directly.
constexpr const char* kPage =
    "<main>\n"
    "  <button class=\"primary\" onClick={() => save()}>Save</button>\n"
    "  <input name=\"email\" />\n"
    "</main>\n";
// Must stay a piece of kPage, byte for byte, that occurs there once: an edit whose old fragment is
// found twice or not at all ends in a 409.
constexpr const char* kButton = "<button class=\"primary\" onClick={() => save()}>";

using qorva::testing::status_and_code_of;

class IdentifierEdit : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so no edit carries over into the next one.
    // The member temp exists before this body runs, which root() and file() rely on.
    IdentifierEdit() {
        fs::create_directories(root() / "src");
        write_text_file(file(), kPage);
    }
    // A folder below the temporary one, not that folder itself, which leaves room for siblings
    // that lie outside the project but are still removed with it.
    fs::path root() const { return temp.path() / "project"; }
    fs::path file() const { return root() / "src" / "Page.tsx"; }

    // Takes before, after, path, while IdentifierEditInput is filled as path, before, after,
    // reason. All are strings, so a mix-up would compile. The fixed true is the switch that turns
    // editing on; with false the call answers 409 exploration.identifierEditDisabled.
    IdentifierEditResult edit(std::string before, std::string after, std::string path = "src/Page.tsx") {
        return apply_identifier_edit(root(), true, IdentifierEditInput{std::move(path), std::move(before), std::move(after), {}});
    }
    // Runs a refused edit and checks that nothing in the folder changed.
    std::string refused(const std::function<void()>& action) {
        // Read before the action runs, so a test must write its own content before it calls
        // refused().
        const std::string content = read_text_file(file());
        // An action that does not throw gives "ok" here, so the caller has to compare the returned
        // text with the expected refusal.
        const auto result = status_and_code_of(action);
        EXPECT_EQ(read_text_file(file()), content);
        // A new file is written under a name starting with .tmp, and none may remain next to the
        // page. The loop looks at src itself, not at folders below it.
        for (const auto& entry : fs::directory_iterator(file().parent_path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
        }
        return result;
    }

    qorva::testing::TempDir temp;
};

TEST_F(IdentifierEdit, AddsATestIdToOneStartTagAndKeepsTheRest) {
    ::chmod(file().c_str(), 0664);
    const auto result = edit(kButton, "<button class=\"primary\" onClick={() => save()} data-testid=\"save\">");
    // The reported value keeps its own delimiters: the tag holds "save" with quotes, so the JSON
    // shows them escaped.
    EXPECT_EQ(to_json_text(serialize_identifier_edit_result(result)),
              R"({"path":"src/Page.tsx","attribute":"data-testid","value":"\"save\"","changed":true,"syntax":"passed"})");
    EXPECT_EQ(read_text_file(file()),
              "<main>\n"
              "  <button class=\"primary\" onClick={() => save()} data-testid=\"save\">Save</button>\n"
              "  <input name=\"email\" />\n"
              "</main>\n");
    // 0664 has the group write bit, which a common umask of 022 takes from a newly created file
    // (0666 becomes 0644). A replacement that did not restore the mode would show up here.
    struct stat info {};
    ASSERT_EQ(::stat(file().c_str(), &info), 0);
    // The mask drops the file type bits of st_mode and keeps the permissions with setuid, setgid
    // and sticky.
    EXPECT_EQ(info.st_mode & 07777, 0664u);  // the file's own mode, whatever the umask
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp"));
    }
}

TEST_F(IdentifierEdit, WhatMayChange) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        std::string expected;  // outcome, or "ok <attribute> <value>"
    };
    const std::string input = "<input name=\"email\" />";
    // Without the new identifiers the tag must equal the old one, spaces included. Taking
    // data-testid="s" and the space before it out of the fourth row leaves " >" where the old tag
    // has ">", so it is refused. In the reordered row the space before "/>" is gone; the new
    // attribute's place is no obstacle, as data-testid comes first in the third row and passes.
    // Keywords match as whole words and by case: "const" is refused, "Const" and "functional"
    // pass.
    const std::vector<Case> cases = {
        {"self-closing tag, single quotes", input, "<input name=\"email\" aria-label='Email' />", "ok aria-label 'Email'"},
        {"expression value", input, "<input name=\"email\" role={roles.field} />", "ok role {roles.field}"},
        {"two added: the first is reported", input, "<input data-testid=\"mail\" name=\"email\" aria-label=\"\" />",
         "ok data-testid \"mail\""},
        {"space left before the end", kButton, "<button class=\"primary\" onClick={() => save()} data-testid=\"s\" >",
         "400 exploration.unsafeCodeChange"},
        {"another attribute changed", kButton, "<button class=\"secondary\" onClick={() => save()} data-testid=\"s\">",
         "400 exploration.unsafeCodeChange"},
        {"attributes reordered", input, "<input aria-label=\"E\" name=\"email\"/>", "400 exploration.unsafeCodeChange"},
        {"unquoted value", input, "<input name=\"email\" data-testid=mail />", "400 exploration.identifierEditSyntax"},
        {"blank quoted value", input, "<input name=\"email\" data-testid=\"  \" />", "400 exploration.identifierEditSyntax"},
        {"empty braces", input, "<input name=\"email\" data-testid={} />", "400 exploration.identifierEditSyntax"},
        {"keyword in a new label", input, "<input name=\"email\" aria-label=\"const value\" />",
         "400 exploration.unsafeCodeChange"},
        {"keyword with a capital passes", input, "<input name=\"email\" aria-label=\"Const value\" />",
         "ok aria-label \"Const value\""},
        {"keyword inside a longer word passes", input, "<input name=\"email\" aria-label=\"functional\" />",
         "ok aria-label \"functional\""},
        {"same identifier twice", input, "<input role=\"a\" name=\"email\" role=\"b\" />",
         "400 exploration.identifierEditInvalid"},
        {"equal fragments", input, input, "400 exploration.identifierEditInvalid"},
        {"blank after", input, "   ", "400 exploration.identifierEditInvalid"},
        {"text after the tag", input, "<input name=\"email\" role=\"x\" />Email", "400 exploration.identifierEditSyntax"},
    };
    for (const auto& c : cases) {
        // Rewritten for every row, since a passing row changes the file; the form around the tag
        // shows that text on both sides survives.
        write_text_file(file(), "<form>" + c.before + "</form>\n");
        const std::string original = read_text_file(file());
        std::string got;
        // The table mixes passes and refusals, so refused() does not fit. Only ApiError counts as
        // a refusal; any other exception fails the test.
        try {
            const auto result = edit(c.before, c.after);
            got = "ok " + result.attribute + " " + result.value;
            EXPECT_EQ(read_text_file(file()), "<form>" + c.after + "</form>\n") << c.name;
        } catch (const ApiError& error) {
            got = std::to_string(error.status()) + " " + error.code();
            EXPECT_EQ(read_text_file(file()), original) << c.name;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST_F(IdentifierEdit, DroppingAnIdentifierIsRefused) {
    write_text_file(file(), "<a role=\"link\" href=\"/\">home</a>\n");
    // role may be added, as the table above shows, but not taken away, even when another
    // identifier comes in its place.
    EXPECT_EQ(refused([&] { edit("<a role=\"link\" href=\"/\">", "<a href=\"/\" data-testid=\"home\">"); }),
              "400 exploration.unsafeCodeChange");
    // Works on the same file because the refusal above left it unchanged. With role kept, the same
    // addition passes.
    EXPECT_EQ(status_and_code_of([&] { edit("<a role=\"link\" href=\"/\">", "<a role=\"link\" href=\"/\" data-testid=\"home\">"); }),
              "ok");
}

TEST(IdentifierEditSyntax, OneWellFormedStartTag) {
    struct Case {
        const char* fragment;
        const char* detail_marker;  // nullptr: passes
    };
    // A ">" ends the tag only outside strings and brackets: the one in "() => go(1)" is skipped,
    // and in title="a> it belongs to the unclosed string. Line breaks between attributes are
    // allowed.
    const std::vector<Case> cases = {
        {"<div\n  class=\"a\"\n  id={x}\n>", nullptr},
        {"<img src=\"a.png\" />", nullptr},
        {"<li onClick={() => go(1)}>", nullptr},
        {"</div>", "start"},
        {"div class=\"a\">", "start"},
        {"<div class=\"a\"", "no end"},
        {"<div>text", "after"},
        {"<div><span>", "two ends"},
        {"<div title=\"a>", "open string"},
        {"<div on={go(>", "open bracket"},
        {"<div on={go)}>", "mismatch"},
    };
    for (const auto& c : cases) {
        const auto result = status_and_code_of([&] { check_start_tag_syntax("before", c.fragment); });
        EXPECT_EQ(result, c.detail_marker ? "400 exploration.identifierEditSyntax" : "ok") << c.fragment;
    }
}

TEST(IdentifierEditPaths, EditableSourcePaths) {
    // Only the text of the path is judged; none of these files is created. A "." or empty segment
    // passes in the middle, but a leading "./" does not, and ".." is refused even where it would
    // stay inside the project. The ending is matched by case: App.tsx passes, App.TSX does not.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"src/App.tsx", true},           {"src/./App.tsx", true},           {"index.html", true},
        {"src/Widget.svelte", true},     {"src//views/Home.vue", true},     {"./src/App.tsx", false},
        {"src/../App.tsx", false},       {"/src/App.tsx", false},           {"\\src\\App.tsx", false},
        {"C:/src/App.tsx", false},       {"src/App.test.tsx", false},       {"src/App.Config.ts", false},
        {"src/SetupTests.TS", false},    {"spec.tsx", false},               {"package.json", false},
        {"tests/App.tsx", false},        {"src/__tests__/App.tsx", false},  {"node_modules/x/a.js", false},
        {"src/App.mjs", false},          {"src/App.TSX", false},            {"   ", false},
        {"src/App", false},
    };
    for (const auto& [path, editable] : cases) EXPECT_EQ(is_editable_source_path(path), editable) << path;
}

TEST_F(IdentifierEdit, TargetsStayInsideTheProjectRoot) {
    const fs::path outside = temp.path() / "outside";
    fs::create_directories(outside);
    // Holds the very fragment the edits look for, so a refusal must come from the path; a missing
    // fragment would give 409 instead.
    write_text_file(outside / "Evil.tsx", "<input name=\"email\" />\n");
    // Two kinds of link: here a folder on the way is the link and the last part a regular file,
    // while Link.tsx below is itself the link.
    fs::create_directory_symlink(outside, root() / "linked");
    fs::create_symlink(outside / "Evil.tsx", root() / "src" / "Link.tsx");
    // A sibling whose name starts like the root is not inside it.
    fs::create_directories(temp.path() / "project-other");
    write_text_file(temp.path() / "project-other" / "A.tsx", "<input name=\"email\" />\n");
    fs::create_directory_symlink(temp.path() / "project-other", root() / "other");

    const std::string before = "<input name=\"email\" />";
    const std::string after = "<input name=\"email\" data-testid=\"e\" />";
    for (const std::string path : {"linked/Evil.tsx", "src/Link.tsx", "other/A.tsx", "../outside/Evil.tsx",
                                   "src/Missing.tsx"}) {
        EXPECT_EQ(refused([&] { edit(before, after, path); }), "400 exploration.identifierEditPath") << path;
    }
    // refused() compares only src/Page.tsx, so the files outside the root need their own check.
    EXPECT_EQ(read_text_file(outside / "Evil.tsx"), "<input name=\"email\" />\n");
    EXPECT_EQ(read_text_file(temp.path() / "project-other" / "A.tsx"), "<input name=\"email\" />\n");
    // edit() always passes root(), so a root that does not exist needs a direct call.
    EXPECT_EQ(status_and_code_of([&] { apply_identifier_edit(temp.path() / "gone", true, {"src/Page.tsx", before, after, {}}); }),
              "400 exploration.identifierEditPath");
}

TEST_F(IdentifierEdit, FileChecks) {
    const std::string before = "<input name=\"email\" />";
    const std::string after = "<input name=\"email\" data-testid=\"e\" />";

    // A fragment found twice is refused; a longer one found once is edited.
    write_text_file(file(), "<p>" + before + "</p>\r\n<p>\r\n  " + before + "</p>\r\n");
    EXPECT_EQ(refused([&] { edit(before, after); }), "409 exploration.identifierEditConflict");
    // No match gives the same code as two matches.
    EXPECT_EQ(refused([&] { edit("<input name=\"phone\" />", "<input name=\"phone\" role=\"x\" />"); }),
              "409 exploration.identifierEditConflict");
    // The file has "\r\n  " before the second tag and "<p>" before the first, so a fragment
    // starting at "\n" matches once and the "\r" in front of it stays untouched.
    edit("\n  " + before, "\n  " + after);
    EXPECT_EQ(read_text_file(file()), "<p>" + before + "</p>\r\n<p>\r\n  " + after + "</p>\r\n");  // CRLF kept

    // The byte 0xff never occurs in valid UTF-8. The tag is still there once, so the refusal is
    // due to the file's content, though it carries the path code.
    write_text_file(file(), before + "\xff\n");
    EXPECT_EQ(refused([&] { edit(before, after); }), "400 exploration.identifierEditPath");

    // Exactly 2 MiB is edited; one byte more is refused.
    std::string big = before + "\n";
    // The tag and line break take 23 bytes, so 2,097,129 spaces fill the file to 2,097,152. The
    // edit adds 16 bytes and still passes: the limit applies to the file as it was before.
    big += std::string(kEditFileMaxBytes - big.size(), ' ');
    write_text_file(file(), big);
    EXPECT_EQ(status_and_code_of([&] { edit(before, after); }), "ok");
    big = before + "\n";
    big += std::string(kEditFileMaxBytes + 1 - big.size(), ' ');
    write_text_file(file(), big);
    EXPECT_EQ(refused([&] { edit(before, after); }), "400 exploration.identifierEditPath");

    // The name passes as a source file, but a directory is no file to edit.
    fs::create_directories(root() / "src" / "Dir.tsx");
    EXPECT_EQ(refused([&] { edit(before, after, "src/Dir.tsx"); }), "400 exploration.identifierEditPath");
}

TEST_F(IdentifierEdit, FieldChecksComeInOrder) {
    // All fields are empty too, yet the answer is the 409 for disabled editing, so that check
    // comes first.
    EXPECT_EQ(refused([&] { apply_identifier_edit(root(), false, {"", "", "", {}}); }),
              "409 exploration.identifierEditDisabled");
    // "<a>" is not in the page, so reaching the search would give 409. The 400 shows that the
    // fields are checked before it.
    EXPECT_EQ(refused([&] { edit("<a>", "<a role=\"x\">", "   "); }), "400 exploration.identifierEditInvalid");
    EXPECT_EQ(refused([&] { edit("<a>", "<a role=\"x\">", std::string(4097, 'a')); }),
              "400 exploration.identifierEditInvalid");
    // 4,096 bytes pass the length rule and fail later on the path.
    EXPECT_EQ(refused([&] { edit("<a>", "<a role=\"x\">", std::string(4092, 'a') + ".tsx"); }),
              "400 exploration.identifierEditPath");
    // 3 + 32,768 = 32,771 bytes; the answer is the field code, not the one for tag syntax or for a
    // missing fragment.
    EXPECT_EQ(refused([&] { edit("<a>" + std::string(32768, ' '), "<a role=\"x\">"); }),
              "400 exploration.identifierEditInvalid");
}

TEST(IdentifierEditInput, ReadsObjectsAndArrays) {
    // Members are found by name, in any order, and the unknown "extra" is ignored.
    const auto input = deserialize_identifier_edit_input(
        parse_json_strict(R"({"before":"<a>","after":"<a role='x'>","path":"a.tsx","extra":1})"));
    EXPECT_EQ(input.path, "a.tsx");
    EXPECT_FALSE(input.reason);
    // An array is read by position: path, before, after, reason. Only the shape is checked here,
    // so "<b>" passes although an edit would refuse it.
    const auto positional = deserialize_identifier_edit_input(parse_json_strict(R"(["a.tsx","<a>","<b>","why"])"));
    EXPECT_EQ(positional.reason, "why");
    // A missing member, too few elements, too many elements, and a value that is neither object
    // nor array.
    for (const char* bad : {R"({"path":"a","before":"<a>"})", R"(["a","b"])", R"(["a","b","c",null,1])", R"("x")"}) {
        EXPECT_THROW(deserialize_identifier_edit_input(parse_json_strict(bad)), JsonShapeError) << bad;
    }
}

}  // namespace
}  // namespace qorva::exploration
