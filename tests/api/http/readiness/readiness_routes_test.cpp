/*
 * Asks the readiness route for its report and compares single dependency entries with what each
 * test has placed on disk and in the environment. Fake tools are small scripts in the fixture's
 * `bin` folder, in its managed tools folder or behind an environment variable, and a local
 * manifest server supplies the newest versions. Scripts, variables and the manifest must be in
 * place before `readiness()` is called, because that call sends the request. Two tests change a
 * script and ask again, so they also require that no earlier probe result is reused.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "fakes/fake_tools_cdn_client.hpp"
#include "readiness_fixture.hpp"
#include "services/tool_setup/manifest.hpp"

namespace qorva {
namespace {

using testing::EnvGuard;
using testing::probe_record;
using testing::ToolsRouteFixture;
using testing::write_fake_node;
using testing::write_runner;
using testing::write_script;
using nlohmann::json;
namespace fs = std::filesystem;

TEST(ReadinessRoute, MachineWithoutTools) {
    ToolsRouteFixture fixture;
    const auto report = fixture.readiness();
    EXPECT_EQ(report["ready"], false);
    EXPECT_EQ(report["modelConfigured"], false);  // the seeded default model has no key
    std::vector<std::string> keys;
    for (const auto& item : report["dependencies"]) keys.push_back(item["key"]);
    // Comparing whole vectors fixes the order of the entries as well as their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"codex", "agent-qorva", "chrome", "android", "ios", "harmony"}));

    const auto codex = ToolsRouteFixture::entry(report, "codex");
    EXPECT_EQ(codex["available"], false);
    EXPECT_EQ(codex["detail"], "未找到智能体可执行文件");
    EXPECT_EQ(codex["path"], nullptr);
    const auto runner = ToolsRouteFixture::entry(report, "agent-qorva");
    EXPECT_EQ(runner["available"], false);
    EXPECT_EQ(runner["detail"], "未找到执行代理");
    EXPECT_EQ(runner["installRecommended"], false);
    EXPECT_EQ(ToolsRouteFixture::entry(report, "android")["detail"], "未找到 adb");
    EXPECT_EQ(ToolsRouteFixture::entry(report, "harmony")["detail"], "未找到 hdc");
    // The whole object is compared, so a field added to or dropped from an entry fails here. The
    // expected text names Linux, so the test holds only on that system.
    EXPECT_EQ(ToolsRouteFixture::entry(report, "ios"),
              json::parse(R"({"key":"ios","name":"iOS 模拟器","required":false,"available":false,"outdated":false,
                  "installRecommended":false,"unsupported":true,
                  "detail":"当前系统是 Linux，只有 Mac 操作系统可以部署 iOS 模拟器。","version":null,"path":null,
                  "remediation":"请改用 macOS 部署 iOS 模拟器。",
                  "detailI18n":{"code":"readiness.detail.ios.unsupported","params":{"system":"Linux"}},
                  "remediationI18n":{"code":"readiness.remedy.ios.unsupported"}})"));

    // Every text also goes by its code, which the interface words in its own language.
    const std::vector<std::tuple<std::string, std::string, std::string>> codes = {
        {"codex", "readiness.detail.codex.missing", "readiness.remedy.codex"},
        {"agent-qorva", "readiness.detail.agent-qorva.missing", "readiness.remedy.agent-qorva.missing"},
        {"android", "readiness.detail.android.missing", "readiness.remedy.android"},
        {"harmony", "readiness.detail.harmony.missing", "readiness.remedy.harmony"},
    };
    for (const auto& [key, detail, remedy] : codes) {
        const auto item = ToolsRouteFixture::entry(report, key);
        // Equality of the whole object also proves that these codes carry no `params`: a missing
        // tool has no values to put into its text.
        EXPECT_EQ(item["detailI18n"], json({{"code", detail}})) << key;
        EXPECT_EQ(item["remediationI18n"], json({{"code", remedy}})) << key;
    }
    // The browser may be on this machine: its code follows what was found.
    const auto chrome = ToolsRouteFixture::entry(report, "chrome");
    EXPECT_EQ(chrome["detailI18n"]["code"],
              chrome["available"] == true ? "readiness.detail.chrome.found" : "readiness.detail.chrome.missing");
}

TEST(ReadinessRoute, RunnerWithACompatibleOrAnIncompatibleNode) {
    ToolsRouteFixture fixture;
    const auto root = write_runner(fixture.dir / "runner");
    // These guards replace the unset values of the fixture. Being declared later, they are
    // destroyed before the fixture and its own guards.
    EnvGuard runner_root("QORVA_AGENT_QORVA_ROOT", root.string());
    EnvGuard node("QORVA_NODE_BIN", write_fake_node(fixture.dir / "node", probe_record()).string());
    auto runner = ToolsRouteFixture::entry(fixture.readiness(), "agent-qorva");
    EXPECT_EQ(runner["available"], true);
    EXPECT_EQ(runner["detail"], "Node v22.12.0（环境变量，linux x64，ABI 127），协议版本 1");
    // The parameters are the same values as in the text above, all as strings: ABI 127 arrives as
    // "127" and protocol 1 as "1". The source is a code, `env`, where the text has words.
    EXPECT_EQ(runner["detailI18n"], json::parse(R"({"code":"readiness.detail.agent-qorva.runtime","params":{
        "abi":"127","arch":"x64","node":"22.12.0","platform":"linux","protocol":"1","source":"env"}})"));
    EXPECT_EQ(runner["remediationI18n"]["code"], "readiness.remedy.agent-qorva.runtime");
    EXPECT_EQ(runner["version"], "1.4.0");
    EXPECT_EQ(runner["path"], root.string());
    EXPECT_EQ(runner["installRecommended"], true);  // outside the managed tools folder

    // Same path, same Node version, but the second probe value is now 2. The variable still points
    // at this script, so the changed answer can come only from running it again.
    write_fake_node(fixture.dir / "node", probe_record("v22.12.0", 2));
    runner = ToolsRouteFixture::entry(fixture.readiness(), "agent-qorva");
    EXPECT_EQ(runner["available"], false);
    EXPECT_EQ(runner["detail"], "已找到执行代理，但本机 Node 不兼容或模块探测未通过，可自动从在线工具源安装 Node");
    EXPECT_EQ(runner["remediation"], "执行代理已找到，但运行环境不可用；可重新安装执行代理修复");
    EXPECT_EQ(runner["detailI18n"], json({{"code", "readiness.detail.agent-qorva.noRuntime"}}));
    // The path stays although the runner is unavailable: this is how a runner without a fitting
    // Node differs from a missing one, whose path is not the problem.
    EXPECT_EQ(runner["path"], root.string());
    EXPECT_EQ(runner["installRecommended"], false);
}

TEST(ReadinessRoute, ToolsOnPathAndOutdatedManagedOnes) {
    ToolsRouteFixture fixture;
    const fs::path bin = fixture.dir / "bin";
    // Each script writes its arguments to a file beside itself before it answers, so the test can
    // later check how the tool was called.
    write_script(bin / "adb", "echo \"$@\" > \"$0.args\"; echo 'Android Debug Bridge version 1.0.41'\n");
    write_script(bin / "hdc", "echo \"$@\" > \"$0.args\"; echo 'Ver: 3.1.0a'\n");
    const fs::path managed_codex =
        write_script(fixture.tools() / "codex" / "0.40.0" / browser_platform_key() / "bin" / "codex",
                     "echo 'codex-cli 0.40.0'\n");
    testing::TempDir cdn_root;
    const std::string key = browser_platform_key();
    // The codex package carries this machine's platform key, while the runner's package names no
    // platform.
    testing::write_text_file(cdn_root / "m.json", R"({"packages":[
        {"feature":"codex","version":"0.46.0","platform":")" + key + R"(","url":"https://x/c.zip","sha256":""},
        {"feature":"agent-qorva","version":"2.0.0","url":"https://x/r.zip","sha256":""}]})");
    testing::FakeToolsCdn cdn(cdn_root.path());
    // Set after the fixture has built the app state and still effective, so the address is not
    // fixed when the state is made.
    EnvGuard manifest("QORVA_TOOLS_MANIFEST_URL", cdn.url("/m.json"));

    const auto report = fixture.readiness();
    const auto android = ToolsRouteFixture::entry(report, "android");
    EXPECT_EQ(android["available"], true);
    EXPECT_EQ(android["version"], "Android Debug Bridge version 1.0.41");
    // The line break comes from `echo`; the tool itself got the single argument `version`.
    EXPECT_EQ(testing::read_text_file(bin / "adb.args"), "version\n");
    EXPECT_EQ(testing::read_text_file(bin / "hdc.args"), "-v\n");
    EXPECT_EQ(ToolsRouteFixture::entry(report, "harmony")["detail"], "HarmonyOS 设备工具可用");

    const auto codex = ToolsRouteFixture::entry(report, "codex");
    // An outdated tool counts as unavailable even though it runs: 0.40.0 is installed and the
    // manifest offers 0.46.0.
    EXPECT_EQ(codex["available"], false);
    EXPECT_EQ(codex["outdated"], true);
    EXPECT_EQ(codex["installRecommended"], true);
    // `version` keeps the tool's full output line, while the texts below use only the number taken
    // from it.
    EXPECT_EQ(codex["version"], "codex-cli 0.40.0");
    EXPECT_EQ(codex["path"], managed_codex.string());
    EXPECT_EQ(codex["detail"], "已找到智能体可执行文件；当前版本 0.40.0，在线工具源最新版本 0.46.0");
    EXPECT_EQ(codex["remediation"], "检测到新版本 0.46.0，点击自动安装重新安装");
    // The earlier detail's code travels inside the outdated one.
    EXPECT_EQ(codex["detailI18n"], json::parse(R"({"code":"readiness.detail.outdated","params":{
        "base":"readiness.detail.codex.found","current":"0.40.0","latest":"0.46.0"}})"));
    EXPECT_EQ(codex["remediationI18n"], json::parse(R"({"code":"readiness.remedy.outdated","params":{"latest":"0.46.0"}})"));
    EXPECT_EQ(ToolsRouteFixture::entry(report, "android")["detailI18n"]["code"], "readiness.detail.android.found");
    EXPECT_EQ(report["ready"], false);

    // The folder is still named 0.40.0; only the printed version changes. That the entry becomes
    // current shows that the tool's output decides, not the folder name.
    write_script(managed_codex, "echo 'codex-cli 0.46.0'\n");
    const auto current = ToolsRouteFixture::entry(fixture.readiness(), "codex");
    EXPECT_EQ(current["available"], true);
    EXPECT_EQ(current["outdated"], false);
    EXPECT_EQ(current["installRecommended"], false);  // managed
    EXPECT_EQ(current["detail"], "已找到智能体可执行文件");
}

TEST(ReadinessRoute, AStalledManifestOnlyDisablesTheOutdatedMarking) {
    ToolsRouteFixture fixture;
    testing::TempDir cdn_root;
    testing::write_text_file(cdn_root / "m.json", "{}");
    // The `.mode` file beside the manifest tells the fake server to stall when `m.json` is asked
    // for.
    testing::write_text_file(cdn_root / "m.json.mode", "stall");
    testing::FakeToolsCdn cdn(cdn_root.path());
    EnvGuard manifest("QORVA_TOOLS_MANIFEST_URL", cdn.url("/m.json"));
    // Here codex lies directly in the platform folder, without the `bin` level used in the test
    // before; both places are found.
    write_script(fixture.tools() / "codex" / "0.1.0" / browser_platform_key() / "codex", "echo 'codex-cli 0.1.0'\n");
    const auto codex = ToolsRouteFixture::entry(fixture.readiness(), "codex");
    // With no newest version to compare with, even 0.1.0 stays available instead of being marked
    // outdated.
    EXPECT_EQ(codex["available"], true);
    EXPECT_EQ(codex["outdated"], false);
}

}  // namespace
}  // namespace qorva
