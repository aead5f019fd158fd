// The private connection's order records, fills, position and leverage, pushed by the local
// KuCoin venue as exact frames.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "order_fixture.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

namespace events = ipn::adapters;
using Processing = OrderProcessingState;
using Reason = OrderCancellationReason;

constexpr std::int64_t CREATED = 1700000000000000000;

class KuCoinPrivateStreams : public KuCoinOrderTest {
protected:
    // A record of the order `client_oid` with status `status`, at 2500.5 for 2.
    static KuCoinOrderEvent record(const std::string& client_oid, int status,
                                   const std::string& event = "UPDATE") {
        KuCoinOrderEvent made;
        made.event = event;
        made.created = CREATED;
        made.updated = CREATED + 1000;
        made.client_oid = client_oid;
        made.order_id = "V-" + client_oid;
        made.size = "2";
        made.price = "2500.5";
        made.status = status;
        if (status == 3) {
            made.filled_size = "2";
            made.average_price = "2500.5";
        }
        return made;
    }

    // Pushes `event`, then a record of an order no one placed, and waits until that one is
    // adopted: the frames of one connection are handled in order, so `event` has been too.
    void push_and_settle(const KuCoinOrderEvent& event) {
        ASSERT_EQ(harness.venue.push_order_event(event), 1u);
        const std::string marker = "M" + std::to_string(++markers_pushed);
        ASSERT_EQ(harness.venue.push_order_event(record(marker, 2)), 1u);
        ASSERT_TRUE(eventually([&] { return order(marker).has_value(); }));
    }

    // A position and a leverage of ETHUSDTM, the position on the instrument's own subscription.
    void push_other_symbol() {
        const nlohmann::ordered_json position{
            {"s", "ETHUSDTM"}, {"q", "7"}, {"eP", "3000"}, {"lP", "1000"}, {"uPL", "9"}};
        ASSERT_EQ(harness.venue.publish(PRIVATE_PATH, "position", "XBTUSDTM",
                                        kucoin_push("position.UNIFIED", position)),
                  1u);
        ASSERT_EQ(harness.venue.push_leverage("ETHUSDTM", "3"), 1u);
    }

    int markers_pushed = 0;
};

struct RecordCase {
    std::string name;
    // The registry's order "A1" before the record: its processing state and status; none when
    // the registry does not hold it.
    std::optional<Processing> before;
    OrderStatus status_before;
    KuCoinOrderEvent record;
    // "A1" (or the record's own id) afterwards; nothing when the registry holds no such order.
    std::optional<Processing> after;
    OrderStatus status_after;
    Reason reason_after;
    std::string note_after;
    std::string venue_id_after;
};

KuCoinOrderEvent with(KuCoinOrderEvent event,
                      const std::function<void(KuCoinOrderEvent&)>& change) {
    change(event);
    return event;
}

TEST_F(KuCoinPrivateStreams, OrderRecordsUpdateTheRegistry) {
    using K = KuCoinPrivateStreams;
    const auto cancelled = [](const std::string& reason) {
        return with(K::record("A1", 5, "CANCELED"),
                    [&](KuCoinOrderEvent& event) { event.cancel_reason = reason; });
    };
    const std::vector<RecordCase> cases{
        {"empty client id ignored", std::nullopt, OrderStatus::live,
         with(K::record("", 2), [](KuCoinOrderEvent& event) { event.order_id = "V-none"; }),
         std::nullopt, OrderStatus::live, Reason::none, "", ""},
        {"unknown client id adopted", std::nullopt, OrderStatus::live, K::record("A1", 2),
         Processing::active, OrderStatus::live, Reason::none, "", "V-A1"},
        {"OPEN accepts a sent order", Processing::sent, OrderStatus::live,
         K::record("A1", 2, "OPEN"), Processing::active, OrderStatus::live, Reason::none, "",
         "V-A1"},
        {"filled", Processing::active, OrderStatus::live, K::record("A1", 3, "FILLED"),
         Processing::filled, OrderStatus::filled, Reason::none, "", ""},
        {"cancelled post-only", Processing::active, OrderStatus::live, cancelled("POST_ONLY"),
         Processing::cancelled, OrderStatus::cancelled, Reason::participate_do_not_initiate,
         "Post-only order would have been filled and was canceled instead", ""},
        {"cancelled by the user", Processing::active, OrderStatus::live, cancelled("USER"),
         Processing::cancelled, OrderStatus::cancelled, Reason::user_request,
         "You have canceled the order", ""},
        {"cancelled without a reason", Processing::active, OrderStatus::live, cancelled(""),
         Processing::cancelled, OrderStatus::cancelled, Reason::unspecified, "Unspecified reason",
         ""},
        {"a filled order stays filled", Processing::finished, OrderStatus::filled,
         cancelled("USER"), Processing::finished, OrderStatus::filled, Reason::none, "", ""},
        {"a rejected order takes the venue's fill", Processing::finished, OrderStatus::rejected,
         K::record("A1", 3, "FILLED"), Processing::filled, OrderStatus::filled, Reason::none, "",
         ""},
    };
    for (const RecordCase& item : cases) {
        SCOPED_TRACE(item.name);
        {
            std::lock_guard lock(harness.adapter->orders_mutex);
            harness.adapter->orders.clear();
        }
        if (item.before) {
            add_order(*harness.adapter, "A1", *item.before, "", XBT_LINEAR, harness.now())->status =
                item.status_before;
        }
        push_and_settle(item.record);
        const auto found = order(item.record.client_oid.empty() ? "A1" : item.record.client_oid);
        ASSERT_EQ(found.has_value(), item.after.has_value());
        if (!found) continue;
        EXPECT_EQ(found->processing_state, *item.after);
        EXPECT_EQ(found->status, item.status_after);
        EXPECT_EQ(found->cancellation_reason, item.reason_after);
        EXPECT_EQ(found->note, item.note_after);
        if (!item.venue_id_after.empty()) {
            EXPECT_EQ(found->external_order_id.value, item.venue_id_after);
        }
    }
}

TEST_F(KuCoinPrivateStreams, AnOrderEndsOnceAndAMoveEndsAtItsTarget) {
    add_order(*harness.adapter, "A1", Processing::active, "V-A1", XBT_LINEAR, harness.now());
    add_order(*harness.adapter, "A2", Processing::active, "V-A2", XBT_LINEAR, harness.now());
    const auto cancelled = with(record("A1", 5, "CANCELED"),
                                [](KuCoinOrderEvent& event) { event.cancel_reason = "USER"; });
    EXPECT_EQ(broadcasts(events::Broadcast_OrderCancelled::topic,
                         [&] {
                             push_and_settle(cancelled);
                             harness.cycle(3);
                             push_and_settle(cancelled);
                             harness.cycle(3);
                         })
                  .size(),
              1u);

    std::shared_ptr<Order> target;
    {
        std::lock_guard lock(harness.adapter->orders_mutex);
        target = harness.adapter->get_order(InternalOrderID("A2"), false);
    }
    auto request = std::make_shared<adapters::OrderMovingRequest>(adapters::OrderMovingRequest{
        uid(5000), target, target->price, adapters::Server::AssetAmount(2499)});
    harness.adapter->report_order_moving_initiated(request);
    // A partial fill at the old price leaves the move pending.
    push_and_settle(with(record("A2", 4, "MATCH"), [](KuCoinOrderEvent& event) {
        event.filled_size = "1";
        event.average_price = "2500.5";
    }));
    EXPECT_TRUE(harness.adapter->get_moving_request(request->uid));
    EXPECT_TRUE(std::isnan(order("A2")->moving_price.value));
    push_and_settle(with(record("A2", 2), [](KuCoinOrderEvent& event) { event.price = "2499"; }));
    EXPECT_FALSE(harness.adapter->get_moving_request(request->uid));
    EXPECT_TRUE(hears(events::Broadcast_OrderMovingSucceed::topic, event_items({"A2"})));
}

TEST_F(KuCoinPrivateStreams, ExecutionOfTheInstrumentIsATradeWithTheAdaptersLetter) {
    harness.adapter->letter.set(Letter::B);
    KuCoinExecution fill;
    fill.trade_id = "1800000001";
    fill.time = CREATED;
    fill.order_id = "V-A1";
    fill.client_oid = "A1";
    fill.fee = "0.108";
    fill.size = "3";
    fill.price = "60000";
    fill.side = "SELL";
    fill.liquidity = "TAKER";
    KuCoinExecution other = fill;
    other.trade_id = "1800000000";
    other.symbol = "ETHUSDTM";
    std::vector<std::string> heard = broadcasts(events::Broadcast_OrderTrade::topic, [&] {
        // A fill of another symbol is not the instrument's: only the second is heard.
        ASSERT_EQ(harness.venue.push_execution(other), 1u);
        ASSERT_EQ(harness.venue.push_execution(fill), 1u);
        ASSERT_TRUE(harness.cycle_until([&] {
            return client
                ->wait_for(
                    [](const std::string& frame) {
                        return has_topic(frame, events::Broadcast_OrderTrade::topic);
                    },
                    std::chrono::milliseconds(10))
                .has_value();
        }));
    });
    // A full state broadcast meanwhile repeats the trades the adapter holds.
    std::set<std::string> ids;
    for (const auto& text : heard) ids.insert(nlohmann::json::parse(text)["id"]);
    EXPECT_EQ(ids, std::set<std::string>{"1800000001"});
    ASSERT_FALSE(heard.empty());
    const auto trade = nlohmann::json::parse(heard[0]);
    EXPECT_EQ(trade["id"], "1800000001");
    EXPECT_EQ(trade["side"], static_cast<int>(OrderSide::sell));
    EXPECT_EQ(trade["market_role"], static_cast<int>(MarketRole::taker));
    EXPECT_EQ(trade["letter"], "B");
    EXPECT_EQ(trade["exchange"], "KuCoin");
    EXPECT_EQ(trade["internal_order_id"], "A1");
}

TEST_F(KuCoinPrivateStreams, PositionAndLeverageOfTheInstrumentOnly) {
    ASSERT_TRUE(harness.become_settled());
    // Another symbol first: were it taken, the instrument's push after it would be overwritten.
    push_other_symbol();
    harness.venue.push_position({"XBTUSDTM", "-2", "60000", "90000", "-1.5"});
    harness.venue.push_leverage("XBTUSDTM", "5");
    ASSERT_TRUE(eventually([&] { return harness.adapter->leverage.get() == 5; }));
    EXPECT_EQ(harness.adapter->position.get().value, -2);
    EXPECT_EQ(harness.adapter->entry_price.get().value, 60000);
    EXPECT_EQ(harness.adapter->liquidation_price.get().value, 90000);
    EXPECT_EQ(harness.adapter->upl_mark.get().value, -1.5);
    push_other_symbol();
    push_and_settle(record("Z1", 2));
    EXPECT_EQ(harness.adapter->leverage.get(), 5);
    EXPECT_EQ(harness.adapter->position.get().value, -2);
}

}  // namespace
}  // namespace tavro::test
