// A test of an agent run against the scripted stand-in of codex: a folder
// with the script, the stand-in's record, the project and the temporary
// folder every run folder goes in, and the check that a run left nothing.
#pragma once

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "os/child_process.hpp"
#include "services/agent/codex_job.hpp"
#include "support/test_support.hpp"

namespace qorva::agent {

class FakeCodexTest : public ::testing::Test {
protected:
    FakeCodexTest()
        : script_env_("FAKE_CODEX_SCRIPT", (dir_ / "script.json").string()),
          record_env_("FAKE_CODEX_RECORD", (dir_ / "record").string()),
          temp_env_("TMPDIR", (dir_ / "tmp").string()) {
        std::filesystem::create_directories(dir_ / "record");
        std::filesystem::create_directories(dir_ / "tmp");
        std::filesystem::create_directories(dir_ / "project");
    }

    void script(const nlohmann::json& value) { qorva::testing::write_text_file(dir_ / "script.json", value.dump()); }

    // A run of the stand-in in the project folder, with a schema and a minute.
    CodexJob job() {
        CodexJob out;
        out.launch.program = qorva::testing::built_program("tests/fakes/fake_codex");
        out.launch.working_dir = dir_ / "project";
        out.launch.home_dir = dir_ / "home";
        out.launch.model.model = "test-model";
        out.launch.model.base_url = "http://127.0.0.1:9/v1";
        out.launch.model.api_key = "sk-test";
        out.prompt = "p";
        out.output_schema = R"({"type":"object"})";
        out.time_limit = std::chrono::seconds(60);
        return out;
    }

    void expect_nothing_left() {
        EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
        EXPECT_EQ(process::live_child_count(), 0u);
    }

    qorva::testing::TempDir dir_;
    qorva::testing::EnvGuard script_env_;
    qorva::testing::EnvGuard record_env_;
    qorva::testing::EnvGuard temp_env_;
};

}  // namespace qorva::agent
