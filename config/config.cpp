/*
 * Builds the server's AppConfig from environment variables, one TOML document and fixed defaults,
 * mostly in that order of preference. load_config first loads the dotenv settings, then picks the
 * document, and resolve_config works out each value from both. Values that cannot be understood
 * raise a ConfigError with a kind and a message instead of falling back to a default. Paths build
 * on one another, so the order in resolve_config matters. ensure_data_dirs then creates the
 * folders the finished configuration names.
 */
#include "config/config.hpp"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>
#include <fmt/format.h>

#include "config/builtin_config.hpp"
#include "config/dotenv.hpp"
#include "core/text.hpp"
#include "os/platform.hpp"

namespace qorva {
namespace {

constexpr std::string_view kBuiltinLabel = "<embedded:qorva.prod.toml>";

// Changes A to Z alone, whatever the locale; the bytes of other UTF-8 characters pass through
// unchanged.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The raw value when the variable exists and is valid UTF-8.
std::optional<std::string> env_unicode(const char* name) {
    const char* value = std::getenv(name);
    // A value that is not valid UTF-8 is treated like a missing variable, so the next source
    // decides. An empty value comes back as an empty string, which resolve_config relies on for
    // QORVA_CORS_ORIGINS.
    if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The trimmed value when the variable counts as set.
std::optional<std::string> env_setting(const char* name) { return trimmed_non_empty(env_unicode(name)); }

// The first of two names that is set; the second is not looked at otherwise.
std::optional<std::string> env_setting(const char* first, const char* second) {
    if (auto value = env_setting(first)) return value;
    return env_setting(second);
}

// With no home found, the answer is ".", which places the default folders under the current one.
std::filesystem::path home_folder() {
    if (auto home = env_setting("HOME")) return *home;
    if (auto profile = env_setting("USERPROFILE")) return *profile;
    if (auto profile = platform::user_profile_dir()) return *profile;
    return ".";
}

// Text made of slashes alone becomes empty, so callers test the result before they use it.
std::string strip_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// A member of an optional section; absent when the section is.
template <class Section, class Member>
const Member& file_value(const std::optional<Section>& section, Member Section::*member) {
    // The function returns a reference, so the absent value must outlive the call. When the
    // section exists the reference points into it, and the FileConfig must stay alive as long as
    // the reference is used.
    static const Member absent{};
    return section ? (*section).*member : absent;
}

std::string read_config_text(const std::filesystem::path& path) {
    const auto read_error = [&](const std::string& reason) {
        return ConfigError(ConfigErrorKind::Read, fmt::format("failed to read config file {}: {}", path.string(), reason));
    };
    const auto system_error = [&] { return read_error(std::error_code(errno, std::generic_category()).message()); };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw system_error();
    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // The error is built before the descriptor is closed, because close may overwrite
            // errno.
            const auto failure = system_error();
            ::close(fd);
            throw failure;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // Checked on the whole text, since a character's bytes may be split between two reads of the
    // buffer.
    if (!is_valid_utf8(text)) throw read_error("stream did not contain valid UTF-8");
    return text;
}

FileConfig read_source(const ConfigSource& source) {
    std::optional<std::filesystem::path> file = source.file;
    // A file named in the environment replaces the one load_config chose. Its path is used as
    // written, without expand_home, and if it cannot be read the start fails; the built-in text is
    // no fallback for it.
    if (auto named = env_setting("QORVA_CONFIG_FILE", "QORVA_CONFIG")) file = std::filesystem::path(*named);
    const std::string text = file ? read_config_text(*file) : std::string(builtin_config_text());
    try {
        return parse_file_config(text);
    } catch (const FileConfigError& error) {
        // The parser's error does not say which document it came from, so the path or the built-in
        // label is added here.
        throw ConfigError(ConfigErrorKind::Parse, fmt::format("failed to parse config file {}: {}",
                                                              file ? file->string() : std::string(kBuiltinLabel),
                                                              error.what()));
    }
}

// Both sources go through expand_home, and a relative path stays relative. The caller supplies the
// default, as that often depends on another setting.
std::optional<std::filesystem::path> path_setting(const char* variable, const std::optional<std::filesystem::path>& file,
                                                  const std::filesystem::path& home) {
    if (auto value = env_setting(variable)) return expand_home(*value, home);
    if (file) return expand_home(*file, home);
    return std::nullopt;
}

std::optional<SocketAddress> parse_ip(std::string_view host, std::uint16_t port) {
    if (ascii_lower(host) == "localhost") return SocketAddress::v4({127, 0, 0, 1}, port);
    // inet_pton reads up to the first zero byte, so without this test text after such a byte would
    // be ignored and the host accepted.
    if (host.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string text(host);
    std::array<std::uint8_t, 4> v4{};
    // Takes numeric addresses and looks up no names. IPv6 is written without brackets: "::1" is
    // accepted and "[::1]" is not.
    if (::inet_pton(AF_INET, text.c_str(), v4.data()) == 1) return SocketAddress::v4(v4, port);
    std::array<std::uint8_t, 16> v6{};
    if (::inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) return SocketAddress::v6(v6, port);
    return std::nullopt;
}

// Digits with one optional leading "+", 1 to 65535.
std::optional<std::uint16_t> parse_env_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Checked after each digit, so the number cannot overflow however long the text is: before
        // a multiplication it is at most 65535. "65536" is refused at its last digit, when 6553
        // becomes 65536, while "+0080" gives 80.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

SocketAddress resolve_bind_addr(const std::optional<FileServerConfig>& server) {
    const auto parse_bind = [](const std::string& value) {
        auto address = SocketAddress::parse(value);
        if (!address) {
            throw ConfigError(ConfigErrorKind::InvalidBindAddr,
                              fmt::format("bind address must be a socket address, got {}", value));
        }
        return *address;
    };
    if (auto bind = env_setting("QORVA_BIND")) return parse_bind(*bind);
    const auto env_host = env_setting("QORVA_HOST");
    const auto env_port = env_setting("QORVA_PORT");
    if (!env_host && !env_port) {
        if (auto bind = trimmed_non_empty(file_value(server, &FileServerConfig::bind_addr))) return parse_bind(*bind);
    }
    const std::string host =
        env_host ? *env_host : trimmed_non_empty(file_value(server, &FileServerConfig::host)).value_or("127.0.0.1");
    // The host is judged first; the port fills in afterwards.
    auto address = parse_ip(host, 0);
    if (!address) {
        throw ConfigError(ConfigErrorKind::InvalidHost,
                          fmt::format("server host must be an IP address or localhost, got {}", host));
    }
    std::uint16_t port = 9001;
    // A malformed QORVA_PORT is an error even when the file has a port; 9001 remains when neither
    // source gives one.
    if (env_port) {
        const auto parsed = parse_env_port(*env_port);
        if (!parsed) {
            throw ConfigError(ConfigErrorKind::InvalidPort,
                              fmt::format("server port must be an integer between 1 and 65535, got {}", *env_port));
        }
        port = *parsed;
    } else if (const auto& file_port = file_value(server, &FileServerConfig::port)) {
        port = *file_port;
    }
    // The address was parsed with port 0, so it is built again with the chosen port. An IPv4
    // address uses the first four octets.
    return address->is_v6() ? SocketAddress::v6(address->octets(), port)
                            : SocketAddress::v4({address->octets()[0], address->octets()[1], address->octets()[2],
                                                 address->octets()[3]},
                                                port);
}

}  // namespace

std::string_view builtin_config_text() { return generated::kBuiltinConfigText; }

// parse_log_level compares against these names, so changing one here also changes what the setting
// accepts.
std::string_view log_level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Error: return "error";
        case LogLevel::Warn: return "warn";
        case LogLevel::Info: return "info";
        case LogLevel::Debug: return "debug";
        case LogLevel::Trace: return "trace";
    }
    return "info";
}

std::filesystem::path expand_home(const std::filesystem::path& path, const std::filesystem::path& home) {
    const std::string text = path.string();
    for (const std::string_view prefix : {"~", "$HOME", "${HOME}"}) {
        if (text == prefix) return home;
        // The prefix must be followed by a slash, so that longer names are left alone. With home
        // "/home/u", "~/x" and "${HOME}/x" give "/home/u/x", while "~bob/x" and "$HOMEDIR/x" are
        // returned unchanged.
        if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 && text[prefix.size()] == '/') {
            return home / text.substr(prefix.size() + 1);
        }
    }
    return path;
}

// Pieces are trimmed and empty ones dropped: "a, b,," gives "a" and "b", and an empty value gives
// an empty list. The origins themselves are not checked.
std::vector<std::string> split_cors_origins(std::string_view value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto comma = value.find(',', start);
        const auto piece = trim_white_space(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) return out;
        start = comma + 1;
    }
}

// Ignores case but does not trim; resolve_config passes text that env_setting has already trimmed.
// Other words, such as "on", raise an error that names the setting.
bool parse_bool_setting(std::string_view name, std::string_view value) {
    const std::string word = ascii_lower(value);
    if (word == "1" || word == "true" || word == "yes") return true;
    if (word == "0" || word == "false" || word == "no") return false;
    throw ConfigError(ConfigErrorKind::InvalidBool,
                      fmt::format("boolean setting {} must be true or false, got {}", name, value));
}

LogLevel parse_log_level(std::string_view value) {
    const std::string word = ascii_lower(value);
    // A new level must be added to this list as well as to log_level_name, or it cannot be chosen
    // by name.
    for (const LogLevel level : {LogLevel::Error, LogLevel::Warn, LogLevel::Info, LogLevel::Debug, LogLevel::Trace}) {
        if (word == log_level_name(level)) return level;
    }
    throw ConfigError(ConfigErrorKind::InvalidLogLevel,
                      fmt::format("log level must be error, warn, info, debug or trace, got {}", value));
}

// High and medium each have a second spelling, and case and outer spaces do not matter: "
// All-Medium " gives High.
AgentReasoningMode parse_reasoning_mode(std::string_view value) {
    const std::string_view trimmed = trim_white_space(value);
    const std::string word = ascii_lower(trimmed);
    if (word == "high" || word == "all-medium") return AgentReasoningMode::High;
    if (word == "medium" || word == "partial-medium") return AgentReasoningMode::Medium;
    if (word == "low") return AgentReasoningMode::Low;
    throw ConfigError(ConfigErrorKind::InvalidReasoningMode,
                      fmt::format("agent reasoning mode must be high, medium or low, got {}", trimmed));
}

AppConfig resolve_config(const ConfigSource& source) {
    const FileConfig file = read_source(source);
    const std::filesystem::path home = home_folder();
    AppConfig config;

    // Each default builds on the path before it, so this order must stay. With home "/home/u" and
    // nothing set, the results are "/home/u/qorva", "/home/u/qorva/data" and
    // "/home/u/qorva/data/qorva.sqlite". Setting QORVA_DATA_ROOT to "/srv/d" moves the default
    // database to "/srv/d/qorva.sqlite" and leaves workdir as it was.
    config.workdir = path_setting("QORVA_WORKDIR", file_value(file.storage, &FileStorageConfig::workdir), home)
                         .value_or(home / "qorva");
    config.data_root = path_setting("QORVA_DATA_ROOT", file_value(file.storage, &FileStorageConfig::data_root), home)
                           .value_or(config.workdir / "data");
    config.database_path =
        path_setting("QORVA_DATABASE_PATH", file_value(file.storage, &FileStorageConfig::database_path), home)
            .value_or(config.data_root / "qorva.sqlite");
    config.bind_addr = resolve_bind_addr(file.server);
    config.ui_root = path_setting("QORVA_UI_ROOT", file_value(file.ui, &FileUiConfig::root), home);
    // There is no default: with neither source set, the key stays empty in the result.
    config.secret_key = env_setting("QORVA_SECRET_KEY");
    if (!config.secret_key) config.secret_key = trimmed_non_empty(file_value(file.security, &FileSecurityConfig::secret_key));
    config.chrome_path = path_setting("QORVA_CHROME_PATH", file_value(file.browser, &FileBrowserConfig::chrome_path), home);

    if (auto headless = env_setting("QORVA_CHROME_HEADLESS")) {
        config.chrome_headless = parse_bool_setting("QORVA_CHROME_HEADLESS", *headless);
    } else {
        config.chrome_headless = file_value(file.browser, &FileBrowserConfig::headless).value_or(false);
    }

    // An empty variable still counts here: it clears the document's list.
    if (auto origins = env_unicode("QORVA_CORS_ORIGINS")) {
        config.cors_origins = split_cors_origins(*origins);
    } else {
        config.cors_origins = file_value(file.server, &FileServerConfig::cors_origins).value_or(std::vector<std::string>{});
    }

    if (auto level = env_setting("QORVA_LOG_LEVEL")) {
        config.log_level = parse_log_level(*level);
    } else {
        config.log_level = file_value(file.logging, &FileLoggingConfig::level).value_or(LogLevel::Info);
    }

    // The second variable is read only when the first does not count as set; a bad value in the
    // chosen one is an error and does not lead on to the file.
    if (auto mode = env_setting("QORVA_AGENT_REASONING_MODE", "QORVA_CODEX_REASONING_MODE")) {
        config.agent_reasoning_mode = parse_reasoning_mode(*mode);
    } else {
        config.agent_reasoning_mode =
            file_value(file.agent, &FileAgentConfig::reasoning_mode).value_or(AgentReasoningMode::Medium);
    }

    std::optional<std::string> cdn = env_setting("QORVA_CDN_BASE_URL");
    if (!cdn) cdn = file_value(file.cdn, &FileCdnConfig::base_url);
    // Trimmed before the slashes are stripped, as a trailing space would otherwise shield them. A
    // variable holding just "/" ends up empty and selects the built-in default, not the file's
    // value, because the source was already chosen.
    const std::string cdn_text = cdn ? strip_trailing_slashes(std::string(trim_white_space(*cdn))) : std::string();
    config.cdn_base_url = cdn_text.empty() ? std::string(kDefaultCdnBaseUrl) : cdn_text;

    std::optional<std::string> platform = env_setting("QORVA_PLATFORM_URL");
    if (!platform) platform = trimmed_non_empty(file_value(file.platform, &FilePlatformConfig::url));
    if (platform) {
        std::string text = strip_trailing_slashes(*platform);
        // If nothing is left after stripping, platform_url keeps the value AppConfig starts with.
        if (!text.empty()) config.platform_url = std::move(text);
    }

    config.platform_token = env_setting("QORVA_PLATFORM_TOKEN");
    if (!config.platform_token) {
        config.platform_token = trimmed_non_empty(file_value(file.platform, &FilePlatformConfig::token));
    }

    if (auto poll = env_setting("QORVA_PUBLISHING_POLL_MS")) {
        std::uint32_t value = 0;
        const auto [end, failure] = std::from_chars(poll->data(), poll->data() + poll->size(), value);
        // from_chars stops at the first character that is not a digit, so the end must be compared
        // too: "500ms" would otherwise pass as 500. A leading "+", zero, and numbers above
        // 4294967295 are also refused.
        if (failure != std::errc() || end != poll->data() + poll->size() || value == 0) {
            throw ConfigError(ConfigErrorKind::Parse,
                              "QORVA_PUBLISHING_POLL_MS must be a positive number of milliseconds: " + *poll);
        }
        config.publishing_poll_ms = value;
    }
    return config;
}

AppConfig load_config() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    // Must come before resolve_config, so that what it puts into the environment is seen there. If
    // the current folder cannot be read, this step and the search beside it are skipped, and the
    // start goes on.
    if (!error) load_dotenv(current);

    ConfigSource source = ConfigSource::builtin();
    // The folder is fixed when the program is built, so this file is normally found on a machine
    // that has the source tree. It is preferred to the one under the current folder, and the
    // built-in text serves when neither exists.
    const std::filesystem::path development =
        std::filesystem::path(QORVA_CONFIG_SOURCE_DIR) / "../../assert/config/qorva.prod.toml";
    std::error_code kind_error;
    // The overload with an error code answers false for a missing or unreadable path instead of
    // throwing.
    if (std::filesystem::is_regular_file(development, kind_error)) {
        source = ConfigSource::from_file(development);
    } else if (!error) {
        const auto beside = current / "serve/assert/config/qorva.prod.toml";
        if (std::filesystem::is_regular_file(beside, kind_error)) source = ConfigSource::from_file(beside);
    }
    return resolve_config(source);
}

AppConfig load_server_config() { return load_config(); }

// Folders that already exist are no error, so this can run at each start. Uploads go under
// workdir, not data_root, and the pair returns data_root first. A failure part way leaves the
// folders made so far.
std::pair<std::filesystem::path, std::filesystem::path> ensure_data_dirs(const AppConfig& config) {
    const auto create = [](const std::filesystem::path& folder) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error) {
            throw ConfigError(ConfigErrorKind::CreateDir,
                              fmt::format("failed to create directory {}: {}", folder.string(), error.message()));
        }
    };
    const auto uploads = config.workdir / "uploads";
    create(config.data_root);
    create(uploads);
    const auto database_folder = config.database_path.parent_path();
    // A database path that is a bare file name has no parent, and there is then no folder to
    // create.
    if (!database_folder.empty()) create(database_folder);
    return {config.data_root, uploads};
}

// Just names the folder; neither this function nor ensure_data_dirs creates it.
std::filesystem::path logs_dir(const AppConfig& config) { return config.workdir / "logs"; }

}  // namespace qorva
