// Spec tools' own programs: how they are chosen and run, and which answers count.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "services/source_sessions/spec_cli.hpp"
#include "services/source_sessions/spec_source.hpp"
#include "spec_cli_support.hpp"

namespace qorva::source_sessions {
namespace {

namespace fs = std::filesystem;
using qorva::testing::EnvGuard;
using qorva::testing::fake_spec_program;
using qorva::testing::TempDir;

// Runs real child processes, mostly small shell scripts, to check how a spec command is chosen,
// run and judged, and how its JSON becomes file lists, hits and ranges. The fixture has one
// temporary folder for scripts and another as the working directory; command() writes a script and
// returns a command with a ten-second time-out. Expected failures go through error_of(), which
// hands back the thrown error so that its code, text and detail can be compared. Some programs
// print what they received on stderr and fail on purpose, so that the error's detail carries it
// back to the test.
class SpecCli : public ::testing::Test {
protected:
    // The counter gives each script its own name, tool1, tool2 and so on, so commands made in one
    // test don't overwrite one another.
    SpecCliCommand command(const std::string& body) {
        return {fake_spec_program(bin.path(), "tool" + std::to_string(++count), body).string(), root.path(),
                std::chrono::seconds(10)};
    }
    SpecSourceError error_of(const auto& call) {
        try {
            call();
        } catch (const SpecSourceError& error) {
            return error;
        }
        // ADD_FAILURE marks the test as failed but doesn't stop it, so an error must still be
        // returned for the caller's comparisons. The fatal ASSERT macros can't be used in a
        // function that returns a value.
        ADD_FAILURE() << "no SpecSourceError";
        return SpecSourceError(SpecSourceError::Kind::Failed);
    }
    SpecSourceError run_error(const std::string& body) {
        return error_of([&] { run_spec_cli(command(body), {"list"}); });
    }

    TempDir bin;
    TempDir root;
    int count = 0;
};

TEST_F(SpecCli, ChoosesTheProgramFromTheKindsVariable) {
    {
        EnvGuard speckit("QORVA_SPECKIT_CLI", "   ");
        EnvGuard tarvo("QORVA_TARVO_CLI", "/opt/tarvo");
        // A value of blanks counts as unset, so SpecKit reads local files. OpenSpec doesn't pick
        // up the variable set for Tarvo.
        EXPECT_TRUE(std::holds_alternative<LocalSpecReader>(spec_source_for_kind(SpecSourceKind::SpecKit, "/p").backend()));
        EXPECT_TRUE(std::holds_alternative<LocalSpecReader>(spec_source_for_kind(SpecSourceKind::OpenSpec, "/p").backend()));
    }
    // Only the outer blanks are trimmed. The space inside "spec kit" stays, since the value is one
    // program path and not a command line to split.
    EnvGuard speckit("QORVA_SPECKIT_CLI", " /opt/spec kit/bin \t");
    const auto source = spec_source_for_kind(SpecSourceKind::SpecKit, "/projects/app");
    const auto* chosen = std::get_if<SpecCliCommand>(&source.backend());
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->program, "/opt/spec kit/bin");
    EXPECT_EQ(chosen->working_dir, "/projects/app");
    EXPECT_EQ(chosen->timeout, std::chrono::seconds(10));

    EnvGuard unset("QORVA_OPENSPEC_CLI", std::nullopt);
    // Asked directly, spec_cli_command falls back to the bare program name, where
    // spec_source_for_kind above took a blank value as a reason to read locally.
    EXPECT_EQ(spec_cli_command(SpecSourceKind::OpenSpec, "/p").program, "openspec");
}

TEST_F(SpecCli, ExitStatusAndErrorOutputBecomeErrors) {
    auto error = error_of([&] { run_spec_cli({"/nonexistent/tool", root.path()}, {"list"}); });
    EXPECT_EQ(error.code(), "cli.notFound");
    EXPECT_EQ(error.text(), "CLI executable not found: /nonexistent/tool");
    {
        // PATH is narrowed to the scripts folder, still empty here, so the search for a bare name
        // fails with the same message as a missing absolute path.
        EnvGuard path("PATH", bin.path().string());
        error = error_of([&] { run_spec_cli({"qorva-no-such-tool", root.path()}, {"list"}); });
        EXPECT_EQ(error.text(), "CLI executable not found: qorva-no-such-tool");
    }

    // The error output picks the code: an unknown command or argument means unsupportedCapability
    // under exit 1 as well as 2, other text means failed. Outer blanks are trimmed, and the byte
    // 377 (octal), never valid in UTF-8, becomes U+FFFD. With no error output, the exit code or
    // signal serves as the detail.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"echo '  error: unrecognized arguments: --scope  ' >&2; exit 2", "cli.unsupportedCapability",
         "CLI unsupported capability: error: unrecognized arguments: --scope"},
        {"echo 'Unknown Command: list' >&2; exit 1", "cli.unsupportedCapability",
         "CLI unsupported capability: Unknown Command: list"},
        {"echo 'disk on fire' >&2; exit 1", "cli.failed", "CLI failed: disk on fire"},
        {"printf 'bad \\377 byte' >&2; exit 1", "cli.failed", "CLI failed: bad \xEF\xBF\xBD byte"},
        {"exit 1", "cli.failed", "CLI failed: exit status exit code: 1"},
        {"kill -9 $$", "cli.failed", "CLI failed: exit status signal: 9"},
    };
    for (const auto& [body, code, text] : cases) {
        error = run_error(body);
        EXPECT_EQ(error.code(), code) << body;
        EXPECT_EQ(error.text(), text) << body;
    }
    // Exit status 0 isn't enough: stdout must hold exactly one JSON value. Nothing at all, plain
    // words, two values in a row and a number beyond the range of a double are refused.
    for (const std::string body : {"exit 0", "echo 'not json'", "echo '{} {}'", "echo '[1e400]'"}) {
        EXPECT_EQ(run_error(body).code(), "cli.invalidJson") << body;
    }
}

TEST_F(SpecCli, StdoutIsCappedAndStderrDrained) {
    // A JSON string of exactly the limit is read; one byte more is too large whatever the exit status.
    const std::string exact = "printf '\"'; head -c 2097150 /dev/zero | tr '\\0' a; printf '\"'";
    // 2097150 letters plus two quotes make 2097152 bytes, exactly 2 MiB.
    EXPECT_EQ(run_spec_cli(command(exact), {}).get<std::string>().size(), 2'097'150u);
    // A trailing blank is legal after a JSON value, so only the byte count can cause this error.
    EXPECT_EQ(run_error(exact + "; printf ' '").code(), "cli.outputTooLarge");
    EXPECT_EQ(run_error(exact + "; printf ' '; exit 3").text(), "CLI output too large");
    // An endless flood is stopped at the cap, long before the time-out.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_error("yes").code(), "cli.outputTooLarge");
    // Nine seconds lies below the command's ten-second time-out, so a flood ended only by the
    // time-out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9));
    // Error output far past its cap never blocks the program.
    EXPECT_EQ(run_spec_cli(command("head -c 3000000 /dev/zero >&2; echo '[]'"), {}), Json::array());
}

TEST_F(SpecCli, OnlyFiveVariablesReachTheProgram) {
    EnvGuard secret("QORVA_TEST_ACCESS_KEY", "hunter2");
    EnvGuard lang("LANG", "C.UTF-8");
    EnvGuard all("LC_ALL", "C.UTF-8");
    EnvGuard tmp("TMPDIR", "/tmp");
    EnvGuard home("HOME", "/home/someone");
    // A shell can set variables of its own, such as PWD, so a script couldn't show the exact set
    // that was passed.
    const auto error =
        error_of([&] { run_spec_cli({qorva::testing::fake_env_program().string(), root.path()}, {"list"}); });
    std::set<std::string> names;
    std::istringstream lines(error.detail());
    for (std::string line; std::getline(lines, line);) names.insert(line.substr(0, line.find('=')));
    // Comparing whole sets catches both a variable that leaks through and one of the five that
    // goes missing.
    EXPECT_EQ(names, (std::set<std::string>{"PATH", "HOME", "LANG", "LC_ALL", "TMPDIR"}));
    EXPECT_NE(error.detail().find("HOME=/home/someone"), std::string::npos);
}

TEST_F(SpecCli, CommandLinesPassEachArgumentWhole) {
    // Each value is printed with a bar after it, so "specs/a b" shows up as one field only if it
    // arrived as one argument.
    const auto echo = command("printf '%s|' \"$(pwd)\" \"$@\" >&2; exit 1");
    // pwd can print the resolved path, which differs from root.path() when the temporary folder
    // lies behind a symbolic link.
    const std::string canonical_root = fs::canonical(root.path()).string();
    EXPECT_EQ(error_of([&] { cli_list_files(echo, "specs/a b"); }).detail(),
              canonical_root + "|list|--scope|specs/a b|--format|json|");
    // Quotes and $HOME arrive unchanged, which holds only if no shell interprets the command line
    // on the way.
    EXPECT_EQ(error_of([&] { cli_search(echo, "specs", "say \"hi\" 'there' $HOME"); }).detail(),
              canonical_root + "|search|--scope|specs|--query|say \"hi\" 'there' $HOME|--format|json|");
    EXPECT_EQ(error_of([&] { cli_read_range(echo, "specs/a.md", -3, 12); }).detail(),
              canonical_root + "|read|--path|specs/a.md|--start|-3|--end|12|--format|json|");
}

TEST_F(SpecCli, ListAnswerShapes) {
    // The JSON is placed inside a single-quoted shell string, so a sample can't contain an
    // apostrophe.
    const auto list = [&](const std::string& json) { return cli_list_files(command("echo '" + json + "'"), "specs"); };
    // A bare array and an object are both accepted. A missing or empty scope is replaced by the
    // requested one, and missing files mean an empty list.
    for (const std::string json : {"[]", "{}", R"({"scope":""})"}) {
        const auto catalog = list(json);
        EXPECT_EQ(catalog.scope, "specs") << json;
        EXPECT_TRUE(catalog.files.empty());
    }
    EXPECT_EQ(list(R"({"scope":"other","files":[{"path":"x.md"}]})").scope, "other");
    EXPECT_EQ(list(R"([{"path":"b.md"},{"path":"a.md"}])").files[1].path, "a.md");
    // When a member appears twice, the last one counts.
    EXPECT_EQ(list(R"({"files":[{"path":"a"}],"files":[{"path":"last"}]})").files[0].path, "last");
    const auto error = error_of([&] { list(R"("specs")"); });
    EXPECT_EQ(error.text(), "CLI returned invalid JSON: expected file catalog or file array");
}

TEST_F(SpecCli, SearchAndReadAnswerShapes) {
    const auto search = [&](const std::string& json) { return cli_search(command("echo '" + json + "'"), "s", "q"); };
    EXPECT_EQ(search(R"({"hits":[{"path":"p","startLine":1,"endLine":2,"rank":1}]})")[0].path, "p");
    // Hits keep the program's order: z stays ahead of a.
    EXPECT_EQ(search(R"([{"path":"z","startLine":1,"endLine":2},{"path":"a","startLine":1,"endLine":2}])")[0].path,
              "z");
    EXPECT_EQ(error_of([&] { search("{}"); }).detail(), "expected search hit array or {hits}");
    // Here hits is present but has the wrong type, so the detail differs from the one for an
    // object without hits.
    const auto bad_hits = error_of([&] { search(R"({"hits":3})"); });
    EXPECT_EQ(bad_hits.code(), "cli.invalidJson");
    EXPECT_NE(bad_hits.detail(), "expected search hit array or {hits}");

    const auto read = [&](const std::string& json) {
        return cli_read_range(command("echo '" + json + "'"), "specs/a.md", 3, 7);
    };
    const auto raw = read(R"("some text")");
    EXPECT_EQ(raw.path, "specs/a.md");
    EXPECT_EQ(raw.start_line, 3);
    EXPECT_EQ(raw.end_line, 7);
    EXPECT_EQ(raw.content, "some text");
    EXPECT_FALSE(raw.truncated);
    const auto object = read(R"({"path":"","startLine":1,"endLine":99,"content":"c","truncated":true})");
    EXPECT_EQ(object.path, "specs/a.md");
    EXPECT_EQ(object.end_line, 99);  // the program's numbers are kept unchecked
    EXPECT_EQ(error_of([&] { read("5"); }).detail(), "expected range object or raw string");
}

}  // namespace
}  // namespace qorva::source_sessions
