// The copies each thread keeps of what the preview resolved and read, found
// again without a lock: a copy is handed out only for the very thing it was
// made for (the same docs folder, the same file with a stamp that vouches
// for its bytes), on whatever thread asks.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "services/docs_export/preview_cache.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_export {
namespace {

namespace fs = std::filesystem;

TEST(PreviewThreadCopies, AThreadIsHandedTheRootOfTheFolderItAsksForAndNoOther) {
    qorva::testing::TempDir dir;
    const fs::path first = dir.path() / "first";
    const fs::path second = dir.path() / "second";
    fs::create_directories(first);
    fs::create_directories(second);
    PreviewRoots roots;
    ASSERT_NE(roots.root(first), nullptr);
    ASSERT_NE(roots.root(second), nullptr);
    // Asked in turns on one thread, and on a thread of its own, each folder
    // is answered with its own root every time.
    const auto ask = [&] {
        for (int round = 0; round < 3; ++round) {
            for (const fs::path& folder : {first, second, second, first}) {
                const auto known = roots.known(folder);
                ASSERT_NE(known, nullptr) << folder;
                EXPECT_EQ(known->real, fs::canonical(folder)) << "asked for " << folder;
            }
        }
        EXPECT_EQ(roots.known(dir.path() / "never"), nullptr);
    };
    ask();
    std::thread other(ask);
    other.join();
}

TEST(PreviewThreadCopies, ATextWhoseStampIsNotSettledIsNeverTakenOnItsStampAlone) {
    PreviewTexts texts;
    // Two writes within one tick of the file clock: the same stamp, other bytes.
    const FileStamp stamp{1, 2, 3, 4, 5};
    const auto text = [&](const std::string& bytes, bool settled) {
        auto made = std::make_shared<PreviewText>();
        made->stamp = stamp;
        made->settled = settled;
        made->source = bytes;
        made->text = bytes;
        return std::shared_ptr<const PreviewText>(std::move(made));
    };
    const auto current = [&](const std::string& key) {
        const auto found = texts.find_current(key, stamp);
        return found ? found->text : std::string("nothing");
    };
    texts.store("unsettled", text("first write", false));
    EXPECT_EQ(current("unsettled"), "first write");
    texts.store("unsettled", text("second write", false));
    EXPECT_EQ(current("unsettled"), "second write") << "a copy made before the stamp settled was handed out";

    // A settled stamp vouches for the bytes: the copy is the stored text.
    texts.store("settled", text("settled text", true));
    EXPECT_EQ(current("settled"), "settled text");
    EXPECT_EQ(current("settled"), "settled text");
    EXPECT_EQ(current("unsettled"), "second write");
}

}  // namespace
}  // namespace qorva::docs_export
