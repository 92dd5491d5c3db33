// A package upload over real HTTP through the listener: the body arrives in
// chunks and is written to the staging file while it streams; an upload cut
// short by a killed server leaves no staging folder after the restart.
#include <csignal>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "api/http/packages.hpp"
#include "http/server.hpp"
#include "http/router.hpp"
#include "services/products/product_test_support.hpp"
#include "services/projects/project_fixture.hpp"
#include "formats/android_manifest_fixture.hpp"
#include "project_folder/evidence_files.hpp"
#include "formats/zip_fixture.hpp"
#include "support/server_process.hpp"
#include "support/http_test_client.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

// Collects bytes until recv returns 0 or an error, so it ends only once the peer closes; the
// request below asks for that with "Connection: close". An error looks like a normal end, and
// whatever arrived before it is returned.
std::string read_to_close(int fd) {
    std::string text;
    char buffer[4096];
    while (true) {
        const auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(PackageUploadOverHttp, ChunkedMultipartBodyIsStreamedIntoThePackage) {
    testing::TempDir dir;
    auto state = testing::test_app_state(dir);
    const auto product = testing::insert_product(state, {.name = "Droid", .project_type = "android"});
    RouteTable api;
    register_packages_routes(api);
    RouterSettings settings;
    settings.listen_host = "127.0.0.1";
    auto router = std::make_shared<Router>(state, std::move(api), settings);
    // Port 0 lets the system pick a free port, so the real number is known only from local_port()
    // and is handed to the router before serving starts.
    HttpServer server(router, "127.0.0.1", 0, HttpServerOptions{2, 2});
    router->set_bound_port(server.local_port());
    // serve() occupies its own thread while the test acts as the client. The lambda borrows
    // server, so serving is declared after it and is destroyed first.
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });

    // Three megabytes of stored data make the body arrive in many reads.
    std::string filler(3 * 1024 * 1024, '\0');
    // Keeps bits 24 to 31 of each product, a repeatable byte pattern: i = 1 gives 0x9E, i = 2
    // gives 0x3C.
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 2654435761u) >> 24);
    testing::write_zip(dir / "app.apk", {{"AndroidManifest.xml", testing::manifest_with_package("com.streamed")},
                                        {"assets/blob", filler}});
    const std::string apk = testing::read_text_file(dir / "app.apk");
    const std::string boundary = "b0undary";
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"app.apk\"\r\n"
                             "Content-Type: application/vnd.android.package-archive\r\n\r\n" + apk + "\r\n--" + boundary + "--\r\n";
    std::string request = "POST /api/v1/products/" + std::to_string(product) +
                          "/packages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.local_port()) +
                          "\r\nConnection: close\r\nX-Qorva-Proof: " + router->interface_proof() +
                          "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Cuts the body every 100,000 bytes without regard to the multipart layout; over three
    // megabytes this gives at least 32 chunks. substr shortens the last piece to what is left.
    for (std::size_t at = 0; at < body.size(); at += 100'000) {
        const auto piece = body.substr(at, 100'000);
        char size[32];
        // Chunk sizes are written in hexadecimal without a prefix, so a full piece of 100,000
        // bytes is announced as "186a0".
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        request += size + piece + "\r\n";
    }
    // The zero-length chunk marks the end of the body; without it the server would have to keep
    // waiting for more.
    request += "0\r\n\r\n";
    const int fd = testing::connect_loopback(server.local_port());
    ASSERT_GE(fd, 0);
    std::size_t sent = 0;
    // send may accept only part of the buffer, so the loop resumes at the first unsent byte.
    // MSG_NOSIGNAL turns a closed connection into a failed assertion instead of a SIGPIPE that
    // ends the test program.
    while (sent < request.size()) {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    const std::string reply = read_to_close(fd);
    ::close(fd);
    // rfind with position 0 can match only at the very start, which makes this a prefix check.
    ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 400);
    // Everything after the blank line that ends the headers is parsed as JSON, which works because
    // the reply was read up to the close.
    const auto view = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
    EXPECT_EQ(view["appId"], "com.streamed");
    EXPECT_EQ(view["sha256"], sha256_hex(apk));
    EXPECT_EQ(view["sizeBytes"], apk.size());
    // Byte equality shows that neither chunk sizes nor multipart delimiters ended up in the stored
    // file.
    EXPECT_EQ(testing::read_text_file(view["installPath"].get<std::string>()), apk);

    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Entries below "packages/" named like one staging folder, and the ones a
// start-up must leave alone.
TEST(PackageUploadOverHttp, AStagingFolderOfAnUploadCutShortByAKillIsRemovedAtTheNextStart) {
    using namespace std::chrono_literals;
    testing::TempDir dir;
    const auto port = testing::free_loopback_port();
    // A separate process is needed because it gets killed. Both runs share dir and port, so the
    // second start finds what the first left behind.
    auto server = std::make_unique<testing::ServerProcess>(dir.path(), port);
    ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
    const auto created = testing::http_exchange(
        port, "POST", "/api/v1/products",
        R"({"name":"Droid","environment":"local","documentLanguage":"en","projectType":"android"})",
        {"Content-Type: application/json"});
    ASSERT_EQ(created.status, 201) << created.body;
    const auto product = nlohmann::json::parse(created.body)["id"].get<std::int64_t>();
    const fs::path packages = dir / "data" / std::to_string(product) / "packages";

    // A slow chunked upload: the head and the first megabyte, then nothing.
    const std::string boundary = "b0undary";
    std::string request = "POST /api/v1/products/" + std::to_string(product) +
                          "/packages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                          "X-Qorva-Proof: " + server->interface_proof() +
                          "\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
    // The chunk itself is complete, but neither a closing boundary nor a zero-length chunk
    // follows, so the upload stays unfinished.
    const std::string part = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"app.apk\"\r\n"
                             "Content-Type: application/vnd.android.package-archive\r\n\r\nPK\x03\x04" +
                             std::string(1024 * 1024, 'x');
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    request += size + part + "\r\n";
    const int fd = testing::connect_loopback(port);
    ASSERT_GE(fd, 0);
    std::size_t sent = 0;
    while (sent < request.size()) {
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    // Sums the regular files at any depth below packages. A folder that does not exist yet sets ec
    // and yields 0, so polling can begin before the server has created anything.
    const auto staged_bytes = [&] {
        std::uintmax_t bytes = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(packages, ec), end; !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file()) bytes += it->file_size();
        }
        return bytes;
    };
    // The reader holds back the tail that could still be a boundary.
    constexpr std::uintmax_t kStreamed = 1000 * 1000;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (staged_bytes() < kStreamed && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // Measured again because the loop also ends at the deadline. The part carries 1,048,580 file
    // bytes, which leaves 48,580 for the held-back tail.
    ASSERT_GE(staged_bytes(), kStreamed);

    // SIGKILL cannot be caught, so the server gets no chance to clean up. The client socket stays
    // open until the process has exited, so a disconnect cannot be what ends the upload.
    server->signal(SIGKILL);
    ASSERT_NE(server->wait_exit(), -1);
    ::close(fd);
    std::vector<fs::path> interrupted;
    for (const auto& entry : fs::directory_iterator(packages)) interrupted.push_back(entry.path());
    // Proves that the leftover exists before the restart; otherwise its absence later would show
    // nothing.
    ASSERT_EQ(interrupted.size(), 1u);
    ASSERT_TRUE(interrupted[0].filename().string().starts_with(".staging-")) << interrupted[0];

    // Beside it: a leftover of a product folder with no row, and entries
    // that only look like staging or are somebody else's.
    const auto outside = dir / "outside";
    fs::create_directories(outside / "kept");
    struct Entry {
        fs::path path;
        bool removed;
    };
    // The first entry comes from the killed server; the others are created by hand below, before
    // the second start.
    const std::vector<Entry> entries = {
        {interrupted[0], true},
        {dir / "data/777/packages/.staging-1-2-3", true},
        {packages / "12", false},                          // a stored package's folder
        {packages / ".staging-note", false},              // a file, not a folder
        {packages / ".staging-link", false},              // a link out of the data root
        {dir / "data/notes/packages/.staging-9-9-9", false},  // not a product folder
    };
    // The nested folder and file mean that removal has to work on a staging folder that is not
    // empty.
    fs::create_directories(dir / "data/777/packages/.staging-1-2-3/extracted");
    testing::write_text_file(dir / "data/777/packages/.staging-1-2-3/extracted/a.bin", "half");
    fs::create_directories(packages / "12");
    testing::write_text_file(packages / ".staging-note", "mine");
    fs::create_directory_symlink(outside, packages / ".staging-link");
    fs::create_directories(dir / "data/notes/packages/.staging-9-9-9");

    // The new process starts before the old object is destroyed by the assignment, which works
    // because the old one has already exited.
    server = std::make_unique<testing::ServerProcess>(dir.path(), port);
    ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
    for (const auto& entry : entries) {
        // symlink_status does not follow links, so for ".staging-link" it is the link itself that
        // must still be there.
        EXPECT_EQ(fs::symlink_status(entry.path).type() == fs::file_type::not_found, entry.removed) << entry.path;
    }
    // The link's target must keep its contents too, which the check on the link alone would not
    // show.
    EXPECT_TRUE(fs::exists(outside / "kept"));
    const auto log = testing::read_text_file(dir / "logs/serve.log");
    // The count matches the two entries marked as removed.
    EXPECT_NE(log.find("removed staging folders of interrupted uploads removed=2"), std::string::npos) << log;
}

}  // namespace
}  // namespace qorva
