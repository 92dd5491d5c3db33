// The project folder routes through the real request pipeline on a real
// database and real folders: inspection, opening, sync, the folder picker
// with a stand-in zenity, and image serving with its refusals.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "api/http/projects.hpp"
#include "db/product.hpp"
#include "db/row.hpp"
#include "services/projects/project_fixture.hpp"
#include "support/route_client.hpp"
#include "services/products/product_test_support.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::RouteClient;
using testing::expect_error;

// The length is spelled out so exactly the eight signature bytes are taken. What follows is plain
// text, so no decodable image is needed and the served body can be compared byte for byte.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "pixels";

// Percent-encodes every byte outside the unreserved set, so "/a b" becomes "%2Fa%20b". Reading the
// bytes as unsigned char matters: a negative value is undefined for isalnum and would print as
// more than two hex digits.
std::string encode(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the closing zero byte.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        }
    }
    return out;
}

// Runs the registered project routes over an application state of its own for each test. Requests
// go in through the client, and the tests then look at the folders on disk and at the product rows
// to see what a request really did.
class ProjectsRoutesTest : public ::testing::Test {
protected:
    static RouteTable routes() {
        RouteTable table;
        register_projects_routes(table);
        return table;
    }
    // Makes the missing parent folders first, so a test can name a deep path in one call.
    void file(const fs::path& path, const std::string& content = "x") const {
        fs::create_directories(path.parent_path());
        testing::write_text_file(path, content);
    }
    // The path travels in a JSON body here and so is not percent-encoded, unlike in the query
    // strings.
    HttpResponse open(const std::string& path) const { return client.send_json("POST", "/projects/open", {{"path", path}}); }
    // The clause only orders and does not filter, so callers check the deleted mark themselves.
    // Ordering by id makes rows()[0] the oldest product.
    std::vector<db::ProductRow> rows() const {
        auto connection = state.db->acquire();
        return db::select_rows<db::ProductRow>(*connection, "ORDER BY id");
    }

    // Declaration order counts: the project path and the state are built from this folder and the
    // client from the state, and destruction runs the other way round, so the folder goes last.
    testing::TempDir dir;
    fs::path project = dir / "shop";
    AppState state = testing::test_app_state(dir);
    RouteClient client{state, routes()};
};

TEST_F(ProjectsRoutesTest, InspectionReportsTheFolderAndChangesNothing) {
    file(project / "README.md", "# Shop");
    file(project / "node_modules/x/index.js");
    // The link points at the folder's own parent, so a scan that followed it would come back to
    // shop again and again.
    fs::create_symlink(dir.path(), project / "up");
    const auto response = client.send("GET", "/projects/inspection?path=" + encode(project.string()));
    ASSERT_EQ(response.status, 200) << response.body;
    const auto body = RouteClient::body_of(response);
    // Compared in canonical form, because the temporary folder may itself be reached through a
    // symbolic link.
    EXPECT_EQ(body["root"], fs::canonical(project).string());
    EXPECT_EQ(body["name"], "shop");
    EXPECT_EQ(body["kind"], "common");
    // JSON arrays compare in order, so this also fixes the order of the skipped entries.
    EXPECT_EQ(body["skipped"], json::parse(R"([{"path":"node_modules","reason":"generated or dependency directory skipped"},
                                               {"path":"up","reason":"symbolic link skipped"}])"));
    EXPECT_TRUE(rows().empty());

    // The encoded blank counts as no path at all. The query parameter is called path, yet the
    // refusals name the field rootPath.
    expect_error(client.send("GET", "/projects/inspection?path=%20"), 400, "project.pathRequired", "rootPath");
    expect_error(client.send("GET", "/projects/inspection?path=rel"), 400, "project.pathNotAbsolute", "rootPath");
    expect_error(client.send("GET", "/projects/inspection?path=" + encode((dir / "none").string())), 400,
                 "project.pathNotFound", "rootPath");
    expect_error(client.send("GET", "/projects/inspection?path=" + encode((project / "README.md").string())), 400,
                 "project.pathNotDirectory", "rootPath");
    EXPECT_EQ(client.send("GET", "/projects/inspection").status, 400);
}

TEST_F(ProjectsRoutesTest, UnreadableFolderAnswersWithoutFieldOrDetail) {
    // Root may read a folder whatever its mode, so the refusal could not be provoked.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    fs::create_directories(project / "locked");
    fs::permissions(project / "locked", fs::perms::none);
    const auto response = client.send("GET", "/projects/inspection?path=" + encode(project.string()));
    // Access is given back before anything is checked, so the temporary folder can be removed even
    // when an expectation fails.
    fs::permissions(project / "locked", fs::perms::owner_all);
    expect_error(response, 400, "project.pathUnreadable");
    // The message is general and does not say which folder was locked.
    EXPECT_EQ(RouteClient::body_of(response)["message"], "Project path unreadable.");
}

TEST_F(ProjectsRoutesTest, OpeningFindsOrCreatesTheOneDefaultProduct) {
    fs::create_directories(project);
    const fs::path other = dir / "other";
    fs::create_directories(other);
    // The blanks around the path are dropped: the answer below carries the plain canonical root.
    auto first = open("  " + project.string() + "  ");
    ASSERT_EQ(first.status, 200) << first.body;
    const auto answer = RouteClient::body_of(first);
    const auto view = answer["project"];
    EXPECT_EQ(view["name"], "shop");
    EXPECT_EQ(view["title"], "shop");
    EXPECT_EQ(view["environment"], "local");
    EXPECT_EQ(view["documentLanguage"], "zh-CN");
    EXPECT_EQ(view["projectType"], "web");
    EXPECT_EQ(view["documentTemplate"], "classic");
    EXPECT_EQ(view["accessUrl"], "");
    EXPECT_EQ(view["isDefault"], true);
    EXPECT_EQ(view["rootPath"], fs::canonical(project).string());
    EXPECT_EQ(answer["inspection"]["root"], fs::canonical(project).string());
    ASSERT_EQ(rows().size(), 1u);
    // Opening has also made the documentation folder on disk, not just recorded its path.
    EXPECT_TRUE(fs::is_directory(*rows()[0].docs_path));

    const auto again = RouteClient::body_of(open(project.string()));
    EXPECT_EQ(again["project"]["id"], view["id"]);
    EXPECT_EQ(rows().size(), 1u);

    // Opening a second folder moves the default mark, so the list below holds exactly one id, that
    // of the product opened last.
    const auto second = RouteClient::body_of(open(other.string()));
    std::vector<std::int64_t> defaults;
    for (const auto& row : rows()) {
        if (row.is_default && !row.deleted) defaults.push_back(row.id);
    }
    EXPECT_EQ(defaults, std::vector<std::int64_t>{second["project"]["id"].get<std::int64_t>()});

    // Marks the first product as deleted by hand. Opening its folder again must then make a new
    // product under another id and not revive this one.
    testing::execute_sql(state, "UPDATE project SET deleted = 1, is_default = 0 WHERE id = ?",
                         {view["id"].get<std::int64_t>()});
    const auto reopened = RouteClient::body_of(open(project.string()));
    EXPECT_NE(reopened["project"]["id"], view["id"]);
    expect_error(open("relative"), 400, "project.pathNotAbsolute", "rootPath");
    // A path of the wrong JSON type is a 422, apart from the 400 given for a string that breaks
    // the path rules.
    EXPECT_EQ(client.send_json("POST", "/projects/open", {{"path", 5}}).status, 422);
}

TEST_F(ProjectsRoutesTest, OpeningRespectsTheLanguageSlotOfTheDocsFolder) {
    fs::create_directories(project);
    const std::string root = fs::canonical(project).string();
    // A product of the same folder, recorded under another spelling, holds the Chinese slot.
    testing::insert_product(state, {.name = "Twin", .root_path = root + "/"});
    // No WHERE is needed, as the twin is the only row so far. Its root ends in a slash, so it is
    // not found as the product of this folder, and the conflict shows up at the documentation
    // folder.
    testing::execute_sql(state, "UPDATE project SET docs_path = ?", {root + "/qorva-docs/cn"});
    expect_error(open(root), 409, "project.documentLanguageLimit", "rootPath");
    // The refused open adds no row and does not make the twin the default either.
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_FALSE(rows()[0].is_default);
}

TEST_F(ProjectsRoutesTest, SyncRecordsTheKindOrRefuses) {
    fs::create_directories(project);
    const auto id = RouteClient::body_of(open(project.string()))["project"]["id"].get<std::int64_t>();
    const std::string path = "/products/" + std::to_string(id) + "/project/sync";
    auto synced = client.send("POST", path);
    ASSERT_EQ(synced.status, 200) << synced.body;
    EXPECT_EQ(RouteClient::body_of(synced)["inspection"]["kind"], "common");

    // One spec file under openspec/specs is enough to turn the kind from common to openspec, in
    // the answer and in the stored row.
    file(project / "openspec/specs/auth/spec.md", "## Login");
    synced = client.send("POST", path);
    EXPECT_EQ(RouteClient::body_of(synced)["inspection"]["kind"], "openspec");
    EXPECT_EQ(rows()[0].sdd_kind, "openspec");

    fs::remove_all(project);
    // Kept to show that a refused sync leaves the row's timestamp alone.
    const auto before = rows()[0].updated_at;
    expect_error(client.send("POST", path), 400, "project.pathNotFound");
    EXPECT_EQ(rows()[0].updated_at, before);

    const auto blank = testing::insert_product(state, {.name = "Blank", .root_path = "  "});
    expect_error(client.send("POST", "/products/" + std::to_string(blank) + "/project/sync"), 400,
                 "project.rootRequired");
    // The root is a folder that exists, so the 404 can come only from the deleted mark.
    const auto gone = testing::insert_product(state, {.name = "Gone", .root_path = dir.path().string(), .deleted = true});
    expect_error(client.send("POST", "/products/" + std::to_string(gone) + "/project/sync"), 404, "product.notFound");
}

TEST_F(ProjectsRoutesTest, PickerAnswersItsThreeOutcomes) {
    {
        // The guards live in a block of their own, so both variables are put back before the next
        // outcomes are tried.
        testing::EnvGuard no_display("DISPLAY", std::nullopt);
        testing::EnvGuard no_wayland("WAYLAND_DISPLAY", std::nullopt);
        const auto response = client.send("POST", "/projects/selection");
        // A picker that cannot run is still a 200; the outcome is told by the status in the body.
        ASSERT_EQ(response.status, 200);
        const auto body = RouteClient::body_of(response);
        EXPECT_EQ(body["status"], "error");
        EXPECT_EQ(body["code"], "project.pickerUnavailable");
    }
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    testing::EnvGuard display("DISPLAY", ":99");
    // The folder goes in front of the old PATH, so the script made below hides an installed
    // zenity.
    testing::EnvGuard path("PATH", bin.string() + ":" + std::string(std::getenv("PATH")));
    // Each call overwrites the same program, makes it executable and asks the route once, so one
    // script decides one outcome.
    const auto stub = [&](const std::string& script) {
        testing::write_text_file(bin / "zenity", "#!/bin/sh\n" + script);
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        return RouteClient::body_of(client.send("POST", "/projects/selection"));
    };
    // The script exits with 9 unless it gets the expected arguments, so an ok answer proves them
    // as well. The final newline is dropped, the blank inside the path is kept.
    EXPECT_EQ(stub("[ \"$1 $2\" = \"--file-selection --directory\" ] || exit 9\necho '/home/me/My Project'\n"),
              json::parse(R"({"status":"ok","path":"/home/me/My Project"})"));
    // Exit code 1 means the user cancelled; another failure code, 3 below, is an error whose
    // message is the trimmed error output.
    EXPECT_EQ(stub("exit 1\n"), json::parse(R"({"status":"cancelled"})"));
    EXPECT_EQ(stub("echo '  broken display  ' >&2\nexit 3\n"),
              json::parse(R"({"status":"error","code":"project.pickerUnavailable","message":"broken display"})"));
    fs::remove(bin / "zenity");
    // With the script gone and PATH cut down to the empty folder, a zenity installed on the
    // machine cannot be found either.
    testing::EnvGuard only_bin("PATH", bin.string());
    EXPECT_EQ(RouteClient::body_of(client.send("POST", "/projects/selection"))["code"], "project.pickerUnavailable");
}

TEST_F(ProjectsRoutesTest, AssetsServeImagesInsideTheFolderOnly) {
    file(project / "docs/images/a.png", kPng);
    file(project / "images/b.svg", "<svg/>");
    file(project / "notes.txt", "text");
    file(dir / "outside.png", kPng);
    file(dir / "shop-evil/x.png", kPng);
    fs::create_symlink(dir / "outside.png", project / "docs/link.png");
    // A sibling whose name begins with the root's: inside by text, outside by components.
    fs::create_symlink(dir / "shop-evil", project / "evil");
    // Opening a pipe that has no writer would block, so the route has to refuse it by its file
    // type and not by trying to read it.
    ASSERT_EQ(::mkfifo((project / "docs/pipe.png").c_str(), 0600), 0);
    const auto id = testing::insert_product(state, {.root_path = project.string()});
    // Both paths are encoded, so the question mark, hash and backslashes below reach the route as
    // part of the value.
    const auto asset = [&](const std::string& document, const std::string& image) {
        return client.send("GET", "/products/" + std::to_string(id) + "/project/assets?documentPath=" + encode(document) +
                                      "&assetPath=" + encode(image));
    };

    // Resolved against the document's folder, giving docs/images/a.png, after the query and the
    // fragment are cut off.
    auto served = asset("docs/guide.md", "images/a.png?v=2#top");
    ASSERT_EQ(served.status, 200) << served.body;
    EXPECT_EQ(served.body, kPng);
    EXPECT_EQ(served.header("Content-Type"), "image/png");
    EXPECT_EQ(served.header("Cache-Control"), "private, max-age=300");
    EXPECT_EQ(served.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(served.header("Content-Security-Policy"), "sandbox; default-src 'none'; style-src 'unsafe-inline'");
    // A leading slash starts at the project root and not at the root of the file system.
    served = asset("docs/guide.md", "/images/b.svg");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.header("Content-Type"), "image/svg+xml");

    // From docs, "../../outside.png" leads to a file that exists, so being outside is what refuses
    // it. A link, a text file, a pipe, a missing file and a blank name all get the same answer,
    // which does not tell the cases apart.
    for (const std::string& refused : {std::string("../../outside.png"), std::string("..\\..\\outside.png"),
                                       std::string("link.png"), std::string("../../shop-evil/x.png"), std::string("/evil/x.png"),
                                       std::string("/notes.txt"), std::string("pipe.png"), std::string("missing.png"),
                                       std::string("  ")}) {
        expect_error(asset("docs/guide.md", refused), 404, "project.assetUnavailable");
    }
    expect_error(asset("/abs/guide.md", "images/a.png"), 404, "project.assetUnavailable");
    const auto rootless = testing::insert_product(state, {.name = "Rootless"});
    expect_error(client.send("GET", "/products/" + std::to_string(rootless) +
                                        "/project/assets?documentPath=a.md&assetPath=a.png"),
                 404, "project.rootMissing");
    // Leaving out the image parameter is a malformed request, not an unavailable image.
    EXPECT_EQ(client.send("GET", "/products/" + std::to_string(id) + "/project/assets?documentPath=a.md").status, 400);
}

}  // namespace
}  // namespace qorva
