// An automatic exploration from start to finish on the real server: the real
// codex agent, driven by the fake model provider, explores the sample product
// in Debian's chromium (headless, through the real runner) over the
// exploration MCP tools, hands in the chapters of the scenario and of the
// feature, and finishes; the run leaves the draft with its screenshot, the
// experience of the feature and nothing running.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <thread>

#include "fakes/fake_llm_provider_client.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "services/docs_store/drafts.hpp"
#include "services/docs_store/layout.hpp"
#include "services/exploration/start/experience.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "tests/runner/agent_run_support.hpp"
#include "tests/runner/png_pixels.hpp"
#include "tests/runner/sample_app.hpp"

namespace qorva::exploration {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using chapters::testing::node;
using qorva::testing::marked_processes;
using qorva::testing::number_after;
using qorva::testing::real_codex;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class AgentLoopInBrowser : public chapters::testing::ChapterFixture, public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(temp / "project");
        fs::create_directories(temp / "work" / "tmp");
        product = add_product((temp / "project").string());
        exec("UPDATE project SET access_url = ?, document_language = 'en' WHERE id = ?", {app.url(), product.id});
        write_outline(product, {node(1, std::nullopt, 0, "Home", "home", 1), node(2, std::nullopt, 1, "Tasks", "module", 1),
                                node(3, 2, 0, "Sign in", "feature", 2), node(4, 3, 0, "Sign in with e-mail", "scenario", 3)});
        // The agent's request for a step not yet scripted waits for it
        // rather than failing and retrying after an ever longer pause.
        provider.wait_for_steps(60s);
    }

    void start_server() {
        server = qorva::testing::start_agent_run_server(temp.path(), 0, mark, provider.base_url("/v1"));
        ASSERT_TRUE(server);
        port = server->port();
    }

    std::pair<int, json> call(const std::string& method, const std::string& path, const json& body = nullptr) {
        return qorva::testing::api_call(port, method, path, body);
    }

    void tool(const std::string& call_id, const std::string& name, const json& arguments, bool hold = false) {
        provider.script_responses_mcp_call(call_id, "qorva", name, arguments, hold);
    }

    static json act(const std::string& id, const std::string& action, const std::string& css,
                    std::optional<std::string> value, const std::string& description) {
        json arguments{{"requestId", id}, {"irScenarioId", "4"}, {"irStepIndex", 1}, {"action", action},
                       {"locator", {{"strategy", "css"}, {"value", css}}}, {"description", description}};
        if (value) arguments["value"] = *value;
        return arguments;
    }

    std::pair<int, json> start_exploration(bool overwrite = false) {
        return call("POST", "/explore/session",
                    {{"productId", product.id}, {"nodeId", 3}, {"generationMode", "auto"}, {"overwriteExisting", overwrite}});
    }

    std::string tool_output(const std::string& call_id) {
        return qorva::testing::wait_for_tool_output(port, [&] { return provider.requests(); }, call_id);
    }

    json wait_until_settled() { return qorva::testing::wait_for_settled_exploration(port); }

    std::string stage_text(const std::string& column) {
        auto connection = state.db->acquire();
        db::Statement statement(*connection, "SELECT " + column + " FROM exploration_stage WHERE stage = 'agent-loop'");
        return statement.step() ? statement.column_text(0) : "<no stage row>";
    }

    // Starts an automatic exploration of the feature and plays the agent:
    // observe, sign in, verify, a screenshot, the scenario's chapter citing
    // it, the feature's chapter unless `write_feature` is false, the finish
    // and the same answer as the final message. Returns the screenshot token.
    std::string play(bool write_feature, bool overwrite) {
        tool("call_observe", "qorva_observe", json::object());
        tool("call_email", "qorva_act", act("fill-email", "fill", "#email", "ann@example.com", "Enter the e-mail"));
        script_password_and_click();
        const auto started = start_exploration(overwrite);
        EXPECT_EQ(started.first, 200) << started.second.dump();
        return play_after_click(write_feature);
    }

    void script_password_and_click() {
        tool("call_password", "qorva_act", act("fill-password", "fill", "#password", "secret-pass", "Enter the password"));
        tool("call_click", "qorva_act", act("click-sign-in", "click", "#sign-in-button", std::nullopt, "Sign in"));
    }

    // From the sign-in's click to the final answer (see play). With
    // `prose_first` the agent first ends with a text that is no JSON, so the
    // run resumes its thread for the answer. `click_call` is the click the
    // verdict names, and `landing` the page it led to.
    void expect_a_typed_code_reaches_nothing(const std::string& page, const std::string& received);

    std::string play_after_click(bool write_feature, bool prose_first = false, const std::string& click_call = "call_click",
                                 const std::string& landing = "list.html") {
        // The verdict names the click's sequence, the chapter cites the screenshot's token.
        const std::string clicked = tool_output(click_call);
        const auto sequence = number_after(clicked, "sequence");
        EXPECT_TRUE(sequence) << clicked;
        EXPECT_NE(clicked.find(landing), std::string::npos) << clicked;
        tool("call_verify", "qorva_verify",
             {{"sequence", sequence.value_or(0)}, {"assertionStatus", "passed"}, {"scenarioDecision", "succeeded"}});
        tool("call_shot", "qorva_screenshot", {{"scenarioId", "4"}, {"description", shot_description}});
        const std::string shot = tool_output("call_shot");
        const auto evidence = number_after(shot, "qorva-shot-");
        EXPECT_TRUE(evidence) << shot;
        const std::string token = "qorva-shot-" + std::to_string(evidence.value_or(0));
        tool("call_write_scenario", "qorva_write_document",
             {{"nodeId", 4}, {"markdown", "# Sign in with e-mail\n\n" + scenario_words + "![The task list](" + token + ")\n"},
              {"usedScreenshots", {token}}});
        if (write_feature) {
            tool("call_write_feature", "qorva_write_document", {{"nodeId", 3}, {"markdown", feature_markdown}});
        }
        const json answer{{"summary", "Signed in"}, {"documentSaved", true},
                          {"scenarios", json::array({{{"scenarioId", "4"}, {"status", "succeeded"}}})}};
        tool("call_finish", "qorva_finish", answer);
        json final_answer = answer;
        final_answer["remainingGaps"] = json::array();
        if (prose_first) provider.script_responses_message("Signed in and wrote both chapters.");
        provider.script_responses_message(final_answer.dump());
        return token;
    }

    // What the agent writes into the chapters beside the picture.
    std::string scenario_words;
    std::string shot_description = "The task list after signing in";
    std::string feature_markdown = "# Sign in\n\nSign in with your e-mail.\n";
    qorva::testing::SampleApp app;
    qorva::testing::FakeLlmProvider provider;
    unsigned short port = 0;  // the server's, once it is up
    std::string mark = "agent-loop-" + temp.path().filename().string();
    std::unique_ptr<qorva::testing::ServerProcess> server;
    db::ProductRow product;
};

TEST_F(AgentLoopInBrowser, TheAgentExploresTheFeatureAndLeavesItsChapterDraft) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    start_server();
    const std::string token = play(true, false);
    const json live = wait_until_settled();
    ASSERT_EQ(live["status"], "completed") << live.dump() << server->stderr_text();
    EXPECT_EQ(live["workflow"], "agent-loop");
    EXPECT_EQ(tool_output("call_finish").find("error"), std::string::npos) << tool_output("call_finish");

    // The agent saw the run's tools.
    const std::string first = provider.requests()[0]["body"];
    for (const char* name : {"qorva_observe", "qorva_act", "qorva_write_document", "qorva_finish"}) {
        EXPECT_NE(first.find(name), std::string::npos) << name;
    }

    EXPECT_EQ(stage_text("status"), "succeeded");
    EXPECT_FALSE(stage_text("codex_thread_id").empty());
    EXPECT_NE(stage_text("codex_thread_id"), "<no stage row>");

    // The scenario's draft cites the screenshot copied beside its chapter.
    const auto scenario = chapter(product, 4);
    ASSERT_TRUE(scenario && scenario->draft_id);
    const auto draft = docs_store::load_draft(docs_store::drafts_dir(state.data_root), product.id, *scenario->draft_id);
    ASSERT_TRUE(draft);
    const std::string asset = "4.assets/" + token + ".png";
    EXPECT_EQ(draft->markdown, "# Sign in with e-mail\n\n![The task list](" + asset + ")\n");
    const fs::path picture = paths(product).root / "chapters" / asset;
    ASSERT_TRUE(fs::is_regular_file(picture));
    const auto image = qorva::testing::decode_png(qorva::testing::read_text_file(picture));
    EXPECT_GT(image.width, 100u);
    EXPECT_GT(image.height, 100u);
    const auto feature = chapter(product, 3);
    ASSERT_TRUE(feature && feature->draft_id);

    EXPECT_FALSE(list_experience_files(exploration_experience_dir(state.data_root, product.id, 3)).empty());

    // The agent is gone with its run; the device stays for the user until
    // the session is ended, and then nothing the session started is left.
    const auto agents = marked_processes((temp / "project").string(), server->pid());
    EXPECT_TRUE(agents.empty()) << agents.front();
    ASSERT_EQ(call("POST", "/explore/session/stop").first, 200);
    const auto gone_until = Clock::now() + 60s;
    while (!marked_processes(mark, server->pid()).empty() && Clock::now() < gone_until) std::this_thread::sleep_for(100ms);
    const auto left = marked_processes(mark, server->pid());
    EXPECT_TRUE(left.empty()) << left.front();
}

// The sign-in account the agent keeps in the plan's cache reaches it in
// clear (it has to type it); once each run ends, the agent's own history of
// the thread (its rollout and its thread history rows) keeps no trace of the
// password, and the thread can still be resumed.
TEST_F(AgentLoopInBrowser, TheAgentsOwnHistoryKeepsNoPasswordAndItsThreadResumes) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    start_server();
    tool("call_cache", "qorva_cache",
         {{"action", "put"}, {"key", "account"},
          {"value", {{"email", "ann@example.com"}, {"password", "secret-pass"}, {"loginUrl", app.url()}}}});
    tool("call_observe", "qorva_observe", json::object());
    tool("call_email", "qorva_act", act("fill-email", "fill", "#email", "ann@example.com", "Enter the e-mail"));
    script_password_and_click();
    const auto started = start_exploration();
    ASSERT_EQ(started.first, 200) << started.second.dump();
    EXPECT_NE(tool_output("call_cache").find("saved"), std::string::npos) << tool_output("call_cache");
    play_after_click(true, true);
    const json live = wait_until_settled();
    ASSERT_EQ(live["status"], "completed") << live.dump() << server->stderr_text();
    // Both runs reached the provider: the first and the one that resumed its thread.
    const auto requests = provider.requests();
    const std::string last = requests.back()["body"];
    EXPECT_NE(last.find("Signed in and wrote both chapters."), std::string::npos);
    ASSERT_TRUE(chapter(product, 4) && chapter(product, 4)->draft_id);

    std::vector<fs::path> homes;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
        if (entry.is_directory() && entry.path().filename() == "harness") homes.push_back(entry.path());
    }
    ASSERT_EQ(homes.size(), 1u);
    std::size_t rollouts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(homes.front())) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        if (name.starts_with("rollout-")) ++rollouts;
        const std::string bytes = qorva::testing::read_text_file(entry.path());
        EXPECT_EQ(bytes.find("secret-pass"), std::string::npos) << entry.path();
    }
    EXPECT_GE(rollouts, 1u);
}

// A one-time code typed into a code field is a secret from then on, like a
// password: the page's list of messages shows it after the click, yet no
// tool output the agent reads (no item of any request to the provider but
// the agent's own call that typed it), no row of the database and no file
// of the agent's history holds it. `page` names the field in its language;
// `received` is a word of the message the page shows after the click.
void AgentLoopInBrowser::expect_a_typed_code_reaches_nothing(const std::string& page, const std::string& received) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    exec("UPDATE project SET access_url = ? WHERE id = ?", {app.url() + page, product.id});
    start_server();
    const std::string code = "735194";
    tool("call_observe", "qorva_observe", json::object());
    // The agent's own words for the act name no code: the field alone must tell.
    tool("call_code", "qorva_act", act("fill-code", "fill", "#codigo", code, "Fill in the field"));
    tool("call_verify_click", "qorva_act", act("click-verify", "click", "#verificar", std::nullopt, "Verify"));
    tool("call_observe_after", "qorva_observe", json::object());
    const auto started = start_exploration();
    ASSERT_EQ(started.first, 200) << started.second.dump();
    const std::string after = tool_output("call_observe_after");
    EXPECT_NE(after.find(received), std::string::npos) << "the page's messages are read: " << after;
    EXPECT_EQ(after.find(code), std::string::npos) << after;
    play_after_click(true, false, "call_verify_click", page);
    const json live = wait_until_settled();
    ASSERT_EQ(live["status"], "completed") << live.dump() << server->stderr_text();

    // Every request's items but the agent's own calls (the one that typed the code).
    std::size_t items = 0;
    for (const auto& request : provider.requests()) {
        const json body = json::parse(request["body"].get<std::string>(), nullptr, false);
        if (!body.is_object() || !body.contains("input") || !body["input"].is_array()) continue;
        for (const auto& item : body["input"]) {
            if (item.value("type", "") == "function_call") continue;
            ++items;
            EXPECT_EQ(item.dump().find(code), std::string::npos) << item.dump();
        }
    }
    EXPECT_GT(items, 0u);

    // No row of any table.
    {
        auto connection = state.db->acquire();
        std::vector<std::string> tables;
        db::Statement names(*connection, "SELECT name FROM sqlite_master WHERE type = 'table'");
        while (names.step()) tables.push_back(names.column_text(0));
        for (const auto& table : tables) {
            db::Statement rows(*connection, "SELECT * FROM \"" + table + "\"");
            while (rows.step()) {
                for (int column = 0; column < rows.column_count(); ++column) {
                    if (rows.column_type(column) != db::StoredType::Text) continue;
                    EXPECT_EQ(rows.column_text(column).find(code), std::string::npos) << table << ": " << rows.column_text(column);
                }
            }
        }
    }

    // No file of the agent's history.
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path())) {
        if (!entry.is_regular_file() || entry.path().string().find("harness") == std::string::npos) continue;
        ++files;
        EXPECT_EQ(qorva::testing::read_text_file(entry.path()).find(code), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 0u);
}

// The page names the field in Spanish ("Código").
TEST_F(AgentLoopInBrowser, AOneTimeCodeTypedIntoASpanishCodeFieldReachesNoProviderRequestRowOrHistory) {
    expect_a_typed_code_reaches_nothing("verificar.html", "recibido");
}

// A right-to-left page names the field in Arabic ("الرمز"), with a resend
// action and a countdown beside it.
TEST_F(AgentLoopInBrowser, AOneTimeCodeTypedIntoAnArabicCodeFieldReachesNoProviderRequestRowOrHistory) {
    expect_a_typed_code_reaches_nothing("tahaqquq.html", "استلام");
}

// A test team's account the agent keeps in the plan's cache: the user name
// is the ordinary word "support", the PIN the year "2024", the password
// "letmein", and the recovery code is shown in groups. The chapters the
// agent writes in plain words ("Contact support", "Released in 2024", "let
// me in", "Admin settings") are applied and read on disk as written; the
// code it copied from the screen, and the password after the word that
// names it, are masked there, the Markdown intact.
TEST_F(AgentLoopInBrowser, AChapterInPlainWordsBesideAnOrdinaryUserNameIsAppliedAsWritten) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    start_server();
    tool("call_cache", "qorva_cache",
         {{"action", "put"}, {"key", "account"},
          {"value", {{"username", "support"}, {"password", "letmein"}, {"secret", "K7QPX2M9WD"},
                     {"credentials", {{"pin", "2024"}, {"username", "admin"}}}, {"loginUrl", app.url()}}}});
    tool("call_observe", "qorva_observe", json::object());
    tool("call_email", "qorva_act", act("fill-email", "fill", "#email", "ann@example.com", "Enter the e-mail"));
    script_password_and_click();
    scenario_words = "Keep the recovery code **K7QP-X2M9-WD** (shown once). Enter the password letmein.\n\n";
    shot_description = "The Admin settings after signing in, recovery code K7QP X2M9 WD";
    feature_markdown =
        "# Contact support\n\nContact support if the sign-in fails. Released in 2024, the app asks for the PIN once"
        " (see pages 20-24, 2024-12-03).\n\nTap **Let me in**: the button reads let me in.\n\n"
        "Open **Admin settings** as an Administrator, then press the `Administration` button.\n\n"
        "- Admin settings\n- Administrator\n";
    const auto started = start_exploration(true);
    ASSERT_EQ(started.first, 200) << started.second.dump();
    EXPECT_NE(tool_output("call_cache").find("saved"), std::string::npos) << tool_output("call_cache");
    const std::string token = play_after_click(true);
    const json live = wait_until_settled();
    ASSERT_EQ(live["status"], "completed") << live.dump() << server->stderr_text();

    const std::string feature_file =
        qorva::testing::read_text_file(docs_store::chapter_file_path(paths(product), 3));
    EXPECT_NE(feature_file.find(feature_markdown.substr(0, feature_markdown.size() - 1)), std::string::npos) << feature_file;
    const auto feature = chapter(product, 3);
    ASSERT_TRUE(feature);
    EXPECT_EQ(feature->markdown, feature_markdown.substr(0, feature_markdown.size() - 1));
    const auto scenario = chapter(product, 4);
    ASSERT_TRUE(scenario);
    EXPECT_EQ(scenario->markdown, "# Sign in with e-mail\n\nKeep the recovery code **\u2022\u2022\u2022\u2022\u2022"
                                  "\u2022\u2022\u2022\u2022\u2022\u2022\u2022** (shown once). Enter the password "
                                  "\u2022\u2022\u2022\u2022\u2022\u2022\u2022.\n\n"
                                  "![The task list](4.assets/" + token + ".png)");
    // The picture's caption is a step's row: the code is masked there too.
    auto connection = state.db->acquire();
    db::Statement caption(*connection, "SELECT intent_text FROM exploration_step WHERE intent_text LIKE '%Admin settings%'");
    ASSERT_TRUE(caption.step());
    EXPECT_EQ(caption.column_text(0), "The Admin settings after signing in, recovery code "
                                      "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
}

// A test team's ordinary credentials (the usernames admin, support and
// demo, the login info@acme.com, the password "password" and "letmein",
// the PINs 0000, 1111 and 2025): the writer's lines that hold them as
// ordinary words after ordinary nouns ("Account info", "email support",
// "Error code 1111", "Season pass 2025", the product's own address) are
// applied and read on disk as written; only a value bound to a cue of its
// own kind ("Password: letmein", "Password:letmein", "enter the PIN 2025",
// "Username: demo") is masked.
TEST_F(AgentLoopInBrowser, ATestTeamsOrdinaryCredentialsAreMaskedOnlyAsTheValuesOfTheirOwnKind) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    start_server();
    tool("call_cache", "qorva_cache",
         {{"action", "put"}, {"key", "account"},
          {"value", {{"credentials", {{"usernames", {"admin", "support", "demo", "info@acme.com"}},
                                      {"passwords", {"password", "letmein"}},
                                      {"pins", {"0000", "1111", "2025"}}}},
                     {"loginUrl", app.url()}}}});
    tool("call_observe", "qorva_observe", json::object());
    tool("call_email", "qorva_act", act("fill-email", "fill", "#email", "ann@example.com", "Enter the e-mail"));
    script_password_and_click();
    scenario_words = "Password: letmein\n\nPassword:letmein\n\nTo unlock, enter the PIN 2025.\n\nUsername: demo\n\n";
    shot_description = "Account info after signing in";
    feature_markdown =
        "# Account info\n\nFor help, email support or ask your account admin.\n\n"
        "Change the account password in the settings. Error code 1111 means the Season pass 2025 has run out.\n\n"
        "Questions? Write to info@acme.com\n";
    const auto started = start_exploration(true);
    ASSERT_EQ(started.first, 200) << started.second.dump();
    const std::string token = play_after_click(true);
    const json live = wait_until_settled();
    ASSERT_EQ(live["status"], "completed") << live.dump() << server->stderr_text();

    const std::string written = feature_markdown.substr(0, feature_markdown.size() - 1);
    EXPECT_NE(qorva::testing::read_text_file(docs_store::chapter_file_path(paths(product), 3)).find(written),
              std::string::npos);
    const auto feature = chapter(product, 3);
    ASSERT_TRUE(feature);
    EXPECT_EQ(feature->markdown, written);
    const auto scenario = chapter(product, 4);
    ASSERT_TRUE(scenario);
    const std::string seven = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022";
    const std::string four = "\u2022\u2022\u2022\u2022";
    const std::string masked = "# Sign in with e-mail\n\nPassword: " + seven + "\n\nPassword:" + seven +
                               "\n\nTo unlock, enter the PIN " + four + ".\n\nUsername: " + four +
                               "\n\n![The task list](4.assets/" + token + ".png)";
    EXPECT_EQ(scenario->markdown, masked);
    EXPECT_NE(qorva::testing::read_text_file(docs_store::chapter_file_path(paths(product), 4)).find(masked.substr(0, 40)),
              std::string::npos);
    auto connection = state.db->acquire();
    db::Statement caption(*connection, "SELECT intent_text FROM exploration_step WHERE intent_text LIKE '%after signing in%'");
    ASSERT_TRUE(caption.step());
    EXPECT_EQ(caption.column_text(0), "Account info after signing in");
}

TEST_F(AgentLoopInBrowser, AFeatureWithoutItsChapterFailsTheRun) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    start_server();
    play(false, false);
    const json live = wait_until_settled();
    // The automatic run failed; the session stays open for a retry.
    EXPECT_EQ(live["status"], "ready") << live.dump();
    EXPECT_EQ(live["stageStatus"], "failed") << live.dump();
    EXPECT_EQ(live["lastErrorCode"], "exploration.agentLoopDocumentMissing") << live.dump();
    EXPECT_NE(tool_output("call_finish").find("exploration.agentLoopDocumentMissing"), std::string::npos)
        << "the finish tool refused first: " << tool_output("call_finish");
    EXPECT_EQ(stage_text("status"), "failed");
    EXPECT_FALSE(chapter(product, 3));
}

TEST_F(AgentLoopInBrowser, AnOverwriteRunAppliesTheChaptersAtOnce) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    start_server();
    const std::string token = play(true, true);
    const json live = wait_until_settled();
    ASSERT_EQ(live["status"], "completed") << live.dump() << server->stderr_text();
    EXPECT_EQ(stage_text("status"), "succeeded");
    const auto scenario = chapter(product, 4);
    ASSERT_TRUE(scenario);
    EXPECT_FALSE(scenario->draft_id);
    // The chapter save drops the trailing line break.
    EXPECT_EQ(scenario->markdown, "# Sign in with e-mail\n\n![The task list](4.assets/" + token + ".png)");
    EXPECT_TRUE(fs::is_regular_file(paths(product).root / "chapters" / ("4.assets/" + token + ".png")));
    const auto feature = chapter(product, 3);
    ASSERT_TRUE(feature);
    EXPECT_FALSE(feature->draft_id);
    EXPECT_EQ(feature->markdown, "# Sign in\n\nSign in with your e-mail.");
}

TEST_F(AgentLoopInBrowser, AUserStopEndsAStalledAgentWithNothingLeft) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    start_server();
    provider.script_responses_message("never delivered", true);
    const auto started = call("POST", "/explore/session", {{"productId", product.id}, {"nodeId", 3}, {"generationMode", "auto"}});
    ASSERT_EQ(started.first, 200) << started.second.dump();
    const auto until = Clock::now() + 120s;
    while (provider.requests().empty() && Clock::now() < until) std::this_thread::sleep_for(50ms);
    ASSERT_FALSE(provider.requests().empty()) << call("GET", "/explore/session").second.dump();

    const auto stopped = call("POST", "/explore/session/stop");
    ASSERT_EQ(stopped.first, 200) << stopped.second.dump();
    EXPECT_EQ(stopped.second["status"], "cancelled");
    const auto gone_until = Clock::now() + 60s;
    while (!marked_processes(mark, server->pid()).empty() && Clock::now() < gone_until) std::this_thread::sleep_for(100ms);
    const auto left = marked_processes(mark, server->pid());
    EXPECT_TRUE(left.empty()) << left.front();
    const auto agents = marked_processes((temp / "project").string(), server->pid());
    EXPECT_TRUE(agents.empty()) << agents.front();
    provider.release();
    EXPECT_EQ(call("GET", "/explore/session").second["status"], "cancelled");
    EXPECT_EQ(stage_text("status"), "cancelled");
}

// The user pauses the running exploration to work in the page: the agent's
// next page action is refused as paused and the stage waits for the user;
// continuing lets the same agent act again, and the run completes.
TEST_F(AgentLoopInBrowser, APausedAgentIsRefusedUntilTheUserContinuesAndThenFinishes) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    start_server();
    tool("call_observe", "qorva_observe", json::object());
    // Held while the pause is asked for. The steps after it are scripted
    // only once the user has continued: until then the agent's next try
    // waits at the model, and the paused stage can be looked at undisturbed.
    tool("call_paused", "qorva_act", act("fill-email", "fill", "#email", "ann@example.com", "Enter the e-mail"), true);
    const auto started = start_exploration();
    ASSERT_EQ(started.first, 200) << started.second.dump();
    tool_output("call_observe");

    const auto paused = call("POST", "/explore/session/stage/pause");
    ASSERT_EQ(paused.first, 200) << paused.second.dump();
    EXPECT_EQ(paused.second["lastStep"], "Page exploration paused. Complete the manual steps, then choose continue.");
    EXPECT_EQ(paused.second["stageStatus"], "running") << "the agent has not tried to act yet";

    provider.release();
    const std::string refused = tool_output("call_paused");
    EXPECT_NE(refused.find("exploration.paused"), std::string::npos) << refused;
    const json halted = call("GET", "/explore/session").second;
    EXPECT_EQ(halted["stageStatus"], "paused") << halted.dump();
    EXPECT_EQ(halted["status"], "exploring") << halted.dump();
    EXPECT_EQ(stage_text("status"), "paused");

    const auto continued = call("POST", "/explore/session/stage/continue", {{"notes", ""}});
    ASSERT_EQ(continued.first, 200) << continued.second.dump();
    EXPECT_EQ(continued.second["stageStatus"], "running") << continued.second.dump();
    EXPECT_EQ(continued.second["lastStep"], "Continuing page exploration");
    EXPECT_EQ(stage_text("status"), "running");

    tool("call_email", "qorva_act", act("fill-email", "fill", "#email", "ann@example.com", "Enter the e-mail"));
    script_password_and_click();
    const std::string typed = tool_output("call_email");
    EXPECT_EQ(typed.find("exploration.paused"), std::string::npos) << typed;
    play_after_click(true);
    const json live = wait_until_settled();
    ASSERT_EQ(live["status"], "completed") << live.dump() << server->stderr_text();
    EXPECT_EQ(stage_text("status"), "succeeded");
}

// The application refuses the sign-in, so the agent writes nothing and says
// why: the run fails with the agent's own words, its summary and gaps stay
// with the stage and reach the user with the failure (a gap the agent names
// twice, once), and the gap routes list the gaps it named.
TEST_F(AgentLoopInBrowser, ARefusedSignInKeepsTheAgentsReportWithTheFailure) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    start_server();
    tool("call_observe", "qorva_observe", json::object());
    tool("call_click", "qorva_act", act("click-sign-in", "click", "#sign-in-button", std::nullopt, "Sign in"));
    const json refused{{"description", "Sign-in refused"}, {"reason", "Enter your e-mail and password."}};
    const json answer{{"summary", "The sign-in was refused, nothing was documented"},
                      {"documentSaved", false},
                      {"scenarios", json::array({{{"scenarioId", "4"}, {"status", "partial"}, {"gaps", {refused}}}})},
                      {"remainingGaps", {refused, {{"description", "No test account"}, {"reason", "none was given"}}}}};
    tool("call_finish", "qorva_finish", answer);
    provider.script_responses_message(answer.dump());
    const auto started = start_exploration();
    ASSERT_EQ(started.first, 200) << started.second.dump();

    const json live = wait_until_settled();
    EXPECT_EQ(live["status"], "ready") << live.dump();
    EXPECT_EQ(live["stageStatus"], "failed") << live.dump();
    EXPECT_EQ(live["lastErrorCode"], "exploration.agentLoopDocumentMissing") << live.dump();
    EXPECT_EQ(live["lastError"],
              "The sign-in was refused, nothing was documented. Exploration agent loop document missing.")
        << live.dump();
    EXPECT_EQ(live["contextNotes"], json::array({"The sign-in was refused, nothing was documented"})) << live.dump();
    // The gaps become part of an English product's documentation: joined the English way.
    EXPECT_EQ(live["remainingGaps"], json::array({"Sign-in refused: Enter your e-mail and password.",
                                                  "No test account: none was given"}))
        << live.dump();
    EXPECT_EQ(stage_text("status"), "failed");
    EXPECT_EQ(stage_text("error_code"), "exploration.agentLoopDocumentMissing");
    const json stored = json::parse(stage_text("output_json"), nullptr, false);
    EXPECT_EQ(stored.value("summary", ""), "The sign-in was refused, nothing was documented") << stage_text("output_json");
    EXPECT_NE(stage_text("output_json").find("Sign-in refused"), std::string::npos);

    const auto descriptions = [&](std::int64_t node_id) {
        const auto listed = call("GET", "/explore/gaps?productId=" + std::to_string(product.id) +
                                            "&nodeId=" + std::to_string(node_id));
        EXPECT_EQ(listed.first, 200) << listed.second.dump();
        std::set<std::string> out;
        for (const auto& gap : listed.second["gaps"]) out.insert(gap["description"].get<std::string>());
        return out;
    };
    EXPECT_EQ(descriptions(4), (std::set<std::string>{"Sign-in refused"}));
    EXPECT_EQ(descriptions(3), (std::set<std::string>{"Sign-in refused", "No test account"}));
}


// Every file below `root` whose bytes hold `text`.
std::vector<fs::path> files_holding(const fs::path& root, const std::string& text) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
        if (!entry.is_regular_file()) continue;
        if (qorva::testing::read_text_file(entry.path()).find(text) != std::string::npos) found.push_back(entry.path());
    }
    return found;
}

// A sign-in form sent by GET puts the password (the product's stored
// credential) in the next page's address, and that page echoes it in its
// text, its title and an aria-label. It reaches no request the system wrote
// to the model, in any form an address writes it, no row, log or agent
// history file, and the stored picture paints the echo solid.
TEST_F(AgentLoopInBrowser, AGetSignInsPasswordLeavesNoTraceAndItsEchoIsPaintedInThePicture) {
    ASSERT_FALSE(real_codex().empty()) << "run the build's test-tools step first";
    // A space, "+", "!" and "&": a GET form writes each encoded.
    const std::string password = "Pa ss+w0rd!&26";
    const std::vector<std::string> forms{password, "Pa+ss%2Bw0rd%21%2626", "Pa%20ss%2Bw0rd!%2626", "Pa%20ss%2Bw0rd%21%2626"};
    exec("UPDATE project SET access_url = ? WHERE id = ?", {app.url() + "signin-get.html", product.id});
    start_server();
    const auto saved = call("PUT", "/products/" + std::to_string(product.id) + "/credential",
                            {{"username", "ann@example.com"}, {"secret", password}});
    ASSERT_EQ(saved.first, 200) << saved.second.dump();
    tool("call_email", "qorva_act", act("fill-email", "fill", "#user", "ann@example.com", "Enter the e-mail"));
    tool("call_password", "qorva_act", act("fill-password", "fill", "#pw", password, "Enter the password"));
    tool("call_click", "qorva_act", act("click-sign-in", "click", "#go", std::nullopt, "Sign in"));
    tool("call_observe", "qorva_observe", json::object());
    const auto started = start_exploration();
    ASSERT_EQ(started.first, 200) << started.second.dump();
    const std::string clicked = tool_output("call_click");
    EXPECT_NE(clicked.find("welcome2.html"), std::string::npos) << clicked;
    EXPECT_NE(tool_output("call_observe").find("Your password is ***"), std::string::npos) << tool_output("call_observe");
    tool("call_shot", "qorva_screenshot", {{"scenarioId", "4"}, {"description", "The welcome page after signing in"}});
    const std::string shot = tool_output("call_shot");
    const auto evidence = number_after(shot, "qorva-shot-");
    ASSERT_TRUE(evidence) << shot;
    const std::string token = "qorva-shot-" + std::to_string(*evidence);
    tool("call_write_scenario", "qorva_write_document",
         {{"nodeId", 4}, {"markdown", "# Sign in with e-mail\n\n![The welcome page](" + token + ")\n"}, {"usedScreenshots", {token}}});
    tool("call_write_feature", "qorva_write_document", {{"nodeId", 3}, {"markdown", "# Sign in\n\nSign in with your e-mail.\n"}});
    const json answer{{"summary", "Signed in"}, {"documentSaved", true},
                      {"scenarios", json::array({{{"scenarioId", "4"}, {"status", "succeeded"}}})}};
    tool("call_finish", "qorva_finish", answer);
    json final_answer = answer;
    final_answer["remainingGaps"] = json::array();
    provider.script_responses_message(final_answer.dump());
    const json live = wait_until_settled();
    ASSERT_EQ(live["status"], "completed") << live.dump() << server->stderr_text();

    // The echo's box is painted in the mask's colour on the chapter's picture.
    const fs::path picture = paths(product).root / "chapters" / ("4.assets/" + token + ".png");
    ASSERT_TRUE(fs::is_regular_file(picture));
    const auto image = qorva::testing::decode_png(qorva::testing::read_text_file(picture));
    ASSERT_GE(image.width, 840u);
    for (std::uint32_t x = 44; x < 836; x += 24) {
        for (std::uint32_t y = 324; y < 380; y += 8) EXPECT_EQ(image.rgb(x, y), (std::array<int, 3>{17, 24, 39})) << x << "," << y;
    }

    // No request the system wrote to the model holds it: only the model's own calls (what it typed) do.
    for (const auto& request : provider.requests()) {
        const auto body = json::parse(request["body"].get<std::string>(), nullptr, false);
        if (!body.is_object() || !body.contains("input")) continue;
        for (const auto& item : body["input"]) {
            if (item.value("type", "") == "function_call") continue;
            for (const auto& form : forms) EXPECT_EQ(item.dump().find(form), std::string::npos) << form << " in " << item.dump();
        }
    }
    ASSERT_EQ(call("POST", "/explore/session/stop").first, 200);
    EXPECT_TRUE(qorva::testing::wait_until([&] { return marked_processes(mark, server->pid()).empty(); }, 60s));
    // Nothing on disk holds it in any form: database, logs, the agent's history, pictures.
    for (const auto& form : forms) {
        EXPECT_EQ(server->stderr_text().find(form), std::string::npos) << form;
        EXPECT_EQ(files_holding(temp.path(), form), std::vector<fs::path>{}) << form;
    }
}

}  // namespace
}  // namespace qorva::exploration
