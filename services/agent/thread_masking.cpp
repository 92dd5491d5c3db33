#include "services/agent/thread_masking.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/json.hpp"
#include "db/sqlite.hpp"

namespace qorva::agent {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1u << 20;

std::string json_escaped(std::string_view text) {
    const std::string quoted = Json(std::string(text)).dump();
    return quoted.substr(1, quoted.size() - 2);
}

std::string error_text(const std::string& what, int error) {
    return what + ": " + std::generic_category().message(error);
}

bool is_rollout_of(const fs::path& name, std::string_view thread_id) {
    const std::string file = name.filename().string();
    const std::string suffix = "-" + std::string(thread_id) + ".jsonl";
    return file.starts_with("rollout-") && file.size() > suffix.size() + 8 && file.ends_with(suffix);
}

// Counts (and with `overwrite`, overwrites) every spelling in the file, read
// in chunks that overlap by the longest spelling so an occurrence across two
// reads is still found.
std::size_t scan_file(const fs::path& path, const std::vector<std::string>& spellings, bool overwrite,
                      std::vector<std::string>& failures) {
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
    std::size_t longest = 0;
    for (const auto& spelling : spellings) longest = std::max(longest, spelling.size());
    std::string window;  // bytes of the file from window_start on
    off_t window_start = 0;
    std::string chunk(kChunk, '\0');
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(fd, chunk.data(), chunk.size(), at);
        if (got < 0) {
            if (errno == EINTR) continue;
            failures.push_back(error_text("read " + path.filename().string(), errno));
            break;
        }
        if (got == 0) break;
        at += got;
        window.append(chunk.data(), static_cast<std::size_t>(got));
        for (const auto& spelling : spellings) {
            for (std::size_t pos = window.find(spelling); pos != std::string::npos; pos = window.find(spelling, pos)) {
                const std::string stars(spelling.size(), '*');
                const off_t where = window_start + static_cast<off_t>(pos);
                if (overwrite && ::pwrite(fd, stars.data(), stars.size(), where) != static_cast<ssize_t>(stars.size())) {
                    failures.push_back(error_text("write " + path.filename().string(), errno));
                    ::close(fd);
                    return matches;
                }
                window.replace(pos, spelling.size(), stars);
                pos += spelling.size();
                ++matches;
            }
        }
        // Keep the tail that could still begin an occurrence.
        const std::size_t keep = std::min(window.size(), longest > 0 ? longest - 1 : 0);
        window_start += static_cast<off_t>(window.size() - keep);
        window.erase(0, window.size() - keep);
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

std::string masked(std::string text, const std::vector<std::string>& spellings) {
    for (const auto& spelling : spellings) {
        for (std::size_t pos = text.find(spelling); pos != std::string::npos; pos = text.find(spelling, pos)) {
            text.replace(pos, spelling.size(), std::string(spelling.size(), '*'));
            pos += spelling.size();
        }
    }
    return text;
}

bool holds_any(const fs::path& path, const std::vector<std::string>& spellings, std::vector<std::string>& failures) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error))) return false;
    return scan_file(path, spellings, false, failures) > 0;
}

// The thread's rows of every table with a thread_id column, every text
// column of them. The database is the agent's (in WAL mode) and keeps its
// journal mode. The agent's own earlier writes and deletes of a row leave its
// old text in the pages' free space, so a file that still holds a secret after
// that is rebuilt (VACUUM: every row keeps its contents and keys) and its log
// emptied.
std::size_t mask_history(const fs::path& path, std::string_view thread_id, const std::vector<std::string>& spellings,
                         std::vector<std::string>& failures) {
    db::ConnectionOptions options;
    options.create = false;
    options.own_database = false;
    db::Connection connection(path, options);
    connection.execute_script("PRAGMA secure_delete=ON;");
    std::vector<std::string> tables;
    {
        db::Statement list(connection,
                           "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                           "AND sql NOT LIKE '%WITHOUT ROWID%'");
        while (list.step()) tables.push_back(list.column_text(0));
    }
    std::size_t rows = 0;
    connection.execute_script("BEGIN IMMEDIATE;");
    try {
        for (const auto& table : tables) {
            std::vector<std::string> columns;
            bool has_thread = false;
            {
                db::Statement info(connection, "PRAGMA table_info(" + quoted_name(table) + ")");
                while (info.step()) {
                    const std::string column = info.column_text(1);
                    if (column == "thread_id") has_thread = true;
                    else columns.push_back(column);
                }
            }
            if (!has_thread) continue;
            for (const auto& column : columns) {
                std::vector<std::pair<std::int64_t, std::string>> found;
                for (const auto& spelling : spellings) {
                    db::Statement select(connection, "SELECT rowid, " + quoted_name(column) + " FROM " + quoted_name(table) +
                                                         " WHERE thread_id = ? AND typeof(" + quoted_name(column) +
                                                         ") = 'text' AND instr(" + quoted_name(column) + ", ?) > 0");
                    select.bind(1, thread_id).bind(2, spelling);
                    while (select.step()) found.emplace_back(select.column_int64(0), select.column_text(1));
                }
                for (auto& [rowid, text] : found) {
                    db::Statement update(connection, "UPDATE " + quoted_name(table) + " SET " + quoted_name(column) +
                                                         " = ? WHERE rowid = ?");
                    update.bind(1, masked(std::move(text), spellings)).bind(2, rowid);
                    rows += static_cast<std::size_t>(update.execute());
                }
            }
        }
        connection.execute_script("COMMIT;");
    } catch (...) {
        try {
            connection.execute_script("ROLLBACK;");
        } catch (...) {
        }
        throw;
    }
    connection.execute_script("PRAGMA wal_checkpoint(TRUNCATE);");
    if (holds_any(path, spellings, failures) || holds_any(path.string() + "-wal", spellings, failures)) {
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

std::vector<std::string> secret_spellings(std::string_view secret) {
    std::vector<std::string> spellings{std::string(secret)};
    spellings.push_back(json_escaped(secret));
    spellings.push_back(json_escaped(spellings.back()));
    std::sort(spellings.begin(), spellings.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
    return spellings;
}

ThreadMaskReport mask_codex_thread(const fs::path& home, std::string_view thread_id,
                                   const std::vector<std::string>& secrets) {
    ThreadMaskReport report;
    if (!is_codex_thread_id(thread_id)) {
        report.failures.emplace_back("not a thread id");
        return report;
    }
    std::vector<std::string> spellings;
    for (const auto& secret : secrets) {
        if (secret.size() < kShortestMaskedSecret) {
            ++report.skipped_secrets;
            continue;
        }
        for (auto& spelling : secret_spellings(secret)) spellings.push_back(std::move(spelling));
    }
    // A longer spelling first, so a secret inside another is not masked half.
    std::sort(spellings.begin(), spellings.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() > b.size() : a < b; });
    spellings.erase(std::unique(spellings.begin(), spellings.end()), spellings.end());
    if (spellings.empty()) return report;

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
            report.rollout_matches += scan_file(it->path(), spellings, true, report.failures);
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
            report.history_rows += mask_history(it->path(), thread_id, spellings, report.failures);
        } catch (const std::exception& failure) {
            report.failures.push_back(name + ": " + failure.what());
        }
    }
    return report;
}

}  // namespace qorva::agent
