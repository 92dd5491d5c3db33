// A package upload over real HTTP through the listener: the body arrives in
// chunks and is written to the staging file while it streams.
#include <future>

#include <gtest/gtest.h>

#include "api/packages.hpp"
#include "server/http_server.hpp"
#include "server/router.hpp"
#include "services/products/product_test_support.hpp"
#include "services/projects/project_fixture.hpp"
#include "shared/android_manifest_fixture.hpp"
#include "shared/evidence_files.hpp"
#include "shared/zip_fixture.hpp"
#include "../../server/http_test_client.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;

// Gathers the whole reply by reading until recv gives 0, the peer's close, or a negative error.
// Both end the loop alike, so a broken connection shows up as a short text and not as a failure
// here. It depends on the request asking for Connection: close; on a kept-open connection the loop
// would go on waiting.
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
    auto state = testing::product_test_state(dir);
    const auto product = testing::insert_product(state, {.name = "Droid", .project_type = "android"});
    RouteTable api;
    register_packages_routes(api);
    RouterSettings settings;
    settings.listen_host = "127.0.0.1";
    auto router = std::make_shared<Router>(state, std::move(api), settings);
    // Port 0 lets the system pick a free port, so the real number is known only from local_port().
    // The router is told it before serving starts, and the Host header and the client connection
    // use the same number.
    HttpServer server(router, "127.0.0.1", 0, HttpServerOptions{2, 2});
    router->set_bound_port(server.local_port());
    auto serving = std::async(std::launch::async, [&] { return server.serve(nullptr); });

    // Three megabytes of stored data make the body arrive in many reads.
    std::string filler(3 * 1024 * 1024, '\0');
    // Bits 24 to 31 of the product become the byte: i = 1 gives 0x9E, i = 2 gives 0x3C. Such
    // varied content makes a lost or swapped piece show in the hash and the file comparison, which
    // a run of equal bytes could hide.
    for (std::size_t i = 0; i < filler.size(); ++i) filler[i] = static_cast<char>((i * 2654435761u) >> 24);
    testing::write_zip(dir / "app.apk", {{"AndroidManifest.xml", testing::manifest_with_package("com.streamed")},
                                        {"assets/blob", filler}});
    const std::string apk = testing::read_text_file(dir / "app.apk");
    const std::string boundary = "b0undary";
    // The line break before the closing boundary belongs to the delimiter, not to the file. If it
    // were stored, the size and hash checks below would fail by two bytes.
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"app.apk\"\r\n"
                             "Content-Type: application/vnd.android.package-archive\r\n\r\n" + apk + "\r\n--" + boundary + "--\r\n";
    std::string request = "POST /api/v1/products/" + std::to_string(product) +
                          "/packages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.local_port()) +
                          "\r\nConnection: close\r\nContent-Type: multipart/form-data; boundary=" + boundary +
                          "\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Cuts fall wherever 100,000 bytes end, regardless of the multipart structure. The loop stops
    // before an empty piece, which matters because a zero-size chunk would end the body.
    for (std::size_t at = 0; at < body.size(); at += 100'000) {
        const auto piece = body.substr(at, 100'000);
        char size[32];
        // Chunk sizes are written in hexadecimal, so a full piece is announced as 186a0.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        request += size + piece + "\r\n";
    }
    request += "0\r\n\r\n";
    const int fd = testing::connect_loopback(server.local_port());
    ASSERT_GE(fd, 0);
    std::size_t sent = 0;
    while (sent < request.size()) {
        // send may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
        // error return instead of a SIGPIPE that would kill the test process.
        const auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
    const std::string reply = read_to_close(fd);
    ::close(fd);
    ASSERT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply.substr(0, 400);
    const auto view = nlohmann::json::parse(reply.substr(reply.find("\r\n\r\n") + 4));
    EXPECT_EQ(view["appId"], "com.streamed");
    EXPECT_EQ(view["sha256"], sha256_hex(apk));
    EXPECT_EQ(view["sizeBytes"], apk.size());
    // Compares the installed file itself, since the hash and size in the reply alone would not
    // prove what was left on disk.
    EXPECT_EQ(testing::read_text_file(view["installPath"].get<std::string>()), apk);

    server.stop();
    EXPECT_EQ(serving.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace qorva
