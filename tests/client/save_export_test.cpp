// The save command's address check and download, against the real server
// serving a test archive and a loopback stand-in for a redirect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "client/save_export.hpp"
#include "client/shell_config.hpp"
#include "client/sidecar.hpp"
#include "loopback_stand_in.hpp"
#include "core/atomic_file.hpp"
#include "support/test_support.hpp"

namespace qorva::client {
namespace {

using namespace std::chrono_literals;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;
namespace fs = std::filesystem;

// The Chinese refusal text, shared by the address table and the ClientTexts table, so a change of
// wording is made in one place.
constexpr char kOnlyLocal[] = "只允许保存本地服务导出的文件。";

// The refusal as a Chinese page reads it.
std::string chinese(const SaveError& error) { return word(error.text(), ClientLanguage::Chinese); }

// Folds both outcomes into one string, so a table row can expect either "accepted" or the exact
// refusal. An exception of another type is not caught and fails the calling test.
std::string check(const std::string& url, unsigned short port) {
    try {
        check_export_url(url, LocalAddress{port});
        return "accepted";
    } catch (const SaveError& error) {
        return chinese(error);
    }
}

// The host and port must match the started server as text, while the scheme may be in either case.
// Other names for the same machine, such as localhost or [::1], are refused, and so is an address
// with no port, since the server here is on 5000.
TEST(ExportAddress, OnlyTheStartedServerIsAccepted) {
    struct Case {
        std::string url;
        std::string outcome;
    };
    const std::vector<Case> cases = {
        {"http://127.0.0.1:5000/api/v1/exports/7/download", "accepted"},
        {"HTTP://127.0.0.1:5000/x.zip", "accepted"},
        {"http://127.0.0.1:05000/x.zip", kOnlyLocal},  // not the same text as the started port
        {"https://127.0.0.1:5000/x.zip", kOnlyLocal},
        {"http://127.0.0.1:5001/x.zip", kOnlyLocal},
        {"http://127.0.0.1/x.zip", kOnlyLocal},
        {"http://127.0.0.1:/x.zip", kOnlyLocal},
        {"http://127.0.0.2:5000/x.zip", kOnlyLocal},
        {"http://localhost:5000/x.zip", kOnlyLocal},
        {"http://[::1]:5000/x.zip", kOnlyLocal},
        {"http://example.com:5000/x.zip", kOnlyLocal},
        {"http://2130706433:5000/x.zip", kOnlyLocal},
        {"file:///etc/passwd", kOnlyLocal},
        {"http://user@127.0.0.1:5000/x.zip", "accepted"},
    };
    for (const auto& c : cases) EXPECT_EQ(check(c.url, 5000), c.outcome) << c.url;
}

// Three ways to be no usable address: plain words, a path with no scheme or host, and a raw space
// inside the path. These get a message of their own instead of the refusal for foreign servers.
TEST(ExportAddress, UnparsableAddressSaysWhy) {
    for (const std::string url : {"not a url", "/relative/only.zip", "http://127.0.0.1:5000/a b"}) {
        // rfind with position 0 can match at index 0 alone, so this is a prefix test. What follows
        // the colon is the reason, which is left open here.
        EXPECT_EQ(check(url, 5000).rfind("下载地址无效：", 0), 0u) << url;
    }
}

// Only frames of the interface itself, the very server this client started,
// may call commands: not another port, not localhost, not https, not an
// opaque origin.
TEST(PageAddress, OnlyTheInterfacesOwnOriginMayCallCommands) {
    // The origin is compared as a whole. A trailing slash is enough to refuse it, because an
    // origin has no path, and "null" is how browsers write an opaque origin.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:5000", true},
        {"http://127.0.0.1:5001", false},
        {"http://localhost:5000", false},
        {"http://localhost:1", false},
        {"https://127.0.0.1:5000", false},
        {"http://127.0.0.1", false},
        {"http://127.0.0.1:5000/", false},
        {"http://127.0.0.2:5000", false},
        {"http://example.com:5000", false},
        {"null", false},
        {"", false},
    };
    for (const auto& [origin, allowed] : cases) EXPECT_EQ(is_interface_origin(origin, LocalAddress{5000}), allowed) << origin;
    EXPECT_TRUE(is_interface_origin("http://127.0.0.1", LocalAddress{80}));
    EXPECT_FALSE(is_interface_origin("http://127.0.0.1:80", LocalAddress{80}));
}

// Different spellings of one path must give one answer: doubled slashes, %68 for "h", %2F for a
// slash, and a query or fragment change nothing. The match is on whole path segments, so "home"
// counts and "homepage" does not. Unlike the origin check above, localhost is recognised here too.
TEST(PageAddress, SavedWebsitePreviewsAreKnownHoweverTheyAreWritten) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:5000/preview/7/home/", true},
        {"http://127.0.0.1:5000/preview/7/home", true},
        {"http://localhost:5000/preview/7/site-pages/pricing/", true},
        {"http://127.0.0.1:5000/preview/7//home/", true},
        {"http://127.0.0.1:5000/preview/7/%68ome/", true},
        {"http://127.0.0.1:5000/preview/7/site-pages%2Fpricing/", true},
        {"HTTP://127.0.0.1:5000/preview/7/home/?x=1#top", true},
        {"http://127.0.0.1:5000/preview/7/", false},
        {"http://127.0.0.1:5000/preview/7/chapters/1", false},
        {"http://127.0.0.1:5000/preview/7/homepage", false},
        {"http://127.0.0.1:5000/preview/", false},
        {"http://127.0.0.1:5000/", false},
        {"about:srcdoc", false},
    };
    for (const auto& [uri, website] : cases) EXPECT_EQ(is_website_preview_address(uri), website) << uri;
}

// The real server with a folder of interface files that holds the archives.
class ServedArchives : public ::testing::Test {
protected:
    // Runs once for the whole fixture, so its tests share one server process and one archive. The
    // interface files are written before the server is started on them.
    static void SetUpTestSuite() {
        dir = new TempDir();
        archive = new std::string();
        // The fixed seed gives the same 300,000 bytes in each run, so a failure can be repeated.
        // Random bytes can include zeros and line ends, which would expose a download that treats
        // the archive as text.
        std::mt19937 random(7);
        for (int i = 0; i < 300'000; ++i) archive->push_back(static_cast<char>(random() & 0xff));
        write_file_atomic(dir->path() / "ui/export.zip", *archive);
        write_file_atomic(dir->path() / "ui/empty.zip", "");
        write_text_file(dir->path() / "ui/index.html", "<!doctype html><title>t</title>");
        // The port is chosen here and handed to the server through QORVA_BIND, so the tests know
        // the address without asking the process for it.
        address = LocalAddress{qorva::testing::free_loopback_port()};
        SidecarCommand command;
        command.program = qorva::testing::built_program("app/qorva");
        // Work folder, interface folder and HOME all lie inside the temporary folder, which keeps
        // the server away from the user's own configuration and data.
        command.env = {{"QORVA_BIND", address.text()},
                       {"QORVA_WORKDIR", (dir->path() / "work").string()},
                       {"QORVA_UI_ROOT", (dir->path() / "ui").string()},
                       {"HOME", dir->path().string()}};
        // The static raw pointer takes over ownership from the unique_ptr; TearDownTestSuite
        // deletes it. Events from the process are ignored.
        server = spawn_sidecar(command, [](const SidecarEvent&) {}).release();
        // An empty result means the service answered within 20 seconds. Without this wait the
        // first download could come before the server listens.
        ASSERT_EQ(wait_for_local_service(address, 20s), std::nullopt);
    }
    // The server is deleted first because it works inside the folder that `dir` removes.
    static void TearDownTestSuite() {
        delete server;
        delete archive;
        delete dir;
    }
    // `path` must begin with a slash, as it is joined directly to the port.
    static std::string url(const std::string& path) { return "http://" + address.text() + path; }

    static inline TempDir* dir = nullptr;
    static inline std::string* archive = nullptr;
    static inline SidecarProcess* server = nullptr;
    static inline LocalAddress address;
    // Not static, unlike the members above: each test gets its own empty folder, which
    // NotFoundWritesNothing relies on when it expects the folder to be empty.
    TempDir out;
};

TEST_F(ServedArchives, SavesTheArchiveByteForByte) {
    const auto target = out / "saved.zip";
    // The return value is the target path as text, and the bytes are compared separately below.
    EXPECT_EQ(download_export_archive(url("/export.zip"), target), target.string());
    EXPECT_EQ(read_file_bytes(target), *archive);
}

TEST_F(ServedArchives, ReplacesAnExistingFile) {
    // The old file has 39 bytes and the new one none. Writing over the old content without cutting
    // it off would leave a size other than 0.
    const auto target = out / "saved.zip";
    write_text_file(target, "old content that is longer than nothing");
    download_export_archive(url("/empty.zip"), target);
    EXPECT_EQ(fs::file_size(target), 0u);
}

TEST_F(ServedArchives, NotFoundWritesNothing) {
    const auto target = out / "saved.zip";
    try {
        download_export_archive(url("/api/v1/no-such-export"), target);
        // Without this line a download that wrongly succeeds would pass the test, since the
        // expectations stand in the catch block.
        FAIL() << "no error";
    } catch (const SaveError& error) {
        // The same error carries both languages: chinese() words its text for the page, while
        // what() is the English form.
        EXPECT_EQ(chinese(error), "下载导出文件失败（HTTP 404 Not Found）");
        EXPECT_STREQ(error.what(), "Downloading the export failed (HTTP 404 Not Found)");
    }
    EXPECT_FALSE(fs::exists(target));
    // Stricter than the check on the target: a leftover temporary file beside it would fail here
    // as well.
    EXPECT_TRUE(fs::is_empty(out.path()));
}

TEST_F(ServedArchives, UnwritableTargetSaysSo) {
    // "blocker" is a plain file, so no file can be created below it. The archive itself is
    // available, which makes this a writing failure and not a download failure.
    write_text_file(out / "blocker", "");
    try {
        download_export_archive(url("/export.zip"), out / "blocker" / "x.zip");
        FAIL() << "no error";
    } catch (const SaveError& error) {
        EXPECT_EQ(chinese(error).rfind("写入导出文件失败：", 0), 0u) << error.what();
    }
}

// Answers that are no archive, each from a loopback stand-in: the failure as
// a Chinese page reads it, and nothing saved.
TEST(ExportDownload, AnAnswerThatIsNoArchiveFailsAndSavesNothing) {
    using ::testing::AllOf;
    using ::testing::Eq;
    using ::testing::HasSubstr;
    using ::testing::StartsWith;
    // One row per answer. `linger` keeps the connection open after the answer, and `stall_limit`
    // is how long the download may go without progress.
    struct Case {
        const char* name;
        std::string answer;
        bool linger;
        std::chrono::seconds stall_limit;
        ::testing::Matcher<std::string> failure;
    };
    // The silent server sends zero bytes and keeps the connection open, so nothing but the stall
    // limit can end the download. One second keeps that row short, while the redirect row answers
    // at once and uses the normal limit.
    const Case cases[] = {
        {"a redirect is not followed",
         "HTTP/1.1 302 Found\r\nLocation: http://example.com/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
         false, kDownloadStallLimit, Eq("下载导出文件失败（HTTP 302 Found）")},
        {"a server that never answers fails instead of waiting for ever", "", true, 1s,
         AllOf(StartsWith("下载导出文件失败："), HasSubstr("too slow"))},
    };
    for (const auto& c : cases) {
        const unsigned short port = qorva::testing::free_loopback_port();
        qorva::testing::StandIn stand_in(port, c.answer, 0ms, c.linger);
        ASSERT_TRUE(stand_in.listening_within(10s)) << c.name << ": the stand-in did not listen on " << port;
        TempDir out;
        // Stays "saved" when nothing is thrown. No matcher in the table accepts that word, so an
        // unexpected success is reported as a mismatch.
        std::string failure = "saved";
        try {
            download_export_archive("http://127.0.0.1:" + std::to_string(port) + "/x.zip", out / "x.zip", {},
                                    c.stall_limit);
        } catch (const SaveError& error) {
            failure = chinese(error);
        }
        EXPECT_THAT(failure, c.failure) << c.name;
        EXPECT_FALSE(fs::exists(out / "x.zip")) << c.name;
    }
}

TEST(ExportDownload, NothingListeningIsADownloadFailure) {
    TempDir out;
    try {
        // The port is free and nobody listens on it, so connecting fails. The prefix tells this
        // failure apart from a writing failure.
        download_export_archive("http://127.0.0.1:" + std::to_string(qorva::testing::free_loopback_port()) + "/x.zip",
                                out / "x.zip");
        FAIL() << "no error";
    } catch (const SaveError& error) {
        EXPECT_EQ(chinese(error).rfind("下载导出文件失败：", 0), 0u) << error.what();
    }
}

// The client's texts in both languages of the interface, and the language
// a page's tag or the user's locale names.
TEST(ClientTexts, EachFailureReadsInTheLanguageAsked) {
    struct Case {
        ClientText text;
        std::string chinese;
        std::string english;
    };
    // Arguments are put into the wording once and not scanned again: the second argument "said {0}
    // in braces" keeps its {0} instead of receiving "code=2 signal=none".
    const std::vector<Case> cases = {
        {{ClientMessage::StartFailedTitle, {}}, "Qorva 启动失败", "Qorva could not start"},
        {{ClientMessage::OnlyLocalExports, {}}, kOnlyLocal, "Only files exported by the local server can be saved."},
        {{ClientMessage::DownloadStatus, {"404 Not Found"}}, "下载导出文件失败（HTTP 404 Not Found）",
         "Downloading the export failed (HTTP 404 Not Found)"},
        {{ClientMessage::ServerExitedSaying, {"code=2 signal=none", "said {0} in braces"}},
         "本地服务已退出（code=2 signal=none）：said {0} in braces",
         "The local server exited (code=2 signal=none): said {0} in braces"},
        {{ClientMessage::ServerStartFailed, {"no such file"}}, "无法启动本地服务：no such file",
         "Cannot start the local server: no such file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(word(c.text, ClientLanguage::Chinese), c.chinese);
        EXPECT_EQ(word(c.text, ClientLanguage::English), c.english);
    }
    // Just the language part of a tag counts, in any case and ended by "-", "_" or the end of the
    // text. "ZH_tw" is Chinese, "zhx" is not, and whatever is not Chinese, even an empty tag,
    // reads as English.
    const std::pair<const char*, ClientLanguage> tags[] = {
        {"zh", ClientLanguage::Chinese},          {"zh-CN", ClientLanguage::Chinese},
        {"zh_CN.UTF-8", ClientLanguage::Chinese}, {"ZH_tw", ClientLanguage::Chinese},
        {"en", ClientLanguage::English},          {"en_US.UTF-8", ClientLanguage::English},
        {"C.UTF-8", ClientLanguage::English},     {"", ClientLanguage::English},
        {"zhx", ClientLanguage::English},
    };
    for (const auto& [tag, language] : tags) EXPECT_EQ(language_from_tag(tag), language) << tag;
}

TEST(ClientTexts, TheLocaleIsReadAsTheCLibraryReadsIt) {
    struct Case {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        ClientLanguage language;
    };
    // LC_ALL goes before LC_MESSAGES, and that before LANG. An empty value counts as unset, so the
    // fourth row falls through to LC_MESSAGES, but "C" is a real value and gives English although
    // both others name Chinese.
    const Case cases[] = {
        {nullptr, nullptr, "zh_CN.UTF-8", ClientLanguage::Chinese},
        {nullptr, nullptr, "en_GB.UTF-8", ClientLanguage::English},
        {nullptr, nullptr, nullptr, ClientLanguage::English},
        {"", "zh_CN.UTF-8", "en_US.UTF-8", ClientLanguage::Chinese},
        {"C", "zh_CN.UTF-8", "zh_CN.UTF-8", ClientLanguage::English},
    };
    // Keeps a null apart from "": null leaves the variable unset, while "" sets it to an empty
    // value.
    const auto value = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
    for (const auto& c : cases) {
        // The guards live for one pass of the loop, so a row does not inherit the locale of the
        // row before.
        qorva::testing::EnvGuard all("LC_ALL", value(c.lc_all));
        qorva::testing::EnvGuard messages("LC_MESSAGES", value(c.lc_messages));
        qorva::testing::EnvGuard lang("LANG", value(c.lang));
        EXPECT_EQ(language_from_environment(), c.language) << (c.lang ? c.lang : "(no LANG)");
    }
}

}  // namespace
}  // namespace qorva::client
