/*
 * Checks how the command line and environment for the codex program are put together, and how an
 * agent left over in a job folder is ended. The functions under test append to argv and env_set of
 * a process::Options, so their results can be compared without starting anything. One test goes
 * further and runs a shell script in place of codex, which records what a child process really
 * receives. Files go under a TempDir, and EnvGuard sets the variables that the code reads.
 */
#include "services/agent/codex_launch.hpp"

#include <csignal>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "services/tool_setup/program_lookup.hpp"
#include "services/tool_setup/tools_test_support.hpp"

namespace qorva::agent {
namespace {

using testing::EnvGuard;
using testing::TempDir;
using testing::write_script;
namespace fs = std::filesystem;

// The defaults are untidy on purpose: " gpt-x " must come out as gpt-x, the address must lose both
// trailing slashes, and " sk-secret " must reach the child as sk-secret. A base of std::nullopt
// means no address at all, as opposed to a blank one.
ModelConfig model(std::string name = " gpt-x ", std::optional<std::string> base = "https://api.example/v1//",
                  std::string key = " sk-secret ") {
    ModelConfig config;
    config.model = std::move(name);
    config.base_url = std::move(base);
    config.api_key = std::move(key);
    return config;
}

// Compared as a whole vector, so order counts. Every -c is an element of its own, followed by one
// key=value element whose strings carry TOML quotes and whose booleans do not. The API key is
// absent: env_key gives only the name of the variable that holds it.
const std::vector<std::string> kProviderArgs = {
    "--ignore-user-config",
    "-m",
    "gpt-x",
    "-c",
    R"(model_provider="qorva")",
    "-c",
    R"(model_providers.qorva.name="Qorva model")",
    "-c",
    R"(model_providers.qorva.base_url="https://api.example/v1")",
    "-c",
    R"(model_providers.qorva.env_key="QORVA_MODEL_API_KEY")",
    "-c",
    R"(model_providers.qorva.wire_api="responses")",
    "-c",
    "features.prefer_mxc=true",
    "-c",
    "suppress_unstable_features_warning=true",
};

TEST(CodexLaunch, ProviderArgumentsAndTheirChecks) {
    EXPECT_EQ(codex_model_provider_args(model()), kProviderArgs);
    // A lone slash is not blank, so it passes the required check and is then stripped to an empty
    // string. Element 8 is the base_url override, after three leading elements and two -c pairs.
    EXPECT_EQ(codex_model_provider_args(model("m", "/"))[8], R"(model_providers.qorva.base_url="")");
    // Each row spoils one field and leaves the others usable, so the code can only come from that
    // field. Whitespace counts as missing, which is why std::nullopt and " " share a code.
    const std::pair<ModelConfig, std::string> errors[] = {
        {model("  "), "model.modelRequired"},
        {model("m", std::nullopt), "model.baseUrlRequired"},
        {model("m", " "), "model.baseUrlRequired"},
        {model("m", "https://x", "  "), "model.apiKeyRequired"},
    };
    for (const auto& [config, code] : errors) {
        try {
            codex_model_provider_args(config);
            // Reached only if the call returned normally; without it a lost check would let the
            // row pass unnoticed.
            ADD_FAILURE() << code;
        } catch (const ApiError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_EQ(error.status(), 400);
        }
    }
    process::Options command;
    command.argv = {"codex"};
    // The model is checked before the command is touched: after the throw argv still holds just
    // "codex" and no variable is set, so a caller never holds a half-configured command.
    EXPECT_THROW(configure_codex_model_provider(command, model("")), ApiError);
    EXPECT_EQ(command.argv.size(), 1u);
    EXPECT_TRUE(command.env_set.empty());
}

TEST(CodexLaunch, TomlQuotingEscapesWhatTomlRequires) {
    EXPECT_EQ(toml_quote(R"(C:\x "y")"), R"("C:\\x \"y\"")");
    EXPECT_EQ(toml_quote("a\nb\tc\x01\x7f"), R"("a\nb\tc\u0001\u007F")");
    EXPECT_EQ(toml_quote("项目"), "\"项目\"");
}

TEST(CodexLaunch, McpServersAndOverrides) {
    TempDir dir;
    process::Options command;
    EXPECT_FALSE(codegraph_mcp_server_args(command, dir.path()));
    EXPECT_TRUE(command.argv.empty());
    // An empty file is enough: what turns the server on here is that the database exists, not what
    // it contains.
    testing::write_text_file(dir / ".codegraph" / "codegraph.db", "");
    EXPECT_TRUE(codegraph_mcp_server_args(command, dir.path()));
    // Five -c pairs make ten elements, so the overrides sit at odd indexes. The assertion must
    // stop the test on a mismatch, because the next lines index into argv.
    ASSERT_EQ(command.argv.size(), 10u);
    EXPECT_EQ(command.argv[3], R"(mcp_servers.codegraph.args=["serve","--mcp","--path",")" + dir.path().string() + R"("])");
    EXPECT_EQ(command.argv[9], "mcp_servers.codegraph.tool_timeout_sec=120");

    process::Options other;
    authoring_mcp_server_args(other, "http://127.0.0.1:1/mcp");
    push_codex_config_override(other, "low");
    EXPECT_EQ(other.argv, (std::vector<std::string>{
                              "-c", R"(mcp_servers.qorva_authoring.url="http://127.0.0.1:1/mcp")", "-c",
                              R"(mcp_servers.qorva_authoring.default_tools_approval_mode="approve")", "-c",
                              R"(mcp_servers.qorva_authoring.bearer_token_env_var="QORVA_AUTHORING_SCREENSHOT_TOKEN")",
                              "-c", "mcp_servers.qorva_authoring.startup_timeout_sec=20", "-c",
                              "mcp_servers.qorva_authoring.tool_timeout_sec=120", "-c",
                              R"(model_reasoning_effort="low")"}));
}

TEST(CodexLaunch, ProgramResolution) {
    TempDir dir;
    const auto config = testing::tools_test_config(dir);
    EnvGuard path("QORVA_CODEX_PATH", (dir / "missing").string());
    // The variable names a file that does not exist and no managed copy is installed, so the bare
    // name is left, to be looked up when the program starts.
    EXPECT_EQ(resolve_codex_program(config), "codex");
    const fs::path codex_dir = config.workdir / "tools" / "codex";
    write_script(codex_dir / "1" / "2" / "3" / "4" / "5" / "6" / "7" / "codex", "exit 0\n");
    EXPECT_FALSE(managed_codex_path(config).has_value());  // seven levels down
    write_script(codex_dir / "0.46.0" / "linux-x64" / "bin" / "codex.exe", "exit 0\n");
    // With both names in one folder, codex is chosen over codex.exe.
    write_script(codex_dir / "0.46.0" / "linux-x64" / "bin" / "codex", "exit 0\n");
    EXPECT_EQ(resolve_codex_program(config), codex_dir / "0.46.0" / "linux-x64" / "bin" / "codex");
    // A folder is no program, so this setting is passed over and the managed copy still wins. An
    // existing file, as set below, takes precedence over that copy.
    EnvGuard folder("QORVA_CODEX_PATH", dir.path().string());
    EXPECT_EQ(resolve_codex_program(config), codex_dir / "0.46.0" / "linux-x64" / "bin" / "codex");
    EnvGuard file("QORVA_CODEX_PATH", write_script(dir / "my-codex", "exit 0\n").string());
    EXPECT_EQ(resolve_codex_program(config), dir / "my-codex");
}

TEST(CodexLaunch, LaunchedAgentSeesItsArgumentsHomeAndKeyButNoServerSecret) {
    TempDir dir;
    auto config = testing::tools_test_config(dir);
    // These are put in the parent's environment so that their absence from the child's shows they
    // were held back.
    EnvGuard secret("QORVA_SECRET_KEY", "server-secret");
    EnvGuard token("QORVA_PLATFORM_TOKEN", "platform-token");
    // The script writes its arguments, environment and input to files beside itself, named after
    // $0, and then prints a single JSON line for the event check.
    EnvGuard codex_path("QORVA_CODEX_PATH",
                        write_script(dir / "bin" / "codex",
                                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.argv\"\n"
                                     "env > \"$0.env\"\ncat > \"$0.stdin\"\necho '{\"type\":\"done\"}'\n")
                            .string());
    fs::create_directories(dir / "project");
    const auto launch = prepare_codex_launch(config, dir / "project", model());
    EXPECT_EQ(launch.home_dir, config.data_root / "harness");

    process::Options command;
    command.argv = {launch.program.string(), "exec", "--json", "-"};
    command.working_dir = launch.working_dir.string();
    command.stdin_data = "the prompt";
    // Creates the folder as well as setting CODEX_HOME; the check for the directory after the run
    // relies on it.
    set_codex_home_env(command, launch.home_dir);
    configure_codex_model_provider(command, launch.model);
    std::vector<std::string> events;
    command.out.on_line = [&](std::string_view line) { events.emplace_back(line); };
    const auto result = process::run(command);
    ASSERT_TRUE(result.exit.ok()) << result.err;
    EXPECT_EQ(events, (std::vector<std::string>{R"({"type":"done"})"}));
    EXPECT_TRUE(fs::is_directory(config.data_root / "harness"));

    // "$@" leaves out the program's own name, so the list starts at exec. The provider arguments
    // follow the "-" because they are appended to what argv already holds.
    std::vector<std::string> expected = {"exec", "--json", "-"};
    expected.insert(expected.end(), kProviderArgs.begin(), kProviderArgs.end());
    std::string argv_text;
    for (const auto& arg : expected) argv_text += arg + "\n";
    EXPECT_EQ(testing::read_text_file(dir / "bin" / "codex.argv"), argv_text);
    EXPECT_EQ(testing::read_text_file(dir / "bin" / "codex.stdin"), "the prompt");
    const std::string env = testing::read_text_file(dir / "bin" / "codex.env");
    // The newlines on both sides pin a whole line, so a longer variable name or a longer value
    // would not match.
    EXPECT_NE(env.find("\nCODEX_HOME=" + (config.data_root / "harness").string() + "\n"), std::string::npos);
    EXPECT_NE(env.find("\nQORVA_MODEL_API_KEY=sk-secret\n"), std::string::npos);
    EXPECT_EQ(env.find("QORVA_SECRET_KEY"), std::string::npos);
    EXPECT_EQ(env.find("server-secret"), std::string::npos);
    EXPECT_EQ(env.find("QORVA_PLATFORM_TOKEN"), std::string::npos);
    // Arguments can be read in the process list, so the key may travel only in the environment.
    EXPECT_EQ(argv_text.find("sk-secret"), std::string::npos);
}

TEST(CodexLaunch, HomeFolderThatCannotBeMadeIsAnInternalError) {
    TempDir dir;
    // A regular file where the parent folder should be makes creation fail even for a user with
    // full permissions.
    testing::write_text_file(dir / "file", "x");
    process::Options command;
    try {
        set_codex_home_env(command, dir / "file" / "harness");
        ADD_FAILURE();
    } catch (const ApiError& error) {
        EXPECT_EQ(error.status(), 500);
        EXPECT_EQ(error.code(), "internal.error");
    }
    EXPECT_TRUE(command.env_set.empty());
}

TEST(CodexLaunch, NoiseFilter) {
    EXPECT_TRUE(is_ignorable_codex_log_line("2024 FSEventsPurgeEventsForDeviceUpToEventId failed"));
    EXPECT_TRUE(is_ignorable_codex_log_line("ERROR codex_core::tools::router: Failed to parse function arguments"));
    // The parse message is noise only together with the router's name; the same words alone are
    // kept.
    EXPECT_FALSE(is_ignorable_codex_log_line("failed to parse function arguments"));
    EXPECT_FALSE(is_ignorable_codex_log_line("a real error"));
}

TEST(CodexLaunch, LeftOverAgentsAreEndedByGroupNeverByAPidFile) {
    TempDir dir;
    fs::create_directories(dir / "job");
    fs::create_directories(dir / "other");
    process::Options bystander_options;
    // exec replaces the shell with sleep, so the pid and the ending signal belong to one and the
    // same process.
    bystander_options.argv = {"/bin/sh", "-c", "exec sleep 60"};
    bystander_options.working_dir = (dir / "other").string();
    process::Child bystander(bystander_options);
    process::Options agent_options = bystander_options;
    agent_options.working_dir = (dir / "job").string();
    process::Child agent(agent_options);

    // The pid file names the bystander, so code that believed it would end the wrong process.
    testing::write_text_file(dir / "job" / "codex.pid", std::to_string(bystander.pid()) + "\n");
    kill_codex_process_tree(dir / "job");
    EXPECT_FALSE(fs::exists(dir / "job" / "codex.pid"));
    EXPECT_EQ(agent.wait().signal, SIGTERM);
    // No result after 200 ms means the bystander is still running.
    EXPECT_FALSE(bystander.wait_for(std::chrono::milliseconds(200)).has_value());
}

}  // namespace
}  // namespace qorva::agent
