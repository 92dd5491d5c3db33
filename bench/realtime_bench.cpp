// Events per second from publish on the hub to receipt by WebSocket clients
// over loopback, with 1 and with 50 connected clients.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "realtime/hub.hpp"
#include "services/docs_export/jobs.hpp"
#include "tests/api/ws/ws_client.hpp"
#include "services/exploration/live/state.hpp"

namespace {

using qorva::AppState;
using qorva::Json;

// Each iteration is one round: clear the count, broadcast 32 events and a closing marker, then
// sleep until every client has reported the marker. The timed span therefore covers delivery as
// well as the calls to broadcast.
void BM_PublishToReceipt(benchmark::State& state) {
    const auto clients = static_cast<std::size_t>(state.range(0));
    // Rounds stay within the hub's 64-event window, so every event reaches
    // every client and the rate is one of full delivery.
    constexpr int kEventsPerRound = 32;

    AppState app;
    app.hub = qorva::realtime_hub_new();
    qorva::put_feature_state(app, qorva::exploration::make_exploration_service(app.hub));
    qorva::testing::InProcessWsServer server(app, {}, 4);

    // The fleet's callback captures these variables by reference, so they are declared before the
    // fleet: destruction runs in reverse order and the fleet goes first.
    std::mutex mutex;
    std::condition_variable round_done;
    std::size_t done = 0;
    std::atomic<long long> received{0};
    qorva::testing::WsClientFleet fleet(server.port(), clients, [&](std::size_t, std::string_view text) {
        if (text.find("\"bench.done\"") != std::string_view::npos) {
            std::lock_guard lock(mutex);
            ++done;
            round_done.notify_all();
        } else if (text.find("\"bench.event\"") != std::string_view::npos) {
            // This is a bare tally that guards no other data, so relaxed order is enough.
            received.fetch_add(1, std::memory_order_relaxed);
        }
    });
    while (app.hub->subscriber_count() < clients) std::this_thread::yield();

    const std::string padding(200, 'x');
    long long published = 0;
    for (auto _ : state) {
        {
            // The reset comes before the round's first broadcast. Done later, it could erase a
            // marker already counted, and the wait below, which has no timeout, would never end.
            std::lock_guard lock(mutex);
            done = 0;
        }
        for (int i = 0; i < kEventsPerRound; ++i) {
            app.hub->broadcast(Json{{"type", "bench.event"}, {"seq", i}, {"pad", padding}});
        }
        // The marker goes last, so a client that reads messages in order has seen the round's
        // events by the time it counts itself done.
        app.hub->broadcast(Json{{"type", "bench.done"}});
        std::unique_lock lock(mutex);
        round_done.wait(lock, [&] { return done == clients; });
        published += kEventsPerRound;
    }

    state.SetItemsProcessed(published);
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(published), benchmark::Counter::kIsRate);
    state.counters["receipts/s"] = benchmark::Counter(static_cast<double>(received.load()), benchmark::Counter::kIsRate);
    // The share of expected receipts that arrived: 10 rounds to 50 clients publish 320 events and
    // expect 16,000 receipts, so 16,000 received gives 1.0. The floor of 1 avoids a division by
    // zero.
    state.counters["delivered"] =
        static_cast<double>(received.load()) / static_cast<double>(std::max<long long>(1, published * static_cast<long long>(clients)));
}
BENCHMARK(BM_PublishToReceipt)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building and writing one event for the wire, as every publish does once.
void BM_EventWireText(benchmark::State& state) {
    qorva::docs_export::DocsExportJobView job;
    job.id = "docs-export-1";
    job.status = qorva::docs_export::DocsExportStatus::running;
    job.stage = qorva::docs_export::DocsExportStage::rendering;
    for (auto _ : state) {
        // The job's conversion to JSON sits inside the loop, so its cost is part of the figure.
        benchmark::DoNotOptimize(qorva::make_realtime_event(Json{{"type", "docs-export.updated"}, {"job", qorva::docs_export::to_json(job)}}));
    }
}
BENCHMARK(BM_EventWireText);

}  // namespace
