#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "kucoin_fixture.hpp"
#include "support/adapter_orders.hpp"
#include "support/broadcast_markers.hpp"

namespace tavro::test {

inline const std::string XBT_LINEAR = "XBTUSDTM:linear";

// An operative KuCoin adapter on XBTUSDTM (unless the registry names another instrument) with a
// ready IPN client, and the order road's probes.
class KuCoinOrderTest : public ::testing::Test {
protected:
    // `registry_members` as KuCoinHarness takes them.
    explicit KuCoinOrderTest(const std::string& registry_members = "")
        : harness(registry_members) {}

    void SetUp() override {
        ASSERT_TRUE(harness.become_operative());
        // The private topics: position, orders, leverage and executions, answered before the
        // adapter turned operative.
        ASSERT_EQ(harness.venue.subscriptions(PRIVATE_PATH).size(), 4u);
        // The polls of the connections coming up are over: none overwrites what a test pushes.
        harness.cycle();
        client = harness.ready_client();
    }

    // A PlaceOrder as the core receives it: a limit buy of 2 at 2500.5 unless changed.
    void place(const std::string& id, const std::function<void(Order&)>& change = {}) {
        place_order(*harness.adapter, id, XBT_LINEAR, change);
    }

    // A moving request of the order `id` to `price`, initiated as order moving does, and sent.
    std::shared_ptr<adapters::OrderMovingRequest> move(const std::string& id, double price,
                                                       std::uint64_t request_uid) {
        std::shared_ptr<Order> target;
        adapters::Server::AssetAmount from;
        {
            // The private connection's thread writes the order under this lock.
            std::lock_guard lock(harness.adapter->orders_mutex);
            target = harness.adapter->get_order(InternalOrderID(id), false);
            from = target->price;
        }
        auto request = std::make_shared<adapters::OrderMovingRequest>(adapters::OrderMovingRequest{
            uid(request_uid), target, from, adapters::Server::AssetAmount(price)});
        harness.adapter->report_order_moving_initiated(request);
        harness.adapter->move_order_proc(id, request->to_price, request->uid.text);
        return request;
    }

    // The order `id` of the registry, copied under its lock; nothing when there is none.
    std::optional<Order> order(const std::string& id) {
        std::lock_guard lock(harness.adapter->orders_mutex);
        const auto found = harness.adapter->get_order(InternalOrderID(id), false);
        if (!found) return std::nullopt;
        return *found;
    }

    // The next request of `op` after `skip` earlier ones, cycling the worker until it comes.
    std::string wait_for_request(const std::string& op, std::size_t skip = 0) {
        std::string found;
        const bool came = harness.cycle_until([&] {
            const auto texts = harness.venue.trading_requests(op);
            if (texts.size() <= skip) return false;
            found = texts[skip];
            return true;
        });
        EXPECT_TRUE(came) << "the venue received no \"" << op << "\" request";
        return found;
    }

    // The payloads of `topic` the client receives while `action` runs.
    std::vector<std::string> broadcasts(std::uint16_t topic, const std::function<void()>& action) {
        return payloads(markers.frames_during(*harness.adapter, *client, action), topic);
    }

    // Waits, cycling, for a frame of `topic` holding `payload`.
    bool hears(std::uint16_t topic, const std::string& payload) {
        return test::hears(harness, *client, topic, payload);
    }

    KuCoinHarness harness;
    std::unique_ptr<IpnTestClient> client;
    BroadcastMarkers markers;
};

inline std::string event_items(const std::vector<std::string>& parts) {
    return ipn::join_items(parts);
}

}  // namespace tavro::test
