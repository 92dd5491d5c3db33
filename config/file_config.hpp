// The configuration document: its sections and keys as written, read
// strictly into plain records of optional members.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qorva {

enum class LogLevel { Error, Warn, Info, Debug, Trace };
enum class AgentReasoningMode { High, Medium, Low };

struct FileServerConfig {
    std::optional<std::string> bind_addr;
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;
    std::optional<std::vector<std::string>> cors_origins;
};

struct FileStorageConfig {
    std::optional<std::filesystem::path> workdir;
    std::optional<std::filesystem::path> data_root;
    std::optional<std::filesystem::path> database_path;
};

struct FileCdnConfig {
    std::optional<std::string> base_url;
};

struct FilePlatformConfig {
    std::optional<std::string> url;
    std::optional<std::string> token;
};

struct FileAgentConfig {
    std::optional<AgentReasoningMode> reasoning_mode;
};

struct FileSecurityConfig {
    std::optional<std::string> secret_key;
};

struct FileUiConfig {
    std::optional<std::filesystem::path> root;
};

struct FileLoggingConfig {
    std::optional<LogLevel> level;
};

struct FileBrowserConfig {
    std::optional<std::filesystem::path> chrome_path;
    std::optional<bool> headless;
};

struct FileConfig {
    std::optional<FileServerConfig> server;
    std::optional<FileStorageConfig> storage;
    std::optional<FileCdnConfig> cdn;
    std::optional<FilePlatformConfig> platform;
    std::optional<FileAgentConfig> agent;
    std::optional<FileSecurityConfig> security;
    std::optional<FileUiConfig> ui;
    std::optional<FileLoggingConfig> logging;
    std::optional<FileBrowserConfig> browser;
};

// A document the reader refused. what() is the whole message: the position
// (line and column from 1, the line's text and a mark) and then the statement.
class FileConfigError : public std::runtime_error {
public:
    FileConfigError(std::string message, std::string statement, std::size_t line, std::size_t column);
    // The statement alone, such as "unknown field `x`, expected `a` or `b`".
    const std::string& statement() const { return statement_; }
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }

private:
    std::string statement_;
    std::size_t line_;
    std::size_t column_;
};

// Reads a whole TOML document; the first fault in document order throws
// FileConfigError and nothing of the document is used.
FileConfig parse_file_config(std::string_view text);

// The built-in default document "qorva.prod.toml".
std::string_view builtin_config_text();

}  // namespace qorva
