#include "core/private_folder.hpp"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

// The folder holds agent answers and schemas: nobody else may read it, and it
// must not outlive its run even when files were left in it.
TEST(PrivateTempFolder, IsPrivateAndGoneWithEverythingInItAfterItsScope) {
    fs::path kept;
    {
        const PrivateTempFolder folder("qorva-test-");
        kept = folder.path();
        struct stat info {};
        ASSERT_EQ(::stat(kept.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        EXPECT_EQ(kept.filename().string().rfind("qorva-test-", 0), 0u);
        fs::create_directories(kept / "nested");
        std::ofstream(kept / "nested" / "answer.json") << "{}";
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(PrivateTempFolder, AFolderThatCannotBeMadeIsAnInternalErrorOrAReason) {
    const char* saved = std::getenv("TMPDIR");
    const std::string saved_value = saved ? saved : "";
    ::setenv("TMPDIR", "/nonexistent-qorva-folder/below", 1);
    std::string why;
    EXPECT_EQ(PrivateTempFolder::make("x-", why), nullptr);
    EXPECT_NE(why.find("temporary folder"), std::string::npos);
    try {
        PrivateTempFolder folder("x-");
        ADD_FAILURE() << "made " << folder.path();
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 500);
    }
    if (saved) ::setenv("TMPDIR", saved_value.c_str(), 1); else ::unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qorva
