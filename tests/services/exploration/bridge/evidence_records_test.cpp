// The snapshot and evidence records: compact text, strict reading back in
// object and array form, and the evidence hash with its status.
#include <gtest/gtest.h>

#include <functional>

#include "services/exploration/bridge/evidence_records.hpp"
#include "core/sha256.hpp"
#include "support/fault_text.hpp"

namespace qorva::exploration {
namespace {

TEST(EvidenceRecords, WriteAndReadBack) {
    DecisionSnapshot with_reason{"obs-1-after", "decide", "aria-yaml", "- button \"A\"", "https://a.test/", "A", 3, false, ""};
    EXPECT_EQ(serialize_decision_snapshot(with_reason),
              R"({"snapshotId":"obs-1-after","profile":"decide","format":"aria-yaml","snapshot":"- button \"A\"",)"
              R"("url":"https://a.test/","title":"A","totalNodes":3,"truncated":false,"unavailableReason":""})");
    DecisionSnapshot without = with_reason;
    without.unavailable_reason.reset();
    EXPECT_EQ(serialize_decision_snapshot(without).find("unavailableReason"), std::string::npos);
    EXPECT_EQ(deserialize_decision_snapshot(Json::parse(serialize_decision_snapshot(with_reason))), with_reason);
    EXPECT_EQ(deserialize_decision_snapshot(Json::parse(serialize_decision_snapshot(without))), without);

    const SnapshotSummary summary{"obs-1-before", "sig", true, "https://a.test/", "A", 3, false};
    EXPECT_EQ(deserialize_snapshot_summary(Json::parse(serialize_snapshot_summary(summary))), summary);
    EXPECT_EQ(deserialize_snapshot_summary(Json::parse(R"(["obs-1-before","sig",true,"https://a.test/","A",3,false])")),
              summary);

    EvidenceSummary minimal;
    minimal.status = EvidenceStatus::missing;
    minimal.before_snapshot = "obs-1-before";
    minimal.evidence_hash = "sha256:00";
    EXPECT_EQ(serialize_evidence_summary(minimal),
              R"({"status":"missing","beforeSnapshot":"obs-1-before","evidenceHash":"sha256:00"})");
    EXPECT_EQ(deserialize_evidence_summary(Json::parse(serialize_evidence_summary(minimal))), minimal);
    const auto boxed = deserialize_evidence_summary(
        Json::parse(R"({"status":{"partial":null},"beforeSnapshot":"b","evidenceHash":"h","afterSnapshot":null})"));
    EXPECT_EQ(boxed.status, EvidenceStatus::partial);
    EXPECT_FALSE(boxed.after_snapshot);
}

TEST(EvidenceRecords, RefusesWhatDoesNotFit) {
    struct Case {
        std::string text;
        std::function<void(const Json&)> read;
        std::string error;
    };
    const auto evidence = [](const Json& v) { deserialize_evidence_summary(v); };
    const auto summary = [](const Json& v) { deserialize_snapshot_summary(v); };
    const auto decision = [](const Json& v) { deserialize_decision_snapshot(v); };
    const std::vector<Case> cases{
        {R"({"status":"Complete","beforeSnapshot":"b","evidenceHash":"h"})", evidence,
         "status: unknown variant `Complete`, expected one of `complete`, `partial`, `missing`"},
        {R"({"status":{"partial":1},"beforeSnapshot":"b","evidenceHash":"h"})", evidence,
         "status: invalid type: map, expected string or map"},
        {R"({"status":"missing","evidenceHash":"h"})", evidence, "missing field `beforeSnapshot`"},
        {R"(["missing","b",null,null,null,"h"])", evidence,
         "invalid length 6, expected struct EvidenceSummary with 7 elements"},
        {R"({"snapshotId":"s","signature":"g","url":"u","title":"t","totalElements":1,"truncated":false})", summary,
         "missing field `summaryOnly`"},
        {R"(["s","g",true,"u","t",3])", summary, "invalid length 6, expected struct SnapshotSummary with 7 elements"},
        {R"(["s",null,true,"u","t",3,false])", summary, "missing field `signature`"},
        {R"(["s","g",true,"u","t",3,false,1])", summary,
         "invalid length 8, expected struct SnapshotSummary with 7 elements"},
        {R"({"snapshotId":"s","profile":"p","format":"f","snapshot":"","url":"u","title":"t","totalNodes":-1,"truncated":false})",
         decision, "totalNodes: invalid value: integer `-1`, expected u64"},
        {R"({"snapshotId":"s","profile":"p","format":"f","snapshot":"","url":"u","title":"t","totalNodes":1.5,"truncated":false})",
         decision, "totalNodes: invalid type: floating point `1.5`, expected u64"},
        {R"("text")", summary, R"(invalid type: string "text", expected struct SnapshotSummary)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qorva::testing::fault_text<JsonShapeError>([&] { c.read(Json::parse(c.text)); }), c.error) << c.text;
    }
    // Extra members are read over.
    EXPECT_NO_THROW(deserialize_snapshot_summary(Json::parse(
        R"({"snapshotId":"s","signature":"g","summaryOnly":true,"url":"u","title":"t","totalElements":1,"truncated":false,"nodeCount":9})")));
}

TEST(EvidenceHash, LinesAndStatusFollowWhatWasKept) {
    StoredScreenshot before{1, "shots/before-1.png", "aa", true, "screenshot"};
    StoredScreenshot after{2, "shots/after-1.png", "bb", true, "screenshot"};
    struct Case {
        std::optional<std::string> after_text;
        bool before_shot;
        bool after_shot;
        std::string text;
        EvidenceStatus status;
    };
    const std::vector<Case> cases{
        {std::nullopt, false, false, "before:s1", EvidenceStatus::missing},
        {"s2", false, false, "before:s1\nafter:s2", EvidenceStatus::partial},
        {"s2", true, true, "before:s1\nafter:s2\nbefore-screenshot:aa\nafter-screenshot:bb", EvidenceStatus::complete},
        {std::nullopt, false, true, "before:s1\nafter-screenshot:bb", EvidenceStatus::partial},
    };
    for (const auto& c : cases) {
        const auto summary = compute_evidence_hash(4, "s1", c.after_text, c.before_shot ? std::optional(before) : std::nullopt,
                                                   c.after_shot ? std::optional(after) : std::nullopt, {});
        EXPECT_EQ(summary.evidence_hash, "sha256:" + sha256_hex(c.text)) << c.text;
        EXPECT_EQ(summary.status, c.status) << c.text;
        EXPECT_EQ(summary.before_snapshot, "obs-4-before");
        EXPECT_EQ(summary.after_snapshot.has_value(), c.after_text.has_value());
        EXPECT_FALSE(summary.screenshot_error);
    }
    const auto failed = compute_evidence_hash(5, "s", std::nullopt, std::nullopt, after, {"one", "two"});
    EXPECT_EQ(failed.screenshot_error, "one；two");
    EXPECT_EQ(failed.after_screenshot, "shots/after-1.png");
}

}  // namespace
}  // namespace qorva::exploration
