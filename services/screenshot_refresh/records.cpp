/*
 * Turns job records into JSON and back, and guards file access below a docs root. A reader parses
 * the text strictly, then pulls members through small typed helpers that throw RecordInvalid at
 * the first bad value; the outer function turns that into nullopt, so callers get a whole record
 * or nothing. File reads open first and then check where the open file really lives, while writes
 * check the folder chain, create it and replace the checkpoint atomically under a lock for that
 * folder. The path helpers fix the folder depth that the checkpoint and progress readers climb to
 * find the docs root again.
 */
#include "services/screenshot_refresh/records.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "core/atomic_file.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "services/screenshot_refresh/service.hpp"

namespace qorva::screenshot_refresh {
namespace fs = std::filesystem;

namespace {

// Carries no message and does not derive from std::exception, so a handler for that type lets it
// through. Every entry point that runs the readers below has to catch it by name, as read_record
// and report_from_json do.
struct RecordInvalid {};

// Tells an absent member from a null one: absent gives nullptr and lets the caller use a default,
// while an explicit null makes the whole record invalid. The pointer leads into the given object
// and lasts only as long as that object does.
const Json* member(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return nullptr;
    if (it->is_null()) throw RecordInvalid{};
    return &*it;
}

std::string text_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return {};
    if (!value->is_string()) throw RecordInvalid{};
    return value->get<std::string>();
}

// Reads an integer without letting it wrap. For a 32-bit unsigned T, 4294967295 is taken and
// 4294967296 is refused instead of becoming 0; -1 is refused for an unsigned T and kept for a
// signed 64-bit one. An absent member gives 0, and 1.0 is refused because it is stored as a
// floating-point number.
template <class T>
T integer_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return T{0};
    if (value->is_number_unsigned()) {
        const auto raw = value->get<std::uint64_t>();
        if (raw > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) throw RecordInvalid{};
        return static_cast<T>(raw);
    }
    // Reached by negative numbers, and by non-negative ones that code stored from a signed type,
    // so the range check for an unsigned T has to look at both ends.
    if (value->is_number_integer()) {
        const auto raw = value->get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (raw < 0 || static_cast<std::uint64_t>(raw) > std::numeric_limits<T>::max()) throw RecordInvalid{};
        }
        return static_cast<T>(raw);
    }
    throw RecordInvalid{};
}

// Must run before the first member lookup on a value that came from outside; it returns the same
// reference, so nothing is copied.
const Json& object_value(const Json& value) {
    if (!value.is_object()) throw RecordInvalid{};
    return value;
}

// The element type is whatever the reader returns, so one helper serves lists of items and of
// strings. An absent list is an empty one, and a single bad element discards the whole record,
// because the exception leaves the loop.
template <class Read>
auto list_member(const Json& object, const char* key, Read read) {
    std::vector<decltype(read(Json()))> out;
    const Json* value = member(object, key);
    if (value == nullptr) return out;
    if (!value->is_array()) throw RecordInvalid{};
    out.reserve(value->size());
    for (const auto& element : *value) out.push_back(read(element));
    return out;
}

// Shared by checkpoint items and progress items, which are the same type. The values fill the
// struct by position, so their order here must follow the order of its fields; every field is
// text, so the compiler would not notice a swap.
ScreenshotRefreshCheckpointItem five_texts(const Json& value) {
    const Json& o = object_value(value);
    return {text_member(o, "image"), text_member(o, "chapter"), text_member(o, "status"), text_member(o, "method"),
            text_member(o, "reason")};
}

ScreenshotRefreshItem read_item(const Json& value) {
    const Json& o = object_value(value);
    return {text_member(o, "image"),  text_member(o, "chapter"), text_member(o, "status"),
            text_member(o, "method"), text_member(o, "reason"),  text_member(o, "backup")};
}

// Filled by position as well: six counters of one type, where two exchanged lines would compile
// and silently swap their numbers.
ScreenshotRefreshSummary read_summary(const Json& value) {
    const Json& o = object_value(value);
    return {integer_member<std::uint64_t>(o, "total"),   integer_member<std::uint64_t>(o, "replaced"),
            integer_member<std::uint64_t>(o, "deleted"), integer_member<std::uint64_t>(o, "skipped"),
            integer_member<std::uint64_t>(o, "failed"),  integer_member<std::uint64_t>(o, "pending")};
}

ScreenshotRefreshReport read_report(const Json& value) {
    const Json& o = object_value(value);
    ScreenshotRefreshReport report;
    report.started_at = text_member(o, "startedAt");
    report.finished_at = text_member(o, "finishedAt");
    report.target_language = text_member(o, "targetLanguage");
    report.items = list_member(o, "items", read_item);
    // A report without a summary is still valid and keeps the default one. A summary that is
    // present must be an object with usable counters, or the report is refused.
    if (const Json* summary = member(o, "summary")) report.summary = read_summary(*summary);
    report.dismissed_failures = list_member(o, "dismissedFailures", [](const Json& v) {
        if (!v.is_string()) throw RecordInvalid{};
        return v.get<std::string>();
    });
    return report;
}

// One JSON value and nothing after it but JSON white space; no byte-order mark.
std::optional<Json> parse_record_text(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(text)) return std::nullopt;
    try {
        return parse_json_strict(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Joins the two stages, parsing and then reading, so that the lambdas and functions passed in may
// throw freely. Json::exception is caught beside RecordInvalid because the JSON library reports
// its own type errors that way.
template <class Read>
auto read_record(std::string_view text, Read read) -> std::optional<decltype(read(Json()))> {
    auto value = parse_record_text(text);
    if (!value) return std::nullopt;
    try {
        return read(*value);
    } catch (const RecordInvalid&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

Json item_json(const ScreenshotRefreshCheckpointItem& item) {
    return Json{{"image", item.image},
                {"chapter", item.chapter},
                {"status", item.status},
                {"method", item.method},
                {"reason", item.reason}};
}

// Writes each key that read_report looks for, so a stored report reads back with the same members.
// A member added on one side has to be added on the other, or it is lost on the next rewrite, for
// example when failures are dismissed.
Json report_json(const ScreenshotRefreshReport& report) {
    Json items = Json::array();
    for (const auto& item : report.items) {
        items.push_back(Json{{"image", item.image},
                             {"chapter", item.chapter},
                             {"status", item.status},
                             {"method", item.method},
                             {"reason", item.reason},
                             {"backup", item.backup}});
    }
    const auto& s = report.summary;
    return Json{{"startedAt", report.started_at},
                {"finishedAt", report.finished_at},
                {"targetLanguage", report.target_language},
                {"items", std::move(items)},
                {"summary",
                 Json{{"total", s.total},
                      {"replaced", s.replaced},
                      {"deleted", s.deleted},
                      {"skipped", s.skipped},
                      {"failed", s.failed},
                      {"pending", s.pending}}},
                {"dismissedFailures", report.dismissed_failures}};
}

// Sorts at every depth: the map orders the keys of one object and each child is sorted as it is
// copied, so {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}. Arrays keep their order,
// since it carries meaning. The map holds pointers into the source, which stays untouched during
// the walk.
Json sorted_copy(const Json& value) {
    if (value.is_object()) {
        std::map<std::string, const Json*> members;
        for (auto it = value.begin(); it != value.end(); ++it) members.emplace(it.key(), &it.value());
        Json out = Json::object();
        for (const auto& [key, child] : members) out[key] = sorted_copy(*child);
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& child : value) out.push_back(sorted_copy(child));
        return out;
    }
    return value;
}

}  // namespace

std::optional<ScreenshotRefreshReport> report_from_text(std::string_view text) {
    return read_record(text, read_report);
}

// For a value that is already parsed, such as the report inside a job view. The text checks of
// parse_record_text do not apply here, so only the shape and the types are judged.
std::optional<ScreenshotRefreshReport> report_from_json(const Json& value) {
    try {
        return read_report(value);
    } catch (const RecordInvalid&) {
        return std::nullopt;
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// Absent members become empty text, zero or an empty list, so the text {} reads as a checkpoint
// without items. read_refresh_checkpoint is the one that turns such a checkpoint away.
std::optional<ScreenshotRefreshCheckpoint> checkpoint_from_text(std::string_view text) {
    return read_record(text, [](const Json& value) {
        const Json& o = object_value(value);
        ScreenshotRefreshCheckpoint checkpoint;
        checkpoint.version = integer_member<std::uint32_t>(o, "version");
        checkpoint.job_id = text_member(o, "jobId");
        checkpoint.target_language = text_member(o, "targetLanguage");
        checkpoint.stage = text_member(o, "stage");
        checkpoint.updated_at = text_member(o, "updatedAt");
        checkpoint.total_documents = integer_member<std::int64_t>(o, "totalDocuments");
        checkpoint.processed_documents = integer_member<std::int64_t>(o, "processedDocuments");
        checkpoint.items = list_member(o, "items", five_texts);
        return checkpoint;
    });
}

std::optional<RefreshProgress> progress_from_text(std::string_view text) {
    return read_record(text, [](const Json& value) {
        const Json& o = object_value(value);
        RefreshProgress progress;
        progress.current_item = text_member(o, "currentItem");
        progress.activity = text_member(o, "activity");
        progress.processed = integer_member<std::int64_t>(o, "processed");
        progress.total = integer_member<std::int64_t>(o, "total");
        progress.processed_documents = integer_member<std::int64_t>(o, "processedDocuments");
        progress.total_documents = integer_member<std::int64_t>(o, "totalDocuments");
        progress.items = list_member(o, "items", five_texts);
        return progress;
    });
}

std::string serialize_refresh_report(const ScreenshotRefreshReport& report) {
    return to_json_text(report_json(report));
}

Json refresh_report_to_json_value(const ScreenshotRefreshReport& report) {
    return sorted_copy(report_json(report));
}

std::optional<Json> sorted_json_value(std::string_view text) {
    auto value = parse_record_text(text);
    if (!value) return std::nullopt;
    return sorted_copy(*value);
}

std::string checkpoint_to_pretty_text(const ScreenshotRefreshCheckpoint& checkpoint) {
    Json items = Json::array();
    for (const auto& item : checkpoint.items) items.push_back(item_json(item));
    const Json value{{"version", checkpoint.version},
                     {"jobId", checkpoint.job_id},
                     {"targetLanguage", checkpoint.target_language},
                     {"stage", checkpoint.stage},
                     {"updatedAt", checkpoint.updated_at},
                     {"totalDocuments", checkpoint.total_documents},
                     {"processedDocuments", checkpoint.processed_documents},
                     {"items", std::move(items)}};
    // The replace handler puts a replacement character where a string holds bytes that are not
    // UTF-8. The default handler would throw instead, and the checkpoint would then not be written
    // at all.
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string refresh_backup_text(std::string_view job_id, std::string_view image) {
    std::string text(kBackupFolderName);
    text.append("/").append(job_id).append("/").append(image);
    return text;
}

// The layout is root, fixed folder, job id. read_small_json_file climbs three levels from a file
// in this folder to find the docs root, and read_refresh_checkpoint climbs two from the backup
// folder, so a change of depth must be made there too.
fs::path refresh_work_dir(const fs::path& docs_root, std::string_view job_id) {
    return docs_root / kWorkFolderName / std::string(job_id);
}

fs::path refresh_backup_dir(const fs::path& docs_root, std::string_view job_id) {
    return docs_root / kBackupFolderName / std::string(job_id);
}

ScreenshotRefreshCheckpoint new_refresh_checkpoint(std::string job_id, std::string target_language,
                                                   std::vector<ScreenshotRefreshCheckpointItem> items,
                                                   std::string stage) {
    // Maps each chapter to whether all its images are done. It starts at true and one pending item
    // makes it false for good, whatever the order. Items a.md pending, a.md replaced, b.md deleted
    // and one without a chapter give 2 documents in total and 1 processed.
    std::map<std::string, bool> done_by_chapter;
    for (const auto& item : items) {
        if (item.chapter.empty()) continue;
        auto [it, fresh] = done_by_chapter.emplace(item.chapter, true);
        if (item.status == "pending") it->second = false;
    }
    ScreenshotRefreshCheckpoint checkpoint;
    checkpoint.version = 1;
    checkpoint.job_id = std::move(job_id);
    checkpoint.target_language = std::move(target_language);
    checkpoint.stage = std::move(stage);
    checkpoint.updated_at = utc_now_text();
    checkpoint.total_documents = static_cast<std::int64_t>(done_by_chapter.size());
    for (const auto& [chapter, done] : done_by_chapter) checkpoint.processed_documents += done ? 1 : 0;
    // The items are moved only now, after the loops above have read their chapters and states.
    checkpoint.items = std::move(items);
    return checkpoint;
}

std::optional<std::string> read_file_below(const fs::path& root, const fs::path& path, std::size_t max_bytes) {
    std::error_code ec;
    const auto canonical_root = fs::canonical(root, ec);
    if (ec) return std::nullopt;
    // The path is compared as written, before any link is resolved, so a path that climbs out of
    // the root with ".." is refused without being opened.
    const auto relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    // O_NOFOLLOW refuses a link only as the last component; links in the folders before it are
    // caught by the comparison further down. O_NONBLOCK keeps the open from hanging on a named
    // pipe that has no writer, which fstat then rejects as not regular.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on each return below, and also when a string or path operation throws.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > max_bytes) {
        return std::nullopt;
    }
    // A folder on the way that was swapped for a link leads elsewhere: the
    // file actually opened must be the one below the root.
    char actual[4096];
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    // One byte of the buffer is left over, and readlink cuts a longer path without an error. A cut
    // path cannot equal the expected one, so the file is refused rather than mistaken for another.
    const auto length = ::readlink(proc.c_str(), actual, sizeof actual - 1);
    if (length <= 0) return std::nullopt;
    if (fs::path(std::string(actual, static_cast<std::size_t>(length))) != (canonical_root / relative).lexically_normal()) {
        return std::nullopt;
    }
    std::string bytes;
    char buffer[65536];
    while (true) {
        const auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The size from fstat was only a first look: the file may grow while it is read, so the
        // limit is checked again after each block. At most one buffer beyond max_bytes is ever
        // held.
        if (bytes.size() > max_bytes) return std::nullopt;
    }
    return bytes;
}

std::optional<ScreenshotRefreshCheckpoint> read_refresh_checkpoint(const fs::path& backup_folder) {
    // The folder must have the shape refresh_backup_dir builds. For
    // /d/docs/.screenshot-refresh-backup/j1, two steps up give /d/docs, the root below which links
    // are refused.
    const auto docs_root = backup_folder.parent_path().parent_path();
    const auto bytes = read_file_below(docs_root, backup_folder / kCheckpointFileName, kCheckpointMaxBytes);
    if (!bytes) return std::nullopt;
    auto checkpoint = checkpoint_from_text(*bytes);
    if (!checkpoint || checkpoint->items.empty()) return std::nullopt;
    return checkpoint;
}

// The root itself may be reached through links, since both sides start from its resolved form. If
// /d/docs leads to /srv/docs, then /d/docs/a must resolve to /srv/docs/a. The path has to exist,
// because canonical fails otherwise and the answer is false.
bool reached_without_links(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const auto canonical_root = fs::canonical(root, ec);
    if (ec) return false;
    const auto relative = path.lexically_normal().lexically_relative(root.lexically_normal());
    if (relative.empty() || *relative.begin() == "..") return false;
    const auto resolved = fs::canonical(path, ec);
    return !ec && resolved == (canonical_root / relative).lexically_normal();
}

bool create_folders_inside(const fs::path& root, const fs::path& folder) {
    std::error_code ec;
    auto existing = folder.lexically_normal();
    // Climbs to the nearest ancestor that exists. symlink_status looks at the entry itself, so a
    // link with a missing target counts as existing and stops the climb; the check below then
    // fails on it, and no folder is created past it.
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_parent_path() &&
           existing != existing.parent_path()) {
        existing = existing.parent_path();
    }
    // Nothing below the root exists yet (the root itself may not): no link on the way.
    const auto relative = existing.lexically_relative(root.lexically_normal());
    const bool above_root = relative.empty() || relative == "." || *relative.begin() == "..";
    if (!above_root && !reached_without_links(root, existing)) return false;
    fs::create_directories(folder, ec);
    // Asked again after the creation, because the first check covered only the part that existed
    // then, and a folder may have been exchanged in between.
    return !ec && reached_without_links(root, folder);
}

void write_refresh_checkpoint(const AppState& state, const fs::path& backup_folder,
                              const ScreenshotRefreshCheckpoint& checkpoint) {
    // The lock handle is declared before the guard and so destroyed after it; the mutex is
    // released while the handle still exists.
    const auto lock = refresh_service(state).checkpoint_lock(backup_folder);
    const std::lock_guard guard(*lock);
    try {
        // The agent can write below the docs root: a folder swapped for a
        // link must not carry the checkpoint elsewhere.
        if (!create_folders_inside(backup_folder.parent_path().parent_path(), backup_folder)) {
            throw internal_error_from("the backup folder " + backup_folder.string() + " is reached through a link");
        }
        write_file_atomic(backup_folder / kCheckpointFileName, checkpoint_to_pretty_text(checkpoint));
    } catch (const std::exception& error) {
        throw internal_error_from(error);
    }
}

std::optional<RefreshProgress> read_small_json_file(const fs::path& path) {
    // Expects a path of the form root, work folder, job id, file name. Three steps up reach the
    // docs root; a file at another depth would be measured against the wrong root.
    const auto docs_root = path.parent_path().parent_path().parent_path();
    const auto bytes = read_file_below(docs_root, path, kProgressMaxBytes);
    if (!bytes) return std::nullopt;
    return progress_from_text(*bytes);
}

}  // namespace qorva::screenshot_refresh
