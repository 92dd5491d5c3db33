/*
 * Checks which paths check_project_root accepts as a project folder, by comparing the code of the
 * ApiError it throws, or "ok" when it returns, for each kind of path.
 */
#include "services/agent/project_root.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "support/test_support.hpp"

namespace qorva::agent {
namespace {

namespace fs = std::filesystem;
using qorva::testing::EnvGuard;
using qorva::testing::TempDir;

TEST(ProjectRoot, MustBeAnOrdinaryFolder) {
    TempDir dir;
    fs::create_directories(dir / "data/sub");
    fs::create_directories(dir / "home");
    qorva::testing::write_text_file(dir / "file.txt", "x");
    // The target is an existing folder, so the refusal below is not about a missing or wrong kind
    // of file.
    fs::create_directory_symlink(dir / "data", dir / "link");
    EnvGuard home("HOME", (dir / "home").string());
    auto code = [&](const fs::path& root) {
        try {
            check_project_root(dir / "data", root);
        } catch (const ApiError& error) {
            return error.code();
        }
        return std::string("ok");
    };
    EXPECT_EQ(code(dir / "missing"), "exploration.projectRootMissing");
    EXPECT_EQ(code(dir / "file.txt"), "exploration.projectRootNotDirectory");
    EXPECT_EQ(code(dir / "link"), "exploration.projectRootUnsafe");
    EXPECT_EQ(code(dir / "data/sub/.."), "exploration.projectRootUnsafe");
    EXPECT_EQ(code("/"), "exploration.projectRootUnsafe");
    EXPECT_EQ(code(dir / "home"), "exploration.projectRootUnsafe");
    EXPECT_EQ(code(dir / "data/sub"), "ok");
    {
        // The home folder is recognised through HOME: with the variable unset, the very path
        // refused above is accepted.
        EnvGuard unset("HOME", std::nullopt);
        EXPECT_EQ(code(dir / "home"), "ok");
    }
}

}  // namespace
}  // namespace qorva::agent
