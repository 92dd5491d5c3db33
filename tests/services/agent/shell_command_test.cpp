/*
 * Runs tables of command lines through three helpers that read a shell command: one takes off the
 * shell around it, one names the program of its last segment, and one decides whether a failing
 * exit only means that nothing was found.
 */
#include "services/agent/shell_command.hpp"

#include <gtest/gtest.h>

namespace qorva::agent {
namespace {

TEST(ShellCommand, StripsShellWrappers) {
    // Only a flag that introduces a command makes a wrapper, so "bash script.sh" and the
    // upper-case -C come back unchanged, while -lc and -ec count like -c.
    const std::pair<std::string, std::string> cases[] = {
        {"bash -lc 'npm test'", "npm test"},
        {"/bin/zsh -c 'ls -la'", "ls -la"},
        {"bash -o pipefail -c 'x'", "x"},
        {"bash --login -c 'x'", "x"},
        {"bash script.sh", "bash script.sh"},
        {"bash -C 'x'", "bash -C 'x'"},
        {"sh -c", ""},
        {"  \"bash\" -ec \"a && b\"", "a && b"},
        {"bash -c 'x' ", "x' "},
        {"powershell -NoProfile -Command 'Get-ChildItem'", "Get-ChildItem"},
        {"pwsh.exe -command 'ls'", "ls"},
        {"cmd.exe /c dir", "dir"},
        {"cmd /k echo hi", "echo hi"},
        {"pwsh -c ls", "pwsh -c ls"},
        {" cmd /c dir", " cmd /c dir"},
        {"npm test", "npm test"},
    };
    for (const auto& [command, inner] : cases) EXPECT_EQ(strip_shell_wrapper(command), inner) << command;
}

TEST(ShellCommand, ProgramNameOfTheLastSegment) {
    const std::pair<std::string, std::string> cases[] = {
        {"cd repo && npm test", "npm"},
        {"a; b.exe --x", "b"},
        {R"("C:\Tools\RG.EXE" foo)", "rg.exe"},
        {"/usr/bin/git.exe.exe status", "git"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& [command, name] : cases) EXPECT_EQ(split_command_segments(command), name) << command;
}

TEST(ShellCommand, NoMatchExits) {
    struct Case {
        const char* command;
        // A command without an exit code is never taken for a search without matches.
        std::optional<int> code;
        bool no_match;
    };
    // The fourth row needs both steps: the wrapper comes off, the last segment after && gives
    // grep, and code 1 then means no match.
    const Case cases[] = {
        {"rg foo", 1, true},
        {"rg foo", 2, false},
        {"rg foo", std::nullopt, false},
        {"bash -lc 'cd x && grep -r foo .'", 1, true},
        {"git diff --exit-code", 1, true},
        {"'git' STATUS", 1, true},
        {"cd x && git grep foo", 1, false},
        {"npm test", 1, false},
        {"powershell -Command Get-ChildItem missing", 1, true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_no_match_exit(c.command, c.code), c.no_match) << c.command;
}

}  // namespace
}  // namespace qorva::agent
