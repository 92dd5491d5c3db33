// A real database, product, outline and default model, the live exploration
// service, the batch registry and service, and the scripted codex program.
#pragma once

#include <fstream>

#include "realtime/hub.hpp"
#include "core/error.hpp"
#include "services/chapters/chapter_test_support.hpp"
#include "services/exploration/batch/batch_start.hpp"
#include "services/exploration/batch/registry.hpp"
#include "services/exploration/batch/service.hpp"
#include "services/exploration/live/state.hpp"
#include "tests/services/exploration/batch/batch_test_support.hpp"
#include "support/test_support.hpp"

namespace qorva::exploration::testing_batch {

namespace fs = std::filesystem;
using chapters::testing::node;

using qorva::testing::status_and_code_of;

// Home 1; module 10 "订单" (order 1) with feature 11 "退款" (scenarios 111,
// 112) and feature 12 "支付" (no scenarios); module 20 "设置" (order 2) with
// feature 21 "账户".
class BatchFixture : public chapters::testing::ChapterFixture {
public:
    BatchFixture()
        : program_("QORVA_CODEX_PATH", qorva::testing::built_program("tests/fakes/fake_codex").string()),
          script_env_("FAKE_CODEX_SCRIPT", (temp / "script.json").string()),
          record_env_("FAKE_CODEX_RECORD", (temp / "record").string()) {
        fs::create_directories(temp / "record");
        fs::create_directories(temp / "project");
        state.hub = realtime_hub_new();
        put_feature_state(state, make_exploration_service(state.hub));
        put_feature_state(state, new_exploration_batch_registry());
        // No worker explores here: these tests look at what the commands change themselves.
        exploration_batch_registry(state).stopping = true;
        events = state.hub->subscribe();
        product = add_product((temp / "project").string());
        write_outline(product, {node(1, std::nullopt, 0, "首页", "home", 1), node(10, std::nullopt, 1, "订单", "module", 1),
                                node(11, 10, 0, "退款", "feature", 2), node(111, 11, 0, "申请退款", "scenario", 3),
                                node(112, 11, 1, "撤销退款", "scenario", 3), node(12, 10, 1, "支付", "feature", 2),
                                node(20, std::nullopt, 2, "设置", "module", 1), node(21, 20, 0, "账户", "feature", 2)});
        add_default_model("http://127.0.0.1:9/v1");
        script({{"answer", R"({"rules":[],"ignoredTargets":[]})"}});
    }

    ExplorationBatchRegistry& registry() { return exploration_batch_registry(state); }
    void script(const nlohmann::json& value) { qorva::testing::write_text_file(temp / "script.json", value.dump()); }
    std::size_t runs() const {
        std::ifstream in(temp / "record/runs.txt");
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }
    ExplorationBatchStart command() const {
        ExplorationBatchStart c;
        c.request_id = "r1";
        c.product_id = product.id;
        c.document_id = 1;
        return c;
    }
    BatchRunSettings settings(const std::string& batch_id) {
        return registry().runs.with([&](auto& runs) { return runs.at(batch_id); });
    }
    // Puts a batch of the fixture's product and outline straight into the
    // registry, with run settings, as the active one unless told otherwise.
    void put_batch(ExplorationBatchView batch, bool active = true) {
        batch.product_id = product.id;
        batch.document_id = 1;
        registry().batches.with([&](auto& batches) { batches[batch.id] = batch; });
        BatchRunSettings run;
        run.start.product_id = product.id;
        run.start.document_id = 1;
        registry().runs.with([&](auto& runs) { runs[batch.id] = run; });
        if (active) registry().active_batch_id.with([&](auto& id) { id = batch.id; });
    }
    ExplorationBatchView stored(const std::string& id) { return *lookup_exploration_batch(registry(), id); }
    // A live session with this id and status, attached as a session task would be.
    void live_session(std::int64_t session_id, const std::string& status = "exploring") {
        ExplorationStateView view;
        view.status = status;
        view.session_id = session_id;
        view.product_id = product.id;
        view.mode = "auto";
        exploration_service(state).replace_exploration_state(view);
    }

    qorva::testing::EnvGuard program_;
    qorva::testing::EnvGuard script_env_;
    qorva::testing::EnvGuard record_env_;
    db::ProductRow product;
    HubReceiver events;
};

}  // namespace qorva::exploration::testing_batch
