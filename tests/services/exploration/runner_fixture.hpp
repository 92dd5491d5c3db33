// The exploration state of ExplorationFixture with a configuration whose
// runner is the scripted fake: QORVA_AGENT_QORVA_ROOT names a folder with a
// runner.js, QORVA_NODE_BIN the fake program, FAKE_RUNNER_LOG its request log,
// and script() its answers (FAKE_RUNNER_ANSWERS).
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config/config.hpp"
#include "tests/services/exploration/exploration_test_support.hpp"

namespace qorva::exploration::testing {

class FakeRunnerFixture : public ExplorationFixture {
public:
    FakeRunnerFixture()
        : runner_root_(temp.path() / "runner"),
          root_env_("QORVA_AGENT_QORVA_ROOT", runner_root_.string()),
          node_env_("QORVA_NODE_BIN", qorva::testing::built_program("tests/services/exploration/fake_runner").string()),
          log_env_("FAKE_RUNNER_LOG", (temp.path() / "requests.log").string()) {
        std::filesystem::create_directories(runner_root_);
        qorva::testing::write_text_file(runner_root_ / "runner.js", "// the fake ignores its script\n");
        auto config = std::make_shared<AppConfig>();
        config->workdir = temp.path();
        // Any existing file stands in for the browser the fake never starts.
        config->chrome_path = runner_root_ / "runner.js";
        state.config = config;
    }

    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream file(temp.path() / "requests.log");
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    // The fake's answers for the runners started from now on, in place of
    // those scripted before. Each goes to a file of its own: a runner started
    // on the earlier answers may still be reading their file.
    void script(const std::string& answers) {
        const auto file = temp.path() / ("answers-" + std::to_string(++scripts_) + ".json");
        qorva::testing::write_text_file(file, answers);
        answers_env_.emplace("FAKE_RUNNER_ANSWERS", file.string());
    }

private:
    std::filesystem::path runner_root_;
    qorva::testing::EnvGuard root_env_;
    qorva::testing::EnvGuard node_env_;
    qorva::testing::EnvGuard log_env_;
    int scripts_ = 0;
    std::optional<qorva::testing::EnvGuard> answers_env_;
};

}  // namespace qorva::exploration::testing
