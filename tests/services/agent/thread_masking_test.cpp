// The agent's history of one thread loses the run's secrets in place: every
// spelling of them, in its rollout files and its thread history rows, and
// nothing of another thread, a link's target or the history's own format.
#include "services/agent/thread_masking.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/json.hpp"
#include "db/sqlite.hpp"
#include "support/test_support.hpp"
#include "tests/support/secret_cases.hpp"

namespace qorva::agent {
namespace {

namespace fs = std::filesystem;
using qorva::testing::process_cpu_time;
using qorva::testing::TempDir;

constexpr std::string_view kOurs = "01a28dbb-b161-7250-b70e-9a676e52fc78";
constexpr std::string_view kOther = "01a28dbb-b161-7250-b70e-000000000000";

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::size_t count(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

fs::path rollout(const fs::path& home, std::string_view thread) {
    return home / "sessions" / "2026" / "12" / "19" / ("rollout-2026-12-19T09-56-57-" + std::string(thread) + ".jsonl");
}

TEST(SecretSpellings, AreTheTextAndItsJsonEscapesLongestFirst) {
    const struct {
        std::string secret;
        std::vector<std::string> spellings;
    } cases[] = {
        {"secret-pass", {"secret-pass"}},
        {R"(pa"ss)", {R"(pa\\\"ss)", R"(pa\"ss)", R"(pa"ss)"}},
        {"a\\b", {"a\\\\\\\\b", "a\\\\b", "a\\b"}},
        {"tab\there", {"tab\\\\there", "tab\\there", "tab\there"}},
    };
    for (const auto& item : cases) EXPECT_EQ(secret_spellings(item.secret), item.spellings) << item.secret;
}

TEST(ThreadIds, OnlyHexAndDashesOfTheRightLengthNameAFile) {
    EXPECT_TRUE(is_codex_thread_id(kOurs));
    for (const std::string_view bad : {"", "../../../../etc/passwd", "01a28dbb-b161-7250-b70e-9a676e52fc7", "*",
                                       "01a28dbb-b161-7250-b70e-9a676e52fc7/"}) {
        EXPECT_FALSE(is_codex_thread_id(bad)) << bad;
    }
}

class ThreadMasking : public ::testing::Test {
protected:
    // The agent's history database, opened as the agent (or a reader of its
    // files) would: its journal mode is its own.
    std::unique_ptr<db::Connection> open_history() const {
        fs::create_directories(home);
        db::ConnectionOptions options;
        options.own_database = false;
        return std::make_unique<db::Connection>(history, options);
    }

    TempDir temp;
    fs::path home = temp.path() / "harness";
    fs::path history = home / "thread_history_1.sqlite";
};

TEST_F(ThreadMasking, RolloutLinesOfTheThreadAreMaskedInPlaceAndNoOtherFile) {
    // The forms the agent writes: the text itself, inside a JSON string, and
    // inside a tool call's arguments (a JSON text inside a JSON line).
    const std::string line1 = R"({"type":"response_item","payload":{"arguments":"{\"value\":\"s3cr\\\"et\"}"}})";
    const std::string line2 = R"({"type":"event","payload":{"message":"typed s3cr\"et into #password"}})";
    const std::string ours_text = line1 + "\n" + line2 + "\n";
    write_all(rollout(home, kOurs), ours_text);
    write_all(rollout(home, kOther), ours_text);
    // A file named like the thread's rollout but behind a link is never
    // followed: its target lies outside.
    const fs::path outside = temp.path() / "outside.jsonl";
    write_all(outside, ours_text);
    fs::create_directories(home / "sessions" / "2026" / "12" / "20");
    fs::create_symlink(outside, home / "sessions" / "2026" / "12" / "20" /
                                    ("rollout-2026-12-20T00-00-00-" + std::string(kOurs) + ".jsonl"));

    const auto report = mask_codex_thread(home, kOurs, {R"(s3cr"et)"});

    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    EXPECT_EQ(report.rollout_files, 1u);
    EXPECT_EQ(report.rollout_matches, 2u);
    const std::string masked = read_all(rollout(home, kOurs));
    EXPECT_EQ(masked.size(), ours_text.size());
    EXPECT_EQ(masked.find("s3cr"), std::string::npos) << masked;
    // Still one JSON value a line, of the same length: offsets into it hold.
    EXPECT_EQ(count(masked, "\n"), 2u);
    EXPECT_NE(masked.find(R"("arguments":"{\"value\":\"**********\"}")"), std::string::npos) << masked;
    EXPECT_EQ(read_all(rollout(home, kOther)), ours_text);
    EXPECT_EQ(read_all(outside), ours_text);
}

TEST_F(ThreadMasking, AnOccurrenceAcrossTwoReadsIsFound) {
    // The file is read a mebibyte at a time.
    // A secret hard to guess is one inside other letters too; the second
    // copy is shown in groups, its separators running across the read.
    std::string text(1u << 20, 'x');
    text.replace(text.size() - 5, 11, "Kq7#s3cr3tZ");
    text += std::string(100, 'y') + "Kq7 #s3c r3tZ\n";
    write_all(rollout(home, kOurs), text);
    const auto report = mask_codex_thread(home, kOurs, {"Kq7#s3cr3tZ"});
    EXPECT_EQ(report.rollout_matches, 2u);
    const std::string masked = read_all(rollout(home, kOurs));
    EXPECT_EQ(masked.size(), text.size());
    EXPECT_EQ(masked.find("Kq7"), std::string::npos);
    EXPECT_EQ(masked.find("3tZ"), std::string::npos);
    EXPECT_NE(masked.find("xx*"), std::string::npos);
    EXPECT_NE(masked.find("y*************\n"), std::string::npos);
}

// The next read begins where an ordinary-word secret stands inside a longer
// word: the letter before it still tells that it is no word of its own, and
// the word naming the credential before it is still read.
TEST_F(ThreadMasking, AWordAtTheStartOfTheNextReadKeepsTheLetterBeforeIt) {
    const std::size_t margin = SecretIndex({"Password1"}).longest() + 16;
    const std::size_t cut = (1u << 20) - margin;
    const std::string cue = "Password: ";
    std::string text(cut - 1 - cue.size(), 'y');
    text += cue + "xPassword1 and Password: Password1 " + std::string(2 * margin, 'z') + "\n";
    write_all(rollout(home, kOurs), text);
    const auto report = mask_codex_thread(home, kOurs, {"Password1"});
    EXPECT_EQ(report.rollout_matches, 1u);
    const std::string masked = read_all(rollout(home, kOurs));
    EXPECT_EQ(masked.substr(cut - 1, 35), "xPassword1 and Password: ********* ");
}

TEST_F(ThreadMasking, ShortSecretsAndStrangeIdsChangeNothing) {
    const std::string text = R"({"payload":"abc secret-pass"})";
    write_all(rollout(home, kOurs), text);
    auto report = mask_codex_thread(home, kOurs, {"abc"});
    EXPECT_EQ(report.skipped_secrets, 1u);
    EXPECT_EQ(read_all(rollout(home, kOurs)), text);
    report = mask_codex_thread(home, "../" + std::string(kOurs).substr(3), {"secret-pass"});
    EXPECT_FALSE(report.failures.empty());
    EXPECT_EQ(read_all(rollout(home, kOurs)), text);
}

TEST_F(ThreadMasking, HistoryRowsOfTheThreadAreMaskedAndTheDatabaseStaysTheAgents) {
    {
        const auto agent_connection = open_history();
        auto& agent = *agent_connection;
        agent.execute_script(
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE thread_items (thread_id TEXT NOT NULL, item_id TEXT NOT NULL, item_json TEXT NOT NULL,"
            " rollout_ordinal INTEGER NOT NULL, PRIMARY KEY (thread_id, item_id));"
            "CREATE TABLE thread_turns (thread_id TEXT NOT NULL, turn_id TEXT NOT NULL, error_json TEXT,"
            " PRIMARY KEY (thread_id, turn_id));"
            "CREATE TABLE unrelated (item_json TEXT);");
        agent.execute("INSERT INTO thread_items VALUES (?, 'a', ?, 1)",
                      {std::string(kOurs), std::string(R"({"arguments":"{\"value\":\"Zx9#secret-pass\"}"})")});
        agent.execute("INSERT INTO thread_items VALUES (?, 'a', ?, 1)",
                      {std::string(kOther), std::string(R"({"value":"Zx9#secret-pass"})")});
        agent.execute("INSERT INTO thread_turns VALUES (?, 't', ?)",
                      {std::string(kOurs), std::string("failed after Zx9#secret-pass")});
        agent.execute("INSERT INTO unrelated VALUES ('Zx9#secret-pass')");
        // The agent rewrites its rows as a turn goes on: the old text stays
        // behind in the page's free space.
        agent.execute("UPDATE thread_items SET item_json = item_json || ' ' WHERE thread_id = ?", {std::string(kOurs)});
    }

    const auto report = mask_codex_thread(home, kOurs, {"Zx9#secret-pass"});

    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    EXPECT_EQ(report.history_rows, 2u);
    const auto check_connection = open_history();
    auto& check = *check_connection;
    db::Statement mode(check, "PRAGMA journal_mode");
    ASSERT_TRUE(mode.step());
    EXPECT_EQ(mode.column_text(0), "wal");
    const auto text_of = [&](const std::string& sql) {
        db::Statement statement(check, sql);
        return statement.step() ? statement.column_text(0) : std::string("<none>");
    };
    EXPECT_EQ(text_of("SELECT item_json FROM thread_items WHERE thread_id = '" + std::string(kOurs) + "'"),
              R"({"arguments":"{\"value\":\"***************\"}"} )");
    EXPECT_EQ(text_of("SELECT error_json FROM thread_turns"), "failed after ***************");
    EXPECT_EQ(text_of("SELECT item_json FROM thread_items WHERE thread_id = '" + std::string(kOther) + "'"),
              R"({"value":"Zx9#secret-pass"})");
    EXPECT_EQ(text_of("SELECT item_json FROM unrelated"), "Zx9#secret-pass");
    // Neither the pages' free space nor the log keeps an old copy: only the
    // other thread's row and the unrelated table still hold the text, once each.
    const std::string bytes = read_all(history) + read_all(fs::path(history.string() + "-wal"));
    EXPECT_EQ(count(bytes, "Zx9#secret-pass"), 2u);
}

// The table of cases the runner's tests read too, as the agent writes it:
// each text in a message and in a tool call's arguments, in the rollout and
// in a history row. Every shown form is masked (same length, still JSON),
// every writer's word beside an ordinary secret is kept.
TEST_F(ThreadMasking, TheSharedCasesAreMaskedInTheRolloutAndTheRowsAndTheWritersWordsKept) {
    std::vector<std::string> secrets;
    std::vector<std::pair<std::string, std::string>> texts;  // the text, and what it must become
    for (const auto& item : qorva::testing::shared_secret_cases()) {
        secrets.push_back(item.secret);
        texts.emplace_back(item.text, qorva::testing::with_hidden(item.text, item.hidden, MaskStyle::SameLength));
    }
    // The arguments' member is a text's, not a field's value (which is the
    // credential's place whatever its word).
    const auto line_of = [](const std::string& text) {
        return Json{{"type", "response_item"},
                    {"payload", {{"message", text}, {"arguments", Json{{"text", text}}.dump()}}}}.dump();
    };
    std::string lines;
    for (const auto& [text, expected] : texts) lines += line_of(text) + "\n";
    write_all(rollout(home, kOurs), lines);
    {
        const auto agent = open_history();
        agent->execute_script("CREATE TABLE thread_items (thread_id TEXT NOT NULL, n INTEGER, item_json TEXT NOT NULL);");
        for (std::size_t i = 0; i < texts.size(); ++i) {
            agent->execute("INSERT INTO thread_items VALUES (?, ?, ?)",
                           {std::string(kOurs), static_cast<std::int64_t>(i), line_of(texts[i].first)});
        }
    }

    const auto report = mask_codex_thread(home, kOurs, secrets);

    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    const std::string masked = read_all(rollout(home, kOurs));
    EXPECT_EQ(masked.size(), lines.size());
    std::istringstream read(masked);
    std::string line;
    const auto check = [&](const std::string& stored, const std::pair<std::string, std::string>& item) {
        try {
            const Json value = parse_json_strict(stored);
            EXPECT_EQ(value.at("payload").at("message"), item.second) << item.first;
            EXPECT_EQ(parse_json_strict(value.at("payload").at("arguments").get<std::string>()).at("text"), item.second)
                << item.first;
        } catch (const std::exception& error) {
            ADD_FAILURE() << "no JSON any more: " << error.what() << " " << stored;
        }
    };
    for (const auto& item : texts) {
        ASSERT_TRUE(std::getline(read, line));
        check(line, item);
    }
    const auto history_connection = open_history();
    db::Statement rows(*history_connection, "SELECT n, item_json FROM thread_items ORDER BY n");
    std::size_t seen = 0;
    while (rows.step()) {
        check(rows.column_text(1), texts.at(static_cast<std::size_t>(rows.column_int64(0))));
        ++seen;
    }
    EXPECT_EQ(seen, texts.size());
}

TEST_F(ThreadMasking, AnOldCopyInTheHistorysFreeSpaceIsScrubbed) {
    {
        const auto agent_connection = open_history();
        auto& agent = *agent_connection;
        agent.execute_script(
            "PRAGMA journal_mode=WAL; PRAGMA secure_delete=OFF;"
            "CREATE TABLE thread_items (thread_id TEXT NOT NULL, item_id TEXT NOT NULL, item_json TEXT NOT NULL,"
            " PRIMARY KEY (thread_id, item_id));");
        agent.execute("INSERT INTO thread_items VALUES (?, 'a', 'typed nothing')", {std::string(kOurs)});
        agent.execute("INSERT INTO thread_items VALUES (?, 'b', ?)",
                      {std::string(kOurs), std::string(R"({"password":"secret-pass"})")});
        // The agent dropped the item again: no row holds the text, the page does.
        agent.execute("DELETE FROM thread_items WHERE item_id = 'b'");
    }
    ASSERT_NE(read_all(history).find("secret-pass"), std::string::npos) << "the fixture left no old copy";

    const auto report = mask_codex_thread(home, kOurs, {"secret-pass"});

    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    EXPECT_EQ(report.history_rows, 0u);
    const std::string bytes = read_all(history) + read_all(fs::path(history.string() + "-wal"));
    EXPECT_EQ(bytes.find("secret-pass"), std::string::npos);
    const auto check_connection = open_history();
    auto& check = *check_connection;
    db::Statement rows(check, "SELECT item_json FROM thread_items");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_text(0), "typed nothing");
}

// The history a long run leaves: a rollout of many items and their rows.
class LongRunHistory : public ThreadMasking {
protected:
    void SetUp() override {
        // Secrets hard to guess on their own, as a run's tokens are: an
        // ordinary word would be matched only whole and in its own case.
        for (int i = 0; i < 20'000; ++i) secrets.push_back("Kq7vZ-" + std::to_string(100'000 + i) + "-pX9wT");
        std::string text;
        for (int i = 0; i < 20'000; ++i) {
            text += R"({"type":"response_item","payload":{"type":"function_call_output","output":"{\"observation\":\"step )" +
                    std::to_string(i) + R"( on screen Notes, Known-1 of 3\"}"}})" + "\n";
        }
        // The agent typed a secret, read one back in capitals and a suggestion strip showed a part of a third.
        text += R"({"payload":{"arguments":"{\"value\":\"Kq7vZ-100007-pX9wT\"}"}})" "\n";
        text += R"({"payload":{"output":"KQ7VZ-119999-PX9WT"}})" "\n";
        text += R"({"payload":{"output":"suggest: Kq7vZ-104242-pX"}})" "\n";
        write_all(rollout(home, kOurs), text);
        const auto agent_connection = open_history();
        auto& agent = *agent_connection;
        agent.execute_script(
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE thread_items (thread_id TEXT NOT NULL, item_id TEXT NOT NULL, item_json TEXT NOT NULL,"
            " PRIMARY KEY (thread_id, item_id));");
        agent.execute_script("BEGIN;");
        for (int i = 0; i < 5'000; ++i) {
            agent.execute("INSERT INTO thread_items VALUES (?, ?, ?)",
                          {std::string(kOurs), "item-" + std::to_string(i), std::string(R"({"text":"nothing to hide"})")});
        }
        agent.execute("INSERT INTO thread_items VALUES (?, 'typed', ?)",
                      {std::string(kOurs), std::string(R"({"value":"kq7vz-112345-px9wt"})")});
        agent.execute_script("COMMIT;");
    }

    std::string everything() const {
        return read_all(rollout(home, kOurs)) + read_all(history) + read_all(fs::path(history.string() + "-wal"));
    }

    std::vector<std::string> secrets;
};

TEST_F(LongRunHistory, TwentyThousandSecretsAreMaskedInTimeOfTheHistory) {
    const auto started = process_cpu_time();
    const auto report = mask_codex_thread(home, kOurs, secrets);
    const auto took = process_cpu_time() - started;

    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    EXPECT_FALSE(report.stopped);
    EXPECT_EQ(report.rollout_matches, 3u);
    EXPECT_EQ(report.history_rows, 1u);
    // Searching every row for every spelling took minutes of processor time.
    EXPECT_LT(took, std::chrono::seconds(10)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    const std::string bytes = everything();
    for (const char* part : {"100007", "119999", "104242", "112345"}) EXPECT_EQ(bytes.find(part), std::string::npos) << part;
    const std::string masked = read_all(rollout(home, kOurs));
    EXPECT_NE(masked.find("step 19999 on screen Notes, Known-1 of 3"), std::string::npos);
    EXPECT_NE(masked.find(R"("output":"suggest: )"), std::string::npos);
}

TEST_F(LongRunHistory, AStopEndsTheMaskingAndLeavesNoClearCopy) {
    std::stop_source stop;
    stop.request_stop();
    const auto report = mask_codex_thread(home, kOurs, secrets, stop.get_token());

    EXPECT_TRUE(report.stopped);
    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    // The rollout not masked to its end is gone, and so are the thread's rows.
    EXPECT_FALSE(fs::exists(rollout(home, kOurs)));
    const auto check_connection = open_history();
    db::Statement rows(*check_connection, "SELECT count(*) FROM thread_items");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_int64(0), 0);
    EXPECT_EQ(everything().find("112345"), std::string::npos);
}

}  // namespace
}  // namespace qorva::agent
