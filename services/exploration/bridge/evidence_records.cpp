#include "services/exploration/bridge/evidence_records.hpp"

#include <functional>
#include <limits>

#include "core/sha256.hpp"

namespace qorva::exploration {
namespace {

[[noreturn]] void fail_evidence(const std::string& message, const std::string& member = {}) {
    throw JsonShapeError(message, member.empty() ? std::nullopt : std::optional<std::string>(member));
}

std::string read_text(const Json& value, const std::string& name) {
    if (!value.is_string()) fail_evidence("invalid type: " + describe_json_value(value) + ", expected a string", name);
    return value.get<std::string>();
}

bool read_bool(const Json& value, const std::string& name) {
    if (!value.is_boolean()) fail_evidence("invalid type: " + describe_json_value(value) + ", expected a boolean", name);
    return value.get<bool>();
}

std::uint64_t read_u64(const Json& value, const std::string& name) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    fail_evidence("invalid value: " + describe_json_value(value) + ", expected u64", name);
}

std::optional<std::string> read_optional_text(const Json& value, const std::string& name) {
    if (value.is_null()) return std::nullopt;
    return read_text(value, name);
}

// One member of a record: its name, whether it must be present, and how it is read.
struct Member {
    std::string name;
    bool required;
    std::function<void(const Json&)> read;
};

// Reads the object form (any order, others ignored) or the array form
// (exactly the members in declared order).
void read_record(const Json& value, std::string_view record, const std::vector<Member>& members) {
    if (value.is_array()) {
        if (value.size() != members.size()) {
            fail_evidence("invalid length " + std::to_string(value.size()) + ", expected struct " + std::string(record) + " with " +
                 std::to_string(members.size()) + " elements");
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (value[i].is_null() && members[i].required) fail_evidence("invalid type: null", members[i].name);
            if (!value[i].is_null()) members[i].read(value[i]);
        }
        return;
    }
    if (!value.is_object()) fail_evidence("invalid type: " + describe_json_value(value) + ", expected struct " + std::string(record));
    for (const auto& member : members) {
        const auto found = value.find(member.name);
        if (found == value.end() || found->is_null()) {
            if (member.required) fail_evidence("missing field `" + member.name + "`", member.name);
            continue;
        }
        member.read(*found);
    }
}

}  // namespace

std::string_view evidence_status_text(EvidenceStatus status) {
    switch (status) {
    case EvidenceStatus::complete: return "complete";
    case EvidenceStatus::partial: return "partial";
    case EvidenceStatus::missing: return "missing";
    }
    return "missing";
}

EvidenceStatus deserialize_evidence_status(const Json& value) {
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        name = value.begin().key();
    } else {
        fail_evidence("invalid type: " + describe_json_value(value) + ", expected string or map", "status");
    }
    for (const auto status : {EvidenceStatus::complete, EvidenceStatus::partial, EvidenceStatus::missing}) {
        if (name == evidence_status_text(status)) return status;
    }
    fail_evidence("unknown variant `" + name + "`, expected one of `complete`, `partial`, `missing`", "status");
}

Json snapshot_summary_json(const SnapshotSummary& r) {
    return Json{{"snapshotId", r.snapshot_id}, {"signature", r.signature}, {"summaryOnly", r.summary_only},
                {"url", r.url},  {"title", r.title},  {"totalElements", r.total_elements},
                {"truncated", r.truncated}};
}

Json decision_snapshot_json(const DecisionSnapshot& r) {
    Json out{{"snapshotId", r.snapshot_id}, {"profile", r.profile}, {"format", r.format},       {"snapshot", r.snapshot},
             {"url", r.url},                {"title", r.title},     {"totalNodes", r.total_nodes}, {"truncated", r.truncated}};
    if (r.unavailable_reason) out["unavailableReason"] = *r.unavailable_reason;
    return out;
}

Json evidence_summary_json(const EvidenceSummary& r) {
    Json out{{"status", evidence_status_text(r.status)}, {"beforeSnapshot", r.before_snapshot}};
    if (r.after_snapshot) out["afterSnapshot"] = *r.after_snapshot;
    if (r.before_screenshot) out["beforeScreenshot"] = *r.before_screenshot;
    if (r.after_screenshot) out["afterScreenshot"] = *r.after_screenshot;
    out["evidenceHash"] = r.evidence_hash;
    if (r.screenshot_error) out["screenshotError"] = *r.screenshot_error;
    return out;
}

std::string serialize_snapshot_summary(const SnapshotSummary& r) { return to_json_text(snapshot_summary_json(r)); }
std::string serialize_decision_snapshot(const DecisionSnapshot& r) { return to_json_text(decision_snapshot_json(r)); }
std::string serialize_evidence_summary(const EvidenceSummary& r) { return to_json_text(evidence_summary_json(r)); }

SnapshotSummary deserialize_snapshot_summary(const Json& value) {
    SnapshotSummary r;
    read_record(value, "SnapshotSummary",
                {{"snapshotId", true, [&](const Json& v) { r.snapshot_id = read_text(v, "snapshotId"); }},
                 {"signature", true, [&](const Json& v) { r.signature = read_text(v, "signature"); }},
                 {"summaryOnly", true, [&](const Json& v) { r.summary_only = read_bool(v, "summaryOnly"); }},
                 {"url", true, [&](const Json& v) { r.url = read_text(v, "url"); }},
                 {"title", true, [&](const Json& v) { r.title = read_text(v, "title"); }},
                 {"totalElements", true, [&](const Json& v) { r.total_elements = read_u64(v, "totalElements"); }},
                 {"truncated", true, [&](const Json& v) { r.truncated = read_bool(v, "truncated"); }}});
    return r;
}

DecisionSnapshot deserialize_decision_snapshot(const Json& value) {
    DecisionSnapshot r;
    read_record(value, "DecisionSnapshot",
                {{"snapshotId", true, [&](const Json& v) { r.snapshot_id = read_text(v, "snapshotId"); }},
                 {"profile", true, [&](const Json& v) { r.profile = read_text(v, "profile"); }},
                 {"format", true, [&](const Json& v) { r.format = read_text(v, "format"); }},
                 {"snapshot", true, [&](const Json& v) { r.snapshot = read_text(v, "snapshot"); }},
                 {"url", true, [&](const Json& v) { r.url = read_text(v, "url"); }},
                 {"title", true, [&](const Json& v) { r.title = read_text(v, "title"); }},
                 {"totalNodes", true, [&](const Json& v) { r.total_nodes = read_u64(v, "totalNodes"); }},
                 {"truncated", true, [&](const Json& v) { r.truncated = read_bool(v, "truncated"); }},
                 {"unavailableReason", false,
                  [&](const Json& v) { r.unavailable_reason = read_optional_text(v, "unavailableReason"); }}});
    return r;
}

EvidenceSummary deserialize_evidence_summary(const Json& value) {
    EvidenceSummary r;
    const auto optional = [](std::optional<std::string>& slot, const char* name) {
        return [&slot, name](const Json& v) { slot = read_optional_text(v, name); };
    };
    read_record(value, "EvidenceSummary",
                {{"status", true, [&](const Json& v) { r.status = deserialize_evidence_status(v); }},
                 {"beforeSnapshot", true, [&](const Json& v) { r.before_snapshot = read_text(v, "beforeSnapshot"); }},
                 {"afterSnapshot", false, optional(r.after_snapshot, "afterSnapshot")},
                 {"beforeScreenshot", false, optional(r.before_screenshot, "beforeScreenshot")},
                 {"afterScreenshot", false, optional(r.after_screenshot, "afterScreenshot")},
                 {"evidenceHash", true, [&](const Json& v) { r.evidence_hash = read_text(v, "evidenceHash"); }},
                 {"screenshotError", false, optional(r.screenshot_error, "screenshotError")}});
    return r;
}

EvidenceSummary compute_evidence_hash(std::int64_t number, std::string_view before_text,
                                      const std::optional<std::string>& after_text,
                                      const std::optional<StoredScreenshot>& before_shot,
                                      const std::optional<StoredScreenshot>& after_shot,
                                      const std::vector<std::string>& screenshot_errors) {
    std::string evidence = "before:" + std::string(before_text);
    if (after_text) evidence += "\nafter:" + *after_text;
    if (before_shot) evidence += "\nbefore-screenshot:" + before_shot->sha256;
    if (after_shot) evidence += "\nafter-screenshot:" + after_shot->sha256;

    EvidenceSummary summary;
    const int shots = (before_shot ? 1 : 0) + (after_shot ? 1 : 0);
    if (after_text) {
        summary.status = shots == 2 ? EvidenceStatus::complete : EvidenceStatus::partial;
    } else {
        summary.status = shots > 0 ? EvidenceStatus::partial : EvidenceStatus::missing;
    }
    summary.before_snapshot = "obs-" + std::to_string(number) + "-before";
    if (after_text) summary.after_snapshot = "obs-" + std::to_string(number) + "-after";
    if (before_shot) summary.before_screenshot = before_shot->relative_path;
    if (after_shot) summary.after_screenshot = after_shot->relative_path;
    summary.evidence_hash = "sha256:" + sha256_hex(evidence);
    if (!screenshot_errors.empty()) {
        std::string joined;
        for (const auto& error : screenshot_errors) {
            if (!joined.empty()) joined += "；";
            joined += error;
        }
        summary.screenshot_error = std::move(joined);
    }
    return summary;
}

}  // namespace qorva::exploration
