// Recording bundles: the manifest and evidence files of a manual browser
// recording, at <data root>/evidence/<session id>/recording/<name>/.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qorva::docs_store {

struct ManifestEvent {
    std::int64_t sequence = 0;
    std::string kind;
    std::int64_t relative_ms = 0;
    // Stored unchanged.
    Json payload;

    friend bool operator==(const ManifestEvent&, const ManifestEvent&) = default;
};

struct ManifestEvidence {
    std::string relative_path;
    std::uint64_t bytes = 0;
    std::optional<std::int64_t> event_sequence;

    friend bool operator==(const ManifestEvidence&, const ManifestEvidence&) = default;
};

struct RecordingManifest {
    std::vector<ManifestEvent> events;
    std::vector<ManifestEvidence> evidence;

    friend bool operator==(const RecordingManifest&, const RecordingManifest&) = default;
};

// The bundle folder. 400 "recording.invalidPath" unless the recording name
// is one plain path segment.
std::filesystem::path recording_bundle_paths(const std::filesystem::path& data_root, std::int64_t session_id,
                                             std::string_view recording_name);

// Writes "recording.json" into the bundle folder (created as needed),
// replacing an earlier manifest whole. Throws ApiError.
void write_recording_manifest(const std::filesystem::path& data_root, std::int64_t session_id,
                              std::string_view recording_name, const RecordingManifest& manifest);

// The manifest text: two-space indentation, no line feed after it.
std::string recording_manifest_to_text(const RecordingManifest& manifest);
// Throws JsonSyntaxError or JsonShapeError when the text does not read.
RecordingManifest recording_manifest_from_text(std::string_view text);

}  // namespace qorva::docs_store
