/*
 * Converts recording manifests to and from JSON text and stores them in the folder of their
 * recording. Writing goes from a checked path to a created folder, then to the full text, and last
 * to one atomic file replacement. The member names written by recording_manifest_to_text are the
 * ones recording_manifest_from_text asks for, so a rename has to be made in both.
 */
#include "services/docs_store/recordings.hpp"

#include "core/error.hpp"
#include "services/docs_store/layout.hpp"
#include "services/docs_store/path_segment.hpp"

namespace qorva::docs_store {
namespace fs = std::filesystem;
namespace {

// A missing list reads as empty, but a value that is there and is not an array throws. Each item
// gets the list's path plus its index, so an error in the third event points at "[2]".
template <class T, class Read>
std::vector<T> read_list(const RecordReader& reader, std::string_view key, Read read) {
    std::vector<T> out;
    const Json* list = reader.find(key);
    if (list == nullptr) return out;
    const auto path = reader.member_path(key);
    if (!list->is_array()) detail::throw_type(path, *list, "a sequence");
    for (std::size_t i = 0; i < list->size(); ++i) out.push_back(read((*list)[i], path + "[" + std::to_string(i) + "]"));
    return out;
}

}  // namespace

fs::path recording_bundle_paths(const fs::path& data_root, std::int64_t session_id, std::string_view recording_name) {
    // The name is joined as one folder; anything else could leave the bundle folder.
    if (!is_plain_path_segment(recording_name)) throw bad_request("recording.invalidPath");
    return data_root / "evidence" / std::to_string(session_id) / "recording" / std::string(recording_name);
}

std::string recording_manifest_to_text(const RecordingManifest& manifest) {
    Json events = Json::array();
    for (const auto& event : manifest.events) {
        Json item = Json::object();
        item["sequence"] = event.sequence;
        item["kind"] = event.kind;
        item["relativeMs"] = event.relative_ms;
        item["payload"] = event.payload;
        events.push_back(std::move(item));
    }
    Json evidence = Json::array();
    for (const auto& file : manifest.evidence) {
        Json item = Json::object();
        item["relativePath"] = file.relative_path;
        item["bytes"] = file.bytes;
        // A file tied to no event is written with an explicit null, so the member is present in
        // every evidence item.
        item["eventSequence"] = file.event_sequence ? Json(*file.event_sequence) : Json(nullptr);
        evidence.push_back(std::move(item));
    }
    Json value = Json::object();
    value["events"] = std::move(events);
    value["evidence"] = std::move(evidence);
    // The strict handler throws on a string that is not valid UTF-8 instead of replacing the bad
    // bytes; write_recording_manifest turns that into an internal error.
    return value.dump(2, ' ', false, Json::error_handler_t::strict);
}

RecordingManifest recording_manifest_from_text(std::string_view text) {
    const Json value = parse_json_strict(text);
    const RecordReader reader(value, "RecordingManifest");
    RecordingManifest manifest;
    manifest.events = read_list<ManifestEvent>(reader, "events", [](const Json& item, const std::string& path) {
        const RecordReader event(item, "ManifestEvent", path);
        const Json* payload = event.find("payload");
        // The payload may have any JSON shape, so only its presence is checked and the value is
        // copied as it stands.
        if (payload == nullptr) event.fail("", "missing field `payload`");
        return ManifestEvent{event.required<std::int64_t>("sequence"), event.required<std::string>("kind"),
                             event.required<std::int64_t>("relativeMs"), *payload};
    });
    manifest.evidence = read_list<ManifestEvidence>(reader, "evidence", [](const Json& item, const std::string& path) {
        const RecordReader file(item, "ManifestEvidence", path);
        return ManifestEvidence{file.required<std::string>("relativePath"), file.required<std::uint64_t>("bytes"),
                                file.optional<std::int64_t>("eventSequence")};
    });
    return manifest;
}

void write_recording_manifest(const fs::path& data_root, std::int64_t session_id, std::string_view recording_name,
                              const RecordingManifest& manifest) {
    // The path is built first because this call rejects a bad recording name, before any folder is
    // created.
    const auto folder = recording_bundle_paths(data_root, session_id, recording_name);
    try {
        fs::create_directories(folder);
    } catch (const fs::filesystem_error& error) {
        throw internal_error_from(error);
    }
    std::string text;
    try {
        // The whole text is ready before the file is touched, so a manifest that cannot be
        // serialized leaves the earlier recording.json as it was.
        text = recording_manifest_to_text(manifest);
    } catch (const Json::exception& error) {
        throw internal_error_from(error);
    }
    // Replaced whole, so a reader never sees half a manifest.
    write_file_atomically(folder / "recording.json", text);
}

}  // namespace qorva::docs_store
