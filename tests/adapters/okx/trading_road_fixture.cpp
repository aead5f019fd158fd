#include "trading_road_fixture.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx::order_testing {

namespace {

const std::string PRIVATE_PATH = "/ws/v5/private";

}  // namespace

TradingRoad::TradingRoad() {
    road.venue.enable_trading(
        nlohmann::json::parse(test::read_fixture("okx", "instruments_swap.json")).at("data").dump(),
        {{"ETH", 100}});
    road.connect();
}

void TradingRoad::place(const std::vector<std::string>& ids) {
    for (const auto& id : ids) road.place(id);
    cycle_until([&] {
        std::lock_guard lock(road.adapter->orders_mutex);
        for (const auto& id : ids) {
            const auto order = road.adapter->get_order(InternalOrderID(id), false);
            if (!order || order->processing_state <= OrderProcessingState::sent) return false;
        }
        return true;
    });
}

void TradingRoad::cut_private_connection() {
    road.venue.refuse_connections(PRIVATE_PATH, true);
    road.venue.drop_connections(PRIVATE_PATH);
    wait_until([&] { return road.adapter->private_connection.has_ended(); });
}

void TradingRoad::restore_private_connection() {
    road.venue.refuse_connections(PRIVATE_PATH, false);
    road.adapter->private_api_client.connect();
    // The login's handler marks the open orders for a check just after the login counts. The
    // venue pushes an order's records only once the new connection has subscribed to them.
    wait_until([&] {
        if (!road.adapter->private_connection.is_logged_in()) return false;
        const auto subscriptions = road.venue.subscriptions(PRIVATE_PATH);
        if (std::none_of(
                subscriptions.begin(), subscriptions.end(),
                [](const test::OkxSubscription& each) { return each.channel == "orders"; })) {
            return false;
        }
        std::lock_guard lock(road.adapter->orders_mutex);
        return !road.adapter->order_checks.empty();
    });
    requests_before = road.venue.requests().size();
}

void TradingRoad::cycle_until(const std::function<bool()>& done) {
    wait_until([&] {
        road.check_orders();
        road.cycle();
        return done();
    });
}

void TradingRoad::check_after(std::chrono::nanoseconds pause) {
    road.clock.advance(pause);
    road.cycle();
    road.check_orders();
    road.cycle();
}

void TradingRoad::wait_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + WAIT;
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never held";
        std::this_thread::sleep_for(1ms);
    }
}

OrderStatus TradingRoad::status_of(const std::string& id) {
    std::lock_guard lock(road.adapter->orders_mutex);
    return road.adapter->get_order(InternalOrderID(id), false)->status;
}

OrderProcessingState TradingRoad::state_of(const std::string& id) {
    std::lock_guard lock(road.adapter->orders_mutex);
    return road.adapter->get_order(InternalOrderID(id), false)->processing_state;
}

std::vector<std::string> TradingRoad::requests_since_login() const {
    std::vector<std::string> targets;
    const auto all = road.venue.requests();
    for (std::size_t i = requests_before; i < all.size(); ++i) {
        if (all[i].path.rfind("/api/v5/trade/", 0) == 0) targets.push_back(all[i].target());
    }
    return targets;
}

}  // namespace tavro::adapters::okx::order_testing
