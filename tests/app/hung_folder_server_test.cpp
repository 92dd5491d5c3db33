// The real server program beside a product folder on a share whose opens
// never return (a FUSE file system of the test's own): the requests that
// read it answer 504 "project.folderNotAnswering" within seconds instead of
// hanging, another product's extraction start does not wait for it, and a
// product the request gave up on never appears later.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"
#include "formats/pdf_fixtures.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qorva::testing::HttpReply;
using qorva::testing::http_exchange;
using SlowStep = qorva::testing::SlowFolder::Step;

// How long a request waits for a folder that does not answer before it
// gives up: longer than kAtOnceMs, so that an answer that waited for a
// hung request's end cannot pass for one that came at once.
constexpr int kFolderAnswerMs = 6000;
// Answers that should come at once come within this, whatever a loaded
// machine does: what they must not wait for takes longer.
constexpr int kAtOnceMs = 5000;
// What another product's extraction start costs on the local disk, with
// room to spare on a loaded machine: one that waited behind the share's
// requests would wait for their end (kFolderAnswerMs) or its lane's wait.
constexpr int kLocalStartMs = 1000;
const std::vector<std::string> kJsonHeaders = {"Content-Type: application/json"};
const std::string kOrdersRequirement = "# Orders\n\n## Place an order\n\nThe buyer places an order and pays for it.\n";

std::int64_t add_rooted_product(db::Pool& pool, const std::string& name, const fs::path& root) {
    db::ProductRow row;
    row.name = name;
    row.title = name;
    row.document_language = "en";
    row.document_theme = "light";
    row.root_path = root.string();
    row.project_type = "web";
    row.created_at = row.updated_at = "2026-01-01T00:00:00.000Z";
    return qorva::testing::insert_product_row(pool, row);
}

// "Far" on the share mounted at `dir`/slow and "Near" in `dir`/near, in the
// database the server below `dir` opens.
std::pair<std::int64_t, std::int64_t> far_and_near_products(const fs::path& dir) {
    fs::create_directories(dir / "data");
    auto pool = db::connect_database(dir / "data/qorva.sqlite");
    db::apply_pending_migrations(*pool);
    return {add_rooted_product(*pool, "Far", dir / "slow/far"), add_rooted_product(*pool, "Near", dir / "near")};
}

struct TimedReply {
    HttpReply reply;
    std::chrono::milliseconds took{};
};

TimedReply timed_folder_exchange(unsigned short port, const std::string& method, const std::string& target,
                     const std::string& body = {}) {
    const auto from = std::chrono::steady_clock::now();
    TimedReply timed{http_exchange(port, method, target, body, body.empty() ? std::vector<std::string>{} : kJsonHeaders,
                              std::chrono::seconds(120)),
                {}};
    timed.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
    return timed;
}

TEST(HungFolderServer, ReadsOfAFolderThatNeverAnswersEndWithACodeAndHoldNothingElse) {
    qorva::testing::TempDir dir;
    fs::create_directories(dir / "slow");
    qorva::testing::SlowFolder slow(dir / "slow");
    if (!slow.available()) GTEST_SKIP() << "no FUSE here: " << slow.why();
    slow.write("far/README.md", "# Far\n");
    slow.write("far/docs/requirements.md", kOrdersRequirement);
    qorva::testing::write_text_file(dir / "near/docs/requirements.md", kOrdersRequirement);
    const auto [far, near] = far_and_near_products(dir.path());
    // Started from this thread, whose mount namespace holds the share.
    qorva::testing::ServerProcess server(dir.path(), 0,
                                         std::map<std::string, std::string>{
                                             {"QORVA_TEST_FOLDER_ANSWER_MS", std::to_string(kFolderAnswerMs)}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    ASSERT_EQ(http_exchange(port, "GET", "/api/v1/products/" + std::to_string(near) + "/requirements").status, 200);

    // Nothing of the share answers: no look at a name, no open.
    slow.hold(SlowStep::open);
    slow.hold(SlowStep::look);
    const std::string far_folder = (dir / "slow/far").string();
    struct Case {
        const char* label;
        std::string method;
        std::string target;
        std::string body;
    };
    // The extraction starts first, while their calls are the share's only
    // ones: they hold its lane for as long as it does not answer.
    const Case cases[] = {
        {"an extraction start", "POST", "/api/v1/generation/products/" + std::to_string(far) + "/extractions", {}},
        {"the requirement list", "GET", "/api/v1/products/" + std::to_string(far) + "/requirements", {}},
        {"Inspect", "GET", "/api/v1/projects/inspection?path=" + far_folder, {}},
        {"a product created on the folder", "POST", "/api/v1/products",
         R"({"name":"GivenUp","environment":"local","documentLanguage":"zh-CN","accessUrl":"https://a.example",)"
         R"("rootPath":")" + far_folder + R"("})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto waiting = std::async(std::launch::async, [&] { return timed_folder_exchange(port, c.method, c.target, c.body); });
        std::future<TimedReply> second;
        if (std::string(c.label) == "an extraction start") {
            // Two starts fill the share's lane; the other product's start
            // does not wait behind them, as it would in the same lane.
            second = std::async(std::launch::async, [&] { return timed_folder_exchange(port, c.method, c.target, c.body); });
            ASSERT_TRUE(slow.held(1, std::chrono::seconds(20)));
            // The second waits in the kernel behind the first's call.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const auto other = timed_folder_exchange(port, "POST",
                                              "/api/v1/generation/products/" + std::to_string(near) + "/extractions");
            EXPECT_EQ(other.reply.status, 200) << other.reply.body;
            EXPECT_LT(other.took.count(), kLocalStartMs) << "the other product's start waited for the hung folder";
        }
        if (second.valid()) {
            const auto also = second.get();
            EXPECT_EQ(also.reply.status, 504) << also.reply.body;
            EXPECT_EQ(qorva::testing::reply_code(also.reply), "project.folderNotAnswering") << also.reply.body;
        }
        const auto answered = waiting.get();
        EXPECT_EQ(answered.reply.status, 504) << answered.reply.body;
        EXPECT_EQ(qorva::testing::reply_code(answered.reply), "project.folderNotAnswering") << answered.reply.body;
        EXPECT_FALSE(answered.reply.header("retry-after").empty()) << answered.reply.raw;
        // A request that did not give up would wait for the share, which
        // answers only once let go below.
        EXPECT_LT(answered.took.count(), kFolderAnswerMs + 10'000);
        const auto health = timed_folder_exchange(port, "GET", "/api/v1/health");
        EXPECT_EQ(health.reply.status, 200);
        EXPECT_LT(health.took.count(), kAtOnceMs);
    }
    // Let go, the reads left behind finish; the creation given up on stays
    // undone once the work it left behind has ended, as the log tells.
    slow.release();
    const auto count_of = [](const std::string& text, const std::string& line) {
        std::size_t count = 0;
        for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
        return count;
    };
    const auto log_text = [&] {
        std::error_code ec;
        const fs::path log = dir / "logs/serve.log";
        return fs::exists(log, ec) ? qorva::testing::read_text_file(log) : std::string();
    };
    const bool ended = qorva::testing::wait_until(
        [&] {
            const std::string text = log_text();
            // Work refused because every thread waits still has no thread to end.
            const std::size_t given_up = count_of(text, "folder work given up: ") -
                                         count_of(text, "folder work given up: every thread");
            return given_up > 0 && count_of(text, "folder work given up has ended") >= given_up;
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(ended) << "the work given up on the share did not end within 30 s of its release:\n" << log_text();
    const auto products = http_exchange(port, "GET", "/api/v1/products");
    EXPECT_EQ(products.status, 200);
    EXPECT_EQ(products.body.find("GivenUp"), std::string::npos) << products.body;
    const auto again = timed_folder_exchange(port, "GET", "/api/v1/products/" + std::to_string(far) + "/requirements");
    EXPECT_EQ(again.reply.status, 200) << again.reply.body;
}

// Shares that come after the start: one mounted over a product's folder,
// one mounted on a product's requirement folder alone (its root local), and
// a product folder moved onto a share with a link left in its place. While
// they hang, the requests of those products already let in and those after
// them wait in the shares' lanes, and a purely local product's pages,
// requirements and a new product on the local disk answer at once, past
// the time a request waits for its lane.
TEST(HungFolderServer, SharesThatComeAfterTheStartHoldOnlyTheirOwnLanes) {
    qorva::testing::TempDir dir;
    fs::create_directories(dir / "share");
    // Mounted before the start, so the server shares the test's mounts.
    qorva::testing::SlowFolder share(dir / "share");
    if (!share.available()) GTEST_SKIP() << "no FUSE here: " << share.why();
    share.write("moved/README.md", "# Moved\n");
    share.write("moved/docs/requirements.md", kOrdersRequirement);
    for (const auto* name : {"near", "over", "moved", "split"}) {
        qorva::testing::write_text_file(dir / name / "docs/requirements.md", kOrdersRequirement);
    }
    fs::create_directories(dir / "split/specs");
    std::map<std::string, std::int64_t> id;
    {
        fs::create_directories(dir / "data");
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        for (const auto* name : {"near", "over", "moved", "split"}) id[name] = add_rooted_product(*pool, name, dir / name);
    }
    // The requests into the shares give up on them after twice the bound of
    // the local product's answers, so one that waited for them is told from
    // one that did not.
    qorva::testing::ServerProcess server(dir.path(), 0,
                                         std::map<std::string, std::string>{
                                             {"QORVA_TEST_FOLDER_ANSWER_MS", std::to_string(2 * kAtOnceMs)}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    const auto requirements = [&](const std::string& name) {
        return "/api/v1/products/" + std::to_string(id.at(name)) + "/requirements";
    };
    const auto outline = [&](const std::string& name) {
        return "/api/v1/generation/products/" + std::to_string(id.at(name)) + "/outline";
    };
    for (const auto* name : {"near", "over", "moved", "split"}) {
        ASSERT_EQ(http_exchange(port, "GET", requirements(name)).status, 200) << name;
    }

    // After the start: the shares come, and none of them answers anything.
    qorva::testing::SlowFolder over(dir / "over");
    qorva::testing::SlowFolder specs(dir / "split/specs");
    ASSERT_TRUE(over.available() && specs.available());
    over.write("docs/requirements.md", kOrdersRequirement);
    specs.write("requirements.md", kOrdersRequirement);
    fs::rename(dir / "moved", dir / "moved.old");
    fs::create_directory_symlink(dir / "share/moved", dir / "moved");
    for (auto* slow : {&share, &over, &specs}) {
        slow->hold(SlowStep::look);
        slow->hold(SlowStep::open);
        slow->hold(SlowStep::read);
    }
    const auto hung_from = std::chrono::steady_clock::now();
    std::vector<std::future<TimedReply>> hung;
    for (int round = 0; round < 3; ++round) {
        for (const auto& target : {requirements("over"), outline("over"), requirements("moved"), outline("moved"),
                                   requirements("split")}) {
            hung.push_back(std::async(std::launch::async, [port, target] { return timed_folder_exchange(port, "GET", target); }));
        }
    }
    // Past the lane's wait (ten seconds), the local product still answers
    // at once.
    int rounds = 0;
    while (std::chrono::steady_clock::now() < hung_from + std::chrono::seconds(12)) {
        ++rounds;
        for (const auto& target : {requirements("near"), outline("near")}) {
            SCOPED_TRACE(target);
            const auto answered = timed_folder_exchange(port, "GET", target);
            EXPECT_EQ(answered.reply.status, 200) << answered.reply.body;
            EXPECT_LT(answered.took.count(), kAtOnceMs);
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(rounds, 1);
    // The server told each move in its log.
    for (const auto* name : {"over", "moved", "split"}) {
        const std::string line = "folder lane moved product=" + std::to_string(id.at(name)) + " ";
        EXPECT_NE(qorva::testing::read_text_file(dir / "logs/serve.log").find(line), std::string::npos)
            << name << "'s lane never moved";
    }
    // A product made on the local disk now is in the local lane, which
    // holds nothing of the shares.
    const std::string fresh_folder = (dir / "fresh").string();
    qorva::testing::write_text_file(dir / "fresh/docs/requirements.md", kOrdersRequirement);
    const auto created = timed_folder_exchange(
        port, "POST", "/api/v1/products",
        R"({"name":"Fresh","environment":"local","documentLanguage":"zh-CN","accessUrl":"https://a.example",)"
        R"("rootPath":")" + fresh_folder + R"("})");
    ASSERT_EQ(created.reply.status, 201) << created.reply.body;
    EXPECT_LT(created.took.count(), kAtOnceMs);
    const auto fresh = json::parse(created.reply.body, nullptr, false);
    ASSERT_TRUE(fresh.is_object() && fresh.contains("id")) << created.reply.body;
    id["fresh"] = fresh["id"].get<std::int64_t>();
    for (const auto& target : {requirements("fresh"), outline("fresh")}) {
        SCOPED_TRACE(target);
        const auto answered = timed_folder_exchange(port, "GET", target);
        EXPECT_EQ(answered.reply.status, 200) << answered.reply.body;
        EXPECT_LT(answered.took.count(), kAtOnceMs);
    }

    // The requests into the shares end with a code, never a 500.
    for (auto* slow : {&share, &over, &specs}) slow->release();
    for (auto& waiting : hung) {
        const auto answered = waiting.get();
        EXPECT_NE(answered.reply.status, 500) << answered.reply.body;
        EXPECT_NE(answered.reply.status, 0) << "no answer";
    }
}

// A manual of `pages` pages, each with a heading and a body.
std::string large_manual(int pages) {
    std::vector<qorva::testing::PdfLine> lines;
    lines.reserve(static_cast<std::size_t>(pages) * 21);
    for (int page = 0; page < pages; ++page) {
        lines.push_back({.text = "Chapter " + std::to_string(page + 1), .size = 18, .page = page});
        for (int line = 0; line < 20; ++line) {
            lines.push_back({.text = "The operator checks the valve and writes the reading in the log, line " +
                                     std::to_string(line),
                             .size = 11,
                             .page = page});
        }
    }
    return qorva::testing::make_pdf_document(lines);
}

// A share mounted over a product's docs folder while its exports are
// queued and copying: the exports that go into it are counted in the
// share's slots and threads from then on, never in the local disk's, so
// another local product's export, its direct download and its requirement
// list answer in what they cost on the local disk.
TEST(HungFolderServer, AShareMountedOverExportsLeavesTheLocalDisksExportsAnswering) {
    // What a small local export, download or list costs, with room to spare
    // on a loaded machine; one held behind the share waits for it, which
    // answers only once let go below.
    constexpr int kLocalExportMs = 1000;
    constexpr int kExports = 8;
    qorva::testing::TempDir dir;
    fs::create_directories(dir / "probe");
    {
        qorva::testing::SlowFolder probe(dir / "probe");
        if (!probe.available()) GTEST_SKIP() << "no FUSE here: " << probe.why();
    }
    const auto write_docs = [](const fs::path& docs, int chapters) {
        std::string sidebar;
        for (int n = 1; n <= chapters; ++n) {
            sidebar += "* [Chapter " + std::to_string(n) + "](chapters/" + std::to_string(n) + ".md)\n";
            qorva::testing::write_text_file(docs / "chapters" / (std::to_string(n) + ".md"),
                                            "# Chapter " + std::to_string(n) + "\n\n" + std::string(8'000, 'a') + "\n");
        }
        qorva::testing::write_text_file(docs / "README.md", "# Home\n\nWelcome.\n");
        qorva::testing::write_text_file(docs / "_sidebar.md", sidebar);
    };
    // Large enough that the exports of "over" are still queued when the
    // share comes.
    write_docs(dir / "over/docs", 600);
    write_docs(dir / "near/docs", 3);
    qorva::testing::write_text_file(dir / "near/docs/requirements.md", kOrdersRequirement);
    std::int64_t over = 0;
    std::int64_t near = 0;
    {
        fs::create_directories(dir / "data");
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        over = qorva::testing::insert_web_product_on(*pool, "Over", dir / "over");
        near = qorva::testing::insert_web_product_on(*pool, "Near", dir / "near");
    }
    qorva::testing::ServerProcess server(dir.path(), 0,
                                         std::map<std::string, std::string>{{"QORVA_TEST_FOLDER_ANSWER_MS", "60000"}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    const auto exports_of = [](std::int64_t product) {
        return "/api/v1/products/" + std::to_string(product) + "/docs/exports";
    };
    const std::string language = R"({"language":"en"})";
    for (int i = 0; i < kExports; ++i) {
        const auto started = http_exchange(port, "POST", exports_of(over), language, kJsonHeaders);
        ASSERT_EQ(started.status, 202) << started.body;
    }
    // The share comes over the docs folder and answers nothing.
    qorva::testing::SlowFolder share(dir / "over/docs");
    ASSERT_TRUE(share.available()) << share.why();
    share.write("README.md", "# Home\n");
    share.write("_sidebar.md", "* [Chapter 1](chapters/1.md)\n");
    share.hold(SlowStep::look);
    share.hold(SlowStep::open);
    share.hold(SlowStep::read);
    ASSERT_TRUE(share.held(1, std::chrono::seconds(30))) << "no export reached the share: they all ended before it came";
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const auto requirements = timed_folder_exchange(port, "GET", "/api/v1/products/" + std::to_string(near) + "/requirements");
    EXPECT_EQ(requirements.reply.status, 200) << requirements.reply.body;
    EXPECT_LT(requirements.took.count(), kLocalExportMs) << "the local requirement list waited for the share";

    const auto from = std::chrono::steady_clock::now();
    const auto started = http_exchange(port, "POST", exports_of(near), language, kJsonHeaders);
    ASSERT_EQ(started.status, 202) << started.body;
    const std::string id = json::parse(started.body).value("id", "");
    json job;
    ASSERT_TRUE(qorva::testing::wait_until(
        [&] {
            job = json::parse(http_exchange(port, "GET", exports_of(near) + "/" + id).body, nullptr, false);
            const std::string status = job.is_object() ? job.value("status", "") : "";
            return status == "failed" || status == "succeeded";
        },
        std::chrono::seconds(90)))
        << job.dump();
    const auto ended = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
    EXPECT_LT(ended.count(), kLocalExportMs) << "the local export waited for the share: " << job.dump();
    // Past its copy it needs the site runner, which this test has not: any
    // end but one of the folder's.
    const std::string code = job["errorCode"].is_string() ? job["errorCode"].get<std::string>() : "";
    EXPECT_NE(code, "docs.folderNotAnswering") << job.dump();
    EXPECT_NE(code, "docs.folderBusy") << job.dump();

    const auto download = timed_folder_exchange(port, "GET", "/api/v1/products/" + std::to_string(near) + "/docs/export?lang=en");
    EXPECT_NE(download.reply.status, 503) << download.reply.body.substr(0, 300);
    EXPECT_NE(download.reply.status, 504) << download.reply.body.substr(0, 300);
    EXPECT_LT(download.took.count(), kLocalExportMs) << "the local download waited for the share";
    share.release();
}

// Reading is not waiting: five products with a large manual each, read for
// the first time at once on the local disk, leave another product of that
// disk answering its pages at once (each reading takes more than ten
// seconds, twice the bound), and each list ends on its material, saying
// meanwhile how far its reading is.
TEST(HungFolderServer, FiveLargeManualsBeingReadLeaveTheDisksOtherProductsAnswering) {
    qorva::testing::TempDir dir;
    qorva::testing::write_text_file(dir / "near/docs/requirements.md", kOrdersRequirement);
    const std::string manual = large_manual(1200);
    std::map<std::string, std::int64_t> id;
    {
        fs::create_directories(dir / "data");
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        id["near"] = add_rooted_product(*pool, "near", dir / "near");
        for (int n = 1; n <= 5; ++n) {
            const std::string name = "manual" + std::to_string(n);
            qorva::testing::write_text_file(dir / name / "manual.pdf", manual);
            id[name] = add_rooted_product(*pool, name, dir / name);
        }
    }
    qorva::testing::ServerProcess server(dir.path(), 0,
                                         std::map<std::string, std::string>{
                                             {"QORVA_TEST_FOLDER_ANSWER_MS", std::to_string(kFolderAnswerMs)}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    const auto requirements = [&](const std::string& name) {
        return "/api/v1/products/" + std::to_string(id.at(name)) + "/requirements";
    };
    ASSERT_EQ(http_exchange(port, "GET", requirements("near")).status, 200);

    std::vector<std::future<std::pair<json, bool>>> lists;
    for (int n = 1; n <= 5; ++n) {
        lists.push_back(std::async(std::launch::async, [&, name = "manual" + std::to_string(n)] {
            json page;
            bool told = false;
            const bool ended = qorva::testing::wait_until(
                [&] {
                    const auto reply = timed_folder_exchange(port, "GET", requirements(name));
                    EXPECT_EQ(reply.reply.status, 200) << name << ": " << reply.reply.body;
                    if (reply.reply.status != 200) return true;
                    page = json::parse(reply.reply.body, nullptr, false);
                    if (!page.is_object() || !page.contains("reading")) return true;
                    told = true;
                    return false;
                },
                std::chrono::seconds(240), std::chrono::milliseconds(200));
            EXPECT_TRUE(ended) << name << " never ended on its list";
            return std::pair{page, told};
        }));
    }
    const auto all_ended = [&] {
        for (auto& list : lists) {
            if (list.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
        }
        return true;
    };
    int rounds = 0;
    while (!all_ended()) {
        ++rounds;
        for (const auto& target : {requirements("near"),
                                   "/api/v1/generation/products/" + std::to_string(id.at("near")) + "/outline"}) {
            SCOPED_TRACE(target);
            const auto answered = timed_folder_exchange(port, "GET", target);
            EXPECT_EQ(answered.reply.status, 200) << answered.reply.body;
            EXPECT_LT(answered.took.count(), kAtOnceMs);
        }
        if (HasFailure()) break;
    }
    bool any_told = false;
    for (auto& list : lists) {
        const auto [page, told] = list.get();
        any_told = any_told || told;
        ASSERT_TRUE(page.is_object() && page.contains("total")) << page.dump();
        EXPECT_GE(page["total"].get<int>(), 1) << page.dump();
    }
    EXPECT_GT(rounds, 1) << "the readings took no time: the manuals are too small to show anything";
    EXPECT_TRUE(any_told) << "no list said how far its reading was";
}

// A folder whose every document is one the reading leaves out (no text in
// any): on a local disk the start says at once that there is nothing to
// extract; on a share that takes its time, the start goes ahead while the
// reading has not told yet, and the run, once it has, ends failed and says
// there was nothing readable, never "succeeded" with nothing done.
TEST(HungFolderServer, AnExtractionOfNothingReadableIsNeverReportedDone) {
    qorva::testing::TempDir dir;
    fs::create_directories(dir / "slow");
    qorva::testing::SlowFolder slow(dir / "slow");
    if (!slow.available()) GTEST_SKIP() << "no FUSE here: " << slow.why();
    for (const char* name : {"docs/a.md", "docs/b.md", "docs/c.md"}) {
        slow.write(std::string("far/") + name, "\n  \n");
        qorva::testing::write_text_file(dir / "near" / name, "\n  \n");
    }
    const auto [far, near] = far_and_near_products(dir.path());
    qorva::testing::ServerProcess server(dir.path(), 0,
                                         std::map<std::string, std::string>{
                                             {"QORVA_TEST_FOLDER_ANSWER_MS", std::to_string(kFolderAnswerMs)}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto runs = [](std::int64_t product) {
        return "/api/v1/generation/products/" + std::to_string(product) + "/extractions";
    };
    const auto local = http_exchange(server.port(), "POST", runs(near));
    EXPECT_EQ(local.status, 400) << local.body;
    EXPECT_EQ(qorva::testing::reply_code(local), "extraction.noContext");

    // Each call of the share answers, slowly: the reading takes seconds.
    slow.answer_each_call_after(std::chrono::milliseconds(250));
    const auto started = http_exchange(server.port(), "POST", runs(far), {}, {}, std::chrono::seconds(60));
    ASSERT_EQ(started.status, 200) << started.body;
    const auto id = json::parse(started.body).value("id", std::int64_t{0});
    json run;
    ASSERT_TRUE(qorva::testing::wait_until(
        [&] {
            run = json::parse(http_exchange(server.port(), "GET", runs(far) + "/" + std::to_string(id)).body, nullptr,
                              false);
            const std::string status = run.is_object() ? run.value("status", "") : "";
            return status != "queued" && status != "running";
        },
        std::chrono::seconds(60)))
        << run.dump();
    EXPECT_EQ(run.value("status", ""), "failed") << run.dump();
    EXPECT_EQ(run.value("totalChunks", -1), 0) << run.dump();
    ASSERT_TRUE(run["failureReasonI18n"].is_array()) << run.dump();
    EXPECT_EQ(run["failureReasonI18n"][0].value("code", ""), "server.extraction.noContext") << run.dump();
}

}  // namespace
}  // namespace qorva
