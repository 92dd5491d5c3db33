#include "services/agent/thread_masking.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "db/sqlite.hpp"

namespace qorva::agent {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1u << 20;
// The longest character or JSON escape ("\\u00e9") before a match.
constexpr std::size_t kWordContext = 8;

std::string error_text(const std::string& what, int error) {
    return what + ": " + std::generic_category().message(error);
}

bool is_rollout_of(const fs::path& name, std::string_view thread_id) {
    const std::string file = name.filename().string();
    const std::string suffix = "-" + std::string(thread_id) + ".jsonl";
    return file.starts_with("rollout-") && file.size() > suffix.size() + 8 && file.ends_with(suffix);
}

// Thrown between rows when a stop came.
struct Stopped {};

// Counts (and with `overwrite`, overwrites) every occurrence in the file,
// read in chunks. Each chunk is searched together with the tail of the one
// before (the longest piece and a little more), and an occurrence is written
// once its range can no longer change with the bytes that follow; ranges
// already written are not counted again. With `stop` asked, the read ends
// between chunks and `stopped` is set.
std::size_t scan_file(const fs::path& path, const SecretIndex& index, bool overwrite, std::vector<std::string>& failures,
                      const std::stop_token& stop = {}, bool* stopped = nullptr) {
    const int fd = ::open(path.c_str(), (overwrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        failures.push_back(error_text("open " + path.filename().string(), errno));
        return 0;
    }
    struct stat info {};
    std::size_t matches = 0;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        failures.push_back("not a regular file: " + path.filename().string());
        ::close(fd);
        return 0;
    }
    const std::size_t margin = index.longest() + 16;
    std::string window;  // bytes of the file from window_start on
    off_t window_start = 0;
    off_t masked_until = 0;
    std::string chunk(kChunk, '\0');
    for (off_t at = 0;;) {
        if (stop.stop_requested()) {
            if (stopped != nullptr) *stopped = true;
            break;
        }
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), at);
        if (got < 0) {
            if (errno == EINTR) continue;
            failures.push_back(error_text("read " + path.filename().string(), errno));
            break;
        }
        const bool end = got == 0;
        at += got;
        window.append(chunk.data(), static_cast<std::size_t>(got));
        const std::size_t cut = end ? window.size() : (window.size() > margin ? window.size() - margin : 0);
        std::size_t keep_from = cut;
        for (const auto& [first, last] : index.find(window)) {
            // A range that reaches the end may still grow with the next bytes.
            if (!end && last >= window.size()) {
                keep_from = std::min(keep_from, first);
                continue;
            }
            if (first >= cut) continue;  // found again with the next chunk
            const off_t from = std::max(window_start + static_cast<off_t>(first), masked_until);
            const off_t to = window_start + static_cast<off_t>(last);
            if (from >= to) continue;
            if (from == window_start + static_cast<off_t>(first)) ++matches;
            masked_until = to;
            if (!overwrite) continue;
            const std::string stars(static_cast<std::size_t>(to - from), '*');
            if (::pwrite(fd, stars.data(), stars.size(), from) != static_cast<ssize_t>(stars.size())) {
                failures.push_back(error_text("write " + path.filename().string(), errno));
                ::close(fd);
                return matches;
            }
        }
        if (end) break;
        // A few bytes before stay as context: whether an ordinary-word
        // secret stands as a word there depends on the character before it
        // (or a JSON escape). What was written already is not counted again.
        const std::size_t context = std::min<std::size_t>(keep_from, kWordContext);
        window_start += static_cast<off_t>(keep_from - context);
        window.erase(0, keep_from - context);
    }
    if (overwrite && matches > 0 && ::fsync(fd) != 0) failures.push_back(error_text("sync " + path.filename().string(), errno));
    ::close(fd);
    return matches;
}

std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

bool holds_any(const fs::path& path, const SecretIndex& index, std::vector<std::string>& failures) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
    return scan_file(path, index, false, failures) > 0;
}

// The tables of the history database that hold rows by thread, with their
// other columns.
std::vector<std::pair<std::string, std::vector<std::string>>> thread_tables(db::Connection& connection) {
    std::vector<std::string> tables;
    {
        db::Statement list(connection,
                           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "AND sql NOT LIKE '%WITHOUT ROWID%'");
        while (list.step()) tables.push_back(list.column_text(0));
    }
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    for (const auto& table : tables) {
        std::vector<std::string> columns;
        bool has_thread = false;
        db::Statement info(connection, "PRAGMA table_info(" + quoted_name(table) + ")");
        while (info.step()) {
            const std::string column = info.column_text(1);
            if (column == "thread_id") has_thread = true;
            else columns.push_back(column);
        }
        if (has_thread) out.emplace_back(table, std::move(columns));
    }
    return out;
}

// The thread's rows of every table with a thread_id column, every text
// column of them, each read once and searched with the index. The database
// is the agent's (in WAL mode) and keeps its journal mode. The agent's own
// earlier writes and deletes of a row leave its old text in the pages' free
// space, so a file that still holds a secret after that is rebuilt (VACUUM:
// every row keeps its contents and keys) and its log emptied. A stop between
// rows takes the masking back and deletes the thread's rows instead.
std::size_t mask_history(const fs::path& path, std::string_view thread_id, const SecretIndex& index,
                         std::vector<std::string>& failures, const std::stop_token& stop, bool& stopped) {
    db::ConnectionOptions options;
    options.create = false;
    options.own_database = false;
    db::Connection connection(path, options);
    connection.execute_script("PRAGMA secure_delete=ON;");
    const auto tables = thread_tables(connection);
    std::size_t rows = 0;
    const auto rolled_back = [&] {
        try {
            connection.execute_script("ROLLBACK;");
        } catch (...) {
        }
    };
    connection.execute_script("BEGIN IMMEDIATE;");
    try {
        for (const auto& [table, columns] : tables) {
            for (const auto& column : columns) {
                std::vector<std::pair<std::int64_t, std::string>> found;
                {
                    db::Statement select(connection, "SELECT rowid, " + quoted_name(column) + " FROM " + quoted_name(table) +
                                                         " WHERE thread_id = ? AND typeof(" + quoted_name(column) +
                                                         ") = 'text'");
                    select.bind(1, thread_id);
                    while (select.step()) {
                        if (stop.stop_requested()) throw Stopped{};
                        std::string text = select.column_text(1);
                        if (index.mask(text) > 0) found.emplace_back(select.column_int64(0), std::move(text));
                    }
                }
                for (auto& [rowid, text] : found) {
                    db::Statement update(connection, "UPDATE " + quoted_name(table) + " SET " + quoted_name(column) +
                                                         " = ? WHERE rowid = ?");
                    update.bind(1, text).bind(2, rowid);
                    rows += static_cast<std::size_t>(update.execute());
                }
            }
        }
        connection.execute_script("COMMIT;");
    } catch (const Stopped&) {
        rolled_back();
        stopped = true;
        rows = 0;
        connection.execute_script("BEGIN IMMEDIATE;");
        try {
            for (const auto& [table, columns] : tables) {
                db::Statement remove(connection, "DELETE FROM " + quoted_name(table) + " WHERE thread_id = ?");
                remove.bind(1, thread_id);
                rows += static_cast<std::size_t>(remove.execute());
            }
            connection.execute_script("COMMIT;");
        } catch (...) {
            rolled_back();
            throw;
        }
        connection.execute_script("PRAGMA wal_checkpoint(TRUNCATE);");
        return rows;
    } catch (...) {
        rolled_back();
        throw;
    }
    connection.execute_script("PRAGMA wal_checkpoint(TRUNCATE);");
    if (holds_any(path, index, failures) || holds_any(path.string() + "-wal", index, failures)) {
        connection.execute_script("VACUUM; PRAGMA wal_checkpoint(TRUNCATE);");
    }
    return rows;
}

}  // namespace

bool is_codex_thread_id(std::string_view thread_id) {
    if (thread_id.size() != 36) return false;
    return std::all_of(thread_id.begin(), thread_id.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    });
}

ThreadMaskReport mask_codex_thread(const fs::path& home, std::string_view thread_id,
                                   const std::vector<std::string>& secrets, std::stop_token stop) {
    ThreadMaskReport report;
    if (!is_codex_thread_id(thread_id)) {
        report.failures.emplace_back("not a thread id");
        return report;
    }
    const SecretIndex index(secrets);
    report.skipped_secrets = index.skipped();
    if (index.empty()) return report;

    for (const char* folder : {"sessions", "archived_sessions"}) {
        std::error_code error;
        const fs::path root = home / folder;
        if (!fs::is_directory(fs::symlink_status(root, error))) continue;
        // Links are neither followed into nor read.
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            const auto status = it->symlink_status(error);
            if (error || !fs::is_regular_file(status) || !is_rollout_of(it->path(), thread_id)) continue;
            ++report.rollout_files;
            bool stopped = stop.stop_requested();
            if (!stopped) report.rollout_matches += scan_file(it->path(), index, true, report.failures, stop, &stopped);
            if (stopped) {
                // Not masked to its end: no clear copy is left behind.
                report.stopped = true;
                std::error_code removed;
                fs::remove(it->path(), removed);
                if (removed) report.failures.push_back("remove " + it->path().filename().string() + ": " + removed.message());
            }
        }
        if (error) report.failures.push_back(std::string("list ") + folder + ": " + error.message());
    }

    std::error_code error;
    for (fs::directory_iterator it(home, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with("thread_history") || !name.ends_with(".sqlite")) continue;
        std::error_code status_error;
        if (!fs::is_regular_file(it->symlink_status(status_error))) continue;
        try {
            bool stopped = false;
            report.history_rows += mask_history(it->path(), thread_id, index, report.failures, stop, stopped);
            if (stopped) report.stopped = true;
        } catch (const std::exception& failure) {
            report.failures.push_back(name + ": " + failure.what());
        }
    }
    return report;
}

}  // namespace qorva::agent
