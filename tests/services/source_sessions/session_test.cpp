// Session helpers, the session store, and the start's layout rules.
#include <gtest/gtest.h>


#include "context_support.hpp"
#include "services/source_sessions/session_store.hpp"
#include "services/source_sessions/start.hpp"
#include "core/text.hpp"
#include "support/test_support.hpp"

namespace qorva::source_sessions {
namespace {

// Exercises context sessions as plain values, the store that holds them, and the functions that
// pick a spec kind, a scope and an id at the start. The helper below builds a session around a
// local reader for /nowhere, and the tests that use it look only at session fields and store
// bookkeeping. Store tests lead one store through an ordered series of inserts, lookups and clock
// steps, so their statements can't be reordered. The start tests are mostly tables of inputs and
// expected answers.
ContextSession session_with_id(const std::string& id) {
    return ContextSession{.id = id, .spec_source = SpecSource(SpecSourceKind::SpecKit, LocalSpecReader{"/nowhere"})};
}

TEST(ContextSessionHelpers, ViewOfANewSession) {
    auto session = session_with_id("ctx_1");
    session.product_id = 7;
    session.scope = "specs";
    EXPECT_EQ(context_session_view(session).dump(),
              R"({"id":"ctx_1","productId":7,"sourceKind":"tarvo","scope":"specs",)"
              R"("budget":{"usedChars":0,"remainingChars":8000,"maxChars":8000},"rounds":0,"gaps":[],"coverage":[]})");
    // Use above the 8000 maximum must show 0 left, not -1000 or a wrapped unsigned number.
    session.used_chars = 9000;
    EXPECT_EQ(context_session_view(session)["budget"]["remainingChars"], 0);
}

TEST(ContextSessionHelpers, GapsKeepTheirFirstMessageInCodeOrder) {
    auto session = session_with_id("ctx_1");
    // z.code goes in first and twice. The list still begins with a.code, because gaps come out
    // sorted by code, and the repeat leaves "first" in place.
    add_session_gap(session, "z.code", "first");
    add_session_gap(session, "a.code", "a");
    add_session_gap(session, "z.code", "second");
    EXPECT_EQ(gap_list(session.gaps).dump(),
              R"([{"key":"a.code","reason":"a"},{"key":"z.code","reason":"first"}])");
}

TEST(ContextSessionHelpers, CountsAndClasses) {
    EXPECT_EQ(text::truncate_with_ellipsis("abcde", 5), "abcde");
    // The limit counts characters, not bytes, and the ellipsis comes on top of it: three of the
    // five are kept and the result is four long.
    EXPECT_EQ(text::truncate_with_ellipsis("中文字符串", 3), "中文字…");
    EXPECT_EQ(text::truncate_with_ellipsis("x", 0), "…");
    // The count is taken on the serialized text, so é is one character between two quotes, 3 in
    // all, though it takes two bytes in UTF-8.
    EXPECT_EQ(json_char_count(SortedJson("é")), 3u);
    EXPECT_EQ(json_char_count(SortedJson{{"b", 1}, {"a", "中"}}), 15u);  // {"a":"中","b":1}

    // The first row shows that letter case is ignored and that a spec below a change folder is a
    // delta, while the same file name under a plain specs folder is a spec. myplan.md gives plan,
    // so the keyword need not be the whole name. Other names and the empty path fall back to
    // document.
    const std::vector<std::pair<std::string, std::string>> classes = {
        {"OpenSpec/Changes/add-login/specs/auth/SPEC.md", "delta"},
        {"specs/auth/spec.md", "spec"},
        {"docs/myplan.md", "plan"},
        {"README", "document"},
        {"x/tasks.md", "tasks"},
        {"x/design.md", "design"},
        {"x/proposal.md", "proposal"},
        {"x/research.md", "research"},
        {"x/notes.md", "document"},
        {"", "document"},
    };
    for (const auto& [path, expected] : classes) EXPECT_EQ(spec_document_class(path), expected) << path;
}

TEST(ContextSessionStore, LooksUpExactIdsAndDeletes) {
    ContextSessionStore store;
    store.insert(session_with_id("ctx_abc"));
    EXPECT_TRUE(store.with_session("ctx_abc", [](ContextSession& s) { return s.id; }).has_value());
    EXPECT_FALSE(store.with_session("CTX_ABC", [](ContextSession& s) { return s.id; }).has_value());
    EXPECT_TRUE(store.erase("ctx_abc"));
    EXPECT_FALSE(store.erase("ctx_abc"));
    EXPECT_FALSE(store.with_session("ctx_abc", [](ContextSession& s) { return s.id; }).has_value());
}

TEST(ContextSessionStore, IdleSessionsExpireAndTheCapDropsTheLeastRecentlyUsed) {
    auto now = ContextSessionStore::Clock::time_point{};
    // The store reads time through this function, which captures now by reference, so adding
    // minutes to now ages the sessions without sleeping. now is declared first so that it outlives
    // the store.
    ContextSessionStore store({.idle = std::chrono::minutes(60), .max_sessions = 2}, [&] { return now; });
    store.insert(session_with_id("a"));
    now += std::chrono::minutes(10);
    store.insert(session_with_id("b"));
    now += std::chrono::minutes(10);
    store.with_session("a", [](ContextSession&) { return 0; });  // a is now the more recently used
    // At minute 20 the store is full: a was used at 20, b at 10. Inserting c drops b, although a
    // was inserted earlier.
    store.insert(session_with_id("c"));
    EXPECT_EQ(store.size(), 2u);
    EXPECT_FALSE(store.with_session("b", [](ContextSession&) { return 0; }).has_value());

    now += std::chrono::minutes(59);
    // At minute 79, c has been idle for 59 minutes, just under the limit. This lookup also renews
    // it; without that, c would expire together with a below.
    EXPECT_TRUE(store.with_session("c", [](ContextSession&) { return 0; }).has_value());
    now += std::chrono::minutes(2);  // a idle for 61 minutes, c for 2
    EXPECT_FALSE(store.with_session("a", [](ContextSession&) { return 0; }).has_value());
    EXPECT_TRUE(store.with_session("c", [](ContextSession&) { return 0; }).has_value());
}

TEST(ContextSessionStart, DetectsTheKind) {
    const std::vector<std::string> none;
    // A word that holds both tarvo and openspec gives Tarvo, so the order of the checks matters.
    // With an empty word the paths decide.
    const std::vector<std::tuple<std::string, std::vector<std::string>, std::optional<SpecSourceKind>>> cases = {
        {"OpenSpec", none, SpecSourceKind::OpenSpec},
        {"my-tarvo-openspec", none, SpecSourceKind::Tarvo},
        {"Spec-Kit", none, SpecSourceKind::SpecKit},
        {"superpowers", {"docs/superpowers/specs/a.md"}, std::nullopt},
        {"common", {"docs/superpowers/plans/a.md"}, std::nullopt},
        {"", {"features/login/spec.md"}, SpecSourceKind::SpecKit},
        {"", {"app/features/x.md"}, SpecSourceKind::SpecKit},
        {"", {"openspec/specs/auth/spec.md"}, SpecSourceKind::OpenSpec},
        {"", none, std::nullopt},
    };
    for (const auto& [word, paths, expected] : cases) EXPECT_EQ(detect_spec_source_kind(word, paths), expected) << word;
}

TEST(ContextSessionStart, DefaultScopes) {
    using K = SpecSourceKind;
    // One feature folder becomes the scope, while 001-a and 002-b together widen it to specs. For
    // OpenSpec, a single change wins over a spec folder, but with changes a and b the one spec
    // folder, auth, is taken. A bare archive path names no change and falls back to openspec.
    const std::vector<std::tuple<K, std::vector<std::string>, std::string>> cases = {
        {K::SpecKit, {"features/login/spec.md"}, "features/login"},
        {K::SpecKit, {"specs/001-a/spec.md", "specs/002-b/plan.md"}, "specs"},
        {K::SpecKit, {"docs/specs/001-login/spec.md", "specs/001-login/plan.md"}, "specs/001-login"},
        {K::OpenSpec, {"openspec/changes/add-login/proposal.md", "openspec/specs/auth/spec.md"},
         "openspec/changes/add-login"},
        {K::OpenSpec, {"openspec/changes/a/tasks.md", "openspec/changes/b/tasks.md", "openspec/specs/auth/spec.md"},
         "openspec/specs/auth"},
        {K::OpenSpec, {"openspec/changes/archive/2024-05-01-x/tasks.md"}, "openspec/changes/archive/2024-05-01-x"},
        {K::OpenSpec, {"openspec/changes/archive"}, "openspec"},
        {K::Tarvo, {}, "docs/tarvo"},
        {K::Tarvo, {"../x/changes/y/z.md"}, "docs/tarvo"},  // unsafe paths are left out
    };
    for (const auto& [kind, paths, expected] : cases) {
        EXPECT_EQ(default_context_scope(kind, paths), expected) << (paths.empty() ? "" : paths[0]);
    }
}

TEST(ContextSessionStart, AllowedScopesAndIds) {
    for (const char* scope : {"specs", "specs/001-a", "features", "openspec/changes/x", "docs/openspec", "docs/tarvo",
                              "docs/superpowers/a"}) {
        EXPECT_TRUE(is_allowed_context_scope(scope)) << scope;
    }
    // Matching is case-sensitive and goes by whole path segments: specs-old only shares leading
    // letters with specs. docs is the parent of allowed roots but isn't allowed itself.
    for (const char* scope : {"src", "Specs/001", "specs-old", "docs", "docs/tarvo-x", ""}) {
        EXPECT_FALSE(is_allowed_context_scope(scope)) << scope;
    }
    const auto first = new_context_session_id();
    EXPECT_TRUE(testing::is_context_session_id(first)) << first;
    EXPECT_NE(first, new_context_session_id());
}

}  // namespace
}  // namespace qorva::source_sessions
