/*
 * Converts the evidence records to JSON and back, and builds the summary that closes an action's
 * evidence. Writers leave unset optional members out, and readers take an absent member as unset,
 * so a record survives the round trip. The summary's status comes from which pieces exist, while
 * its hash covers the page texts and the digests of the stored pictures. The status names are
 * spelled in one function, which both the writer and the reader use.
 */
#include "services/exploration/bridge/evidence_records.hpp"

#include "core/sha256.hpp"

namespace qorva::exploration {
namespace {

// An optional text member, null or absent.
void read_optional(const RecordReader& reader, std::string_view name, std::optional<std::string>& slot) {
    slot = reader.optional<std::string>(name);
}

// Accepts a status as plain text or as an object with a single key whose value is null, so
// "partial" and {"partial": null} read the same. Any other shape is a type error, and a
// well-shaped but unlisted name is a shape error; both carry the path they were given.
EvidenceStatus read_status(const Json& value, const std::string& path) {
    std::string name;
    if (value.is_string()) {
        name = value.get<std::string>();
    } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
        name = value.begin().key();
    } else {
        detail::throw_type(path, value, "string or map");
    }
    // Comparing against the writer's own text keeps both directions in step. A new status must be
    // added to this list as well as to the switch, or it could be written but not read back.
    for (const auto status : {EvidenceStatus::complete, EvidenceStatus::partial, EvidenceStatus::missing}) {
        if (name == evidence_status_text(status)) return status;
    }
    detail::throw_shape(path, "unknown variant `" + name + "`, expected one of `complete`, `partial`, `missing`");
}

}  // namespace

std::string_view evidence_status_text(EvidenceStatus status) {
    switch (status) {
    case EvidenceStatus::complete: return "complete";
    case EvidenceStatus::partial: return "partial";
    case EvidenceStatus::missing: return "missing";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast; it then counts
    // as having no evidence.
    return "missing";
}

// A status read on its own has no enclosing record, so the path for error messages is fixed here.
EvidenceStatus deserialize_evidence_status(const Json& value) { return read_status(value, "status"); }

Json snapshot_summary_json(const SnapshotSummary& r) {
    return Json{{"snapshotId", r.snapshot_id}, {"signature", r.signature}, {"summaryOnly", r.summary_only},
                {"url", r.url},  {"title", r.title},  {"totalElements", r.total_elements},
                {"truncated", r.truncated}};
}

Json decision_snapshot_json(const DecisionSnapshot& r) {
    Json out{{"snapshotId", r.snapshot_id}, {"profile", r.profile}, {"format", r.format},       {"snapshot", r.snapshot},
             {"url", r.url},                {"title", r.title},     {"totalNodes", r.total_nodes}, {"truncated", r.truncated}};
    // The key appears only when there is a reason; it is never written as null.
    if (r.unavailable_reason) out["unavailableReason"] = *r.unavailable_reason;
    return out;
}

Json evidence_summary_json(const EvidenceSummary& r) {
    // The status, the before snapshot and the hash are always written, the other members only when
    // set. A consumer must therefore test for the key before reading it.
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

// Each record is an object, or the array of exactly its members in order.
SnapshotSummary deserialize_snapshot_summary(const Json& value) {
    const RecordReader reader(value, "SnapshotSummary",
                              {"snapshotId", "signature", "summaryOnly", "url", "title", "totalElements", "truncated"});
    SnapshotSummary r;
    r.snapshot_id = reader.required<std::string>("snapshotId");
    r.signature = reader.required<std::string>("signature");
    r.summary_only = reader.required<bool>("summaryOnly");
    r.url = reader.required<std::string>("url");
    r.title = reader.required<std::string>("title");
    r.total_elements = reader.required<std::uint64_t>("totalElements");
    r.truncated = reader.required<bool>("truncated");
    return r;
}

DecisionSnapshot deserialize_decision_snapshot(const Json& value) {
    // This list names the members and also fixes their positions for the array form, so reordering
    // it changes how arrays are read.
    const RecordReader reader(value, "DecisionSnapshot",
                              {"snapshotId", "profile", "format", "snapshot", "url", "title", "totalNodes", "truncated",
                               "unavailableReason"});
    DecisionSnapshot r;
    r.snapshot_id = reader.required<std::string>("snapshotId");
    r.profile = reader.required<std::string>("profile");
    r.format = reader.required<std::string>("format");
    r.snapshot = reader.required<std::string>("snapshot");
    r.url = reader.required<std::string>("url");
    r.title = reader.required<std::string>("title");
    r.total_nodes = reader.required<std::uint64_t>("totalNodes");
    r.truncated = reader.required<bool>("truncated");
    read_optional(reader, "unavailableReason", r.unavailable_reason);
    return r;
}

EvidenceSummary deserialize_evidence_summary(const Json& value) {
    const RecordReader reader(value, "EvidenceSummary",
                              {"status", "beforeSnapshot", "afterSnapshot", "beforeScreenshot", "afterScreenshot",
                               "evidenceHash", "screenshotError"});
    EvidenceSummary r;
    // The status goes through read_status, so both of its spellings are accepted inside a summary
    // too.
    r.status = reader.required_record("status", read_status);
    r.before_snapshot = reader.required<std::string>("beforeSnapshot");
    read_optional(reader, "afterSnapshot", r.after_snapshot);
    read_optional(reader, "beforeScreenshot", r.before_screenshot);
    read_optional(reader, "afterScreenshot", r.after_screenshot);
    r.evidence_hash = reader.required<std::string>("evidenceHash");
    read_optional(reader, "screenshotError", r.screenshot_error);
    return r;
}

// Builds the whole summary, not just the hash. The number only names the snapshots; the number,
// the picture paths and the error texts stay out of the hash, so the same content gives the same
// hash under another number.
EvidenceSummary compute_evidence_hash(std::int64_t number, std::string_view before_text,
                                      const std::optional<std::string>& after_text,
                                      const std::optional<StoredScreenshot>& before_shot,
                                      const std::optional<StoredScreenshot>& after_shot,
                                      const std::vector<std::string>& screenshot_errors) {
    // Each piece gets a label and absent pieces add nothing. With before text "A", after text "B"
    // and no pictures, the hashed text is "before:A", a line break, then "after:B". Changing a
    // label or the order changes every hash computed from then on.
    std::string evidence = "before:" + std::string(before_text);
    if (after_text) evidence += "\nafter:" + *after_text;
    if (before_shot) evidence += "\nbefore-screenshot:" + before_shot->sha256;
    if (after_shot) evidence += "\nafter-screenshot:" + after_shot->sha256;

    EvidenceSummary summary;
    const int shots = (before_shot ? 1 : 0) + (after_shot ? 1 : 0);
    // Complete needs the after text and both pictures. After text with one picture or none is
    // partial, as is any picture without after text. The before text is always given, so it does
    // not count: alone it still yields missing.
    if (after_text) {
        summary.status = shots == 2 ? EvidenceStatus::complete : EvidenceStatus::partial;
    } else {
        summary.status = shots > 0 ? EvidenceStatus::partial : EvidenceStatus::missing;
    }
    // Number 7 gives "obs-7-before"; the matching after name is set only when there is an after
    // text.
    summary.before_snapshot = "obs-" + std::to_string(number) + "-before";
    if (after_text) summary.after_snapshot = "obs-" + std::to_string(number) + "-after";
    if (before_shot) summary.before_screenshot = before_shot->relative_path;
    if (after_shot) summary.after_screenshot = after_shot->relative_path;
    summary.evidence_hash = "sha256:" + sha256_hex(evidence);
    // Errors are joined into one text and leave the status alone; a failed picture lowers it only
    // by being absent.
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
