// Reads of a user's folder that may never answer (a network share that
// hangs, a FUSE file system whose reads never return): the read runs on a
// thread of the folder's lane, and the caller waits for it a few seconds at
// most. A thread inside such a read cannot be ended, so a read that does not
// answer in time is abandoned to its thread (its result, if it ever comes,
// is thrown away) and the caller gets 504 "project.folderNotAnswering" with
// a Retry-After. Each file system (the mount the folder lies under) has a
// lane of a few threads: while all of them are still inside reads that did
// not answer, a further read of that file system is answered the same code
// at once instead of adding one more stuck thread. Other file systems go on.
#pragma once

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace qorva {

// How long a caller waits for a folder's read: 8 seconds, or
// QORVA_TEST_FOLDER_ANSWER_MS when set (the tests).
std::chrono::milliseconds folder_answer_limit();

// The lane a folder's reads go through: the mount point the path lies under,
// found from the text of the path and the process's mount table, without
// touching the folder itself (which may be the one that hangs).
std::string folder_lane_key(const std::filesystem::path& folder);

namespace folder_lane_detail {

// Runs `work` on a lane thread; answers once it has ended or `limit` is
// over (false: not ended, the thread keeps it). Throws the 503/504 ApiError
// when the lane has no thread to spare or the read did not answer.
void run_bounded(const std::filesystem::path& folder, std::function<void()> work, std::chrono::milliseconds limit);

}  // namespace folder_lane_detail

// Runs `read()` in `folder`'s lane; its result, or the exception it threw.
// `read` must own everything it uses (capture by value): it may outlive the
// caller's wait.
template <class Read>
auto read_in_folder_lane(const std::filesystem::path& folder, Read read,
                         std::chrono::milliseconds limit = folder_answer_limit()) {
    using Result = std::invoke_result_t<Read&>;
    struct Outcome {
        std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> value{};
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    folder_lane_detail::run_bounded(
        folder,
        [outcome, read = std::move(read)]() mutable {
            try {
                if constexpr (std::is_void_v<Result>) {
                    read();
                    outcome->value = true;
                } else {
                    outcome->value.emplace(read());
                }
            } catch (...) {
                outcome->failure = std::current_exception();
            }
        },
        limit);
    if (outcome->failure) std::rethrow_exception(outcome->failure);
    if constexpr (!std::is_void_v<Result>) return std::move(*outcome->value);
}

}  // namespace qorva
