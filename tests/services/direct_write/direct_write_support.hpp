// A data root, database and docs folder with one product whose outline has
// two modules, three features and three scenarios, and the direct-write
// service installed with a launcher that only records the runs it is given.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "realtime/reply_queue.hpp"
#include "services/direct_write/service.hpp"
#include "tests/services/chapters/chapter_test_support.hpp"

namespace qorva::direct_write::testing {

using chapters::testing::ChapterFixture;
using chapters::testing::kTime;
using chapters::testing::node;
using docs_store::ChapterRecord;
using nlohmann::json;

// Home 1; module 10 "Orders" with feature 11 "Order list" (scenarios 12
// "Create order", 13 "Cancel order") and feature 14 "Returns" (scenario
// 15 "Return item"); module 20 "Tools" with feature 21 "Tool list".
inline std::vector<docs_store::OutlineNode> sample_nodes() {
    return {node(1, std::nullopt, 0, "Home", "home", 1),
            node(10, std::nullopt, 1, "Orders", "module", 1),
            node(11, 10, 0, "Order list", "feature", 2),
            node(12, 11, 0, "Create order", "scenario", 3),
            node(13, 11, 1, "Cancel order", "scenario", 3),
            node(14, 10, 1, "Returns", "feature", 2),
            node(15, 14, 0, "Return item", "scenario", 3),
            node(20, std::nullopt, 2, "Tools", "module", 1),
            node(21, 20, 0, "Tool list", "feature", 2)};
}

struct Launched {
    std::string run_id;
    std::string token;
    CancellationToken cancel;
};

struct DirectWriteFixture : ChapterFixture {
    DirectWriteFixture() {
        service = new_direct_write_service();
        put_feature_state(state, service);
        service->set_agent_launcher([this](const AppState&, std::string run_id, std::string token, CancellationToken cancel) {
            launched.push_back({std::move(run_id), std::move(token), std::move(cancel)});
        });
        product = add_product(std::nullopt);
        write_outline(product, sample_nodes());
    }

    // A chapter with a body; `direct` marks an untouched earlier direct write.
    void write_body(std::int64_t node_id, const std::string& markdown, bool direct = false, bool manual = false) {
        ChapterRecord chapter;
        chapter.id = chapter.node_id = node_id;
        chapter.status = "succeeded";
        chapter.mode = "text";
        chapter.markdown = markdown;
        chapter.direct_written = direct;
        chapter.manual_edited = manual;
        chapter.created_at = chapter.updated_at = kTime;
        write_chapter(product, chapter);
    }

    DirectWriteStart command(std::vector<std::int64_t> nodes = {}, std::vector<std::int64_t> scenarios = {}) {
        DirectWriteStart start;
        start.request_id = "r1";
        start.product_id = product.id;
        start.document_id = 1;
        start.included_node_ids = std::move(nodes);
        start.included_scenario_ids = std::move(scenarios);
        return start;
    }

    // Runs the start and answers its one reply.
    json start(const DirectWriteStart& start) {
        auto queue = std::make_shared<ReplyQueue>();
        {
            ReplySender sender(queue);
            service->start_direct_write(state, sender, start);
        }
        const auto next = queue->pop();
        if (!next.text) return json();
        return json::parse(*next.text);
    }

    // Starts with the command and answers the run id; fails the test otherwise.
    std::string started(const DirectWriteStart& start_command) {
        const auto reply = start(start_command);
        EXPECT_EQ(reply["type"], "direct-write.started") << reply.dump();
        return reply["task"]["id"].get<std::string>();
    }

    std::shared_ptr<DirectWriteService> service;
    std::vector<Launched> launched;
    db::ProductRow product;
};

}  // namespace qorva::direct_write::testing
