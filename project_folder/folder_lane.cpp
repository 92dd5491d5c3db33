#include "project_folder/folder_lane.hpp"

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"

namespace qorva {
namespace {

constexpr std::string_view kLogTarget = "qorva::project_folder::lane";
// Threads one file system may have inside reads at once.
constexpr std::size_t kLaneThreads = 4;
// A share that stopped answering often comes back within seconds.
constexpr std::uint32_t kRetryAfterSeconds = 5;

ApiError not_answering() { return ApiError(504, "project.folderNotAnswering").with_retry_after(kRetryAfterSeconds); }

// "\040" and the like, as the mount table writes blanks in mount points.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            int value = 0;
            const auto digits = field.substr(i + 1, 3);
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 8);
            if (error == std::errc() && end == digits.data() + digits.size()) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool lies_under(const std::filesystem::path& path, const std::filesystem::path& mount) {
    auto p = path.begin();
    for (auto m = mount.begin(); m != mount.end(); ++m, ++p) {
        if (m->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *m) return false;
    }
    return true;
}

struct Lanes {
    std::mutex mutex;
    std::condition_variable freed;
    std::map<std::string, std::size_t, std::less<>> busy;  // threads inside a read, by lane
};

Lanes& lanes() {
    static Lanes* shared = new Lanes();  // lane threads may outlive static destruction
    return *shared;
}

struct Run {
    std::mutex mutex;
    std::condition_variable ended_signal;
    bool ended = false;
};

}  // namespace

std::chrono::milliseconds folder_answer_limit() {
    static const std::chrono::milliseconds limit = [] {
        std::chrono::milliseconds chosen{8'000};
        if (const char* text = std::getenv("QORVA_TEST_FOLDER_ANSWER_MS")) {
            std::int64_t value = 0;
            const std::string_view view(text);
            const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
            if (error == std::errc() && end == view.data() + view.size() && value > 0) {
                chosen = std::chrono::milliseconds(value);
            }
        }
        return chosen;
    }();
    return limit;
}

std::string folder_lane_key(const std::filesystem::path& folder) {
    std::error_code ignored;
    // Only text: the current folder's name, never a look at `folder`.
    std::filesystem::path path = folder.is_absolute() ? folder : std::filesystem::current_path(ignored) / folder;
    path = path.lexically_normal();
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    std::string best = "/";
    while (std::getline(table, line)) {
        // id parent major:minor root mount-point …
        std::istringstream fields(line);
        std::string id, parent, device, root, mount_point;
        if (!(fields >> id >> parent >> device >> root >> mount_point)) continue;
        const std::string mount = unescape_mount_field(mount_point);
        if (mount.size() > best.size() && lies_under(path, mount)) best = mount;
    }
    return best;
}

namespace folder_lane_detail {

void run_bounded(const std::filesystem::path& folder, std::function<void()> work, std::chrono::milliseconds limit) {
    const auto key = folder_lane_key(folder);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto& all = lanes();
    {
        std::unique_lock lock(all.mutex);
        if (!all.freed.wait_until(lock, deadline, [&] { return all.busy[key] < kLaneThreads; })) {
            logger(kLogTarget)->warn("folder read refused: every thread of its file system is inside a read that "
                                     "did not answer lane={} folder={}",
                                     key, folder.string());
            throw not_answering();
        }
        ++all.busy[key];
    }
    auto run = std::make_shared<Run>();
    try {
        std::thread([run, key, work = std::move(work)]() mutable {
            work();
            auto& all = lanes();
            {
                std::lock_guard lock(all.mutex);
                --all.busy[key];
            }
            all.freed.notify_all();
            {
                std::lock_guard lock(run->mutex);
                run->ended = true;
            }
            run->ended_signal.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(all.mutex);
            --all.busy[key];
        }
        all.freed.notify_all();
        throw;
    }
    std::unique_lock lock(run->mutex);
    if (!run->ended_signal.wait_until(lock, deadline, [&] { return run->ended; })) {
        logger(kLogTarget)->warn("folder did not answer in time folder={} lane={} limit_ms={}", folder.string(), key,
                                 limit.count());
        throw not_answering();
    }
}

}  // namespace folder_lane_detail
}  // namespace qorva
