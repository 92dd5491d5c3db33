// Files whose path comes from outside the server but must stay in one folder:
// exploration evidence below the data root, and images of a project folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/sha256.hpp"  // sha256_hex, declared there

namespace qorva {

struct AppState;

struct StoredEvidenceFile {
    std::string relative_path;  // as stored, with "/" separators
    std::string sha256;         // 64 lower-case hexadecimal digits
    std::uint64_t byte_size = 0;
    bool redacted = false;
};

// Stores `bytes` at evidence/<session_id>/recording/<recording_key>/<relative_path>
// below the data root. Throws ApiError "recording.invalidPath" (400) for a
// path or key that would leave that folder, "internal.error" when writing fails.
StoredEvidenceFile resolve_recording_evidence_path(const AppState& state, std::int64_t session_id,
                                                   std::string_view recording_key, std::string_view relative_path,
                                                   std::string_view bytes, bool redacted);

// Stores `bytes` at evidence/<session_id>/<second_id>/<relative_path> below the data root.
StoredEvidenceFile resolve_evidence_path(const AppState& state, std::int64_t session_id, std::int64_t second_id,
                                         std::string_view relative_path, std::string_view bytes, bool redacted);

// Stores `bytes` at evidence/<product_id>/<session_id>/<relative_path> as a
// new file: an existing file of that name is never replaced, the name gets
// "-2", "-3", … before its extension instead, so an older record never points
// at a picture written later. The file appears whole or not at all.
StoredEvidenceFile create_session_evidence_file(const AppState& state, std::int64_t product_id, std::int64_t session_id,
                                                std::string_view relative_path, std::string_view bytes, bool redacted);

// An image of a project folder could not be served; what() is the reason
// shown in logs. The asset route answers every such failure the same way.
class ProjectAssetUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ProjectImage {
    std::string bytes;
    std::string content_type;
};

inline constexpr std::uint64_t kProjectImageMaxBytes = 20ull * 1024 * 1024;

// Resolves the image `link` written in the document `document_path` (both
// relative to `project_folder`), keeps it inside the folder and reads it.
// Throws ProjectAssetUnavailable.
ProjectImage read_project_image(const std::filesystem::path& project_folder, std::string_view document_path,
                                std::string_view link);

}  // namespace qorva
