// An export's copy of a docs folder on a share that is slow but answers
// every call: the copy tells the folder's answers as it goes, so however
// long the whole copy takes, it is given up only when the folder goes
// quiet for its limit, never for being long.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "services/docs_export/render.hpp"
#include "services/products/folders/real_folders.hpp"
#include "support/linked_folders.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_export {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qorva::testing::TempDir;

TEST(SlowShareCopy, ACopyLongerThanTheQuietLimitThatAnswersAllAlongIsMade) {
    TempDir dir;
    fs::create_directories(dir / "share");
    qorva::testing::SlowFolder share(dir / "share");
    if (!share.available()) GTEST_SKIP() << "no FUSE here: " << share.why();
    std::map<std::string, std::string> expected = {
        {"README.md", "# Home"}, {"_sidebar.md", "* [Home](/)"}, {"chapters", "folder"}};
    share.write("docs/README.md", expected["README.md"]);
    share.write("docs/_sidebar.md", expected["_sidebar.md"]);
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "chapters/" + std::to_string(i) + ".md";
        expected[name] = "# Chapter " + std::to_string(i);
        share.write("docs/" + name, expected[name]);
    }
    // Each call takes a fifteenth of the quiet limit: the copy of seven
    // files (looks, an open and reads each) takes several quiet limits.
    constexpr auto kQuietLimit = 1500ms;
    share.answer_each_call_after(100ms);

    const auto started = std::chrono::steady_clock::now();
    std::string outcome = "done";
    try {
        copy_docs_source(dir / "share/docs", dir / "copy", FolderWait{.quiet_limit = kQuietLimit, .stopped = {}});
    } catch (const ApiError& error) {
        outcome = std::to_string(error.status()) + " " + error.code();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    share.answer_each_call_after(0ms);
    EXPECT_EQ(outcome, "done") << "after "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    if (outcome == "done") {
        EXPECT_EQ(qorva::testing::folder_tree(dir / "copy"), expected);
        EXPECT_GT(took, 2 * kQuietLimit) << "the copy was not longer than its quiet limit: it shows nothing";
    }
}

}  // namespace
}  // namespace qorva::docs_export
