// Install packages through the real request pipeline on a real database and
// data root: APK, IPA and HAP uploads with their identifiers, the staging
// folder's life, the refusals, and the list, selection and deletion.
#include <plist/plist.h>

#include <gtest/gtest.h>

#include "api/http/packages.hpp"
#include "db/project_package.hpp"
#include "db/row.hpp"
#include "support/route_client.hpp"
#include "services/products/product_test_support.hpp"
#include "services/projects/project_fixture.hpp"
#include "formats/android_manifest_fixture.hpp"
#include "project_folder/evidence_files.hpp"
#include "formats/zip_fixture.hpp"
#include "support/multipart_form.hpp"

namespace qorva {
namespace {

namespace fs = std::filesystem;
using qorva::testing::multipart_form;
using nlohmann::json;
using testing::RouteClient;
using testing::expect_error;
using testing::ZipEntry;

const std::string kBoundary = "----qorvaBoundary7MA4YWxk";

std::string info_plist(const std::string& identifier, bool binary) {
    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string(identifier.c_str()));
    char* data = nullptr;
    uint32_t length = 0;
    if (binary) {
        plist_to_bin(dict, &data, &length);
    } else {
        plist_to_xml(dict, &data, &length);
    }
    std::string out(data, length);
    free(data);
    plist_free(dict);
    return out;
}

class PackagesTest : public ::testing::Test {
protected:
    static RouteTable routes() {
        RouteTable table;
        register_packages_routes(table);
        return table;
    }
    std::string zip(const std::vector<ZipEntry>& entries) const {
        const auto path = dir / "fixture.zip";
        testing::write_zip(path, entries);
        return testing::read_text_file(path);
    }
    std::int64_t product(const std::string& type) const {
        return testing::insert_product(state, {.name = "App" + type, .project_type = type});
    }
    HttpResponse upload(std::int64_t id, const std::string& body,
                        const std::string& type = "multipart/form-data; boundary=" + kBoundary) const {
        return client.send("POST", "/products/" + std::to_string(id) + "/packages", body, type);
    }
    json uploaded(std::int64_t id, const std::string& file_name, const std::string& data) const {
        const auto response = upload(id, multipart_form(kBoundary, {{"note", std::nullopt, "first"}, {"file", file_name, data}}));
        EXPECT_EQ(response.status, 200) << response.body;
        return RouteClient::body_of(response);
    }
    std::vector<std::string> package_folder_entries(std::int64_t id) const {
        std::vector<std::string> names;
        const auto folder = state.data_root / std::to_string(id) / "packages";
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testing::TempDir dir;
    AppState state = testing::test_app_state(dir);
    RouteClient client{state, routes()};
};

TEST_F(PackagesTest, ApkUploadStoresThePackageWithItsIdentifier) {
    const auto id = product("android");
    const std::string apk = zip({{"AndroidManifest.xml", testing::manifest_with_package("com.shop.android")},
                                 {"classes.dex", "dex"}});
    const auto view = uploaded(id, "builds/release/My App.APK", apk);
    EXPECT_EQ(view.size(), 11u);
    EXPECT_EQ(view["platform"], "android");
    EXPECT_EQ(view["appId"], "com.shop.android");
    EXPECT_EQ(view["originalFileName"], "My App.APK");
    const std::string stored = view["fileName"];
    EXPECT_TRUE(stored.starts_with("My App-") && stored.ends_with(".APK")) << stored;
    EXPECT_EQ(stored.size(), std::string("My App-20260101-120000-000.APK").size());
    EXPECT_EQ(view["sizeBytes"], apk.size());
    EXPECT_EQ(view["sha256"], sha256_hex(apk));
    EXPECT_EQ(view["lastSelected"], true);
    const auto package_id = view["id"].get<std::int64_t>();
    const std::string install = view["installPath"];
    EXPECT_EQ(install, (state.data_root / (std::to_string(id) + "/packages/" + std::to_string(package_id) + "/" + stored)).string());
    EXPECT_EQ(testing::read_text_file(install), apk);
    EXPECT_EQ(package_folder_entries(id), std::vector<std::string>{std::to_string(package_id)});
}

TEST_F(PackagesTest, IpaAndHapUploadsGiveTheirPlatformsAndIdentifiers) {
    const auto ios = product("ios");
    const auto ipa = uploaded(ios, "Demo.ipa",
                              zip({{"Payload/Demo.app/Info.plist", info_plist("com.shop.ios", true)},
                                   {"Payload/Demo.app/Demo", "binary"}}));
    EXPECT_EQ(ipa["platform"], "ios");
    EXPECT_EQ(ipa["appId"], "com.shop.ios");
    EXPECT_TRUE(ipa["installPath"].get<std::string>().ends_with("/extracted/Payload/Demo.app")) << ipa["installPath"];
    EXPECT_TRUE(fs::is_regular_file(ipa["installPath"].get<std::string>() + "/Demo"));
    // A zipped app folder with an XML property list is an iOS package too.
    const auto plain = uploaded(ios, "app.zip", zip({{"Plain.app/Info.plist", info_plist("com.plain", false)}}));
    EXPECT_EQ(plain["appId"], "com.plain");

    const auto harmony = product("harmony");
    const auto hap = uploaded(harmony, "entry.hap", zip({{"module.json", R"({"app":{"bundleName":"com.shop.hm"}})"}}));
    EXPECT_EQ(hap["platform"], "harmonyos");
    EXPECT_EQ(hap["appId"], "com.shop.hm");
}

TEST_F(PackagesTest, UnsafeIpaEntryWritesNothingOutsideAndLeavesNoStaging) {
    const auto ios = product("ios");
    const auto response = upload(ios, multipart_form(kBoundary, {{"file", "evil.ipa",
                                             zip({{"Payload/Demo.app/Info.plist", info_plist("x", false)},
                                                  {"../../escaped.txt", "owned"}})}}));
    expect_error(response, 400, "package.unsafePath");
    EXPECT_TRUE(package_folder_entries(ios).empty());
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().filename(), "escaped.txt") << entry.path();
    }
    auto connection = state.db->acquire();
    EXPECT_TRUE(db::select_rows<db::ProjectPackageRow>(*connection).empty());
}

TEST_F(PackagesTest, UploadRefusals) {
    const auto android = product("android");
    const std::string apk = zip({{"AndroidManifest.xml", "not binary xml"}});
    expect_error(upload(product("web"), multipart_form(kBoundary, {})), 400, "package.webUnsupported");
    expect_error(upload(424242, multipart_form(kBoundary, {})), 404, "product.notFound");
    expect_error(upload(android, multipart_form(kBoundary, {{"note", std::nullopt, "only a note"}})), 400, "package.fileMissing");
    expect_error(upload(android, multipart_form(kBoundary, {{"file", std::nullopt, apk}})), 400, "package.invalidType", "file");
    expect_error(upload(android, multipart_form(kBoundary, {{"file", "app.hap", apk}})), 400, "package.invalidType", "file");
    expect_error(upload(android, multipart_form(kBoundary, {{"file", "dir/..", apk}})), 400, "package.invalidFileName");
    expect_error(upload(android, multipart_form(kBoundary, {{"file", "app.apk", ""}})), 400, "package.empty");
    expect_error(upload(android, multipart_form(kBoundary, {{"file", "app.apk", "PK\x03"}})), 400, "package.invalidArchive");
    expect_error(upload(android, "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"file\"; "
                                 "filename=\"a.apk\"\r\n\r\nPK\x03\x04 no end"),
                 400, "package.multipartInvalid");
    EXPECT_EQ(upload(android, multipart_form(kBoundary, {}), "application/json").status, 400);
    EXPECT_TRUE(package_folder_entries(android).empty());

    // The empty archive passes the signature check; its manifest is missing, so no identifier.
    const auto empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
    const auto stored = uploaded(android, "ab:c.apk", empty_zip);
    EXPECT_EQ(stored["originalFileName"], "ab_c.apk");
    EXPECT_EQ(stored["appId"], nullptr);
    const auto unidentified = uploaded(android, "x.apk", apk);
    EXPECT_EQ(unidentified["appId"], nullptr);
}

TEST_F(PackagesTest, ListSelectionAndDeletion) {
    const auto android = product("android");
    const std::string path = "/products/" + std::to_string(android) + "/packages";
    EXPECT_EQ(RouteClient::body_of(client.send("GET", path)), json::parse(R"({"items":[],"lastPackageId":null})"));
    const std::string apk = zip({{"AndroidManifest.xml", testing::manifest_with_package("com.a")}});
    const auto first = uploaded(android, "a.apk", apk)["id"].get<std::int64_t>();
    const auto second = uploaded(android, "b.apk", apk)["id"].get<std::int64_t>();
    testing::execute_sql(state, "UPDATE project_package SET created_at = '2026-01-01T00:00:00.000Z', app_id = NULL");

    auto list = RouteClient::body_of(client.send("GET", path));
    ASSERT_EQ(list["items"].size(), 2u);
    EXPECT_EQ(list["items"][0]["id"], second);  // same time: the higher id first
    EXPECT_EQ(list["items"][0]["lastSelected"], true);
    EXPECT_EQ(list["items"][1]["lastSelected"], false);
    EXPECT_EQ(list["lastPackageId"], second);
    // Identifiers missing from the rows are read again and kept.
    EXPECT_EQ(list["items"][1]["appId"], "com.a");
    {
        auto connection = state.db->acquire();
        EXPECT_EQ(db::find_row<db::ProjectPackageRow>(*connection, first)->app_id, "com.a");
    }

    const auto selected = client.send("PUT", path + "/" + std::to_string(first));
    ASSERT_EQ(selected.status, 200) << selected.body;
    EXPECT_EQ(RouteClient::body_of(selected)["lastSelected"], true);
    testing::execute_sql(state, "UPDATE project SET project_type = 'ios' WHERE id = ?", {android});
    expect_error(client.send("PUT", path + "/" + std::to_string(second)), 400, "package.platformMismatch");
    testing::execute_sql(state, "UPDATE project SET project_type = 'android' WHERE id = ?", {android});

    EXPECT_EQ(client.send("DELETE", path + "/" + std::to_string(second)).status, 204);
    EXPECT_EQ(RouteClient::body_of(client.send("GET", path))["lastPackageId"], first);
    EXPECT_EQ(client.send("DELETE", path + "/" + std::to_string(first)).status, 204);
    EXPECT_EQ(RouteClient::body_of(client.send("GET", path))["lastPackageId"], nullptr);
    expect_error(client.send("DELETE", path + "/" + std::to_string(first)), 404, "package.notFound");
    const auto other = product("android");
    expect_error(client.send("PUT", "/products/" + std::to_string(other) + "/packages/" + std::to_string(first)), 404,
                 "package.notFound");
    // The files stay on disk after deletion.
    EXPECT_EQ(package_folder_entries(android).size(), 2u);
}

}  // namespace
}  // namespace qorva
