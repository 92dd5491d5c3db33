/*
 * Lays out small trees of files in a temporary folder and checks which path find_chrome picks for
 * a given ChromeSearch. Tests set just the search fields they are about and leave the others
 * empty, so a browser installed on the machine cannot change the answer. The last test goes
 * through detect_chrome and system_chrome_search, which fill the search from the configuration and
 * the environment.
 */
#include "browser/chrome.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "config/config.hpp"
#include "core/json.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using qorva::testing::EnvGuard;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

namespace qorva {
namespace {

class ChromeLookup : public ::testing::Test {
protected:
    TempDir dir;
    fs::path managed() const { return dir / "work/tools/chrome-for-testing"; }

    ChromeSearch search() const {
        ChromeSearch s;
        s.workdir = dir / "work";
        return s;
    }
    // Turns an empty result into "none", so a failed expectation prints the path that was found.
    static std::string found(const ChromeSearch& s) {
        auto path = find_chrome(s);
        return path ? path->string() : "none";
    }
};

TEST_F(ChromeLookup, ConfiguredProgramMustBeAFile) {
    write_text_file(dir / "my-chrome", "");
    write_text_file(managed() / "chrome", "");
    ChromeSearch s = search();
    s.chrome_path = dir / "my-chrome";
    EXPECT_EQ(found(s), (dir / "my-chrome").string());
    // A folder and a missing path are both passed over without an error, and the lookup goes on to
    // the managed copy.
    for (const fs::path& passed_over : {dir.path(), dir / "missing"}) {
        s.chrome_path = passed_over;
        EXPECT_EQ(found(s), (managed() / "chrome").string());
    }
}

TEST_F(ChromeLookup, ManagedCopyOrder) {
    // b is written before a, so creation order cannot explain why a wins.
    write_text_file(managed() / "b/chrome.exe", "");
    write_text_file(managed() / "a/chrome.exe", "");
    EXPECT_EQ(found(search()), (managed() / "a/chrome.exe").string());
    write_text_file(managed() / "chrome", "");
    EXPECT_EQ(found(search()), (managed() / "chrome").string());
}

// Case counts, and chromium, accepted in a PATH folder below, is no name for a managed copy.
TEST_F(ChromeLookup, ManagedNamesAreExact) {
    write_text_file(managed() / "Chrome.exe", "");
    write_text_file(managed() / "x/chromium", "");
    fs::create_directories(managed() / "y/chrome");  // a folder, not a program
    EXPECT_EQ(found(search()), "none");
    write_text_file(managed() / "z/Google Chrome for Testing", "");
    EXPECT_EQ(found(search()), (managed() / "z/Google Chrome for Testing").string());
}

TEST_F(ChromeLookup, ManagedDepthLimit) {
    fs::path eight = managed();
    for (int i = 0; i < 8; ++i) eight /= "d";
    write_text_file(eight / "chrome", "");
    EXPECT_EQ(found(search()), (eight / "chrome").string());
    // The copy eight folders down has to go first, or it would still be found and hide that nine
    // folders is too deep.
    fs::remove(eight / "chrome");
    write_text_file(eight / "d/chrome", "");
    EXPECT_EQ(found(search()), "none");
}

TEST_F(ChromeLookup, SystemLocationsAndPath) {
    ChromeSearch s;
    write_text_file(dir / "bin1/chromium", "");
    write_text_file(dir / "bin2/google-chrome-stable", "");
    fs::create_directories(dir / "bin0/google-chrome");  // folders are passed over
    // bin1 stands before bin2, yet google-chrome-stable in bin2 wins because its name is tried
    // before chromium.
    s.path_env = (dir / "bin0").string() + ":" + (dir / "bin1").string() + ":" + (dir / "bin2").string();
    // Names are tried first, folders second.
    EXPECT_EQ(found(s), (dir / "bin2/google-chrome-stable").string());
    // PATH is still set here, so chromium winning now shows that these locations come ahead of it.
    s.locations_before_path = {dir / "missing", dir / "bin1/chromium"};
    EXPECT_EQ(found(s), (dir / "bin1/chromium").string());

    ChromeSearch after;
    after.locations_after_path = {dir / "missing", dir / "bin2/google-chrome-stable"};
    EXPECT_EQ(found(after), (dir / "bin2/google-chrome-stable").string());
    EXPECT_EQ(found(ChromeSearch{}), "none");
}

TEST_F(ChromeLookup, DeviceRecord) {
    EXPECT_EQ(to_json_text(to_json(DeviceInfo{})),
              R"({"id":"chrome","platform":"chrome","label":"Google Chrome / Chromium","available":false,"path":null})");

    AppConfig config;
    config.workdir = dir / "work";
    write_text_file(managed() / "chrome", "");
    const DeviceInfo device = detect_chrome(&config);
    EXPECT_TRUE(device.available);
    EXPECT_EQ(device.path, (managed() / "chrome").string());

    // The folder does not exist; PATH is expected in the search unchanged, not checked at this
    // stage.
    EnvGuard path("PATH", (dir / "nothing").string());
    const ChromeSearch without_config = system_chrome_search(nullptr);
    EXPECT_FALSE(without_config.workdir);
    EXPECT_FALSE(without_config.chrome_path);
    EXPECT_EQ(without_config.path_env, (dir / "nothing").string());
}

}  // namespace
}  // namespace qorva
