/*
 * Checks how a product's root path, docs path and language are turned into folders, using literal
 * paths that the tests do not create. Managed folders fall back to the data root when no root is
 * given, and documentation goes in a language folder under qorva-docs. The same language folder
 * rule decides whether a root is extended or used as it stands, so a change to it also moves the
 * default paths.
 */
#include <gtest/gtest.h>

#include "core/app_state.hpp"
#include "services/products/folders/docs_folders.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

// Sets nothing but the data root, the one part of the state these path rules are given to work
// with here.
AppState state_with_root(const fs::path& data_root) {
    AppState state;
    state.data_root = data_root;
    return state;
}

TEST(DocsFolders, ManagedFolderUsesTrimmedRootOrTheDataRoot) {
    const auto state = state_with_root("/data");
    EXPECT_EQ(managed_projects_dir(state, 12, std::nullopt), fs::path("/data/.qorva-projects/12"));
    // A root of blanks counts as no root, so the fallback with the product id applies. A real root
    // is trimmed and used without the id, as the next check shows.
    EXPECT_EQ(managed_projects_dir(state, 12, std::string("  \t ")), fs::path("/data/.qorva-projects/12"));
    EXPECT_EQ(managed_projects_dir(state, 12, std::string(" /work/shop\n")), fs::path("/work/shop"));
}

TEST(DocsFolders, LanguageDocsFolderNeedsExactNames) {
    EXPECT_TRUE(is_language_docs_dir("/a/qorva-docs/en"));
    EXPECT_TRUE(is_language_docs_dir("/a/qorva-docs/cn/"));
    EXPECT_FALSE(is_language_docs_dir("/a/qorva-docs/EN"));
    EXPECT_FALSE(is_language_docs_dir("/a/Qorva-Docs/en"));
    EXPECT_FALSE(is_language_docs_dir("/a/notes/en"));
    // A bare "en" has no parent folder named qorva-docs, so the name alone is not enough.
    EXPECT_FALSE(is_language_docs_dir("en"));
    // The byte 0xFF is not valid UTF-8; such a name must give a plain false and not an exception.
    EXPECT_FALSE(is_language_docs_dir(std::string("/a/qorva-docs/\xff")));
}

TEST(DocsFolders, DefaultDocsPath) {
    const auto state = state_with_root("/data");
    EXPECT_EQ(default_docs_path(state, 1, std::string("/work/shop"), "zh-CN"), fs::path("/work/shop/qorva-docs/cn"));
    EXPECT_EQ(default_docs_path(state, 12, std::nullopt, "en"), fs::path("/data/.qorva-projects/12/qorva-docs/en"));
    // A root that already is a language folder is written into directly.
    EXPECT_EQ(default_docs_path(state, 1, std::string("/work/shop/qorva-docs/en"), "zh-CN"),
              fs::path("/work/shop/qorva-docs/en"));
    // EN is not an exact language name, so the root is treated as an ordinary folder and gets the
    // full qorva-docs/en suffix.
    EXPECT_EQ(default_docs_path(state, 1, std::string("/a/qorva-docs/EN"), "en"), fs::path("/a/qorva-docs/EN/qorva-docs/en"));
}

TEST(DocsFolders, LexicalNormalisation) {
    // A ".." with nothing left to remove is dropped, even in a relative path: "a/../../b" gives
    // "b", where the standard lexically_normal would keep "../b". Trailing slashes go too, so
    // equal folders compare equal.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/./b//c/", "/a/b/c"}, {"/a/b/../c", "/a/c"}, {"/../a", "/a"}, {"a/../../b", "b"},
        {"/A/B/..", "/A"},         {"/", "/"},          {"/a/qorva-docs/cn/../cn", "/a/qorva-docs/cn"},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(normalize_path_lexically(path), fs::path(normal)) << path;
}

TEST(DocsFolders, SharedQorvaDocsFolder) {
    const auto state = state_with_root("/data");
    const auto folder = [&](std::optional<std::string> root, std::optional<std::string> docs) {
        return new_product_docs_dir(state, 5, root, docs);
    };
    EXPECT_EQ(folder(std::nullopt, std::string("/a/qorva-docs/cn")), fs::path("/a/qorva-docs"));
    // The path is trimmed and normalised before its last name is examined: cn/../cn becomes cn,
    // and the result is its parent.
    EXPECT_EQ(folder(std::nullopt, std::string(" /a/qorva-docs/cn/../cn ")), fs::path("/a/qorva-docs"));
    // The docs path rule does not look at the parent's name.
    EXPECT_EQ(folder(std::nullopt, std::string("/a/notes/en")), fs::path("/a/notes"));
    EXPECT_EQ(folder(std::nullopt, std::string("/a/custom")), fs::path("/a/custom"));
    EXPECT_EQ(folder(std::nullopt, std::nullopt), std::nullopt);
    // Blank texts count as missing, so there is no folder to name and no fallback to the data
    // root.
    EXPECT_EQ(folder(std::string("  "), std::string(" ")), std::nullopt);
    EXPECT_EQ(folder(std::string("/work/shop"), std::nullopt), fs::path("/work/shop/qorva-docs"));
    // A root that is already a language folder yields its parent, not a second qorva-docs below
    // it.
    EXPECT_EQ(folder(std::string("/work/shop/qorva-docs/en/"), std::nullopt), fs::path("/work/shop/qorva-docs"));
}

}  // namespace
}  // namespace qorva
