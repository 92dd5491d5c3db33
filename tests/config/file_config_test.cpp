/*
 * Pins how parse_file_config turns TOML text into a FileConfig, and which FileConfigError it
 * throws when it refuses. The accepting tests compare members, where an absent key and an empty
 * value are different results. The refusing tests compare wording exactly, through the FaultCase
 * table or statement_of, so rephrasing a message breaks them. Together they fix an order: syntax
 * errors and repeated keys come first, then names and values are judged in document order. The
 * closing test sends the built-in text through the same parser.
 */
#include "config/file_config.hpp"

#include <gtest/gtest.h>

namespace qorva {
namespace {

// Reduces a parse to one comparable string. A document that parses gives "<accepted>", so a
// comparison with an expected statement then fails with a readable difference. Exceptions of other
// types pass through to the test framework.
std::string statement_of(std::string_view text) {
    try {
        parse_file_config(text);
    } catch (const FileConfigError& error) {
        return error.statement();
    }
    return "<accepted>";
}

TEST(ParseFileConfig, EmptyOrCommentOnlyDocumentHasNoSections) {
    for (const std::string_view text : {"", "# only a comment\n\n   # another\n"}) {
        const FileConfig config = parse_file_config(text);
        // Each section is tested for presence, not for content: a header alone would already make
        // its section present, as the next test shows.
        EXPECT_FALSE(config.server || config.storage || config.cdn || config.platform || config.agent ||
                     config.security || config.ui || config.logging || config.browser)
            << text;
    }
}

TEST(ParseFileConfig, EmptyTablesGiveEmptySections) {
    const FileConfig config = parse_file_config(
        "[server]\n[storage]\n[cdn]\n[platform]\n[agent]\n[security]\n[ui]\n[logging]\n[browser]\n");
    ASSERT_TRUE(config.server && config.storage && config.cdn && config.platform && config.agent && config.security &&
                config.ui && config.logging && config.browser);
    // Sections are dereferenced only after the ASSERT above, which ends the test if one is absent.
    // An empty table must leave its members unset, with no default filled in by the parser.
    EXPECT_FALSE(config.server->host || config.server->port || config.server->bind_addr || config.server->cors_origins);
    EXPECT_FALSE(config.logging->level);
    EXPECT_FALSE(config.browser->headless);
}

// Mixes inline tables, dotted keys, headers and the four TOML string forms, since the result must
// not depend on the notation. The dotted and inline entries stand before the first header because
// TOML would otherwise place them inside that table.
TEST(ParseFileConfig, ReadsEveryMemberInAnyNotation) {
    const FileConfig config = parse_file_config(R"(
server = { bindAddr = "[::1]:9002", host = '', port = 0x2329, corsOrigins = ["*", "http://a"] }
storage.workdir = "  "
storage.dataRoot = '~/data'
storage.databasePath = """/db/q.sqlite"""
[cdn]
baseUrl = ''' http://cdn/ '''
[platform]
url = "https://p"
token = "t"
[codex]
reasoningMode = "high"
[security]
secretKey = "k"
[ui]
root = "ui"
[logging]
level = "trace"
[browser]
chromePath = "/usr/bin/chromium"
headless = true
)");
    ASSERT_TRUE(config.server);
    EXPECT_EQ(config.server->bind_addr, "[::1]:9002");
    // An empty string counts as a written value and must not collapse into an unset member.
    EXPECT_EQ(config.server->host, "");
    // Hexadecimal is accepted for integers: 0x2329 = 8192 + 768 + 32 + 9 = 9001.
    EXPECT_EQ(config.server->port, 9001);
    EXPECT_EQ(config.server->cors_origins, (std::vector<std::string>{"*", "http://a"}));
    // Paths are taken as written: blanks are not trimmed here, and the leading ~ in the next check
    // is not expanded by the parser.
    EXPECT_EQ(config.storage->workdir, std::filesystem::path("  "));
    EXPECT_EQ(config.storage->data_root, std::filesystem::path("~/data"));
    EXPECT_EQ(config.storage->database_path, std::filesystem::path("/db/q.sqlite"));
    EXPECT_EQ(config.cdn->base_url, " http://cdn/ ");
    EXPECT_EQ(config.platform->url, "https://p");
    EXPECT_EQ(config.platform->token, "t");
    EXPECT_EQ(config.agent->reasoning_mode, AgentReasoningMode::High);
    EXPECT_EQ(config.security->secret_key, "k");
    EXPECT_EQ(config.ui->root, std::filesystem::path("ui"));
    EXPECT_EQ(config.logging->level, LogLevel::Trace);
    EXPECT_EQ(config.browser->chrome_path, std::filesystem::path("/usr/bin/chromium"));
    EXPECT_EQ(config.browser->headless, true);
}

TEST(ParseFileConfig, PortBoundsAndEmptyOriginList) {
    EXPECT_EQ(parse_file_config("[server]\nport = 65535\n").server->port, 65535);
    EXPECT_EQ(parse_file_config("[server]\nport = 0\n").server->port, 0);
    // An empty array gives a present, empty list. An unset member would not compare equal to it.
    EXPECT_EQ(parse_file_config("[server]\ncorsOrigins = []\n").server->cors_origins, std::vector<std::string>{});
}

TEST(ParseFileConfig, CodexIsTheAgentSectionUnderAnotherName) {
    EXPECT_EQ(parse_file_config("[codex]\nreasoningMode = \"high\"\n").agent->reasoning_mode, AgentReasoningMode::High);
    // Both orders and both notations are tried, because the clash must be noticed whichever name
    // comes first. Even an empty [codex] table occupies the agent section, and the message says
    // `agent` whichever name was repeated.
    for (const std::string_view text : {"[agent]\n[codex]\n", "[codex]\n[agent]\n",
                                        "codex = {}\nagent = { reasoningMode = \"low\" }\n"}) {
        EXPECT_EQ(statement_of(text), "duplicate field `agent`") << text;
    }
}

// Names in the order the message lists them, with both `agent` and `codex`. A new root section has
// to be added here in the same position as in the parser's message.
constexpr std::string_view kRootKeys =
    "one of `server`, `storage`, `cdn`, `platform`, `agent`, `codex`, `security`, `ui`, `logging`, `browser`";

// One refused document with its exact statement and position. The statement owns its text because
// some are built with fmt::format, while text may be a view since the cases are string literals.
struct FaultCase {
    std::string_view text;
    std::string statement;
    // Line and column count from 1 and point at the offending key or value. In "port = 65536" the
    // value starts at column 8, after "port", a blank, "=" and a blank; in `[database]` the name
    // follows the bracket, so column 2.
    std::size_t line;
    std::size_t column;
};

TEST(ParseFileConfig, RefusesFaultsWithTheirStatementAndPosition) {
    const FaultCase cases[] = {
        {"[database]\npath = 1\n", fmt::format("unknown field `database`, expected {}", kRootKeys), 1, 2},
        {"Server = {}\n", fmt::format("unknown field `Server`, expected {}", kRootKeys), 1, 1},
        {"[server]\nport = 1\naddress = \"x\"\n",
         "unknown field `address`, expected one of `bindAddr`, `host`, `port`, `corsOrigins`", 3, 1},
        {"[server]\nbindaddr = \"x\"\n",
         "unknown field `bindaddr`, expected one of `bindAddr`, `host`, `port`, `corsOrigins`", 2, 1},
        {"[logging]\nformat = \"json\"\n", "unknown field `format`, expected `level`", 2, 1},
        {"[platform]\nkey = 1\n", "unknown field `key`, expected `url` or `token`", 2, 1},
        {"[server]\nport = 65536\n", "invalid value: integer `65536`, expected u16", 2, 8},
        {"[server]\nport = -1\n", "invalid value: integer `-1`, expected u16", 2, 8},
        {"[server]\nport = \"9001\"\n", "invalid type: string \"9001\", expected u16", 2, 8},
        {"[server]\nport = 9001.0\n", "invalid type: floating point `9001.0`, expected u16", 2, 8},
        {"[server]\nport = 9e3\n", "invalid type: floating point `9000.0`, expected u16", 2, 8},
        {"[server]\nhost = true\n", "invalid type: boolean `true`, expected a string", 2, 8},
        {"[server]\nhost = 1979-05-27T07:32:00Z\n", "invalid type: map, expected a string", 2, 8},
        {"[server]\nbindAddr = \"a\\\"b\\\\\\n\"\nhost = 1\n", "invalid type: integer `1`, expected a string", 3, 8},
        {"[server]\ncorsOrigins = \"http://a\"\n", "invalid type: string \"http://a\", expected a sequence", 2, 15},
        {"[server]\ncorsOrigins = [\"http://a\", 7]\n", "invalid type: integer `7`, expected a string", 2, 28},
        {"[storage]\nworkdir = 1\n", "invalid type: integer `1`, expected path string", 2, 11},
        {"[browser]\nheadless = \"false\"\n", "invalid type: string \"false\", expected a boolean", 2, 12},
        {"[logging]\nlevel = \"INFO\"\n",
         "unknown variant `INFO`, expected one of `error`, `warn`, `info`, `debug`, `trace`", 2, 9},
        {"[logging]\nlevel = \"warning\"\n",
         "unknown variant `warning`, expected one of `error`, `warn`, `info`, `debug`, `trace`", 2, 9},
        {"[agent]\nreasoningMode = \"Low\"\n", "unknown variant `Low`, expected one of `high`, `medium`, `low`", 2, 17},
        {"[logging]\nlevel = 3\n", "wanted string or table", 2, 9},
        {"[logging]\nlevel = 1979-05-27\n", "wanted string or table", 2, 9},
        {"[agent]\nreasoningMode = [\"low\"]\n", "wanted string or table", 2, 17},
        {"[logging]\nlevel = { info = {} }\n", "invalid type: map, expected a string", 2, 9},
        {"server = 9001\n", "invalid type: integer `9001`, expected struct FileServerConfig", 1, 10},
        {"[[server]]\nport = 1\n", "invalid type: sequence, expected struct FileServerConfig", 1, 1},
        {"ui = \"out\"\n", "invalid type: string \"out\", expected struct FileUiConfig", 1, 6},
    };
    for (const auto& c : cases) {
        try {
            parse_file_config(c.text);
            // Records the failure and goes on, so one wrongly accepted text does not hide the
            // remaining cases.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const FileConfigError& error) {
            EXPECT_EQ(error.statement(), c.statement) << c.text;
            EXPECT_EQ(error.line(), c.line) << c.text;
            EXPECT_EQ(error.column(), c.column) << c.text;
        }
    }
}

// Each document holds two faults. Walking tables in name order would reach browser before storage
// and bindAddr before port, and so report the other one.
TEST(ParseFileConfig, ReportsTheFirstFaultInDocumentOrder) {
    // Sections and keys are listed out of name order on purpose.
    EXPECT_EQ(statement_of("[storage]\nworkdir = 1\n[browser]\nheadless = \"x\"\n"),
              "invalid type: integer `1`, expected path string");
    EXPECT_EQ(statement_of("[server]\nport = \"x\"\nbindAddr = 1\n"), "invalid type: string \"x\", expected u16");
    // An unknown section gets no check ahead of time: the bad level stands earlier in the text, so
    // it is reported first.
    EXPECT_EQ(statement_of("[logging]\nlevel = \"loud\"\n[database]\n"),
              "unknown variant `loud`, expected one of `error`, `warn`, `info`, `debug`, `trace`");
}

// Compares the whole message, including the layout. The mark stands under column 8: one blank
// after the bar, then seven more for the columns before the value.
TEST(ParseFileConfig, MessageShowsPositionLineAndMark) {
    try {
        parse_file_config("[server]\nport = 70000\n");
        FAIL();
    } catch (const FileConfigError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "TOML parse error at line 2, column 8\n"
                  "  |\n"
                  "2 | port = 70000\n"
                  "  |        ^\n"
                  "invalid value: integer `70000`, expected u16\n");
    }
}

// The last text is the telling one: 'x is unterminated and x is no log level either, yet the
// statement must not speak of an unknown variant. Only the start of the message is fixed, leaving
// the syntax wording free.
TEST(ParseFileConfig, SyntaxErrorsAndRepeatedKeysFailBeforeValuesAreJudged) {
    for (const std::string_view text :
         {"[server]\nport = \n", "[server]\nport = 1\nport = 2\n", "[server]\n[server]\n", "[logging]\nlevel = 'x\n"}) {
        try {
            parse_file_config(text);
            ADD_FAILURE() << "accepted: " << text;
        } catch (const FileConfigError& error) {
            EXPECT_TRUE(std::string(error.what()).starts_with("TOML parse error at line ")) << error.what();
            EXPECT_EQ(std::string(error.statement()).find("unknown"), std::string::npos) << error.statement();
        }
    }
}

// The expected values repeat the built-in text, so a changed default has to be changed here as
// well.
TEST(BuiltinConfigText, ReadsAsTheDefaultDocument) {
    const FileConfig config = parse_file_config(builtin_config_text());
    ASSERT_TRUE(config.server && config.storage && config.cdn && config.platform && config.agent && config.security &&
                config.ui && config.logging && config.browser);
    EXPECT_EQ(config.server->host, "127.0.0.1");
    EXPECT_EQ(config.server->port, 9001);
    EXPECT_FALSE(config.server->bind_addr || config.server->cors_origins);
    EXPECT_EQ(config.storage->workdir, std::filesystem::path("~/qorva"));
    EXPECT_FALSE(config.storage->data_root || config.storage->database_path);
    EXPECT_EQ(config.cdn->base_url, "http://cdn.qorva.local");
    // The url is written as an empty string while the token is not written at all; the two checks
    // keep these states apart.
    EXPECT_EQ(config.platform->url, "");
    EXPECT_FALSE(config.platform->token);
    EXPECT_EQ(config.agent->reasoning_mode, AgentReasoningMode::Low);
    EXPECT_FALSE(config.security->secret_key);
    EXPECT_FALSE(config.ui->root);
    EXPECT_EQ(config.logging->level, LogLevel::Info);
    // Comparing with false demands a written value; EXPECT_FALSE would instead check that the
    // member is unset.
    EXPECT_EQ(config.browser->headless, false);
    EXPECT_FALSE(config.browser->chrome_path);
}

}  // namespace
}  // namespace qorva
