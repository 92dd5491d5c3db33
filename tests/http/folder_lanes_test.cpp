// Which routes wait in the lane of a product's folder, and how a folder's
// lane is told: walked over the whole route table, so a route added later
// that reaches a product's folders cannot forget its lane.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "api/http/docs_export.hpp"
#include "app/routes.hpp"
#include "core/app_state.hpp"
#include "http/route_table.hpp"
#include "services/chapters/records/generation_sessions.hpp"
#include "os/mount_table.hpp"
#include "services/products/folders/folder_devices.hpp"
#include "support/own_mounts.hpp"
#include "support/test_support.hpp"

namespace qorva {
namespace {

using Route = std::pair<std::string, std::string>;

// The routes whose handler reads or writes a product's docs folder (its
// chapters, its outline, its drafts, its preview), found by the services
// each calls.
const std::set<Route> kDocsFolderRoutes = {
    {"GET", "/generation/products/{id}/chapters"},
    {"POST", "/generation/products/{id}/chapters"},
    {"GET", "/generation/products/{id}/chapters/{node_id}"},
    {"PUT", "/generation/products/{id}/chapters/{node_id}"},
    {"POST", "/generation/products/{id}/chapters/{node_id}/copy"},
    {"POST", "/generation/products/{id}/chapters/{node_id}/assets"},
    {"POST", "/generation/products/{id}/chapters/{node_id}/generate-from-recording"},
    // the cancel reads the chapter's file and writes it "cancelled"
    {"POST", "/generation/products/{id}/chapters/{node_id}/generation-cancel"},
    {"POST", "/generation/products/{id}/chapter-batches"},
    {"GET", "/generation/products/{id}/outline"},
    {"POST", "/generation/products/{id}/outline/generate"},
    {"POST", "/generation/products/{id}/outline/generate/preview"},
    {"POST", "/generation/products/{id}/outline/versions"},
    {"POST", "/generation/products/{id}/outline/nodes"},
    {"POST", "/generation/products/{id}/outline/nodes/exclusion"},
    {"POST", "/generation/products/{id}/outline/nodes/reorder"},
    {"PATCH", "/generation/products/{id}/outline/nodes/{node_id}"},
    {"DELETE", "/generation/products/{id}/outline/nodes/{node_id}"},
    {"POST", "/generation/products/{id}/outline/nodes/{node_id}/move"},
    {"POST", "/generation/products/{id}/outline/nodes/{node_id}/exclusion"},
    {"POST", "/generation/products/{id}/outline/markers/clear"},
    {"POST", "/generation/products/{id}/outline/confirm"},
    {"POST", "/generation/products/{id}/outline/reopen"},
    {"GET", "/generation/products/{id}/drafts/{draft_id}"},
    {"DELETE", "/generation/products/{id}/drafts/{draft_id}"},
    {"GET", "/generation/products/{id}/documents/{document_id}/chat"},
    {"PATCH", "/products/{id}"},
    {"GET", "/products/{id}/language-alternate-url"},
    {"POST", "/products/{id}/clones"},
    {"POST", "/products/{id}/screenshot-refreshes"},
};

// The routes whose handler reads a product's project folder (its material).
const std::set<Route> kProjectFolderRoutes = {
    {"GET", "/products/{id}/requirements"},
    {"POST", "/products/{id}/project/sync"},
    {"GET", "/products/{id}/project/assets"},
    {"POST", "/generation/products/{id}/extractions"},
    {"POST", "/products/{id}/context/sessions"},
};

// The routes of one product that reach none of its folders inside the
// request, each for a reason: the database, a job's record or stop, the
// platform, a device, the data folder; or a model or agent asked inside the
// request (a lane held that long would stop every folder of its file
// system), or an export, which reads the folder in its own job.
const std::set<Route> kNoFolderRoutes = {
    {"GET", "/products/{id}"},
    {"DELETE", "/products/{id}"},
    {"PATCH", "/products/{id}/name"},
    {"PATCH", "/products/{id}/profile"},
    {"PUT", "/products/{id}/publishing-site"},
    {"PATCH", "/products/{id}/publishing-preferences"},
    {"GET", "/products/{id}/credential"},
    {"PUT", "/products/{id}/credential"},
    {"GET", "/products/{id}/related-info"},
    {"PUT", "/products/{id}/related-info"},
    {"GET", "/generation/products/{id}/chapter-batches/active"},
    {"POST", "/generation/products/{id}/chapters/{node_id}/chat"},
    {"POST", "/generation/products/{id}/documents/{document_id}/chat"},
    {"POST", "/generation/products/{id}/outline/generate-from-project"},
    {"GET", "/generation/products/{id}/extractions"},
    {"GET", "/generation/products/{id}/extractions/{run_id}"},
    {"GET", "/generation/products/{id}/extractions/{run_id}/result"},
    {"POST", "/generation/products/{id}/extractions/{run_id}/cancel"},
    {"GET", "/products/{id}/clones/latest"},
    {"GET", "/products/{id}/clones/{job_id}"},
    {"DELETE", "/products/{id}/clones/{job_id}"},
    {"POST", "/products/{id}/docs/exports"},
    {"GET", "/products/{id}/docs/exports/{export_id}"},
    {"GET", "/products/{id}/docs/exports/{export_id}/archive"},
    {"GET", "/products/{id}/docs/export"},
    {"GET", "/products/{id}/mobile/devices"},
    {"POST", "/products/{id}/mobile/devices/connect"},
    {"POST", "/products/{id}/packages"},
    {"GET", "/products/{id}/packages"},
    {"PUT", "/products/{id}/packages/{package_id}"},
    {"DELETE", "/products/{id}/packages/{package_id}"},
    {"GET", "/products/{id}/publishing/subdomain"},
    {"POST", "/products/{id}/publishing/subdomain"},
    {"DELETE", "/products/{id}/publishing/subdomain"},
    {"GET", "/products/{id}/publishing/subdomain/remote"},
    {"POST", "/products/{id}/publishing/subdomain/verify"},
    {"GET", "/products/{id}/publishing/custom-domain"},
    {"PUT", "/products/{id}/publishing/custom-domain"},
    {"DELETE", "/products/{id}/publishing/custom-domain"},
    {"POST", "/products/{id}/publishing/custom-domain/verify"},
    {"POST", "/products/{id}/publishing/custom-domain/retry"},
    {"POST", "/products/{id}/publishing/releases"},
    {"GET", "/products/{id}/publishing/releases"},
    {"GET", "/products/{id}/site-deployments/availability"},
    {"POST", "/products/{id}/site-deployments"},
    {"DELETE", "/products/{id}/site-deployments"},
    {"GET", "/products/{id}/screenshot-refreshes/latest"},
    {"GET", "/products/{id}/screenshot-refreshes/{job_id}"},
    {"DELETE", "/products/{id}/screenshot-refreshes/{job_id}"},
    {"POST", "/products/{id}/screenshot-refreshes/{job_id}/dismiss-failures"},
    {"GET", "/products/{id}/website"},
    {"PUT", "/products/{id}/website"},
    {"POST", "/products/{id}/website/assets"},
    {"POST", "/products/{id}/website/assistant"},
    {"POST", "/products/{id}/website/render"},
};

bool names_a_product(const std::string& pattern) {
    return pattern.starts_with("/products/{id}") || pattern.starts_with("/generation/products/{id}");
}

// Every route of a product is one of the three kinds, so a new one must be
// placed; each folder route names the lane of its folder, which for a
// product the server does not know is a lane of its own, and says so in its
// busy code; and the others wait in none.
TEST(FolderLanes, EveryRouteOfAProductsFoldersWaitsInItsFoldersLane) {
    const RouteTable api = api_router();
    const AppState state;
    std::set<Route> seen;
    for (const auto& route : api.routes()) {
        const Route named{route.method, route.pattern};
        if (!names_a_product(route.pattern)) continue;
        seen.insert(named);
        SCOPED_TRACE(route.method + " " + route.pattern);
        const bool docs = kDocsFolderRoutes.contains(named);
        const bool project = kProjectFolderRoutes.contains(named);
        if (!docs && !project) {
            EXPECT_TRUE(kNoFolderRoutes.contains(named)) << "a route of a product that no list places";
            // It may wait in the platform's or the database's lane, never a folder's.
            if (route.gate) {
                EXPECT_NE(route.gate->busy_code, "docs.folderBusy") << "a route that reaches no folder waits in a folder's lane";
                EXPECT_NE(route.gate->busy_code, "project.folderBusy") << "a route that reaches no folder waits in a folder's lane";
            }
            continue;
        }
        ASSERT_NE(route.gate, nullptr) << "a folder route without its lane";
        const PathParams params{{"id", "7"}, {"node_id", "3"}, {"draft_id", "d"},
                                                        {"document_id", "1"}};
        EXPECT_EQ(route.gate->key(state, params, ""), "product:7");
        EXPECT_EQ(route.gate->busy_code, docs ? "docs.folderBusy" : "project.folderBusy");
    }
    for (const auto* list : {&kDocsFolderRoutes, &kProjectFolderRoutes, &kNoFolderRoutes}) {
        for (const auto& route : *list) EXPECT_TRUE(seen.contains(route)) << route.first << " " << route.second << " is gone";
    }
}

// The preview's routes wait in the docs folder's lane, a file's by the file
// system below the folder it lies on; a folder the request names (an
// inspection, an open) waits in the lane of its file system too, and the
// routes that search every product's docs folder in one of their own.
TEST(FolderLanes, ThePreviewAndTheNamedFoldersWaitInTheirFileSystemsLane) {
    RouteTable site;
    register_docs_preview_routes(site);
    const AppState state;
    int previews = 0;
    for (const auto& route : site.routes()) {
        SCOPED_TRACE(route.pattern);
        ++previews;
        ASSERT_NE(route.gate, nullptr);
        EXPECT_EQ(route.gate->key(state, {{"product_id", "+9"}, {"path", "chapters/1.md"}}, ""), "product:9");
    }
    EXPECT_EQ(previews, 3);

    const RouteTable api = api_router();
    for (const auto& route : api.routes()) {
        if (route.pattern != "/projects/inspection" && route.pattern != "/projects/open") continue;
        SCOPED_TRACE(route.pattern);
        ASSERT_NE(route.gate, nullptr);
        EXPECT_EQ(route.gate->key(state, {}, "path=%2F"), folder_devices(state).lane_of_path("/").value_or("?"));
        EXPECT_EQ(route.gate->key(state, {}, "path=relative/folder"), "fs:named");
        EXPECT_EQ(route.gate->busy_code, "project.folderBusy");
    }
    // A chapter found by its generation session waits in the lane of the
    // product the session was started for; a session not recorded is looked
    // for in every product's docs folder: one lane, whatever the session.
    AppState recorded = state;
    put_feature_state(recorded, std::make_shared<chapters::GenerationSessions>());
    chapters::generation_sessions(recorded).remember(6, {.product_id = 7, .node_id = 3});
    int session_routes = 0;
    for (const auto& route : api.routes()) {
        if (!route.pattern.starts_with("/generation/sessions/")) continue;
        SCOPED_TRACE(route.method + " " + route.pattern);
        ++session_routes;
        ASSERT_NE(route.gate, nullptr);
        EXPECT_EQ(route.gate->key(recorded, {{"session_id", "6"}}, ""), "product:7");
        EXPECT_EQ(route.gate->key(recorded, {{"session_id", "4"}}, ""),
                  route.gate->key(recorded, {{"session_id", "5"}}, ""));
        EXPECT_NE(route.gate->key(recorded, {{"session_id", "4"}}, ""), "product:7");
        EXPECT_EQ(route.gate->busy_code, "docs.folderBusy");
    }
    EXPECT_EQ(session_routes, 2);
}

// The mount table as the kernel writes it: escaped names, a mount inside
// another, one mounted over another at the same place.
constexpr std::string_view kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:41 / /mnt/far\\040share rw shared:2 - fuse.share far rw\n"
    "31 22 8:1 /home /home rw shared:1 - ext4 /dev/sda1 rw\n"
    "32 31 0:52 / /home/me/docs/chapters/far rw - fuse.slow slow rw\n"
    "33 22 0:60 / /mnt/over rw - tmpfs a rw\n"
    "34 22 0:61 / /mnt/over rw - tmpfs b rw\n"
    "garbage line\n";

TEST(MountTables, APathLiesOnTheLastMountOfTheLongestPointAboveIt) {
    const auto table = MountTable::parse(kMountInfo);
    struct Case {
        const char* name;
        const char* path;
        const char* device;
    };
    const Case cases[] = {
        {"the root", "/etc/passwd", "8:1"},
        {"an escaped space", "/mnt/far share/docs", "0:41"},
        {"a name that only begins like a mount point", "/mnt/far shared", "8:1"},
        {"a mount below a local folder", "/home/me/docs/chapters/far/2.md", "0:52"},
        {"the local folder around it", "/home/me/docs/chapters/1.md", "8:1"},
        {"dot-dot out of the mount, taken lexically", "/home/me/docs/chapters/far/../1.md", "8:1"},
        {"mounted over", "/mnt/over/x", "0:61"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto* mount = table.mount_of(c.path);
        ASSERT_NE(mount, nullptr);
        EXPECT_EQ(std::to_string(mount->major) + ":" + std::to_string(mount->minor), c.device);
    }
    EXPECT_EQ(table.mount_of("relative/path"), nullptr);
    // A mount by its id, as an open folder tells it.
    ASSERT_NE(table.mount_by_id(32), nullptr);
    EXPECT_EQ(table.mount_by_id(32)->point, "/home/me/docs/chapters/far");
    EXPECT_EQ(table.mount_by_id(99), nullptr);
}

// The thread's current table is the one it read until the kernel marks a
// mount or an unmount: a look costs no read while nothing changes, a mount
// and an unmount are seen at the next look, and a thread in another
// namespace sees its own table, not the one it held before it moved.
TEST(MountTables, TheCurrentTableIsReadAgainOnlyAfterAMountOrAnUnmount) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    qorva::testing::TempDir dir;
    const std::filesystem::path point = dir / "share";
    std::filesystem::create_directories(point);
    // Held from before the move: the namespace below must not be served it.
    const auto before = MountTable::current();
    const int status = qorva::testing::in_own_mount_namespace([&] {
        const auto first = MountTable::current();
        if (first == before) return 20;
        if (MountTable::current() != first) return 21;
        if (::mount("none", point.c_str(), "tmpfs", 0, nullptr) != 0) return 12;
        const auto mounted = MountTable::current();
        const auto* mount = mounted->mount_of(point / "chapters");
        if (mount == nullptr || mount->type != "tmpfs") return 22;
        if (MountTable::current() != mounted) return 21;
        if (::umount(point.c_str()) != 0) return 12;
        const auto unmounted = MountTable::current();
        mount = unmounted->mount_of(point / "chapters");
        if (mount == nullptr || mount->type == "tmpfs") return 23;
        return 0;
    });
    if (status >= 10 && status <= 12) GTEST_SKIP() << "no mount namespace of its own here: " << status;
    EXPECT_EQ(status, 0) << "20: another namespace's table, 21: read again with nothing changed, 22: a mount "
                            "not seen, 23: an unmount not seen";
}

// Four products whose folders lie on one mount share one lane, whichever
// folder names it; a file below a mount inside a local docs folder is in
// the mount's lane, the folder's other files in the local one; a device a
// worker found (a link on the way) wins over the table.
TEST(MountTables, ProductsOnOneFileSystemShareItsLane) {
    // A table the test writes, never this machine's: another program that
    // mounts a share meanwhile changes nothing here. One file system holds
    // everything, so the project folders at "/" have no share below them.
    FolderDevices devices([] { return MountTable::parse("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"); });
    const auto root_lane = devices.lane_of_path("/");
    ASSERT_TRUE(root_lane.has_value());
    EXPECT_EQ(root_lane, "fs:8:1");
    for (std::int64_t id = 1; id <= 4; ++id) {
        devices.remember(id, "/", "/" + std::to_string(id) + "/docs");
        EXPECT_EQ(devices.lane(id, FolderDevices::Folder::docs), root_lane) << id;
        EXPECT_EQ(devices.lane(id, FolderDevices::Folder::project), root_lane) << id;
    }
    EXPECT_EQ(devices.lane(5, FolderDevices::Folder::docs), std::nullopt) << "an unknown product";
    devices.remember(6, "", "/6/docs");
    EXPECT_EQ(devices.lane(6, FolderDevices::Folder::project), std::nullopt) << "a product without a project folder";

    devices.confirm(1, FolderDevices::Folder::docs, makedev(0, 99));
    EXPECT_EQ(devices.lane(1, FolderDevices::Folder::docs), "fs:0:99");
    EXPECT_EQ(devices.lane(1, FolderDevices::Folder::docs, "chapters/1.md"), "fs:0:99");
    devices.remember(1, "/", "/elsewhere/docs");
    EXPECT_EQ(devices.lane(1, FolderDevices::Folder::docs), root_lane) << "a new path forgets the old device";
    devices.forget(2);
    EXPECT_EQ(devices.lane(2, FolderDevices::Folder::docs), std::nullopt);
}

// A share mounted inside a local docs folder: the folder's own files are
// in the local lane, the share's in its own, whatever way the path is
// written, and work on the whole folder (which goes into the share too) in
// the share's; a link on the root's way onto another device, once a worker
// found it, puts every file of the folder in that device's lane.
TEST(MountTables, AShareMountedInsideALocalDocsFolderIsALaneOfItsOwn) {
    FolderDevices devices([] { return MountTable::parse(kMountInfo); });
    devices.remember(1, "/home/me", "/home/me/docs");
    const struct {
        const char* below;
        const char* lane;
    } cases[] = {
        {"", "fs:0:52"},
        {"chapters/1.md", "fs:8:1"},
        {"chapters/far/2.md", "fs:0:52"},
        {"chapters/./far/shot.png", "fs:0:52"},
        {"chapters/far/../1.md", "fs:8:1"},
        {"chapters/farther/1.md", "fs:8:1"},
    };
    for (const auto& c : cases) EXPECT_EQ(devices.lane(1, FolderDevices::Folder::docs, c.below), c.lane) << c.below;
    EXPECT_EQ(devices.lane(1, FolderDevices::Folder::project, "docs/chapters/far/2.md"), "fs:0:52");
    EXPECT_EQ(devices.lane(1, FolderDevices::Folder::project), "fs:0:52");
    EXPECT_EQ(devices.lane(1, FolderDevices::Folder::project, "README.md"), "fs:8:1");
    devices.remember(2, "/mnt/far share", "/mnt/far share/docs");
    devices.remember(3, "/mnt/far share/other", "/mnt/far share/other/docs");
    EXPECT_EQ(devices.lane(2, FolderDevices::Folder::docs), "fs:0:41");
    EXPECT_EQ(devices.lane(3, FolderDevices::Folder::docs), "fs:0:41");
    devices.confirm(1, FolderDevices::Folder::docs, makedev(0, 77));
    EXPECT_EQ(devices.lane(1, FolderDevices::Folder::docs, "chapters/far/2.md"), "fs:0:77");
}

// A refusal names where its lane lies as the user knows it: the mount
// point of the share the lane names (the first, for a folder with shares
// below it or a model's lane beside one), never a local disk, nothing for
// what the table does not list.
TEST(MountTables, ALaneIsNamedByTheMountPointOfItsShare) {
    FolderDevices devices([] { return MountTable::parse(kMountInfo); });
    const struct {
        const char* lane;
        const char* place;
    } cases[] = {
        {"fs:0:41", "/mnt/far share"},
        {"fs:0:52", "/home/me/docs/chapters/far"},
        {"fs:8:1+fs:0:52", "/home/me/docs/chapters/far"},
        {"fs:8:1+fs:0:52+fs:0:41", "/home/me/docs/chapters/far"},
        {"model|fs:0:41", "/mnt/far share"},
        {"model|fs:8:1|fs:0:41", "/mnt/far share"},
        {"fs:8:1", ""},      // a local disk
        {"fs:0:60", ""},     // memory
        {"fs:9:99", ""},     // not in the table
        {"fs:0:4x1", ""},
        {"model", ""},
        {"product:7", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(devices.place_of_lane(c.lane), c.place) << c.lane;
}

// Links are followed on the file systems that answer locally only: a name
// inside a share, or a mount point (whose own look goes to the mounted file
// system), is never asked; the rest of a path past a share is taken as
// written.
TEST(MountTables, LinksAreFollowedWithoutAskingAShare) {
    const auto table = MountTable::parse(kMountInfo);
    const std::map<std::string, std::string> links = {
        {"/home/me/moved", "/mnt/far share/moved"},
        {"/home/me/relative", "../me/docs"},
        {"/home/me/loop", "/home/me/loop"},
        {"/home/me/up", "docs/chapters/far/.."},
        {"/mnt/far share/back", "/home/me/docs"},
    };
    std::vector<std::string> asked;
    const auto read_link = [&](const std::filesystem::path& name) -> std::optional<std::string> {
        asked.push_back(name.string());
        const auto found = links.find(name.string());
        if (found == links.end()) return std::nullopt;
        return found->second;
    };
    const struct {
        const char* name;
        const char* path;
        std::optional<std::string> real;
    } cases[] = {
        {"no link", "/home/me/docs/1.md", "/home/me/docs/1.md"},
        {"a folder moved onto a share, a link left in its place", "/home/me/moved/docs", "/mnt/far share/moved/docs"},
        {"a relative link", "/home/me/relative/1.md", "/home/me/docs/1.md"},
        {"a link through a mount inside a local folder", "/home/me/up/x", "/home/me/docs/chapters/x"},
        {"a link inside the share is not followed", "/mnt/far share/back/1.md", "/mnt/far share/back/1.md"},
        {"a loop", "/home/me/loop/x", std::nullopt},
        {"a relative path", "home/me", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        const auto real = table.resolve(c.path, read_link);
        EXPECT_EQ(real ? std::optional<std::string>(real->string()) : std::nullopt, c.real);
        for (const auto& name : asked) {
            EXPECT_FALSE(name.starts_with("/mnt/far share/")) << "a name inside the share was asked: " << name;
            EXPECT_NE(name, "/home/me/docs/chapters/far") << "a mount point was asked";
            EXPECT_NE(name, "/mnt/far share") << "a mount point was asked";
        }
    }

    // Work on a whole folder goes into the shares below it; another local
    // disk below costs nothing to wait on.
    const auto mixed = MountTable::parse(
        "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "40 22 0:70 / /p/a rw - nfs4 srv:/a rw\n"
        "41 22 0:71 / /p/b rw - fuse.sshfs b rw\n"
        "42 22 0:72 / /p/tmp rw - tmpfs t rw\n"
        "43 22 0:70 /x /p/c rw - nfs4 srv:/a rw\n");
    EXPECT_EQ(mixed.folder_lane("/p"), "fs:0:70+fs:0:71");
    EXPECT_EQ(mixed.folder_lane("/p/tmp"), "fs:0:72");
    EXPECT_EQ(mixed.folder_lane("/q"), "fs:8:1");
    EXPECT_EQ(mixed.folder_lane("/p/b/deeper"), "fs:0:71");
    EXPECT_EQ(mixed.folder_lane("relative"), std::nullopt);
}

// The map follows the mounts and the links as they change: a share mounted
// over a product's folder after the start, and a folder moved onto a share
// with a link left in its place, move the product's lanes (and the epoch
// the server's lanes follow); a table that is the same moves nothing.
TEST(MountTables, AFolderFollowsItsMountsAndLinksAsTheyChange) {
    std::string mountinfo = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    std::map<std::string, std::string> links;
    FolderDevices devices([&] { return MountTable::parse(mountinfo); },
                          [&](const std::filesystem::path& name) -> std::optional<std::string> {
                              const auto found = links.find(name.string());
                              if (found == links.end()) return std::nullopt;
                              return found->second;
                          });
    devices.remember(1, "/work/over", "/work/over/docs");
    devices.remember(2, "/work/moved", "/work/moved/docs");
    devices.remember(3, "/work/split", "/work/split/docs");
    for (std::int64_t id = 1; id <= 3; ++id) EXPECT_EQ(devices.lane(id, FolderDevices::Folder::docs), "fs:8:1") << id;

    auto epoch = devices.epoch();
    devices.mounts_changed();
    devices.confirm(1, FolderDevices::Folder::project, makedev(8, 1));
    EXPECT_EQ(devices.epoch(), epoch) << "the same table moved a lane";

    mountinfo += "50 22 0:80 / /work/over rw - fuse.share s rw\n"
                 "51 22 0:81 / /share rw - cifs //srv/s rw\n"
                 "52 22 0:82 / /work/split/docs/requirements rw - nfs srv:/r rw\n";
    links["/work/moved"] = "/share/moved";
    devices.mounts_changed();
    devices.confirm(9, FolderDevices::Folder::docs, 0);  // any worker's next look reads it
    devices.remember(4, "/work/near", "/work/near/docs");
    EXPECT_GT(devices.epoch(), epoch);
    const struct {
        std::int64_t product;
        FolderDevices::Folder folder;
        const char* below;
        const char* lane;
    } cases[] = {
        {1, FolderDevices::Folder::docs, "", "fs:0:80"},
        {1, FolderDevices::Folder::project, "README.md", "fs:0:80"},
        {2, FolderDevices::Folder::docs, "", "fs:0:81"},
        {2, FolderDevices::Folder::docs, "chapters/1.md", "fs:0:81"},
        {3, FolderDevices::Folder::docs, "", "fs:0:82"},
        {3, FolderDevices::Folder::project, "", "fs:0:82"},
        {3, FolderDevices::Folder::docs, "outline.json", "fs:8:1"},
        {4, FolderDevices::Folder::docs, "", "fs:8:1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(devices.lane(c.product, c.folder, c.below), c.lane) << c.product << " " << c.below;
    }

    // Put back: the local lane again.
    epoch = devices.epoch();
    links.clear();
    mountinfo = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    devices.mounts_changed();
    devices.remember(4, "/work/near", "/work/near/docs");
    EXPECT_GT(devices.epoch(), epoch);
    for (std::int64_t id = 1; id <= 3; ++id) EXPECT_EQ(devices.lane(id, FolderDevices::Folder::docs), "fs:8:1") << id;
}

// While the map follows the mounts, a second without a mark costs nothing:
// no product's links are followed until a lane of it is asked for, and then
// only that product's.
TEST(MountTables, AtRestTheWatchFollowsOnlyTheLinksOfTheProductsAskedFor) {
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::map<std::string, int> looked;  // readlink calls by product folder
    const std::string mountinfo = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
    FolderDevices devices([&] { return MountTable::parse(mountinfo); },
                          [&](const std::filesystem::path& name) -> std::optional<std::string> {
                              std::lock_guard lock(mutex);
                              for (const char* product : {"/work/one", "/work/two"}) {
                                  if (name.string().starts_with(product)) ++looked[product];
                              }
                              return std::nullopt;
                          });
    devices.remember(1, "/work/one", "/work/one/docs");
    devices.remember(2, "/work/two", "/work/two/docs");
    const auto calls = [&](const char* product) {
        std::lock_guard lock(mutex);
        return looked[product];
    };
    // Remembering a product followed its links once.
    const int one_before = calls("/work/one");
    const int two_before = calls("/work/two");
    ASSERT_GT(two_before, 0);
    devices.follow_mounts(20ms, std::chrono::hours(1));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls("/work/one"), one_before) << "a product nobody asked for was looked at";
    EXPECT_EQ(calls("/work/two"), two_before) << "a product nobody asked for was looked at";
    EXPECT_EQ(devices.lane(1, FolderDevices::Folder::docs), "fs:8:1");
    EXPECT_TRUE(qorva::testing::wait_until([&] { return calls("/work/one") > one_before; }, 10s))
        << "the links of a product asked for were not followed";
    EXPECT_EQ(calls("/work/two"), two_before) << "a product nobody asked for was looked at";
}

}  // namespace
}  // namespace qorva
