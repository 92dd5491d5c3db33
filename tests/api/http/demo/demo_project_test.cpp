// The demo project from a loopback stand-in of the CDN: creation and reuse,
// the locale rule, download failures and limits, and hostile archives that
// must leave the user's files in "projects" alone.
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "api/http/demo.hpp"
#include "config/config.hpp"
#include "db/product.hpp"
#include "db/row.hpp"
#include "os/child_process.hpp"
#include "services/demo/demo_archive.hpp"
#include "support/route_client.hpp"
#include "services/products/product_test_support.hpp"
#include "services/projects/project_fixture.hpp"
#include "formats/zip_fixture.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RouteClient;
using testing::ZipEntry;

// Serves as the archive's base name, the top folder inside it and the name of the created product,
// so the tests depend on all three agreeing.
constexpr const char* kDemo = "local-practice-software-testing";

// The fake CDN program serving one folder.
class FakeCdn {
public:
    // Starts the server program and waits until it prints its port, so base_url() can be used as
    // soon as the constructor returns. If no port arrives within 30 seconds, port_ stays 0.
    explicit FakeCdn(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder / "demo");
        std::promise<unsigned short> port;
        // The future has to be taken before the promise is moved into the callback.
        auto answered = port.get_future();
        process::Options options;
        options.argv = {testing::built_program("tests/fakes/fake_file_server").string(), folder.string()};
        // The shared pointer keeps the lambda copyable, which it would not be if it held the
        // promise itself.
        options.out.on_line = [promise = std::make_shared<std::promise<unsigned short>>(std::move(port))](std::string_view line) {
            // "port 40123" gives 40123: the five characters of the prefix are cut off. A promise
            // can be set once, so the program must print such a line only once.
            if (line.starts_with("port ")) promise->set_value(static_cast<unsigned short>(std::stoi(std::string(line.substr(5)))));
        };
        child_ = std::make_unique<process::Child>(std::move(options));
        if (answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready) port_ = answered.get();
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    fs::path archive() const { return folder_ / "demo" / (std::string(kDemo) + ".zip"); }
    // Counts the lines of the server's log. Before the first request there may be no log, and the
    // unopened stream then counts as 0.
    std::size_t requests() const {
        std::ifstream in(folder_ / "requests.log");
        return static_cast<std::size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    }

private:
    fs::path folder_;
    std::unique_ptr<process::Child> child_;
    unsigned short port_ = 0;
};

// Gives each test its own folder, fake CDN and state. The members build on one another in order:
// cdn needs dir, state needs the port that cdn has learned, and client needs state.
class DemoTest : public ::testing::Test {
protected:
    static RouteTable routes() {
        RouteTable table;
        register_demo_routes(table);
        return table;
    }
    // The base address cannot be fixed in advance, since the port is known only once the fake
    // server is up.
    AppState with_config() {
        return testing::test_app_state(dir, {.configure = [&](AppConfig& config) { config.cdn_base_url = cdn.base_url(); }});
    }
    HttpResponse create(const std::string& locale) const {
        return client.send_json("POST", "/demo/projects", {{"locale", locale}});
    }
    void expect_error(const HttpResponse& response, int status, const std::string& code) const {
        EXPECT_EQ(response.status, status) << response.body;
        EXPECT_EQ(RouteClient::body_of(response)["code"], code) << response.body;
    }
    fs::path projects() const { return dir / "work" / "projects"; }
    // Sorted because directory_iterator promises no order. It throws if the folder is missing, so
    // a check for no entries also shows that "projects" itself exists.
    std::vector<std::string> project_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(projects())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TempDir dir;
    FakeCdn cdn{dir / "cdn"};
    AppState state = with_config();
    RouteClient client{state, routes()};
};

TEST_F(DemoTest, CreatedOnceFromTheArchiveThenReused) {
    const std::string top = std::string(kDemo) + "/";
    // The two Mac entries lie outside the top folder. They must not count when the archive is
    // judged to have a single root, or the project would be rooted at "projects" itself.
    testing::write_zip(cdn.archive(), {{top, "", ZipEntry::Folder},
                                       {top + "README.md", "# Demo"},
                                       {top + "src/app.js", "x"},
                                       {"__MACOSX/._README.md", "meta"},
                                       {".DS_Store", "ds"}});
    // The blanks around the locale are trimmed before it is checked.
    const auto first = create(" en ");
    ASSERT_EQ(first.status, 201) << first.body;
    const auto view = RouteClient::body_of(first);
    // The answer holds the resolved path, so the expected one is made canonical too; a temporary
    // folder may be reached through a symbolic link.
    const auto root = fs::canonical(projects()) / kDemo;
    EXPECT_EQ(view["rootPath"], root.string());
    EXPECT_EQ(view["name"], kDemo);
    EXPECT_EQ(view["documentLanguage"], "en");
    EXPECT_EQ(view["environment"], "staging");
    EXPECT_EQ(view["projectType"], "web");
    EXPECT_EQ(view["hasWebsite"], true);
    EXPECT_TRUE(view["accessUrl"].get<std::string>().starts_with("https://"));
    EXPECT_EQ(testing::read_text_file(root / "README.md"), "# Demo");
    // Nothing but the demo folder is left in "projects": no staging, no Mac metadata.
    EXPECT_EQ(project_entries(), std::vector<std::string>{kDemo});

    // Another locale still leads to the product that already exists, and the request count of 1
    // shows that the archive was not fetched again.
    const auto second = create("zh");
    ASSERT_EQ(second.status, 201) << second.body;
    EXPECT_EQ(RouteClient::body_of(second)["id"], view["id"]);
    EXPECT_EQ(cdn.requests(), 1u);
}

TEST_F(DemoTest, LocaleRule) {
    // Locales are matched exactly, so a different case or a region suffix is refused.
    for (const std::string bad : {"EN", "en-US", "zh-cn", "fr"}) expect_error(create(bad), 400, "demo.invalidLocale");
    EXPECT_EQ(client.send_json("POST", "/demo/projects", json::object()).status, 422);
    // None of the refusals above may reach the CDN: the locale is checked before the download
    // starts.
    EXPECT_EQ(cdn.requests(), 0u);
    testing::write_zip(cdn.archive(), {{"notes.md", "x"}});
    // A blank locale counts as not chosen and falls back to zh-CN, whereas a missing field is 422.
    const auto blank = create("  ");
    ASSERT_EQ(blank.status, 201) << blank.body;
    EXPECT_EQ(RouteClient::body_of(blank)["documentLanguage"], "zh-CN");
}

TEST_F(DemoTest, DownloadFailuresAndLimits) {
    expect_error(create("en"), 502, "demo.downloadFailed");  // 404: no archive
    testing::write_text_file(cdn.archive(), "x");
    // Files beside the archive steer the fake server: ".status" sets the answer's status and
    // ".declare" the size it claims.
    testing::write_text_file(cdn.archive().string() + ".status", "503");
    expect_error(create("en"), 502, "demo.downloadFailed");
    fs::remove(cdn.archive().string() + ".status");
    // 268435457 is 256 MiB plus one byte. The real file holds a single byte, so it is the declared
    // size that causes the refusal.
    testing::write_text_file(cdn.archive().string() + ".declare", "268435457");
    expect_error(create("en"), 400, "demo.tooLarge");
    fs::remove(cdn.archive().string() + ".declare");
    // With both steering files gone, the "x" arrives intact but is not a zip.
    expect_error(create("en"), 502, "demo.invalidArchive");
    // No failure may leave a partial download or a staging folder behind.
    EXPECT_TRUE(project_entries().empty());
}

TEST_F(DemoTest, HostileArchivesLeaveTheUsersFilesAlone) {
    fs::create_directories(projects());
    testing::write_text_file(projects() / "mine.txt", "user data");
    const std::string top = std::string(kDemo) + "/";
    // The first entry in each archive is harmless. It must not remain either, so the archive is
    // refused as a whole and not entry by entry.
    const std::vector<std::vector<ZipEntry>> hostile = {
        {{top + "a.md", "x"}, {"../escaped.txt", "out"}},
        {{top + "a.md", "x"}, {"/abs.txt", "out"}},
        {{top + "a.md", "x"}, {top + "link", "/etc", ZipEntry::Symlink}},
    };
    for (const auto& entries : hostile) {
        testing::write_zip(cdn.archive(), entries);
        expect_error(create("en"), 502, "demo.unsafePath");
        EXPECT_EQ(project_entries(), std::vector<std::string>{"mine.txt"});
        EXPECT_EQ(testing::read_text_file(projects() / "mine.txt"), "user data");
        // The place where "../escaped.txt" would land if it were resolved against "projects".
        EXPECT_FALSE(fs::exists(dir / "work" / "escaped.txt"));
    }
}

TEST_F(DemoTest, LooseArchiveRootsAtProjectsWithoutReplacingAnything) {
    fs::create_directories(projects());
    testing::write_text_file(projects() / "README.md", "the user's own");
    // Without a common top folder the project is rooted at "projects" itself, where one of the two
    // names is already taken.
    testing::write_zip(cdn.archive(), {{"README.md", "demo readme"}, {"guide.md", "demo guide"}});
    const auto created = create("en");
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(RouteClient::body_of(created)["rootPath"], fs::canonical(projects()).string());
    EXPECT_EQ(testing::read_text_file(projects() / "README.md"), "the user's own");
    EXPECT_EQ(testing::read_text_file(projects() / "guide.md"), "demo guide");
    // qorva-docs is not in the archive; it appears in the project root when the project is
    // created. Capitals sort before small letters, which puts README.md first.
    EXPECT_EQ(project_entries(), (std::vector<std::string>{"README.md", "guide.md", "qorva-docs"}));
}

TEST_F(DemoTest, RefusedCreationRemovesOnlyWhatThisRequestPlaced) {
    // A product with the same name but another root is no demo to reuse, so the creation ends in a
    // name conflict.
    testing::insert_product(state, {.name = kDemo, .root_path = (dir / "elsewhere").string()});
    const std::string top = std::string(kDemo) + "/";
    testing::write_zip(cdn.archive(), {{top + "a.md", "x"}});
    expect_error(create("en"), 409, "product.name.taken");
    // The conflict shows up for an archive that could be unpacked, and its folder must be gone
    // again afterwards.
    EXPECT_TRUE(project_entries().empty());
}

TEST(DemoArchive, LimitsAndSizesThatLie) {
    testing::TempDir dir;
    // Returns the archive as bytes, so that the cases below can alter its size fields before
    // unpacking.
    const auto archive_bytes = [&](const std::vector<ZipEntry>& entries) {
        testing::write_zip(dir / "a.zip", entries);
        return testing::read_text_file(dir / "a.zip");
    };
    // Unpacks into a new empty folder and turns the outcome into text. The folder is cleared at
    // the start of a call, not at the end, so a test can still look at what the last attempt left.
    const auto failure = [&](const std::string& bytes) -> std::string {
        const fs::path target = dir / "out";
        fs::remove_all(target);
        fs::create_directories(target);
        try {
            extract_demo_archive(bytes, target);
        } catch (const ApiError& error) {
            return std::to_string(error.status()) + " " + error.code();
        }
        return "accepted";
    };
    std::vector<ZipEntry> many;
    // The loop includes its upper end, giving 20,001 entries. They are all folders, so their
    // number is the problem and not their size.
    for (int i = 0; i <= 20'000; ++i) many.push_back({"d/" + std::to_string(i) + "/", "", ZipEntry::Folder});
    EXPECT_EQ(failure(archive_bytes(many)), "400 demo.tooManyEntries");
    EXPECT_TRUE(fs::is_empty(dir / "out"));

    // Declared sizes are summed before anything is unpacked: 600 MiB claimed by a tiny entry.
    auto bytes = archive_bytes({{"big.bin", std::string(4000, 'z')}});
    // 4000 is 0x0FA0, stored low byte first as A0 0F 00 00. The explicit length is needed because
    // the string would otherwise end at the first zero byte.
    const std::string real("\xA0\x0F\x00\x00", 4);
    const std::string claimed("\x00\x00\x80\x25", 4);  // 0x25800000 = 600 MiB
    // A zip repeats an entry's size in its local header and its central directory, so every
    // occurrence is replaced. Stepping on by 4 skips the bytes just written.
    for (std::size_t at = 0; (at = bytes.find(real, at)) != std::string::npos; at += 4) bytes.replace(at, 4, claimed);
    EXPECT_EQ(failure(bytes), "400 demo.tooLarge");
    // An entry yielding more than it declares is stopped at the declared size.
    bytes = archive_bytes({{"bomb.bin", std::string(4000, 'z')}});
    // 0x28 is 40, so the entry now declares 40 bytes while its data unpacks to 4000.
    const std::string low("\x28\x00\x00\x00", 4);
    for (std::size_t at = 0; (at = bytes.find(real, at)) != std::string::npos; at += 4) bytes.replace(at, 4, low);
    EXPECT_EQ(failure(bytes), "502 demo.invalidArchive");
    EXPECT_EQ(failure("not a zip"), "502 demo.invalidArchive");
    // The last call to failure() left "out" empty, so the named entry cannot be found there and
    // the target folder itself becomes the root.
    EXPECT_EQ(demo_project_root(dir / "out", {"one"}), dir / "out");  // "one" is no folder there
}

}  // namespace
}  // namespace qorva
