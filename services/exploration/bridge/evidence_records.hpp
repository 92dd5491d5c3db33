// The short records that describe what the bridge saw around one action and
// what it kept: their compact JSON text, their strict readers (object or
// array form), and the evidence hash that ties them together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva::exploration {

struct SnapshotSummary {
    std::string snapshot_id;
    std::string signature;
    bool summary_only = true;
    std::string url;
    std::string title;
    std::uint64_t total_elements = 0;
    bool truncated = false;
    friend bool operator==(const SnapshotSummary&, const SnapshotSummary&) = default;
};

struct DecisionSnapshot {
    std::string snapshot_id;
    std::string profile = "decide";
    std::string format = "bounded-json";
    std::string snapshot;
    std::string url;
    std::string title;
    std::uint64_t total_nodes = 0;
    bool truncated = false;
    std::optional<std::string> unavailable_reason;
    friend bool operator==(const DecisionSnapshot&, const DecisionSnapshot&) = default;
};

enum class EvidenceStatus { complete, partial, missing };
std::string_view evidence_status_text(EvidenceStatus status);

struct EvidenceSummary {
    EvidenceStatus status = EvidenceStatus::missing;
    std::string before_snapshot;
    std::optional<std::string> after_snapshot;
    std::optional<std::string> before_screenshot;
    std::optional<std::string> after_screenshot;
    std::string evidence_hash;
    std::optional<std::string> screenshot_error;
    friend bool operator==(const EvidenceSummary&, const EvidenceSummary&) = default;
};

Json snapshot_summary_json(const SnapshotSummary& record);
Json decision_snapshot_json(const DecisionSnapshot& record);
Json evidence_summary_json(const EvidenceSummary& record);
std::string serialize_snapshot_summary(const SnapshotSummary& record);
std::string serialize_decision_snapshot(const DecisionSnapshot& record);
std::string serialize_evidence_summary(const EvidenceSummary& record);

// Throw JsonShapeError naming the member at fault.
SnapshotSummary deserialize_snapshot_summary(const Json& value);
DecisionSnapshot deserialize_decision_snapshot(const Json& value);
EvidenceSummary deserialize_evidence_summary(const Json& value);
EvidenceStatus deserialize_evidence_status(const Json& value);

// What a screenshot left behind once stored.
struct StoredScreenshot {
    std::optional<std::int64_t> asset_id;  // the evidence_asset row, when one was written
    std::string relative_path;             // "shots/<name>.png" below the session's evidence folder
    std::string sha256;
    bool redacted = false;
    std::string kind;  // "screenshot" or "diagnostic"
    bool recorded() const { return asset_id.has_value(); }
};

// `number` fills "obs-{}-before" and "obs-{}-after".
EvidenceSummary compute_evidence_hash(std::int64_t number, std::string_view before_text,
                                      const std::optional<std::string>& after_text,
                                      const std::optional<StoredScreenshot>& before_shot,
                                      const std::optional<StoredScreenshot>& after_shot,
                                      const std::vector<std::string>& screenshot_errors);

}  // namespace qorva::exploration
