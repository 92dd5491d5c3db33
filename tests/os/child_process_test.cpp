/*
 * Starts real programs, mostly small /bin/sh scripts, and checks their output, their exit status
 * and which processes are left afterwards. A test fills an Options, often from shell(), then
 * either calls run, which returns once the child is over, or holds a Child that it can write to,
 * signal and wait for. Line callbacks arrive while the test's own thread sleeps or waits, so what
 * they share with the test is atomic, guarded by a mutex or read only after the child is done.
 * Whether a process group is gone is read from /proc, which ties these tests to Linux. Time limits
 * are far wider than the expected durations, so a loaded machine does not fail them.
 */
#include "os/child_process.hpp"

#include <atomic>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_support.hpp"

namespace qorva::process {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The script is the last argument here, so what a caller appends to argv becomes the script's $0,
// then $1 and so on.
Options shell(const std::string& script) {
    Options options;
    options.argv = {"/bin/sh", "-c", script};
    return options;
}

// True once no live process is left in the group `pid` led. Zombies count as
// gone: an orphan waits for the machine's init to reap it, which may be slow.
bool group_gone_now(int pid) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat_file(entry.path() / "stat");
        std::string stat;
        // Entries of /proc that are not processes have no such line to read, and a process may end
        // between the listing and the read; neither counts as alive.
        if (!std::getline(stat_file, stat)) {
            continue;
        }
        // The program's name stands in parentheses and may itself hold spaces or parentheses, so
        // the fields are counted from the last ')'. From "42 (a b) S 1 42" this reads state S,
        // parent 1 and group 42.
        std::istringstream fields(stat.substr(stat.rfind(')') + 1));
        std::string state;
        int parent = 0;
        int group = 0;
        fields >> state >> parent >> group;
        if (group == pid && state != "Z") {
            return false;
        }
    }
    return true;
}

// A signalled process is still listed while the kernel finishes its exit,
// which a loaded machine can stretch: ask again for a while.
bool group_gone(int pid) {
    // Returns as soon as the group is gone; the ten seconds are spent only when something in it
    // stays alive.
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!group_gone_now(pid)) {
        if (Clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Marks `ready` when the child prints "ready"; a shell prints it once its
// trap is in place, so no signal can arrive before the trap does.
void watch_for_ready(Options& options, std::atomic<bool>& ready) {
    // The callback keeps a reference, so the flag must outlive the child. It also takes the place
    // of an on_line set earlier.
    options.out.on_line = [&ready](std::string_view line) {
        if (line == "ready") {
            ready = true;
        }
    };
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper only: the
// calling test goes on with the failure recorded.
void wait_until(const std::atomic<bool>& flag) {
    const auto limit = Clock::now() + 30s;
    while (!flag && Clock::now() < limit) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(flag.load());
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(ChildProcess, CollectsBothStreamsAndTheExitStatus) {
    const auto result = run(shell("echo out; echo err >&2; exit 3"));
    EXPECT_EQ(result.out, "out\n");
    EXPECT_EQ(result.err, "err\n");
    EXPECT_EQ(result.exit.code, 3);
    EXPECT_EQ(result.exit.signal, 0);
    // A plain exit with a nonzero code is enough to make ok() false; no signal is needed.
    EXPECT_FALSE(result.exit.ok());
}

TEST(ChildProcess, PassesArgumentsUntouchedAndUsesTheWorkingFolder) {
    qorva::testing::TempDir dir;
    Options options;
    // The first argument after the script becomes $0, so "sh" fills that place and "$@" starts at
    // "a b". Were the arguments to pass through a shell on the way, $HOME would be expanded and
    // the semicolon would start a command.
    options.argv = {"/bin/sh", "-c", "pwd; printf '%s\\n' \"$@\"", "sh", "a b", "$HOME", "; rm -rf x"};
    options.working_dir = dir.path().string();
    const auto result = run(options);
    // The shell's pwd reports the folder with symbolic links resolved, hence the canonical path on
    // this side.
    EXPECT_EQ(result.out, std::filesystem::canonical(dir.path()).string() + "\na b\n$HOME\n; rm -rf x\n");
}

// A program that cannot be executed, a folder that cannot be entered and an empty argv must all
// reach the caller as an exception, so that none can be mistaken for a child that ran and exited
// with an error code.
TEST(ChildProcess, StartFailuresThrow) {
    Options missing;
    missing.argv = {"/nonexistent/program"};
    EXPECT_THROW(run(missing), std::system_error);
    Options bare;
    bare.argv = {"qorva-no-such-program"};
    EXPECT_THROW(run(bare), std::system_error);
    Options bad_dir = shell("true");
    bad_dir.working_dir = "/nonexistent/folder";
    EXPECT_THROW(run(bad_dir), std::system_error);
    EXPECT_THROW(run(Options{}), std::system_error);
}

TEST(ChildProcess, EnvironmentDropsTheServerSecretsAndAppliesChanges) {
    qorva::testing::EnvGuard secret("QORVA_SECRET_KEY", "s3cret");
    qorva::testing::EnvGuard token("QORVA_PLATFORM_TOKEN", "t0ken");
    qorva::testing::EnvGuard kept("QORVA_TEST_KEPT", "kept");
    qorva::testing::EnvGuard removed("QORVA_TEST_REMOVED", "gone");
    Options options;
    options.argv = {"env"};
    options.env_remove = {"QORVA_TEST_REMOVED"};
    // Setting a secret's name here must not bring it back: the filter holds for additions as well
    // as for what is inherited. The value "x=y" checks that only the first equals sign parts name
    // from value.
    options.env_set = {{"QORVA_TEST_ADDED", "x=y"}, {"QORVA_TEST_KEPT", "replaced"},
                       {"QORVA_SECRET_KEY", "again"}};
    const auto out = run(options).out;
    EXPECT_EQ(out.find("QORVA_SECRET_KEY"), std::string::npos);
    EXPECT_EQ(out.find("QORVA_PLATFORM_TOKEN"), std::string::npos);
    EXPECT_EQ(out.find("QORVA_TEST_REMOVED"), std::string::npos);
    // The line breaks on both sides make this match a whole line, not the tail of another
    // variable.
    EXPECT_NE(out.find("\nQORVA_TEST_ADDED=x=y\n"), std::string::npos);
    EXPECT_NE(out.find("QORVA_TEST_KEPT=replaced\n"), std::string::npos);
    EXPECT_EQ(out.find("QORVA_TEST_KEPT=kept"), std::string::npos);
}

TEST(ChildProcess, TheServerItselfMayBeGivenItsSecrets) {
    qorva::testing::EnvGuard secret("QORVA_SECRET_KEY", "s3cret");
    Options options;
    options.argv = {"env"};
    options.pass_server_secrets = true;
    EXPECT_NE(run(options).out.find("QORVA_SECRET_KEY=s3cret\n"), std::string::npos);
}

TEST(ChildProcess, BareNamesAreLookedUpOnTheChildsPath) {
    qorva::testing::TempDir dir;
    qorva::testing::write_text_file(dir / "qorva-fake-tool", "#!/bin/sh\necho fake \"$1\"\n");
    // Without the execute permission the lookup could find the script but not start it.
    std::filesystem::permissions(dir / "qorva-fake-tool", std::filesystem::perms::owner_all);
    Options options;
    options.argv = {"qorva-fake-tool", "ran"};
    // The folder is on the child's PATH and not on the test's own, so a lookup by the parent's
    // environment would not find the tool. The system folders stay on it for what the script may
    // need.
    options.env_set = {{"PATH", dir.path().string() + ":/usr/bin:/bin"}};
    EXPECT_EQ(run(options).out, "fake ran\n");
}

TEST(ChildProcess, TimeOutEndsAChildThatIgnoresSigterm) {
    // The time-out leaves the shell ample time to set its trap first.
    auto options = shell("trap '' TERM; echo ready; while :; do sleep 1; done");
    // SIGTERM comes after 2 s and is ignored; SIGKILL follows once the grace of 300 ms has passed.
    // The child is therefore gone after about 2.3 s, and the bound of 30 s below only tells that
    // from a hang.
    options.timeout = 2s;
    options.term_grace = 300ms;
    const auto start = Clock::now();
    Child child(options);
    const auto exit = child.wait();
    EXPECT_LT(seconds_since(start), 30);
    EXPECT_TRUE(exit.timed_out);
    EXPECT_EQ(exit.signal, SIGKILL);
    EXPECT_EQ(child.result().out, "ready\n");
    EXPECT_TRUE(group_gone(child.pid()));
}

TEST(ChildProcess, TimeOutWithSigtermIsReportedAsTimedOut) {
    // With exec the sleep takes the shell's place, so the status read is that of the sleeping
    // program itself.
    auto options = shell("exec sleep 60");
    options.timeout = 200ms;
    const auto result = run(options);
    // The signal alone could have come from anyone; timed_out is what says that the limit caused
    // it.
    EXPECT_TRUE(result.exit.timed_out);
    EXPECT_EQ(result.exit.signal, SIGTERM);
    EXPECT_FALSE(result.exit.ok());
}

TEST(ChildProcess, GrandchildKeepingStdoutOpenDoesNotHangTheCaller) {
    struct Case {
        const char* name;
        const char* script;
    };
    // The main shell waits until the grandchild has set itself up, then leaves.
    const Case cases[] = {
        {"dies on SIGTERM", "(touch \"$1\"; exec sleep 60) & "},
        {"ignores SIGTERM", "(trap '' TERM; touch \"$1\"; exec sleep 60) & "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qorva::testing::TempDir dir;
        const auto flag = (dir / "ready").string();
        // The grandchild inherits stdout and would hold it open for 60 s after the shell has left,
        // so waiting for the end of the stream would last as long. The flag file, passed as $1,
        // keeps the shell from leaving before the grandchild has its trap in place or is about to
        // sleep.
        auto options = shell(std::string(c.script) + "while [ ! -e \"$1\" ]; do sleep 0.01; done; echo started");
        options.argv.push_back("sh");
        options.argv.push_back(flag);
        options.term_grace = 300ms;
        const auto start = Clock::now();
        Child child(options);
        const auto exit = child.wait();
        EXPECT_LT(seconds_since(start), 30);
        // The code is that of the main shell, even though the rest of its group had to be ended by
        // signals afterwards.
        EXPECT_EQ(exit.code, 0);
        EXPECT_EQ(child.result().out, "started\n");
        EXPECT_TRUE(group_gone(child.pid()));
    }
}

TEST(ChildProcess, ProcessThatLeftTheGroupOnlyDelaysTheCallerByTheGraces) {
    // setsid moves the background sleep out of the group; it still holds stdout.
    auto options = shell("setsid sleep 60 & echo $!");
    // Signals to the group do not reach the escaped sleep and the stream does not end, so these
    // two graces are all that bounds the wait: about 400 ms here instead of 60 s.
    options.term_grace = 200ms;
    options.drain_grace = 200ms;
    const auto start = Clock::now();
    const auto result = run(options);
    EXPECT_LT(seconds_since(start), 30);
    EXPECT_EQ(result.exit.code, 0);
    const int escaped = std::atoi(result.out.c_str());
    // atoi gives 0 for text without a number, and kill with 0 would signal the test's own process
    // group, so the id must be positive before it is used.
    ASSERT_GT(escaped, 0);
    ::kill(escaped, SIGKILL);
}

TEST(ChildProcess, ChildThatNeverReadsStdinDoesNotBlock) {
    auto options = shell("echo done");
    // Eight MiB is far more than a pipe holds, so most of it is still unwritten when the child
    // exits without reading. The broken pipe must neither end the test's process nor spoil the
    // result.
    options.stdin_data = std::string(8u << 20, 'x');
    auto result = run(options);
    EXPECT_EQ(result.out, "done\n");
    EXPECT_EQ(result.exit.code, 0);

    auto stuck = shell("exec sleep 60");
    stuck.stdin_data = std::string(8u << 20, 'x');
    // This child stays alive and never reads, so the write can make no progress; the time-out has
    // to work while input is still pending.
    stuck.timeout = 300ms;
    const auto start = Clock::now();
    result = run(stuck);
    EXPECT_LT(seconds_since(start), 30);
    EXPECT_TRUE(result.exit.timed_out);
}

TEST(ChildProcess, StdinIsWrittenAndClosed) {
    auto options = shell("wc -c");
    // wc prints its count only at the end of its input, so the answer 3145728 shows both that
    // every byte arrived and that the pipe was closed.
    options.stdin_data = std::string(3u << 20, 'x');
    EXPECT_EQ(run(options).out, std::to_string(3u << 20) + "\n");
    auto no_pipe = shell("cat");
    EXPECT_EQ(run(no_pipe).out, "");  // /dev/null, so cat ends at once
}

TEST(ChildProcess, FloodIsDrainedWhileRunningAndCapped) {
    auto options = shell("yes line");
    options.timeout = 500ms;
    // yes never stops by itself, so the text passes the cap many times over. What is kept stays at
    // exactly 1 MiB, while the callback goes on seeing lines.
    options.out.collect_cap = 1u << 20;
    options.out.keep = OutputOptions::Keep::tail;
    std::atomic<long> lines{0};
    options.out.on_line = [&](std::string_view line) {
        if (line == "line") {
            ++lines;
        }
    };
    const auto result = run(options);
    EXPECT_TRUE(result.exit.timed_out);
    EXPECT_EQ(result.out.size(), 1u << 20);
    EXPECT_TRUE(result.out_truncated);
    EXPECT_GT(lines.load(), 1000);

    auto head = shell("head -c 5000000 /dev/zero | tr '\\0' a; echo; echo last");
    // With no keep mode set, the first bytes are the ones kept: 100 of five million. The rest is
    // still read, or the pipe would fill and the child could not reach its own end.
    head.out.collect_cap = 100;
    const auto kept = run(head);
    EXPECT_EQ(kept.out, std::string(100, 'a'));
    EXPECT_TRUE(kept.out_truncated);
    EXPECT_FALSE(kept.exit.timed_out);
}

TEST(ChildProcess, EndWhenFullKillsAFloodAtTheCapButNotAtIt) {
    // A flood that would run far past the time-out ends at once when the cap is passed.
    auto flood = shell("yes line");
    flood.timeout = 60s;
    // The flood passes 1000 bytes almost at once, so an end within 30 s, well before the 60 s
    // time-out, can only come from the cap.
    flood.out.collect_cap = 1000;
    flood.out.end_when_full = true;
    const auto start = Clock::now();
    Child child(flood);
    const auto exit = child.wait();
    const auto result = child.result();
    EXPECT_LT(seconds_since(start), 30);
    EXPECT_FALSE(exit.timed_out);
    EXPECT_NE(exit.signal, 0);  // ended by the layer (SIGTERM may land before SIGKILL)
    EXPECT_EQ(result.out.size(), 1000u);
    EXPECT_TRUE(result.out_truncated);
    EXPECT_TRUE(group_gone(child.pid()));

    // Exactly the cap is no overflow: the child runs to its own end.
    auto exact = shell("head -c 1000 /dev/zero | tr '\\0' a; exit 4");
    // The 1000 bytes fill the cap without passing it. Code 4 proves that the shell got to its last
    // command, and the output does not count as truncated.
    exact.out.collect_cap = 1000;
    exact.out.end_when_full = true;
    const auto kept = run(exact);
    EXPECT_EQ(kept.exit.code, 4);
    EXPECT_EQ(kept.out, std::string(1000, 'a'));
    EXPECT_FALSE(kept.out_truncated);

    // Stderr past its cap (without end_when_full) keeps draining, so the child never blocks on it.
    auto noisy = shell("head -c 3000000 /dev/zero >&2; echo done");
    noisy.timeout = 60s;
    // The flag is set for stdout alone, which stays far below its limit; three million bytes on
    // stderr must not set it off.
    noisy.out.end_when_full = true;
    noisy.err.collect_cap = 100;
    const auto drained = run(noisy);
    EXPECT_EQ(drained.exit.code, 0);
    EXPECT_EQ(drained.out, "done\n");
    EXPECT_EQ(drained.err.size(), 100u);
    EXPECT_TRUE(drained.err_truncated);
}

TEST(ChildProcess, ClearedEnvironmentHoldsOnlyTheAdditions) {
    qorva::testing::EnvGuard kept("QORVA_TEST_KEPT", "kept");
    Options options;
    // An absolute path, since the cleared environment has no PATH to look a bare name up on.
    options.argv = {"/usr/bin/env"};
    options.env_clear = true;
    // The secret is left out even when it is added by hand, so the output is the LANG line and
    // nothing else.
    options.env_set = {{"LANG", "C.UTF-8"}, {"QORVA_SECRET_KEY", "again"}};
    EXPECT_EQ(run(options).out, "LANG=C.UTF-8\n");
}

TEST(ChildProcess, LongLinesAreCutAndTheRestDropped) {
    auto options = shell("head -c 3000000 /dev/zero | tr '\\0' a; echo; echo next; printf partial");
    // The cap yields one callback with the first 1000 characters of the long line, not 3000
    // callbacks with a piece each; the next line starts after the real line break.
    options.out.line_cap = 1000;
    // A cap of 0 keeps nothing in the result, yet the callbacks still get their lines.
    options.out.collect_cap = 0;
    std::vector<std::string> lines;
    options.out.on_line = [&](std::string_view line) { lines.emplace_back(line); };
    const auto result = run(options);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::string(1000, 'a'));
    EXPECT_EQ(lines[1], "next");
    // The last text has no line break and is handed over when the stream ends.
    EXPECT_EQ(lines[2], "partial");
    EXPECT_EQ(result.out, "");
}

TEST(ChildProcess, LongLivedChildSpeaksALineProtocol) {
    Options options;
    options.argv = {"cat"};
    // Keeps stdin open for later writes. Without it, and without stdin_data, cat would read
    // /dev/null and end at once.
    options.stdin_pipe = true;
    std::mutex mutex;
    std::vector<std::string> lines;
    options.out.on_line = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    };
    Child child(options);
    EXPECT_TRUE(child.write("{\"a\":1}\n"));
    EXPECT_TRUE(child.write("{\"b\":2}\n"));
    // An empty answer means that the child still runs: cat has echoed both lines and waits for
    // more.
    EXPECT_FALSE(child.wait_for(100ms).has_value());
    // The end of input lets cat finish by itself with code 0, so no signal is needed; a write
    // after this is turned down with false.
    child.close_stdin();
    EXPECT_FALSE(child.write("late\n"));
    const auto exit = child.wait();
    EXPECT_TRUE(exit.ok());
    std::lock_guard lock(mutex);
    EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}"}));
}

TEST(ChildProcess, EndOfAStreamIsReportedOnceAfterItsLastLine) {
    // The child closes stdout early and lives on: the end comes before the exit.
    auto options = shell("echo one; printf two; exec 1>&-; echo ready >&2; sleep 60");
    std::mutex mutex;
    std::vector<std::string> seen;
    std::atomic<bool> stderr_ready{false};
    options.out.on_line = [&](std::string_view line) {
        std::lock_guard lock(mutex);
        seen.emplace_back(line);
    };
    options.out.on_end = [&] {
        std::lock_guard lock(mutex);
        seen.emplace_back("<end>");
    };
    options.err.on_line = [&](std::string_view line) {
        if (line == "ready") stderr_ready = true;
    };
    Child child(options);
    wait_until(stderr_ready);
    // The two streams are reported independently, so "ready" on stderr does not prove that the end
    // of stdout has been seen yet; the test asks again until it has.
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            if (!seen.empty() && seen.back() == "<end>") break;
        }
        std::this_thread::sleep_for(10ms);
    }
    // The end of stdout is not the end of the child, which is still in its sleep and has to be
    // terminated below.
    EXPECT_FALSE(child.finished());
    child.terminate();
    child.wait();
    std::lock_guard lock(mutex);
    // "two" had no line break, so it is handed over before the end is told. The end stands there
    // once, although the child's exit came later.
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "two", "<end>"}));
}

TEST(ChildProcess, ExplicitTerminateAndKillEndTheGroup) {
    // The background sleep is in the shell's group too; signalling the shell alone would leave it
    // behind.
    Child terminated(shell("sleep 60 & wait"));
    terminated.terminate();
    EXPECT_EQ(terminated.wait().signal, SIGTERM);
    EXPECT_TRUE(group_gone(terminated.pid()));

    // An ignored signal stays ignored in the programs a shell starts, so SIGTERM would end neither
    // process. "ready" is printed after the sleep was forked, so the group has both members when
    // the kill comes.
    auto stubborn = shell("trap '' TERM; sleep 60 & echo ready; wait");
    std::atomic<bool> ready{false};
    watch_for_ready(stubborn, ready);
    Child killed(stubborn);
    wait_until(ready);
    killed.kill();
    EXPECT_EQ(killed.wait().signal, SIGKILL);
    EXPECT_TRUE(group_gone(killed.pid()));
}

TEST(ChildProcess, DestroyingARunningChildEndsIt) {
    int pid = 0;
    {
        Child child(shell("exec sleep 60"));
        // The id is copied out because the object is gone by the time the group is checked.
        pid = child.pid();
    }
    EXPECT_TRUE(group_gone(pid));
    // Destruction must also take the child off the count of live ones, which covers this whole
    // process.
    EXPECT_EQ(live_child_count(), 0u);
}

TEST(ChildProcess, ChildrenOfOneWorkFolderCanBeEnded) {
    qorva::testing::TempDir dir;
    std::filesystem::create_directories(dir / "job" / "deep");
    // The name begins with "job" too, so comparing paths as mere text would end the sibling as
    // well. The trailing slash passed below must make no difference either.
    std::filesystem::create_directories(dir / "job-other");
    auto in_job = shell("exec sleep 60");
    in_job.working_dir = (dir / "job" / "deep").string();
    auto sibling = shell("exec sleep 60");
    sibling.working_dir = (dir / "job-other").string();
    Child inside(in_job);
    Child outside(sibling);
    EXPECT_EQ(terminate_children_in((dir / "job").string() + "/"), 1u);
    EXPECT_EQ(inside.wait().signal, SIGTERM);
    // The sibling is still running; its destructor ends it when the test returns.
    EXPECT_FALSE(outside.wait_for(100ms).has_value());
}

TEST(ChildProcess, CallbackMayEndItsOwnChild) {
    // The child speaks only after the test writes, so `self` is set by then.
    Options options = shell("read go; echo stop; exec sleep 60");
    options.stdin_pipe = true;
    // Written by the test's thread and read by the callback's, hence atomic.
    std::atomic<Child*> self{nullptr};
    options.out.on_line = [&](std::string_view line) {
        if (line == "stop") {
            // If terminate waited here for the child's output to be done, it would wait for the
            // very callback it was called from and never return.
            self.load()->terminate();
        }
    };
    Child child(options);
    self = &child;
    child.write("go\n");
    EXPECT_EQ(child.wait().signal, SIGTERM);
}

// A child with a parent-death signal is started another way (the C
// library's spawn cannot ask for the signal): it must keep every promise of
// the ordinary start.
TEST(ChildProcess, BothWaysOfStartingKeepTheSameContract) {
    qorva::testing::TempDir dir;
    // Not close-on-exec, as a descriptor another thread opened might be.
    const int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    for (const int death_signal : {0, SIGTERM}) {
        SCOPED_TRACE(death_signal);
        // The script reports on itself: whether it leads its own process group, which signals it
        // starts with blocked or ignored, and whether the stray descriptor was passed on. In the
        // masks signal n is bit n - 1, so a blocked SIGTERM, number 15, would print SigBlk=16384.
        Options options = shell(
            "pwd; printf '%s\\n' \"$@\"; "
            "[ \"$(ps -o pgid= -p $$ | tr -d ' ')\" = $$ ] && echo own-group; "
            // Signals 1 to 31: the C library keeps its own above them.
            "for field in SigBlk SigIgn; do "
            "  mask=$(awk -v f=$field: '$1 == f {print $2}' /proc/$$/status); echo $field=$((0x$mask & 0x7fffffff)); "
            "done; "
            "[ -e /proc/$$/fd/" + std::to_string(stray) + " ] && echo stray-open; "
            "cat; echo; cat /proc/self/fd/0 >/dev/null; exit 4");
        options.argv.insert(options.argv.end(), {"sh", "a b", "$HOME"});
        options.working_dir = dir.path().string();
        options.stdin_data = "to stdin";
        options.parent_death_signal = death_signal;
        const auto result = run(options);
        // "stray-open" is missing on purpose: the descriptor must be closed in the child although
        // it was not marked close-on-exec. The line break after "to stdin" comes from the script's
        // echo.
        EXPECT_EQ(result.out, std::filesystem::canonical(dir.path()).string() +
                                  "\na b\n$HOME\nown-group\nSigBlk=0\nSigIgn=0\nto stdin\n");
        EXPECT_EQ(result.exit.code, 4);
        EXPECT_EQ(result.err, "");

        // Without a stdin pipe the child reads /dev/null.
        Options quiet = shell("cat; echo end");
        quiet.parent_death_signal = death_signal;
        EXPECT_EQ(run(quiet).out, "end\n");

        // Failures to start must be thrown by this way of starting too, for the program as for the
        // folder.
        Options missing;
        missing.argv = {"/nonexistent/program"};
        missing.parent_death_signal = death_signal;
        EXPECT_THROW(run(missing), std::system_error);
        Options bad_dir = shell("true");
        bad_dir.working_dir = "/nonexistent/folder";
        bad_dir.parent_death_signal = death_signal;
        EXPECT_THROW(run(bad_dir), std::system_error);
    }
    ::close(stray);
}

// Whether a child outlives this process when this process is killed: the
// test forks a copy of itself that starts the child from a short-lived
// thread, reports the child's id and is then killed.
TEST(ChildProcess, AParentDeathSignalEndsTheChildWhenItsParentIsKilled) {
    // The copy is ended with SIGKILL, so none of its destructors can end the child; only the death
    // signal the kernel sends can. The second case shows that without the signal the child lives
    // on.
    const struct {
        const char* name;
        int death_signal;
        bool child_ends;
    } cases[] = {
        {"with the signal", SIGTERM, true},
        {"without it", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        const pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            ::close(report[0]);
            // Nothing may leave this block but through _exit: a return or an exception would carry
            // the copy back into the test runner, which would then go on as a second run.
            try {
                std::unique_ptr<Child> child;
                // Linux ties the death signal to the thread that started the child, not to the
                // whole process. A child started directly on this thread would be signalled as
                // soon as the thread ended.
                std::thread starter([&] {
                    Options options;
                    options.argv = {"sleep", "60"};
                    options.parent_death_signal = c.death_signal;
                    child = std::make_unique<Child>(std::move(options));
                });
                starter.join();
                const int pid = child->pid();
                if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
                ::pause();
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(report[1]);
        int child = 0;
        // The test closed its own writing end first, so if the copy dies before it reports, this
        // read returns 0 instead of waiting forever.
        const auto got = ::read(report[0], &child, sizeof child);
        ::close(report[0]);
        ASSERT_EQ(got, static_cast<ssize_t>(sizeof child));

        // The thread that started the child has ended; the child runs on.
        std::this_thread::sleep_for(300ms);
        // Asked once without retries, because here the group is expected to be alive.
        EXPECT_FALSE(group_gone_now(child));

        ::kill(parent, SIGKILL);
        int status = 0;
        // Reaps the copy and makes sure it is dead before the child's fate is judged.
        ASSERT_EQ(::waitpid(parent, &status, 0), parent);
        if (c.child_ends) {
            EXPECT_TRUE(group_gone(child));
        } else {
            // Gives a signal that should not come the time to arrive before the child is looked
            // for.
            std::this_thread::sleep_for(300ms);
            EXPECT_FALSE(group_gone_now(child));
            ::kill(-child, SIGKILL);
            // The negative id above signals the whole group, so the sleep does not outlast the
            // test. It is not this process's own child and cannot be waited for, only looked up.
            EXPECT_TRUE(group_gone(child));
        }
    }
}

}  // namespace
}  // namespace qorva::process
