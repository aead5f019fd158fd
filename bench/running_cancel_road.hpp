#pragma once

// The cancel road of the running order road (running_order_road.hpp): each order is placed and
// accepted untimed, then its CancelOrder is timed from the moment the robot's connection begins
// writing it to the venue's receipt of the cancellation request. Timed alone, and with a
// Set_Leverage in flight whose answer the venue sends 100 ms late.
#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "running_order_road.hpp"

namespace tavro::bench {

// How late the venue answers a Set_Leverage in "cancel_road_beside_set_leverage".
constexpr std::chrono::milliseconds LATE_LEVERAGE{100};

// `Parts` as for RunningOrderRoad, and: `cancel_request`, a text only the cancellation requests
// hold; `set_leverage_path`, the REST path of the venue's leverage change.
template <typename Parts>
class RunningCancelRoad {
public:
    RunningCancelRoad() : cancellations(Parts::cancel_request, Parts::client_id_key) {
        road.venue.set_frame_script([this](const test::VenueFrame& frame) {
            road.arrivals.note(frame.text);
            cancellations.note(frame.text);
            return std::optional<std::string>();
        });
        road.venue.set_rest_delay(Parts::set_leverage_path, LATE_LEVERAGE);
    }

    // Sends a Set_Leverage and returns once the venue has its request, whose answer is then
    // under way; false when the request never came.
    bool send_leverage(int leverage) {
        const std::size_t asked = leverage_requests();
        road.robot->send(
            test::ipn_frame(ipn::adapters::Set_Leverage::topic, std::to_string(leverage)));
        const auto deadline = std::chrono::steady_clock::now() + ANSWER_WAIT;
        while (leverage_requests() == asked) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    // Waits until the adapter has the venue's answers to the commands it sent.
    bool commands_answered() {
        const auto deadline = std::chrono::steady_clock::now() + ANSWER_WAIT;
        while (!road.adapter->command_thread.idle()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        return true;
    }

    // Cancels the accepted order `id`: from the robot's CancelOrder to the venue's receipt of the
    // request, once the robot has heard the order cancelled; nothing when either never came.
    std::optional<std::chrono::duration<double>> cancel(const std::string& id) {
        const std::string cancelled = test::ipn_frame(
            ipn::adapters::Broadcast_OrderCancelled::topic, id + ipn::ITEM_SEPARATOR);
        road.robot->await(cancelled);
        const auto sent = road.robot->send_timed(
            test::ipn_frame(ipn::adapters::CancelOrder::topic, ipn::join_items({id, "", "C" + id})),
            ANSWER_WAIT);
        const auto heard = road.robot->arrival(cancelled, ANSWER_WAIT);
        const auto received = cancellations.take(id);
        if (!sent || !heard || !received) return std::nullopt;
        return *received - *sent;
    }

    RunningOrderRoad<Parts> road;
    VenueArrivals cancellations;

private:
    std::size_t leverage_requests() const {
        std::size_t count = 0;
        for (const auto& request : road.venue.requests()) {
            count += request.path == Parts::set_leverage_path;
        }
        return count;
    }
};

// Each iteration is one order, placed after a uniform random wait of 0 to 100 ms (a fixed seed)
// and cancelled, the cancellation timed; with `beside_leverage`, a Set_Leverage goes out first
// and is in flight at the venue when the cancellation is sent. The median, 99th percentile and
// maximum of the cancellations' road are reported.
template <typename Parts>
void time_cancel_road(benchmark::State& state, bool beside_leverage) {
    RunningCancelRoad<Parts> cancel_road;
    std::mt19937 random(20'261'215);
    std::uniform_int_distribution<int> wait_microseconds(0, 100'000);
    std::vector<double> to_venue;
    int number = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(wait_microseconds(random)));
        const std::string id = "K" + std::to_string(++number);
        if (!cancel_road.road.place(id)) {
            state.SkipWithError("an order was not accepted");
            break;
        }
        if (beside_leverage && !cancel_road.send_leverage(number % 2 == 0 ? 5 : 6)) {
            state.SkipWithError("the venue never had the leverage request");
            break;
        }
        const auto span = cancel_road.cancel(id);
        if (!span) {
            state.SkipWithError("an order was not cancelled");
            break;
        }
        state.SetIterationTime(span->count());
        to_venue.push_back(span->count());
        if (!cancel_road.commands_answered()) {
            state.SkipWithError("the leverage was never answered");
            break;
        }
    }
    report_percentiles(state, to_venue, "venue_");
}

// Registers "cancel_road" and "cancel_road_beside_set_leverage"; a program calls it before its
// benchmarks run.
template <typename Parts>
bool register_cancel_road() {
    for (const bool beside_leverage : {false, true}) {
        benchmark::RegisterBenchmark(
            beside_leverage ? "cancel_road_beside_set_leverage" : "cancel_road",
            [beside_leverage](benchmark::State& state) {
                time_cancel_road<Parts>(state, beside_leverage);
            })
            ->Iterations(ORDERS)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}

}  // namespace tavro::bench
