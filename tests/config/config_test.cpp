/*
 * Checks how settings are resolved from environment variables, a TOML file and the built-in
 * document, and which folders are then created. The ConfigResolution fixture empties the
 * environment with a stack of guards, and its resolve() writes a file, names it in
 * QORVA_CONFIG_FILE and reads the settings back. Table tests send many rows through that one call
 * and clear the variables between rows. LoadConfig also moves the working folder, to test the
 * search for .env and for the configuration document. Environment and working folder belong to the
 * whole process, so these tests must not run side by side in threads.
 */
#include "config/config.hpp"

#include <memory>
#include <unistd.h>

#include <gtest/gtest.h>

#include "os/platform.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// The fixture unsets these before each test. A variable the resolver reads but this list lacks
// would let a value from the developer's shell into the results. HOME is not listed because it
// gets a value instead of being unset.
constexpr const char* kVariables[] = {
    "QORVA_CONFIG_FILE",  "QORVA_CONFIG",           "QORVA_WORKDIR",       "QORVA_DATA_ROOT",
    "QORVA_DATABASE_PATH", "QORVA_BIND",            "QORVA_HOST",          "QORVA_PORT",
    "QORVA_UI_ROOT",      "QORVA_SECRET_KEY",       "QORVA_CHROME_PATH",   "QORVA_CHROME_HEADLESS",
    "QORVA_CORS_ORIGINS", "QORVA_LOG_LEVEL",        "QORVA_AGENT_REASONING_MODE", "QORVA_CODEX_REASONING_MODE",
    "QORVA_CDN_BASE_URL", "QORVA_PLATFORM_URL",     "QORVA_PLATFORM_TOKEN", "USERPROFILE",
    "QORVA_PUBLISHING_POLL_MS"};

// A clean environment: no configuration variables, HOME at a temporary folder.
class ConfigResolution : public ::testing::Test {
protected:
    // Unsets the listed variables first and then points HOME at the temporary folder, so default
    // paths can be predicted and stay clear of the user's own files.
    ConfigResolution() {
        for (const char* name : kVariables) guards_.push_back(std::make_unique<testing::EnvGuard>(name, std::nullopt));
        guards_.push_back(std::make_unique<testing::EnvGuard>("HOME", home().string()));
    }
    // Guards restore in reverse order so the first one's saved value comes back last.
    ~ConfigResolution() override {
        while (!guards_.empty()) guards_.pop_back();
    }

    // Names the folder without creating it, which is enough for tests that compare paths.
    std::filesystem::path home() const { return dir_.path() / "home"; }

    // Adds a guard even when the variable already has one. Setting A and then B leaves two guards;
    // taking them off in reverse brings back A first and then the value from before the test.
    void set_env(const std::string& name, const std::optional<std::string>& value) {
        guards_.push_back(std::make_unique<testing::EnvGuard>(name, value));
    }

    // Resolves with `file_text` as the configuration file and `env` set.
    AppConfig resolve(const std::string& file_text, const Env& env = {}) {
        // Each call overwrites the same file, so a table can resolve row after row. `env` is
        // applied after QORVA_CONFIG_FILE, so a row could replace that too. The built-in source
        // passed below is not used while the variable names a file.
        const auto file = dir_ / "config.toml";
        testing::write_text_file(file, file_text);
        set_env("QORVA_CONFIG_FILE", file.string());
        for (const auto& [name, value] : env) set_env(name, value);
        return resolve_config(ConfigSource::builtin());
    }

    testing::TempDir dir_;
    // Held by pointer so that a guard stays one object when the vector grows; moving the guards
    // themselves could restore a variable too early.
    std::vector<std::unique_ptr<testing::EnvGuard>> guards_;
};

// An empty file is still a configuration file, so the built-in document stays out and the defaults
// in the code show. The paths build on each other: the data folder lies in the work folder, and
// the database in the data folder.
TEST_F(ConfigResolution, EmptyFileGivesTheDefaults) {
    const AppConfig config = resolve("");
    EXPECT_EQ(config.workdir, home() / "qorva");
    EXPECT_EQ(config.data_root, home() / "qorva" / "data");
    EXPECT_EQ(config.database_path, home() / "qorva" / "data" / "qorva.sqlite");
    EXPECT_EQ(config.bind_addr.to_string(), "127.0.0.1:9001");
    EXPECT_FALSE(config.ui_root || config.secret_key || config.chrome_path || config.platform_url ||
                 config.platform_token);
    EXPECT_FALSE(config.chrome_headless);
    EXPECT_TRUE(config.cors_origins.empty());
    EXPECT_EQ(config.log_level, LogLevel::Info);
    EXPECT_EQ(config.agent_reasoning_mode, AgentReasoningMode::Medium);
    EXPECT_EQ(config.cdn_base_url, "http://cdn.qorva.local");
}

TEST_F(ConfigResolution, BuiltinDocumentIsUsedWhenNoFileIsNamed) {
    const AppConfig config = resolve_config(ConfigSource::builtin());
    EXPECT_EQ(config.workdir, home() / "qorva");
    EXPECT_EQ(config.bind_addr.to_string(), "127.0.0.1:9001");
    // Low is the mark of the built-in document. The default for a missing setting is Medium, so
    // this value tells which of the two was used.
    EXPECT_EQ(config.agent_reasoning_mode, AgentReasoningMode::Low);
    EXPECT_EQ(config.cdn_base_url, "http://cdn.qorva.local");
    // no platform unless the user names one
    EXPECT_FALSE(config.platform_url);
}

TEST_F(ConfigResolution, SourceFileIsReadWhenNoVariableNamesOne) {
    const auto file = dir_ / "source.toml";
    testing::write_text_file(file, "[logging]\nlevel = \"debug\"\n");
    EXPECT_EQ(resolve_config(ConfigSource::from_file(file)).log_level, LogLevel::Debug);
    // The built-in document never fills the gaps of a real one.
    EXPECT_EQ(resolve_config(ConfigSource::from_file(file)).agent_reasoning_mode, AgentReasoningMode::Medium);
}

// QORVA_CONFIG_FILE goes before QORVA_CONFIG, and either goes before the source passed by the
// caller. The three different log levels in play show which file was read.
TEST_F(ConfigResolution, FileVariablesChooseTheFileInOrder) {
    const auto a = dir_ / "a.toml";
    const auto b = dir_ / "b.toml";
    testing::write_text_file(a, "[logging]\nlevel = \"warn\"\n");
    testing::write_text_file(b, "[logging]\nlevel = \"error\"\n");
    {
        // A blank value counts as unset, so the choice moves on to QORVA_CONFIG, whose surrounding
        // blanks are removed before the file is opened.
        set_env("QORVA_CONFIG_FILE", "   ");
        set_env("QORVA_CONFIG", " " + b.string() + " ");
        EXPECT_EQ(resolve_config(ConfigSource::from_file(a)).log_level, LogLevel::Error);
    }
    // QORVA_CONFIG still names b.toml here, so the result Warn shows that the first variable wins
    // when both are usable.
    set_env("QORVA_CONFIG_FILE", a.string());
    EXPECT_EQ(resolve_config(ConfigSource::builtin()).log_level, LogLevel::Warn);
}

// A HOME of blanks is treated as missing. USERPROFILE is unset by the fixture, so the expected
// folder comes from the platform's own lookup.
TEST_F(ConfigResolution, BlankHomeFallsBackToTheUserProfile) {
    set_env("HOME", " ");
    const auto profile = platform::user_profile_dir();
    ASSERT_TRUE(profile);
    EXPECT_EQ(resolve("").workdir, *profile / "qorva");
}

// `field` turns one setting into text, so rows about addresses, paths, flags and lists fit one
// table and one comparison.
struct FieldCase {
    std::string name;
    std::string file;
    Env env;
    std::function<std::string(const AppConfig&)> field;
    std::string expected;
};

std::string bind(const AppConfig& c) { return c.bind_addr.to_string(); }
// Joins list items with "|" and leaves their blanks visible: " a " and "*" give " a |*".
std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += (out.empty() ? "" : "|") + item;
    return out;
}
std::string opt(const std::optional<std::string>& value) { return value.value_or("<none>"); }
std::string opt(const std::optional<std::filesystem::path>& value) { return value ? value->string() : "<none>"; }

// In general a variable goes before the file and the file before the default. What a blank value
// does differs between settings, and the rows record that for each one.
TEST_F(ConfigResolution, ResolvesEachSettingFromItsLayers) {
    const std::string h = home().string();
    // A value that is not valid Unicode is ignored and gives the default info. A readable but
    // unknown word is an error, as RefusesInvalidValuesWithTheirText shows.
    const auto level = [](const AppConfig& c) { return std::string(log_level_name(c.log_level)); };
    // The mode is compared by its enumerator's number: HIGH gives 0, Partial-Medium 1 and low 2.
    // Reordering the enumerators would change the expected texts. A blank first variable passes
    // the choice on to the second name.
    const auto mode = [](const AppConfig& c) { return std::to_string(static_cast<int>(c.agent_reasoning_mode)); };
    // "0" is a real value meaning false, not a missing one, so it overrides a true in the file.
    const auto headless = [](const AppConfig& c) { return std::string(c.chrome_headless ? "true" : "false"); };
    // An empty variable clears the list from the file instead of falling back to it. The variable
    // is split at commas, trimmed and freed of empty pieces, so " x , ,y," gives x and y, while
    // items from the file stay as written.
    const auto cors = [](const AppConfig& c) { return joined(c.cors_origins); };
    // Slashes at the end are removed. A blank variable falls back to the file, but a lone "/"
    // counts as given: it becomes empty and yields the default address, even though the file names
    // another one.
    const auto cdn = [](const AppConfig& c) { return c.cdn_base_url; };
    // Having no platform is a valid result. A variable of "//" loses its slashes and leaves none,
    // without going back to the URL in the file.
    const auto platform = [](const AppConfig& c) { return opt(c.platform_url); };
    const auto token = [](const AppConfig& c) { return opt(c.platform_token); };
    // Missing stays missing: the resolver fills in no default interval, so the caller must handle
    // the empty case.
    const auto poll = [](const AppConfig& c) {
        return c.publishing_poll_ms ? std::to_string(*c.publishing_poll_ms) : std::string("<none>");
    };
    // Trimming covers Unicode blanks as well: the ideographic space U+3000 around "e" is removed.
    // A key of blanks in the file counts as no key.
    const auto secret = [](const AppConfig& c) { return opt(c.secret_key); };
    // Shows the three paths together because each one builds on the one before unless set itself.
    // With workdir "w" and a data root of $HOME/d, the database moves to $HOME/d/qorva.sqlite
    // while the work folder stays "w".
    const auto paths = [](const AppConfig& c) {
        return c.workdir.string() + "|" + c.data_root.string() + "|" + c.database_path.string();
    };
    const std::vector<FieldCase> cases = {
        {"bind env ipv6", "", {{"QORVA_BIND", "[::1]:8080"}}, bind, "[::1]:8080"},
        {"bind env beats host and port", "", {{"QORVA_BIND", " 10.0.0.1:1 "}, {"QORVA_PORT", "x"}}, bind, "10.0.0.1:1"},
        {"file bind", "[server]\nbindAddr = ' 127.0.0.1:7000 '\nhost = 'x'\n", {}, bind, "127.0.0.1:7000"},
        {"file bind ignored with env port", "[server]\nbindAddr = '127.0.0.1:7000'\n", {{"QORVA_PORT", "8000"}}, bind,
         "127.0.0.1:8000"},
        {"file host with env port", "[server]\nbindAddr = '1.1.1.1:7000'\nhost = '::1'\n", {{"QORVA_PORT", "8000"}},
         bind, "[::1]:8000"},
        {"file bind ignored with env host", "[server]\nbindAddr = '1.1.1.1:7000'\nport = 7001\n",
         {{"QORVA_HOST", "0.0.0.0"}}, bind, "0.0.0.0:7001"},
        {"blank file bind", "[server]\nbindAddr = '  '\nport = 7002\n", {}, bind, "127.0.0.1:7002"},
        {"host localhost any case", "", {{"QORVA_HOST", "LocalHost"}}, bind, "127.0.0.1:9001"},
        {"host ipv6", "", {{"QORVA_HOST", "::1"}}, bind, "[::1]:9001"},
        {"port with plus", "", {{"QORVA_PORT", "+8080"}}, bind, "127.0.0.1:8080"},
        {"port with zero and blanks", "", {{"QORVA_PORT", " 08080 "}}, bind, "127.0.0.1:8080"},
        {"file port zero unchecked", "[server]\nport = 0\n", {}, bind, "127.0.0.1:0"},
        {"blank file host", "[server]\nhost = '   '\n", {}, bind, "127.0.0.1:9001"},
        {"headless env yes", "[browser]\nheadless = false\n", {{"QORVA_CHROME_HEADLESS", "Yes"}}, headless, "true"},
        {"headless env 0 beats file", "[browser]\nheadless = true\n", {{"QORVA_CHROME_HEADLESS", "0"}}, headless,
         "false"},
        {"headless file", "[browser]\nheadless = true\n", {}, headless, "true"},
        {"level env", "[logging]\nlevel = 'trace'\n", {{"QORVA_LOG_LEVEL", "DEBUG"}}, level, "debug"},
        {"level file", "[logging]\nlevel = 'trace'\n", {}, level, "trace"},
        {"level env not unicode", "", {{"QORVA_LOG_LEVEL", "\xff"}}, level, "info"},
        {"mode env", "", {{"QORVA_AGENT_REASONING_MODE", "Partial-Medium"}}, mode, "1"},
        {"mode alias", "", {{"QORVA_AGENT_REASONING_MODE", "all-medium"}}, mode, "0"},
        {"mode second name", "", {{"QORVA_CODEX_REASONING_MODE", "low"}}, mode, "2"},
        {"mode blank first name", "", {{"QORVA_AGENT_REASONING_MODE", " "}, {"QORVA_CODEX_REASONING_MODE", "HIGH"}},
         mode, "0"},
        {"mode codex section", "[codex]\nreasoningMode = 'high'\n", {}, mode, "0"},
        {"cors env pieces", "[server]\ncorsOrigins = ['f']\n", {{"QORVA_CORS_ORIGINS", " x , ,y,"}}, cors, "x|y"},
        {"cors empty env clears file", "[server]\ncorsOrigins = ['f']\n", {{"QORVA_CORS_ORIGINS", ""}}, cors, ""},
        {"cors file as written", "[server]\ncorsOrigins = [' a ', '*']\n", {}, cors, " a |*"},
        {"cdn single slash", "[cdn]\nbaseUrl = 'http://file'\n", {{"QORVA_CDN_BASE_URL", "/"}}, cdn,
         "http://cdn.qorva.local"},
        {"cdn three slashes", "", {{"QORVA_CDN_BASE_URL", "http://c.example///"}}, cdn, "http://c.example"},
        {"cdn blank env uses file", "[cdn]\nbaseUrl = ' http://file/ '\n", {{"QORVA_CDN_BASE_URL", "  "}}, cdn,
         "http://file"},
        {"cdn empty file", "[cdn]\nbaseUrl = ''\n", {}, cdn, "http://cdn.qorva.local"},
        {"platform env", "[platform]\nurl = 'https://file'\n", {{"QORVA_PLATFORM_URL", "https://p.example/"}}, platform,
         "https://p.example"},
        {"platform env slash only", "[platform]\nurl = 'https://file'\n", {{"QORVA_PLATFORM_URL", "//"}}, platform,
         "<none>"},
        {"platform blank file", "[platform]\nurl = '  '\n", {}, platform, "<none>"},
        {"platform file trimmed", "[platform]\nurl = ' https://f/ '\n", {}, platform, "https://f"},
        {"token file trimmed", "[platform]\ntoken = ' t1 '\n", {}, token, "t1"},
        {"token env", "[platform]\ntoken = 't1'\n", {{"QORVA_PLATFORM_TOKEN", " t2 "}}, token, "t2"},
        {"publishing poll default", "", {}, poll, "<none>"},
        {"publishing poll env", "", {{"QORVA_PUBLISHING_POLL_MS", "250"}}, poll, "250"},
        {"secret file blank", "[security]\nsecretKey = '   '\n", {}, secret, "<none>"},
        {"secret file trimmed", "[security]\nsecretKey = ' k '\n", {}, secret, "k"},
        {"secret env", "[security]\nsecretKey = 'k'\n", {{"QORVA_SECRET_KEY", "\u3000e\u3000"}}, secret, "e"},
        {"workdir env home", "", {{"QORVA_WORKDIR", "~/work"}}, paths,
         h + "/work|" + h + "/work/data|" + h + "/work/data/qorva.sqlite"},
        {"data root env", "[storage]\nworkdir = 'w'\n", {{"QORVA_DATA_ROOT", "$HOME/d"}}, paths,
         "w|" + h + "/d|" + h + "/d/qorva.sqlite"},
        {"file paths expanded", "[storage]\nworkdir = '${HOME}'\ndatabasePath = '~/db.sqlite'\n", {}, paths,
         h + "|" + h + "/data|" + h + "/db.sqlite"},
        {"blank file workdir kept", "[storage]\nworkdir = '  '\n", {}, paths, "  |  /data|  /data/qorva.sqlite"},
        {"ui env", "", {{"QORVA_UI_ROOT", "${HOME}"}}, [](const AppConfig& c) { return opt(c.ui_root); }, h},
        {"chrome file", "[browser]\nchromePath = '~/chrome'\n", {},
         [](const AppConfig& c) { return opt(c.chrome_path); }, h + "/chrome"},
        {"profile when HOME unset", "", {{"HOME", ""}, {"USERPROFILE", "/profile"}},
         [](const AppConfig& c) { return c.workdir.string(); }, "/profile/qorva"},
    };
    for (const auto& c : cases) {
        // Caught inside the loop, so a row that is refused is reported by name and the remaining
        // rows still run.
        try {
            EXPECT_EQ(c.field(resolve(c.file, c.env)), c.expected) << c.name;
        } catch (const ConfigError& error) {
            ADD_FAILURE() << c.name << ": " << error.what();
        }
        // Clears what the row has set, since values would otherwise carry over to the next row.
        // HOME needs its own line below because it is not in the list and the last row empties it.
        for (const char* name : kVariables) set_env(name, std::nullopt);
        set_env("HOME", home().string());
    }
}

// `text` is the complete message and must match exactly, including the offending value it quotes.
struct ErrorCase {
    std::string file;
    Env env;
    ConfigErrorKind kind;
    std::string text;
};

// Messages quote the value after trimming but in its own case: " 80a " is reported as 80a, and
// Verbose keeps its capital. Port 0 is refused from the variable, although the table above lets it
// through from the file. An invalid first reasoning variable is an error even when the second one
// is valid; only a blank one is passed over.
TEST_F(ConfigResolution, RefusesInvalidValuesWithTheirText) {
    // Rows with two bad values fix the order of the checks: host before port, port before
    // headless, headless before log level, log level before reasoning mode. Moving a check in the
    // resolver changes which error the user sees.
    const std::vector<ErrorCase> cases = {
        {"", {{"QORVA_BIND", "localhost:9001"}}, ConfigErrorKind::InvalidBindAddr,
         "bind address must be a socket address, got localhost:9001"},
        {"", {{"QORVA_BIND", " 10.0.0.1 "}}, ConfigErrorKind::InvalidBindAddr,
         "bind address must be a socket address, got 10.0.0.1"},
        {"[server]\nbindAddr = ' ::1:80 '\n", {}, ConfigErrorKind::InvalidBindAddr,
         "bind address must be a socket address, got ::1:80"},
        {"", {{"QORVA_HOST", " example.com "}}, ConfigErrorKind::InvalidHost,
         "server host must be an IP address or localhost, got example.com"},
        {"[server]\nhost = '[::1]'\n", {}, ConfigErrorKind::InvalidHost,
         "server host must be an IP address or localhost, got [::1]"},
        {"", {{"QORVA_HOST", "bad"}, {"QORVA_PORT", "0"}}, ConfigErrorKind::InvalidHost,
         "server host must be an IP address or localhost, got bad"},
        {"", {{"QORVA_PORT", "0"}}, ConfigErrorKind::InvalidPort,
         "server port must be an integer between 1 and 65535, got 0"},
        {"", {{"QORVA_PORT", "65536"}}, ConfigErrorKind::InvalidPort,
         "server port must be an integer between 1 and 65535, got 65536"},
        {"", {{"QORVA_PORT", "-1"}}, ConfigErrorKind::InvalidPort,
         "server port must be an integer between 1 and 65535, got -1"},
        {"", {{"QORVA_PORT", " 80a "}}, ConfigErrorKind::InvalidPort,
         "server port must be an integer between 1 and 65535, got 80a"},
        {"", {{"QORVA_PORT", "+"}}, ConfigErrorKind::InvalidPort,
         "server port must be an integer between 1 and 65535, got +"},
        {"", {{"QORVA_CHROME_HEADLESS", "on"}}, ConfigErrorKind::InvalidBool,
         "boolean setting QORVA_CHROME_HEADLESS must be true or false, got on"},
        {"", {{"QORVA_PUBLISHING_POLL_MS", "0"}}, ConfigErrorKind::Parse,
         "QORVA_PUBLISHING_POLL_MS must be a positive number of milliseconds: 0"},
        {"", {{"QORVA_PUBLISHING_POLL_MS", "1.5s"}}, ConfigErrorKind::Parse,
         "QORVA_PUBLISHING_POLL_MS must be a positive number of milliseconds: 1.5s"},
        {"", {{"QORVA_LOG_LEVEL", "Verbose"}}, ConfigErrorKind::InvalidLogLevel,
         "log level must be error, warn, info, debug or trace, got Verbose"},
        {"", {{"QORVA_AGENT_REASONING_MODE", "extreme"}, {"QORVA_CODEX_REASONING_MODE", "low"}},
         ConfigErrorKind::InvalidReasoningMode, "agent reasoning mode must be high, medium or low, got extreme"},
        // Checks run in a fixed order and the first failure wins.
        {"", {{"QORVA_PORT", "x"}, {"QORVA_CHROME_HEADLESS", "x"}}, ConfigErrorKind::InvalidPort,
         "server port must be an integer between 1 and 65535, got x"},
        {"", {{"QORVA_LOG_LEVEL", "x"}, {"QORVA_CHROME_HEADLESS", "maybe"}}, ConfigErrorKind::InvalidBool,
         "boolean setting QORVA_CHROME_HEADLESS must be true or false, got maybe"},
        {"", {{"QORVA_LOG_LEVEL", "x"}, {"QORVA_AGENT_REASONING_MODE", "x"}}, ConfigErrorKind::InvalidLogLevel,
         "log level must be error, warn, info, debug or trace, got x"},
    };
    for (const auto& c : cases) {
        // Cleared before the row, since the row before it has left its variables set, whether or
        // not it threw.
        for (const char* name : kVariables) set_env(name, std::nullopt);
        try {
            resolve(c.file, c.env);
            // Reached when no error was thrown; without it, a value wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << "resolved: " << c.text;
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.kind(), c.kind) << c.text;
            EXPECT_EQ(std::string(error.what()), c.text);
        }
    }
}

TEST_F(ConfigResolution, FileFaultsComeFirstAndNeverFallBack) {
    // Compares the kind and just the beginning of the message, because the parse error goes on
    // after the expected text.
    const auto expect_error = [&](ConfigErrorKind kind, const std::string& text) {
        try {
            resolve_config(ConfigSource::builtin());
            ADD_FAILURE() << "resolved, expected " << text;
        } catch (const ConfigError& error) {
            EXPECT_EQ(error.kind(), kind);
            EXPECT_EQ(std::string(error.what()).substr(0, text.size()), text);
        }
    };
    // Stays set for the whole test. The file errors expected below show that the file is read
    // before any log level is checked.
    set_env("QORVA_LOG_LEVEL", "nonsense");
    // A file that is named but missing must be an error. Falling back to the built-in document
    // would hide a mistyped path.
    const auto missing = dir_ / "missing.toml";
    set_env("QORVA_CONFIG_FILE", missing.string());
    expect_error(ConfigErrorKind::Read,
                 "failed to read config file " + missing.string() + ": No such file or directory");

    const auto binary = dir_ / "binary.toml";
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the file is refused as
    // unreadable text before TOML parsing, which is why the kind is Read and not Parse.
    testing::write_text_file(binary, "host = \"\xc3\x28\"\n");
    set_env("QORVA_CONFIG_FILE", binary.string());
    expect_error(ConfigErrorKind::Read,
                 "failed to read config file " + binary.string() + ": stream did not contain valid UTF-8");

    const auto bad = dir_ / "bad.toml";
    // The position in the message is that of the value: in "port = 'x'", on the second line, the
    // opening quote is the eighth character.
    testing::write_text_file(bad, "[server]\nport = 'x'\n");
    set_env("QORVA_CONFIG_FILE", bad.string());
    expect_error(ConfigErrorKind::Parse, "failed to parse config file " + bad.string() +
                                             ": TOML parse error at line 2, column 8\n");
    try {
        resolve_config(ConfigSource::builtin());
    } catch (const ConfigError& error) {
        EXPECT_TRUE(std::string(error.what()).ends_with("invalid type: string \"x\", expected u16\n")) << error.what();
    }
}

// The database lies outside the data folder here, to show that its parent folder is created as
// well, including the missing level "db" above it.
TEST_F(ConfigResolution, EnsureDataDirsCreatesTheFoldersInOrder) {
    AppConfig config = resolve("", {{"QORVA_WORKDIR", (dir_ / "w").string()},
                                     {"QORVA_DATABASE_PATH", (dir_ / "db/sub/q.sqlite").string()}});
    const auto [data_root, uploads] = ensure_data_dirs(config);
    EXPECT_EQ(data_root, dir_ / "w/data");
    EXPECT_EQ(uploads, dir_ / "w/uploads");
    EXPECT_TRUE(std::filesystem::is_directory(data_root));
    EXPECT_TRUE(std::filesystem::is_directory(uploads));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "db/sub"));
    EXPECT_NO_THROW(ensure_data_dirs(config));  // existing folders are fine
    EXPECT_EQ(logs_dir(config), dir_ / "w/logs");
    // logs_dir only works out the path; neither it nor ensure_data_dirs creates that folder.
    EXPECT_FALSE(std::filesystem::exists(logs_dir(config)));
}

// "q.sqlite" has no parent folder, so there is nothing to create for it. The working folder is an
// empty one, where anything created by mistake would show.
TEST_F(ConfigResolution, EnsureDataDirsWithBareDatabaseNameCreatesNothingElse) {
    const auto cwd = dir_ / "cwd";
    std::filesystem::create_directories(cwd);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(cwd);
    AppConfig config = resolve("", {{"QORVA_WORKDIR", (dir_ / "w").string()}, {"QORVA_DATABASE_PATH", "q.sqlite"}});
    ensure_data_dirs(config);
    // The working folder belongs to the whole process, and it must also be left before the
    // temporary folder that contains it is removed.
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty(cwd));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "w/data"));
}

TEST_F(ConfigResolution, EnsureDataDirsReportsTheFolderThatFailed) {
    // A plain file stands where the database's folder should be, so creating that folder must
    // fail.
    testing::write_text_file(dir_ / "blocker", "file");
    AppConfig config = resolve("", {{"QORVA_WORKDIR", (dir_ / "w").string()},
                                     {"QORVA_DATABASE_PATH", (dir_ / "blocker/q.sqlite").string()}});
    try {
        ensure_data_dirs(config);
        FAIL();
    } catch (const ConfigError& error) {
        EXPECT_EQ(error.kind(), ConfigErrorKind::CreateDir);
        EXPECT_TRUE(std::string(error.what()).starts_with("failed to create directory " + (dir_ / "blocker").string() +
                                                          ": "))
            << error.what();
    }
    // The uploads folder exists despite the error, which shows that it is created before the
    // database's folder and is not removed again on failure.
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "w/uploads"));
}

// Runs load_config from a folder below the temporary one and restores the folder.
class LoadConfig : public ConfigResolution {
protected:
    // The old folder is stored before the change. Two levels, project and sub, let tests put files
    // at a nearer and a farther ancestor.
    LoadConfig() : previous_(std::filesystem::current_path()) {
        std::filesystem::create_directories(dir_ / "project/sub");
        std::filesystem::current_path(dir_ / "project/sub");
    }
    // Runs before the base class is destroyed, so the process has left the temporary folder by the
    // time `dir_` removes it.
    ~LoadConfig() override { std::filesystem::current_path(previous_); }
    std::filesystem::path previous_;
};

// The search goes upward from project/sub. The entry there is a folder and is passed over,
// project/.env is read, and the search stops, so the outer file's CDN address has no effect.
TEST_F(LoadConfig, ReadsDotenvFromTheNearestAncestorWithoutOverriding) {
    std::filesystem::create_directories(dir_ / "project/sub/.env");  // a folder is not the file
    testing::write_text_file(dir_ / "project/.env",
                             "# settings\nQORVA_LOG_LEVEL=debug\nQORVA_PLATFORM_TOKEN=from-file\n");
    testing::write_text_file(dir_ / ".env", "QORVA_CDN_BASE_URL=http://outer\n");
    // The same name appears in the .env file with another value. The variable that was already set
    // must win.
    set_env("QORVA_PLATFORM_TOKEN", "from-env");
    const AppConfig config = load_config();
    EXPECT_EQ(config.log_level, LogLevel::Debug);
    EXPECT_EQ(config.platform_token, "from-env");
    EXPECT_EQ(config.cdn_base_url, "http://cdn.qorva.local");  // only one file is read
    set_env("QORVA_LOG_LEVEL", std::nullopt);
}

TEST_F(LoadConfig, FindsTheDocumentBelowTheWorkingFolder) {
    // The path is relative to the working folder, which the fixture has set to project/sub.
    testing::write_text_file(dir_ / "project/sub/serve/assert/config/qorva.prod.toml", "[logging]\nlevel = 'error'\n");
    const AppConfig config = load_server_config();
    EXPECT_EQ(config.log_level, LogLevel::Error);
    // Medium, not the built-in document's Low: a document that is found replaces the built-in one
    // completely.
    EXPECT_EQ(config.agent_reasoning_mode, AgentReasoningMode::Medium);
}

TEST_F(LoadConfig, FallsBackToTheBuiltinDocument) {
    // The test puts no document in the working folder, and Low shows that the built-in one was
    // taken.
    EXPECT_EQ(load_config().agent_reasoning_mode, AgentReasoningMode::Low);
}

}  // namespace
}  // namespace qorva
