// Events per second from publish on the hub to receipt by WebSocket clients
// over loopback, with 1 and with 50 connected clients.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "realtime/hub.hpp"
#include "tests/realtime/ws_client.hpp"

namespace {

using qorva::AppState;
using qorva::Json;

struct Fleet {
    std::mutex mutex;
    std::condition_variable done_cv;
    int done = 0;
    std::atomic<long long> received{0};
};

void BM_PublishToReceipt(benchmark::State& state) {
    const int clients = static_cast<int>(state.range(0));
    // Rounds stay within the hub's 64-event window, so every event reaches
    // every client and the rate is one of full delivery.
    constexpr int kEventsPerRound = 32;

    AppState app;
    app.hub = qorva::realtime_hub_new();
    qorva::testing::InProcessWsServer server(app, {}, 4);
    Fleet fleet;
    std::vector<std::unique_ptr<qorva::testing::WsTestClient>> sockets;
    for (int i = 0; i < clients; ++i) {
        sockets.push_back(std::make_unique<qorva::testing::WsTestClient>(server.port()));
        // Greeting and the idle replay.
        for (int j = 0; j < 3; ++j) sockets.back()->read_text();
    }
    std::vector<std::thread> readers;
    for (auto& socket : sockets) {
        readers.emplace_back([&fleet, client = socket.get()] {
            while (true) {
                const std::string text = client->read_text();
                if (text.find("\"bench.stop\"") != std::string::npos) return;
                if (text.find("\"bench.done\"") != std::string::npos) {
                    std::lock_guard lock(fleet.mutex);
                    ++fleet.done;
                    fleet.done_cv.notify_all();
                } else {
                    fleet.received.fetch_add(1, std::memory_order_relaxed);
                }
            }
        });
    }
    while (app.hub->subscriber_count() < static_cast<std::size_t>(clients)) std::this_thread::yield();

    const std::string padding(200, 'x');
    long long published = 0;
    for (auto _ : state) {
        {
            std::lock_guard lock(fleet.mutex);
            fleet.done = 0;
        }
        for (int i = 0; i < kEventsPerRound; ++i) {
            app.hub->broadcast(Json{{"type", "bench.event"}, {"seq", i}, {"pad", padding}});
        }
        app.hub->broadcast(Json{{"type", "bench.done"}});
        std::unique_lock lock(fleet.mutex);
        fleet.done_cv.wait(lock, [&] { return fleet.done == clients; });
        published += kEventsPerRound;
    }
    app.hub->broadcast(Json{{"type", "bench.stop"}});
    for (auto& reader : readers) reader.join();

    state.SetItemsProcessed(published);
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(published), benchmark::Counter::kIsRate);
    state.counters["receipts/s"] =
        benchmark::Counter(static_cast<double>(fleet.received.load()), benchmark::Counter::kIsRate);
    state.counters["delivered"] = static_cast<double>(fleet.received.load()) / std::max<long long>(1, published * clients);
}
BENCHMARK(BM_PublishToReceipt)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Building and writing one event for the wire, as every publish does once.
void BM_EventWireText(benchmark::State& state) {
    qorva::DocsExportJobView job;
    job.id = "docs-export-1";
    job.status = "running";
    job.stage = "rendering";
    for (auto _ : state) {
        benchmark::DoNotOptimize(qorva::make_realtime_event(Json{{"type", "docs-export.updated"}, {"job", qorva::to_json(job)}}));
    }
}
BENCHMARK(BM_EventWireText);

}  // namespace
