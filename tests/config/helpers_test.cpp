/*
 * Tests the small parsers that turn setting text into values: home prefixes, socket addresses,
 * setting words, origin lists and .env files. Most are tables of input and expected output, with
 * refused input beside accepted input to mark the boundary. The .env test differs in that
 * load_dotenv writes to the process environment, so it holds guards on the variables it uses.
 */
#include <gtest/gtest.h>

#include "config/config.hpp"
#include "config/dotenv.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

// A prefix counts only when it is the whole text or is followed by a slash. So $HOMES/a, ~user/a,
// ~\a and a ~ in the middle of a path come back unchanged.
TEST(ExpandHome, ExpandsOnlyTheExactPrefixes) {
    const std::filesystem::path home = "/home/u";
    const std::pair<std::string, std::string> cases[] = {
        {"~", "/home/u"},           {"$HOME", "/home/u"},        {"${HOME}", "/home/u"},
        {"~/a/b", "/home/u/a/b"},   {"$HOME/a", "/home/u/a"},    {"${HOME}/a", "/home/u/a"},
        {"~user/a", "~user/a"},     {"~\\a", "~\\a"},            {"$HOMES/a", "$HOMES/a"},
        {"a/~/b", "a/~/b"},         {"/abs", "/abs"},            {"rel", "rel"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(expand_home(input, home).string(), expected) << input;
}

// The display form is normalised: [0:0::1]:1 becomes [::1]:1 and port 00080 becomes 80. Leading
// zeros are refused in an IPv4 part, though, as in 127.0.0.01.
TEST(SocketAddress, ParsesStandardFormsOnly) {
    const std::pair<std::string, std::string> valid[] = {
        {"127.0.0.1:9001", "127.0.0.1:9001"}, {"0.0.0.0:0", "0.0.0.0:0"},   {"[::1]:8080", "[::1]:8080"},
        {"[0:0::1]:1", "[::1]:1"},            {"1.2.3.4:00080", "1.2.3.4:80"}, {"[::ffff:1.2.3.4]:5", "[::ffff:1.2.3.4]:5"},
    };
    for (const auto& [input, display] : valid) {
        const auto address = SocketAddress::parse(input);
        ASSERT_TRUE(address) << input;
        EXPECT_EQ(address->to_string(), display);
    }
    // The last entry needs its explicit length of 12 to keep the embedded null; code that stopped
    // there would see a valid 1.2.3.4.
    const std::string_view invalid[] = {"localhost:9001", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536", "127.0.0.1:+80",
                                       "::1:80", "[::1]", "[::1]80", "[127.0.0.1]:80", "127.0.0.01:80", "1.2.3:80",
                                       " 1.2.3.4:80", std::string_view("1.2.3.4\0x:80", 12)};
    for (const std::string_view bad : invalid) {
        EXPECT_FALSE(SocketAddress::parse(bad)) << bad;
    }
}

TEST(SettingWords, AcceptEveryCaseAndRefuseTheRest) {
    EXPECT_TRUE(parse_bool_setting("N", "TRUE"));
    EXPECT_TRUE(parse_bool_setting("N", "1"));
    EXPECT_FALSE(parse_bool_setting("N", "No"));
    // Blanks matter here, unlike for the reasoning mode below, which accepts " LOW ".
    EXPECT_THROW(parse_bool_setting("N", " true"), ConfigError);
    EXPECT_EQ(parse_log_level("Trace"), LogLevel::Trace);
    EXPECT_THROW(parse_log_level("warning"), ConfigError);
    EXPECT_EQ(parse_reasoning_mode(" LOW "), AgentReasoningMode::Low);
    try {
        parse_reasoning_mode("  Max ");
        FAIL();
    } catch (const ConfigError& error) {
        // The message quotes the word trimmed but in its original case.
        EXPECT_EQ(std::string(error.what()), "agent reasoning mode must be high, medium or low, got Max");
    }
}

TEST(SplitCorsOrigins, TrimsPiecesAndDropsEmptyOnes) {
    EXPECT_EQ(split_cors_origins(""), std::vector<std::string>{});
    EXPECT_EQ(split_cors_origins(" , ,"), std::vector<std::string>{});
    EXPECT_EQ(split_cors_origins("http://a, http://b ,\u3000*"), (std::vector<std::string>{"http://a", "http://b", "*"}));
}

TEST(Dotenv, ReadsCommonFormsAndStopsAtTheFirstBadLine) {
    testing::TempDir dir;
    // QDOT_KEEP gets two guards, the second giving it a value. The closing loop releases guards
    // newest first, so these two unwind in reverse order.
    std::vector<std::unique_ptr<testing::EnvGuard>> guards;
    const char* names[] = {"QDOT_A", "QDOT_B", "QDOT_C", "QDOT_D", "QDOT_E", "QDOT_F", "QDOT_G", "QDOT_H", "QDOT_KEEP"};
    for (const char* name : names) guards.push_back(std::make_unique<testing::EnvGuard>(name, std::nullopt));
    guards.push_back(std::make_unique<testing::EnvGuard>("QDOT_KEEP", "original"));
    testing::write_text_file(dir / ".env",
                             "# comment\n"
                             "\n"
                             "QDOT_A=plain value # trailing comment\r\n"
                             "export QDOT_B=\"two\\nlines \\\"q\\\"\"\n"
                             "  QDOT_C = 'literal $X \\n'  # note\n"
                             "QDOT_D=\"multi\n"
                             "line\"\n"
                             "QDOT_E=a#b\n"
                             "QDOT_KEEP=replaced\n"
                             "QDOT_F=\n"
                             "QDOT_G='unterminated\n"
                             "QDOT_H=never\n");
    // Must return normally despite the unterminated quote: lines before it stay applied, while
    // QDOT_G and everything after it stay unset.
    load_dotenv(dir.path());
    // Copies the value and keeps unset apart from empty, which QDOT_F and QDOT_G rely on.
    const auto env = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    EXPECT_EQ(env("QDOT_A"), "plain value");
    EXPECT_EQ(env("QDOT_B"), "two\nlines \"q\"");
    EXPECT_EQ(env("QDOT_C"), "literal $X \\n");
    EXPECT_EQ(env("QDOT_D"), "multi\nline");
    // A # starts a comment only after a blank; compare QDOT_A, where the blank before it is
    // dropped too.
    EXPECT_EQ(env("QDOT_E"), "a#b");
    // A variable already in the environment wins over the file.
    EXPECT_EQ(env("QDOT_KEEP"), "original");
    EXPECT_EQ(env("QDOT_F"), "");
    EXPECT_EQ(env("QDOT_G"), std::nullopt);
    EXPECT_EQ(env("QDOT_H"), std::nullopt);
    while (!guards.empty()) guards.pop_back();
}

}  // namespace
}  // namespace qorva
