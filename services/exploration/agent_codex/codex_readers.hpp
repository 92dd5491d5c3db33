// The two readers of an exploration agent's output streams, fed line by
// line by the codex job: standard output kept (up to 256 KiB, no more than
// the job keeps itself) and each event line narrated, standard error kept
// without known noise (up to 8 KiB). A line that is not UTF-8 ends a
// reader's work like a read error.
//
// A narrated event is masked with the run's known secrets before its texts
// are cut to a note's length: a cut through a secret would leave a part of
// it that the index no longer takes for one.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret_index.hpp"

#include "services/exploration/agent_codex/codex_narration.hpp"

namespace qorva::exploration {

class CodexStdoutReader {
public:
    static constexpr std::size_t kKeepLimit = 0x3FFFF;

    CodexStdoutReader(std::string project_root, CodexProgressSender sender,
                      std::function<std::vector<std::string>()> secrets = {})
        : root_(std::move(project_root)), sender_(std::move(sender)), secrets_(std::move(secrets)) {}

    void on_line(std::string_view line);
    // The stream ended: the sender is released.
    void on_end();
    std::string collected() const;

private:
    std::string root_;
    CodexProgressSender sender_;
    std::function<std::vector<std::string>()> secrets_;
    std::mutex index_mutex_;
    std::vector<std::string> indexed_;  // the secrets index_ was built of
    SecretIndex index_;
    mutable std::mutex mutex_;
    std::string text_;
    bool ended_ = false;
};

class CodexStderrReader {
public:
    static constexpr std::size_t kKeepLimit = 8191;

    void on_line(std::string_view line);
    std::string collected() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
    bool ended_ = false;
};

}  // namespace qorva::exploration
