#include <gtest/gtest.h>

#include "server/app_state.hpp"
#include "services/products/docs_folders.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

AppState state_with_root(const fs::path& data_root) {
    AppState state;
    state.data_root = data_root;
    return state;
}

TEST(DocsFolders, ManagedFolderUsesTrimmedRootOrTheDataRoot) {
    const auto state = state_with_root("/data");
    EXPECT_EQ(managed_projects_dir(state, 12, std::nullopt), fs::path("/data/.qorva-projects/12"));
    EXPECT_EQ(managed_projects_dir(state, 12, std::string("  \t ")), fs::path("/data/.qorva-projects/12"));
    EXPECT_EQ(managed_projects_dir(state, 12, std::string(" /work/shop\n")), fs::path("/work/shop"));
}

TEST(DocsFolders, LanguageDocsFolderNeedsExactNames) {
    EXPECT_TRUE(is_language_docs_dir("/a/qorva-docs/en"));
    EXPECT_TRUE(is_language_docs_dir("/a/qorva-docs/cn/"));
    EXPECT_FALSE(is_language_docs_dir("/a/qorva-docs/EN"));
    EXPECT_FALSE(is_language_docs_dir("/a/Qorva-Docs/en"));
    EXPECT_FALSE(is_language_docs_dir("/a/notes/en"));
    EXPECT_FALSE(is_language_docs_dir("en"));
    EXPECT_FALSE(is_language_docs_dir(std::string("/a/qorva-docs/\xff")));
}

TEST(DocsFolders, DefaultDocsPath) {
    const auto state = state_with_root("/data");
    EXPECT_EQ(default_docs_path(state, 1, std::string("/work/shop"), "zh-CN"), fs::path("/work/shop/qorva-docs/cn"));
    EXPECT_EQ(default_docs_path(state, 12, std::nullopt, "en"), fs::path("/data/.qorva-projects/12/qorva-docs/en"));
    // A root that already is a language folder is written into directly.
    EXPECT_EQ(default_docs_path(state, 1, std::string("/work/shop/qorva-docs/en"), "zh-CN"),
              fs::path("/work/shop/qorva-docs/en"));
    EXPECT_EQ(default_docs_path(state, 1, std::string("/a/qorva-docs/EN"), "en"), fs::path("/a/qorva-docs/EN/qorva-docs/en"));
}

}  // namespace
}  // namespace qorva
