// Intent steps on a real database: sequences, request ids, completion, and
// the text rules that guard what an agent may write into a step.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/error.hpp"
#include "services/exploration/bridge/intent_steps.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration {
namespace {

class IntentSteps : public testing::ExplorationFixture, public ::testing::Test {
protected:
    IntentSteps() {
        product = add_product("p");
        session = add_session(product, "running", "2026-01-01T00:00:00.000Z", "outline_node_id", {std::int64_t{11}});
    }

    IntentStepInput input(std::string intent = "Open the task list", std::optional<std::string> request = std::nullopt) {
        IntentStepInput in;
        in.intent = std::move(intent);
        in.step_kind = "click";
        in.request_id = std::move(request);
        in.session_id = session;
        in.node_id = 11;
        return in;
    }

    std::string column(const char* name, std::int64_t id) {
        return text(std::string("SELECT ") + name + " FROM exploration_step WHERE id = ?", {id});
    }

    std::int64_t product = 0;
    std::int64_t session = 0;
};

TEST_F(IntentSteps, SequencesCountEveryRowAndRequestIdsAreOnce) {
    const auto first = record_intent_step(state, input("Open the task list", "r-1"));
    const auto second = record_intent_step(state, input("Filter the tasks"));
    EXPECT_EQ(column("plan_index", first), "1");
    EXPECT_EQ(column("plan_index", second), "2");
    EXPECT_EQ(column("status", first), "running");
    EXPECT_EQ(column("verification", first), "not_evaluated");
    EXPECT_EQ(column("client_request_id", first), "r-1");

    EXPECT_EQ(record_intent_step(state, input("Something else", "r-1")), first) << "a repeated request id writes nothing";
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_step"), 2);

    // A deleted highest step still holds its number: the next one goes above it.
    exec("UPDATE exploration_step SET deleted = 1 WHERE id = ?", {second});
    EXPECT_EQ(column("plan_index", record_intent_step(state, input("Filter again"))), "3");

    // Another session with the same request id gets its own step from 1.
    const auto other = add_session(product, "running", "2026-01-01T00:00:00.000Z", "outline_node_id", {std::int64_t{11}});
    auto elsewhere = input("Open the task list", "r-1");
    elsewhere.session_id = other;
    const auto other_step = record_intent_step(state, elsewhere);
    EXPECT_NE(other_step, first);
    EXPECT_EQ(column("plan_index", other_step), "1");
}

TEST_F(IntentSteps, ConcurrentRecordersNeverShareASequence) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                try {
                    record_intent_step(state, input("Step " + std::to_string(t) + "-" + std::to_string(i)));
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT plan_index) FROM exploration_step WHERE session_id = ?", {session}), 20);
    EXPECT_EQ(count("SELECT MAX(plan_index) FROM exploration_step WHERE session_id = ?", {session}), 20);
}

TEST_F(IntentSteps, RecordRefusesBadIntentAndKeepsPages) {
    EXPECT_THROW(
        {
            try {
                record_intent_step(state, input("await page.click()"));
            } catch (const ApiError& error) {
                EXPECT_EQ(error.code(), "exploration.intentInvalid");
                throw;
            }
        },
        ApiError);
    EXPECT_EQ(count("SELECT COUNT(*) FROM exploration_step"), 0);

    auto in = input();
    in.before_page = Json{{"url", "https://a.test/list?q=1"}};
    in.after_page = Json{{"url", "https://a.test/done?x=2#top"}};
    const auto id = record_intent_step(state, in);
    EXPECT_EQ(column("page_path", id), "/done");
    EXPECT_EQ(column("page_before_json", id), R"({"url":"https://a.test/list?q=1"})");
}

TEST_F(IntentSteps, CompletionSetsStatusMergesMetadataAndKeepsPath) {
    struct Case {
        const char* verdict;
        const char* status;
    };
    for (const auto& c : std::vector<Case>{{"passed", "completed"},
                                           {"not_evaluated", "observed"},
                                           {"partial", "failed"},
                                           {"inconclusive", "failed"},
                                           {"failed", "failed"}}) {
        auto in = input();
        in.metadata = Json{{"a", 1}, {"b", 1}};
        in.after_page = Json{{"url", "https://a.test/list"}};
        const auto id = record_intent_step(state, in);
        IntentStepCompletion done;
        done.step_id = id;
        done.assertion_status = c.verdict;
        done.metadata = Json{{"b", 2}};
        complete_intent_step(state, done);
        EXPECT_EQ(column("status", id), c.status) << c.verdict;
        EXPECT_EQ(column("verification", id), c.verdict);
        EXPECT_EQ(column("metadata_json", id), R"({"a":1,"b":2})");
        EXPECT_EQ(column("page_after_json", id), "<null>") << "no after page clears it";
        EXPECT_EQ(column("page_path", id), "/list") << "and keeps the stored path";
    }

    const auto broken = record_intent_step(state, input());
    exec("UPDATE exploration_step SET metadata_json = '[1,2]' WHERE id = ?", {broken});
    IntentStepCompletion done{broken, "passed", "ok", Json{{"url", "https://a.test/x"}}, Json{{"z", true}}, 5};
    complete_intent_step(state, done);
    EXPECT_EQ(column("metadata_json", broken), "[1,2]") << "a stored array stays as it is";
    EXPECT_EQ(column("page_path", broken), "/x");
    exec("UPDATE exploration_step SET metadata_json = 'not json' WHERE id = ?", {broken});
    complete_intent_step(state, done);
    EXPECT_EQ(column("metadata_json", broken), R"({"z":true})");

    const auto expect_code = [&](IntentStepCompletion completion, const char* code) {
        try {
            complete_intent_step(state, completion);
            ADD_FAILURE() << code;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), code);
        }
    };
    expect_code({broken, "Passed", {}, {}, Json::object(), 0}, "exploration.verificationInvalid");
    expect_code({broken + 100, "passed", {}, {}, Json::object(), 0}, "exploration.stepMissing");
}

TEST(IntentText, ValidationAndNormalisation) {
    const std::vector<std::pair<std::string, bool>> intents{
        {std::string(200, 'a'), true},      {std::string(201, 'a'), false}, {"  " + std::string(200, 'b') + "  ", true},
        {"two\nlines", false},              {"Check the YAML", false},      {"Go to the page.", false},
        {"await it", false},                {"awaiting results", true},     {"", false},
        {"选择「已完成」筛选", true},
    };
    for (const auto& [text, ok] : intents) {
        bool accepted = true;
        try {
            validate_intent_text(text);
        } catch (const ApiError& error) {
            accepted = false;
            EXPECT_EQ(error.code(), "exploration.intentInvalid");
        }
        EXPECT_EQ(accepted, ok) << text;
    }

    EXPECT_EQ(normalize_intent_text("  Saw\tthe\n\nlist   load "), "Saw the list load");
    EXPECT_EQ(normalize_intent_text("ran page.goto"), std::nullopt);
    EXPECT_EQ(normalize_intent_text("a ```yaml fence"), std::nullopt);
    EXPECT_EQ(normalize_intent_text(" \u3000 "), std::nullopt);
    EXPECT_EQ(normalize_intent_text(std::string(500, 'x'))->size(), 400u);

    EXPECT_EQ(failure_kind_label(std::string("BLOCKED_External")), "外部依赖限制");
    EXPECT_EQ(failure_kind_label(std::string("other")), std::nullopt);
    EXPECT_FALSE(is_blocked_outcome(std::string("spec-ambiguous"), std::string("needs_user")));
    EXPECT_TRUE(is_blocked_outcome(std::string("Environment"), std::nullopt));
    EXPECT_TRUE(is_blocked_outcome(std::nullopt, std::string("blocked")));
}

}  // namespace
}  // namespace qorva::exploration
