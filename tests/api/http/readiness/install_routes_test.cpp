/*
 * Drives the tool install route end to end: a test builds package archives and a manifest in a
 * temporary folder, a local download server hands them out, and the install is requested over the
 * route. InstallFixture ties this together through the environment variable
 * QORVA_TOOLS_MANIFEST_URL, so packages have to be built and published before an install can find
 * them. The tests then compare the answer, the progress route, the folders on disk, the server's
 * request list and, through ToolsLog, the logged text. Refused and failed installs are checked for
 * what they leave behind as closely as successful ones.
 */
#include <sys/stat.h>

#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "fakes/fake_tools_cdn_client.hpp"
#include "readiness_fixture.hpp"
#include "core/log.hpp"
#include "services/tool_setup/manifest.hpp"

namespace qorva {
namespace {

using testing::EnvGuard;
using testing::probe_record;
using testing::ToolsRouteFixture;
using testing::write_text_file;
using testing::write_tool_archive;
using nlohmann::json;
namespace fs = std::filesystem;

// Stands in for the real program: running it prints the line that the readiness entry must later
// report as its version.
const std::string kCodexScript = "#!/bin/sh\necho 'codex-cli 0.46.0'\n";

// A download server with a manifest beside the packages, and the route fixture pointed at it.
struct InstallFixture : ToolsRouteFixture {
    // Members are destroyed in reverse order, so the address guard goes first, then the server,
    // and the folder it serves from goes last.
    testing::TempDir cdn_root;
    std::unique_ptr<testing::FakeToolsCdn> cdn;
    std::unique_ptr<EnvGuard> manifest_url;
    std::string platform = browser_platform_key();

    // The guard comes after the server because the address is known only once the server exists.
    // No manifest is written here, so a test that never calls publish gets a 404 for it.
    InstallFixture() {
        fs::create_directories(cdn_root / "tools");
        cdn = std::make_unique<testing::FakeToolsCdn>(cdn_root.path());
        manifest_url = std::make_unique<EnvGuard>("QORVA_TOOLS_MANIFEST_URL", cdn->url("/tools/manifest.json"));
    }

    // Writes the package archive and answers its manifest entry.
    json package(const std::string& feature, const std::string& version, const std::string& file,
                 const std::vector<testing::ToolArchiveEntry>& entries, json extra = json::object()) {
        // The archive must be on disk before the entry is built, since the digest is computed from
        // the written file. A second call with the same file name replaces the archive behind an
        // earlier entry.
        write_tool_archive(cdn_root / "tools" / file, entries);
        json entry = {{"feature", feature},
                      {"version", version},
                      {"url", "https://unused.example/" + file},
                      {"path", "/tools/" + file},
                      {"sha256", testing::sha256_hex_of_file(cdn_root / "tools" / file)}};
        // The runner package is offered without a platform, and its install folder has no platform
        // level either.
        if (feature != "agent-qorva") entry["platform"] = platform;
        // Applied last, so extra can override a correct value, such as sha256 or version, as well
        // as add new keys.
        entry.update(extra);
        return entry;
    }

    void publish(const json& packages) { write_text_file(cdn_root / "tools" / "manifest.json", json{{"packages", packages}}.dump()); }

    // The modes are octal Unix modes with the file type included: 040755 is a folder and 0100755
    // an executable regular file. The program lies two folders deep, so the install has to search
    // for it below the version folder.
    json codex_package(json extra = json::object()) {
        return package("codex", "0.46.0", "codex.zip",
                       {{"codex-linux/", "", 040755}, {"codex-linux/bin/codex", kCodexScript, 0100755}}, std::move(extra));
    }

    HttpResponse install(const std::string& key) const { return client->send_json("POST", "/settings/readiness/install", {{"key", key}}); }
    // Takes the raw query so that tests can send percent-encoded keys. An unknown key still
    // answers 200, with a null body, so a request expected to fail must go through the client
    // directly.
    json progress(const std::string& query) const {
        const auto response = client->send("GET", "/settings/readiness/install/progress?" + query);
        EXPECT_EQ(response.status, 200) << response.body;
        return testing::RouteClient::body_of(response);
    }
    // Lists what remains in the working folder's tmp. With the error code overload a missing
    // folder yields an empty list instead of an exception, so "never created" and "cleaned up"
    // both count as nothing left.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(config().workdir / "tmp", ec)) names.push_back(entry.path().filename());
        return names;
    }
};

TEST(InstallRoute, BrowserKeyItselfIsNotAnInstallName) {
    InstallFixture fixture;
    for (const std::string key : {"chrome-for-testing", "", "  "}) {
        const auto response = fixture.install(key);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.body, R"({"code":"dependency.installUnsupported","message":"Dependency install unsupported."})");
    }
    // The key is refused before any download traffic: not even the manifest is asked for.
    EXPECT_TRUE(fixture.cdn->requests().empty());
    EXPECT_EQ(fixture.progress("key=chrome-for-testing"), nullptr);
}

TEST(InstallRoute, InstallsCodexFromTheLoopbackManifest) {
    InstallFixture fixture;
    fixture.publish(json::array({fixture.codex_package({{"protocolVersion", 3}})}));
    // Two earlier states are planted: an older version that must disappear, and a folder of the
    // same version whose extra file must not survive the install.
    const fs::path old_version = fixture.tools() / "codex" / "0.40.0" / fixture.platform;
    write_text_file(old_version / "codex", "old");
    const fs::path install_dir = fixture.tools() / "codex" / "0.46.0" / fixture.platform;
    write_text_file(install_dir / "stale.txt", "replaced as a whole");

    // The spaces around the key are deliberate; the route trims them and installs codex.
    const auto response = fixture.install(" codex ");
    ASSERT_EQ(response.status, 200) << response.body;
    const auto codex = ToolsRouteFixture::entry(testing::RouteClient::body_of(response), "codex");
    const fs::path program = install_dir / "codex-linux" / "bin" / "codex";
    EXPECT_EQ(codex["available"], true);
    EXPECT_EQ(codex["path"], program.string());
    EXPECT_EQ(codex["version"], "codex-cli 0.46.0");

    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    EXPECT_NE(info.st_mode & S_IXUSR, 0u);
    EXPECT_FALSE(fs::exists(install_dir / "stale.txt"));
    // The parent is the 0.40.0 folder itself, so the whole old version has to be gone, not just
    // its platform folder.
    EXPECT_FALSE(fs::exists(old_version.parent_path()));
    EXPECT_TRUE(fixture.leftovers().empty());

    const std::string record = testing::read_text_file(install_dir / ".qorva-tool.json");
    // The search text is 15 characters long, so at points to the first digit, and the number ends
    // at the next comma. The time differs on every run, so it is cut out here and put back into
    // the expected text.
    const auto at = record.find("\"installedAt\": ") + 15;
    const auto installed_at = record.substr(at, record.find(',', at) - at);
    // Compares the exact text: keys in alphabetical order, two-space indent, and null for values
    // the manifest entry did not give. protocolVersion is 3 because the package entry set it.
    EXPECT_EQ(record, "{\n"
                      "  \"agentDevice\": null,\n"
                      "  \"feature\": \"codex\",\n"
                      "  \"installedAt\": " + installed_at + ",\n"
                      "  \"nodeRange\": null,\n"
                      "  \"platform\": \"" + fixture.platform + "\",\n"
                      "  \"playwrightCore\": null,\n"
                      "  \"protocolVersion\": 3,\n"
                      "  \"sha256\": \"" + testing::sha256_hex_of_file(fixture.cdn_root / "tools" / "codex.zip") + "\",\n"
                      "  \"target\": null,\n"
                      "  \"version\": \"0.46.0\"\n"
                      "}");
    EXPECT_GT(std::stoll(installed_at), 1'600'000'000);

    const auto size = fs::file_size(fixture.cdn_root / "tools" / "codex.zip");
    const json done = {{"key", "codex"}, {"phase", "done"}, {"downloaded", size}, {"total", size}, {"percent", 100}};
    EXPECT_EQ(fixture.progress("key=codex"), done);
    // %20 decodes to a space, so this key is trimmed just as the install key is.
    EXPECT_EQ(fixture.progress("key=%20codex%20"), done);
    EXPECT_EQ(fixture.progress("key=never"), nullptr);
    EXPECT_EQ(fixture.client->send("GET", "/settings/readiness/install/progress").status, 400);

    // The same version again replaces the folder and starts its progress over.
    ASSERT_EQ(fixture.install("codex").status, 200);
    EXPECT_EQ(fixture.progress("key=codex")["phase"], "done");
}

TEST(InstallRoute, RefusedPackagesLeaveNothingBehind) {
    struct Case {
        const char* name;
        // Runs inside the loop because the archive has to be written into the folder of that
        // case's own fixture.
        std::function<json(InstallFixture&)> package;
        bool progress_written;  // a failure after the download began writes "failed"
        const char* code;       // the answer names the cause
    };
    // The malformed digest is one space plus 63 letters, 64 characters in all, so a check of
    // length alone would let it through. The first three cases are refused from the manifest
    // entry, before a download starts; the others fail during or after it.
    const Case cases[] = {
        {"empty digest", [](InstallFixture& f) { return f.codex_package({{"sha256", ""}}); }, false, "dependency.packageUntrusted"},
        {"malformed digest", [](InstallFixture& f) { return f.codex_package({{"sha256", " " + std::string(63, 'a')}}); }, false, "dependency.packageUntrusted"},
        {"remote http address",
         [](InstallFixture& f) {
             auto p = f.codex_package({{"url", "http://cdn.example/codex.zip"}});
             // Without path, the plain http address is the one left to download from.
             p.erase("path");
             return p;
         },
         false, "dependency.packageUntrusted"},
        {"wrong digest", [](InstallFixture& f) { return f.codex_package({{"sha256", std::string(64, 'a')}}); }, true, "dependency.packageDigestMismatch"},
        {"entry climbing out",
         [](InstallFixture& f) {
             // If the second entry were followed literally, it would land outside the folder being
             // unpacked.
             return f.package("codex", "0.46.0", "codex.zip", {{"bin/codex", kCodexScript, 0100755}, {"../evil", "x"}});
         },
         true, "dependency.installFailed"},
        {"no program inside",
         [](InstallFixture& f) { return f.package("codex", "0.46.0", "codex.zip", {{"readme.txt", "x"}}); }, true, "dependency.installFailed"},
        {"program that does not run",
         [](InstallFixture& f) { return f.package("codex", "0.46.0", "codex.zip", {{"codex", "#!/bin/sh\nexit 3\n", 0100755}}); },
         true, "dependency.installFailed"},
        {"missing package",
         [](InstallFixture& f) {
             auto p = f.codex_package();
             // Removed only after package has computed the digest, so the manifest entry stays
             // valid and the download is what fails.
             fs::remove(f.cdn_root / "tools" / "codex.zip");
             return p;
         },
         true, "dependency.downloadFailed"},
        {"short body",
         [](InstallFixture& f) {
             auto p = f.codex_package();
             // The .mode file beside an archive tells the fake server how to answer for it.
             write_text_file(f.cdn_root / "tools" / "codex.zip.mode", "short");
             return p;
         },
         true, "dependency.downloadFailed"},
        {"announced over 1 GiB",
         [](InstallFixture& f) {
             auto p = f.codex_package();
             write_text_file(f.cdn_root / "tools" / "codex.zip.mode", "huge");
             return p;
         },
         true, "dependency.downloadFailed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture fixture;
        fixture.publish(json::array({c.package(fixture)}));
        const auto response = fixture.install("codex");
        EXPECT_EQ(response.status, 502);
        EXPECT_EQ(json::parse(response.body)["code"], c.code) << response.body;
        // The tool's own folder must be missing too, so a refusal may not leave empty parent
        // folders behind.
        EXPECT_FALSE(fs::exists(fixture.tools() / "codex"));
        EXPECT_TRUE(fixture.leftovers().empty());
        EXPECT_FALSE(fs::exists(fixture.config().workdir / "evil"));
        const auto progress = fixture.progress("key=codex");
        if (c.progress_written) {
            EXPECT_EQ(progress["phase"], "failed");
            EXPECT_EQ(progress["percent"], 0);
        } else {
            // Null means that no progress was ever recorded for the key, as opposed to a recorded
            // failure.
            EXPECT_EQ(progress, nullptr);
        }
    }
}

// The warnings of the tools services, as the log would show them.
class ToolsLog {
public:
    // Keeps the last 16 messages. The pattern %v drops time, level and logger name, leaving the
    // bare message text to search in.
    ToolsLog() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16)) {
        sink_->set_pattern("%v");
        logger("qorva::services::tools")->sinks().push_back(sink_);
    }
    // The logger holds its own reference to the sink, so without this removal the sink would stay
    // attached and go on collecting after the test case.
    ~ToolsLog() { std::erase(logger("qorva::services::tools")->sinks(), sink_); }
    std::string text() const {
        std::string all;
        for (const auto& line : sink_->last_formatted()) all += line;
        return all;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

TEST(InstallRoute, AFailureSaysWhyInTheAnswerAndTheLog) {
    struct Case {
        const char* name;
        std::function<void(InstallFixture&)> arrange;
        const char* code;
        const char* logged;
    };
    const Case cases[] = {
        {"placeholder tools address",
         [](InstallFixture& f) {
             // Without the reset, make_unique would set the new address first, and destroying the
             // old guard during the assignment would then overwrite it.
             f.manifest_url.reset();  // restores the address first, so the new guard restores that one
             f.manifest_url =
                 std::make_unique<EnvGuard>("QORVA_TOOLS_MANIFEST_URL", "http://cdn.qorva.local/tools/manifest.json?sig=s3cret");
         },
         "dependency.toolsSourceUnavailable",
         "tool=codex code=dependency.toolsSourceUnavailable cause=the tools manifest address "
         "http://cdn.qorva.local/tools/manifest.json is neither https nor loopback"},
        {"no manifest there", [](InstallFixture&) {}, "dependency.toolsSourceUnavailable",
         "could not be read: manifest answer status 404"},
        {"no package for this tool",
         [](InstallFixture& f) {
             // The manifest is valid but lists another tool, which separates "nothing offered"
             // from "source unreachable".
             f.publish(json::array({f.package("agent-qorva", "1.4.0", "runner.zip", {{"runner.js", "// runner"}})}));
         },
         "dependency.packageUnavailable", "offers no codex package for this machine"},
        {"unsafe version text",
         [](InstallFixture& f) { f.publish(json::array({f.codex_package({{"version", "../0.46.0"}})})); },
         "dependency.packageUntrusted", "version text is not a safe folder name"},
        {"wrong digest",
         [](InstallFixture& f) { f.publish(json::array({f.codex_package({{"sha256", std::string(64, 'a')}})})); },
         "dependency.packageDigestMismatch", "the manifest says aaaa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture fixture;
        c.arrange(fixture);
        // Created after arrange and destroyed before the fixture, so it covers the install request
        // and not the setup.
        const ToolsLog log;
        const auto response = fixture.install("codex");
        EXPECT_EQ(response.status, 502);
        EXPECT_EQ(json::parse(response.body)["code"], c.code) << response.body;
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        // The signature in the first case's query must not reach the log; the expected message
        // shows the address cut off before the question mark.
        EXPECT_EQ(log.text().find("s3cret"), std::string::npos) << log.text();
    }
}

TEST(InstallRoute, AFailedReinstallKeepsTheWorkingVersion) {
    InstallFixture fixture;
    fixture.publish(json::array({fixture.codex_package()}));
    ASSERT_EQ(fixture.install("codex").status, 200);
    // Same version and file name, with a matching digest, so the download passes and the failure
    // comes from running the program. Both installs target the same folder, so the new copy must
    // prove itself before it replaces the working one.
    fixture.publish(json::array({fixture.package("codex", "0.46.0", "codex.zip", {{"codex", "#!/bin/sh\nexit 3\n", 0100755}})}));
    EXPECT_EQ(fixture.install("codex").status, 502);
    const auto codex = ToolsRouteFixture::entry(fixture.readiness(), "codex");
    EXPECT_EQ(codex["available"], true);
    EXPECT_EQ(codex["version"], "codex-cli 0.46.0");
    EXPECT_TRUE(fixture.leftovers().empty());
}

TEST(InstallRoute, TwoInstallsOfOneToolShareOneDownload) {
    InstallFixture fixture;
    fixture.publish(json::array({fixture.codex_package()}));
    // Slows the package answer so that the second request arrives while the first download is
    // still running. One after the other, the two installs would each fetch the package.
    write_text_file(fixture.cdn_root / "tools" / "codex.zip.mode", "delay");
    int first = 0;
    std::thread other([&] { first = fixture.install("codex").status; });
    const int second = fixture.install("codex").status;
    // The join must come before first is read, since the other thread writes it.
    other.join();
    EXPECT_EQ(first, 200);
    EXPECT_EQ(second, 200);
    const auto requests = fixture.cdn->requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/tools/codex.zip"), 1);
    EXPECT_TRUE(fixture.leftovers().empty());
}

TEST(InstallRoute, RunnerBringsAManagedNodeWhenNoneFits) {
    InstallFixture fixture;
    // Answers --version with a plain version and any other call with the probe record. The record
    // sits in single quotes in the shell script, so it must not contain one itself.
    const std::string node_script = "#!/bin/sh\nif [ \"$1\" = --version ]; then echo v22.12.0; exit 0; fi\nprintf '%s\\n' '" +
                                    probe_record() + "'\n";
    fixture.publish(json::array({
        fixture.package("agent-qorva", "1.4.0", "runner.zip",
                        {{"runner.js", "// runner"}, {"package.json", R"({"version":"1.4.0"})"}},
                        {{"entry", "runner.js"}}),
        fixture.package("node", "22.12.0", "node.zip", {{"bin/node", node_script, 0100755}}),
    }));
    const fs::path old_runner = fixture.tools() / "agent-qorva" / "1.0.0";
    testing::write_runner(old_runner);

    // The request says agent-runner while the readiness entry is named agent-qorva. Progress is
    // stored under the name that was asked for, as the two progress checks in this test show.
    const auto response = fixture.install("agent-runner");
    ASSERT_EQ(response.status, 200) << response.body;
    const auto runner = ToolsRouteFixture::entry(testing::RouteClient::body_of(response), "agent-qorva");
    EXPECT_EQ(runner["available"], true);
    // 托管 means "managed": the runner is using the Node just installed below the tools folder.
    EXPECT_EQ(runner["detail"], "Node v22.12.0（托管，linux x64，ABI 127），协议版本 1");
    EXPECT_EQ(runner["installRecommended"], false);
    EXPECT_TRUE(fs::is_regular_file(fixture.tools() / "node" / "22.12.0" / fixture.platform / "bin" / "node"));
    EXPECT_FALSE(fs::exists(old_runner));
    const auto progress = fixture.progress("key=agent-runner");
    EXPECT_EQ(progress["phase"], "done");
    // Two packages were fetched under one key. The count matches the Node archive alone, so
    // progress starts over for the second download instead of adding up.
    EXPECT_EQ(progress["downloaded"], fs::file_size(fixture.cdn_root / "tools" / "node.zip"));

    // A Node named by the environment that does not fit: refused, no Node download.
    EnvGuard node("QORVA_NODE_BIN", testing::write_fake_node(fixture.dir / "old-node", probe_record("v18.0.0")).string());
    const auto before = fixture.cdn->requests().size();
    EXPECT_EQ(fixture.install("agent-qorva").status, 502);
    const auto requests = fixture.cdn->requests();
    // Stops the test on a mismatch; a Node download would show up here as a third request.
    ASSERT_EQ(requests.size(), before + 2);  // the manifest and the runner only
    EXPECT_EQ(requests.back(), "/tools/runner.zip");
    // The phase follows the download, and the runner archive arrived completely, so it reads done
    // although the install answered 502.
    EXPECT_EQ(fixture.progress("key=agent-qorva")["phase"], "done");
}

}  // namespace
}  // namespace qorva
