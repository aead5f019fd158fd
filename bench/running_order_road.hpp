#pragma once

// The order road as a robot meets it: a venue adapter run as the product runs it (`run`: its
// worker thread, its start-up and running steps, the real clock and the usual pause between
// cycles) against its local venue over loopback TLS, scripted and moved as the venue's local run
// scripts it, and one robot on the IPN endpoint over TLS. Each order is timed from the moment the
// robot's connection begins writing its PlaceOrder to the venue's receipt of the order request
// and to the robot's receipt of its Broadcast_OrderAccepted, each noted on the thread that
// reads it.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "adapters/server.hpp"
#include "app/console_writer.hpp"
#include "foundation/instance_configuration.hpp"
#include "foundation/json_registry.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "place_order_timing.hpp"
#include "robot_client.hpp"
#include "support/adapter_orders.hpp"
#include "support/ipn_test_client.hpp"
#include "support/local_venue.hpp"
#include "support/temporary_folder.hpp"
#include "support/test_certificate.hpp"
#include "support/trusted_authority.hpp"
#include "support/venue_program.hpp"

namespace tavro::bench {

using SteadyTime = std::chrono::steady_clock::time_point;

// The orders each benchmark of the road times.
constexpr int ORDERS = 1000;
// How long the road waits for a venue's answer before the benchmark fails.
constexpr std::chrono::seconds ANSWER_WAIT{15};

// When the local venue received each order request, by its client order id: noted by the
// venue's frame script, on the venue's thread.
class VenueArrivals {
public:
    // `request_text`: a text only the order requests hold; `id_key`: the text that precedes the
    // client order id's value in them, such as "clOrdId":".
    VenueArrivals(std::string request_text, std::string id_key)
        : request_text(std::move(request_text)), id_key(std::move(id_key)) {}

    void note(const std::string& frame) {
        const SteadyTime arrived = std::chrono::steady_clock::now();
        if (frame.find(request_text) == std::string::npos) return;
        const auto start = frame.find(id_key);
        if (start == std::string::npos) return;
        const auto value = start + id_key.size();
        const auto end = frame.find('"', value);
        if (end == std::string::npos) return;
        std::lock_guard lock(mutex);
        arrivals.emplace(frame.substr(value, end - value), arrived);
    }

    // The arrival of the request of `id`, forgotten once taken.
    std::optional<SteadyTime> take(const std::string& id) {
        std::lock_guard lock(mutex);
        const auto found = arrivals.find(id);
        if (found == arrivals.end()) return std::nullopt;
        const SteadyTime arrived = found->second;
        arrivals.erase(found);
        return arrived;
    }

private:
    const std::string request_text;
    const std::string id_key;
    std::mutex mutex;
    std::map<std::string, SteadyTime> arrivals;
};

// Calls `round` with 0, 1, 2, ... every LOCAL_MARKET_ROUND on a thread of its own, as a local
// venue program moves its market, until it is destroyed.
class MarketRounds {
public:
    explicit MarketRounds(std::function<void(std::int64_t)> round)
        : thread([this, round = std::move(round)] {
              std::unique_lock lock(mutex);
              for (std::int64_t count = 0; !changed.wait_for(lock, test::LOCAL_MARKET_ROUND,
                                                             [this] { return stopping; });) {
                  lock.unlock();
                  round(count++);
                  lock.lock();
              }
          }) {}

    ~MarketRounds() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        thread.join();
    }

    MarketRounds(const MarketRounds&) = delete;
    MarketRounds& operator=(const MarketRounds&) = delete;

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    std::thread thread;
};

// The two spans of one order.
struct OrderSpans {
    std::chrono::duration<double> to_venue;
    std::chrono::duration<double> to_acceptance;
};

// `Parts` holds what is the venue's own, as static members:
// - `Adapter` and `Venue`: the venue's server and its local stand-in;
// - `configuration(venue)`: the registry that points the adapter at `venue` (its ticker is
//   replaced with `instrument_id`);
// - `folder_prefix`; `instrument_id`, the instrument the local run trades by default;
// - `order_request`, a text only the order requests hold, and `client_id_key`, the text before
//   the client order id's value in them;
// - `price` and `quantity` of a limit buy that the venue takes and leaves resting;
// - `script(venue)` and `move_market(venue, round)`: the venue's local run.
template <typename Parts>
class RunningOrderRoad {
public:
    // Once the adapter is operative, every REST answer of the venue goes out `rest_delay` late, as
    // a venue a network away answers.
    explicit RunningOrderRoad(std::chrono::milliseconds rest_delay = std::chrono::milliseconds(0))
        : venue(certificate), arrivals(Parts::order_request, Parts::client_id_key) {
        Parts::script(venue);
        venue.set_frame_script([this](const test::VenueFrame& frame) {
            arrivals.note(frame.text);
            return std::optional<std::string>();
        });
        nlohmann::json settings = Parts::configuration(venue);
        settings["ticker"] = Parts::instrument_id;
        std::ofstream(folder.path / "configuration.json") << settings.dump();
        auto configuration = std::make_shared<InstanceConfiguration>();
        configuration->id = "bench";
        adapter = std::make_unique<typename Parts::Adapter>(
            port, std::make_shared<JsonRegistry>(folder.path / "configuration.json", false),
            configuration, certificate.certificate_chain_file(), certificate.private_key_file());
        market = std::make_unique<MarketRounds>(
            [this](std::int64_t round) { Parts::move_market(venue, round); });
        adapter->run();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!adapter->operative.get()) {
            if (std::chrono::steady_clock::now() > deadline) {
                adapter->stop();
                throw std::runtime_error("the adapter never became operative");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        robot = std::make_unique<RobotClient>(port, "#1");
        // The snapshot that IPN_Ready asks for ends with the operative flag.
        const std::string snapshot_end =
            test::ipn_frame(ipn::adapters::Broadcast_ExchangeOperative::topic);
        robot->await(snapshot_end);
        robot->send(test::ipn_frame(2));
        if (!robot->arrival(snapshot_end, ANSWER_WAIT)) {
            throw std::runtime_error("the robot was sent no snapshot");
        }
        if (rest_delay > std::chrono::milliseconds(0)) venue.set_rest_delay("", rest_delay);
    }

    ~RunningOrderRoad() {
        robot.reset();
        // Returns once the shutdown step has seen every venue connection end.
        adapter->stop();
        market.reset();
        adapter.reset();
    }

    RunningOrderRoad(const RunningOrderRoad&) = delete;
    RunningOrderRoad& operator=(const RunningOrderRoad&) = delete;

    // Places the limit buy `id` and waits for its acceptance.
    std::optional<OrderSpans> place(const std::string& id) {
        const std::string frame = test::limit_order_frame(id, Parts::instrument_id, OrderSide::buy,
                                                          Parts::quantity, Parts::price);
        const std::string accepted =
            order_broadcast(ipn::adapters::Broadcast_OrderAccepted::topic, id);
        robot->await(accepted);
        const auto sent = robot->send_timed(frame, ANSWER_WAIT);
        const auto acceptance = robot->arrival(accepted, ANSWER_WAIT);
        const auto received = arrivals.take(id);
        if (!sent || !acceptance || !received) return std::nullopt;
        return OrderSpans{*received - *sent, *acceptance - *sent};
    }

    // Cancels the order `id` and waits until the robot hears it cancelled.
    bool cancel(const std::string& id) {
        const std::string cancelled =
            order_broadcast(ipn::adapters::Broadcast_OrderCancelled::topic, id);
        robot->await(cancelled);
        robot->send(test::ipn_frame(ipn::adapters::CancelOrder::topic,
                                    ipn::join_items({id, "", "C" + id})));
        return robot->arrival(cancelled, ANSWER_WAIT).has_value();
    }

    // Registers `count` orders of the road's instrument that were filled a moment ago, as the
    // registry keeps a robot's ended orders until their purge; the next cycle takes them in.
    void hold_ended_orders(int count) {
        std::lock_guard lock(adapter->orders_mutex);
        for (int number = 1; number <= count; ++number) {
            auto order = std::make_shared<Order>();
            order->internal_order_id.value = "E" + std::to_string(number);
            order->external_order_id.value = std::to_string(900'000'000 + number);
            order->instrument_id = Parts::instrument_id;
            order->type = OrderType::limit;
            order->side = OrderSide::buy;
            order->quantity.value = Parts::quantity;
            order->price.value = Parts::price;
            order->filled_quantity.value = Parts::quantity;
            order->average_price.value = Parts::price;
            order->status = OrderStatus::filled;
            order->processing_state = OrderProcessingState::finished;
            order->changed = false;
            order->update_time = adapter->now();
            adapter->orders.push_back(order);
        }
    }

    // The processor time the adapter's worker thread has had so far.
    std::chrono::nanoseconds worker_cpu_time() {
        clockid_t clock;
        timespec used{};
        if (pthread_getcpuclockid(adapter->worker_thread.native_handle(), &clock) != 0 ||
            clock_gettime(clock, &used) != 0) {
            throw std::runtime_error("the worker's processor time cannot be read");
        }
        return std::chrono::seconds(used.tv_sec) + std::chrono::nanoseconds(used.tv_nsec);
    }

    SilentConsole silent;
    console::WriterThread console_writer;
    test::TestCertificate certificate;
    test::TrustedAuthority trust{certificate.ca_file()};
    typename Parts::Venue venue;
    VenueArrivals arrivals;
    test::TemporaryFolder folder{Parts::folder_prefix};
    const std::uint16_t port = test::free_port();
    std::unique_ptr<typename Parts::Adapter> adapter;
    std::unique_ptr<MarketRounds> market;
    std::unique_ptr<RobotClient> robot;

private:
    // The beginning of the broadcast of `topic` about order `id`.
    static std::string order_broadcast(std::uint16_t topic, const std::string& id) {
        return test::ipn_frame(topic, id + ipn::ITEM_SEPARATOR);
    }
};

// Each iteration is one order, sent after a uniform random wait of 0 to 100 ms (a fixed seed,
// so every run meets the same moments), timed to its acceptance and cancelled untimed, so that
// the venue's book stays small. The medians, 99th percentiles and maxima of both spans are
// reported.
template <typename Road>
void time_order_road(benchmark::State& state, Road& road, const std::string& id_prefix) {
    std::mt19937 random(20'261'214);
    std::uniform_int_distribution<int> wait_microseconds(0, 100'000);
    std::vector<double> to_venue;
    std::vector<double> to_acceptance;
    int number = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(wait_microseconds(random)));
        const std::string id = id_prefix + std::to_string(++number);
        const auto spans = road.place(id);
        if (!spans) {
            state.SkipWithError("an order was not accepted");
            break;
        }
        state.SetIterationTime(spans->to_acceptance.count());
        to_venue.push_back(spans->to_venue.count());
        to_acceptance.push_back(spans->to_acceptance.count());
        if (!road.cancel(id)) {
            std::cerr << road.silent.sink.str().substr(
                road.silent.sink.str().size() > 6000 ? road.silent.sink.str().size() - 6000 : 0);
            state.SkipWithError("an order was not cancelled");
            break;
        }
    }
    report_percentiles(state, to_venue, "venue_");
    report_percentiles(state, to_acceptance, "accepted_");
}

// How long the worker is watched while the road is idle.
constexpr std::chrono::seconds IDLE_SPAN{20};

// The worker's processor time over IDLE_SPAN while no order is sent (the market moves and the
// polls run), as the counter worker_cpu_ms.
template <typename Road>
void time_idle_worker(benchmark::State& state, Road& road) {
    // A few cycles first, so that one has taken in what the road was given.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (auto _ : state) {
        const auto before = road.worker_cpu_time();
        std::this_thread::sleep_for(IDLE_SPAN);
        const auto used = road.worker_cpu_time() - before;
        state.SetIterationTime(std::chrono::duration<double>(IDLE_SPAN).count());
        state.counters["worker_cpu_ms"] = std::chrono::duration<double, std::milli>(used).count();
    }
}

// How late a slow venue's REST answers come in "order_road_late_rest".
constexpr std::chrono::milliseconds LATE_REST{100};

// Registers "order_road", the road of `Parts`, and "order_road_late_rest", the same road while
// every REST answer of the venue, those of the adapter's polls among them, comes 100 ms late; a
// program calls it before its benchmarks run.
template <typename Parts>
bool register_order_road() {
    for (const auto rest_delay : {std::chrono::milliseconds(0), LATE_REST}) {
        benchmark::RegisterBenchmark(rest_delay.count() ? "order_road_late_rest" : "order_road",
                                     [rest_delay](benchmark::State& state) {
                                         RunningOrderRoad<Parts> road(rest_delay);
                                         time_order_road(state, road, "A");
                                     })
            ->Iterations(ORDERS)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}

// How many ended orders the registry holds in the "..._ended_orders" benchmarks.
constexpr int ENDED_ORDERS = 50'000;

// Registers the road of `Parts` while the registry holds ENDED_ORDERS ended orders,
// "order_road_with_50000_ended_orders", and the idle worker's processor time without them,
// "idle_worker", and with them, "idle_worker_with_50000_ended_orders".
template <typename Parts>
bool register_road_with_ended_orders() {
    const std::string ended = "_with_" + std::to_string(ENDED_ORDERS) + "_ended_orders";
    benchmark::RegisterBenchmark(("order_road" + ended).c_str(),
                                 [](benchmark::State& state) {
                                     RunningOrderRoad<Parts> road;
                                     road.hold_ended_orders(ENDED_ORDERS);
                                     time_order_road(state, road, "A");
                                 })
        ->Iterations(ORDERS)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    for (const int count : {0, ENDED_ORDERS}) {
        benchmark::RegisterBenchmark(("idle_worker" + (count ? ended : "")).c_str(),
                                     [count](benchmark::State& state) {
                                         RunningOrderRoad<Parts> road;
                                         road.hold_ended_orders(count);
                                         time_idle_worker(state, road);
                                     })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}

}  // namespace tavro::bench
