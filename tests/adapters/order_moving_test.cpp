/*
 * Checks how an adapter server moves live orders towards the book: which target price each method
 * picks, how attempts are paced, tracked and reported, and how chasing or a push changes the
 * moment of a move. The fixture puts orders straight into the venue's order store, runs worker
 * cycles by hand on a harness clock, and compares the frames broadcast meanwhile with the venue's
 * call log. Orders, book and moving requests are shared with the server, so the tests write them
 * under the matching mutex. Each attempt has a uid that ties together its venue call, its pending
 * request and its success or failure report.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <stdexcept>

#include "adapter_harness.hpp"
#include "foundation/exception.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;
using AssetAmount = Server::AssetAmount;
using ContractQuantity = Server::ContractQuantity;
using State = OrderProcessingState;
// Stands for a missing value: set_book leaves out a side given as NaN, and one table case passes
// it as the tick size. NaN compares unequal to itself, so it has to be detected with std::isnan.
constexpr double NO_PRICE = std::numeric_limits<double>::quiet_NaN();

class OrderMoving : public ::testing::Test, public ServedAdapter {
protected:
    // The defaults leave an order at 100 room to move either way: a buy can go five ticks of 0.1
    // up to the bid at 100.5, a sell ten ticks up to the ask at 101.
    OrderMoving() {
        venue.tick_size.set(0.1);
        venue.moving_enabled.set(true);
        set_book(101, 100.5);
    }

    // Replaces the whole book with at most one level a side, so the prices given are the best
    // prices. Clearing first matters: a level left from an earlier call could still be the best
    // one.
    void set_book(double ask, double bid) {
        std::lock_guard lock(venue.orderbook_mutex);
        venue.orderbook.asks.clear();
        venue.orderbook.bids.clear();
        if (!std::isnan(ask)) venue.orderbook.asks[ask] = {ask, 1, 1};
        if (!std::isnan(bid)) venue.orderbook.bids[bid] = {bid, 1, 1};
    }

    // A live order as the venue has accepted it, its chase condition already met.
    std::shared_ptr<Order> live_order(OrderSide side, double price,
                                      OrderType type = OrderType::limit,
                                      const std::string& id = "A1") {
        auto order = std::make_shared<Order>();
        order->internal_order_id = InternalOrderID(id);
        order->external_order_id = ExternalOrderID("X1");
        order->type = type;
        order->side = side;
        order->price = AssetAmount(price);
        order->quantity = ContractQuantity(1);
        order->processing_state = State::active;
        order->chase_triggered = true;
        // Starts unchanged so that a cycle without a move has nothing to broadcast; the no-move
        // cases rely on this when they expect no frames.
        order->changed = false;
        // The venue and the test now hold the same order object, so later edits by a test reach
        // the server and belong under orders_mutex.
        venue.add_order(order);
        return order;
    }

    // Runs one worker pass and returns the frames broadcast while it ran, in order. The clock does
    // not advance here; a test that needs time to pass advances it first.
    std::vector<std::string> cycle() {
        return during([&] { harness.cycle(); });
    }

    // The uid of the last moving attempt the venue was asked for.
    std::string last_move_uid() {
        // A logged move reads "move_order_proc A1 100.50000000 <uid>", so the uid is what follows
        // the last space. The newest log entry must be a move, and the log must not be empty.
        auto call = venue.log.calls().back();
        return call.substr(call.rfind(' ') + 1);
    }

    // Counts attempts begun but not yet reported as succeeded or failed.
    std::size_t pending() {
        std::lock_guard lock(venue.moving_requests_mutex);
        return venue.moving_requests.size();
    }
};

// One row of the target table. The order itself is placed at 100 in every case, so a row describes
// just the market around it and the outcome.
struct TargetCase {
    std::string name;
    MovingMethod method;
    OrderSide side;
    double ask;
    double bid;
    double tick;
    std::string target;  // empty: no move
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const TargetCase& value, std::ostream* os) { *os << value.name; }

class MovingTarget : public OrderMoving, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(MovingTarget, MovesByAtLeastOneTickToTheMethodsPrice) {
    const auto& param = GetParam();
    venue.moving_method.set(param.method);
    venue.tick_size.set(param.tick);
    set_book(param.ask, param.bid);
    auto order = live_order(param.side, 100);
    auto frames = cycle();
    // No move means silence on both sides: no frame for clients and no call to the venue.
    // last_move_uid must not be reached here, since no move was logged.
    if (param.target.empty()) {
        EXPECT_TRUE(frames.empty());
        EXPECT_EQ(venue.log.count("move_order_proc"), 0u);
        return;
    }
    std::string method = std::to_string(static_cast<int>(param.method));
    // The attempt is announced before the order's own state. The dump is taken after the cycle, so
    // the broadcast must already hold the order as the move left it.
    EXPECT_EQ(frames, (std::vector<std::string>{
                          test::ipn_frame(events::Broadcast_OrderMovingInitiated::topic,
                                          items({"A1", "100.00000000", param.target, method})),
                          test::ipn_frame(events::Broadcast_OrderInfo::topic, order->dump())}));
    std::string uid = last_move_uid();
    EXPECT_EQ(uid.size(), 8u);
    // The venue must receive the same target text that clients were told, together with the
    // attempt's uid.
    EXPECT_EQ(venue.log.calls().back(), "move_order_proc A1 " + param.target + " " + uid);
    std::lock_guard lock(venue.orders_mutex);
    EXPECT_EQ(static_cast<std::string>(order->moving_price), param.target);
}

// Worked from an order at 100. A maker buy goes to the bid, 100.5; with the bid at 100.05 the
// distance of 0.05 is under the 0.1 tick, so it stays. A maker_tick sell takes the bid plus a
// tick, 99.0 + 0.5 = 99.5, and a maker_tick buy the ask less a tick, 101 - 0.1 = 100.9. A side of
// 0 stops maker but falls into the sell branch of maker_tick. Case names become test names, so
// they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, MovingTarget,
    ::testing::Values(TargetCase{"MakerBuyToBestBid", MovingMethod::maker, OrderSide::buy, 101,
                                 100.5, 0.1, "100.50000000"},
                      TargetCase{"MakerBuyLessThanATickAway", MovingMethod::maker, OrderSide::buy,
                                 101, 100.05, 0.1, ""},
                      TargetCase{"MakerSellToBestAsk", MovingMethod::maker, OrderSide::sell, 101,
                                 100.5, 0.1, "101.00000000"},
                      TargetCase{"MakerTickSellOneTickAboveTheBid", MovingMethod::maker_tick,
                                 OrderSide::sell, 101, 99.0, 0.5, "99.50000000"},
                      TargetCase{"MakerTickBuyOneTickBelowTheAsk", MovingMethod::maker_tick,
                                 OrderSide::buy, 101, 100.5, 0.1, "100.90000000"},
                      TargetCase{"UndefinedMethodNeverMoves", MovingMethod{3}, OrderSide::buy, 101,
                                 100.5, 0.1, ""},
                      TargetCase{"MakerWithoutSideNeverMoves", MovingMethod::maker, OrderSide{0},
                                 101, 100.5, 0.1, ""},
                      TargetCase{"MakerTickWithoutSideMovesLikeASell", MovingMethod::maker_tick,
                                 OrderSide{0}, 101, 99.0, 0.5, "99.50000000"},
                      TargetCase{"EmptyBookNeverMoves", MovingMethod::maker, OrderSide::buy,
                                 NO_PRICE, NO_PRICE, 0.1, ""},
                      TargetCase{"UnknownTickNeverMoves", MovingMethod::maker, OrderSide::buy, 101,
                                 100.5, NO_PRICE, ""}),
    [](const auto& info) { return info.param.name; });

TEST_F(OrderMoving, APendingAttemptIsNotRepeatedButANewTargetStartsAnother) {
    ConsoleCapture console;
    live_order(OrderSide::buy, 100);
    cycle();
    std::string first = last_move_uid();
    EXPECT_TRUE(console.contains("Beginning maker moving attempt \"" + first +
                                 "\" for order \"A1\" from price 100.00000000 NTN to new price "
                                 "100.50000000 NTN"));
    // Book and clock are unchanged, so the target is again 100.5 and the count must stay at one.
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 1u);

    set_book(101, 100.6);
    // A new target alone is not enough: the same order gets at most one attempt per 100 ms, so the
    // clock has to move as well.
    harness.clock.advance(100ms);
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 2u);
    // The newer attempt does not replace the older one; both wait for the venue's answer.
    EXPECT_EQ(pending(), 2u);
    // A pending request can also be found by order id and target price, which tells the two
    // attempts of this order apart.
    EXPECT_EQ(venue.get_moving_request(InternalOrderID("A1"), AssetAmount(100.5))->uid.text, first);

    // The venue reports both; the one reported by its uid is looked up first.
    tavro::uid first_uid;
    first_uid.set_string_value(first);
    auto succeeded = during([&] { venue.report_order_moving_succeed(first_uid); });
    EXPECT_EQ(succeeded, std::vector<std::string>{
                             test::ipn_frame(events::Broadcast_OrderMovingSucceed::topic,
                                             items({"A1", "100.00000000", "100.50000000"}))});
    EXPECT_TRUE(console.contains("Moving attempt \"" + first + "\" for order \"A1\" is SUCCEED"));
    EXPECT_EQ(pending(), 1u);
    // The first report removed the request, so a repeated success or a late failure for the same
    // uid finds nothing and broadcasts nothing.
    EXPECT_TRUE(during([&] { venue.report_order_moving_succeed(first_uid); }).empty());
    EXPECT_TRUE(during([&] { venue.report_order_moving_failed(first_uid, "late"); }).empty());
    // A venue that hands on its lookup for a reply it sees twice finds nothing to report.
    EXPECT_TRUE(during([&] {
                    venue.report_order_moving_succeed(venue.get_moving_request(first_uid));
                }).empty());
}

// On a tick of 1e-10, targets a tick apart are moves of their own, each found by its price as the
// venue shows it.
TEST_F(OrderMoving, TargetsATickApartOnAFineTickAreMovesOfTheirOwn) {
    // The two bids, 0.0000123456 and 0.0000123457, differ by exactly one tick but both round to
    // 0.00001235 at eight decimals. Matching targets at that precision would merge them, and the
    // second move would be missed or the wrong request found.
    venue.tick_size.set(1e-10);
    set_book(0.000012346, 0.0000123456);
    live_order(OrderSide::buy, 0.000012345);
    cycle();
    const std::string first = last_move_uid();
    set_book(0.000012346, 0.0000123457);
    harness.clock.advance(100ms);
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 2u);
    EXPECT_EQ(pending(), 2u);
    EXPECT_EQ(venue.get_moving_request(InternalOrderID("A1"), AssetAmount(0.0000123457))->uid.text,
              last_move_uid());
    EXPECT_EQ(venue.get_moving_request(InternalOrderID("A1"), AssetAmount(0.0000123456))->uid.text,
              first);
}

TEST_F(OrderMoving, AVenueErrorIsReportedAsAFailedMoveAndTriedAgainLater) {
    int calls = 0;
    // Throws on the first call alone, so the retry further down can go through. The counter is
    // captured by reference and must outlive the cycles.
    venue.move = [&calls](const std::string&, const AssetAmount&, const std::string&) {
        if (++calls == 1) throw tavro::exception("amend refused", "venue::amend()");
    };
    ConsoleCapture console;
    live_order(OrderSide::buy, 100);
    auto frames = cycle();
    std::string uid = last_move_uid();
    // In a cycle the failure follows directly after the initiation, ahead of one more frame. A
    // push orders this differently: there the order's broadcast comes before the venue is asked.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1],
              test::ipn_frame(events::Broadcast_OrderMovingFailed::topic,
                              items({"A1", "100.00000000", "100.50000000", "amend refused"})));
    EXPECT_TRUE(console.contains("Moving attempt \"" + uid +
                                 "\" for order \"A1\" is FAILED with reason amend refused"));
    // The trace starts with the place given by the thrown exception, and the worker adds its own
    // entry below it.
    EXPECT_TRUE(console.contains(
        "STACKTRACE:\n  venue::amend()\n  tavro::adapters::Server::run():worker_thread()"));
    // A failed attempt must leave the pending set; otherwise the same target would count as
    // already under way and not be tried again.
    EXPECT_EQ(pending(), 0u);

    harness.clock.advance(100ms);
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 2u);
    EXPECT_EQ(pending(), 1u);
}

// Cycles come as often as order work wakes the worker; the venue still sees one attempt per
// order in 100 ms of the clock.
TEST_F(OrderMoving, AnOrderIsMovedAtMostOncePerHundredMillisecondsHoweverOftenTheWorkerCycles) {
    live_order(OrderSide::buy, 100);
    live_order(OrderSide::buy, 100, OrderType::limit, "A2");
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 2u) << "each order has its own pace";
    // Three fresh targets arrive while the clock stands still, so pacing is the one thing that can
    // hold the moves back.
    for (double bid : {100.6, 100.7, 100.8}) {
        set_book(101, bid);
        cycle();
    }
    EXPECT_EQ(venue.log.count("move_order_proc"), 2u);
    // Probes the edge of the interval: at 99 ms nothing is sent, and at 99 + 1 = 100 ms both
    // orders move once, taking the count from 2 to 4. The bids passed over in between are not
    // caught up.
    harness.clock.advance(99ms);
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 2u);
    harness.clock.advance(1ms);
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 4u);
}

TEST_F(OrderMoving, ADuplicateAttemptIdIsRefused) {
    auto order = live_order(OrderSide::buy, 100);
    // 3521614606208 is 62 to the power of 7, which in base 62 is written as 1 and seven zeros.
    // That gives the ID "10000000" expected in the error text, eight characters like the generated
    // uids.
    auto request = std::make_shared<OrderMovingRequest>(
        OrderMovingRequest{tavro::uid(3521614606208), order, AssetAmount(100), AssetAmount(100.5)});
    venue.report_order_moving_initiated(request);
    try {
        venue.report_order_moving_initiated(request);
        FAIL() << "no error";
    } catch (const tavro::exception& e) {
        EXPECT_STREQ(e.what(), "Moving request with ID \"10000000\" is already exists");
        EXPECT_EQ(e.stacktrace, std::vector<std::string>{
                                    "tavro::adapters::Server::report_order_moving_initiated()"});
    }
    // The refusal leaves the first request registered.
    EXPECT_EQ(pending(), 1u);
}

// An order accepted at 100.0 while the best bid is 99.8, its chase condition not yet met.
class OrderChasing : public OrderMoving {
protected:
    // The order of steps matters. Chasing is on and the order still queued when the cycle runs,
    // because an order that passes that stage with chasing off is not held later. Acceptance is
    // then written by hand, and the next cycle run by a test is the first to see it.
    OrderChasing() {
        venue.moving_chase_enabled.set(true);
        venue.moving_chase_dwell_time.set(std::chrono::milliseconds(5000));
        set_book(100.5, 99.8);
        venue.operative.set(true);
        venue.instrument.store(std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                                            ContractType::linear, "USDT"));
        order = std::make_shared<Order>();
        order->internal_order_id = InternalOrderID("A1");
        order->type = OrderType::post_only;
        order->side = OrderSide::buy;
        order->price = AssetAmount(100);
        order->processing_state = State::queued;
        venue.add_order(order);
        cycle();
        std::lock_guard lock(venue.orders_mutex);
        order->external_order_id = ExternalOrderID("X1");
        order->processing_state = State::accepted;
        order->changed = true;
    }

    // Shared with the venue; lock orders_mutex before touching it once cycles are running.
    std::shared_ptr<Order> order;
};

TEST_F(OrderChasing, HoldsTheOrderAndItsBroadcastUntilTheDwellTimeHasPassed) {
    auto accepted = cycle();
    // The pass ends at the chase check: the changed order is not broadcast yet.
    EXPECT_EQ(accepted, std::vector<std::string>{test::ipn_frame(
                            events::Broadcast_OrderAccepted::topic, items({"A1", "X1"}))});
    // One millisecond short of the 5000 ms dwell time, so the order must still be held; the next
    // advance of 1 ms reaches it exactly.
    harness.clock.advance(std::chrono::milliseconds(4999));
    EXPECT_TRUE(cycle().empty());

    ConsoleCapture console;
    harness.clock.advance(std::chrono::milliseconds(1));
    auto triggered = cycle();
    ASSERT_EQ(triggered.size(), 3u);
    EXPECT_EQ(
        triggered[0],
        test::ipn_frame(events::Broadcast_JournalRecord::topic,
                        items({"Order [=Int.ID|A1=] chasing is triggered by dwell timeout", "0"})));
    // Once released, the buy follows the best bid downwards, from 100 to 99.8, in the same pass
    // that triggered it.
    EXPECT_EQ(triggered[1], test::ipn_frame(events::Broadcast_OrderMovingInitiated::topic,
                                            items({"A1", "100.00000000", "99.80000000", "1"})));
    EXPECT_EQ(topic_of(triggered[2]), events::Broadcast_OrderInfo::topic);
    EXPECT_TRUE(console.contains("Order \"A1\" chasing is triggered by dwell timeout"));
}

// The clock does not advance in this test, so the 5000 ms dwell time cannot be what releases the
// order. The first cycle takes in the acceptance with the bid at 99.8; raising the bid to the
// order's price of 100 gives a slip of 0, which meets the threshold of 0.
TEST_F(OrderChasing, IsTriggeredWhenTheBookComesBackToTheAcceptancePrice) {
    venue.moving_chase_slip_threshold.set(Server::RpsAmount(0));
    cycle();
    set_book(100.5, 100);
    auto triggered = cycle();
    ASSERT_FALSE(triggered.empty());
    EXPECT_EQ(
        triggered[0],
        test::ipn_frame(events::Broadcast_JournalRecord::topic,
                        items({"Order [=Int.ID|A1=] chasing is triggered by slip threshold"
                               "[=sym_slip_rps|0.00000000 RPS=][=sym_slip_thr_rps|0.00000000 RPS=]",
                               "0"})));
    std::lock_guard lock(venue.orders_mutex);
    EXPECT_TRUE(order->chase_triggered);
}

TEST_F(OrderChasing, ATriggeredOrderIsNeverHeldBackAgain) {
    // With no dwell time the order is released in the same pass that reports its acceptance, so
    // the journal record is the second frame.
    venue.moving_chase_dwell_time.set(std::chrono::milliseconds(0));
    auto frames = cycle();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(
        frames[1],
        test::ipn_frame(events::Broadcast_JournalRecord::topic,
                        items({"Order [=Int.ID|A1=] chasing is triggered by dwell timeout", "0"})));
    // A long dwell time and a bid away from the order would hold an order that was still waiting.
    // The count reaching 2, one move to 99.8 and one to 99.5, shows that the trigger stays set.
    venue.moving_chase_dwell_time.set(std::chrono::milliseconds(100000));
    set_book(100.5, 99.5);
    harness.clock.advance(100ms);
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 2u);
}

// Whether an order is held is settled when it is sent. This one goes through its queued cycle with
// chasing off, so the 100000 ms dwell time set afterwards does not apply, and it moves on
// acceptance although the clock has not advanced.
TEST_F(OrderMoving, AChaseSwitchedOnAfterSendingDoesNotHoldTheOrder) {
    venue.operative.set(true);
    venue.instrument.store(std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                                        ContractType::linear, "USDT"));
    auto order = std::make_shared<Order>();
    order->internal_order_id = InternalOrderID("A1");
    order->type = OrderType::limit;
    order->side = OrderSide::buy;
    order->price = AssetAmount(100);
    order->processing_state = State::queued;
    venue.add_order(order);
    cycle();
    venue.moving_chase_enabled.set(true);
    venue.moving_chase_dwell_time.set(std::chrono::milliseconds(100000));
    {
        std::lock_guard lock(venue.orders_mutex);
        order->processing_state = State::accepted;
    }
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 1u);
}

// The order is a finished market order and moving is switched off, which shows that a push passes
// over the conditions of the regular cycle.
TEST_F(OrderMoving, PushMovesAnyOrderAtOnceAndBroadcastsItBeforeAskingTheVenue) {
    auto order = live_order(OrderSide::sell, 100, OrderType::market);
    {
        std::lock_guard lock(venue.orders_mutex);
        order->processing_state = State::finished;
    }
    venue.moving_enabled.set(false);
    // Turns the venue call into a frame of its own, so its place among the other broadcasts can be
    // compared directly.
    venue.move = [&](const std::string&, const AssetAmount&, const std::string&) {
        venue.notify_journal_message("venue asked");
    };
    ConsoleCapture console;
    auto frames = during([&] {
        client->send(test::ipn_frame(events::PushOrder::topic, items({"", "X1", "R1"})));
        // The request travels over the client connection, so the test waits for the marker frame
        // before capture ends. A failing ASSERT inside the lambda leaves just the lambda, and the
        // frame comparison below still runs.
        ASSERT_TRUE(client->wait_for([](const std::string& each) {
            return each == test::ipn_frame(events::Broadcast_JournalRecord::topic,
                                           items({"venue asked", "0"}));
        }));
    });
    EXPECT_EQ(
        frames,
        (std::vector<std::string>{
            test::ipn_frame(events::Broadcast_OrderMovingInitiated::topic,
                            items({"A1", "100.00000000", "101.00000000", "1"})),
            test::ipn_frame(events::Broadcast_OrderInfo::topic, order->dump()),
            test::ipn_frame(events::Broadcast_JournalRecord::topic, items({"venue asked", "0"}))}));
    EXPECT_TRUE(console.contains("Received order push request <R1> for order ext. ID <X1>"));
    std::lock_guard lock(venue.orders_mutex);
    // The broadcast made by the push has used up the changed flag, so the order is not due to be
    // sent out again.
    EXPECT_FALSE(order->changed);
}

// A push of an order the venue has not answered yet (its venue id known from the request's
// answer) moves it once the venue has accepted it; one whose order the venue refused is dropped.
// No move reaches the venue before its order.
TEST_F(OrderMoving, APushOfAnOrderOnItsWayWaitsForTheVenuesAcceptance) {
    // With regular moving off, a move seen below can come from the push alone.
    venue.moving_enabled.set(false);
    auto waiting = live_order(OrderSide::sell, 100);
    auto refused = live_order(OrderSide::sell, 100, OrderType::limit, "A2");
    {
        std::lock_guard lock(venue.orders_mutex);
        for (const auto& order : {waiting, refused}) {
            order->processing_state = State::sent;
            order->sent_time = harness.clock.now();
        }
        // live_order gives each order the venue id X1, and a push finds its order by that id, so
        // the second one needs its own.
        refused->external_order_id = ExternalOrderID("X2");
    }
    ConsoleCapture console;
    venue.push_order(ExternalOrderID("X1"));
    venue.push_order(ExternalOrderID("X2"));
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 0u);

    {
        std::lock_guard lock(venue.orders_mutex);
        waiting->processing_state = State::accepted;
        refused->status = OrderStatus::rejected;
        refused->processing_state = State::rejected;
    }
    cycle();
    const auto moves = venue.log.calls("move_order_proc");
    ASSERT_EQ(moves.size(), 1u);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test;
    // the uid after the prefix is generated and not known here.
    EXPECT_EQ(moves[0].rfind("move_order_proc A1 101.00000000 ", 0), 0u) << moves[0];
    EXPECT_TRUE(console.contains(
        "Order push of \"A2\" is dropped: the order ended before the exchange accepted it"));
    // The waiting push is used up by its one move; a further cycle must not repeat it.
    cycle();
    EXPECT_EQ(venue.log.count("move_order_proc"), 1u);
}

TEST_F(OrderMoving, PushIgnoresUnknownOrdersAndReportsAFailingVenue) {
    live_order(OrderSide::buy, 100);
    EXPECT_TRUE(during([&] { venue.push_order(ExternalOrderID("unknown")); }).empty());

    // A standard exception carries no trace of its own, so the logged trace begins with the entry
    // push_order adds. The error does not reach the caller but becomes a failure broadcast.
    venue.move = [](const std::string&, const AssetAmount&, const std::string&) {
        throw std::runtime_error("socket closed");
    };
    ConsoleCapture console;
    auto frames = during([&] { venue.push_order(ExternalOrderID("X1")); });
    ASSERT_EQ(frames.size(), 3u);
    // Third place, since a push sends the initiation and the order's state before it asks the
    // venue.
    EXPECT_EQ(frames[2],
              test::ipn_frame(events::Broadcast_OrderMovingFailed::topic,
                              items({"A1", "100.00000000", "100.50000000", "socket closed"})));
    EXPECT_TRUE(console.contains("STACKTRACE:\n  tavro::adapters::Server::push_order()"));
    EXPECT_EQ(pending(), 0u);
}

}  // namespace
}  // namespace tavro::adapters::testing
