#pragma once

// The snapshot a client asks for, and the rise after a gap, beside the order road of a venue
// adapter run as the product runs it (running_order_road.hpp), with no ended order held and with
// ENDED_ORDERS of them: the road while other clients connect one after another, the time from
// the private connection's new login to the robot's Broadcast_ExchangeOperative 1, and the time
// and size of one connecting client's whole snapshot.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ipn/events_adapters.hpp"
#include "robot_client.hpp"
#include "running_order_road.hpp"
#include "support/ipn_test_client.hpp"

namespace tavro::bench {

// The orders timed while clients connect, the rises timed and the snapshots timed.
constexpr int ORDERS_BESIDE_CONNECTIONS = 200;
constexpr int RISES = 30;
constexpr int SNAPSHOTS = 20;

inline std::string operative_frame(const char* flag = "") {
    return test::ipn_frame(ipn::adapters::Broadcast_ExchangeOperative::topic, flag);
}

// One client's snapshot, from the moment its connection began writing IPN_Ready to the
// arrival of the operative flag that ends it; nothing when it did not come.
struct Snapshot {
    std::chrono::duration<double> time;
    std::size_t bytes;
};

inline std::optional<Snapshot> take_snapshot(RobotClient& client) {
    const std::string end = operative_frame();
    client.await(end);
    const std::size_t before = client.bytes_read();
    const auto asked = client.send_timed(test::ipn_frame(2), ANSWER_WAIT);
    std::size_t after = 0;
    const auto ended = client.arrival(end, ANSWER_WAIT, &after);
    if (!asked || !ended) return std::nullopt;
    return Snapshot{*ended - *asked, after - before};
}

// A client connects, takes its snapshot and goes, again and again on a thread of its own, until
// this is destroyed.
class ConnectingClients {
public:
    explicit ConnectingClients(std::uint16_t port)
        : thread([this, port] {
              while (!stopping) {
                  try {
                      RobotClient client(port, "#1");
                      if (!take_snapshot(client)) failed = true;
                  } catch (const std::exception&) {
                      failed = true;
                  }
              }
          }) {}
    ~ConnectingClients() {
        stopping = true;
        thread.join();
    }
    ConnectingClients(const ConnectingClients&) = delete;
    ConnectingClients& operator=(const ConnectingClients&) = delete;

    std::atomic<bool> failed{false};

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// When the venue last received a login on the path `path`, noted on the venue's thread.
class LoginArrivals {
public:
    explicit LoginArrivals(std::string path) : path(std::move(path)) {}

    void note(const test::VenueFrame& frame) {
        if (frame.path != path || frame.text.find(R"("op":"login")") == std::string::npos) return;
        const SteadyTime arrived = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        last = arrived;
    }

    std::optional<SteadyTime> take() {
        std::lock_guard lock(mutex);
        return std::exchange(last, std::nullopt);
    }

private:
    const std::string path;
    std::mutex mutex;
    std::optional<SteadyTime> last;
};

// The venue drops the private connection RISES times; each rise is timed from the venue's
// receipt of the new login to the robot's Broadcast_ExchangeOperative 1.
template <typename Parts>
void time_rises(benchmark::State& state, RunningOrderRoad<Parts>& road) {
    // Shared with the script, which the venue may still run after this returns.
    const auto logins = std::make_shared<LoginArrivals>(Parts::private_path);
    road.venue.set_frame_script([&road, logins](const test::VenueFrame& frame) {
        road.arrivals.note(frame.text);
        logins->note(frame);
        return std::optional<std::string>();
    });
    const std::string risen = operative_frame("1");
    std::vector<double> spans;
    for (auto _ : state) {
        road.robot->await(risen);
        logins->take();
        road.venue.drop_connections(Parts::private_path);
        const auto rise = road.robot->arrival(risen, ANSWER_WAIT);
        const auto login = logins->take();
        if (!rise || !login) {
            state.SkipWithError("the adapter did not turn operative again");
            break;
        }
        const std::chrono::duration<double> spent = *rise - *login;
        state.SetIterationTime(spent.count());
        spans.push_back(spent.count());
    }
    report_percentiles(state, spans, "rise_");
}

// SNAPSHOTS clients connect one after the other; the median snapshot size is `snapshot_bytes`.
template <typename Parts>
void time_snapshots(benchmark::State& state, RunningOrderRoad<Parts>& road) {
    std::vector<double> times;
    std::vector<double> sizes;
    for (auto _ : state) {
        RobotClient client(road.port, "#1");
        const auto snapshot = take_snapshot(client);
        if (!snapshot) {
            state.SkipWithError("a client was sent no snapshot");
            break;
        }
        state.SetIterationTime(snapshot->time.count());
        times.push_back(snapshot->time.count());
        sizes.push_back(static_cast<double>(snapshot->bytes));
    }
    report_percentiles(state, times, "snapshot_");
    if (!sizes.empty()) {
        std::sort(sizes.begin(), sizes.end());
        state.counters["snapshot_bytes"] = sizes[sizes.size() / 2];
    }
}

// The road of time_order_road while clients connect and take their snapshot one after another.
template <typename Parts>
void time_road_beside_connections(benchmark::State& state, RunningOrderRoad<Parts>& road) {
    ConnectingClients others(road.port);
    time_order_road(state, road, "C");
    if (others.failed) state.SkipWithError("a client was sent no snapshot");
}

// Registers, with no ended order held and with ENDED_ORDERS: "order_road_beside_connections",
// the road while clients connect and take their snapshot one after another; "rise_after_login",
// the rise after the private connection's drop; "snapshot", one client's snapshot.
template <typename Parts>
bool register_snapshot_cases() {
    using Timed = void (*)(benchmark::State&, RunningOrderRoad<Parts>&);
    for (const int held : {0, ENDED_ORDERS}) {
        const std::string ended =
            held ? "_with_" + std::to_string(ENDED_ORDERS) + "_ended_orders" : "";
        const auto add = [&](const std::string& name, int iterations, Timed timed) {
            benchmark::RegisterBenchmark((name + ended).c_str(),
                                         [held, timed](benchmark::State& state) {
                                             RunningOrderRoad<Parts> road;
                                             road.hold_ended_orders(held);
                                             timed(state, road);
                                         })
                ->Iterations(iterations)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        };
        add("order_road_beside_connections", ORDERS_BESIDE_CONNECTIONS,
            &time_road_beside_connections<Parts>);
        add("rise_after_login", RISES, &time_rises<Parts>);
        add("snapshot", SNAPSHOTS, &time_snapshots<Parts>);
    }
    return true;
}

}  // namespace tavro::bench
