// The desktop client's own plain-text log, "client.log", kept next to the
// server's log files so one folder tells the whole start-up story.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qorva::client {

class ClientLogger {
public:
    // `file` may be null: the logger then writes nothing.
    ClientLogger(std::filesystem::path folder, std::FILE* file);
    ~ClientLogger();
    ClientLogger(const ClientLogger&) = delete;
    ClientLogger& operator=(const ClientLogger&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    // One line per text line of `message`, all with one timestamp. Never
    // fails: the first failed write turns logging off for the rest of the run.
    void write(std::string_view level, std::string_view target, std::string_view message);

private:
    std::filesystem::path folder_;
    std::mutex mutex_;
    std::FILE* file_;
};

using SharedLogger = std::shared_ptr<ClientLogger>;

// Opens "client.log" in the logs folder of the configured working folder,
// falling back to a folder of its own when the configuration cannot be read.
// Never fails.
SharedLogger init_client_logger();

inline void client_log_write(ClientLogger& logger, std::string_view level, std::string_view target,
                             std::string_view message) {
    logger.write(level, target, message);
}

// The folder used when the configuration cannot be read.
std::filesystem::path fallback_logs_dir();
// The text lines of a message: CR LF and lone CR count as LF; a final LF
// starts no further line, and an empty message has none.
std::vector<std::string> split_log_lines(std::string_view message);
// "%Y-%m-%d %H:%M:%S.mmm" in local time.
std::string local_timestamp();

}  // namespace qorva::client
