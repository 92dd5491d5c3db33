// The settings both programs resolve once at start-up: environment
// variables first, then one TOML document, then built-in defaults.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/file_config.hpp"

namespace qorva {

// An IPv4 or IPv6 address with a port, without any networking library.
class SocketAddress {
public:
    SocketAddress() = default;
    static SocketAddress v4(std::array<std::uint8_t, 4> octets, std::uint16_t port);
    static SocketAddress v6(std::array<std::uint8_t, 16> octets, std::uint16_t port);

    // "127.0.0.1:9001" or "[::1]:9001"; host names are not accepted.
    static std::optional<SocketAddress> parse(std::string_view text);

    bool is_v6() const { return is_v6_; }
    std::uint16_t port() const { return port_; }
    // Network-order bytes: the first 4 for IPv4, all 16 for IPv6.
    const std::array<std::uint8_t, 16>& octets() const { return octets_; }
    // The address alone: "127.0.0.1" or "::1".
    std::string ip_text() const;
    // "127.0.0.1:9001" or "[::1]:9001".
    std::string to_string() const;

    friend bool operator==(const SocketAddress&, const SocketAddress&) = default;

private:
    std::array<std::uint8_t, 16> octets_{127, 0, 0, 1};
    bool is_v6_ = false;
    std::uint16_t port_ = 9001;
};

struct AppConfig {
    std::filesystem::path workdir;
    std::filesystem::path data_root;
    std::filesystem::path database_path;
    SocketAddress bind_addr;
    std::optional<std::filesystem::path> ui_root;
    std::optional<std::string> secret_key;
    std::optional<std::filesystem::path> chrome_path;
    bool chrome_headless = false;
    std::vector<std::string> cors_origins;
    LogLevel log_level = LogLevel::Info;
    AgentReasoningMode agent_reasoning_mode = AgentReasoningMode::Medium;
    std::string cdn_base_url;
    std::optional<std::string> platform_url;
    std::optional<std::string> platform_token;
    // QORVA_PUBLISHING_POLL_MS: one interval, in milliseconds, for every
    // publishing poller instead of their own (tests shorten the wait with it).
    std::optional<std::uint32_t> publishing_poll_ms;
};

// The content delivery network address used when nothing else names one.
inline constexpr std::string_view kDefaultCdnBaseUrl = "http://cdn.qorva.local";

enum class ConfigErrorKind {
    CreateDir,
    InvalidBindAddr,
    InvalidHost,
    InvalidPort,
    InvalidLogLevel,
    InvalidReasoningMode,
    InvalidBool,
    Read,
    Parse,
};

// A failed resolution or folder creation; what() is the full text.
class ConfigError : public std::runtime_error {
public:
    ConfigError(ConfigErrorKind kind, std::string message) : std::runtime_error(std::move(message)), kind_(kind) {}
    ConfigErrorKind kind() const { return kind_; }

private:
    ConfigErrorKind kind_;
};

// Where the document comes from when no variable names a file: a path, or
// (when empty) the built-in "qorva.prod.toml".
struct ConfigSource {
    std::optional<std::filesystem::path> file;

    static ConfigSource builtin() { return {}; }
    static ConfigSource from_file(std::filesystem::path path) { return {std::move(path)}; }
};

// "error", "warn", "info", "debug" or "trace".
std::string_view log_level_name(LogLevel level);

// The server's entry: the same as load_config.
AppConfig load_server_config();
// Reads ".env", chooses the source and resolves. Throws ConfigError.
AppConfig load_config();
// Resolves the settings from the environment, the document and the defaults. Throws ConfigError.
AppConfig resolve_config(const ConfigSource& source);

// Creates the data root, the uploads folder and the database's folder;
// returns (data root, uploads folder). Throws ConfigError of kind CreateDir.
std::pair<std::filesystem::path, std::filesystem::path> ensure_data_dirs(const AppConfig& config);
// workdir/logs; creates nothing.
std::filesystem::path logs_dir(const AppConfig& config);

// "~", "$HOME", "${HOME}" alone or followed by "/" stand for `home`.
std::filesystem::path expand_home(const std::filesystem::path& path, const std::filesystem::path& home);
// Splits at ",", trims each piece and drops the empty ones.
std::vector<std::string> split_cors_origins(std::string_view value);
// 1/true/yes and 0/false/no in any case; else InvalidBool naming `name`.
bool parse_bool_setting(std::string_view name, std::string_view value);
// Level words in any case; else InvalidLogLevel.
LogLevel parse_log_level(std::string_view value);
// high/all-medium, medium/partial-medium, low in any case; else InvalidReasoningMode.
AgentReasoningMode parse_reasoning_mode(std::string_view value);

}  // namespace qorva
