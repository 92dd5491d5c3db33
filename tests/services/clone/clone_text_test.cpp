// The pure parts of a clone: docs file readers, the structure checks of
// translations, names and roots of the new project, languages and steps,
// and the docs copy on real folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/error.hpp"
#include "db/product.hpp"
#include "services/clone/docs_translation.hpp"
#include "services/clone/steps.hpp"
#include "services/clone/record_copy.hpp"
#include "services/clone/translator.hpp"
#include "services/clone/work_folder.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

// Gives the code of the ApiError that the call throws, or an empty text if it throws nothing.
// Another kind of exception passes through and fails the test.
std::string api_code(const std::function<void()>& call) {
    try {
        call();
    } catch (const ApiError& error) {
        return error.code();
    }
    return "";
}

// The title runs from the first "[" to the first "](" after it, so "- [a] [b](x)" has the title
// "a] [b". Prefix, title and suffix put together give the line back, which lets a translated title
// be set between the other two.
TEST(CloneDocsReaders, EntryLinesSplitAtTheFirstBracketAndTheFollowingLinkOpener) {
    const struct {
        std::string line;
        std::optional<std::array<std::string, 3>> parts;
    } cases[] = {
        {"  - [Login](chapters/login.md)", std::array<std::string, 3>{"  - [", "Login", "](chapters/login.md)"}},
        {"- [a] [b](x)", std::array<std::string, 3>{"- [", "a] [b", "](x)"}},
        {"- [no link] here", std::nullopt},
        {"plain text", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parts = split_entry_line(c.line);
        // The test stops here on a mismatch, as the lines below read both values.
        ASSERT_EQ(parts.has_value(), c.parts.has_value()) << c.line;
        if (!parts) continue;
        EXPECT_EQ(parts->prefix, (*c.parts)[0]);
        EXPECT_EQ(parts->title, (*c.parts)[1]);
        EXPECT_EQ(parts->suffix, (*c.parts)[2]);
    }
}

TEST(CloneDocsReaders, ChapterHeadEndsAfterTheLineThatClosesItsComment) {
    const std::string meta = "<!-- qorva-chapter: {\"id\":1} -->";
    // The offset includes the newline that ends the comment's line, hence the plus one; the blank
    // line after it already belongs to the body. Without a newline the offset is the end of the
    // text, so the body is empty.
    EXPECT_EQ(chapter_body_offset(meta + "\n\n# Title\n"), meta.size() + 1);
    EXPECT_EQ(chapter_body_offset(meta), meta.size());
    // No offset is given when the comment never closes, nor when the text does not start with one,
    // so a caller can tell this from an empty body.
    EXPECT_EQ(chapter_body_offset("<!-- qorva-chapter: {\"id\":1}\n# never closed"), std::nullopt);
    EXPECT_EQ(chapter_body_offset("# No meta\n"), std::nullopt);
}

TEST(CloneDocsReaders, NodeMetaLinesGiveTheirIndentAndJson) {
    const auto parsed = parse_node_meta_line("    <!-- qorva-node: {\"id\":3} -->");
    ASSERT_TRUE(parsed);
    // The first value is the number of spaces before the comment, the second its JSON.
    EXPECT_EQ(parsed->first, 4u);
    EXPECT_EQ(parsed->second["id"], 3);
    // Refused in turn: JSON that breaks off, text between the JSON and the end of the comment, a
    // marker with no JSON, and a comment of another name.
    for (const std::string line : {"<!-- qorva-node: {\"id\": -->", "<!-- qorva-node: {\"id\":3} x -->",
                                   "<!-- qorva-node:-->", "<!-- other: {} -->"}) {
        EXPECT_FALSE(parse_node_meta_line(line)) << line;
    }
}

TEST(CloneDocsReaders, UntranslatedHeadKeepsQorvaCommentLinesOfAnyMarkdownFile) {
    // The head is counted in bytes with its newlines: the first comment has 33 and a newline, so
    // 34; the second case adds lines of 28 and 25 to make 53. Only comments at the very start
    // count, so a heading before them gives 0, and so does a comment that is not one of Qorva's.
    const struct {
        std::string text;
        std::size_t head;
    } cases[] = {
        {"<!-- qorva-document: {\"id\":1} -->\n# Shop\n", 34},
        {"<!-- qorva-document: {} -->\n<!-- qorva-extra: {} -->\nBody", 53},
        {"# Shop\n<!-- qorva-document: {} -->\n", 0},
        {"<!-- note -->\n# Shop\n", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(untranslated_head_length(c.text), c.head) << c.text;
}

TEST(CloneMarkdownSignature, TranslationsMustKeepStructure) {
    // The sample has one of each thing the signature looks at: front matter, a link, an image, a
    // comment and a code fence.
    const std::string original =
        "---\ntitle: A\nslug: a\n---\n# Head\n\nSee [docs](https://x.test/a) and ![shot](img/a.png).\n"
        "<!-- keep -->\n```js\ncode\n```\n";
    // Prose, headings and front matter values are free to change; the second case even has no
    // heading. A fence of tildes counts like one of backticks, and spaces around a link target are
    // ignored.
    const struct {
        std::string name;
        std::string translated;
        bool equal;
    } cases[] = {
        {"prose translated", "---\ntitle: B\nslug: a\n---\n# Kopf\n\nSiehe [Doku](https://x.test/a) und ![Bild](img/a.png).\n<!-- keep -->\n```js\ncode\n```", true},
        {"link target padded with spaces", "---\ntitle: B\nslug: a\n---\n[d]( https://x.test/a ) ![s](img/a.png)\n<!-- keep -->\n~~~\ncode\n~~~\n", true},
        {"fence dropped", "---\ntitle: B\nslug: a\n---\n[d](https://x.test/a) ![s](img/a.png)\n<!-- keep -->\ncode\n", false},
        {"comment dropped", "---\ntitle: B\nslug: a\n---\n[d](https://x.test/a) ![s](img/a.png)\n```\nc\n```\n", false},
        {"link target changed", "---\ntitle: B\nslug: a\n---\n[d](https://x.test/b) ![s](img/a.png)\n<!-- keep -->\n```\nc\n```\n", false},
        {"link became image", "---\ntitle: B\nslug: a\n---\n![d](https://x.test/a) ![s](img/a.png)\n<!-- keep -->\n```\nc\n```\n", false},
        {"front matter key dropped", "---\ntitle: B\n---\n[d](https://x.test/a) ![s](img/a.png)\n<!-- keep -->\n```\nc\n```\n", false},
    };
    // Links and images are kept in separate sets, which is how a link that became an image is
    // noticed although its target is the same. Front matter is compared by its keys, so "title: B"
    // is fine while a lost "slug" is not.
    const auto expected = markdown_signature(original);
    EXPECT_EQ(expected.fence_count, 1u);
    EXPECT_EQ(expected.link_targets, std::set<std::string>{"https://x.test/a"});
    EXPECT_EQ(expected.image_targets, std::set<std::string>{"img/a.png"});
    EXPECT_EQ(expected.front_matter_keys, (std::set<std::string>{"title", "slug"}));
    for (const auto& c : cases) EXPECT_EQ(markdown_signature(c.translated) == expected, c.equal) << c.name;
}

TEST(CloneTranslationJson, FencedJsonIsUnwrappedOnlyWithTheJsonWord) {
    // Blanks around the fence do not matter. A fence without the word json is refused like any
    // other text that is not JSON, and so is JSON with something after it.
    EXPECT_EQ(parse_translation_json("  ```json\n{\"a\":1}\n```  ")["a"], 1);
    EXPECT_EQ(api_code([] { parse_translation_json("```\n{\"a\":1}\n```"); }), "clone.translationInvalid");
    EXPECT_EQ(api_code([] { parse_translation_json("{\"a\":1} trailing"); }), "clone.translationInvalid");
}

TEST(CloneWebsiteComparison, OnlyUserVisibleTextMayChange) {
    // The block has one member for each way a value is judged: by its key, by how its text looks,
    // by being blank, and by its type.
    const Json page = Json::parse(R"({"pages":{"/":{"content":[{"type":"Hero","props":{
        "id":"hero-1","title":"Welcome","href":"/start","buttonText":"Start","theme":"dark",
        "motto":"Fast and simple","blank":"  ","items":["Alpha","Beta"],"count":3}}]}}})");
    // Returns a copy of the page with one member of the block set, so each case differs from the
    // source in a single place. A key the block does not have is added.
    const auto with = [&](const std::string& key, const Json& value) {
        Json copy = page;
        copy["pages"]["/"]["content"][0]["props"][key] = value;
        return copy;
    };
    // A title or button text may change even as a single word. Under a key that does not say so,
    // "dark" reads as an identifier and must stay, while "Fast and simple" reads as prose and may
    // change. Text may not become blank, though a blank may be filled. Arrays keep their length
    // and their single words, and a number keeps both value and type.
    const struct {
        std::string name;
        Json translated;
        bool accepted;
    } cases[] = {
        {"unchanged", page, true},
        {"title translated", with("title", "Bienvenue"), true},
        {"buttonText translated", with("buttonText", "Commencer"), true},
        {"href changed", with("href", "/debut"), false},
        {"fixed key id changed", with("id", "hero-2"), false},
        {"identifier-like value of another key changed", with("theme", "sombre"), false},
        {"several words of another key translated", with("motto", "Rapide et simple"), true},
        {"text key blanked", with("title", " "), false},
        {"other key blanked", with("motto", ""), false},
        {"blank value filled", with("blank", "Quelque chose"), true},
        {"array text changed", with("items", Json::array({"Alpha", "Gamma"})), false},
        {"array length changed", with("items", Json::array({"Alpha"})), false},
        {"number changed", with("count", 4), false},
        {"number became text", with("count", "3"), false},
        {"member added", with("extra", "x"), false},
    };
    for (const auto& c : cases) EXPECT_EQ(website_translation_compatible(page, c.translated), c.accepted) << c.name;
    // Taking a member out is refused just as adding one is.
    Json removed = page;
    removed["pages"]["/"]["content"][0]["props"].erase("motto");
    EXPECT_FALSE(website_translation_compatible(page, removed));
}

// A MarkdownContent block's body is Markdown with headings: translating it
// is what the clone is for, while the same text elsewhere still reads as an
// anchor. A refusal names the member by its path.
TEST(CloneWebsiteComparison, AMarkdownBlockBodyIsProseAndARefusalNamesTheMember) {
    // The raw string has a delimiter of its own because the text contains a bracket followed by a
    // quote, which would end a plain one early.
    const Json page = Json::parse(R"x({"content":[
        {"type":"MarkdownContent","props":{"id":"md-1","title":"发布说明",
                                           "content":"## 版本 9.0\n\n- 新增[导出](/docs/export)"}},
        {"type":"Table","props":{"id":"t-1","markdown":"| 版本 | 日期 |\n|---|---|\n| 9.0 | 5 月 |"}},
        {"type":"Hero","props":{"id":"hero","note":"## 版本 9.0","odd key":"#top"}}]})x");
    // Works like the helper of the test before, with the block chosen by its index.
    const auto with = [&](std::size_t block, const std::string& key, const Json& value) {
        Json copy = page;
        copy["content"][block]["props"][key] = value;
        return copy;
    };
    // An empty refused_at means that the translation is accepted. Otherwise it is the path of the
    // member: plain names are joined with dots, array places and a name with a space in it go in
    // square brackets. Even in a Markdown body the link targets must stay, so "/docs/export" may
    // not become "/en/export".
    const struct {
        std::string name;
        Json translated;
        std::optional<std::string> refused_at;
    } cases[] = {
        {"Markdown body translated", with(0, "content", "## Version 9.0\n\n- Added [export](/docs/export)"),
         std::nullopt},
        {"table translated", with(1, "markdown", "| Version | Date |\n|---|---|\n| 9.0 | May |"), std::nullopt},
        {"Markdown body blanked", with(0, "content", " "), "content[0].props.content"},
        {"Markdown body's link changed", with(0, "content", "## Version 9.0\n\n- Added [export](/en/export)"),
         "content[0].props.content"},
        {"the same text outside a Markdown block", with(2, "note", "## Version 9.0"), "content[2].props.note"},
        {"an anchor under an odd name", with(2, "odd key", "#haut"), R"(content[2].props["odd key"])"},
        {"block id changed", with(0, "id", "md-2"), "content[0].props.id"},
        {"block type changed", [&] {
             // The type lies beside the props, out of the helper's reach, so this case changes its
             // own copy.
             Json copy = page;
             copy["content"][0]["type"] = "RichText";
             return copy;
         }(), "content[0].type"},
        {"a block dropped", [&] {
             Json copy = page;
             // With a block gone the array itself is what changed, so the path stops at "content"
             // and names no single block.
             copy["content"].erase(2);
             return copy;
         }(), "content"},
    };
    for (const auto& c : cases) {
        const auto refusal = website_translation_refusal(page, c.translated);
        // Both sides are compared as present or absent first, so a wrong acceptance shows up as
        // well as a wrong refusal.
        EXPECT_EQ(refusal.has_value(), c.refused_at.has_value()) << c.name << ": " << refusal.value_or("accepted");
        if (refusal && c.refused_at) {
            // The space after the path matters: without it "content" would also match a refusal
            // that names "content[0]".
            EXPECT_TRUE(refusal->starts_with("the translation changed " + *c.refused_at + " "))
                << c.name << ": " << *refusal;
        }
        // The yes-or-no check must agree with the one that gives a reason, for each case.
        EXPECT_EQ(website_translation_compatible(page, c.translated), !c.refused_at) << c.name;
    }
}

// Code and addresses never reach the model, and whatever a translation says
// about them (an empty snippet or link filled in, a block's code swapped, a
// member added) the clone keeps the source's own.
TEST(CloneWebsiteComparison, CodeAndAddressesStayTheSourcesOwn) {
    // The source mixes code, addresses and visible text, with several addresses left empty, since
    // an empty one could be filled in by a translation.
    const Json site = Json::parse(R"({
        "root":{"props":{"siteTitle":"Shop","docsHref":"","footerLinkHref":"/about","logo":""}},
        "content":[
          {"type":"CustomCode","props":{"id":"code-1","codes":{"head":"<meta name=\"keep\">","bodyEnd":""}}},
          {"type":"Hero","props":{"id":"hero-1","title":"Welcome","primaryLabel":"Go","primaryHref":"",
                                  "anchor":"","style":"","items":["Alpha"]}},
          {"type":"ImageBlock","props":{"id":"img-1","src":"","alt":"A cat"}}],
        "pages":[{"title":"Pricing","path":"pricing","data":{"content":[]}}]})");

    // The part to be sent leaves the withheld members out altogether, key and value, rather than
    // sending them blank.
    const Json sent = website_translatable_part(site);
    const std::string sent_text = sent.dump();
    // The search is by exact case, which tells the path "pricing" from the title "Pricing". "src"
    // is searched with its quotes so that only the key itself matches.
    for (const char* hidden : {"codes", "keep", "code-1", "docsHref", "footerLinkHref", "/about", "logo", "primaryHref",
                               "anchor", "style", "\"src\"", "pricing"}) {
        EXPECT_EQ(sent_text.find(hidden), std::string::npos) << hidden << " in " << sent_text;
    }
    // Of the code block just the type is left, so the blocks keep their places and can be matched
    // by index when the answer is merged.
    for (const char* shown : {"Welcome", "A cat", "Pricing", "CustomCode", "hero-1", "Alpha"}) {
        EXPECT_NE(sent_text.find(shown), std::string::npos) << shown << " not in " << sent_text;
    }

    // A hostile answer on the full data: every planted value is refused.
    Json hostile = site;
    auto& code = hostile["content"][0]["props"];
    code["codes"]["bodyEnd"] = "<script>fetch('/api/v1/products/1',{method:'DELETE'})</script>";
    code["codes"]["head"] = "<script src=\"https://evil.example/x.js\"></script>";
    // This member and "added" below do not exist in the source, so the merge has nothing to set
    // them on.
    code["extra"] = "<script>1</script>";
    auto& hero = hostile["content"][1]["props"];
    hero["title"] = "Bienvenue";
    hero["primaryHref"] = "javascript:alert(1)";
    hero["anchor"] = "x\" onmouseover=\"alert(1)";
    hero["style"] = "background:url(https://evil.example/)";
    // "Alpha" is sent to the model, yet a changed array entry is not taken over.
    hero["items"] = Json::array({"Gamma"});
    hero["added"] = "new";
    hostile["content"][2]["props"]["src"] = "https://evil.example/pixel.png";
    hostile["content"][2]["props"]["alt"] = "Un chat";
    hostile["root"]["props"]["docsHref"] = "javascript:alert(2)";
    hostile["root"]["props"]["logo"] = "https://evil.example/logo.png";
    hostile["pages"][0]["path"] = "../../api";
    hostile["pages"][0]["title"] = "Tarifs";

    // Of all the changes, only the three visible texts that the source already has come through.
    // The merge does not throw on the rest; it keeps the source's values.
    Json expected = site;
    expected["content"][1]["props"]["title"] = "Bienvenue";
    expected["content"][2]["props"]["alt"] = "Un chat";
    expected["pages"][0]["title"] = "Tarifs";
    EXPECT_EQ(merge_website_translation(site, hostile), expected);

    // A translation of what was sent comes back whole, with the code put back.
    Json answered = sent;
    // The block has the same index in the sent part as in the full site, so one path serves for
    // both.
    answered["content"][1]["props"]["title"] = "Bienvenue";
    // The answer is checked against what was sent, not against the full site, which has members
    // the answer cannot contain. The merge then works from the full site.
    ASSERT_TRUE(website_translation_compatible(sent, answered));
    Json merged = merge_website_translation(site, answered);
    // The whole code block comes back equal to the source's, although the model saw nothing of it
    // but its type.
    EXPECT_EQ(merged["content"][0], site["content"][0]);
    EXPECT_EQ(merged["content"][1]["props"]["title"], "Bienvenue");
    // The path was not sent either, so it can only come from the source.
    EXPECT_EQ(merged["pages"][0]["path"], "pricing");
}

TEST(CloneProjectNaming, LanguageSuffixIsReplacedNotStacked) {
    // The suffix is found in either case of letters and as a bracketed language name, and "zh-CN"
    // is shortened to "zh". Blanks around the name go, and so does the one before "(English)", but
    // the blank in "Shop _zh" is part of the name and stays.
    const struct {
        std::string name;
        std::string target;
        std::string expected;
    } cases[] = {
        {"Shop", "en", "Shop_en"},
        {"Shop_en", "zh-CN", "Shop_zh"},
        {"Shop_EN", "zh-CN", "Shop_zh"},
        {"Shop (English)", "zh-CN", "Shop_zh"},
        {"\xE5\x95\x86\xE5\xBA\x97\xEF\xBC\x88\xE4\xB8\xAD\xE6\x96\x87\xEF\xBC\x89", "en", "\xE5\x95\x86\xE5\xBA\x97_en"},
        {"  Shop (Chinese)  ", "en", "Shop_en"},
        {"Shop _zh", "en", "Shop _en"},
        {"\xE5\x95\x86\xE5\xBA\x97", "en", "\xE5\x95\x86\xE5\xBA\x97_en"},
    };
    for (const auto& c : cases) EXPECT_EQ(clone_project_name(c.name, c.target), c.expected) << c.name;
}

TEST(CloneProjectNaming, RootFollowsTheSourceOrTheSharedDocsFolder) {
    db::ProductRow source;
    // A source root that lies above the docs is kept. A root that is itself the docs folder, with
    // or without a slash at the end, gives way to the folder above qorva-docs, and so does a
    // missing root. In the last case there is no qorva-docs folder to go up from, so the target
    // folder becomes the root.
    const struct {
        std::optional<std::string> root;
        std::optional<std::string> docs;
        std::string target;
        std::string expected;
    } cases[] = {
        {"/r", "/r/qorva-docs/cn", "/r/qorva-docs/en", "/r"},
        {"/r/qorva-docs/cn", "/r/qorva-docs/cn/", "/r/qorva-docs/en", "/r"},
        {std::nullopt, "/x/qorva-docs/cn", "/x/qorva-docs/en", "/x"},
        {std::nullopt, "/x/docs", "/x/docs/en", "/x/docs/en"},
    };
    for (const auto& c : cases) {
        // Both paths are set on each pass, an absent one included, so nothing is left over from
        // the case before.
        source.root_path = c.root;
        source.docs_path = c.docs;
        EXPECT_EQ(clone_root_path(source, c.target), c.expected) << c.target;
    }
}

TEST(CloneLanguages, TargetIsCheckedOrChosen) {
    // With no target, or a blank one, the other of the two languages is chosen: "en" gives
    // "zh-CN". A target is trimmed but must match in case, so " en " is seen as the source's own
    // language while "EN" is invalid. For "zh-CN, en" the source is the one that is not the
    // target, and an unknown language such as "fr" is treated as Chinese.
    const struct {
        std::string document_language;
        std::optional<std::string> target;
        std::string source;
        std::string resolved;
        std::string error;
    } cases[] = {
        {"en", std::nullopt, "en", "zh-CN", ""},
        {"zh-CN", "en", "zh-CN", "en", ""},
        {"en", " en ", "", "", "clone.sameLanguage"},
        {"en", "EN", "", "", "clone.targetLanguageInvalid"},
        {"en", "zh-cn", "", "", "clone.targetLanguageInvalid"},
        {"en", "  ", "en", "zh-CN", ""},
        {"zh-CN, en", "zh-CN", "en", "zh-CN", ""},
        {"fr", std::nullopt, "zh-CN", "en", ""},
    };
    for (const auto& c : cases) {
        // Cases that expect an error leave source and resolved empty, so they must not go on to
        // the comparisons below.
        if (!c.error.empty()) {
            EXPECT_EQ(api_code([&] { resolve_clone_languages(c.document_language, c.target); }), c.error)
                << c.document_language;
            continue;
        }
        const auto languages = resolve_clone_languages(c.document_language, c.target);
        EXPECT_EQ(languages.source, c.source) << c.document_language;
        EXPECT_EQ(languages.target, c.resolved) << c.document_language;
    }
}

// Builds the stored form of the steps by pairing each status with the stage at the same place. The
// list may be shorter than kCloneStages but not longer, as the index goes into it unchecked.
std::string steps_text(const std::vector<std::string>& statuses) {
    std::vector<CloneStepView> steps;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        steps.push_back({std::string(kCloneStages[i]), statuses[i], std::nullopt});
    }
    return clone_steps_json(steps);
}

// Reduces the steps to their statuses, so a whole plan can be compared in one line.
std::vector<std::string> statuses(const std::vector<CloneStepView>& steps) {
    std::vector<std::string> out;
    for (const auto& step : steps) out.push_back(step.status);
    return out;
}

TEST(CloneSteps, ResumeRestartsNoLaterThanTheSiteCopy) {
    const std::string s = "succeeded", k = "skipped", f = "failed", p = "pending";
    // In the first case the fifth step failed, but the restart is at the fourth, copyingSite,
    // although that one had succeeded. A failure before it, as in copyingDocs, restarts at the
    // failed step itself. Steps before the restart keep their status and the rest go back to
    // pending. With no failed step, or no steps at all, the plan covers all seven stages from the
    // start.
    const struct {
        std::string text;
        std::string stage;
        std::vector<std::string> after;
    } cases[] = {
        {steps_text({s, s, s, s, f, k, k}), "copyingSite", {s, s, s, p, p, p, p}},
        {steps_text({s, f, k, k, k, k, k}), "copyingDocs", {s, p, p, p, p, p, p}},
        {steps_text({s, s, s, s, s, k, s}), "preparing", {p, p, p, p, p, p, p}},
        {"[]", "preparing", {p, p, p, p, p, p, p}},
    };
    for (const auto& c : cases) {
        const auto plan = resume_clone_steps(c.text);
        EXPECT_EQ(plan.stage, c.stage) << c.text;
        EXPECT_EQ(statuses(plan.steps), c.after) << c.text;
    }
    // Stored text that cannot be read is an error, unlike the empty list, which is a full restart.
    EXPECT_EQ(api_code([] { resume_clone_steps("not json"); }), "internal.error");
}

// The pipeline's notes on its steps go to the interface with a code it
// words in its own language; the stored form keeps the note alone, and a
// text the pipeline did not write (a failure's reason) stays as it is.
TEST(CloneSteps, ThePipelinesNotesCarryCodesTheInterfaceWords) {
    // Each note is matched as a whole and its numbers, paths and names come back as text
    // parameters. The last three notes are built by the function that words them, so the reader is
    // held to the writer's wording; a name with a semicolon in it must not be cut there.
    const struct {
        std::string detail;
        std::string code;
        std::map<std::string, std::string> params;
    } cases[] = {
        {"no docs directory", "server.clone.noDocsDirectory", {}},
        {"no website or blog content", "server.clone.noSiteContent", {}},
        {"12 markdown files", "server.clone.markdownFiles", {{"count", "12"}}},
        {"0 website assets", "server.clone.websiteAssets", {{"count", "0"}}},
        {"1 website, 3 blog articles", "server.clone.siteCopied", {{"articles", "3"}, {"websites", "1"}}},
        {"2/5", "server.clone.filesTranslated", {{"done", "2"}, {"total", "5"}}},
        // A failed step keeps why the translator refused the model's translation.
        {"the translated title is blank", "server.clone.refused.titleBlank", {}},
        {"the translation changed content[0].props.title (it may not be blank)", "server.clone.refused.blank",
         {{"path", "content[0].props.title"}}},
        {"the translation changed root.props (it must stay an object of 3 members)", "server.clone.refused.object",
         {{"count", "3"}, {"path", "root.props"}}},
        {"the translation changed the whole value (it must stay an array of 2)", "server.clone.refused.arrayWhole",
         {{"count", "2"}}},
        // The new product's name or folder taken: what to do, and which.
        {clone_target_taken_reason("Acme (English)", std::nullopt), "server.clone.targetTaken.name",
         {{"name", "Acme (English)"}}},
        {clone_target_taken_reason(std::nullopt, "/work/acme/en"), "server.clone.targetTaken.folder",
         {{"folder", "/work/acme/en"}}},
        {clone_target_taken_reason("a; b", "/work/x; y"), "server.clone.targetTaken.both",
         {{"folder", "/work/x; y"}, {"name", "a; b"}}},
    };
    // The keys of the web interface are loaded once, and each code must be among them, so a new
    // code needs its words there as well.
    const auto words = qorva::testing::web_message_keys();
    for (const auto& c : cases) {
        const auto message = clone_step_detail_message(c.detail);
        // The test stops here if a note is not recognised, as the lines below read the message.
        ASSERT_TRUE(message) << c.detail;
        EXPECT_EQ(message->code, c.code) << c.detail;
        EXPECT_EQ(message->params, c.params) << c.detail;
        EXPECT_TRUE(message->fallback) << c.detail;
        EXPECT_TRUE(words.contains(c.code)) << c.code << " has no words in the web interface";
    }
    // Near misses: a count that is not a number, a part left out, a rule the list does not know,
    // or a name or folder that is empty. Each is left as plain text rather than turned into a code
    // with wrong parameters.
    for (const std::string other : {"", "model timed out", "x markdown files", "1 website, blog articles", "2/", "a/5",
                                    "the translation changed x (it must fly)", "the translation changed (it may not be blank)",
                                    ", then start a new copy", "the folder  already exists: move it away (or rename it), then start a new copy"}) {
        EXPECT_FALSE(clone_step_detail_message(other)) << other;
    }
    // The note itself stays in "detail" and the code goes beside it. Parameters are left out when
    // there are none.
    const CloneStepView skipped{"copyingDocs", "skipped", "no docs directory"};
    EXPECT_EQ(to_json_text(clone_step_view_json(skipped)),
              R"({"id":"copyingDocs","status":"skipped","detail":"no docs directory","detailI18n":{"code":"server.clone.noDocsDirectory","fallback":"No docs folder"}})");
    // A text that was not recognised gets no "detailI18n" member at all.
    EXPECT_EQ(to_json_text(clone_step_view_json({"copyingDocs", "failed", "model timed out"})),
              R"({"id":"copyingDocs","status":"failed","detail":"model timed out"})");
}

TEST(CloneSteps, TextFormAndFailureMarking) {
    // A step without a detail is written without the member, not with a null.
    EXPECT_EQ(clone_steps_json({{"copyingDocs", "skipped", "no docs directory"}, {"preparing", "pending", {}}}),
              R"([{"id":"copyingDocs","status":"skipped","detail":"no docs directory"},{"id":"preparing","status":"pending"}])");
    // Reading is more lenient than writing: a null detail counts as absent, the unknown member "x"
    // is ignored, and ids and statuses are taken as they are.
    EXPECT_EQ(parse_clone_steps(R"([{"id":"a","status":"b","detail":null,"x":1}])").front().detail, std::nullopt);
    // The running step becomes failed and the pending one skipped, while finished steps keep
    // status and detail. "Running" with a capital is not the same status, so it is left alone.
    auto marked = mark_clone_steps_failed(
        R"([{"id":"preparing","status":"succeeded","detail":"d"},{"id":"copyingDocs","status":"running"},{"id":"x","status":"pending"},{"id":"y","status":"Running"}])");
    EXPECT_EQ(statuses(marked), (std::vector<std::string>{"succeeded", "failed", "skipped", "Running"}));
    EXPECT_EQ(marked.front().detail, "d");
    // With no reason given, the failed step has no detail.
    EXPECT_EQ(marked[1].detail, std::nullopt);
    // A reason takes the place of the progress note "0/3" on the step that was running; the
    // finished step keeps its own.
    marked = mark_clone_steps_failed(
        R"([{"id":"a","status":"succeeded","detail":"d"},{"id":"b","status":"running","detail":"0/3"}])",
        std::string("the translation changed content[0].props.id"));
    EXPECT_EQ(marked[0].detail, "d");
    EXPECT_EQ(marked[1].detail, "the translation changed content[0].props.id");
    // An empty list is valid and stays empty, whereas an object in place of the list is an error.
    EXPECT_TRUE(mark_clone_steps_failed("[]").empty());
    EXPECT_EQ(api_code([] { mark_clone_steps_failed("{}"); }), "internal.error");
}

TEST(CloneFolders, LanguageFolderSitsBesideTheSourceDocs) {
    // The folder for "zh-CN" is called "cn". Next to an existing language folder the new one is a
    // sibling; under plain docs, which have no such folder, it goes inside.
    EXPECT_EQ(language_docs_dir("/r/qorva-docs/cn", "en"), fs::path("/r/qorva-docs/en"));
    EXPECT_EQ(language_docs_dir("/r/qorva-docs/en", "zh-CN"), fs::path("/r/qorva-docs/cn"));
    EXPECT_EQ(language_docs_dir("/r/docs", "en"), fs::path("/r/docs/en"));
}

TEST(CloneFolders, CopySkipsLinksCacheAndRefreshWorkFoldersAndCensusSkipsHidden) {
    TempDir temp;
    // The source holds one file for each rule: plain files, an upper-case extension, the two kinds
    // of hidden work folder, a history folder and a link.
    const fs::path src = temp / "src";
    write_text_file(src / "README.md", "a");
    write_text_file(src / "chapters" / "1.md", "b");
    write_text_file(src / "chapters" / "2.MD", "c");
    write_text_file(src / ".cache" / "history" / "x.md", "d");
    write_text_file(src / ".screenshot-refresh-7" / "y.md", "e");
    write_text_file(src / "history" / "z.md", "f");
    fs::create_symlink(src / "README.md", src / "link.md");
    // The target exists already with one file of its own and one that the source has too, to show
    // that the copy merges into a folder.
    write_text_file(temp / "dst" / "kept.txt", "k");
    write_text_file(temp / "dst" / "README.md", "old");

    // The four are README.md, chapters/1.md, chapters/2.MD and history/z.md. The link is neither
    // copied nor followed.
    EXPECT_EQ(copy_dir_recursive(src, temp / "dst"), 4u);
    // A file of the same name is overwritten, while one that the source does not have stays.
    EXPECT_EQ(qorva::testing::read_text_file(temp / "dst" / "README.md"), "a");
    EXPECT_TRUE(fs::exists(temp / "dst" / "kept.txt"));
    EXPECT_FALSE(fs::exists(temp / "dst" / "link.md"));
    EXPECT_FALSE(fs::exists(temp / "dst" / ".cache"));
    EXPECT_FALSE(fs::exists(temp / "dst" / ".screenshot-refresh-7"));
    // "history" folders are copied but never counted or translated; nor is "2.MD".
    EXPECT_EQ(count_markdown_files(temp / "dst"), 2u);
    // A missing folder counts as no files, while copying from one throws.
    EXPECT_EQ(count_markdown_files(temp / "missing"), 0u);
    EXPECT_THROW(copy_dir_recursive(temp / "missing", temp / "dst2"), fs::filesystem_error);
    // The target folder is created before the source is read, so it is there even after the copy
    // failed.
    EXPECT_TRUE(fs::is_directory(temp / "dst2"));
}

}  // namespace
}  // namespace qorva
