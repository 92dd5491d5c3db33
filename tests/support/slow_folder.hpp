// A folder on a FUSE filesystem that this test process serves from memory,
// whose opens and reads can be held back until the test lets them go: the
// stand-in for a network or sync mount that takes its time, or for a
// filesystem whose file times come from a coarse clock. It is mounted in a
// mount namespace of the calling thread's own (which the programs that
// thread starts share), so it vanishes with the test whatever happens.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qorva::testing {

class SlowFolder {
public:
    // Mounts an empty filesystem at `mount_point` (an empty folder). When
    // FUSE cannot be used here (no /dev/fuse, not root), `available()` is
    // false and `why()` says why. The kernel keeps the names it was told for
    // a minute, as a mount that caches them does; with `names_kept` false it
    // asks for a name at every walk that passes it.
    explicit SlowFolder(const std::filesystem::path& mount_point, bool names_kept = true);
    // Ends the filesystem even while files of it are open: what still
    // waits on it fails.
    ~SlowFolder();
    SlowFolder(const SlowFolder&) = delete;
    SlowFolder& operator=(const SlowFolder&) = delete;

    bool available() const;
    std::string why() const;

    // Adds or replaces the file at `path` ("docs/chapters/1.md", relative to
    // the mount), with its folders.
    void write(const std::string& path, std::string content);
    // The modification and change time every entry reports from now on.
    void set_times(std::chrono::system_clock::time_point time);

    // `look` is every look at a name or a folder's list (stat, readdir): a
    // share that answers nothing at all.
    enum class Step { open, read, look };
    // From now on every `step` waits until release() (at most a minute).
    void hold(Step step);
    void release();
    // From now on every call (look, open, read) is answered only after
    // `takes`: a share that is slow but answers.
    void answer_each_call_after(std::chrono::milliseconds takes);
    // Files opened from now on are read past the kernel's page cache, as a
    // share mounted for direct reads is: a reader waits for the answer
    // where no signal reaches it, not for a page, so even a killed process
    // lingers until the read returns.
    void read_directly();
    // From now on every `step` fails with the system error `error` (EIO: a
    // share whose server answers with failures); 0 lets it work again.
    void fail(Step step, int error);
    // `call` runs on the filesystem's own thread at every look from now on,
    // before the look is answered: while the kernel's walk waits for it.
    void on_each_look(std::function<void()> call);
    // Waits until at least `count` calls are held, for at most `limit`.
    bool held(int count, std::chrono::seconds limit) const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Lets `share` go and joins `threads` when it ends, however the test ends:
// no thread that waits in the share outlives the share or what it captured.
struct ReleaseAndJoin {
    SlowFolder& share;
    std::vector<std::thread>& threads;
    ~ReleaseAndJoin() {
        share.release();
        for (auto& thread : threads) thread.join();
    }
};

}  // namespace qorva::testing
