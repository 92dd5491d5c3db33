/*
 * Tests how a usable pair of Node and runner is found: where each is looked for, how a candidate
 * is probed, and how long a probe's answer is kept. Shell scripts stand in for Node; they print a
 * prepared JSON record and append their arguments to a file beside them, so a test can see what
 * was run and how often. Resolving finds the runner root, walks the Node candidates in order and
 * probes them until one passes. Tests that resolve clear the environment first, since a variable
 * or PATH entry of the machine would change the outcome.
 */
#include "services/tool_setup/node_runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "services/tool_setup/manifest.hpp"
#include "tools_test_support.hpp"

namespace qorva {
namespace {

using testing::EnvGuard;
using testing::probe_record;
using testing::TempDir;
using testing::write_fake_node;
using testing::write_runner;
using testing::write_script;
namespace fs = std::filesystem;

// Clears every variable the lookups read, so the machine's own Node stays out.
struct CleanNodeEnvironment {
    EnvGuard node{"QORVA_NODE_BIN", std::nullopt};
    EnvGuard old_node{"PELMORA_LITE_NODE_BIN", std::nullopt};
    EnvGuard root1{"QORVA_AGENT_QORVA_ROOT", std::nullopt};
    EnvGuard root2{"QORVA_AGENT_RUNNER_ROOT", std::nullopt};
    EnvGuard root3{"PELMORA_LITE_AGENT_QORVA_ROOT", std::nullopt};
    EnvGuard root4{"PELMORA_LITE_AGENT_RUNNER_ROOT", std::nullopt};
    EnvGuard path;
    // PATH is set to the given folder instead of being cleared, so a test can place its own "node"
    // there as the system one.
    explicit CleanNodeEnvironment(const fs::path& path_folder) : path("PATH", path_folder.string()) {}
};

TEST(NodeRuntime, VersionsAndRanges) {
    // Leading blanks, any number of "v" and a plus sign before a number are accepted, and missing
    // parts count as zero. A capital V, a suffix, a fourth part or a trailing dot makes the text
    // unreadable.
    const std::pair<std::string, std::optional<NodeVersion>> versions[] = {
        {"v22.12.0", NodeVersion{22, 12, 0}}, {"22", NodeVersion{22, 0, 0}}, {" 24.1 ", NodeVersion{24, 1, 0}},
        {"vv+3.+4", NodeVersion{3, 4, 0}},   {"22.12.0-rc1", std::nullopt}, {"", std::nullopt},
        {"V22.1.0", std::nullopt},            {"22.12.0.1", std::nullopt},   {"22.12.0.", std::nullopt},
    };
    for (const auto& [text, expected] : versions) EXPECT_EQ(parse_node_version(text), expected) << text;

    // The accepted versions start at 22.12.0 and end before 25.0.0: 24.99.99 passes, while 22.11.9
    // and 25.0.0 do not.
    for (const char* ok : {"22.12.0", "22.20.1", "23.0.0", "24.99.99"}) {
        EXPECT_TRUE(node_version_satisfies(*parse_node_version(ok), kRequiredNodeRange)) << ok;
    }
    for (const char* refused : {"22.11.9", "25.0.0", "18.20.4"}) {
        EXPECT_FALSE(node_version_satisfies(*parse_node_version(refused), kRequiredNodeRange)) << refused;
    }
    EXPECT_TRUE(node_version_satisfies({1, 0, 0}, ""));
    EXPECT_TRUE(node_version_satisfies({22, 0, 0}, "22"));
    // A range that cannot be read refuses the version, unlike an empty range, which accepts any.
    EXPECT_FALSE(node_version_satisfies({22, 0, 0}, ">=x"));
}

TEST(NodeRuntime, ProbeReadsTheLastReplyLine) {
    TempDir dir;
    const auto root = write_runner(dir / "runner");
    // The before text is shell code that the fake runs ahead of printing its record.
    struct Case {
        const char* name;
        std::string record;
        std::string before;
        bool passes;
    };
    // Only the last reply counts: a good record printed earlier does not rescue a broken or
    // unsuitable one after it. The exit status does not matter, as the case ending in exit 1
    // passes. The noisy case prints about 1.5 MB before the reply (3,000 lines of 501 bytes), so
    // output has to be read while the process runs and the end of it kept. An optional dependency
    // may be left out, but given as null it fails.
    const Case cases[] = {
        {"plain", probe_record(), "", true},
        {"log lines first", probe_record(), "echo starting; echo '{ not the reply'; ", true},
        {"broken last reply", "{broken", "printf '%s\\n' '" + probe_record() + "'; ", false},
        {"two replies, last wins", probe_record("v18.0.0"), "printf '%s\\n' '" + probe_record() + "'; ", false},
        {"protocol 2", probe_record("v22.12.0", 2), "", false},
        {"Node 22.11", probe_record("v22.11.1"), "", false},
        {"nightly", probe_record("v22.12.0-nightly"), "", false},
        {"Node 25", probe_record("v25.0.0"), "", false},
        {"arm on this machine", probe_record("v22.12.0", 1, server_arch() == "x86_64" ? "arm64" : "x64"), "", false},
        {"indented, CRLF, exit 1", "   " + probe_record() + "\r", "trap 'exit 1' EXIT; ", true},
        {"noisy", probe_record(), "i=0; while [ $i -lt 3000 ]; do printf '%0500d\\n' 0; i=$((i+1)); done; ", true},
        {"no modules", R"({"runnerVersion":"1","protocolVersion":1,"dependencies":{"playwrightCore":"1","agentDevice":"1"},"node":{"version":"v22.12.0","platform":"linux","arch":"x64"}})",
         "", false},
        {"no renderer is fine", probe_record(), "", true},
        {"null renderer", R"({"runnerVersion":"1","protocolVersion":1,"dependencies":{"playwrightCore":"1","agentDevice":"1","docsifyServerRenderer":null},"node":{"version":"v22.12.0","platform":"linux","arch":"x64","modules":"1"}})",
         "", false},
        {"empty dependency", R"({"runnerVersion":"1","protocolVersion":1,"dependencies":{"playwrightCore":"","agentDevice":"1"},"node":{"version":"v22.12.0","platform":"linux","arch":"x64","modules":"1"}})",
         "", false},
        {"windows Node", R"({"runnerVersion":"1","protocolVersion":1,"dependencies":{"playwrightCore":"1","agentDevice":"1"},"node":{"version":"v22.12.0","platform":"win32","arch":"x64","modules":"1"}})",
         "", false},
        {"no reply", "plain text", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path is rewritten for each case, and the probe is called directly, so no kept
        // answer from resolving comes into play.
        const auto node = write_fake_node(dir / "node", c.record, c.before);
        if (c.passes) {
            EXPECT_NO_THROW(probe_runner_runtime(node, root));
        } else {
            EXPECT_THROW(probe_runner_runtime(node, root), ToolFailure);
        }
    }
}

TEST(NodeRuntime, ProbeCommandLineFollowsTheEntryScript) {
    TempDir dir;
    const auto node = write_fake_node(dir / "node", probe_record());
    const auto ts_root = write_runner(dir / "ts", "runner.ts");
    probe_runner_runtime(node, ts_root);
    const auto js_root = write_runner(dir / "js", "dist/runner.js");
    probe_runner_runtime(node, js_root);
    // The arguments file grows by one line per start, so this checks both command lines and that
    // there were just two starts. Only the TypeScript entry gets the flag for stripping types.
    EXPECT_EQ(testing::read_text_file(dir / "node.args"),
              "--experimental-strip-types " + (ts_root / "runner.ts").string() + " --probe --json\n" +
                  (js_root / "dist/runner.js").string() + " --probe --json\n");
    // A root without an entry script and a Node that does not exist both end in ToolFailure.
    EXPECT_THROW(probe_runner_runtime(node, dir / "empty"), ToolFailure);
    EXPECT_THROW(probe_runner_runtime(dir / "no-node", js_root), ToolFailure);
}

TEST(NodeRuntime, RunnerRootFromVariablesThenManagedVersions) {
    TempDir dir;
    const auto config = testing::tools_test_config(dir);
    CleanNodeEnvironment clean(dir / "empty-path");
    EXPECT_FALSE(resolve_runner_root(config).has_value());

    const fs::path managed = config.workdir / "tools" / "agent-qorva";
    write_runner(managed / "1.9.0");
    // By number 1.10.0 is above 1.9.0, but without an entry script it is passed over. The folder
    // "latest" has a script but no version for a name.
    fs::create_directories(managed / "1.10.0");  // no entry script
    write_runner(managed / "latest");
    EXPECT_EQ(resolve_runner_root(config), managed / "1.9.0");

    fs::create_directories(dir / "no-entry");
    write_runner(dir / "parent" / "agent-qorva", "dist/runner.js");
    // The first variable names a folder without an entry script, so the second is tried. That one
    // names the parent, and the runner is found in its agent-qorva subfolder.
    EnvGuard first("QORVA_AGENT_QORVA_ROOT", (dir / "no-entry").string());
    EnvGuard second("QORVA_AGENT_RUNNER_ROOT", (dir / "parent").string());
    EXPECT_EQ(resolve_runner_root(config), dir / "parent" / "agent-qorva");
    // A folder with the name of the entry script does not count as one, so the result stays the
    // same.
    fs::create_directories(dir / "runner.js-folder" / "runner.js");
    // Sets the same variable as the first guard. Guards end in reverse order, so this one goes
    // before the one it covers.
    EnvGuard folder_entry("QORVA_AGENT_QORVA_ROOT", (dir / "runner.js-folder").string());
    EXPECT_EQ(resolve_runner_root(config), dir / "parent" / "agent-qorva");
}

TEST(NodeRuntime, CandidatesAndResolution) {
    TempDir dir;
    auto config = testing::tools_test_config(dir);
    CleanNodeEnvironment clean(dir / "bin");
    const auto root = write_runner(config.workdir / "tools" / "agent-qorva" / "1.4.0");
    const auto system_node = write_fake_node(dir / "bin" / "node", probe_record());
    const auto managed_node =
        write_fake_node(config.workdir / "tools" / "node" / "22.12.0" / browser_platform_key() / "bin" / "node",
                        probe_record("v22.11.0"));
    const auto env_node = write_fake_node(dir / "env-node", probe_record("v18.0.0"));

    // Listing candidates does not run them: the managed Node is listed although its version would
    // fail the probe.
    auto candidates = node_candidates(config);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[0].source, "managed");
    EXPECT_EQ(candidates[1].source, "system");
    // The managed Node fails; the system one passes.
    auto resolved = resolve_node_runtime(config);
    EXPECT_EQ(resolved.node_path, system_node);
    EXPECT_EQ(resolved.node_source, "system");
    EXPECT_EQ(resolved.runner_root, root);
    EXPECT_EQ(resolved.probe.runner_version, "1.4.0");

    {
        // A variable that names a missing file adds no candidate, so the older variable is read
        // next. Its Node goes to the front, ahead of the managed and system ones.
        EnvGuard missing("QORVA_NODE_BIN", (dir / "missing").string());
        EnvGuard old("PELMORA_LITE_NODE_BIN", env_node.string());
        candidates = node_candidates(config);
        ASSERT_EQ(candidates.size(), 3u);
        EXPECT_EQ(candidates[0].path, env_node);
        // A Node the user named fails: nothing else is tried.
        EXPECT_THROW(resolve_node_runtime(config), ToolFailure);
    }
    // Only the managed Node is left, and its 22.11.0 is below the required range.
    fs::remove(system_node);
    EXPECT_THROW(resolve_node_runtime(config), ToolFailure);
    // With no Node left the candidate list is empty, which is not an error in itself.
    fs::remove(managed_node);
    EXPECT_TRUE(node_candidates(config).empty());
}


// The probe is a Node process of its own: one runs for any number of callers,
// at once or one after another, and another only once the tools change.
TEST(NodeRuntime, OneProbeServesEveryCallerUntilTheToolsChange) {
    TempDir dir;
    auto config = testing::tools_test_config(dir);
    CleanNodeEnvironment clean(dir / "bin");
    write_runner(config.workdir / "tools" / "agent-qorva" / "1.4.0");
    const fs::path node = dir / "bin" / "node";
    // The pause keeps the first probe running long enough for the other threads to arrive while it
    // is under way.
    write_fake_node(node, probe_record(), "sleep 0.3\n");
    // Each start of the fake appends one line, so the number of line feeds is the number of probes
    // so far.
    const auto probes = [&] {
        const std::string args = testing::read_text_file(node.string() + ".args");
        return std::count(args.begin(), args.end(), '\n');
    };
    // Callers at once: whether they wait for the one probe or come after it,
    // they all get its answer.
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] { EXPECT_EQ(resolve_node_runtime(config).node_path, node); });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(probes(), 1);
    EXPECT_EQ(resolve_node_runtime(config).probe.runner_version, "1.4.0");
    EXPECT_EQ(probes(), 1);

    // The replaced file is noticed without any call to forget the answer, so a tool changed from
    // outside is probed again.
    write_fake_node(node, probe_record());  // replaced
    resolve_node_runtime(config);
    EXPECT_EQ(probes(), 2);
    // Here no file has changed; the call alone is enough to drop the kept answer.
    forget_node_runtime_probe();  // an install
    resolve_node_runtime(config);
    EXPECT_EQ(probes(), 3);

    // A failure is not kept: the next caller probes again.
    write_fake_node(node, probe_record("v18.0.0"));
    EXPECT_THROW(resolve_node_runtime(config), ToolFailure);
    EXPECT_THROW(resolve_node_runtime(config), ToolFailure);
    // Three probes before plus one for each of the two failed calls.
    EXPECT_EQ(probes(), 5);
}

// An install that ends while a probe runs: that probe may have looked at the
// tools before they changed, so its answer is not kept for later callers.
TEST(NodeRuntime, AnAnswerForgottenWhileItsProbeRunsIsNotKept) {
    TempDir dir;
    auto config = testing::tools_test_config(dir);
    CleanNodeEnvironment clean(dir / "bin");
    write_runner(config.workdir / "tools" / "agent-qorva" / "1.4.0");
    const fs::path node = dir / "bin" / "node";
    const fs::path gate = dir / "gate";
    // The probe waits (at most 20 s) for the gate, so the forget lands while it runs.
    write_fake_node(node, probe_record(),
                    "n=0; while [ ! -e '" + gate.string() + "' ] && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done\n");
    // This is polled before the fake has started, when its file does not exist yet, so a missing
    // file counts as zero. The explicit type matches what std::count returns, as both returns of a
    // lambda must agree.
    const auto probes = [&] {
        std::error_code ec;
        if (!fs::exists(node.string() + ".args", ec)) return std::ptrdiff_t{0};
        const std::string args = testing::read_text_file(node.string() + ".args");
        return std::count(args.begin(), args.end(), '\n');
    };
    std::thread caller([&] { EXPECT_EQ(resolve_node_runtime(config).node_path, node); });
    // Waits until the fake has written its arguments, which proves that the probe is running.
    // Forgetting any earlier could come before the probe and test nothing.
    const bool started = testing::wait_until([&] { return probes() == 1; }, std::chrono::seconds(20));
    forget_node_runtime_probe();
    // Opened only after the forget, so the probe cannot finish ahead of it.
    testing::write_text_file(gate, "open");
    caller.join();
    // Checked after the join: ASSERT_TRUE returns from the test, and destroying a thread that is
    // still joinable would end the whole program.
    ASSERT_TRUE(started);
    resolve_node_runtime(config);
    // The caller above did get its answer, but it was not kept, so this call probes again.
    EXPECT_EQ(probes(), 2);
    resolve_node_runtime(config);
    // The second probe ran undisturbed, so its answer is kept and the count stays at two.
    EXPECT_EQ(probes(), 2);
}

}  // namespace
}  // namespace qorva
