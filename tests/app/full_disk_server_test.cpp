// The real server program whose data disk fills up: a small tmpfs holds its
// data folder, the database and the products' docs. Every write that finds
// no room answers 507 "storage.diskFull" (never 500 "internal.error"), what
// was stored before stays as it was, and once room is made the same write
// goes through.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/server_process.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace full_disk {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kJson = {"Content-Type: application/json"};

// A tmpfs of `megabytes` at `folder`, in a mount namespace of this thread's
// own (which the server it starts shares), so it goes with the test.
std::string mount_small_disk(const fs::path& folder, int megabytes) {
    fs::create_directories(folder);
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("private mounts: ") + std::strerror(errno);
    }
    const std::string options = "size=" + std::to_string(megabytes) + "m,mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        return std::string("mount tmpfs: ") + std::strerror(errno);
    }
    return {};
}

// Writes `file` until the disk has no room left.
void fill(const fs::path& file) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string block(64 * 1024, 'x');
    while (std::fwrite(block.data(), 1, block.size(), out) == block.size() && std::fflush(out) == 0) {
    }
    // Whatever a partial block left: byte by byte to the very end.
    while (std::fputc('x', out) != EOF && std::fflush(out) == 0) {
    }
    std::fclose(out);
}

std::string code_of(const qorva::testing::HttpReply& reply) {
    const auto at = reply.body.find(R"("code":")");
    if (at == std::string::npos) return {};
    const auto from = at + 8;
    return reply.body.substr(from, reply.body.find('"', from) - from);
}

// A product whose docs folder holds a home page and one chapter, and a disk
// filled up to its last byte: creating a product, an export and the direct
// download each answer that the disk is full; once room is made, they work.
TEST(FullDiskServer, EveryWriteOnAFullDiskSaysSoAndKeepsWhatWasStored) {
    qorva::testing::TempDir dir;
    const fs::path disk = dir / "disk";
    if (const std::string why = mount_small_disk(disk, 24); !why.empty()) GTEST_SKIP() << "no tmpfs here: " << why;

    qorva::testing::ServerProcess server(disk, 0, std::map<std::string, std::string>{});
    ASSERT_TRUE(server.wait_until_serving()) << server.stderr_text();
    const auto port = server.port();
    const auto product = qorva::testing::http_exchange(
        port, "POST", "/api/v1/products",
        R"({"name":"Before","environment":"local","documentLanguage":"en","accessUrl":"https://a.example"})", kJson);
    ASSERT_EQ(product.status, 201) << product.body;
    ASSERT_NE(product.body.find(R"("id":1,)"), std::string::npos) << product.body;
    const fs::path docs = disk / "data/.qorva-projects/1/qorva-docs/en";
    ASSERT_TRUE(fs::is_directory(docs)) << docs;
    fs::create_directories(docs / "chapters");
    qorva::testing::write_text_file(docs / "README.md", "# Before\n\nWelcome.\n");
    qorva::testing::write_text_file(docs / "_sidebar.md", "* [Setup](chapters/1.md)\n");
    qorva::testing::write_text_file(docs / "chapters/1.md", "# Setup\n\n" + std::string(200'000, 'a') + "\n");

    ASSERT_NO_FATAL_FAILURE(fill(disk / "filler"));

    struct Case {
        const char* name;
        std::string method;
        std::string target;
        std::string body;
        int done;  // the status once there is room; 0: anything but the disk's
    };
    const Case cases[] = {
        {"product creation", "POST", "/api/v1/products",
         R"({"name":"After","environment":"local","documentLanguage":"en","accessUrl":"https://a.example"})", 201},
        // Past the copy it needs the site runner, which this test has not.
        {"the direct download", "GET", "/api/v1/products/1/docs/export?lang=en", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = qorva::testing::http_exchange(port, c.method, c.target, c.body, kJson, std::chrono::seconds(60));
        EXPECT_EQ(reply.status, 507) << reply.body;
        EXPECT_EQ(code_of(reply), "storage.diskFull") << reply.body;
        EXPECT_NE(reply.body.find("Storage disk full."), std::string::npos) << reply.body;
    }
    // An export job ends failed with the same code.
    const auto started = qorva::testing::http_exchange(port, "POST", "/api/v1/products/1/docs/exports",
                                                       R"({"language":"en"})", kJson);
    ASSERT_EQ(started.status, 202) << started.body;
    ASSERT_NE(started.body.find(R"("id":"docs-export-1")"), std::string::npos) << started.body;
    std::string latest;
    EXPECT_TRUE(qorva::testing::wait_until(
        [&] {
            latest = qorva::testing::http_exchange(port, "GET", "/api/v1/products/1/docs/exports/docs-export-1").body;
            return latest.find(R"("status":"failed")") != std::string::npos ||
                   latest.find(R"("status":"succeeded")") != std::string::npos;
        },
        std::chrono::seconds(60)))
        << latest;
    EXPECT_NE(latest.find(R"("errorCode":"storage.diskFull")"), std::string::npos) << latest;

    // Nothing stored before was lost, nothing half-written shows.
    const auto products = qorva::testing::http_exchange(port, "GET", "/api/v1/products");
    EXPECT_EQ(products.status, 200) << products.body;
    EXPECT_NE(products.body.find("Before"), std::string::npos) << products.body;
    EXPECT_EQ(products.body.find("After"), std::string::npos) << products.body;
    EXPECT_EQ(qorva::testing::read_text_file(docs / "README.md"), "# Before\n\nWelcome.\n");

    fs::remove(disk / "filler");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = qorva::testing::http_exchange(port, c.method, c.target, c.body, kJson, std::chrono::seconds(60));
        if (c.done != 0) {
            EXPECT_EQ(reply.status, c.done) << reply.body.substr(0, 300);
        }
        EXPECT_NE(code_of(reply), "storage.diskFull") << reply.body.substr(0, 300);
    }
}

}  // namespace
}  // namespace full_disk
}  // namespace qorva
