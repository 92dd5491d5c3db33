/*
 * Stores evidence files below the data root and reads images out of a project folder, both from
 * paths given by a caller. Evidence paths are reduced to plain segments, and any ".." is refused;
 * the file is then written either at exactly that path or, for session evidence, under the first
 * free name. Image links may climb with "..", but not above the project folder, and the resolved
 * file is compared with the folder again before it is opened. Evidence failures surface as API
 * errors, image failures as ProjectAssetUnavailable.
 */
#include "project_folder/evidence_files.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


#include "core/app_state.hpp"
#include "core/atomic_file.hpp"
#include "core/error.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "core/media_types.hpp"

namespace qorva {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void invalid_evidence_path() { throw bad_request("recording.invalidPath"); }

// The plain segments of an evidence path, or "recording.invalidPath".
std::vector<std::string_view> evidence_segments(std::string_view relative_path) {
    if (relative_path.empty() || relative_path.front() == '/' || relative_path.front() == '\\') {
        invalid_evidence_path();
    }
    if (relative_path.find('\0') != std::string_view::npos) invalid_evidence_path();
    const auto parts = text::split_keeping_empty(relative_path, "/\\");
    if (text::starts_with_drive(parts.front()) || parts.front() == ".") invalid_evidence_path();
    std::vector<std::string_view> segments;
    for (const auto part : parts) {
        if (part == "..") invalid_evidence_path();
        if (part.empty() || part == ".") continue;
        segments.push_back(part);
    }
    if (segments.empty()) invalid_evidence_path();
    return segments;
}

// A caller's key used as one folder name.
void check_plain_segment(std::string_view segment) {
    // The length 3 is given explicitly because the set contains a NUL, which would otherwise end
    // the string.
    if (segment.empty() || segment == "." || segment == ".." ||
        segment.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos || text::starts_with_drive(segment)) {
        invalid_evidence_path();
    }
}

// `reported` is built from the same cleaned segments as the target, so it can differ from the text
// passed in: "a//b.png" is reported as "a/b.png". The path is checked before the try block, so a
// bad path keeps its own error instead of becoming an internal one.
StoredEvidenceFile store_evidence(const fs::path& folder, std::string_view relative_path, std::string_view bytes,
                                  bool redacted) {
    const auto segments = evidence_segments(relative_path);
    fs::path target = folder;
    std::string reported;
    for (const auto segment : segments) {
        target /= std::string(segment);
        if (!reported.empty()) reported += '/';
        reported += segment;
    }
    try {
        write_file_atomic(target, bytes);
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
    return StoredEvidenceFile{text::lossy(reported), sha256_hex(bytes), bytes.size(), redacted};
}

[[noreturn]] void unavailable(const char* reason) { throw ProjectAssetUnavailable(reason); }

constexpr const char* kInvalidImagePath = "图片路径无效";

// Applies path components to `segments`: "." is skipped, ".." climbs.
void apply_components(std::vector<std::string>& segments, std::string_view path) {
    const auto parts = text::split_keeping_empty(path, "/\\");
    if (text::starts_with_drive(parts.front())) unavailable(kInvalidImagePath);
    for (const auto part : parts) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Climbing above the project folder is an error, not clamped to the root.
            if (segments.empty()) unavailable(kInvalidImagePath);
            segments.pop_back();
            continue;
        }
        if (part.find('\0') != std::string_view::npos) unavailable(kInvalidImagePath);
        segments.emplace_back(part);
    }
}

// Expects the extension in lower case and without its dot.
bool is_accepted_image_extension(std::string_view extension) {
    static constexpr std::array<std::string_view, 9> kAccepted{"avif", "bmp", "gif", "ico", "jpeg",
                                                              "jpg", "png", "svg", "webp"};
    for (const auto accepted : kAccepted) {
        if (accepted == extension) return true;
    }
    return false;
}

}  // namespace

StoredEvidenceFile resolve_recording_evidence_path(const AppState& state, std::int64_t session_id,
                                                   std::string_view recording_key, std::string_view relative_path,
                                                   std::string_view bytes, bool redacted) {
    // The key becomes a folder name, so it is checked before the path is built; the session id is
    // a number and cannot hold a separator.
    check_plain_segment(recording_key);
    const fs::path folder =
        state.data_root / "evidence" / std::to_string(session_id) / "recording" / std::string(recording_key);
    return store_evidence(folder, relative_path, bytes, redacted);
}

StoredEvidenceFile resolve_evidence_path(const AppState& state, std::int64_t session_id, std::int64_t second_id,
                                         std::string_view relative_path, std::string_view bytes, bool redacted) {
    const fs::path folder = state.data_root / "evidence" / std::to_string(session_id) / std::to_string(second_id);
    return store_evidence(folder, relative_path, bytes, redacted);
}

namespace {

// A hidden temporary sibling created exclusively, written and flushed.
fs::path write_exclusive_temporary(const fs::path& folder, std::string_view bytes) {
    // Shared by all calls in this process; together with the process id it keeps concurrent
    // writers on different temporary names.
    static std::atomic<std::uint64_t> counter{0};
    for (;;) {
        const fs::path temporary =
            folder / (".evidence-" + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp");
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        // A file of that name already exists, so the next counter value is tried.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "create evidence file");
        std::size_t written = 0;
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
        while (written < bytes.size()) {
            const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Saved first because close and unlink can change errno.
                const int error = errno;
                ::close(fd);
                ::unlink(temporary.c_str());
                throw std::system_error(error, std::generic_category(), "write evidence file");
            }
            written += static_cast<std::size_t>(n);
        }
        if (::fsync(fd) != 0 || ::close(fd) != 0) {
            const int error = errno;
            ::unlink(temporary.c_str());
            throw std::system_error(error, std::generic_category(), "flush evidence file");
        }
        return temporary;
    }
}

}  // namespace

StoredEvidenceFile create_session_evidence_file(const AppState& state, std::int64_t product_id, std::int64_t session_id,
                                                std::string_view relative_path, std::string_view bytes, bool redacted) {
    const auto segments = evidence_segments(relative_path);
    fs::path folder = state.data_root / "evidence" / std::to_string(product_id) / std::to_string(session_id);
    std::string parent_text;
    // Stops before the last segment, which is the file name; the ones before it become folders.
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        folder /= std::string(segments[i]);
        parent_text += std::string(segments[i]) + "/";
    }
    const std::string file_name(segments.back());
    const auto dot = file_name.rfind('.');
    // The last dot splits the name: "shot.png" gives "shot" and ".png", so the second try is
    // "shot-2.png". A name without a dot, or whose only dot comes first, is all stem: ".env"
    // becomes ".env-2".
    const std::string stem = dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
    const std::string extension = stem.size() == file_name.size() ? std::string() : file_name.substr(dot);
    try {
        fs::create_directories(folder);
        // The bytes are complete before the final name is linked, so a reader never sees half a
        // file under that name. The temporary lies in the same folder because a hard link cannot
        // cross file systems.
        const fs::path temporary = write_exclusive_temporary(folder, bytes);
        for (int attempt = 1;; ++attempt) {
            const std::string name = attempt == 1 ? file_name : stem + "-" + std::to_string(attempt) + extension;
            // link() never replaces an existing name, so a clash is seen, not overwritten.
            if (::link(temporary.c_str(), (folder / name).c_str()) == 0) {
                ::unlink(temporary.c_str());
                return StoredEvidenceFile{text::lossy(parent_text + name), sha256_hex(bytes), bytes.size(), redacted};
            }
            // Only a name clash leads to another try, and the last one is "-10000". Any other
            // error ends the loop at once, and the temporary is removed in both cases.
            if (errno != EEXIST || attempt >= 10000) {
                const int error = errno;
                ::unlink(temporary.c_str());
                throw std::system_error(error, std::generic_category(), "name evidence file");
            }
        }
    } catch (const std::exception& failure) {
        throw internal_error_from(failure);
    }
}

ProjectImage read_project_image(const fs::path& project_folder, std::string_view document_path,
                                std::string_view link) {
    std::error_code ec;
    // Resolved once so that it can be compared with the image's canonical path below.
    const fs::path root = fs::canonical(project_folder, ec);
    if (ec) unavailable("项目目录不可用");

    // Query and fragment are dropped: "a.png?v=2#top" becomes "a.png". Without either,
    // find_first_of gives npos and the whole link stays.
    std::string_view cut = link.substr(0, link.find_first_of("?#"));
    const std::string link_text = text::backslashes_to_slashes(trim_white_space(cut));
    if (link_text.empty()) unavailable(kInvalidImagePath);

    std::vector<std::string> segments;
    std::string_view link_rest = link_text;
    // A leading "/" means the project folder, not the file system root, so the document's own
    // folder is ignored: "//img/x.png" becomes "img/x.png".
    if (link_text.front() == '/') {
        link_rest.remove_prefix(link_text.find_first_not_of('/') == std::string::npos
                                    ? link_text.size()
                                    : link_text.find_first_not_of('/'));
    } else {
        const std::string document = text::backslashes_to_slashes(document_path);
        if (!document.empty() && document.front() == '/') unavailable(kInvalidImagePath);
        const std::size_t last_slash = document.rfind('/');
        // A document without a slash lies in the project folder itself, so the link starts from
        // there.
        if (last_slash != std::string::npos) apply_components(segments, std::string_view(document).substr(0, last_slash));
    }
    apply_components(segments, link_rest);
    if (segments.empty()) unavailable(kInvalidImagePath);

    std::string joined;
    for (const auto& segment : segments) {
        if (!joined.empty()) joined += '/';
        joined += segment;
    }
    const std::size_t dot = joined.rfind('.');
    // The text after the last dot of the whole path is tested, so a dot in a folder name does not
    // help: "a.png/b" gives "png/b", which is not accepted.
    if (dot == std::string::npos || !is_accepted_image_extension(text::ascii_lower(std::string_view(joined).substr(dot + 1)))) {
        unavailable("仅支持预览项目中的图片资源");
    }

    // Follows symbolic links, which the segment check cannot see, and fails when the file does not
    // exist.
    const fs::path image = fs::canonical(root / joined, ec);
    if (ec) unavailable("图片不存在");
    // Compares whole components, so "/p/app2/x.png" is not inside "/p/app". The image must also
    // have a component beyond the root, which rules out the folder itself.
    const auto inside = [&] {
        auto r = root.begin();
        auto i = image.begin();
        for (; r != root.end(); ++r, ++i) {
            if (i == image.end() || *i != *r) return false;
        }
        return i != image.end();
    }();
    if (!inside) unavailable(kInvalidImagePath);

    // Opened without following a link and without waiting on a FIFO; what
    // was opened must still be a regular file within the limit.
    const int fd = ::open(image.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) unavailable("图片无法读取");
    // Closes the descriptor on every way out, including the exceptions thrown below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks the open descriptor, not the path, so type and size belong to the very file that is
    // read.
    if (::fstat(fd, &info) != 0) unavailable("图片无法读取");
    if (!S_ISREG(info.st_mode)) unavailable(kInvalidImagePath);
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (size > kProjectImageMaxBytes) unavailable("图片超出大小限制");
    // Read at most one byte past the size: the file may grow after the check.
    std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            unavailable("图片无法读取");
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // For a size of 100 the buffer holds 101 bytes; filling all of them means the file has grown,
    // and it is refused. A file that shrank to 60 is returned with 60 bytes.
    if (filled > size) unavailable("图片无法读取");
    // Drops the spare byte and whatever part of the buffer was not filled.
    bytes.resize(filled);
    return ProjectImage{std::move(bytes), content_type_for_path(image.string())};
}

}  // namespace qorva
