/*
 * Runs the look-up and inspection helpers against temporary folders holding small shell scripts
 * and JSON files, so no installed tool is needed. The look-up tests fix which of several matching
 * programs wins: by PATH order, by folder order, or configured before managed. The inspection
 * tests cover how a version is read, from a program's output or from a JSON file, and which paths
 * count as managed. A helper that finds nothing usable returns an empty optional and does not
 * throw.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "services/tool_setup/inspection.hpp"
#include "services/tool_setup/program_lookup.hpp"
#include "tools_test_support.hpp"

namespace qorva {
namespace {

using testing::EnvGuard;
using testing::TempDir;
using testing::write_script;
using testing::write_text_file;
namespace fs = std::filesystem;

TEST(ProgramLookup, FindInPathTakesTheFirstFolderHoldingAFile) {
    TempDir dir;
    write_script(dir / "b" / "tool", "exit 0\n");
    write_script(dir / "c" / "tool", "exit 0\n");
    fs::create_directories(dir / "a" / "tool");  // a folder is not a program
    {
        // The folder a comes first but its "tool" is a directory, so it is passed over. Both b and
        // c hold a file, and b wins by its place in PATH.
        EnvGuard path("PATH", (dir / "a").string() + ":" + (dir / "b").string() + ":" + (dir / "c").string());
        EXPECT_EQ(find_in_path("tool"), dir / "b" / "tool");
        EXPECT_FALSE(find_in_path("missing").has_value());
    }
    EnvGuard unset("PATH", std::nullopt);
    EXPECT_FALSE(find_in_path("tool").has_value());
}

TEST(ProgramLookup, FindFileBelowPrefersShallowAndFirstByName) {
    TempDir dir;
    write_text_file(dir / "z" / "codex", "deep");
    write_text_file(dir / "b" / "codex", "second folder");
    write_text_file(dir / "a" / "x" / "codex", "first folder, deeper");
    // Subfolders are taken in name order and each is searched to its end before the next. That is
    // why a/x/codex wins over b/codex, although it lies deeper.
    EXPECT_EQ(find_file_below(dir.path(), {"codex"}, 0, 6), dir / "a" / "x" / "codex");
    write_text_file(dir / "codex.exe", "direct");
    write_text_file(dir / "codex", "direct, sorts first");
    // Files directly in the folder come before anything in subfolders. Between two direct matches
    // the file name order decides, not the order of the wanted names: "codex" sorts before
    // "codex.exe".
    EXPECT_EQ(find_file_below(dir.path(), {"codex.exe", "codex"}, 0, 6), dir / "codex");

    TempDir deep;
    write_text_file(deep / "1" / "2" / "node", "two down");
    // The last argument limits how many folders down the search goes. The file lies two down, so 2
    // finds it and 1 does not.
    EXPECT_TRUE(find_file_below(deep.path(), {"node"}, 0, 2).has_value());
    EXPECT_FALSE(find_file_below(deep.path(), {"node"}, 0, 1).has_value());
    EXPECT_FALSE(find_file_below(deep / "missing", {"node"}, 0, 6).has_value());
    EXPECT_FALSE(find_file_below(deep.path(), {"Node"}, 0, 6).has_value());
}

TEST(ProgramLookup, BrowserPrefersTheConfiguredThenTheManagedOne) {
    TempDir dir;
    auto config = testing::tools_test_config(dir);
    const fs::path managed = config.workdir / "tools" / "chrome-for-testing" / "131.0" / "linux-x64" / "chrome-linux64" / "chrome";
    write_script(managed, "exit 0\n");
    // A configured path that does not exist is passed over without an error, and the managed
    // browser is used.
    config.chrome_path = dir / "missing-chrome";
    EXPECT_EQ(resolve_browser(&config), managed);
    fs::create_directories(dir / "a-folder");
    config.chrome_path = dir / "a-folder";
    EXPECT_EQ(resolve_browser(&config), managed);
    // Once the configured path is a real file it wins, although the managed browser is still
    // there.
    config.chrome_path = write_script(dir / "my-chrome", "exit 0\n");
    EXPECT_EQ(resolve_browser(&config), dir / "my-chrome");
}

TEST(ToolInspection, ExtractsTheFirstVersionNumber) {
    // A trailing dot is not part of the version. In "1..2" the double dot breaks the number off,
    // and the digits after it are taken.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"codex-cli 0.46.0", "0.46.0"},
        {"v22.12.0.", "22.12.0"},
        {"Android Debug Bridge version 1.0.41", "1.0.41"},
        {"1..2", "2"},
        {"Chromium 156.0.8078.149 built on Debian", "156.0.8078.149"},
        {"no digits", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(extract_version_text(text), expected) << text;
}

TEST(ToolInspection, FirstOutputLine) {
    TempDir dir;
    // Blank lines are skipped and the line is trimmed. Standard output holds only blank lines
    // here, so the text comes from standard error.
    EXPECT_EQ(first_output_line(write_script(dir / "a", "echo; echo '  '; echo ' 1.2.3 ' >&2\n"), {}), "1.2.3");
    EXPECT_EQ(first_output_line(write_script(dir / "b", "echo \"tool $1\"\n"), {"--version"}), "tool --version");
    // A non-zero exit status discards the output, even if it looks like a version.
    EXPECT_FALSE(first_output_line(write_script(dir / "c", "echo 1.0; exit 1\n"), {}).has_value());
    EXPECT_FALSE(first_output_line(write_script(dir / "d", "exit 0\n"), {}).has_value());
    EXPECT_FALSE(first_output_line(dir / "missing", {}).has_value());
}

TEST(ToolInspection, AHungVersionProbeEndsAtItsLimit) {
    TempDir dir;
    const auto start = std::chrono::steady_clock::now();
    // The version is printed before the hang, yet a probe that runs into its limit gives nothing.
    // With exec the sleep replaces the shell, so ending that one process leaves no child behind.
    EXPECT_FALSE(first_output_line(write_script(dir / "hang", "echo 1.0\nexec sleep 600\n"), {}).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - start, kVersionProbeTimeout + std::chrono::seconds(20));
}

TEST(ToolInspection, JsonVersionAndManagedPaths) {
    TempDir dir;
    write_text_file(dir / "ok.json", R"({"name":"x","version":"1.4.0"})");
    write_text_file(dir / "number.json", R"({"version":1})");
    write_text_file(dir / "array.json", R"(["version"])");
    write_text_file(dir / "broken.json", R"({"version":)");
    EXPECT_EQ(read_json_version(dir / "ok.json"), "1.4.0");
    for (const char* name : {"number.json", "array.json", "broken.json", "missing.json"}) {
        EXPECT_FALSE(read_json_version(dir / name).has_value()) << name;
    }

    const auto config = testing::tools_test_config(dir);
    // The path need not exist; its place below the tools folder decides.
    EXPECT_TRUE(is_managed_tool_path(config, config.workdir / "tools" / "codex" / "missing"));
    EXPECT_FALSE(is_managed_tool_path(config, dir / "elsewhere" / "missing"));
    // Shares the text "tools" with the managed folder but is a sibling of it, so a plain prefix
    // comparison would be wrong here.
    EXPECT_FALSE(is_managed_tool_path(config, config.workdir / "tools-other" / "x"));
    fs::create_directories(config.workdir / "tools" / "node");
    fs::create_symlink(config.workdir / "tools" / "node", dir / "link");
    // The link lies outside the tools folder but points into it. Links are resolved first, so the
    // target decides.
    EXPECT_TRUE(is_managed_tool_path(config, dir / "link"));
}

}  // namespace
}  // namespace qorva
