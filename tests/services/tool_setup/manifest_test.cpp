/*
 * Checks the path from a tool manifest to an installed program: parsing the JSON, ordering
 * versions, choosing a package, and working out its install folder and download address. Small
 * JSON builders feed most tests, and the fetch test uses a local fake server whose answers are
 * steered by files in a temporary folder. Bad manifests, unsuitable packages and failed fetches
 * are expected to end in ToolFailure. The last test covers the progress record that an install
 * updates while it runs.
 */
#include "services/tool_setup/manifest.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_tools_cdn_client.hpp"
#include "services/tool_setup/install_progress.hpp"
#include "services/tool_setup/installer.hpp"
#include "tools_test_support.hpp"

namespace qorva {
namespace {

using testing::EnvGuard;
using testing::TempDir;
namespace fs = std::filesystem;

// Builds one package with all required members and an empty sha256. The extra text goes in raw
// before the closing brace, so it has to begin with a comma.
std::string package_json(const std::string& feature, const std::string& version, const std::string& extra = "") {
    return R"({"feature":")" + feature + R"(","version":")" + version +
           R"(","url":"https://cdn.example/x.zip","sha256":"")" + extra + "}";
}

// Joins the packages with commas and parses the result, so a malformed package shows up here as
// the parser's exception.
ToolManifest manifest_of(const std::vector<std::string>& packages) {
    std::string text = R"({"packages":[)";
    for (std::size_t i = 0; i < packages.size(); ++i) text += (i ? "," : "") + packages[i];
    return parse_tool_manifest(text + "]}");
}

TEST(ToolManifest, ReadsPackagesByTheRecordRules) {
    // No packages member and a null one both mean an empty list, and unknown members are ignored.
    EXPECT_TRUE(parse_tool_manifest("{}").packages.empty());
    EXPECT_TRUE(parse_tool_manifest(R"({"packages":null,"other":1})").packages.empty());
    const auto manifest = manifest_of({package_json("agent-qorva", "1.0.0",
                                                    R"(,"target":null,"protocolVersion":3,"nodeRange":">=22","x":1)")});
    ASSERT_EQ(manifest.packages.size(), 1u);
    const auto& package = manifest.packages[0];
    // An optional member given as null reads the same as one left out.
    EXPECT_FALSE(package.target.has_value());
    EXPECT_EQ(package.protocol_version, 3u);
    EXPECT_EQ(package.node_range, ">=22");
    // The checksum has to be present, but an empty one is accepted at this stage.
    EXPECT_EQ(package.sha256, "");

    // A repeated key is an error and not a case of the last one winning, and a negative
    // protocolVersion does not wrap round to a large number. Broken JSON also has to arrive as
    // ToolFailure, so callers need to catch only one type.
    for (const std::string bad : {
             R"({"packages":[{"feature":"node","version":"1","url":"u"}]})",                      // no sha256
             R"({"packages":[{"feature":"node","version":"1","url":"u","sha256":"","url":"v"}]})",  // twice
             R"({"packages":[{"feature":"node","version":1,"url":"u","sha256":""}]})",            // wrong type
             R"({"packages":[{"feature":"node","version":"1","url":"u","sha256":"","protocolVersion":-1}]})",
             R"({"packages":{}})", "[", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parse_tool_manifest(bad), ToolFailure);
    }
}

TEST(ToolManifest, VersionOrder) {
    struct Case {
        const char* a;
        const char* b;
        std::strong_ordering expected;
    };
    // Versions are compared number by number, so 22.12.0 is above 22.9.1 because 12 > 9. When one
    // list is the start of the other, the shorter is less. A suffix after a hyphen is dropped
    // before comparing, which makes 1.2.3-beta equal to 1.2.3. If either side does not parse, both
    // are compared as text: in "1..2" against "1.2" the third character decides, and '.' comes
    // before '2'.
    const Case cases[] = {
        {"22.12.0", "22.9.1", std::strong_ordering::greater},
        {"1.2", "1.2.0", std::strong_ordering::less},
        {"1.2.0-beta", "1.10", std::strong_ordering::less},
        {"1.2.3-beta", "1.2.3", std::strong_ordering::equal},
        {"22", "beta", std::strong_ordering::less},  // text order: '2' < 'b'
        {"1..2", "1.2", std::strong_ordering::less},  // unparsable: byte order
        {"1.", "1", std::strong_ordering::greater},
        {"", "0", std::strong_ordering::less},
        {"99999999999999999999", "1", std::strong_ordering::greater},  // overflow: text order
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compare_tool_versions(c.a, c.b), c.expected);
    }
    // Blanks are not trimmed here, so a leading one makes the text unparsable.
    EXPECT_FALSE(parse_version_numbers(" 1.2").has_value());
    EXPECT_EQ(parse_version_numbers("22.12.0-old"), (std::vector<std::uint64_t>{22, 12, 0}));
}

TEST(ToolManifest, SelectsTheHighestMatchingPackage) {
    const std::string key = browser_platform_key();
    // The rows differ in one respect each. Two packages share version 22.12.0, one naming the
    // machine by platform and one by target. The 30.0.0 package is for another platform, and the
    // 40.0.0 one is spelled "Node", which is a different feature.
    const auto manifest = manifest_of({
        package_json("node", "22.9.1", R"(,"platform":")" + key + R"(")"),
        package_json("node", "22.12.0", R"(,"platform":")" + key + R"(","entry":"first")"),
        package_json("node", "22.12.0", R"(,"target":")" + key + R"(","entry":"last")"),
        package_json("node", "30.0.0", R"(,"platform":"win-x64")"),
        package_json("Node", "40.0.0", R"(,"platform":")" + key + R"(")"),
        package_json("agent-qorva", "2.0.0", R"(,"platform":"anything")"),
        package_json("agent-qorva", "1.9.0"),
    });
    const auto& node = select_tool_package(manifest, "node");
    EXPECT_EQ(node.version, "22.12.0");
    // Among equal versions the later entry in the manifest wins.
    EXPECT_EQ(node.entry, "last");
    // This feature is not tied to a platform: the package marked "anything" is chosen for its
    // higher version.
    EXPECT_EQ(select_tool_package(manifest, "agent-qorva").version, "2.0.0");
    EXPECT_THROW(select_tool_package(manifest, "codex"), ToolFailure);
    EXPECT_THROW(select_tool_package(manifest, "chrome"), ToolFailure);
}

TEST(ToolManifest, InstallFoldersRefuseUnsafeVersions) {
    TempDir dir;
    const auto config = testing::tools_test_config(dir);
    ToolPackage package;
    package.version = "22.12.0";
    // Node is built per platform, so its folder has one more level for the platform key; the
    // runner's folder ends at the version.
    EXPECT_EQ(tool_install_dir(config, "node", package), config.workdir / "tools" / "node" / "22.12.0" / browser_platform_key());
    EXPECT_EQ(tool_install_dir(config, "agent-qorva", package), config.workdir / "tools" / "agent-qorva" / "22.12.0");
    // The version becomes a folder name. An empty one, "..", or one with a separator would move
    // the install to another folder, so it is refused before a path is built.
    for (const std::string bad : {"", ".", "..", "1/2", "1 2", "版本", "a\\b"}) {
        package.version = bad;
        EXPECT_THROW(tool_install_dir(config, "node", package), ToolFailure) << bad;
    }
    package.version = "1.0";
    // The version is fine this time; it is the tool that has no install folder here.
    EXPECT_THROW(tool_install_dir(config, "chrome", package), ToolFailure);
}

TEST(ToolManifest, ManifestAddressAndTrust) {
    TempDir dir;
    const auto config = testing::tools_test_config(dir, "https://cdn.example");
    {
        // A variable holding only blanks counts as not set, so the address falls back to the
        // configured base.
        EnvGuard blank("QORVA_TOOLS_MANIFEST_URL", "   ");
        EXPECT_EQ(tools_manifest_url(config), "https://cdn.example/tools/manifest.json");
    }
    {
        EnvGuard set("QORVA_TOOLS_MANIFEST_URL", " http://127.0.0.1:5/m.json ");
        EXPECT_EQ(tools_manifest_url(config), "http://127.0.0.1:5/m.json");
    }
    // Any host is accepted over https, with scheme and host in either case. Plain http is accepted
    // for the loopback names only.
    for (const std::string good : {"https://cdn.example/x", "http://127.0.0.1:80/x", "http://localhost/x",
                                   "http://[::1]:9/x", "HTTPS://CDN.EXAMPLE/x"}) {
        EXPECT_TRUE(is_trusted_tools_url(good)) << good;
    }
    for (const std::string bad : {"http://cdn.example/x", "http://127.0.0.1.evil.example/x", "ftp://127.0.0.1/x",
                                  "http://user@127.0.0.1/x", "file:///etc/passwd", "https://"}) {
        EXPECT_FALSE(is_trusted_tools_url(bad)) << bad;
    }
}

TEST(ToolManifest, DownloadAddressPrefersThePathBesideTheManifest) {
    ToolPackage package;
    package.url = "https://elsewhere.example/p.zip";
    package.path = "//tools/node/p.zip";
    // The ending /tools/manifest.json is taken off the manifest address and the package path put
    // in its place. Extra slashes on either side collapse to one.
    EXPECT_EQ(package_download_url(package, "https://cdn.example/tools/manifest.json"),
              "https://cdn.example/tools/node/p.zip");
    EXPECT_EQ(package_download_url(package, "https://cdn.example/tools//manifest.json"),
              "https://cdn.example/tools/node/p.zip");
    // This manifest does not lie under /tools/, so there is no base to join the path to, and the
    // package's own url is used.
    EXPECT_EQ(package_download_url(package, "https://cdn.example/manifest.json?v=1"), package.url);
    package.path.reset();
    EXPECT_EQ(package_download_url(package, "https://cdn.example/tools/manifest.json"), package.url);
}

TEST(ToolManifest, FetchSendsATimeStampAndRefusesErrorStatuses) {
    TempDir dir;
    testing::write_text_file(dir / "m.json", package_json("node", "1.0.0", R"(,"platform":"p")").insert(0, R"({"packages":[)") + "]}");
    testing::write_text_file(dir / "gone.json", "{}");
    // A file with the added ending .mode tells the fake server how to answer for its neighbour:
    // with a status, a stall or a redirect.
    testing::write_text_file(dir / "gone.json.mode", "404");
    testing::write_text_file(dir / "slow.json", "{}");
    testing::write_text_file(dir / "slow.json.mode", "stall");
    testing::write_text_file(dir / "away.json.mode", "redirect http://example.com/m.json");
    testing::write_text_file(dir / "away.json", "{}");
    testing::FakeToolsCdn cdn(dir.path());

    EXPECT_EQ(fetch_tool_manifest(cdn.url("/m.json"), std::chrono::seconds(10)).packages.size(), 1u);
    EXPECT_EQ(fetch_tool_manifest(cdn.url("/m.json?x=1"), std::chrono::seconds(10)).packages.size(), 1u);
    const auto seen = cdn.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].starts_with("/m.json?_qorva_ts=")) << seen[0];
    // An address that already has a query gets the time stamp added with "&", and its own
    // parameters stay in front.
    EXPECT_TRUE(seen[1].starts_with("/m.json?x=1&_qorva_ts=")) << seen[1];

    EXPECT_THROW(fetch_tool_manifest(cdn.url("/gone.json"), std::chrono::seconds(10)), ToolFailure);
    // The redirect is refused at its head, before any look-up of the other host.
    try {
        fetch_tool_manifest(cdn.url("/away.json"), std::chrono::seconds(10));
        ADD_FAILURE() << "redirect to plain http followed";
    } catch (const ToolFailure& error) {
        // The word "header" in the message ties the failure to the response head; a failed
        // connection to the other host would read differently.
        EXPECT_NE(std::string(error.what()).find("header"), std::string::npos) << error.what();
    }
    // Written after the server has started, because the target contains its address. A redirect to
    // the loopback address is followed, so the refusal above concerns the target and not redirects
    // as such.
    testing::write_text_file(dir / "near.json.mode", "redirect " + cdn.url("/m.json"));
    testing::write_text_file(dir / "near.json", "{}");
    EXPECT_EQ(fetch_tool_manifest(cdn.url("/near.json"), std::chrono::seconds(10)).packages.size(), 1u);
    // The server never completes this reply in time, so the half second limit has to end the
    // fetch.
    EXPECT_THROW(fetch_tool_manifest(cdn.url("/slow.json"), std::chrono::milliseconds(500)), ToolFailure);
    EXPECT_THROW(fetch_tool_manifest("http://cdn.example/m.json", std::chrono::seconds(10)), ToolFailure);
}

TEST(ToolManifest, ManagedNodeIsTheNewestVersionHoldingIt) {
    TempDir dir;
    const auto config = testing::tools_test_config(dir);
    const fs::path node = config.workdir / "tools" / "node";
    const std::string key = browser_platform_key();
    // The higher version has a folder but no program in it, as after an incomplete install, so the
    // search goes on to 22.9.0.
    fs::create_directories(node / "22.12.0" / key);  // no program
    testing::write_script(node / "22.9.0" / key / "bin" / "node", "exit 0\n");
    testing::write_script(node / "latest" / key / "bin" / "node", "exit 0\n");
    EXPECT_EQ(find_managed_node(config), node / "22.9.0" / key / "bin" / "node");
    fs::remove_all(node / "22.9.0");
    // What is left is the empty 22.12.0 and "latest". The latter does hold a program, but its name
    // is not a version, so it does not count.
    EXPECT_FALSE(find_managed_node(config).has_value());
}

TEST(InstallProgress, PercentAndPhases) {
    // A download fills the first 85 percent of the bar: 50 * 85 / 100 = 42.5, cut to 42. A total
    // of 0 gives 0 without a division, and more bytes than announced stop at 85.
    EXPECT_EQ(download_percent(50, 100), 42);
    EXPECT_EQ(download_percent(0, 0), 0);
    EXPECT_EQ(download_percent(500, 100), 85);
    EXPECT_EQ(download_percent(UINT64_MAX, UINT64_MAX), 1);  // the product saturates before the division
    InstallProgressStore store;
    // Setting a phase for a key without a record creates one, with both byte counts at zero.
    set_install_phase(store, "codex", "extracting", 88);
    auto record = read_install_progress(store, "codex");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->downloaded, 0u);
    report_download_progress(store, "codex", 30, 60);
    // A change of phase keeps the byte counts, so the finished record still shows 30 of 60.
    set_install_phase(store, "codex", "done", 100);
    record = read_install_progress(store, "codex");
    EXPECT_EQ(to_json(*record).dump(), R"({"key":"codex","phase":"done","downloaded":30,"total":60,"percent":100})");
    EXPECT_FALSE(read_install_progress(store, "Codex").has_value());
}

}  // namespace
}  // namespace qorva
