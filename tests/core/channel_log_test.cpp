#include "core/channel_log.hpp"

#include <atomic>
#include <barrier>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace qorva {
namespace {

using qorva::testing::read_text_file;
using qorva::testing::TempDir;

struct RedactCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const RedactCase& value, std::ostream* out) { *out << value.name; }

class RedactText : public ::testing::TestWithParam<RedactCase> {};

TEST_P(RedactText, ReplacesOnlySecretValues) { EXPECT_EQ(redact_text(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactText,
    ::testing::Values(
        RedactCase{"authorization_header", "Authorization: Bearer abc.def\nAccept: */*",
                   "Authorization: [REDACTED]\nAccept: */*"},
        RedactCase{"key_followed_by_letter", "tokens: 5", "tokens: 5"},
        RedactCase{"underscore_is_a_boundary", "my_token=abc123 rest", "my_token=[REDACTED] rest"},
        RedactCase{"json_quoted_value", R"({"password":"hunter 2","user":"x"})",
                   R"({"password":"[REDACTED]","user":"x"})"},
        RedactCase{"query_string", "token=abc&page=2", "token=[REDACTED]&page=2"},
        RedactCase{"prose_without_separator", "the token is missing", "the token is missing"},
        RedactCase{"two_pairs_left_to_right", "apiKey=one; secret = two", "apiKey=[REDACTED]; secret = [REDACTED]"},
        RedactCase{"case_ignored", "PASSWORD=x", "PASSWORD=[REDACTED]"},
        RedactCase{"single_quotes_stay", "email: 'a@b.c'", "email: '[REDACTED]'"},
        RedactCase{"unclosed_quote_runs_to_end", "secret=\"abc", "secret=\"[REDACTED]"},
        RedactCase{"empty_value_then_next_pair", "token=&session_id=9", "token=&session_id=[REDACTED]"},
        RedactCase{"key_at_end", "token", "token"},
        RedactCase{"separator_at_end", "token=  ", "token=  "},
        RedactCase{"earlier_key_wins_at_same_start", "set-cookie: a=b; x", "set-cookie: [REDACTED]; x"},
        RedactCase{"hyphenated_header", "x-qorva-session: s1 rest", "x-qorva-session: [REDACTED] rest"},
        RedactCase{"authorization_stops_at_comma", "{authorization: Basic a b, next: 1}",
                   "{authorization: [REDACTED], next: 1}"},
        RedactCase{"unicode_space_ends_value", "token=ab\u00a0cd", "token=[REDACTED]\u00a0cd"},
        RedactCase{"non_ascii_before_key", "\u00e9token=v", "\u00e9token=[REDACTED]"},
        RedactCase{"marker_not_rescanned", "token=token=x", "token=[REDACTED]"},
        RedactCase{"failed_occurrence_then_valid_one", "tokenx token=v", "tokenx token=[REDACTED]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SensitiveFieldNames, NormaliseBeforeMatching) {
    for (const char* name : {"api_key", "API-Key", "apiKey", "Password", "set-cookie", "qorva_session",
                             "environmentCredentials", "ID_TOKEN"})
        EXPECT_TRUE(is_sensitive_field_name(name)) << name;
    for (const char* name : {"apiKeyId", "x-qorva-session", "tokens", "page", "", "pass"})
        EXPECT_FALSE(is_sensitive_field_name(name)) << name;
}

TEST(RedactJson, ReplacesSensitiveMembersAtAnyDepth) {
    Json value = Json::parse(R"({
        "Password": {"nested": 1},
        "apiKeyId": {"token": "t", "note": "secret=s"},
        "items": [{"email": "a@b"}, [{"cookie": ["c"]}], "token=x", 7, null, true],
        "x-qorva-session": "plain"
    })");
    redact_json_value(value);
    const Json expected = Json::parse(R"({
        "Password": "[REDACTED]",
        "apiKeyId": {"token": "[REDACTED]", "note": "secret=[REDACTED]"},
        "items": [{"email": "[REDACTED]"}, [{"cookie": "[REDACTED]"}], "token=[REDACTED]", 7, null, true],
        "x-qorva-session": "plain"
    })");
    EXPECT_EQ(value, expected);
}

class ChannelLine : public ::testing::Test {
protected:
    // A fixed moment; the expected texts are derived in local time like the line.
    const std::chrono::system_clock::time_point at =
        std::chrono::system_clock::from_time_t(1741356309) + std::chrono::milliseconds(7);

    std::string time_text() const {
        const std::time_t t = std::chrono::system_clock::to_time_t(at);
        std::tm tm{};
        localtime_r(&t, &tm);
        char buffer[32];
        std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
        return std::string(buffer) + ".007";
    }

    std::string line(Json fields, LogChannel channel = LogChannel::inbound) const {
        return format_channel_line(channel, "incoming request", std::move(fields), at);
    }
};

TEST_F(ChannelLine, NullFieldsGiveOnlyTheFourMembers) {
    EXPECT_EQ(line(nullptr),
              R"({"channel":"inbound","event":"incoming request","level":"info","time":")" + time_text() + "\"}\n");
}

TEST_F(ChannelLine, MembersSortedAtEveryLevelAndOwnMembersReplaced) {
    Json fields = Json::object();
    fields["zeta"] = Json{{"b", 1}, {"a", 2}};
    fields["time"] = "caller time";
    fields["channel"] = "other";
    fields["event"] = "other";
    fields["Alpha"] = "\u00fc";
    EXPECT_EQ(line(std::move(fields), LogChannel::llm),
              R"({"Alpha":"ü","channel":"llm","event":"incoming request","level":"info","time":")" + time_text() +
                  R"(","zeta":{"a":2,"b":1}})" + "\n");
}

TEST_F(ChannelLine, NonObjectFieldsGoUnderDetailAfterRedaction) {
    EXPECT_NE(line("token=abc").find(R"("detail":"token=[REDACTED]")"), std::string::npos);
    EXPECT_NE(line(Json::array({1, "x"})).find(R"("detail":[1,"x"])"), std::string::npos);
    EXPECT_NE(line(false).find(R"("detail":false)"), std::string::npos);
}

TEST_F(ChannelLine, LevelMemberRules) {
    const std::string numeric = line(Json{{"level", 5}, {"n", 1}});
    EXPECT_NE(numeric.find(R"("level":"info")"), std::string::npos);
    EXPECT_EQ(numeric.find(":5"), std::string::npos);
    EXPECT_NE(line(Json{{"level", ""}}).find(R"("level":"")"), std::string::npos);
    EXPECT_NE(line(Json{{"level", "warn"}}).find(R"("level":"warn")"), std::string::npos);
}

TEST_F(ChannelLine, SecretsRedactedEventKept) {
    Json fields = Json{{"headers", Json{{"Authorization", "Bearer abc"}}}, {"query", "page=1&access_token=zz"}};
    const std::string text = format_channel_line(LogChannel::outbound, "token=keep", std::move(fields), at);
    EXPECT_EQ(text.find("abc"), std::string::npos);
    EXPECT_EQ(text.find("zz"), std::string::npos);
    EXPECT_NE(text.find(R"("Authorization":"[REDACTED]")"), std::string::npos);
    EXPECT_NE(text.find(R"("query":"page=1&access_token=[REDACTED]")"), std::string::npos);
    EXPECT_NE(text.find(R"("event":"token=keep")"), std::string::npos);
}

TEST_F(ChannelLine, InvalidUtf8DoesNotLoseTheLine) {
    const std::string text = line(Json{{"path", std::string("a\xff")}});
    EXPECT_NE(text.find(R"("path":"a)"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
}

// The line writer sorts members itself; it must give exactly what sorting
// through a re-parsed copy gives, escapes, numbers and odd names included.
TEST_F(ChannelLine, SameTextAsTheSortedRoundTrip) {
    const std::vector<Json> cases = {
        Json{{"b", Json::array({Json{{"y", 1}, {"x", Json::array()}}, nullptr, true})}, {"a", Json::object()}},
        Json{{"n", -7}, {"u", std::uint64_t{18446744073709551615ull}}, {"f", 0.1}, {"g", 1e300}, {"h", 2.0}},
        Json{{"ctl", std::string("a\x01\t\"\\\x7f/b")}, {"utf", "\u00fc\u20ac"}, {"bad", std::string("x\xc3(y")}},
        Json{{"q\"k", 1}, {"c\x02k", 2}, {"Zed", 3}, {"_", 4}, {"", 5}},
        Json{{"\u00fcber", 1}, {"uber", 2}, {std::string("k\xff"), 3}, {std::string("k\xfe"), 4}},
        Json{{"nan", std::nan("")}, {"inf", HUGE_VAL}},
    };
    for (const Json& fields : cases) {
        Json expected = fields;
        expected["time"] = time_text();
        expected["level"] = "info";
        expected["channel"] = "inbound";
        expected["event"] = "incoming request";
        EXPECT_EQ(line(fields), to_sorted_json_text(expected) + "\n") << to_json_text(fields);
    }
}

// Flat members (the exchange log's) give exactly the line of the object
// they stand for: redaction, escapes, numbers, and the cases the direct
// writer hands to the Json path (reserved, repeated or odd names).
TEST_F(ChannelLine, FlatFieldsGiveTheSameLineAsTheirObject) {
    const std::string bad_utf8("x\xc3(y");
    const std::string control("a\x01\tb\x7f");
    const std::vector<std::vector<LogField>> cases = {
        {},
        {{"method", "GET"}, {"path", "/api/v1/health"}, {"query", nullptr}, {"userAgent", "wrk"}},
        {{"status", std::int64_t{404}}, {"elapsedMs", std::uint64_t{18446744073709551615ull}}, {"n", std::int64_t{-7}},
         {"error", "Not Found"}},
        {{"query", "page=1&access_token=zz"}, {"path", "/a?token=abc"}, {"password", std::int64_t{3}},
         {"Authorization", nullptr}, {"userAgent", "[REDACTED]"}},
        {{"path", "/q\"uote\\back/slash"}, {"empty", ""}, {"", "nameless"}},
        {{"path", "/\u00fcber"}, {"bad", bad_utf8}, {"ctl", control}},
        {{"level", "warn"}, {"n", std::int64_t{1}}},
        {{"time", "caller"}, {"event", "other"}},
        {{"a", "1"}, {"a", "2"}},
        {{"q\"k", std::int64_t{1}}, {"\u00fc", std::int64_t{2}}},
    };
    for (const auto& fields : cases) {
        const std::string flat = format_channel_line(LogChannel::inbound, "incoming request", fields, at);
        EXPECT_EQ(flat, line(log_fields_json(fields))) << flat;
    }
    // Many members: past what the direct writer holds.
    std::vector<std::string> names;
    for (int i = 0; i < 20; ++i) names.push_back("m" + std::to_string(i));
    std::vector<LogField> many;
    for (const auto& name : names) many.push_back({name, std::int64_t{1}});
    EXPECT_EQ(format_channel_line(LogChannel::inbound, "incoming request", many, at), line(log_fields_json(many)));
}

// Lines of one shape (names, event, channel) in a row, as the exchange log
// writes them: each still gives its own object's line when only the values,
// the event, the channel or the text behind the same name buffer change,
// and more shapes than a thread keeps in turn.
TEST_F(ChannelLine, RepeatedShapesGiveEachLineItsOwnValues) {
    const auto direct = [&](LogChannel channel, std::string_view event, std::span<const LogField> fields) {
        return format_channel_line(channel, event, fields, at);
    };
    const auto expected = [&](LogChannel channel, std::string_view event, std::span<const LogField> fields) {
        return format_channel_line(channel, event, log_fields_json(fields), at);
    };
    struct Case {
        LogChannel channel;
        std::string_view event;
        std::vector<LogField> fields;
    };
    const std::vector<Case> cases = {
        {LogChannel::inbound, "incoming request", {{"method", "GET"}, {"query", nullptr}, {"token", "a"}}},
        {LogChannel::inbound, "incoming request", {{"method", "PUT"}, {"query", "x=1&token=b"}, {"token", nullptr}}},
        {LogChannel::inbound, "incoming request", {{"method", "GET"}, {"query", std::int64_t{5}}, {"token", "c"}}},
        {LogChannel::inbound, "incoming response", {{"method", "GET"}, {"query", nullptr}, {"token", "a"}}},
        {LogChannel::outbound, "incoming request", {{"method", "GET"}, {"query", nullptr}, {"token", "a"}}},
        {LogChannel::inbound, "incoming request", {{"query", nullptr}, {"method", "GET"}, {"token", "a"}}},
        {LogChannel::inbound, "incoming request", {{"method", "GET"}, {"query", nullptr}}},
        {LogChannel::inbound, "incoming request", {{"method", "GET"}, {"query", "bad\x01"}, {"token", "a"}}},
        {LogChannel::inbound, "incoming request", {{"method", "G\"T"}, {"query", "q"}, {"token", "a"}}},
        {LogChannel::inbound, "a \"quoted\" event", {{"method", "GET"}}},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            EXPECT_EQ(direct(c.channel, c.event, c.fields), expected(c.channel, c.event, c.fields))
                << "round " << round << ": " << c.event;
        }
    }
    // The same buffer holding another name: the line follows the text.
    std::string name = "method";
    const std::vector<LogField> fields = {{name, "GET"}, {"path", "/"}};
    EXPECT_EQ(direct(LogChannel::inbound, "incoming request", fields),
              expected(LogChannel::inbound, "incoming request", fields));
    name = "secret";
    EXPECT_EQ(direct(LogChannel::inbound, "incoming request", fields),
              expected(LogChannel::inbound, "incoming request", fields));
    EXPECT_NE(direct(LogChannel::inbound, "incoming request", fields).find(R"("secret":"[REDACTED]")"),
              std::string::npos);
    name = "level";
    EXPECT_EQ(direct(LogChannel::inbound, "incoming request", fields),
              expected(LogChannel::inbound, "incoming request", fields));
}

TEST(ChannelLogState, AppendsWholeLinesAndReopensAMissingFolder) {
    TempDir dir;
    const auto logs = dir.path() / "logs";
    ChannelLogState state(logs, {LogChannel::inbound, LogChannel::ui});
    EXPECT_TRUE(state.is_enabled(LogChannel::ui));
    EXPECT_FALSE(state.is_enabled(LogChannel::llm));

    // No folder yet: the first write creates it and the file.
    ASSERT_TRUE(state.append_line(LogChannel::ui, "one\n"));
    ASSERT_TRUE(state.append_line(LogChannel::ui, "two\n"));
    EXPECT_EQ(read_text_file(logs / "ui.log"), "one\ntwo\n");
    EXPECT_FALSE(std::filesystem::exists(logs / "inbound.log"));
}

TEST(ChannelLogState, OpenAppendsToAnExistingFile) {
    TempDir dir;
    qorva::testing::write_text_file(dir / "agent.log", "old\n");
    ChannelLogState state(dir.path(), {LogChannel::agent});
    ASSERT_FALSE(state.open_channel_file(LogChannel::agent));
    ASSERT_TRUE(state.append_line(LogChannel::agent, "new\n"));
    EXPECT_EQ(read_text_file(dir / "agent.log"), "old\nnew\n");
}

// A channel file that reaches its size limit while the server runs moves
// to "<base>.1.log" (the older ones up a number, the oldest dropped), so a
// client that makes the server log without end fills a bounded space.
TEST(ChannelLogState, RotatesBySizeWhileRunning) {
    TempDir dir;
    qorva::testing::write_text_file(dir / "inbound.log", std::string(90, 'o') + "\n");  // from before
    ChannelLogState state(dir.path(), {LogChannel::inbound}, 100);
    for (int n = 0; n < 40; ++n) {
        char line[32];
        std::snprintf(line, sizeof line, "line %02d of twenty bytes\n", n);
        ASSERT_TRUE(state.append_line(LogChannel::inbound, line));
    }
    std::uintmax_t total = 0;
    for (const char* name : {"inbound.log", "inbound.1.log", "inbound.2.log", "inbound.3.log"}) {
        ASSERT_TRUE(std::filesystem::exists(dir / name)) << name;
        EXPECT_LE(std::filesystem::file_size(dir / name), 100u) << name;
        total += std::filesystem::file_size(dir / name);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "inbound.4.log"));
    EXPECT_LE(total, 400u);
    // The newest lines in the current file, the ones just before in the next.
    EXPECT_NE(read_text_file(dir / "inbound.log").find("line 39"), std::string::npos);
    const std::string older = read_text_file(dir / "inbound.1.log");
    EXPECT_EQ(older.find("line 39"), std::string::npos);
    EXPECT_NE(older.find("line 3"), std::string::npos);
    // A line longer than the limit is written whole, into a file of its own.
    const std::string long_line = std::string(150, 'x') + "\n";
    ASSERT_TRUE(state.append_line(LogChannel::inbound, long_line));
    EXPECT_EQ(read_text_file(dir / "inbound.log"), long_line);
}

TEST(ChannelLogState, UnopenableFileDropsTheLine) {
    TempDir dir;
    std::filesystem::create_directories(dir / "llm.log");  // a folder where the file should be
    ChannelLogState state(dir.path(), {LogChannel::llm});
    EXPECT_TRUE(state.open_channel_file(LogChannel::llm));
    EXPECT_FALSE(state.append_line(LogChannel::llm, "x\n"));
}

TEST(ChannelLogState, ConcurrentWritersNeverInterleave) {
    TempDir dir;
    ChannelLogState state(dir.path(), {LogChannel::inbound});
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string text(300, static_cast<char>('a' + t));
            text.push_back('\n');
            for (int i = 0; i < kLines; ++i) state.append_line(LogChannel::inbound, text);
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string content = read_text_file(dir / "inbound.log");
    std::size_t start = 0, lines = 0;
    while (start < content.size()) {
        const std::size_t end = content.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string one = content.substr(start, end - start);
        ASSERT_EQ(one, std::string(300, one.front()));
        start = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kThreads * kLines));
}

// Posted lines: all written, in each poster's order, never cut into each
// other, and none left behind by close() or posted after it.
TEST(ChannelLogState, PostedLinesKeepOrderAndAllReachTheFile) {
    TempDir dir;
    // Fewer lines than the queue holds, so none is dropped however far the
    // writer falls behind.
    constexpr int kThreads = 6, kLines = 2500;
    {
        ChannelLogState state(dir.path(), {LogChannel::inbound, LogChannel::ui});
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
                    const LogChannel channel = i % 3 == 0 ? LogChannel::ui : LogChannel::inbound;
                    state.post_line(channel, std::to_string(t) + " " + std::to_string(i) + std::string(100, 'x') + "\n");
                }
            });
        }
        for (auto& thread : threads) thread.join();
        state.flush();
        EXPECT_FALSE(read_text_file(dir / "ui.log").empty());
        state.post_line(LogChannel::inbound, "queued\n");
        state.close();
        state.post_line(LogChannel::inbound, "after close\n");
        EXPECT_TRUE(read_text_file(dir / "inbound.log").ends_with("queued\nafter close\n"));
    }
    std::size_t total = 0;
    for (const char* file : {"inbound.log", "ui.log"}) {
        const std::string content = read_text_file(dir / file);
        std::vector<int> next(kThreads, -1);
        std::size_t start = 0;
        while (start < content.size()) {
            const std::size_t end = content.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            const std::string one = content.substr(start, end - start);
            start = end + 1;
            if (one == "queued" || one == "after close") continue;
            int t = 0, i = 0;
            ASSERT_EQ(std::sscanf(one.c_str(), "%d %d", &t, &i), 2) << one;
            ASSERT_EQ(one, std::to_string(t) + " " + std::to_string(i) + std::string(100, 'x'));
            ASSERT_GT(i, next[t]) << file << ": " << one;
            next[t] = i;
            ++total;
        }
    }
    EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kLines));
}

// Posted lines rotate the file on the writer thread as appended ones do.
TEST(ChannelLogState, PostedLinesRotateBySize) {
    TempDir dir;
    {
        ChannelLogState state(dir.path(), {LogChannel::outbound}, 100);
        for (int n = 0; n < 40; ++n) {
            char line[32];
            std::snprintf(line, sizeof line, "line %02d of twenty bytes\n", n);
            state.post_line(LogChannel::outbound, line);
            // Some batches of one line, some of many.
            if (n % 7 == 0) state.flush();
        }
        state.flush();
    }
    for (const char* name : {"outbound.log", "outbound.1.log", "outbound.2.log", "outbound.3.log"}) {
        ASSERT_TRUE(std::filesystem::exists(dir / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "outbound.4.log"));
    EXPECT_NE(read_text_file(dir / "outbound.log").find("line 39"), std::string::npos);
}

// "<thread> <number> <padding>", whole and newline-ended, for the tests
// below that check what many posting threads left in a file.
std::string numbered_line(int thread, int number, std::size_t padding) {
    return std::to_string(thread) + " " + std::to_string(number) + " " + std::string(padding, 'p') + "\n";
}

// The file's text, empty while it does not exist.
std::string read_if_there(const std::filesystem::path& file) {
    std::error_code missing;
    return std::filesystem::exists(file, missing) ? read_text_file(file) : std::string();
}

// Every line of `content` is a whole numbered line, each thread's numbers
// rising; returns what is wrong (empty when nothing) and counts the lines
// of each thread.
std::string check_numbered_lines(std::string_view content, std::vector<int>& counts, std::vector<int>& last) {
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        if (end == std::string_view::npos) return "unterminated: " + std::string(content.substr(0, 80));
        const std::string line(content.substr(0, end + 1));
        content.remove_prefix(end + 1);
        int thread = -1, number = -1;
        if (std::sscanf(line.c_str(), "%d %d ", &thread, &number) != 2 || thread < 0 ||
            thread >= static_cast<int>(counts.size()))
            return "not a numbered line: " + line.substr(0, 80);
        const std::size_t padding = line.size() - std::to_string(thread).size() - std::to_string(number).size() - 3;
        if (line != numbered_line(thread, number, padding)) return "cut or mixed: " + line.substr(0, 80);
        if (number <= last[static_cast<std::size_t>(thread)])
            return "out of order or twice: " + line.substr(0, 80) + " after " +
                   std::to_string(last[static_cast<std::size_t>(thread)]);
        last[static_cast<std::size_t>(thread)] = number;
        ++counts[static_cast<std::size_t>(thread)];
    }
    return "";
}

struct ConcurrentPostCase {
    const char* name;
    int threads;
    int lines;             // per thread; all of them stay below the queue's bound
    std::size_t padding;   // the lines' lengths vary up to this
    bool two_channels;     // every third line of a thread to a second file
    bool flush_midway;
};

void PrintTo(const ConcurrentPostCase& value, std::ostream* out) { *out << value.name; }

class ConcurrentPosters : public ::testing::TestWithParam<ConcurrentPostCase> {};

// Threads posting at once: after a flush every line is in its file exactly
// once, whole, and each thread's lines are in the order it posted them.
TEST_P(ConcurrentPosters, EveryLineOnceWholeAndInEachThreadsOrder) {
    const ConcurrentPostCase c = GetParam();
    TempDir dir;
    ChannelLogState state(dir.path(), {LogChannel::inbound, LogChannel::llm});
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < c.lines; ++i) {
                const LogChannel channel = c.two_channels && i % 3 == 0 ? LogChannel::llm : LogChannel::inbound;
                state.post_line(channel, numbered_line(t, i, static_cast<std::size_t>((i * 37 + t * 11) % (c.padding + 1))));
                if (c.flush_midway && i == c.lines / 2) state.flush();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    state.flush();
    std::vector<int> counts(static_cast<std::size_t>(c.threads), 0);
    for (const char* file : {"inbound.log", "llm.log"}) {
        if (!c.two_channels && std::string_view(file) == "llm.log") continue;
        std::vector<int> last(static_cast<std::size_t>(c.threads), -1);
        EXPECT_EQ(check_numbered_lines(read_text_file(dir / file), counts, last), "") << file;
    }
    for (int t = 0; t < c.threads; ++t) EXPECT_EQ(counts[static_cast<std::size_t>(t)], c.lines) << "thread " << t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConcurrentPosters,
    ::testing::Values(ConcurrentPostCase{"four_threads_short_lines", 4, 3000, 20, false, false},
                      ConcurrentPostCase{"four_threads_two_files", 4, 3000, 60, true, false},
                      ConcurrentPostCase{"two_threads_long_lines_flushing_midway", 2, 1500, 4000, true, true},
                      ConcurrentPostCase{"twelve_threads", 12, 1000, 100, true, true}),
    [](const ::testing::TestParamInfo<ConcurrentPostCase>& info) { return std::string(info.param.name); });

// A flush returns once every line posted before it, by any thread, is in
// its file. The threads post on without pause and each flushes now and
// then, after it has read how far every thread had posted; it then reads
// their lines back. The writer is always part way through some batch, so a
// flush that waited for fewer lanes than all, or for a count over them
// all, returns before some of those lines are written. A third file that
// takes lines slowly (a FIFO read a little at a time) makes each batch's
// write last a while, as on a busy disk.
TEST(ChannelLogState, FlushSeesTheLinesOtherThreadsPostedBeforeIt) {
    using namespace std::chrono_literals;
    // Fewer lines than the queue holds: none is dropped.
    constexpr int kThreads = 6, kLines = 1500, kFlushEvery = 40;
    TempDir dir;
    const std::filesystem::path slow_file = dir / "agent.log";
    ASSERT_EQ(::mkfifo(slow_file.c_str(), 0600), 0) << std::strerror(errno);
    const int reader = ::open(slow_file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    ASSERT_EQ(::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
    std::optional<ChannelLogState> state_holder;
    ChannelLogState& state =
        state_holder.emplace(dir.path(), std::vector<LogChannel>{LogChannel::inbound, LogChannel::ui, LogChannel::agent});
    // Opened before the reader reads, which would otherwise find no writer and end.
    ASSERT_FALSE(state.open_channel_file(LogChannel::agent));
    std::thread slow_reader([reader] {
        qorva::testing::read_to_end(reader, 4096, [](std::string_view) { std::this_thread::sleep_for(200us); });
        ::close(reader);
    });
    std::atomic<bool> posting{true};
    std::thread slow_lines([&] {
        // About half what the reader takes, so the queue stays short.
        const std::string line(400, 's');
        while (posting.load()) {
            state.post_line(LogChannel::agent, line + "\n");
            std::this_thread::sleep_for(100us);
        }
    });
    const auto channel_of = [](int thread, int number) {
        return (thread + number) % 2 == 0 ? LogChannel::inbound : LogChannel::ui;
    };
    // The last number each thread has posted, -1 before its first.
    std::vector<std::atomic<int>> progress(kThreads);
    for (auto& last : progress) last.store(-1);
    std::mutex failures_mutex;
    std::vector<std::string> failures;
    int flushes = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                state.post_line(channel_of(t, i), numbered_line(t, i, 12));
                progress[static_cast<std::size_t>(t)].store(i, std::memory_order_release);
                if ((i + t * 7) % kFlushEvery != 0) continue;
                // The writer may take this thread's line meanwhile, and
                // others post theirs after it took their lanes.
                std::this_thread::sleep_for(std::chrono::microseconds(i * 13 % 300));
                std::vector<int> seen(kThreads);
                for (int other = 0; other < kThreads; ++other)
                    seen[static_cast<std::size_t>(other)] = progress[static_cast<std::size_t>(other)].load(std::memory_order_acquire);
                const bool bounded = i % 2 == 1;
                const bool flushed = bounded ? state.flush_for(60s) : (state.flush(), true);
                const std::string files[2] = {"\n" + read_if_there(dir / "inbound.log"), "\n" + read_if_there(dir / "ui.log")};
                std::lock_guard lock(failures_mutex);
                ++flushes;
                for (int other = 0; other < kThreads; ++other) {
                    const int last = seen[static_cast<std::size_t>(other)];
                    if (last < 0) continue;
                    // Each thread's lines keep their order, so its last one
                    // found means the ones before it are there too.
                    const std::string& file = files[channel_of(other, last) == LogChannel::inbound ? 0 : 1];
                    if (flushed && file.find("\n" + numbered_line(other, last, 12)) != std::string::npos) continue;
                    failures.push_back("thread " + std::to_string(t) + (bounded ? " (bounded)" : "") +
                                       " did not find line " + std::to_string(last) + " of thread " +
                                       std::to_string(other));
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    posting.store(false);
    slow_lines.join();
    state_holder.reset();  // closes the FIFO: the reader ends
    slow_reader.join();
    EXPECT_GT(flushes, kThreads * 10);
    EXPECT_TRUE(failures.empty()) << failures.size() << " misses in " << flushes << " flushes, the first: "
                                  << failures.front();
}

// Threads come and go (per-job threads, workers): lines posted by threads
// that ended, whether the writer took them before or after, all arrive.
TEST(ChannelLogState, LinesOfThreadsThatHaveEndedAllArrive) {
    constexpr int kWaves = 60, kPerWave = 8, kLines = 5;
    constexpr int kThreads = kWaves * kPerWave;
    TempDir dir;
    ChannelLogState state(dir.path(), {LogChannel::agent});
    for (int wave = 0; wave < kWaves; ++wave) {
        std::vector<std::thread> threads;
        for (int n = 0; n < kPerWave; ++n) {
            const int t = wave * kPerWave + n;
            threads.emplace_back([&state, t] {
                for (int i = 0; i < kLines; ++i) state.post_line(LogChannel::agent, numbered_line(t, i, 30));
            });
        }
        for (auto& thread : threads) thread.join();
        // Some lanes are orphaned with lines in them, some after they were written.
        if (wave % 5 == 0) state.flush();
    }
    state.flush();
    std::vector<int> counts(kThreads, 0), last(kThreads, -1);
    EXPECT_EQ(check_numbered_lines(read_text_file(dir / "agent.log"), counts, last), "");
    for (int t = 0; t < kThreads; ++t) ASSERT_EQ(counts[static_cast<std::size_t>(t)], kLines) << "thread " << t;
}

// One thread posts to a state, which is destroyed, and then to another
// made at the same address: its lines go to the new state's files, and the
// thread ends after both states without harm.
TEST(ChannelLogState, AThreadPostsToALaterStateAtTheSameAddress) {
    TempDir first, second;
    std::optional<ChannelLogState> state;
    state.emplace(first.path(), std::vector<LogChannel>{LogChannel::ui});
    const ChannelLogState* const address = &*state;
    std::barrier step(2);
    std::thread poster([&] {
        for (int i = 0; i < 10; ++i) state->post_line(LogChannel::ui, numbered_line(0, i, 5));
        step.arrive_and_wait();  // main replaces the state
        step.arrive_and_wait();
        for (int i = 10; i < 20; ++i) state->post_line(LogChannel::ui, numbered_line(0, i, 5));
        step.arrive_and_wait();  // main destroys the state
        step.arrive_and_wait();
    });
    step.arrive_and_wait();
    state.reset();
    state.emplace(second.path(), std::vector<LogChannel>{LogChannel::ui});
    EXPECT_EQ(&*state, address);
    step.arrive_and_wait();
    step.arrive_and_wait();
    state->flush();
    const std::string later = read_if_there(second / "ui.log");
    state.reset();
    step.arrive_and_wait();
    poster.join();

    std::string expected_first, expected_second;
    for (int i = 0; i < 10; ++i) expected_first += numbered_line(0, i, 5);
    for (int i = 10; i < 20; ++i) expected_second += numbered_line(0, i, 5);
    EXPECT_EQ(read_if_there(first / "ui.log"), expected_first);
    EXPECT_EQ(later, expected_second);
    EXPECT_EQ(read_if_there(second / "ui.log"), expected_second);
}

// The writer wakes for a line posted while it sleeps, with nobody
// flushing: posted one at a time from threads in turn, each line reaches
// its file on its own.
TEST(ChannelLogState, APostedLineReachesItsFileWithoutAFlush) {
    using namespace std::chrono_literals;
    constexpr int kThreads = 3, kRounds = 60;
    TempDir dir;
    ChannelLogState state(dir.path(), {LogChannel::inbound});
    std::string expected;
    for (int round = 0; round < kRounds; ++round) {
        const std::string line = numbered_line(round % kThreads, round, 4);
        std::thread([&] { state.post_line(LogChannel::inbound, line); }).join();
        expected += line;
        // A liveness bound, far above the writer's few milliseconds.
        const auto give_up = std::chrono::steady_clock::now() + 30s;
        std::string content;
        while (std::chrono::steady_clock::now() < give_up) {
            content = read_if_there(dir / "inbound.log");
            if (content.size() >= expected.size()) break;
            // Now and then the writer is found asleep when the next line comes.
            std::this_thread::sleep_for(round % 2 == 0 ? 1ms : 20ms);
        }
        ASSERT_EQ(content, expected) << "round " << round;
    }
}

// Threads posting while the state closes: each line is queued and written
// by the writer, or appended at once after it ended; none is lost, twice
// or out of its thread's order.
TEST(ChannelLogState, PostingWhileClosingLosesNothing) {
    constexpr int kRuns = 30, kThreads = 4, kLines = 2000;
    for (int run = 0; run < kRuns; ++run) {
        TempDir dir;
        {
            ChannelLogState state(dir.path(), {LogChannel::outbound});
            std::atomic<int> started{0};
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    for (int i = 0; i < kLines; ++i) {
                        state.post_line(LogChannel::outbound, numbered_line(t, i, 8));
                        if (i == 0) started.fetch_add(1);
                        // Now and then every poster is between two lines, so
                        // the writer can find the queue empty while they post.
                        if (i % 64 == 0) std::this_thread::yield();
                    }
                });
            }
            while (started.load() < kThreads) std::this_thread::yield();
            // At varied points of the posting.
            std::this_thread::sleep_for(std::chrono::microseconds(run * 37 % 400));
            state.close();
            for (auto& thread : threads) thread.join();
        }
        std::vector<int> counts(kThreads, 0), last(kThreads, -1);
        ASSERT_EQ(check_numbered_lines(read_text_file(dir / "outbound.log"), counts, last), "") << "run " << run;
        for (int t = 0; t < kThreads; ++t)
            ASSERT_EQ(counts[static_cast<std::size_t>(t)], kLines) << "run " << run << ", thread " << t;
    }
}

// What a channel file read back says about the posted lines "<n> x…":
// their numbers in the order found, and the "dropped" counts of the notices.
struct ReadBack {
    std::vector<int> kept;
    std::vector<std::uint64_t> dropped;
    std::string problem;  // the first line that is neither
};

ReadBack read_back(std::string_view content, LogChannel channel) {
    ReadBack out;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        if (end == std::string_view::npos) {
            out.problem = "unterminated: " + std::string(content.substr(0, 80));
            break;
        }
        const std::string line(content.substr(0, end));
        content.remove_prefix(end + 1);
        if (line.starts_with("{")) {
            const Json notice = Json::parse(line, nullptr, false);
            if (notice.is_object() && notice.value("event", "") == "log lines dropped" &&
                notice.value("channel", "") == log_channel_name(channel) && notice.value("level", "") == "warn" &&
                notice.contains("time") && notice.value("reason", "").find("queue was full") != std::string::npos &&
                notice["dropped"].is_number_unsigned()) {
                out.dropped.push_back(notice["dropped"].get<std::uint64_t>());
                continue;
            }
        } else {
            int n = -1;
            if (std::sscanf(line.c_str(), "%d ", &n) == 1 && line == std::to_string(n) + " " + std::string(200, 'x')) {
                out.kept.push_back(n);
                continue;
            }
        }
        if (out.problem.empty()) out.problem = line.substr(0, 200);
    }
    return out;
}

// The writer stopped on a file that takes nothing: a FIFO nobody reads, as
// a hung share or a full disk looks to it. Either its open never returns
// (no reader yet) or, opened, a write blocks once the pipe is full.
enum class Stall { in_open, in_write };

struct StallCase {
    const char* name;
    LogChannel stalled;
    Stall stall;
    bool second_channel;  // lines for a healthy file posted too
};

void PrintTo(const StallCase& value, std::ostream* out) { *out << value.name; }

class StalledWriter : public ::testing::TestWithParam<StallCase> {};

// Posting never waits for a stalled writer (it serves the request threads):
// lines past the queue's bound are dropped, and once the file takes lines
// again each channel's file says how many it lost; nothing else is lost.
TEST_P(StalledWriter, PostingDropsAndCountsInsteadOfWaiting) {
    using namespace std::chrono_literals;
    const StallCase c = GetParam();
    constexpr LogChannel kHealthy = LogChannel::ui;
    constexpr int kLines = 3 * 16384;
    TempDir dir;
    const std::filesystem::path fifo = dir / (std::string(log_channel_name(c.stalled)) + ".log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);

    int reader = -1;
    std::string received;
    std::thread drain;
    // Reads the FIFO to its end, which comes when the state closes its file.
    const auto release = [&] {
        if (reader < 0) reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0) << std::strerror(errno);
        ASSERT_EQ(::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK), 0);
        drain = std::thread([&] {
            qorva::testing::read_to_end(reader, 1 << 16, [&](std::string_view piece) { received.append(piece); });
        });
    };
    {
        std::vector<LogChannel> enabled = {c.stalled};
        if (c.second_channel) enabled.push_back(kHealthy);
        ChannelLogState state(dir.path(), enabled);
        if (c.stall == Stall::in_write) {
            // A reader that never reads lets the file open; the pipe then fills.
            reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0) << std::strerror(errno);
            ASSERT_FALSE(state.open_channel_file(c.stalled));
        }
        std::promise<void> posted;
        std::future<void> all_posted = posted.get_future();
        std::thread poster([&] {
            const std::string filler(200, 'x');
            std::string line;
            for (int n = 0; n < kLines; ++n) {
                line = std::to_string(n) + " " + filler + "\n";
                state.post_line(c.second_channel && n % 2 == 1 ? kHealthy : c.stalled, line);
            }
            posted.set_value();
        });
        // A liveness bound, far above the few milliseconds the posts take.
        const bool prompt = all_posted.wait_for(60s) == std::future_status::ready;
        EXPECT_TRUE(prompt) << "posting waited for the stalled writer";
        // Nor does a bounded flush wait for it.
        if (prompt) {
            EXPECT_FALSE(state.flush_for(50ms));
        }
        release();
        poster.join();
        state.flush();
        EXPECT_TRUE(state.flush_for(50ms));
    }
    if (drain.joinable()) drain.join();
    if (reader >= 0) ::close(reader);

    std::size_t kept = 0;
    std::uint64_t dropped = 0;
    const auto check = [&](std::string_view content, LogChannel channel, int parity) {
        const ReadBack back = read_back(content, channel);
        EXPECT_EQ(back.problem, "") << log_channel_name(channel);
        // A notice for each batch the writer took after lines were dropped
        // (one, or two when the poster outran the writer's first wake-up).
        EXPECT_FALSE(back.dropped.empty()) << log_channel_name(channel);
        for (const std::uint64_t count : back.dropped) {
            EXPECT_GT(count, 0u);
            dropped += count;
        }
        for (std::size_t i = 0; i < back.kept.size(); ++i) {
            ASSERT_EQ(back.kept[i] % (c.second_channel ? 2 : 1), parity) << back.kept[i];
            if (i > 0) {
                ASSERT_GT(back.kept[i], back.kept[i - 1]);
            }
        }
        kept += back.kept.size();
    };
    check(received, c.stalled, 0);
    if (c.second_channel) {
        check(read_text_file(dir / (std::string(log_channel_name(kHealthy)) + ".log")), kHealthy, 1);
    }
    EXPECT_EQ(kept + dropped, static_cast<std::size_t>(kLines));
    EXPECT_GE(kept, 16384u);
}

// The process's exit writes out what is queued, but a writer stuck on a
// hung file does not keep the process from ending.
TEST(ChannelLogState, ExitWritesWhatIsQueuedButDoesNotWaitForAStuckWriter) {
    using namespace std::chrono_literals;
    TempDir dir;
    {
        ChannelLogState healthy(dir.path(), {LogChannel::agent});
        for (int n = 0; n < 100; ++n) healthy.post_line(LogChannel::agent, "line " + std::to_string(n) + "\n");
        healthy.close_for(30s);
        EXPECT_TRUE(read_text_file(dir / "agent.log").ends_with("line 99\n"));
    }

    const std::filesystem::path fifo = dir / "inbound.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // A writer left running must find its state: as the process's own
    // state does, this one lives until the process ends.
    static auto* const kept = new std::vector<std::unique_ptr<ChannelLogState>>();
    ChannelLogState* const stuck =
        kept->emplace_back(std::make_unique<ChannelLogState>(dir.path(), std::vector<LogChannel>{LogChannel::inbound}))
            .get();
    stuck->post_line(LogChannel::inbound, "never written\n");  // the writer's open of the FIFO never returns
    const auto start = std::chrono::steady_clock::now();
    stuck->close_for(100ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    // Posting after it still returns.
    stuck->post_line(LogChannel::inbound, "after exit\n");
    // Released, the writer ends on its own.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    EXPECT_TRUE(stuck->flush_for(30s));
    ::close(reader);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StalledWriter,
    ::testing::Values(StallCase{"inbound_open_never_returns", LogChannel::inbound, Stall::in_open, false},
                      StallCase{"inbound_write_blocks", LogChannel::inbound, Stall::in_write, false},
                      StallCase{"agent_write_blocks", LogChannel::agent, Stall::in_write, false},
                      StallCase{"llm_open_blocks_beside_a_healthy_file", LogChannel::llm, Stall::in_open, true}),
    [](const ::testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qorva

namespace qorva {
namespace {

// The exchange log redacts the query and the channel writer redacts the
// fields again; the second pass must leave the marker intact.
TEST(RedactTextTwice, IsIdempotent) {
    for (const char* input : {"token=abc&x=1", "password: \"hunter2\"", "apiKey=k1 secret=s2", "a=1"}) {
        const std::string once = redact_text(input);
        EXPECT_EQ(redact_text(once), once) << input;
    }
    EXPECT_EQ(redact_text("token=[REDACTED]&x=1"), "token=[REDACTED]&x=1");
}

}  // namespace
}  // namespace qorva
