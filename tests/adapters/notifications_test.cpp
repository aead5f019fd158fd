#include <gtest/gtest.h>

#include "adapter_harness.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;
using AssetAmount = Server::AssetAmount;
using ContractQuantity = Server::ContractQuantity;

std::string frame(std::uint16_t topic, const std::string& payload) {
    return test::ipn_frame(topic, payload);
}

class Notifications : public ::testing::Test, public ServedAdapter {};

TEST_F(Notifications, ATradeIdIsReportedOnceWithItsFirstValues) {
    statistics::Trade trade;
    trade.id = "T1";
    trade.amount = Server::UsdAmount(10);
    std::string first = trade.dump_json().dump();
    trade.amount = Server::UsdAmount(20);
    auto frames = during([&] {
        statistics::Trade copy = trade;
        copy.amount = Server::UsdAmount(10);
        venue.notify_order_trade(copy);
        venue.notify_order_trade(trade);
    });
    EXPECT_EQ(frames, std::vector<std::string>{frame(events::Broadcast_OrderTrade::topic, first)});
    EXPECT_EQ(venue.trades.at({"", "T1"}).amount.value, 10);
}

// Venues number their trades per instrument: after an instrument change one id can name two
// fills.
TEST_F(Notifications, FillsOfTwoInstrumentsWithOneTradeIdAreBothReported) {
    statistics::Trade first;
    first.id = "T1";
    first.symbol = "BTC-USDT-SWAP";
    statistics::Trade second = first;
    second.symbol = "ETH-USDT-SWAP";
    auto frames = during([&] {
        venue.notify_order_trade(first);
        venue.notify_order_trade(second);
        venue.notify_order_trade(second);
    });
    EXPECT_EQ(frames, (std::vector<std::string>{
                          frame(events::Broadcast_OrderTrade::topic, first.dump_json().dump()),
                          frame(events::Broadcast_OrderTrade::topic, second.dump_json().dump())}));
    EXPECT_EQ(venue.trades.size(), 2u);
}

TEST_F(Notifications, PayloadsCarryTheirAmountsIdsAndTimesAsTheWireWantsThem) {
    ConsoleCapture console;
    tavro::uid request(61);
    auto frames = during([&] {
        venue.notify_trade(std::chrono::system_clock::time_point(
                               std::chrono::nanoseconds(1'700'000'000'123'456'789)),
                           AssetAmount(41000.5), ContractQuantity(0.5));
        venue.notify_order_rejected(InternalOrderID("A1"), OrderRejectionReason::refused, "");
        // Answers go out for pending requests only.
        venue.track_cancellation_request(request, InternalOrderID("A1"), ExternalOrderID());
        venue.notify_order_cancellation_request_rejected(request, "");
        venue.track_cancellation_request(request, InternalOrderID("A1"), ExternalOrderID());
        venue.notify_order_cancellation_request_accepted(request, InternalOrderID("A1"),
                                                         ExternalOrderID("X1"));
        venue.notify_order_amend_failed("A1", "X1", "R1", "too far");
        venue.notify_journal_warning("a");
        venue.notify_set_leverage_succeed();
        venue.notify_set_leverage_failed("no");
        venue.notify_mam_autoconversion("USDT", "BTC", AssetAmount(0.1));
        venue.notify_funding(std::chrono::system_clock::time_point(
                                 std::chrono::nanoseconds(1'700'000'000'123'456'789)),
                             Server::PercentAmount(0.0001), AssetAmount(-1.5));
    });
    EXPECT_EQ(
        frames,
        (std::vector<std::string>{
            frame(events::Broadcast_Trade::topic,
                  items({"1700000000123", "41000.50000000", "0.50000000"})),
            frame(events::Broadcast_OrderRejected::topic, items({"A1", "1", ""})),
            frame(events::Broadcast_OrderCancellationRequestRejected::topic, items({"z", ""})),
            frame(events::Broadcast_OrderCancellationRequestAccepted::topic,
                  items({"z", "A1", "X1"})),
            frame(events::Broadcast_AmendOrderFailed::topic, items({"A1", "X1", "R1", "too far"})),
            frame(events::Broadcast_JournalRecord::topic, items({"a", "1"})),
            frame(events::Broadcast_MAM_Autoconversion::topic,
                  items({"USDT", "BTC", "0.10000000"})),
            frame(events::Broadcast_Funding::topic,
                  items({"1700000000123", "0.00010000", "-1.50000000"}))}));
    EXPECT_TRUE(console.contains("ORDER \"A1\" REJECTED with reason: \n"));
    EXPECT_TRUE(
        console.contains("Order cancellation request <z> is rejected by exchange with "
                         "reason <>"));
    EXPECT_TRUE(console.contains("Order cancellation request <z> is accepted by exchange"));
    EXPECT_TRUE(console.contains("ORDER \"A1\" AMENDMEND REJECTED with reason: too far"));
    EXPECT_FALSE(console.contains("\na\n"));
}

TEST_F(Notifications, OrdersAreSentWholeWhateverTheirState) {
    EXPECT_TRUE(during([&] { venue.broadcast_orders(); }).empty());
    std::vector<std::shared_ptr<Order>> orders;
    for (auto state : {OrderProcessingState::finished, OrderProcessingState::none,
                       OrderProcessingState::active}) {
        auto order = std::make_shared<Order>();
        order->internal_order_id = InternalOrderID("O" + std::to_string(orders.size()));
        order->processing_state = state;
        order->update_time = harness.clock.now();
        venue.add_order(order);
        orders.push_back(order);
    }
    auto frames = during([&] {
        venue.broadcast_orders();
        venue.report_order_update(orders[1]);
        venue.notify_order_gone(orders[2]);
    });
    EXPECT_EQ(frames, (std::vector<std::string>{
                          frame(events::Broadcast_OrderInfo::topic, orders[0]->dump()),
                          frame(events::Broadcast_OrderInfo::topic, orders[1]->dump()),
                          frame(events::Broadcast_OrderInfo::topic, orders[2]->dump()),
                          frame(events::Broadcast_OrderInfo::topic, orders[1]->dump()),
                          frame(events::Broadcast_OrderGone::topic, orders[2]->dump())}));
    EXPECT_TRUE(orders[1]->changed);
}

}  // namespace
}  // namespace tavro::adapters::testing
