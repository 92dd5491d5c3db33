/*
 * Builds the client's log and writes to it. init_client_logger picks the folder, from the
 * configuration or from environment variables when that fails, opens the file for appending and
 * gives it to a ClientLogger, which owns it from then on. Each write splits its message with
 * split_log_lines and puts one local_timestamp on every resulting line. A null file is the single
 * sign that logging is off, whether opening failed or a later write did, so callers need no check
 * of their own.
 */
#include "client/client_log.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>

#include <fmt/format.h>

#include "config/config.hpp"

namespace qorva::client {
namespace {

// A variable that is set but empty gives an empty string, not nothing, so it still counts as set
// for fallback_logs_dir.
std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

ClientLogger::ClientLogger(std::filesystem::path folder, std::FILE* file) : folder_(std::move(folder)), file_(file) {}

ClientLogger::~ClientLogger() {
    if (file_ != nullptr) std::fclose(file_);
}

void ClientLogger::write(std::string_view level, std::string_view target, std::string_view message) {
    // Held for the whole message, so lines of two threads don't mix and the file can't be closed
    // while another thread writes.
    std::lock_guard lock(mutex_);
    if (file_ == nullptr) return;
    const std::string stamp = local_timestamp();
    for (const auto& line : split_log_lines(message)) {
        // The level is padded to five characters to keep targets aligned: "warn" gets one extra
        // space, "error" none.
        const std::string text = fmt::format("{} {:<5} {} {}\n", stamp, level, target, line);
        // A partial line cannot be taken back; stop logging rather than write
        // the rest of the message after a gap.
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
            std::fclose(file_);
            // Null turns later writes away and keeps the destructor from closing the file a second
            // time.
            file_ = nullptr;
            return;
        }
    }
}

std::vector<std::string> split_log_lines(std::string_view message) {
    std::vector<std::string> lines;
    std::string current;
    bool open = false;  // a line has started and not yet ended
    for (std::size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c == '\r' || c == '\n') {
            // CR LF is taken as one ending, so "a\r\n\nb" gives "a", "" and "b", not a further
            // empty line.
            if (c == '\r' && i + 1 < message.size() && message[i + 1] == '\n') ++i;
            lines.push_back(std::move(current));
            // A moved-from string has no guaranteed content, so it is emptied before reuse.
            current.clear();
            open = false;
        } else {
            current.push_back(c);
            open = true;
        }
    }
    if (open) lines.push_back(std::move(current));
    return lines;
}

std::string local_timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // Without a usable time zone localtime_r still answers, in UTC.
    if (::localtime_r(&seconds, &local) == nullptr) ::gmtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{}.{:03}", text, millis < 0 ? millis + 1000 : millis);
}

std::filesystem::path fallback_logs_dir() {
    if (auto workdir = env_value("QORVA_WORKDIR")) return std::filesystem::path(*workdir) / "logs";
    auto home = env_value("USERPROFILE");
    if (!home) home = env_value("HOME");
    if (home) return std::filesystem::path(*home) / "qorva" / "logs";
    return "logs";
}

SharedLogger init_client_logger() {
    std::filesystem::path folder;
    std::optional<std::string> config_failure;
    try {
        folder = logs_dir(load_config());
    } catch (const std::exception& error) {
        config_failure = std::string("failed to read serve logging config: ") + error.what();
        folder = fallback_logs_dir();
    }

    std::FILE* file = nullptr;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!error) {
        // "a" keeps the lines of earlier runs; "e" closes the descriptor on exec, so child
        // processes don't inherit it.
        file = std::fopen((folder / "client.log").c_str(), "ae");
        if (file == nullptr) error.assign(errno, std::generic_category());
    }
    if (file == nullptr) {
        std::cerr << "failed to open client.log in " << folder.string() << ": " << error.message() << std::endl;
    }

    auto logger = std::make_shared<ClientLogger>(folder, file);
    // The failure happened before there was a log to hold it, so it is kept until now.
    if (config_failure) logger->write("error", "config", *config_failure);
    logger->write("info", "app", "client logger initialized at " + folder.string());
    return logger;
}

}  // namespace qorva::client
