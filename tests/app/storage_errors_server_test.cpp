// The real server program beside docs folders whose storage fails in each
// way a writer meets: a share whose reads answer I/O errors, a disk mounted
// read-only, a folder and a named pipe where a chapter file should be. Each
// answer names what happened (never 500, never "missing" for what is there
// but could not be read), and what could be read is answered as before.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/migration/migration.hpp"
#include "db/pool.hpp"
#include "services/docs_store/outline.hpp"
#include "support/outline_nodes.hpp"
#include "support/product_rows.hpp"
#include "support/server_process.hpp"
#include "support/slow_folder.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace storage_errors {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An outline of two nodes, written into `docs` as the store writes it.
void write_outline(const fs::path& docs) {
    docs_store::initialize_docs_directory(docs, qorva::testing::flat_outline(1, {"Setup", "Orders"}));
}

TEST(StorageErrorsServer, EachFailureOfTheStorageIsToldByWhatHappened) {
    qorva::testing::TempDir dir;
    // The share first: it gives this thread the mount namespace of its own
    // that the read-only disk is mounted in too.
    fs::create_directories(dir / "share");
    qorva::testing::SlowFolder share(dir / "share");
    if (!share.available()) GTEST_SKIP() << "no FUSE here: " << share.why();
    const fs::path frozen = dir / "frozen";
    fs::create_directories(frozen);
    if (::mount("tmpfs", frozen.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0) {
        GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
    }
    // Gone with the test, also when it fails.
    struct Unmount {
        fs::path point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } const unmount{frozen};

    // The share's docs are a local outline's files, copied in.
    const fs::path model = dir / "model/docs";
    write_outline(model);
    qorva::testing::write_text_file(model / "chapters/1.md", "# Setup\n\nThe first words.\n");
    for (const auto& entry : fs::recursive_directory_iterator(model)) {
        if (!entry.is_regular_file()) continue;
        share.write("far/docs/" + entry.path().lexically_relative(model).generic_string(),
                    qorva::testing::read_text_file(entry.path()));
    }
    write_outline(frozen / "docs");
    qorva::testing::write_text_file(frozen / "docs/chapters/1.md", "# Setup\n\nKept words.\n");
    const fs::path odd = dir / "odd/docs";
    write_outline(odd);
    fs::create_directories(odd / "chapters/1.md");
    ASSERT_EQ(::mkfifo((odd / "chapters/2.md").c_str(), 0644), 0) << std::strerror(errno);

    share.write("near/notes.md", "# Notes\n\nWords.\n");
    std::int64_t far = 0, near = 0, cold = 0, strange = 0;
    {
        fs::create_directories(dir / "data");
        auto pool = db::connect_database(dir / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        far = qorva::testing::insert_web_product_on(*pool, "Far", dir / "share/far");
        near = qorva::testing::insert_web_product_on(*pool, "Near", dir / "share/near");
        cold = qorva::testing::insert_web_product_on(*pool, "Cold", frozen);
        strange = qorva::testing::insert_web_product_on(*pool, "Strange", dir / "odd");
    }
    ASSERT_EQ(::mount("tmpfs", frozen.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=8m,mode=0755"), 0)
        << std::strerror(errno);
    share.fail(qorva::testing::SlowFolder::Step::read, EIO);

    qorva::testing::ServerProcess server(dir.path(), 0, std::map<std::string, std::string>{});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto base = [](std::int64_t product) { return "/api/v1/generation/products/" + std::to_string(product); };

    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::string body;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"the outline on a share that answers I/O errors", "GET", base(far) + "/outline", "", 503, "storage.ioError"},
        {"a chapter on that share", "GET", base(far) + "/chapters/1", "", 503, "storage.ioError"},
        {"a chapter saved on that share", "PUT", base(far) + "/chapters/1", R"({"markdown":"# Setup\n\nNew."})", 503,
         "storage.ioError"},
        {"a new chapter on a read-only disk", "PUT", base(cold) + "/chapters/2", R"({"markdown":"# Orders\n\nNew."})",
         507, "storage.readOnly"},
        {"a node added on a read-only disk", "POST", base(cold) + "/outline/nodes", R"({"title":"Refunds"})", 507,
         "storage.readOnly"},
        {"a node renamed on a read-only disk", "PATCH", base(cold) + "/outline/nodes/2", R"({"title":"Payments"})",
         507, "storage.readOnly"},
        {"a folder where a chapter file should be", "GET", base(strange) + "/chapters/1", "", 409, "storage.notAFile"},
        {"a named pipe where a chapter file should be", "GET", base(strange) + "/chapters/2", "", 409,
         "storage.notAFile"},
        {"a chapter saved over a folder", "PUT", base(strange) + "/chapters/1", R"({"markdown":"# Setup\n\nNew."})",
         409, "storage.notAFile"},
    };
    const auto words = qorva::testing::web_message_keys();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(words.contains(std::string("error.") + c.code)) << c.code << " has no words in the web interface";
        const auto reply = qorva::testing::http_exchange(server.port(), c.method, c.target, c.body,
                                                         {"Content-Type: application/json"}, std::chrono::seconds(60));
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(qorva::testing::reply_code(reply), c.code) << reply.body;
    }

    // An outline file that cannot even be opened is no missing one either
    // (a missing outline is answered as one not generated yet).
    share.fail(qorva::testing::SlowFolder::Step::open, EIO);
    {
        const auto reply = qorva::testing::http_exchange(server.port(), "GET", base(far) + "/outline", "", {},
                                                         std::chrono::seconds(60));
        EXPECT_EQ(reply.status, 503) << reply.body;
        EXPECT_EQ(qorva::testing::reply_code(reply), "storage.ioError") << reply.body;
    }
    share.fail(qorva::testing::SlowFolder::Step::open, 0);

    // What could be read is answered as before: the read-only outline and
    // chapter, and the odd product's outline; the pipe was never waited on.
    for (const auto& target : {base(cold) + "/outline", base(cold) + "/chapters/1", base(strange) + "/outline"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(qorva::testing::http_exchange(server.port(), "GET", target).status, 200);
    }
    EXPECT_EQ(qorva::testing::read_text_file(frozen / "docs/chapters/1.md"), "# Setup\n\nKept words.\n");

    // The material a product's requirements are read from: a folder that
    // answers with failures is said to be unreadable, never listed as one
    // with nothing in it; a folder that reads lists as before.
    const auto requirements = [](std::int64_t product) {
        return "/api/v1/products/" + std::to_string(product) + "/requirements";
    };
    struct Unreadable {
        int error;
        int status;
        const char* code;
    };
    // One product a case: a folder's reading is kept for the next ask.
    for (const auto& c : {Unreadable{EACCES, 403, "storage.accessDenied"}, Unreadable{EIO, 503, "storage.ioError"}}) {
        SCOPED_TRACE(c.code);
        share.fail(qorva::testing::SlowFolder::Step::look, c.error);
        const auto reply = qorva::testing::http_exchange(server.port(), "GET",
                                                         requirements(c.error == EIO ? far : near), "", {},
                                                         std::chrono::seconds(60));
        EXPECT_EQ(reply.status, c.status) << reply.body;
        EXPECT_EQ(qorva::testing::reply_code(reply), c.code) << reply.body;
    }
    share.fail(qorva::testing::SlowFolder::Step::look, 0);
    {
        const auto reply = qorva::testing::http_exchange(server.port(), "GET", requirements(cold));
        EXPECT_EQ(reply.status, 200) << reply.body;
    }
    // Once the share answers again, its outline is there as it was.
    share.fail(qorva::testing::SlowFolder::Step::read, 0);
    const auto outline = qorva::testing::http_exchange(server.port(), "GET", base(far) + "/outline");
    EXPECT_EQ(outline.status, 200) << outline.body;
    EXPECT_NE(outline.body.find("Orders"), std::string::npos) << outline.body;
}

// The data folder itself made unwritable under a running server (its files
// stay open; a copy of them is mounted read-only over it): what needs a
// write there is told as a read-only folder, not as the server's fault.
TEST(StorageErrorsServer, ADataFolderThatCannotBeWrittenIsToldAsReadOnly) {
    qorva::testing::TempDir dir;
    // A mount namespace of this test's own, which the server shares.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no mount namespace here: " << std::strerror(errno);
    }
    const fs::path data = dir / "data-root";
    const fs::path copy = dir / "copy";
    fs::create_directories(data);
    fs::create_directories(copy);
    const fs::path project = dir / "shop";
    write_outline(project / "docs");
    qorva::testing::write_text_file(project / "docs/chapters/1.md", "# Setup\n\nThe first words.\n");
    std::int64_t shop = 0;
    {
        fs::create_directories(data / "data");
        auto pool = db::connect_database(data / "data/qorva.sqlite");
        db::apply_pending_migrations(*pool);
        shop = qorva::testing::insert_web_product_on(*pool, "Shop", project);
    }
    // A runner is there: the export gets as far as its build folder.
    qorva::testing::write_text_file(dir / "runner/runner.js", "// the fake runner ignores it\n");
    qorva::testing::ServerProcess server(
        data, 0,
        {{"QORVA_NODE_BIN", qorva::testing::built_program("tests/services/exploration/fake_runner").string()},
         {"QORVA_AGENT_QORVA_ROOT", (dir / "runner").string()}});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const std::string product = R"({"name":"Kept","environment":"local","documentLanguage":"en","accessUrl":"https://a.example"})";
    const auto made = qorva::testing::http_exchange(server.port(), "POST", "/api/v1/products", product,
                                                    {"Content-Type: application/json"});
    ASSERT_EQ(made.status, 201) << made.body;

    if (::mount("tmpfs", copy.c_str(), "tmpfs", 0, "size=64m,mode=0700") != 0) {
        GTEST_SKIP() << "no tmpfs here: " << std::strerror(errno);
    }
    fs::copy(data, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    ASSERT_EQ(::mount(nullptr, copy.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=64m,mode=0700"), 0)
        << std::strerror(errno);
    ASSERT_EQ(::mount(copy.c_str(), data.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    struct Unmount {
        fs::path point;
        ~Unmount() { ::umount2(point.c_str(), MNT_DETACH); }
    } const unmount{data};

    const auto words = qorva::testing::web_message_keys();
    EXPECT_TRUE(words.contains("error.storage.readOnly"));
    const std::string another = R"({"name":"Refused","environment":"local","documentLanguage":"en","accessUrl":"https://b.example"})";
    const auto refused = qorva::testing::http_exchange(server.port(), "POST", "/api/v1/products", another,
                                                       {"Content-Type: application/json"});
    EXPECT_EQ(refused.status, 507) << refused.body;
    EXPECT_EQ(qorva::testing::reply_code(refused), "storage.readOnly") << refused.body;

    // The export's build folder cannot be made in the data folder.
    const std::string exports = "/api/v1/products/" + std::to_string(shop) + "/docs/exports";
    const auto started = qorva::testing::http_exchange(server.port(), "POST", exports, R"({"language":"en"})",
                                                       {"Content-Type: application/json"});
    ASSERT_EQ(started.status, 202) << started.body;
    const std::string id = json::parse(started.body).value("id", "");
    json job;
    ASSERT_TRUE(qorva::testing::wait_until(
        [&] {
            const auto reply = qorva::testing::http_exchange(server.port(), "GET", exports + "/" + id);
            job = json::parse(reply.body, nullptr, false);
            return job.is_object() && (job.value("status", "") == "failed" || job.value("status", "") == "succeeded");
        },
        std::chrono::seconds(60)))
        << job.dump();
    EXPECT_EQ(job.value("status", ""), "failed") << job.dump();
    EXPECT_EQ(job["errorCode"].is_string() ? job["errorCode"].get<std::string>() : "", "storage.readOnly") << job.dump();

    // What only reads is answered as before.
    const auto listed = qorva::testing::http_exchange(server.port(), "GET", "/api/v1/products");
    EXPECT_EQ(listed.status, 200) << listed.body;
    EXPECT_NE(listed.body.find("Kept"), std::string::npos) << listed.body;
}

}  // namespace
}  // namespace storage_errors
}  // namespace qorva
