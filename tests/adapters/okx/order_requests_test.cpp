#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "foundation/exception.hpp"
#include "ipn/events_adapters.hpp"
#include "order_road_fixture.hpp"

namespace tavro::adapters::okx::order_testing {
namespace {

namespace events = ipn::adapters;
using AssetAmount = Server::AssetAmount;
using ContractQuantity = Server::ContractQuantity;

constexpr const char* NOT_LOGGED_IN = "Private connection to exchange is not logged in";

// Requests while the private connection is down or not logged in: nothing can reach the venue.
class RequestsWithoutLogin : public ::testing::Test {
protected:
    RequestsWithoutLogin() { road.adapter->operative.set(true); }

    OrderRoad road;
};

TEST_F(RequestsWithoutLogin, PlacementIsRejectedAtOnceWithTheReason) {
    road.place("A1");
    const auto rejected =
        road.broadcasts(events::Broadcast_OrderRejected::topic, [&] { road.cycle(); });
    EXPECT_EQ(rejected, std::vector<std::string>{items({"A1", "1", NOT_LOGGED_IN})});
}

TEST_F(RequestsWithoutLogin, CancellationIsRejectedNotReportedSent) {
    road.add_order("A1", OrderProcessingState::active, "11");
    std::vector<std::string> sent;
    const auto rejected =
        road.broadcasts(events::Broadcast_OrderCancellationRequestRejected::topic, [&] {
            sent = road.broadcasts(events::Broadcast_OrderCancellationRequestSent::topic, [&] {
                road.adapter->request_cancellation(ExternalOrderID("11"), uid(1000));
                road.adapter->request_cancellation(InternalOrderID("A1"), uid(1001));
            });
        });
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(rejected, (std::vector<std::string>{items({uid(1000).text, NOT_LOGGED_IN}),
                                                  items({uid(1001).text, NOT_LOGGED_IN})}));
}

TEST_F(RequestsWithoutLogin, MoveFailsSoThatTheCoreReportsItFailed) {
    road.add_order("A1", OrderProcessingState::active, "11");
    try {
        road.adapter->move_order_proc("A1", AssetAmount(2501), "Uid00001");
        FAIL() << "the move did not fail";
    } catch (const tavro::exception& e) {
        EXPECT_STREQ(e.what(), NOT_LOGGED_IN);
    }
}

class RequestsLoggedIn : public ::testing::Test {
protected:
    RequestsLoggedIn() { road.pretend_logged_in(); }

    OrderRoad road;
};

TEST_F(RequestsLoggedIn, OrderForAnotherInstrumentIsRefusedNamingBoth) {
    // Listed, so that the core lets it through, but not the current one.
    road.add_instrument("BTC-USD-SWAP", 10460);
    road.place("A1", [](Order& order) { order.instrument_id = "BTC-USD-SWAP:linear"; });
    const auto rejected =
        road.broadcasts(events::Broadcast_OrderRejected::topic, [&] { road.cycle(); });
    EXPECT_EQ(rejected, std::vector<std::string>{items(
                            {"A1", "1",
                             "Order is for instrument <BTC-USD-SWAP:linear> while the current "
                             "instrument is <ETH-USD-SWAP:linear>"})});
}

TEST_F(RequestsLoggedIn, OrderWithoutInstrumentGoesToTheCurrentOne) {
    road.place("A1", [](Order& order) { order.instrument_id.clear(); });
    road.cycle();
    EXPECT_EQ(road.adapter->get_order(InternalOrderID("A1"), false)->processing_state,
              OrderProcessingState::sent);
}

TEST_F(RequestsLoggedIn, PlacementWithoutInstrumentIsRefused) {
    road.adapter->instrument.store(nullptr);
    std::string error;
    EXPECT_FALSE(road.adapter->place_order_proc(OrderType::limit, InternalOrderID("A1"),
                                                OrderSide::buy, ContractQuantity(1), AssetAmount(1),
                                                false, error));
    EXPECT_EQ(error, "No active instrument selected on adapter");
}

TEST_F(RequestsLoggedIn, CancellationOfAnOrderOnAnUnknownInstrumentIsRejected) {
    road.add_order("A1", OrderProcessingState::active, "11", "XRP-USD-SWAP:linear");
    const auto rejected = road.broadcasts(
        events::Broadcast_OrderCancellationRequestRejected::topic,
        [&] { road.adapter->request_cancellation(InternalOrderID("A1"), uid(1000)); });
    EXPECT_EQ(rejected,
              std::vector<std::string>{items(
                  {uid(1000).text, "Instrument <XRP-USD-SWAP:linear> of the order is unknown"})});
}

TEST_F(RequestsLoggedIn, CancellationOfAnUnknownOrderWithoutInstrumentIsRejected) {
    road.adapter->instrument.store(nullptr);
    std::vector<std::string> rejected;
    const auto sent = road.broadcasts(events::Broadcast_OrderCancellationRequestSent::topic, [&] {
        rejected = road.broadcasts(events::Broadcast_OrderCancellationRequestRejected::topic, [&] {
            road.adapter->request_cancellation(ExternalOrderID("99"), uid(1000));
        });
    });
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(rejected, std::vector<std::string>{
                            items({uid(1000).text, "No active instrument selected on adapter"})});
}

TEST_F(RequestsLoggedIn, BlockchainTasksFailAsNotSupported) {
    auto swap = std::make_shared<blockchain::SwapTaskOnServer>();
    road.adapter->blockchain_swap_proc(swap);
    auto mint = std::make_shared<blockchain::MintTask>();
    road.adapter->blockchain_mint_proc(mint);
    auto remove = std::make_shared<blockchain::RemoveTask>();
    road.adapter->blockchain_remove_proc(remove);
    for (const auto& [state, result, note] :
         {std::tuple{swap->state, swap->result, swap->note},
          std::tuple{mint->state, mint->result, mint->note},
          std::tuple{remove->state, remove->result, remove->note}}) {
        EXPECT_EQ(state, BlockchainTaskState::finished);
        EXPECT_EQ(result, BlockchainTaskResult::failed);
        EXPECT_EQ(note, "Not supported on this venue");
    }
}

}  // namespace
}  // namespace tavro::adapters::okx::order_testing
