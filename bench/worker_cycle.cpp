// One cycle of the adapter's worker without its pause: the automaton step, the per-order step and
// the task queues. Once with no orders, once while the registry holds 50,000 ended orders, and
// over 1,000 live limit orders with order moving on and a book whose best bid moves every cycle,
// so that every order is moved (and logged) in every cycle: once with the console written into a
// string, once with the real console (its writer thread) writing standard output into a file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "adapters/server.hpp"
#include "app/console.hpp"
#include "app/console_writer.hpp"
#include "support/null_venue.hpp"
#include "support/temporary_folder.hpp"

namespace {

using tavro::adapters::Server;

// A venue that confirms every price amendment at once and accepts every order.
class QuietVenue final : public tavro::test::NullVenue {
public:
    using NullVenue::NullVenue;

    void move_order_proc(const std::string&, const AssetAmount&,
                         const std::string& request) override {
        tavro::uid request_uid;
        request_uid.set_string_value(request);
        report_order_moving_succeed(request_uid);
    }
    bool place_order_proc(const tavro::OrderType&, const tavro::InternalOrderID&,
                          const tavro::OrderSide&, ContractQuantity, AssetAmount, const bool&,
                          std::string&) override {
        return true;
    }
};

// A venue with its registry in a temporary folder, in the running state, its IPN endpoint not
// started (broadcasts are built and reach no client).
struct Adapter {
    Adapter() {
        folder = tavro::test::make_temporary_folder("tavro-bench-");
        std::ofstream(folder / "configuration.json") << "{}";
        venue = std::make_unique<QuietVenue>(
            0, std::make_shared<tavro::JsonRegistry>(folder / "configuration.json", false),
            std::make_shared<tavro::InstanceConfiguration>(), "", "");
        venue->state = Server::WorkingThreadState::running;
    }
    ~Adapter() {
        venue.reset();
        std::filesystem::remove_all(folder);
    }

    std::filesystem::path folder;
    std::unique_ptr<QuietVenue> venue;
};

// The console's lines (one per moving attempt) go into a string, written by the caller.
struct SilentConsole {
    SilentConsole() {
        std::lock_guard lock(tavro::console::stdout_mtx);
        original = std::cout.rdbuf(sink.rdbuf());
    }
    ~SilentConsole() {
        std::lock_guard lock(tavro::console::stdout_mtx);
        std::cout.rdbuf(original);
    }
    void after_cycle() {
        std::lock_guard lock(tavro::console::stdout_mtx);
        sink.str("");
    }
    std::ostringstream sink;
    std::streambuf* original;
};

// Standard output is a file, written by the console's writer thread as in the product.
struct ConsoleToFile {
    ConsoleToFile() {
        folder = tavro::test::make_temporary_folder("tavro-bench-console-");
        std::cout.flush();
        saved_output = ::dup(STDOUT_FILENO);
        const int file = ::open((folder / "console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
        writer.emplace();
    }
    ~ConsoleToFile() {
        writer.reset();
        std::cout.flush();
        ::dup2(saved_output, STDOUT_FILENO);
        ::close(saved_output);
        std::filesystem::remove_all(folder);
    }
    void after_cycle() {}

    std::filesystem::path folder;
    int saved_output = -1;
    std::optional<tavro::console::WriterThread> writer;
};

void worker_cycle_without_orders(benchmark::State& state) {
    Adapter adapter;
    for (auto _ : state) benchmark::DoNotOptimize(adapter.venue->worker_cycle());
}
BENCHMARK(worker_cycle_without_orders);

// The registry keeps a robot's ended orders for 100 minutes after their last change.
void worker_cycle_holding_50000_ended_orders(benchmark::State& state) {
    Adapter adapter;
    auto& venue = *adapter.venue;
    {
        std::lock_guard lock(venue.orders_mutex);
        for (int i = 0; i < 50'000; ++i) {
            auto order = std::make_shared<tavro::Order>();
            order->internal_order_id = tavro::InternalOrderID("ended-" + std::to_string(i));
            order->external_order_id = tavro::ExternalOrderID("venue-" + std::to_string(i));
            order->status = tavro::OrderStatus::filled;
            order->processing_state = tavro::OrderProcessingState::finished;
            order->changed = false;
            order->update_time = venue.now();
            venue.orders.push_back(order);
        }
    }
    for (auto _ : state) benchmark::DoNotOptimize(venue.worker_cycle());
}
BENCHMARK(worker_cycle_holding_50000_ended_orders);

template <typename Console>
void worker_cycle_moving_1000_orders(benchmark::State& state) {
    constexpr int ORDERS = 1000;
    Console console;
    Adapter adapter;
    auto& venue = *adapter.venue;
    venue.tick_size.set(0.1);
    venue.moving_enabled.set(true);
    for (int i = 0; i < ORDERS; ++i) {
        auto order = std::make_shared<tavro::Order>();
        order->internal_order_id = tavro::InternalOrderID("order-" + std::to_string(i));
        order->external_order_id = tavro::ExternalOrderID("venue-" + std::to_string(i));
        order->type = tavro::OrderType::limit;
        order->side = i % 2 == 0 ? tavro::OrderSide::buy : tavro::OrderSide::sell;
        order->price = Server::AssetAmount(100);
        order->quantity = Server::ContractQuantity(1);
        order->processing_state = tavro::OrderProcessingState::active;
        order->chase_triggered = true;
        venue.add_order(order);
    }
    int step = 0;
    for (auto _ : state) {
        {
            std::lock_guard lock(venue.orderbook_mutex);
            double bid = 101 + (step % 50) * 0.1;
            venue.orderbook.bids.clear();
            venue.orderbook.asks.clear();
            venue.orderbook.bids[bid] = {bid, 1, 1};
            venue.orderbook.asks[bid + 1] = {bid + 1, 1, 1};
            ++step;
        }
        benchmark::DoNotOptimize(venue.worker_cycle());
        console.after_cycle();
    }
    state.counters["per_order"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * ORDERS,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_TEMPLATE(worker_cycle_moving_1000_orders, SilentConsole)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(worker_cycle_moving_1000_orders, ConsoleToFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
