// The chapter routes and batches of the real server program on a loopback
// port, with the fake model provider as the default model.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <functional>
#include <thread>

#include "fakes/fake_llm_provider_client.hpp"
#include "tests/api/ws/ws_client.hpp"
#include "services/docs_store/drafts.hpp"
#include "support/server_process.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "tests/db/db_test_support.hpp"

namespace qorva::chapters {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using qorva::testing::FakeLlmProvider;
using qorva::testing::FakeStep;
using qorva::testing::HttpReply;
using qorva::testing::ServerProcess;
using testing::ChapterFixture;
using testing::node;

using qorva::testing::wait_until;

using qorva::testing::chat_answer;

// Home 1, module 2 with features 3 and 4, scenario 5 under 3.
class ChapterServer : public ::testing::Test {
protected:
    // The product and its outline are seeded before the server starts, so its first read of the
    // database and data root already finds them. The model is registered over HTTP, which needs a
    // server that answers. Failures are recorded with ADD_FAILURE because the fatal assertions
    // return from the function and cannot be used in a constructor.
    ChapterServer() {
        product_ = seed_.add_product();
        // The second argument is the parent and the third the place among its siblings, so a walk
        // that takes children before the next sibling gives 1, 2, 3, 5, 4. The batch tests rely on
        // that order.
        seed_.write_outline(product_, {node(1, std::nullopt, 0, "首页", "home", 1),
                                       node(2, std::nullopt, 1, "Orders", "module", 1),
                                       node(3, 2, 0, "Create order", "feature", 2),
                                       node(4, 2, 1, "Find order", "feature", 2),
                                       node(5, 3, 0, "Pay", "scenario", 3)});
        launch();
        // The base URL leads to the fake provider, so a test decides through its scripted steps
        // what each generation gets back. Being the default, the model also serves the requests in
        // these tests, none of which names a model.
        const json model = {{"name", "Writer"},  {"provider", "openai"},   {"model", "writer-1"},
                            {"baseUrl", provider_.base_url("/v1")}, {"modelType", "multimodal"},
                            {"useMultimodal", true}, {"apiKey", "sk-test"}, {"isDefault", true}, {"disabled", false}};
        const auto created = request("POST", "/api/v1/models", model.dump());
        if (created.status != 201) ADD_FAILURE() << created.body;
    }

    // The server program on a free port of its own, with the fixture's
    // database and data root; a restart may serve on another port.
    void launch() {
        // The new object is built before the assignment drops the old one. A test that restarts
        // must therefore end the old process first, with a reset or with a kill and a wait, or two
        // servers would share one database.
        server_ = std::make_unique<ServerProcess>(
            seed_.temp.path(), 0,
            std::map<std::string, std::string>{{"QORVA_DATABASE_PATH", (seed_.temp / "qorva.db").string()},
                                               {"QORVA_DATA_ROOT", seed_.state.data_root.string()}});
        // The port passed in is 0, so the real one is read back after the wait and every later
        // request uses it. A client or port number kept from before a restart is not valid
        // afterwards.
        if (!server_->wait_until_serving()) ADD_FAILURE() << server_->stderr_text();
        port_ = server_->port();
    }

    HttpReply request(const std::string& method, const std::string& target, const std::string& body = {},
                      const std::string& content_type = "application/json") {
        return qorva::testing::http_exchange(port_, method, target, body, {"Content-Type: " + content_type});
    }
    std::string chapters() const { return "/api/v1/generation/products/" + std::to_string(product_.id) + "/chapters"; }
    // The status is not checked. A chapter that was never written reads as JSON null, and looking
    // up a key in that temporary value gives null again, so a polling comparison such as status ==
    // "succeeded" is just false and the poll goes on.
    json view(std::int64_t node_id) { return json::parse(request("GET", chapters() + "/" + std::to_string(node_id)).body); }
    // Dereferences the optional path, so it may be called only for a product that has a docs
    // folder, as the seeded one does.
    std::filesystem::path docs() const { return *product_.docs_path; }

    static std::string error_body(const std::string& code, const std::string& message) {
        return json{{"code", code}, {"message", message}}.dump();
    }

    // Members are destroyed in reverse order: the server goes first, then the provider it calls,
    // then the fixture that holds its database and folders. Moving server_ up would take those
    // away from under a live process.
    ChapterFixture seed_;
    FakeLlmProvider provider_;
    db::ProductRow product_;
    unsigned short port_ = 0;
    std::unique_ptr<ServerProcess> server_;
};

// Walks one chapter through the save rule: the first save needs no base time, and each later one
// must send the updatedAt of the version it replaces. The steps build on each other, since each
// uses the time that the save before it returned.
TEST_F(ChapterServer, SaveNeedsTheLastUpdatedAtAndRefusesOversizedBodies) {
    EXPECT_EQ(request("GET", chapters() + "/3").body, "null");
    const auto first = request("PUT", chapters() + "/3", R"({"markdown":"# Orders"})");
    ASSERT_EQ(first.status, 200) << first.body;
    const auto saved = json::parse(first.body);
    EXPECT_EQ(saved["manualEdited"], true);

    // The same kind of body that was accepted a moment ago is now refused, because a stored
    // version exists and the request does not say which one it was based on.
    const auto again = request("PUT", chapters() + "/3", R"({"markdown":"# Orders again"})");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, R"({"code":"chapter.conflict","message":"Chapter conflict."})");

    const json with_base{{"markdown", "# Orders, second"}, {"baseUpdatedAt", saved["updatedAt"]}};
    const auto second = request("PUT", chapters() + "/3", with_base.dump());
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_EQ(json::parse(second.body)["markdown"], "# Orders, second");
    // The first version's time is stale now.
    EXPECT_EQ(request("PUT", chapters() + "/3", with_base.dump()).status, 409);

    // The base time is the current one, so the length of 1,000,001 characters is the only ground
    // for refusal. The chapter is read again afterwards to show that the refused save left the
    // stored text alone.
    const json oversized{{"markdown", std::string(1'000'001, 'a')}, {"baseUpdatedAt", json::parse(second.body)["updatedAt"]}};
    const auto refused = request("PUT", chapters() + "/3", oversized.dump());
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body)["code"], "chapter.invalidMarkdown");
    EXPECT_EQ(view(3)["markdown"], "# Orders, second");

    // The list holds chapters and not outline nodes: five nodes exist, but only node 3 has been
    // saved, so one entry comes back.
    const auto list = json::parse(request("GET", chapters()).body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["nodeId"], 3);
    // An explicit null is not the same as leaving the field out. Without the field the request is
    // judged by the save rule (200 or 409), while null is turned down as a malformed body with
    // 422.
    EXPECT_EQ(request("PUT", chapters() + "/3", R"({"markdown":"x","baseUpdatedAt":null})").status, 422);
}

// Holds the model's answer back so that the run stays in flight while a save, a second start and
// two cancels are tried against it. The answer is let go only after the cancels, which makes it
// arrive for a run that has already ended.
TEST_F(ChapterServer, AChapterBeingGeneratedIsBusyAndCancellingItLeavesNoDraft) {
    FakeStep held;
    held.body = chat_answer("# Create order\n\nGenerated.");
    held.hold = true;
    provider_.script(held);

    const auto started = request("POST", chapters(), R"({"nodeId":3,"instruction":"Short"})");
    ASSERT_EQ(started.status, 200) << started.body;
    const auto chapter = json::parse(started.body);
    EXPECT_EQ(chapter["taskActive"], true);
    EXPECT_EQ(chapter["status"], "queued");
    // Once the provider has the request, the run is past the queue and inside the model call.
    // Without this wait the cancel below could meet a run that had not begun.
    ASSERT_TRUE(wait_until([&] { return provider_.requests().size() == 1; }));

    // The time sent is the one from the start's reply, and the run may have moved on since. The
    // expected code is still chapter.busy and not chapter.conflict, so a live run decides the
    // answer before the base time does.
    const auto save = request("PUT", chapters() + "/3", json{{"markdown", "Mine"}, {"baseUpdatedAt", chapter["updatedAt"]}}.dump());
    EXPECT_EQ(save.status, 409);
    EXPECT_EQ(json::parse(save.body)["code"], "chapter.busy");
    // A second start answers the live chapter.
    EXPECT_EQ(json::parse(request("POST", chapters(), R"({"nodeId":3})").body)["instruction"], "Short");

    // The session id is a JSON number, so dump gives bare digits that fit into the path; a string
    // would come out in quotes.
    const auto session = "/api/v1/generation/sessions/" + chapter["sessionId"].dump();
    EXPECT_EQ(json::parse(request("GET", session).body)["taskActive"], true);

    // Cancelling twice is not an error. The first call reports that it ended a run, and the second
    // finds none to end and says false.
    const auto cancel = chapters() + "/3/generation-cancel";
    EXPECT_EQ(request("POST", cancel).body, R"({"status":"ok","cancelled":true})");
    EXPECT_EQ(request("POST", cancel).body, R"({"status":"ok","cancelled":false})");
    provider_.release();

    ASSERT_TRUE(wait_until([&] { return view(3)["taskActive"] == false; }));
    std::this_thread::sleep_for(300ms);  // a late write of the ended run would land by now
    const auto after = view(3);
    EXPECT_EQ(after["status"], "cancelled");
    EXPECT_FALSE(after.contains("draftId"));
    EXPECT_EQ(after["lastStepI18n"]["code"], "server.chapter.userCancelled");
    const auto drafts = docs_store::drafts_dir(seed_.state.data_root);
    // The drafts folder may never have been made, and the recursive iterator throws on a missing
    // path, hence the check for existence. Each entry adds 1 if it is a regular file and 0 if it
    // is a folder, so empty folders do not count as drafts.
    int draft_files = 0;
    if (std::filesystem::exists(drafts)) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(drafts)) draft_files += entry.is_regular_file();
    }
    EXPECT_EQ(draft_files, 0);
    // Cancelling by session a finished chapter answers it unchanged.
    EXPECT_EQ(json::parse(request("POST", session + "/cancel").body)["status"], "cancelled");
    // Session ids are not small counters that start at 1, so this one belongs to no chapter here.
    EXPECT_EQ(request("GET", "/api/v1/generation/sessions/1").status, 404);
}

// A session is read from the product it was started for, in this run and
// after a restart (learnt again from its chapter's head); an id no session
// of this server carries answers 404 and touches no chapter, also where
// another product holds a chapter of that node without a head (which reads
// with its node id as its session, queued when its body is blank). A
// database left with the table the sessions were once kept in opens with the
// fifty migrations, and the session it holds is still found. Once its
// product is deleted, a session is found nowhere.
TEST_F(ChapterServer, ASessionIsFoundInItsOwnProductOnlyAndAnUnknownOneTouchesNoChapter) {
    const auto other = seed_.add_product(std::nullopt, "Other");
    // The other product gets an empty file for the same node number as the chapter generated
    // below. If a lookup went by node id, or looked into the wrong product, it would meet this
    // file.
    const auto bare = seed_.paths(other).root / "chapters/3.md";
    std::filesystem::create_directories(bare.parent_path());
    qorva::testing::write_text_file(bare, "");
    provider_.script_chat_message({{"role", "assistant"}, {"content", "# Create order\n\nGenerated."}});
    const auto started = request("POST", chapters(), R"({"nodeId":3})");
    ASSERT_EQ(started.status, 200) << started.body;
    const auto recorded = json::parse(started.body)["sessionId"].get<std::int64_t>();
    ASSERT_TRUE(wait_until([&] { return view(3)["status"] == "succeeded"; })) << view(3).dump();
    // This chapter is written straight to disk behind the running server, so its session 4242 is
    // unknown until a start reads the chapter heads. That is why its rows in the table expect 404
    // before the restart and 200 after it.
    auto earlier = testing::queued_chapter(4);
    earlier.session_id = 4242;
    earlier.status = "succeeded";
    earlier.markdown = "# Find order";
    seed_.write_chapter(product_, earlier);

    const auto session = [](std::int64_t id) { return "/api/v1/generation/sessions/" + std::to_string(id); };
    struct Case {
        const char* label;
        std::string method;
        std::int64_t session;
        const char* tail;
        int status;  // before the restart
        int status_after;
        std::int64_t node;
    };
    // The rows with a node id in place of a session id must fail in both runs. Their node is 0
    // because a 404 answer has no chapter to compare, and the loop moves on before it reads that
    // column.
    const Case cases[] = {
        {"a session of this run", "GET", recorded, "", 200, 200, 3},
        {"its cancel, finished", "POST", recorded, "/cancel", 200, 200, 3},
        {"a session of an earlier run", "GET", 4242, "", 404, 200, 4},
        {"its cancel", "POST", 4242, "/cancel", 404, 200, 4},
        {"a node id", "GET", 3, "", 404, 404, 0},
        {"a node id's cancel", "POST", 3, "/cancel", 404, 404, 0},
        {"the node id of a chapter with a session", "GET", 4, "", 404, 404, 0},
    };
    // A fatal assertion inside this lambda returns from the lambda only: the remaining rows are
    // skipped, but the test itself goes on to the restart.
    const auto ask_all = [&](bool restarted) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (restarted ? ", after the restart" : ""));
            const auto reply = request(c.method, session(c.session) + c.tail);
            ASSERT_EQ(reply.status, restarted ? c.status_after : c.status) << reply.body;
            const auto shown = json::parse(reply.body);
            if (reply.status != 200) {
                EXPECT_EQ(shown["code"], "chapter.notFound") << reply.body;
                continue;
            }
            // Checked for the cancel rows too: cancelling a finished session must show the same
            // chapter, still succeeded.
            EXPECT_EQ(shown["productId"], product_.id);
            EXPECT_EQ(shown["nodeId"], c.node);
            EXPECT_EQ(shown["sessionId"], c.session);
            EXPECT_EQ(shown["status"], "succeeded");
        }
        // The other product's bare chapter is neither shown nor cancelled.
        EXPECT_EQ(qorva::testing::read_text_file(bare), "");
    };
    ask_all(false);
    // The old process has to be gone before the database is changed under it and before launch
    // builds the next one.
    server_.reset();
    // The database as the build that kept sessions in a table of their own
    // left it: the table, its record and the session's row.
    db::testing::add_retired_session_table(*seed_.state.db->acquire(), {{recorded, product_.id, 3}});
    launch();
    ask_all(true);
    {
        // The block gives the connection back before the server is asked to delete the product.
        // The two counts show that the start removed the old table and left fifty migration
        // records.
        auto connection = seed_.state.db->acquire();
        EXPECT_EQ(db::testing::count_rows(*connection, "SELECT count(*) FROM seaql_migrations"), 50);
        EXPECT_EQ(db::testing::count_rows(*connection, "SELECT count(*) FROM sqlite_master WHERE "
                                                       "name = 'chapter_generation_session'"),
                  0);
    }

    ASSERT_EQ(request("DELETE", "/api/v1/products/" + std::to_string(product_.id)).status, 204);
    // The same rows are asked again, now with one expected answer for all of them, including the
    // sessions that were found a moment ago.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto reply = request(c.method, session(c.session) + c.tail);
        EXPECT_EQ(reply.status, 404) << reply.body;
        EXPECT_EQ(json::parse(reply.body)["code"], "chapter.notFound") << reply.body;
    }
}

// A folder that comes into the run after the start, opened as a project or
// made a product over, may hold chapters a generation wrote (another
// server's, or this one's before the folder was removed as a product): the
// sessions their heads carry are found at once, as the start finds those of
// the products it reads, and an id no chapter carries is still 404.
TEST_F(ChapterServer, ASessionInAFolderOpenedDuringTheRunIsFoundByItsStoredId) {
    // Each case carries its own way of bringing the folder in, so the loop below can make the same
    // checks for both routes. The language key names the folder below qorva-docs and must match
    // the language the product is made with, "en" in the second case.
    struct Case {
        const char* label;
        const char* folder;
        const char* language_key;
        std::int64_t session;
        std::function<HttpReply(const std::filesystem::path&)> open;
    };
    // The ids are larger than 2^53, so they survive only if they are handled as 64-bit integers.
    // As doubles, numbers of this size lie 256 apart, and the ids ending in 061 and 062 would
    // become the same value.
    const Case cases[] = {
        {"a project folder opened", "opened", "cn", 1766900000000000061,
         [&](const std::filesystem::path& root) {
             return request("POST", "/api/v1/projects/open", json{{"path", root.string()}}.dump());
         }},
        {"a product made over a folder", "made", "en", 1766900000000000062,
         [&](const std::filesystem::path& root) {
             return request("POST", "/api/v1/products",
                            json{{"name", "Made"}, {"environment", "local"}, {"documentLanguage", "en"}, {"accessUrl", "http://127.0.0.1:9/"},
                                 {"rootPath", root.string()}}
                                .dump());
         }},
    };
    const auto session = [](std::int64_t id) { return "/api/v1/generation/sessions/" + std::to_string(id); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto root = seed_.temp / c.folder;
        const auto docs = root / "qorva-docs" / c.language_key;
        auto chapter = testing::queued_chapter(4);
        chapter.session_id = c.session;
        chapter.status = "succeeded";
        chapter.markdown = std::string("# ") + c.folder;
        // The 77 is chosen here and does not come from the server, as for a chapter that another
        // server wrote. The checks below go by session, node, text and status, and leave the
        // product id out.
        chapter.product_id = 77;
        docs_store::write_chapter_file({docs, 77}, chapter);
        // Asking before the folder is opened also covers a miss that comes first: the same id must
        // be found afterwards, so the earlier 404 may not stick.
        EXPECT_EQ(request("GET", session(c.session)).status, 404) << "no product holds the folder yet";

        const auto opened = c.open(root);
        // The two routes need not answer with the same success code, so anything below 300 will
        // do.
        ASSERT_LT(opened.status, 300) << opened.body;
        for (const char* tail : {"", "/cancel"}) {
            // An empty tail reads the session with GET, and "/cancel" needs POST; testing the
            // first character of the tail picks between them.
            const auto reply = request(*tail ? "POST" : "GET", session(c.session) + tail);
            ASSERT_EQ(reply.status, 200) << tail << " " << reply.body;
            const auto shown = json::parse(reply.body);
            EXPECT_EQ(shown["sessionId"], c.session) << tail;
            EXPECT_EQ(shown["nodeId"], 4) << tail;
            EXPECT_EQ(shown["markdown"], chapter.markdown) << tail;
            EXPECT_EQ(shown["status"], "succeeded") << tail;
        }
        EXPECT_EQ(request("GET", session(c.session + 1)).status, 404);
    }
}

// A killed process cannot tidy up, so the chapter file keeps the status "running" with nobody
// working on it. The next start has to find such files and mark them failed, and it must do so
// once per chapter.
TEST_F(ChapterServer, AGenerationCutShortByAKillIsStoredAsFailedAfterTheRestart) {
    FakeStep held;
    held.body = chat_answer("# Create order\n\nGenerated.");
    held.hold = true;
    provider_.script(held);
    ASSERT_EQ(request("POST", chapters(), R"({"nodeId":3,"instruction":"Short"})").status, 200);
    // The run has written "running" and waits for the model.
    ASSERT_TRUE(wait_until([&] { return provider_.requests().size() == 1; }));
    const auto file = docs() / "chapters" / "3.md";
    // Reads the file itself and not the route, so it also works while no server is up. It
    // dereferences the result, so node 3's file must exist, which the started run has seen to.
    const auto stored = [&] { return *docs_store::read_chapter_file({docs(), product_.id}, 3); };
    const auto running = stored();
    ASSERT_EQ(running.status, "running");

    // SIGKILL cannot be caught, so no shutdown code gets to change the chapter. Waiting for the
    // exit makes sure that the text read next is final and that the next launch has the database
    // to itself.
    server_->signal(SIGKILL);
    ASSERT_NE(server_->wait_exit(), -1);
    const auto head_before = qorva::testing::read_text_file(file);
    ASSERT_NE(head_before.find(R"("status":"running")"), std::string::npos) << head_before;

    launch();
    provider_.release();
    // Read once without polling: launch returns when the server is serving, and by then the
    // recovery must already be on disk.
    const auto after = stored();
    EXPECT_EQ(after.status, "failed");
    EXPECT_EQ(after.failure_reason, "service restarted");
    EXPECT_EQ(after.instruction, "Short");
    // The mark counts as a new version, so a save based on the time of the running one would be
    // stale. The last step stays as it was and still tells how far the run had come.
    EXPECT_GT(after.updated_at, running.updated_at);
    EXPECT_EQ(after.last_step, running.last_step);
    const auto head = qorva::testing::read_text_file(file);
    EXPECT_TRUE(head.starts_with("<!-- qorva-chapter: {")) << head;
    // The count in this line is 1 because only node 3 was left running. The test goes on to start
    // the chapter again, which works only if the failed mark also freed it.
    const auto log = qorva::testing::read_text_file(seed_.temp / "logs" / "serve.log");
    EXPECT_NE(log.find("marked interrupted chapter files as failed recovered_chapters=1 code=chapter.recoveryApplied "
                       "description=Chapter recovery applied."),
              std::string::npos)
        << log;
    const auto shown = view(3);
    EXPECT_EQ(shown["status"], "failed");
    EXPECT_EQ(shown["taskActive"], false);

    // A start after the restart runs again and nothing is marked twice.
    provider_.script_chat_message({{"role", "assistant"}, {"content", "# Create order\n\nGenerated."}});
    ASSERT_EQ(request("POST", chapters(), R"({"nodeId":3})").status, 200);
    ASSERT_TRUE(wait_until([&] { return stored().status == "succeeded"; })) << stored().status;
}

TEST_F(ChapterServer, CopyAndImageUploadRefusalsAndAStoredImage) {
    // Folds a reply into one string, either "ok" or the error code, so that each case below is a
    // single comparison.
    const auto copy = [&](std::int64_t from, const std::string& body) {
        const auto reply = request("POST", chapters() + "/" + std::to_string(from) + "/copy", body);
        return reply.status == 200 ? std::string("ok") : json::parse(reply.body)["code"].get<std::string>();
    };
    // Node 3 has no text yet, but the first two refusals name the target and not the missing
    // source, so the target is judged first. Only a valid target, node 4, brings out
    // chapter.noSourceContent, and the same request succeeds once a body is saved.
    EXPECT_EQ(copy(3, R"({"targetNodeId":3})"), "chapter.copySameNode");
    EXPECT_EQ(copy(3, R"({"targetNodeId":1})"), "chapter.copyToHome");
    EXPECT_EQ(copy(3, R"({"targetNodeId":4})"), "chapter.noSourceContent");
    ASSERT_EQ(request("PUT", chapters() + "/3", R"({"markdown":"Body"})").status, 200);
    EXPECT_EQ(copy(3, R"({"targetNodeId":4})"), "ok");
    EXPECT_EQ(view(4)["markdown"], "Body");
    EXPECT_EQ(request("POST", chapters() + "/3/copy", R"({"target":4})").status, 422);

    const std::string boundary = "XyZ";
    // Puts a plain text field ahead of the file part, so the server has to pass over a part it
    // does not want. The boundary must be the one named in upload's default content type, or the
    // body could not be split.
    const auto form = [&](const std::string& field, const std::string& bytes) {
        return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nnote\r\n--" + boundary +
               "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"a.png\"\r\n"
               "Content-Type: image/png\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
    };
    const auto upload = [&](std::int64_t node_id, const std::string& body,
                            const std::string& type = "multipart/form-data; boundary=XyZ") {
        return request("POST", chapters() + "/" + std::to_string(node_id) + "/assets", body, type);
    };
    const auto code = [](const HttpReply& reply) { return json::parse(reply.body)["code"].get<std::string>(); };
    // The eight bytes of the PNG signature, followed by text that is no image data. Every form
    // declares image/png, so the refusal of "just text" and the acceptance of this one show that
    // the leading bytes decide.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    // A file under another field name and an empty file under the right one both count as missing,
    // while a body that cannot be split into parts has a code of its own.
    EXPECT_EQ(code(upload(3, form("image", png))), "chapter.imageMissing");
    EXPECT_EQ(code(upload(3, form("file", "just text"))), "chapter.imageInvalid");
    EXPECT_EQ(code(upload(3, form("file", ""))), "chapter.imageMissing");
    EXPECT_EQ(code(upload(3, "--XyZ\r\nbroken")), "chapter.imageMultipartInvalid");
    EXPECT_EQ(code(upload(99, form("file", png))), "outline.nodeNotFound");

    const auto stored = upload(3, form("file", png));
    ASSERT_EQ(stored.status, 200) << stored.body;
    const std::string src = json::parse(stored.body)["src"];
    // The fixed text is 19 characters, 15 before the random part and 4 after it, so the whole is
    // 19 + 32 = 51. This check is fatal because the substr below relies on the length.
    ASSERT_EQ(src.size(), std::string("3.assets/paste-.png").size() + 32) << src;
    EXPECT_TRUE(src.starts_with("3.assets/paste-") && src.ends_with(".png"));
    EXPECT_EQ(src.substr(15, 32).find_first_not_of("0123456789abcdef"), std::string::npos) << src;
    // The returned src is relative to the chapters folder, which lets a chapter's Markdown refer
    // to the image by that path.
    EXPECT_EQ(qorva::testing::read_text_file(docs() / "chapters" / src), png);
}

// Reads the channel until a reply of `type` (for the batch `id`, when given).
json read_until(qorva::testing::WsTestClient& client, const std::string& type, const std::string& id = {}) {
    // Messages that do not match are dropped for good, so callers must ask for replies in the
    // order in which they arrive. The loop has no limit of its own and ends only when a match
    // comes or the read fails.
    while (true) {
        const auto message = json::parse(client.read_text());
        if (message["type"] != type) continue;
        // The type has been compared by now, so the batch is looked up only in messages of the
        // wanted kind.
        if (!id.empty() && message["batch"]["id"] != id) continue;
        return message;
    }
}

// The updates of one batch up to its final state.
std::vector<json> updates_until_final(qorva::testing::WsTestClient& client, const std::string& id) {
    // The final update is stored before the return, so the result is never empty and its last
    // element is the final state; callers use back() without a check.
    std::vector<json> seen;
    while (true) {
        const auto message = read_until(client, "chapter.batch.updated", id);
        seen.push_back(message["batch"]);
        const auto status = message["batch"]["status"];
        if (status == "succeeded" || status == "cancelled" || status == "failed") return seen;
    }
}

// Runs two batches over one connection: the first to its end, the second cancelled from another
// connection while its first node waits. The second depends on the first, whose results are drafts
// and so still leave nodes 3 and 5 to be filled.
TEST_F(ChapterServer, BatchesOverTheChannelReportProgressCancelAndFillMissing) {
    for (int i = 0; i < 2; ++i) provider_.script_json(200, json::parse(chat_answer("# Chapter " + std::to_string(i))), 100);
    qorva::testing::WsTestClient client(port_);

    client.send_text(json{{"type", "chapter.batch.start"}, {"requestId", "r1"}, {"productId", product_.id},
                          {"documentId", 1}, {"rootNodeId", 3}, {"includeDescendants", true}, {"instruction", "Brief"}}
                         .dump());
    const auto started = read_until(client, "chapter.batch.started");
    EXPECT_EQ(started["requestId"], "r1");
    const std::string first_id = started["batch"]["id"];
    // The root comes first and then its descendants: 3 and the scenario 5 below it. Node 4 is a
    // sibling and stays out.
    EXPECT_EQ(started["batch"]["targets"], json::array({3, 5}));
    const auto progress = updates_until_final(client, first_id);
    EXPECT_EQ(progress.back()["status"], "succeeded");
    EXPECT_EQ(progress.back()["succeeded"], 2);
    EXPECT_EQ(progress.back()["currentNodeId"], nullptr);
    // The number of updates is not fixed, so the test asks only that one of them named node 5 as
    // current. The last update cannot serve for this, because its current node is null.
    bool saw_node_5 = false;
    for (const auto& batch : progress) saw_node_5 = saw_node_5 || batch["currentNodeId"] == 5;
    EXPECT_TRUE(saw_node_5);
    EXPECT_EQ(view(5)["status"], "succeeded");
    EXPECT_TRUE(view(5).contains("draftId"));
    EXPECT_EQ(request("GET", "/api/v1/generation/chapter-batches/" + first_id).status, 200);

    // Fill-missing: the drafts are not bodies yet, so every node is missing.
    // Node 1's answer is held; the batch is cancelled while it waits.
    FakeStep held;
    held.body = chat_answer("# Home");
    held.hold = true;
    provider_.script(held);
    client.send_text(json{{"type", "chapter.batch.fill-missing"}, {"requestId", "r2"}, {"productId", product_.id},
                          {"documentId", 1}}
                         .dump());
    const auto filled = read_until(client, "chapter.batch.started");
    const std::string fill_id = filled["batch"]["id"];
    // No root was sent, so the batch starts from the home node and covers all five nodes of the
    // outline.
    EXPECT_EQ(filled["batch"]["rootNodeId"], 1);
    EXPECT_EQ(filled["batch"]["targets"].size(), 5u);
    // The provider counts requests over the whole test: two from the first batch and one for the
    // held answer make three.
    ASSERT_TRUE(wait_until([&] { return provider_.requests().size() == 3; }));
    // Node 4 is asked for while the batch is still at node 1, so a batch counts as active for
    // every node it targets and not just for the current one.
    const auto active = json::parse(
        request("GET", "/api/v1/generation/products/" + std::to_string(product_.id) +
                           "/chapter-batches/active?documentId=1&nodeId=4")
            .body);
    EXPECT_EQ(active["id"], fill_id);

    // The reply to the cancel goes to the connection that asked, while the first client learns of
    // it through its own updates. Both are read, each on its own channel.
    qorva::testing::WsTestClient canceller(port_);
    canceller.send_text(json{{"type", "chapter.batch.cancel"}, {"requestId", "c1"}, {"batchId", fill_id}}.dump());
    const auto cancelled = read_until(canceller, "chapter.batch.cancelled");
    EXPECT_EQ(cancelled["batch"]["status"], "cancelled");
    EXPECT_EQ(cancelled["batch"]["cancelRequested"], true);
    const auto tail = updates_until_final(client, fill_id);
    EXPECT_EQ(tail.back()["status"], "cancelled");
    // The answer is released only after the cancel has been reported, so node 1 must end as
    // cancelled even though its text can now arrive.
    provider_.release();
    ASSERT_TRUE(wait_until([&] { return view(1)["taskActive"] == false; }));
    EXPECT_EQ(view(1)["status"], "cancelled");
    EXPECT_EQ(request("GET", "/api/v1/generation/products/" + std::to_string(product_.id) +
                                 "/chapter-batches/active?documentId=1&nodeId=4")
                  .body,
              "null");
    EXPECT_EQ(request("POST", "/api/v1/generation/chapter-batches/nope/cancel").status, 404);
}

// Sends an ordinary stop request while the model's answer is held and a second node is waiting.
// The server has to exit without that answer and must not move on to node 5.
TEST_F(ChapterServer, AShutDownDuringABatchEndsCleanlyAndStartsNothingMore) {
    FakeStep held;
    held.body = chat_answer("# Create order");
    held.hold = true;
    provider_.script(held);
    qorva::testing::WsTestClient client(port_);
    client.send_text(json{{"type", "chapter.batch.start"}, {"requestId", "r1"}, {"productId", product_.id},
                          {"documentId", 1}, {"rootNodeId", 3}, {"includeDescendants", true}}
                         .dump());
    const auto started = read_until(client, "chapter.batch.started");
    EXPECT_EQ(started["batch"]["targets"], json::array({3, 5}));
    // Node 3's chapter waits for the model; node 5 would come next.
    ASSERT_TRUE(wait_until([&] { return provider_.requests().size() == 1; }));

    server_->signal(SIGTERM);
    EXPECT_EQ(server_->wait_exit(), 0) << server_->stderr_text();
    // Released after the exit, so the shutdown cannot have been helped along by the answer coming
    // in.
    provider_.release();
    const auto log = qorva::testing::read_text_file(seed_.temp / "logs" / "serve.log");
    EXPECT_NE(log.find("shutdown requested"), std::string::npos) << log;
    EXPECT_EQ(log.find("still running"), std::string::npos) << log;
    // An empty result means that node 5 has no chapter file. With the single provider request,
    // this shows that the batch did not go on during the shutdown.
    EXPECT_FALSE(docs_store::read_chapter_file({docs(), product_.id}, 5));
    EXPECT_EQ(provider_.requests().size(), 1u);
}

// Takes the chapter file away from under a running node. The batch must count that node as failed
// and carry on through the rest, and not wait for a chapter that can no longer be read.
TEST_F(ChapterServer, ANodeWhoseFileIsRemovedMidBatchDoesNotHangIt) {
    FakeStep held;
    held.body = chat_answer("# Create order");
    held.hold = true;
    provider_.script(held);
    provider_.script_json(200, json::parse(chat_answer("# Find order")));

    const auto batches = "/api/v1/generation/products/" + std::to_string(product_.id) + "/chapter-batches";
    const auto started = request("POST", batches, R"({"documentId":1,"rootNodeId":2,"includeDescendants":true})");
    ASSERT_EQ(started.status, 200) << started.body;
    const auto batch = json::parse(started.body);
    // Descendants come before the next sibling: 3 is followed by its child 5, and only then comes
    // 4.
    ASSERT_EQ(batch["targets"], json::array({2, 3, 5, 4}));
    const std::string id = batch["id"];
    // The first node's answer is held; its chapter file goes while it waits.
    ASSERT_TRUE(wait_until([&] { return provider_.requests().size() >= 1; }));
    const auto current = [&] {
        return json::parse(request("GET", "/api/v1/generation/chapter-batches/" + id).body);
    };
    // The server is asked which node is being worked on, so the file removed is the one whose
    // answer is held. It goes before the release, so the run finds it missing when its answer
    // comes in.
    const std::int64_t held_node = current()["currentNodeId"];
    std::filesystem::remove(docs() / "chapters" / (std::to_string(held_node) + ".md"));
    provider_.release();

    // A batch ends as "succeeded" when it has gone through its targets, even if some of them
    // failed; the counts tell the two apart. The limit is set to 60 seconds here because four
    // nodes have to finish.
    ASSERT_TRUE(wait_until([&] { return current()["status"] == "succeeded"; }, 60s)) << current().dump();
    const auto done = current();
    EXPECT_GE(done["failed"].get<int>(), 1);
    // How the nodes split is left open beyond the one sure failure, but the two counts must add up
    // to the four targets, so no node is lost or counted twice.
    EXPECT_EQ(done["succeeded"].get<int>() + done["failed"].get<int>(), 4);
    // The index counts from 0, so 3 is the last of the four targets.
    EXPECT_EQ(done["currentIndex"], 3);
}

}  // namespace
}  // namespace qorva::chapters
