// The deep mode's agent run against the scripted stand-in of the codex
// program, for what the real agent cannot be made to do on demand: an agent
// that hangs past its time limit.
#include <gtest/gtest.h>

#include <chrono>

#include "config/config.hpp"
#include "core/app_state.hpp"
#include "support/test_app.hpp"
#include "db/pool.hpp"
#include "os/child_process.hpp"
#include "services/models/model_configs.hpp"
#include "services/website/assistant.hpp"
#include "support/test_support.hpp"

namespace qorva::website {
namespace {

namespace fs = std::filesystem;
using qorva::testing::EnvGuard;
using qorva::testing::read_text_file;
using qorva::testing::TempDir;
using qorva::testing::write_text_file;

TEST(WebsiteAgentRun, AnAgentPastItsLimitIsEndedWithItsGroupAndItsRunFolder) {
    TempDir dir;
    const EnvGuard program("QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string());
    const EnvGuard script("FAKE_CODEX_SCRIPT", (dir / "script.json").string());
    const EnvGuard record("FAKE_CODEX_RECORD", (dir / "record").string());
    const EnvGuard temp("TMPDIR", (dir / "tmp").string());
    fs::create_directories(dir / "record");
    fs::create_directories(dir / "tmp");
    // An answer is written at once, but the agent (and a process it left
    // holding its output) goes on past the limit, deaf to a polite stop.
    write_text_file(dir / "script.json",
                    R"({"answer": "{\"reply\":\"late\",\"data\":{}}", "sleepMs": 120000, "grandchild": true,)"
                    R"( "ignoreTerm": true})");

    auto state = qorva::testing::test_app_state(
        dir, {.database = "qorva.db", .data_root = "work/data", .configure = [](AppConfig&) {}});
    ModelInput model;
    model.name = "Writer";
    model.provider = "openai";
    model.model = "writer-1";
    model.base_url = "http://127.0.0.1:9/v1";
    model.api_key = "sk-test-key";
    model.model_type = "multimodal";
    model.use_multimodal = true;
    model.is_default = true;
    create_model_config(state, model);

    db::ProductRow product;
    product.id = 7;
    product.name = "Acme";
    product.document_language = "en";
    fs::create_directories(dir / "project");
    product.root_path = (dir / "project").string();
    product.docs_path = (dir / "project" / "qorva-docs").string();
    const Json page = {{"root", Json::object()},
                       {"content", Json::array({{{"type", "Hero"}, {"props", {{"id", "hero"}, {"title", "T"}}}}})}};

    const auto code = qorva::testing::error_code_of([&] {
        run_website_agent(state, product, page, "Home", "", {}, "Say it faster", {}, std::chrono::seconds(5));
    });
    EXPECT_EQ(code, "product.website.codexTimeout");
    ASSERT_TRUE(fs::exists(dir / "record/grandchild.txt")) << "the agent ran up to its wait";
    EXPECT_TRUE(qorva::testing::ends_within(std::stoi(read_text_file(dir / "record/pid.txt"))));
    EXPECT_TRUE(qorva::testing::ends_within(std::stoi(read_text_file(dir / "record/grandchild.txt"))));
    EXPECT_EQ(process::live_child_count(), 0u);
    EXPECT_TRUE(fs::is_empty(dir / "tmp")) << "the run folder with its schema and answer is removed";
}

}  // namespace
}  // namespace qorva::website
