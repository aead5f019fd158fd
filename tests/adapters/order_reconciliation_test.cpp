#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "adapter_harness.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;
using AssetAmount = Server::AssetAmount;
using ContractQuantity = Server::ContractQuantity;
using State = OrderProcessingState;

constexpr char NO_ACK[] = "There is no ACK to order from exchange";

std::string placed_order_text(const std::string& id) {
    Order order;
    order.internal_order_id = InternalOrderID(id);
    order.instrument_id = "BTC-USDT:linear";
    order.type = OrderType::limit;
    order.side = OrderSide::buy;
    order.quantity = ContractQuantity(0.5);
    order.price = AssetAmount(100.5);
    return order.dump();
}

VenueOrderRecord venue_record(OrderStatus status, const std::string& venue_id = "X9") {
    VenueOrderRecord venue_record;
    venue_record.external_order_id = ExternalOrderID(venue_id);
    venue_record.status = status;
    return venue_record;
}

// A venue whose running step checks the orders with `answer`, which sees every round of queries.
class Reconciliation : public ::testing::Test, public ServedAdapter {
protected:
    Reconciliation() {
        venue.venue_checks_orders = true;
        venue.operative.set(true);
        instrument = std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                                  ContractType::linear, "USDT");
        venue.instrument.store(instrument);
        {
            std::lock_guard lock(venue.instruments_mutex);
            venue.instruments.insert(instrument);
        }
        venue.running_step = [this](TestVenue& self) {
            self.check_orders([this](const std::vector<OrderQuery>& queries) {
                rounds.push_back(queries);
                return answer(queries);
            });
        };
    }

    std::shared_ptr<Order> place(const std::string& id) {
        client->send(test::ipn_frame(events::PlaceOrder::topic, placed_order_text(id)));
        for (auto deadline = std::chrono::steady_clock::now() + WAIT;
             std::chrono::steady_clock::now() < deadline;) {
            if (auto order = venue.get_order(InternalOrderID(id), false)) {
                cycle();
                return order;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("the order never arrived");
    }

    // A placed order the venue acknowledged with `venue_id`.
    std::shared_ptr<Order> place_active(const std::string& id, const std::string& venue_id) {
        auto order = place(id);
        as_venue(order, [&](Order& accepted) {
            accepted.external_order_id = ExternalOrderID(venue_id);
            accepted.processing_state = State::accepted;
        });
        cycle();
        return order;
    }

    std::vector<std::string> cycle() {
        return during([&] { harness.cycle(); });
    }

    void as_venue(const std::shared_ptr<Order>& order, const std::function<void(Order&)>& change) {
        std::lock_guard lock(venue.orders_mutex);
        change(*order);
        order->changed = true;
    }

    std::string dump(const std::shared_ptr<Order>& order) {
        std::lock_guard lock(venue.orders_mutex);
        return order->dump();
    }

    Order copy(const std::shared_ptr<Order>& order) {
        std::lock_guard lock(venue.orders_mutex);
        return *order;
    }

    std::string frame(std::uint16_t topic, const std::vector<std::string>& parts) {
        return test::ipn_frame(topic, items(parts));
    }

    std::shared_ptr<Instrument> instrument;
    std::function<OrderAnswers(const std::vector<OrderQuery>&)> answer =
        [](const std::vector<OrderQuery>&) { return OrderAnswers{}; };
    std::vector<std::vector<OrderQuery>> rounds;
};

TEST_F(Reconciliation, AnUnansweredOrderTheVenueHoldsIsAcceptedWithItsVenueId) {
    auto order = place("A1");
    harness.clock.advance(std::chrono::seconds(60));
    EXPECT_TRUE(cycle().empty());
    EXPECT_TRUE(rounds.empty());

    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::live);
        return answers;
    };
    auto frames = cycle();
    ASSERT_EQ(rounds.size(), 1u);
    ASSERT_EQ(rounds[0].size(), 1u);
    EXPECT_EQ(rounds[0][0].internal_order_id.value, "A1");
    EXPECT_TRUE(rounds[0][0].external_order_id.value.empty());
    EXPECT_EQ(rounds[0][0].instrument, instrument);
    EXPECT_EQ(frames, (std::vector<std::string>{
                          frame(events::Broadcast_OrderAccepted::topic, {"A1", "X9"}),
                          test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    EXPECT_EQ(copy(order).processing_state, State::active);
    harness.clock.advance(std::chrono::seconds(10));
    cycle();
    EXPECT_EQ(rounds.size(), 1u) << "a settled order is not asked about again";
}

// Venues answer "no such order" for a while after an order is made: one such answer is no proof.
TEST_F(Reconciliation, AnOrderTheVenueDoesNotKnowIsRejectedAfterTheThirdAnswer) {
    auto order = place("A1");
    answer = [](const std::vector<OrderQuery>& queries) {
        OrderAnswers answers;
        for (const auto& query : queries) answers.unknown.insert(query.internal_order_id.value);
        return answers;
    };
    harness.clock.advance(std::chrono::seconds(60));
    cycle();
    for (int round = 1; round < 3; ++round) {
        EXPECT_TRUE(cycle().empty()) << round;
        EXPECT_EQ(rounds.size(), static_cast<std::size_t>(round));
        EXPECT_TRUE(cycle().empty()) << "asked again only after the pause";
        harness.clock.advance(std::chrono::seconds(2));
    }
    auto frames = cycle();
    EXPECT_EQ(rounds.size(), 3u);
    EXPECT_EQ(frames, (std::vector<std::string>{
                          frame(events::Broadcast_OrderRejected::topic, {"A1", "2", NO_ACK}),
                          test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    EXPECT_EQ(copy(order).processing_state, State::finished);
}

// A venue that cannot be asked does not hold the order in `sent` for ever; the next login asks
// again, and an order the venue holds after all is taken back.
TEST_F(Reconciliation, AnOrderRejectedWhileTheVenueCouldNotBeAskedIsTakenBackAfterTheLogin) {
    auto order = place("A1");
    harness.clock.advance(std::chrono::seconds(60));
    cycle();
    for (int step = 0; step < 30; ++step) {
        EXPECT_TRUE(cycle().empty());
        harness.clock.advance(std::chrono::seconds(2));
    }
    EXPECT_EQ(rounds.size(), 30u) << "a failed query is asked again every 2 s";
    EXPECT_EQ(cycle(), (std::vector<std::string>{
                           frame(events::Broadcast_OrderRejected::topic, {"A1", "2", NO_ACK}),
                           test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));

    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::filled);
        answers.found["A1"].filled_quantity = 0.5;
        answers.found["A1"].average_price = 100.25;
        answers.found["A1"].fee = 0.01;
        return answers;
    };
    venue.reconcile_orders_after_login();
    auto frames = cycle();
    const Order filled = copy(order);
    EXPECT_EQ(frames, (std::vector<std::string>{
                          frame(events::Broadcast_OrderAccepted::topic, {"A1", "X9"}),
                          test::ipn_frame(events::Broadcast_OrderInfo::topic, filled.dump())}));
    EXPECT_EQ(filled.status, OrderStatus::filled);
    EXPECT_EQ(filled.rejection_reason, OrderRejectionReason::none);
    EXPECT_EQ(filled.filled_quantity.value, 0.5);
    EXPECT_EQ(filled.average_price.value, 100.25);
    EXPECT_EQ(filled.fee.value, 0.01);
}

struct GapCase {
    std::string name;
    VenueOrderRecord record;
    // The broadcasts of the cycle that applies it, but the OrderInfo that ends every change.
    std::vector<std::pair<std::uint16_t, std::vector<std::string>>> broadcasts;
    OrderStatus status;
    State state;
};

void PrintTo(const GapCase& value, std::ostream* os) { *os << value.name; }

GapCase gap_case(std::string name, OrderStatus status, double filled, double average,
                 std::vector<std::pair<std::uint16_t, std::vector<std::string>>> broadcasts,
                 OrderStatus ends_as, State state) {
    GapCase result{std::move(name), venue_record(status, "X1"), std::move(broadcasts), ends_as,
                   state};
    result.record.filled_quantity = filled;
    result.record.average_price = average;
    result.record.fee = -0.02;
    result.record.price = 101.5;
    result.record.market_role = MarketRole::maker;
    result.record.cancellation_reason = OrderCancellationReason::user_request;
    result.record.note = "canceled by user";
    return result;
}

class GapOutcome : public Reconciliation, public ::testing::WithParamInterface<GapCase> {};

TEST_P(GapOutcome, ALiveOrderTakesWhatTheVenueSaysAfterALogin) {
    auto order = place_active("A1", "X1");
    answer = [](const std::vector<OrderQuery>& queries) {
        OrderAnswers answers;
        for (const auto& query : queries)
            answers.found[query.internal_order_id.value] = GetParam().record;
        return answers;
    };
    venue.reconcile_orders_after_login();
    auto frames = cycle();
    ASSERT_EQ(rounds.size(), 1u);
    EXPECT_EQ(rounds[0][0].external_order_id.value, "X1");
    std::vector<std::string> expected;
    for (const auto& [topic, parts] : GetParam().broadcasts)
        expected.push_back(frame(topic, parts));
    expected.push_back(test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order)));
    EXPECT_EQ(frames, expected);
    const Order after = copy(order);
    EXPECT_EQ(after.status, GetParam().status);
    EXPECT_EQ(after.processing_state, GetParam().state);
    EXPECT_EQ(after.filled_quantity.value, GetParam().record.filled_quantity);
    EXPECT_EQ(after.price.value, 101.5);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, GapOutcome,
    ::testing::Values(gap_case("Filled", OrderStatus::filled, 0.5, 101.5, {}, OrderStatus::filled,
                               State::finished),
                      gap_case("Cancelled", OrderStatus::cancelled, 0.25, 101.4,
                               {{events::Broadcast_OrderCancelled::topic,
                                 {"A1", "0.25000000", "101.40000000", "1", "-0.02000000", "nan",
                                  "2", "canceled by user"}}},
                               OrderStatus::cancelled, State::finished),
                      gap_case("RejectedAtTheVenue", OrderStatus::rejected, 0, NAN,
                               {{events::Broadcast_OrderCancelled::topic,
                                 {"A1", "0.00000000", "nan", "1", "-0.02000000", "nan", "2",
                                  "canceled by user"}}},
                               OrderStatus::cancelled, State::finished),
                      gap_case("StillLivePartlyFilled", OrderStatus::live, 0.25, 101.5, {},
                               OrderStatus::live, State::active)),
    [](const ::testing::TestParamInfo<GapCase>& info) { return info.param.name; });

// A push that comes while the venue is being asked is newer than the answer.
TEST_F(Reconciliation, ALiveAnswerDoesNotUndoAPushThatCameWhileAsking) {
    auto order = place_active("A1", "X1");
    answer = [&](const std::vector<OrderQuery>&) {
        as_venue(order, [](Order& pushed) { pushed.filled_quantity = ContractQuantity(0.5); });
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::live, "X1");
        answers.found["A1"].filled_quantity = 0.25;
        return answers;
    };
    venue.reconcile_orders_after_login();
    cycle();
    EXPECT_EQ(copy(order).filled_quantity.value, 0.5);

    answer = [&](const std::vector<OrderQuery>&) {
        as_venue(order, [](Order& pushed) { pushed.price = AssetAmount(102); });
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::cancelled, "X1");
        return answers;
    };
    venue.reconcile_orders_after_login();
    cycle();
    EXPECT_EQ(copy(order).status, OrderStatus::cancelled) << "an end is applied whenever it comes";
}

TEST_F(Reconciliation, OnlyOrdersOpenAtTheVenueOrRejectedForWantOfAnAnswerAreAsked) {
    auto active = place_active("A1", "X1");
    auto sent = place("A2");
    auto filled = place_active("A3", "X3");
    as_venue(filled, [](Order& order) {
        order.status = OrderStatus::filled;
        order.processing_state = State::filled;
    });
    auto refused = place("A4");
    as_venue(refused, [](Order& order) {
        order.status = OrderStatus::rejected;
        order.rejection_reason = OrderRejectionReason::refused;
        order.processing_state = State::rejected;
        order.note = "insufficient margin";
    });
    cycle();
    venue.reconcile_orders_after_login();
    cycle();
    ASSERT_EQ(rounds.size(), 1u);
    std::vector<std::string> asked;
    for (const auto& query : rounds[0]) asked.push_back(query.internal_order_id.value);
    EXPECT_EQ(asked, (std::vector<std::string>{"A1", "A2"}));
}

// A venue's "rejected" for an order it never acknowledged is its refusal of the placement.
TEST_F(Reconciliation, AnUnansweredOrderTheVenueRejectedIsRejectedWithItsNote) {
    auto order = place("A1");
    answer = [](const std::vector<OrderQuery>&) {
        OrderAnswers answers;
        answers.found["A1"] = venue_record(OrderStatus::rejected);
        answers.found["A1"].note = "price out of band";
        return answers;
    };
    venue.reconcile_orders_after_login();
    EXPECT_EQ(cycle(),
              (std::vector<std::string>{
                  frame(events::Broadcast_OrderRejected::topic, {"A1", "1", "price out of band"}),
                  test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
}

}  // namespace
}  // namespace tavro::adapters::testing
