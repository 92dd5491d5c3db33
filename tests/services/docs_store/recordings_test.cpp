/*
 * Writes recording manifests into a temp directory and reads them back, to pin both the folder
 * layout and the JSON text. The writer builds the bundle path from a number and a name, and must
 * refuse a bad name before it touches the disk. The reader works on text alone, so its rules are
 * tested on literals without files.
 */
#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/docs_store/recordings.hpp"
#include "support/test_support.hpp"

namespace qorva::docs_store {
namespace {

namespace fs = std::filesystem;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;

TEST(RecordingBundles, ManifestLivesInTheBundleFolder) {
    TempDir temp;
    EXPECT_EQ(recording_bundle_paths(temp.path(), 31, "rec-1"), temp / "evidence/31/recording/rec-1");

    write_recording_manifest(temp.path(), 31, "rec-1", {});
    // The exact text fixes the two-space indent, the empty lists on one line and the missing final
    // newline.
    EXPECT_EQ(read_text_file(temp / "evidence/31/recording/rec-1/recording.json"),
              "{\n  \"events\": [],\n  \"evidence\": []\n}");

    RecordingManifest manifest;
    manifest.events.push_back({1, "click", 250, Json::parse(R"({"selector": "#save", "b": [1, null]})")});
    manifest.evidence.push_back({"shots/1.png", 2048, std::nullopt});
    manifest.evidence.push_back({"shots/2.png", 10, 1});
    write_recording_manifest(temp.path(), 31, "rec-1", manifest);
    const auto text = read_text_file(temp / "evidence/31/recording/rec-1/recording.json");
    // An absent event sequence is written as null, not left out. The second write also replaced
    // the empty manifest from above.
    EXPECT_NE(text.find("\"eventSequence\": null"), std::string::npos);
    EXPECT_FALSE(text.ends_with("\n"));
    EXPECT_EQ(recording_manifest_from_text(text), manifest);
}

TEST(RecordingBundles, NamesOutsideOneSegmentAreRefused) {
    TempDir temp;
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "/abs"}) {
        try {
            write_recording_manifest(temp.path(), 1, bad, {});
            ADD_FAILURE() << bad;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(error.code(), "recording.invalidPath");
        }
    }
    // The name is checked before any folder is created, so a refusal leaves nothing behind.
    EXPECT_FALSE(fs::exists(temp / "evidence"));
}

TEST(RecordingBundles, ManifestReading) {
    // A missing list reads as empty, whereas an explicit null list is refused below.
    EXPECT_EQ(recording_manifest_from_text("{}"), RecordingManifest{});
    EXPECT_EQ(recording_manifest_from_text(R"({"events": [{"sequence": 1, "kind": "k", "relativeMs": 0, "payload": null}]})")
                  .events.size(),
              1u);
    // One broken rule per text: no kind, no payload member (a null payload is fine), negative
    // bytes, a repeated member, a null list.
    for (const char* bad : {
             R"({"events": [{"sequence": 1, "relativeMs": 0, "payload": {}}]})",
             R"({"events": [{"sequence": 1, "kind": "k", "relativeMs": 0}]})",
             R"({"evidence": [{"relativePath": "a", "bytes": -1}]})",
             R"({"evidence": [], "evidence": []})",
             R"({"events": null})",
         }) {
        EXPECT_ANY_THROW(recording_manifest_from_text(bad)) << bad;
    }
}

}  // namespace
}  // namespace qorva::docs_store
