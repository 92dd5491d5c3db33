/*
 * Checks how document paths are sorted into spec families and groups. One function picks a single
 * family for a whole list of paths, two predicates test one path, and classify_spec_source_path
 * takes a path with its family and returns the group it belongs to, with key, label, order and
 * change. The normalizers clean a path or reject it with nullopt. The tests are tables of input
 * and expected result, run in a loop with the path as the failure message, so a new rule is
 * usually pinned by adding a row.
 */
#include "project_folder/sdd_sources.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qorva {
namespace {

TEST(SpecSources, ClassifySpecPath) {
    struct Case {
        std::vector<std::string> paths;
        // nullopt means that no path in the list points to a known family.
        std::optional<SddKind> expected;
    };
    // The rows with two paths fix the precedence, which does not follow list order: OpenSpec beats
    // a changes/ folder listed before it, changes/ beats specs/, and specs/ beats
    // docs/superpowers. A specs folder under docs/superpowers still counts as Superpowers, while
    // tests/specs counts as SpecKit. Backslashes and capitals are accepted, as in
    // "Docs\\OpenSpec\\specs".
    const std::vector<Case> cases = {
        {{".tarvo/config.yaml"}, SddKind::Tarvo},
        {{"docs/tarvo/x.md"}, SddKind::Tarvo},
        {{"Docs\\OpenSpec\\specs\\a\\spec.md"}, SddKind::OpenSpec},
        {{"openspec"}, SddKind::OpenSpec},
        {{"changes/login/brief.md", "openspec/project.md"}, SddKind::OpenSpec},
        {{"changes/login/brief.md"}, SddKind::Tarvo},
        {{"specs/001/spec.md", "changes/login/brief.md"}, SddKind::Tarvo},
        {{"docs/superpowers/plans/x.md", "specs/001-a/spec.md"}, SddKind::SpecKit},
        {{"docs/superpowers/specs/x.md"}, SddKind::Superpowers},
        {{"tests/specs/a.ts"}, SddKind::SpecKit},
        {{".specify/memory.md"}, SddKind::SpecKit},
        {{"src/main.rs"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        // The empty list is one of the cases, and front() on an empty vector is undefined, hence
        // the check.
        EXPECT_EQ(classify_spec_path(c.paths), c.expected) << (c.paths.empty() ? "" : c.paths.front());
    }
}

TEST(SpecSources, ChangeAndDocumentPaths) {
    // A change folder may lie at the root or deeper. It counts through its brief.md or a spec.md
    // under specs/, and an archived change has its name one segment further down.
    for (const char* path : {"changes/a/brief.md", "x/changes/a/specs/b/spec.md", "changes/archive/a/brief.md"}) {
        EXPECT_TRUE(is_change_spec_path(path)) << path;
    }
    // Each row breaks one part of the pattern: an empty change name, another file name, "archive"
    // with no change name after it, no file at all, and a folder that merely ends in "changes".
    for (const char* path : {"changes//brief.md", "changes/a/specs/b/readme.md", "changes/archive/brief.md",
                             "changes/a", "xchanges/a/brief.md"}) {
        EXPECT_FALSE(is_change_spec_path(path)) << path;
    }
    // This wider test also takes any file under an openspec folder and ignores case, so
    // "Changes/A/Brief.md" passes.
    for (const char* path : {"OpenSpec/x.md", "docs/openspec/a", "docs/superpowers/plans/p.md", "Changes/A/Brief.md"}) {
        EXPECT_TRUE(is_spec_document_path(path)) << path;
    }
    // Being under docs/superpowers is not enough: the folder "other" is refused where "plans" is
    // accepted.
    for (const char* path : {"docs/superpowers/other/p.md", "README.md"}) {
        EXPECT_FALSE(is_spec_document_path(path)) << path;
    }
}

TEST(SpecSources, ClassifySpecSourcePath) {
    struct Case {
        const char* path;
        SddKind kind;
        const char* key;
        const char* label;
        SpecGroupKind group_kind;
        std::uint32_t order;
        // The key of the change the group hangs on, "baseline" when it belongs to no particular
        // change, and nullopt for plain documents, which have no change at all.
        std::optional<std::string> change_key;
    };
    // Keys are built from the change and, where there is one, the capability:
    // changes/add-login/specs/auth gives "change:add-login:auth", and proposal.md in the same
    // change gives "change:add-login". The family matters as much as the path:
    // docs/changes/x/brief.md is "change:x" for Tarvo but "baseline:spec" for SpecKit. Unlike
    // classify_spec_path, case counts here, so "OpenSpec/specs/auth/spec.md" falls back to the
    // plain baseline. Missing names get a stand-by such as "main", "spec" or "superpowers".
    const std::vector<Case> cases = {
        {"openspec/changes/add-login/specs/auth/spec.md", SddKind::OpenSpec, "change:add-login:auth", "auth",
         SpecGroupKind::Capability, 1, "add-login"},
        {"openspec/changes/add-login/proposal.md", SddKind::OpenSpec, "change:add-login", "变更需求",
         SpecGroupKind::Change, 2, "add-login"},
        {"openspec/changes/archive/2024-01-01-x/tasks.md", SddKind::OpenSpec, "change:2024-01-01-x", "变更需求",
         SpecGroupKind::Change, 2, "2024-01-01-x"},
        {"openspec/changes/archive/", SddKind::OpenSpec, "change:archive", "变更需求", SpecGroupKind::Change, 2,
         "archive"},
        {"openspec/changes/x/specs//./", SddKind::OpenSpec, "change:x", "变更需求", SpecGroupKind::Change, 2, "x"},
        {"openspec/specs/auth/spec.md", SddKind::OpenSpec, "baseline:auth", "auth", SpecGroupKind::Capability, 1,
         "baseline"},
        {"openspec/specs/", SddKind::OpenSpec, "baseline:main", "main", SpecGroupKind::Capability, 1, "baseline"},
        {"docs\\openspec\\specs\\pay\\spec.md", SddKind::Common, "baseline:pay", "pay", SpecGroupKind::Capability, 1,
         "baseline"},
        {"openspec/project.md", SddKind::Common, "baseline", "基线需求", SpecGroupKind::Baseline, 0, "baseline"},
        {"OpenSpec/specs/auth/spec.md", SddKind::OpenSpec, "baseline", "基线需求", SpecGroupKind::Baseline, 0,
         "baseline"},
        {"docs/changes/x/brief.md", SddKind::Tarvo, "change:x", "变更需求", SpecGroupKind::Change, 2, "x"},
        {"changes/archive/old/specs/a/spec.md", SddKind::Tarvo, "change:old:a", "a", SpecGroupKind::Capability, 1,
         "old"},
        {"docs/changes/x/brief.md", SddKind::SpecKit, "baseline:spec", "spec", SpecGroupKind::Feature, 1, "baseline"},
        {"docs/superpowers/specs/2024-05-01-login-design.md", SddKind::Superpowers, "baseline:2024-05-01-login-design",
         "2024-05-01-login-design", SpecGroupKind::Feature, 1, "baseline"},
        {"docs/superpowers/plans/notes.markdown", SddKind::Superpowers, "baseline:notes", "notes",
         SpecGroupKind::Feature, 1, "baseline"},
        {"docs/superpowers/.md", SddKind::Superpowers, "baseline:superpowers", "superpowers", SpecGroupKind::Feature,
         1, "baseline"},
        {"specs/001-a/spec.md", SddKind::Common, "baseline:001-a", "001-a", SpecGroupKind::Feature, 1, "baseline"},
        {"specs/", SddKind::SpecKit, "baseline:spec", "spec", SpecGroupKind::Feature, 1, "baseline"},
        {"notes.md", SddKind::Tarvo, "baseline", "基线需求", SpecGroupKind::Baseline, 0, "baseline"},
        {"notes.md", SddKind::Superpowers, "baseline:superpowers", "superpowers", SpecGroupKind::Feature, 1,
         "baseline"},
        {"README.md", SddKind::Common, "document", "文档", SpecGroupKind::Document, 3, std::nullopt},
    };
    for (const auto& c : cases) {
        const SpecSourceGroup group = classify_spec_source_path(c.path, c.kind);
        // Adds the path to the message of every check below, since the same five fields are
        // compared for each row.
        SCOPED_TRACE(c.path);
        EXPECT_EQ(group.key, c.key);
        EXPECT_EQ(group.label, c.label);
        EXPECT_EQ(group.kind, c.group_kind);
        EXPECT_EQ(group.order, c.order);
        // Compares only the key of the change, and turns a missing change into nullopt so that
        // document rows can be checked the same way.
        EXPECT_EQ(group.change ? std::optional<std::string>(group.change->key) : std::nullopt, c.change_key);
        // A capability must be set for exactly these two group kinds; Baseline, Change and
        // Document groups must leave it empty.
        const bool named = c.group_kind == SpecGroupKind::Capability || c.group_kind == SpecGroupKind::Feature;
        EXPECT_EQ(group.capability.has_value(), named);
    }
    const auto change = classify_spec_source_path("openspec/changes/add-login/specs/auth/spec.md", SddKind::OpenSpec);
    EXPECT_EQ(change.change, SpecChange::change("add-login"));
    EXPECT_EQ(change.change->kind_word(), "change");
    // This is the order of the change itself, where the baseline has 0; group.order is a separate
    // number that ranks kinds of groups.
    EXPECT_EQ(change.change->order, 1u);
    // The parentheses around the braced value are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ(SpecChange::baseline(), (SpecChange{"baseline", "基线", 0, false}));
}

TEST(SpecSources, NormalizeSpecPath) {
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    };
    // The first row goes through each cleaning step: outer spaces trimmed, "./" dropped,
    // backslashes turned, empty segments removed, giving "specs/a/b". Absolute paths, anything
    // with a colon, any ".." segment and paths with nothing left are rejected, even "a/../b",
    // which would stay inside its root.
    const std::vector<Case> cases = {
        {" ./specs\\a//b/ ", "specs/a/b"},
        {"a/./b", "a/b"},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"/etc", std::nullopt},
        {"\\etc", std::nullopt},
        {"C:/x", std::nullopt},
        {"a:b", std::nullopt},
        {"a/../b", std::nullopt},
        {".", std::nullopt},
        {"./", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_spec_path(c.input), c.expected) << c.input;
        // Both normalizers are held to the same table, so a change to one that alters a result
        // here must be made to the other too.
        EXPECT_EQ(normalize_local_source_path(c.input), c.expected) << c.input;
    }
}

}  // namespace
}  // namespace qorva
