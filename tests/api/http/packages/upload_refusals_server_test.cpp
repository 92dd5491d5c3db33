// Upload refusals on the real server program: a body over a route's limit
// gets the route's own code however it is framed, and package names and
// archives this system cannot write are refused as the client's fault, with
// the cause in the log, never as a server failure.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "formats/android_manifest_fixture.hpp"
#include "formats/zip_fixture.hpp"
#include "support/server_process.hpp"
#include "support/test_support.hpp"
#include "support/http_test_client.hpp"
#include "support/multipart_form.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::multipart_form;
using Json = nlohmann::json;
using testing::ServerProcess;
using testing::TempDir;
using testing::ZipEntry;

const std::string kBoundary = "upl0ad";

std::string chunked(const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += 65536) {
        const auto piece = body.substr(at, 65536);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

using testing::exchange_raw;

std::string code_of(const testing::HttpReply& reply) {
    try {
        return Json::parse(reply.body).value("code", "");
    } catch (const std::exception&) {
        return "<not JSON: " + reply.body.substr(0, 80) + ">";
    }
}

class UploadRefusals : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new TempDir();
        server = new ServerProcess(dir->path(), 0);
        ASSERT_TRUE(server->wait_until_serving()) << server->stderr_text();
        port = server->port();
        android = create_product("droid", "android");
        ios = create_product("fruit", "ios");
        web = create_product("site", "web");
    }
    static void TearDownTestSuite() {
        delete server;
        delete dir;
    }

    static std::int64_t create_product(const std::string& name, const std::string& type) {
        Json body = {{"name", name}, {"environment", "local"}, {"documentLanguage", "en"}, {"projectType", type}};
        if (type == "web") body["accessUrl"] = "https://a.example";
        const auto reply = testing::http_exchange(port, "POST", "/api/v1/products", body.dump(),
                                                  {"Content-Type: application/json"});
        EXPECT_EQ(reply.status, 201) << reply.body;
        return Json::parse(reply.body).at("id").get<std::int64_t>();
    }

    static std::string head(const std::string& target, const std::string& framing) {
        return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
               qorva::testing::proof_header_line(port) + "Content-Type: multipart/form-data; boundary=" + kBoundary + "\r\n" + framing;
    }

    static testing::HttpReply upload_package(std::int64_t product, const std::string& file_name,
                                             const std::string& data) {
        return testing::http_exchange(port, "POST", "/api/v1/products/" + std::to_string(product) + "/packages",
                                      multipart_form(kBoundary, {{"file", file_name, data}}),
                                      {"Content-Type: multipart/form-data; boundary=" + kBoundary});
    }

    static std::string serve_log() { return testing::read_text_file(dir->path() / "logs/serve.log"); }

    static std::vector<std::string> staging_folders() {
        std::vector<std::string> found;
        for (const auto product : {android, ios}) {
            const auto packages = dir->path() / "data" / std::to_string(product) / "packages";
            if (!fs::exists(packages)) continue;
            for (const auto& entry : fs::directory_iterator(packages)) {
                const auto name = entry.path().filename().string();
                if (name.starts_with(".staging-")) found.push_back(name);
            }
        }
        return found;
    }

    static inline TempDir* dir = nullptr;
    static inline ServerProcess* server = nullptr;
    static inline unsigned short port = 0;
    static inline std::int64_t android = 0;
    static inline std::int64_t ios = 0;
    static inline std::int64_t web = 0;
};

TEST_F(UploadRefusals, ABodyOverTheRoutesLimitGetsTheRoutesCodeHoweverItIsFramed) {
    // The image route reads at most 9 MiB; the excess sits in a field it skips.
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    const std::string big_form =
        multipart_form(kBoundary, {{"note", std::nullopt, std::string(9 * 1024 * 1024, 'n')}, {"file", "a.png", png}});
    const std::string image_route = "/api/v1/generation/products/" + std::to_string(android) + "/chapters/1/assets";
    const std::string declared = "Content-Length: " + std::to_string(big_form.size()) + "\r\n\r\n";
    // A package over 2 GiB is only announced: the server must answer without reading it.
    const std::string over_2_gib = "Content-Length: 2147483649\r\n\r\n";
    const auto packages = [](std::int64_t product) { return "/api/v1/products/" + std::to_string(product) + "/packages"; };
    const struct {
        const char* label;
        std::string request;
        int status;
        const char* code;
    } cases[] = {
        {"image, declared length", head(image_route, declared) + big_form, 400, "chapter.imageMultipartInvalid"},
        {"image, declared length, body not sent", head(image_route, declared), 400, "chapter.imageMultipartInvalid"},
        {"image, chunked", head(image_route, "Transfer-Encoding: chunked\r\n\r\n") + chunked(big_form), 400,
         "chapter.imageMultipartInvalid"},
        {"package, declared length", head(packages(android), over_2_gib), 400, "package.multipartInvalid"},
        {"package, waiting for 100 Continue", head(packages(android), "Expect: 100-continue\r\n" + over_2_gib), 400,
         "package.multipartInvalid"},
        // The route's checks before the body keep their order.
        {"package of a web product", head(packages(web), over_2_gib), 400, "package.webUnsupported"},
        {"package of no product", head(packages(999999), over_2_gib), 404, "product.notFound"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto reply = exchange_raw(port, c.request);
        EXPECT_EQ(reply.status, c.status) << reply.raw.substr(0, 300);
        EXPECT_EQ(code_of(reply), c.code);
        EXPECT_EQ(reply.header("connection"), "close");
    }
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(testing::http_exchange(port, "GET", "/api/v1/health").status, 200);
}

TEST_F(UploadRefusals, NamesAndArchivesThisSystemCannotWriteAreTheClientsFault) {
    const TempDir work;
    const auto zip = [&](const std::vector<ZipEntry>& entries) {
        testing::write_zip(work / "p.zip", entries);
        return testing::read_text_file(work / "p.zip");
    };
    const std::string apk = zip({{"AndroidManifest.xml", testing::manifest_with_package("com.refusals")}});
    const std::string plist = "<plist><dict></dict></plist>";
    // ".apk" and the stored name's time (20 bytes) within a 255-byte file name.
    const auto apk_name = [](std::size_t bytes) { return std::string(bytes - 4, 'a') + ".apk"; };
    const struct {
        const char* label;
        std::int64_t product;
        std::string file_name;
        std::string data;
        int status;
        const char* code;
        const char* logged;
    } cases[] = {
        {"the longest package name", android, apk_name(235), apk, 200, "", ""},
        {"a package name one byte longer", android, apk_name(236), apk, 400, "package.invalidFileName",
         "package file name refused: 236 bytes"},
        {"a 300-byte package name", android, apk_name(300), apk, 400, "package.invalidFileName",
         "package file name refused: 300 bytes"},
        {"a file and a folder of one name", ios, "app.ipa",
         zip({{"Payload/A.app/Info.plist", plist}, {"Payload/A.app/res", "file"}, {"Payload/A.app/res/", "", ZipEntry::Folder}}),
         400, "package.invalidArchive", "a file and a folder of the same name"},
        {"a 300-character entry name", ios, "app.ipa",
         zip({{"Payload/A.app/Info.plist", plist}, {"Payload/A.app/" + std::string(300, 'e'), "x"}}), 400,
         "package.unsafePath", "a name part of 300 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto reply = upload_package(c.product, c.file_name, c.data);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.status == 200) {
            EXPECT_EQ(Json::parse(reply.body).value("originalFileName", ""), c.file_name);
            EXPECT_EQ(Json::parse(reply.body).value("fileName", "").size(), 255u);
        } else {
            EXPECT_EQ(code_of(reply), c.code);
            EXPECT_NE(serve_log().find(c.logged), std::string::npos) << serve_log();
        }
    }
    EXPECT_TRUE(staging_folders().empty());
    EXPECT_EQ(serve_log().find("internal.error"), std::string::npos) << serve_log();
}

}  // namespace
}  // namespace qorva
