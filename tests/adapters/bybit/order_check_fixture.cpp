#include "order_check_fixture.hpp"

#include <mutex>

#include "adapters/venue_connection.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "support/adapter_orders.hpp"
#include "support/waits.hpp"

namespace tavro::test {

const std::string BybitOrderCheckTest::INSTRUMENT = "ETHUSDT:linear";
const std::string BybitOrderCheckTest::OPEN_ORDERS =
    "/v5/order/realtime?category=linear&limit=50&openOnly=0&symbol=ETHUSDT";
const std::string BybitOrderCheckTest::ENDED_ORDERS =
    "/v5/order/realtime?category=linear&limit=50&openOnly=1&symbol=ETHUSDT";
const std::string BybitOrderCheckTest::FILLS =
    "/v5/execution/list?category=linear&limit=100&symbol=ETHUSDT";

std::string joined_items(const std::vector<std::string>& parts) { return ipn::join_items(parts); }

BybitOrderCheckTest::BybitOrderCheckTest() : harness(R"("ticker": ")" + INSTRUMENT + R"(")") {
    harness.venue.enable_order_stream(true);
}

void BybitOrderCheckTest::SetUp() {
    ASSERT_TRUE(harness.become_operative());
    client = harness.ready_client();
}

void BybitOrderCheckTest::place(const std::string& id) {
    place_order(*harness.adapter, id, INSTRUMENT, {});
}

void BybitOrderCheckTest::place_accepted(const std::vector<std::string>& ids) {
    for (const auto& id : ids) place(id);
    ASSERT_TRUE(harness.cycle_until([&] {
        for (const auto& id : ids) {
            if (state_of(id) != OrderProcessingState::active) return false;
        }
        return true;
    }));
}

void BybitOrderCheckTest::place_rejected_unanswered(const std::string& id) {
    order_queries_fail = true;
    harness.venue.set_rest_script([this](const RestRequest& request) -> std::optional<RestReply> {
        if (!order_queries_fail || !request.path.starts_with("/v5/order/")) return std::nullopt;
        return RestReply::raw(500, "Internal Server Error");
    });
    harness.venue.take_unanswered("order.create", true);
    place(id);
    ASSERT_TRUE(harness.cycle_until([&] { return venue_id(id).has_value(); }));
    harness.venue.take_unanswered("order.create", false);
    harness.advance(std::chrono::seconds(60));
    ASSERT_TRUE(
        harness.cycle_until([&] { return harness.requests_of_path("/v5/order/realtime") > 0; }));
    harness.advance(std::chrono::seconds(61));
    ASSERT_TRUE(hears(ipn::adapters::Broadcast_OrderRejected::topic,
                      joined_items({id, "2", adapters::Server::NO_ACKNOWLEDGEMENT})));
}

std::optional<std::string> BybitOrderCheckTest::venue_id(const std::string& id) const {
    for (const auto& record : harness.venue.orders()) {
        if (record.order_link_id == id) return record.order_id;
    }
    return std::nullopt;
}

OrderStatus BybitOrderCheckTest::status_of(const std::string& id) {
    std::lock_guard lock(harness.adapter->orders_mutex);
    return harness.adapter->get_order(InternalOrderID(id), false)->status;
}

OrderProcessingState BybitOrderCheckTest::state_of(const std::string& id) {
    std::lock_guard lock(harness.adapter->orders_mutex);
    const auto order = harness.adapter->get_order(InternalOrderID(id), false);
    return order ? order->processing_state : OrderProcessingState::none;
}

bool BybitOrderCheckTest::hears(std::uint16_t topic, const std::string& payload) {
    return test::hears(harness, *client, topic, payload);
}

std::size_t BybitOrderCheckTest::heard(std::uint16_t topic, const std::string& id) const {
    return client->count([&](const std::string& frame) {
        return has_topic(frame, topic) && frame.find(id) != std::string::npos;
    });
}

std::optional<std::size_t> BybitOrderCheckTest::position_of(std::uint16_t topic,
                                                            const std::string& payload) const {
    const auto frames = client->frames();
    for (std::size_t index = 0; index < frames.size(); ++index) {
        if (has_topic(frames[index], topic) && frames[index].find(payload) != std::string::npos) {
            return index;
        }
    }
    return std::nullopt;
}

std::vector<std::string> BybitOrderCheckTest::order_queries_since(std::size_t skip) const {
    std::vector<std::string> targets;
    const auto requests = harness.venue.requests();
    for (std::size_t index = skip; index < requests.size(); ++index) {
        const RestRequest& request = requests[index];
        if (!request.path.starts_with("/v5/order/") &&
            !request.path.starts_with("/v5/execution/")) {
            continue;
        }
        EXPECT_TRUE(request.accepted()) << request.target();
        targets.push_back(request.target());
    }
    return targets;
}

bool BybitOrderCheckTest::checks_settled() {
    return harness.cycle_until([&] {
        if (harness.adapter->order_check_in_flight()) return false;
        std::lock_guard lock(harness.adapter->orders_mutex);
        return harness.adapter->order_checks.empty();
    });
}

void BybitOrderCheckTest::cut(const std::string& path) {
    harness.venue.refuse_connections(path, true);
    harness.venue.drop_connections(path);
    ASSERT_TRUE(harness.cycle_until([&] { return !harness.adapter->operative.get(); }));
}

void BybitOrderCheckTest::allow_reopening(const std::string& path) {
    harness.venue.refuse_connections(path, false);
    const adapters::VenueConnection& connection =
        path == PRIVATE_PATH ? harness.adapter->private_connection
        : path == TRADE_PATH ? harness.adapter->trade_connection
                             : harness.adapter->public_connection;
    // An attempt under way is let finish first: one the venue refused would count its pause from
    // the moved clock, and a login under way would pass its limit.
    ASSERT_TRUE(eventually([&] { return connection.has_ended() || connection.is_logged_in(); }));
    if (connection.has_ended()) harness.advance(adapters::Server::SOURCE_RECONNECT_TIMEOUT);
}

void BybitOrderCheckTest::restore(const std::string& path, std::size_t logins) {
    allow_reopening(path);
    ASSERT_TRUE(harness.cycle_until([&] {
        return harness.venue.wait_for_auths(path, logins, std::chrono::milliseconds(0)) &&
               harness.adapter->operative.get();
    }));
}

}  // namespace tavro::test
