#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "adapter_harness.hpp"
#include "ipn/events_adapters.hpp"
#include "support/adapter_orders.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;
using AssetAmount = Server::AssetAmount;
using ContractQuantity = Server::ContractQuantity;
using State = OrderProcessingState;

std::string journal(const std::string& text) {
    return test::ipn_frame(events::Broadcast_JournalRecord::topic, items({text, "0"}));
}

class OrderRoad : public ::testing::Test, public ServedAdapter {
protected:
    // Places an order through the IPN and returns it once it is registered.
    std::shared_ptr<Order> place(const std::string& id) {
        client->send(test::ipn_frame(events::PlaceOrder::topic, placed_order_text(id)));
        for (auto deadline = std::chrono::steady_clock::now() + WAIT;
             std::chrono::steady_clock::now() < deadline;) {
            if (auto order = venue.get_order(InternalOrderID(id), false)) return order;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        throw std::runtime_error("the order never arrived");
    }

    void make_tradable() {
        venue.operative.set(true);
        venue.instrument.store(std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                                            ContractType::linear, "USDT"));
    }

    std::vector<std::string> cycle() {
        return during([&] { harness.cycle(); });
    }

    std::string dump(const std::shared_ptr<Order>& order) {
        std::lock_guard lock(venue.orders_mutex);
        return order->dump();
    }

    // Changes the order as venue code does, under the registry's lock.
    void as_venue(const std::shared_ptr<Order>& order, const std::function<void(Order&)>& change) {
        std::lock_guard lock(venue.orders_mutex);
        change(*order);
        order->changed = true;
    }

    State state_of(const std::shared_ptr<Order>& order) {
        std::lock_guard lock(venue.orders_mutex);
        return order->processing_state;
    }
};

struct AutomatonRefusal {
    std::string name;
    bool operative;
    bool instrument;
    std::string reason;
    std::string text;
};

void PrintTo(const AutomatonRefusal& value, std::ostream* os) { *os << value.name; }

class OrderRefusedByTheAdapter : public OrderRoad,
                                 public ::testing::WithParamInterface<AutomatonRefusal> {};

TEST_P(OrderRefusedByTheAdapter, IsReportedFinishedAndBroadcastOnceInTheNextCycle) {
    const auto& refusal = GetParam();
    venue.operative.set(refusal.operative);
    if (refusal.instrument) {
        venue.instrument.store(std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                                            ContractType::linear, "USDT"));
    }
    ConsoleCapture console;
    auto order = place("A1");
    auto frames = cycle();

    EXPECT_EQ(state_of(order), State::finished);
    EXPECT_EQ(frames, (std::vector<std::string>{
                          journal("Order request [=Int.ID|A1=] is received by adapter"),
                          test::ipn_frame(events::Broadcast_OrderRejected::topic,
                                          items({"A1", refusal.reason, refusal.text})),
                          test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    {
        std::lock_guard lock(venue.orders_mutex);
        EXPECT_EQ(order->status, OrderStatus::rejected);
        EXPECT_EQ(order->note, refusal.text);
    }
    EXPECT_EQ(venue.log.count("place_order_proc"), 0u);
    EXPECT_TRUE(console.contains("New Order request with Int.ID \"A1\" came from the Core"));
    EXPECT_TRUE(console.contains("New order \"A1\" is queued to send to exchange"));
    EXPECT_TRUE(console.contains("ORDER \"A1\" REJECTED with reason: " + refusal.text));
    EXPECT_TRUE(console.contains("Order \"A1\" is rejected with reason: " + refusal.text));

    EXPECT_TRUE(cycle().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OrderRefusedByTheAdapter,
    ::testing::Values(AutomatonRefusal{"Inoperative", false, true, "2", "Adapter is inoperative"},
                      AutomatonRefusal{"NoInstrument", true, false, "1",
                                       "No active instrument selected on adapter"}),
    [](const auto& info) { return info.param.name; });

struct VenueRefusal {
    std::string name;
    std::string error;
};

void PrintTo(const VenueRefusal& value, std::ostream* os) { *os << value.name; }

class OrderRefusedByTheVenue : public OrderRoad,
                               public ::testing::WithParamInterface<VenueRefusal> {};

TEST_P(OrderRefusedByTheVenue, IsRejectedWithTheVenuesTextAsItsNote) {
    make_tradable();
    std::string error = GetParam().error;
    venue.place = [error](std::string& text) {
        text = error;
        return false;
    };
    ConsoleCapture console;
    auto order = place("A1");
    auto frames = cycle();
    EXPECT_EQ(venue.log.calls().back(), "place_order_proc 2 A1 1 0.50000000 100.50000000 0");
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1],
              test::ipn_frame(events::Broadcast_OrderRejected::topic, items({"A1", "1", error})));
    EXPECT_EQ(frames[2], test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order)));
    // An empty text leaves the line ending right after the colon and blank.
    EXPECT_TRUE(console.contains("Order \"A1\" is rejected with reason: " + error + "\n"));
}

INSTANTIATE_TEST_SUITE_P(Cases, OrderRefusedByTheVenue,
                         ::testing::Values(VenueRefusal{"WithText", "Insufficient margin"},
                                           VenueRefusal{"WithoutText", ""}),
                         [](const auto& info) { return info.param.name; });

TEST_F(OrderRoad, AnAcceptedOrderIsReportedAcceptedThenBroadcastWhole) {
    make_tradable();
    ConsoleCapture console;
    auto order = place("A1");
    auto sending = cycle();
    EXPECT_EQ(state_of(order), State::sent);
    EXPECT_EQ(sending, (std::vector<std::string>{
                           journal("Order request [=Int.ID|A1=] is received by adapter"),
                           test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    EXPECT_TRUE(console.contains("Order \"A1\" is sent to exchange"));

    harness.clock.advance(std::chrono::seconds(3));
    as_venue(order, [](Order& accepted) {
        accepted.external_order_id = ExternalOrderID("X9");
        accepted.processing_state = State::accepted;
    });
    auto accepted = cycle();
    EXPECT_EQ(accepted,
              (std::vector<std::string>{
                  test::ipn_frame(events::Broadcast_OrderAccepted::topic, items({"A1", "X9"})),
                  test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    EXPECT_EQ(state_of(order), State::active);
    {
        std::lock_guard lock(venue.orders_mutex);
        EXPECT_EQ(order->accept_time, harness.clock.now());
        EXPECT_EQ(order->accept_price.value, 100.5);
        EXPECT_EQ(order->accept_price.decimals, 8);
    }
    EXPECT_TRUE(console.contains("Order \"A1\" is accepted by exchange with Ext.ID \"X9\""));
    EXPECT_TRUE(console.contains("ORDER \"A1\" ACCEPTED"));
    EXPECT_TRUE(cycle().empty());
}

TEST_F(OrderRoad, WithoutAnAcknowledgementWithin60SecondsTheOrderIsRejected) {
    make_tradable();
    auto order = place("A1");
    cycle();
    harness.clock.advance(std::chrono::milliseconds(59999));
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(state_of(order), State::sent);

    harness.clock.advance(std::chrono::milliseconds(1));
    auto frames = cycle();
    EXPECT_EQ(frames,
              (std::vector<std::string>{
                  test::ipn_frame(events::Broadcast_OrderRejected::topic,
                                  items({"A1", "2", "There is no ACK to order from exchange"})),
                  test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    EXPECT_EQ(state_of(order), State::finished);
}

TEST_F(OrderRoad, AFilledOrderIsLoggedAndFinishedWithoutANotification) {
    make_tradable();
    auto order = place("A1");
    cycle();
    as_venue(order, [](Order& filled) {
        filled.processing_state = State::filled;
        filled.status = OrderStatus::filled;
    });
    ConsoleCapture console;
    EXPECT_EQ(cycle(), std::vector<std::string>{
                           test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))});
    EXPECT_TRUE(console.contains("Order \"A1\" is filled"));
    EXPECT_EQ(state_of(order), State::finished);
}

struct Cancellation {
    std::string name;
    OrderCancellationReason reason;
    std::string text;
};

void PrintTo(const Cancellation& value, std::ostream* os) { *os << value.name; }

class CancelledOrder : public OrderRoad, public ::testing::WithParamInterface<Cancellation> {};

TEST_P(CancelledOrder, IsReportedWithItsFillsAndReason) {
    make_tradable();
    auto order = place("A1");
    cycle();
    as_venue(order, [&](Order& cancelled) {
        cancelled.mark_cancelled(ContractQuantity(0.25), AssetAmount(100.4), MarketRole::maker,
                                 AssetAmount(-0.01), AssetAmount(), GetParam().reason, "post only");
    });
    ConsoleCapture console;
    auto frames = cycle();
    std::string reason = std::to_string(static_cast<int>(GetParam().reason));
    EXPECT_EQ(frames, (std::vector<std::string>{
                          test::ipn_frame(events::Broadcast_OrderCancelled::topic,
                                          items({"A1", "0.25000000", "100.40000000", "1",
                                                 "-0.01000000", "nan", reason, "post only"})),
                          test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    EXPECT_TRUE(console.contains("Order \"A1\" is cancelled with reason \"" + GetParam().text +
                                 "\" and note \"post only\""));
    EXPECT_TRUE(console.contains("ORDER A1 CANCELLED"));
    EXPECT_EQ(state_of(order), State::finished);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, CancelledOrder,
    ::testing::Values(Cancellation{"PostOnly", OrderCancellationReason::participate_do_not_initiate,
                                   "participate do not initiate"},
                      Cancellation{"UserRequest", OrderCancellationReason::user_request,
                                   "user request"},
                      Cancellation{"Unknown", OrderCancellationReason{9}, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(OrderRoad, AVenueErrorIsRetriedButRejectsTheOrderAfter60Seconds) {
    make_tradable();
    int attempts = 0;
    venue.place = [&attempts](std::string&) -> bool {
        throw std::runtime_error("venue down " + std::to_string(++attempts));
    };
    ConsoleCapture console;
    auto order = place("A1");
    auto first = cycle();
    EXPECT_EQ(state_of(order), State::sending);
    EXPECT_EQ(first.back(), test::ipn_frame(events::Broadcast_JournalRecord::topic,
                                            items({"Error in worker thread: venue down 1", "2"})));
    EXPECT_TRUE(console.contains("venue down 1"));

    harness.clock.advance(std::chrono::seconds(59));
    cycle();
    EXPECT_EQ(state_of(order), State::sending);

    harness.clock.advance(std::chrono::seconds(1));
    auto last = cycle();
    EXPECT_EQ(last, (std::vector<std::string>{
                        test::ipn_frame(events::Broadcast_OrderRejected::topic,
                                        items({"A1", "2", "venue down 3"})),
                        test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    EXPECT_EQ(state_of(order), State::finished);
    EXPECT_EQ(attempts, 3);
    EXPECT_TRUE(cycle().empty());
}

TEST_F(OrderRoad, AFailingOrderIsReportedAndTheOrderBehindItIsSentInTheSameCycle) {
    make_tradable();
    venue.place = [calls = 0](std::string&) mutable -> bool {
        if (++calls == 1) throw std::runtime_error("venue down");
        return true;
    };
    ConsoleCapture console;
    auto failing = place("A1");
    auto behind = place("A2");
    auto frames = cycle();
    EXPECT_EQ(state_of(failing), State::sending);
    EXPECT_EQ(state_of(behind), State::sent);
    EXPECT_EQ(venue.log.calls("place_order_proc").size(), 2u);
    EXPECT_EQ(std::count(frames.begin(), frames.end(),
                         test::ipn_frame(events::Broadcast_JournalRecord::topic,
                                         items({"Error in worker thread: venue down", "2"}))),
              1);
    EXPECT_TRUE(console.contains(" UNHANDLED EXCEPTION "));
    EXPECT_TRUE(console.contains("venue down"));
    EXPECT_TRUE(console.contains("Order \"A2\" is sent to exchange"));

    // The failing order is tried again in the next cycle.
    cycle();
    EXPECT_EQ(state_of(failing), State::sent);
}

// A robot's CancelOrder right after its PlaceOrder, the order still queued: it is never sent,
// the request is answered accepted at once and the order is reported cancelled in the next cycle,
// with the figures a venue gives an order cancelled unfilled.
TEST_F(OrderRoad, ACancellationOfAQueuedOrderEndsItUnsent) {
    make_tradable();
    ConsoleCapture console;
    auto order = place("A1");
    const std::string accepted = test::ipn_frame(
        events::Broadcast_OrderCancellationRequestAccepted::topic, items({"C1", "A1", ""}));
    const auto at_once = during([&] {
        client->send(test::ipn_frame(events::CancelOrder::topic, items({"A1", "", "C1"})));
        ASSERT_TRUE(client->wait_for([&](const std::string& frame) { return frame == accepted; }));
    });
    EXPECT_EQ(at_once, std::vector<std::string>{accepted});
    EXPECT_TRUE(console.contains("Order \"A1\" is cancelled by request <C1> before it was sent"));
    const auto next = cycle();
    EXPECT_EQ(next, (std::vector<std::string>{
                        test::ipn_frame(events::Broadcast_OrderCancelled::topic,
                                        items({"A1", "0.00000000", "nan", "0", "0.00000000",
                                               "0.00000000", "2", Server::CANCELLED_UNSENT})),
                        test::ipn_frame(events::Broadcast_OrderInfo::topic, dump(order))}));
    {
        std::lock_guard lock(venue.orders_mutex);
        EXPECT_EQ(order->status, OrderStatus::cancelled);
        EXPECT_EQ(order->processing_state, State::finished);
    }
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(venue.log.count("place_order_proc"), 0u);
    EXPECT_EQ(venue.log.count("cancel_order_proc"), 0u);
}

// A cancellation of an order the venue may not hold yet waits for the venue's answer to the
// order: handed over once the venue has accepted the order, answered from its end otherwise.
// Neither a login meanwhile nor the acknowledgement limit of cancellations takes it as lost.
struct WaitingCancelCase {
    std::string name;
    std::vector<std::string> command;
    // What the venue then does to the order; nothing leaves it unanswered for 60 s.
    std::function<void(Order&)> venue_answer;
    std::vector<std::string> cancellations;
    // The request's answer in that cycle; empty when the venue answers it.
    std::string answer;
};

void PrintTo(const WaitingCancelCase& value, std::ostream* os) { *os << value.name; }

class WaitingCancel : public OrderRoad, public ::testing::WithParamInterface<WaitingCancelCase> {};

TEST_P(WaitingCancel, NeverReachesTheVenueBeforeItsOrderAndIsAnsweredOnce) {
    const auto& test = GetParam();
    make_tradable();
    auto order = place("A1");
    cycle();
    {
        // The venue id a venue may learn from the request's answer before the acceptance.
        std::lock_guard lock(venue.orders_mutex);
        venue.get_order(InternalOrderID("A1"), false)->external_order_id = ExternalOrderID("X1");
    }
    ConsoleCapture console;
    client->send(test::ipn_frame(events::CancelOrder::topic, items(test.command)));
    ASSERT_TRUE(
        console.wait_for("Order cancellation request <C1> waits for the exchange's answer"));
    const auto answered = [](const std::vector<std::string>& frames) {
        std::vector<std::string> found;
        for (const auto& frame : frames) {
            if (test::has_topic(frame, events::Broadcast_OrderCancellationRequestAccepted::topic) ||
                test::has_topic(frame, events::Broadcast_OrderCancellationRequestRejected::topic)) {
                found.push_back(frame);
            }
        }
        return found;
    };
    venue.reconcile_orders_after_login(Server::ReconciledConnection::order_requests);
    harness.clock.advance(std::chrono::seconds(59));
    EXPECT_TRUE(answered(cycle()).empty());
    const auto frames = during([&] {
        if (test.venue_answer) {
            as_venue(order, test.venue_answer);
        } else {
            harness.clock.advance(std::chrono::seconds(1));
        }
        harness.cycle();
    });
    const auto answers = answered(frames);
    if (test.answer.empty()) {
        EXPECT_TRUE(answers.empty()) << ::testing::PrintToString(answers);
        EXPECT_TRUE(test::cancellation_handed_over(venue, "C1"));
    } else {
        EXPECT_EQ(answers, std::vector<std::string>{test.answer});
    }
    EXPECT_EQ(venue.log.calls("cancel_order_proc"), test.cancellations);
    harness.clock.advance(std::chrono::seconds(10));
    EXPECT_TRUE(answered(cycle()).empty());
}

std::string rejected_cancel(const std::string& text) {
    return test::ipn_frame(events::Broadcast_OrderCancellationRequestRejected::topic,
                           items({"C1", text}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WaitingCancel,
    ::testing::Values(
        WaitingCancelCase{"SentThenAccepted",
                          {"A1", "", "C1"},
                          [](Order& order) { order.processing_state = State::accepted; },
                          {"cancel_order_proc internal A1 C1"},
                          ""},
        WaitingCancelCase{"ByVenueIdSentThenAccepted",
                          {"", "X1", "C1"},
                          [](Order& order) { order.processing_state = State::accepted; },
                          {"cancel_order_proc external X1 C1"},
                          ""},
        WaitingCancelCase{"SentThenRejected",
                          {"A1", "", "C1"},
                          [](Order& order) {
                              order.status = OrderStatus::rejected;
                              order.processing_state = State::rejected;
                              order.note = "Insufficient margin";
                          },
                          {},
                          rejected_cancel("Order is rejected: it ended before the cancellation "
                                          "could be sent")},
        WaitingCancelCase{"SentThenFilled",
                          {"A1", "", "C1"},
                          [](Order& order) {
                              order.status = OrderStatus::filled;
                              order.processing_state = State::filled;
                          },
                          {},
                          rejected_cancel("Order is filled: it ended before the cancellation "
                                          "could be sent")},
        WaitingCancelCase{"SentThenCancelledByTheVenue",
                          {"A1", "", "C1"},
                          [](Order& order) {
                              order.mark_cancelled(
                                  ContractQuantity(0), AssetAmount(), MarketRole{0}, AssetAmount(0),
                                  AssetAmount(0),
                                  OrderCancellationReason::participate_do_not_initiate, "");
                          },
                          {},
                          test::ipn_frame(events::Broadcast_OrderCancellationRequestAccepted::topic,
                                          items({"C1", "A1", "X1"}))},
        WaitingCancelCase{"SentAndNeverAnswered",
                          {"A1", "", "C1"},
                          {},
                          {},
                          rejected_cancel("Order is rejected: it ended before the cancellation "
                                          "could be sent")}),
    [](const auto& info) { return info.param.name; });

// On a venue that refuses every order no cancellation can overtake one: each goes to the venue,
// which answers it, at once.
TEST_F(OrderRoad, ACancellationGoesAtOnceToAVenueThatPlacesNoOrders) {
    make_tradable();
    venue.venue_places_orders = false;
    place("A1");
    client->send(test::ipn_frame(events::CancelOrder::topic, items({"A1", "", "C1"})));
    EXPECT_TRUE(venue.log.wait_for_count("cancel_order_proc internal A1 C1", 1));
    EXPECT_EQ(venue.log.count("place_order_proc"), 0u);
}

TEST_F(OrderRoad, AnOrderTheAutomatonDoesNotDriveIsNeverBroadcast) {
    auto order = venue.get_order(ExternalOrderID("X1"), true);
    {
        std::lock_guard lock(venue.orders_mutex);
        EXPECT_TRUE(order->changed);
        EXPECT_EQ(order->processing_state, State::none);
    }
    EXPECT_TRUE(cycle().empty());
}

}  // namespace
}  // namespace tavro::adapters::testing
