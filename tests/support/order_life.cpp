#include "support/order_life.hpp"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"
#include "ipn/orderbook_codec.hpp"
#include "support/adapter_orders.hpp"
#include "support/broadcast_markers.hpp"
#include "support/local_venue.hpp"
#include "support/venue_harness.hpp"

namespace tavro::test {

bool set_moving_enabled(IpnTestClient& client, const std::string& flag) {
    const std::size_t from = client.frames().size();
    client.send(ipn_frame(ipn::adapters::Set_MovingEnabled::topic, flag));
    const std::string answer = ipn_frame(ipn::adapters::Broadcast_MovingEnabled::topic, flag);
    return heard_after(
        client, from, [&](const std::string& frame) { return frame == answer; },
        std::chrono::seconds(30));
}

bool answers_request(const std::string& frame) {
    namespace events = ipn::adapters;
    return has_topic(frame, events::Broadcast_OrderCancellationRequestAccepted::topic) ||
           has_topic(frame, events::Broadcast_OrderCancellationRequestRejected::topic) ||
           has_topic(frame, events::Broadcast_OrderMovingSucceed::topic) ||
           has_topic(frame, events::Broadcast_OrderMovingFailed::topic);
}

::testing::AssertionResult concluded_at_the_limit(VenueHarness& harness, IpnTestClient& client,
                                                  std::uint16_t topic, const std::string& payload) {
    harness.advance(adapters::Server::ACKNOWLEDGEMENT_TIMEOUT - std::chrono::seconds(1));
    harness.cycle(3);
    if (client.count(answers_request) != 0) {
        return ::testing::AssertionFailure() << "answered before the limit";
    }
    harness.advance(std::chrono::seconds(1));
    if (!hears(harness, client, topic, payload)) {
        return ::testing::AssertionFailure() << "not answered with " << payload << " at the limit";
    }
    harness.advance(std::chrono::seconds(10));
    harness.cycle(3);
    const std::size_t answers = client.count(answers_request);
    if (answers != 1) return ::testing::AssertionFailure() << answers << " answers";
    return ::testing::AssertionSuccess();
}

bool heard_best_bid(IpnTestClient& client, double bid, std::chrono::milliseconds timeout) {
    // The bids follow the asks and 0x1D; a level's price is written with six decimals.
    char best_bid[64];
    std::snprintf(best_bid, sizeof best_bid, "\x1D%.6f\x1F", bid);
    return client
        .wait_for(
            [&](const std::string& frame) {
                return has_topic(frame, ipn::adapters::Broadcast_Orderbook::topic) &&
                       payload_of(frame).find(best_bid) != std::string::npos;
            },
            timeout)
        .has_value();
}

bool heard_order_status(IpnTestClient& client, const std::string& id, OrderStatus status,
                        std::chrono::milliseconds timeout) {
    return client
        .wait_for(
            [&](const std::string& frame) {
                if (!has_topic(frame, ipn::adapters::Broadcast_OrderInfo::topic)) return false;
                const auto slots = nlohmann::json::parse(payload_of(frame), nullptr, false);
                return slots.is_array() && slots.size() == 20 && slots[0] == id &&
                       slots[8] == static_cast<int>(status);
            },
            timeout)
        .has_value();
}

bool heard_order_trade(IpnTestClient& client, const std::string& id,
                       std::chrono::milliseconds timeout) {
    return client
        .wait_for(
            [&](const std::string& frame) {
                if (!has_topic(frame, ipn::adapters::Broadcast_OrderTrade::topic)) return false;
                const auto fill = nlohmann::json::parse(payload_of(frame), nullptr, false);
                return fill.is_object() && fill.value("internal_order_id", "") == id;
            },
            timeout)
        .has_value();
}

bool heard_after(IpnTestClient& client, std::size_t from, const IpnTestClient::Predicate& predicate,
                 std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::size_t next = from;
    for (;;) {
        const auto frames = client.frames();
        for (; next < frames.size(); ++next) {
            if (predicate(frames[next])) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) return false;
        if (!client.wait_for_count(next + 1, left)) return false;
    }
}

::testing::AssertionResult run_order_life(IpnTestClient& client, const std::string& instrument_id,
                                          double resting_price, double crossing_price) {
    using namespace std::chrono_literals;
    namespace events = ipn::adapters;
    client.send(limit_order_frame("L1", instrument_id, OrderSide::buy, 1, resting_price));
    if (!heard_order(client, events::Broadcast_OrderAccepted::topic, "L1", 30s)) {
        return ::testing::AssertionFailure() << "L1 was not accepted";
    }
    if (!set_moving_enabled(client, "1") ||
        !heard_order(client, events::Broadcast_OrderMovingSucceed::topic, "L1", 30s) ||
        !set_moving_enabled(client, "0")) {
        return ::testing::AssertionFailure() << "L1 was not moved";
    }
    client.send(ipn_frame(events::CancelOrder::topic, ipn::join_items({"L1", "", "C1"})));
    if (!heard_order(client, events::Broadcast_OrderCancelled::topic, "L1", 30s)) {
        return ::testing::AssertionFailure() << "L1 was not cancelled";
    }
    client.send(limit_order_frame("L2", instrument_id, OrderSide::buy, 1, crossing_price));
    if (!heard_order_status(client, "L2", OrderStatus::filled, 30s)) {
        return ::testing::AssertionFailure() << "L2 was not filled";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult placed_and_cancelled_back_to_back(IpnTestClient& client,
                                                             const std::string& instrument_id,
                                                             double price, int count) {
    namespace events = ipn::adapters;
    const auto order_of = [](int number) { return "B" + std::to_string(number); };
    const auto request_of = [](int number) { return "C" + std::to_string(number); };
    for (int number = 1; number <= count; ++number) {
        client.send(limit_order_frame(order_of(number), instrument_id, OrderSide::buy, 1, price));
        client.send(ipn_frame(events::CancelOrder::topic,
                              ipn::join_items({order_of(number), "", request_of(number)})));
    }
    const auto starts = [](std::uint16_t topic, const std::string& items) {
        return [topic, items](const std::string& frame) {
            return has_topic(frame, topic) && payload_of(frame).rfind(items, 0) == 0;
        };
    };
    const auto rejected = [](const std::string& frame) {
        return has_topic(frame, events::Broadcast_OrderRejected::topic) ||
               has_topic(frame, events::Broadcast_OrderCancellationRequestRejected::topic);
    };
    for (int number = 1; number <= count; ++number) {
        const std::string id = order_of(number) + ipn::ITEM_SEPARATOR;
        const std::string answer =
            request_of(number) + ipn::ITEM_SEPARATOR + order_of(number) + ipn::ITEM_SEPARATOR;
        if (!client.wait_for(starts(events::Broadcast_OrderCancelled::topic, id))) {
            return ::testing::AssertionFailure()
                   << order_of(number) << " was not reported cancelled; " << client.count(rejected)
                   << " rejections heard";
        }
        if (!client.wait_for(
                starts(events::Broadcast_OrderCancellationRequestAccepted::topic, answer))) {
            return ::testing::AssertionFailure() << request_of(number) << " was not accepted; "
                                                 << client.count(rejected) << " rejections heard";
        }
    }
    for (int number = 1; number <= count; ++number) {
        const std::string id = order_of(number) + ipn::ITEM_SEPARATOR;
        const std::string answer = request_of(number) + ipn::ITEM_SEPARATOR;
        if (client.count(starts(events::Broadcast_OrderCancelled::topic, id)) != 1 ||
            client.count(
                starts(events::Broadcast_OrderCancellationRequestAccepted::topic, answer)) != 1) {
            return ::testing::AssertionFailure()
                   << order_of(number) << " or its request was reported more than once";
        }
    }
    if (const std::size_t heard = client.count(rejected); heard != 0) {
        return ::testing::AssertionFailure() << heard << " rejections heard";
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult cancelled_right_after_placing(
    VenueHarness& harness, LocalVenue& venue, adapters::Server& adapter, IpnTestClient& client,
    const std::function<std::size_t()>& cancellations,
    const std::function<std::string()>& venue_id) {
    namespace events = ipn::adapters;
    BroadcastMarkers markers;
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    const auto fail = [&result](const std::string& why) {
        if (result) result = ::testing::AssertionFailure() << why;
    };
    const auto frames = markers.frames_during(adapter, client, [&] {
        cancel_order(adapter, "Q1", "CQ");
        cancel_order(adapter, "S1", "CS");
        if (waiting_cancellations(adapter) != 1) fail("S1's cancellation does not wait");
        harness.cycle();
        if (cancellations() != 0) fail("a cancellation reached the venue before its order");
        if (venue.handle_held_frames() != 1) fail("the venue held no placement");
        if (!harness.cycle_until([&] {
                return heard_order(client, events::Broadcast_OrderCancelled::topic, "S1",
                                   std::chrono::milliseconds(1));
            })) {
            fail("S1 was not reported cancelled");
        }
    });
    if (!result) return result;
    if (cancellations() != 1) {
        return ::testing::AssertionFailure() << cancellations() << " cancellations at the venue";
    }
    const std::vector<std::string> accepted{ipn::join_items({"CQ", "Q1", ""}),
                                            ipn::join_items({"CS", "S1", venue_id()})};
    if (payloads(frames, events::Broadcast_OrderCancellationRequestAccepted::topic) != accepted ||
        !payloads(frames, events::Broadcast_OrderCancellationRequestRejected::topic).empty() ||
        payloads(frames, events::Broadcast_OrderCancelled::topic).size() != 2) {
        return ::testing::AssertionFailure()
               << "the requests or the orders were not answered once each: "
               << ::testing::PrintToString(frames);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tavro::test
