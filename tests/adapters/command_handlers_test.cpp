/*
 * Drives the adapter's command handlers, mostly with IPN frames sent by a client, and checks the
 * calls recorded at the venue, the console text, the broadcasts and the registry file. The
 * fixtures build on one another: CommandHandlers can tell when a command is done, and
 * OrderCommandsOfATradingAdapter adds what an order needs to be sent. Tables of small structs feed
 * the parameterised tests, and helper functions build the rows that share a form of answer.
 * Refusals are checked from both sides, by the answer that must arrive and by the venue calls and
 * held orders that must not.
 */
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "adapter_harness.hpp"
#include "ipn/event.hpp"
#include "ipn/events_adapters.hpp"

namespace tavro::adapters::testing {
namespace {

namespace events = ipn::adapters;

using SlotValues = std::vector<std::pair<std::size_t, nlohmann::json>>;

// A limit buy of 0.5 at 100.5 of BTC-USDT:linear with the internal id R1, as the core sends it,
// with the slots given changed.
std::string sendable_order(const SlotValues& changes = {}) {
    Order order;
    order.internal_order_id = InternalOrderID("R1");
    order.instrument_id = "BTC-USDT:linear";
    order.type = OrderType::limit;
    order.side = OrderSide::buy;
    order.quantity = Server::ContractQuantity(0.5);
    order.price = Server::AssetAmount(100.5);
    // The order is turned into its wire form before the changes are applied, so a row can put in
    // values that the Order type itself would not take, such as 7 for the side or a null price.
    auto wire = nlohmann::json::parse(order.dump());
    // The wire form is a JSON array and a slot is its index: {4, "99"} replaces the price. A slot
    // beyond the end would make nlohmann::json lengthen the array and fill the gap with nulls.
    for (const auto& [slot, value] : changes) wire[slot] = value;
    return wire.dump();
}

// Fixture for commands sent over a real client connection. The registry text is what the adapter
// finds as its stored configuration; "{}" means that no setting is stored.
class CommandHandlers : public ::testing::Test, public ServedAdapter {
protected:
    explicit CommandHandlers(const std::string& registry_json = "{}")
        : ServedAdapter(registry_json) {}

    // Sends the command, then a probe; commands of one connection are handled in order, so the
    // command is done once the probe is answered. False when the connection stopped reading.
    bool handled(std::uint16_t topic, const std::string& payload) {
        client->send(test::ipn_frame(topic, payload));
        // The counter gives each probe its own text, probe-1, then probe-2, so the answer to an
        // earlier call in the same test cannot be taken for this one's.
        std::string probe = "probe-" + std::to_string(++probes);
        // The probe is itself a command: it changes the adapter's core id and adds a
        // Broadcast_CoreID frame. Tests that collect frames around handled() therefore pick them
        // by topic instead of expecting an exact list.
        client->send(test::ipn_frame(events::Set_CoreID::topic, probe));
        return client
            ->wait_for([&](const std::string& frame) {
                return frame == test::ipn_frame(events::Broadcast_CoreID::topic, probe);
            })
            .has_value();
    }

    int probes = 0;
};

// One command and its expected effects. The calls are compared as a whole list, so an extra or
// reordered call fails the test as a missing one does, and an empty list demands that the venue is
// not called.
struct Command {
    std::string name;
    std::uint16_t topic;
    std::string payload;
    std::vector<std::string> calls;
    std::string line;  // empty: no line expected
};

void PrintTo(const Command& value, std::ostream* os) { *os << value.name; }

class ValidCommand : public CommandHandlers, public ::testing::WithParamInterface<Command> {};

TEST_P(ValidCommand, ReachesTheVenueWithTheDecodedArguments) {
    // The capture has to exist before the command is sent, since the line is printed while the
    // command is being handled.
    ConsoleCapture console;
    ASSERT_TRUE(handled(GetParam().topic, GetParam().payload));
    EXPECT_EQ(venue.log.calls(), GetParam().calls);
    if (!GetParam().line.empty()) {
        EXPECT_TRUE(console.contains(GetParam().line)) << console.text();
    }
}

// The internal id wins when both ids are given, and an empty request uid reaches the venue as 0.
// The number of a close-all is written in base 62 with the digits 0-9, A-Z, a-z: 61 is the last
// digit z, 62 is 10, and -1 wraps to the largest unsigned 64-bit value, LygHa16AHYF. Funding
// history times gain six zeros, from milliseconds to nanoseconds: 1000 becomes 1000000000.
INSTANTIATE_TEST_SUITE_P(
    Table, ValidCommand,
    ::testing::Values(Command{"CancelByInternalIdWhenBothAreGiven",
                              events::CancelOrder::topic,
                              items({"A1", "X1", "R1"}),
                              {"cancel_order_proc internal A1 R1"},
                              "Received order cancellation request <R1> for order int. ID <A1>"},
                      Command{"CancelByVenueId",
                              events::CancelOrder::topic,
                              items({"", "X1", "R1"}),
                              {"cancel_order_proc external X1 R1"},
                              "Received order cancellation request <R1> for order ext. ID <X1>"},
                      Command{"CancelWithAnEmptyRequestUid",
                              events::CancelOrder::topic,
                              items({"A1", "", ""}),
                              {"cancel_order_proc internal A1 0"},
                              "Received order cancellation request <0> for order int. ID <A1>"},
                      Command{"CancelAll",
                              events::CancelAllOrders::topic,
                              "ignored",
                              {"cancel_all_orders_proc"},
                              "Cancelling all orders"},
                      Command{"PushWithoutVenueIdDoesNothing",
                              events::PushOrder::topic,
                              items({"A1", "", "R1"}),
                              {},
                              ""},
                      Command{"CloseAllZero",
                              events::CloseAllPositions::topic,
                              "0",
                              {"close_all_positions_proc 0"},
                              "Closing all positions"},
                      Command{"CloseAllSixtyOne",
                              events::CloseAllPositions::topic,
                              "61",
                              {"close_all_positions_proc z"},
                              ""},
                      Command{"CloseAllSixtyTwo",
                              events::CloseAllPositions::topic,
                              "62",
                              {"close_all_positions_proc 10"},
                              ""},
                      Command{"CloseAllNegativeWraps",
                              events::CloseAllPositions::topic,
                              "-1",
                              {"close_all_positions_proc LygHa16AHYF"},
                              ""},
                      Command{"FundingHistoryInMilliseconds",
                              events::RequestFundingHistory::topic,
                              items({"Q1", "1000", "2000"}),
                              {"request_funding_history_proc Q1 1000000000 2000000000"},
                              ""},
                      Command{"Leverage",
                              events::Set_Leverage::topic,
                              "5",
                              {"set_leverage_proc 5.000000"},
                              "Adapter leverage is set to <5.000000>"}),
    [](const auto& info) { return info.param.name; });

// One payload that cannot be read. The error is only a part of the exception's text; for a bad
// number it is the name of the standard conversion function that throws, such as stoi.
struct Malformed {
    std::string name;
    std::uint16_t topic;
    std::string payload;
    std::string error;
};

void PrintTo(const Malformed& value, std::ostream* os) { *os << value.name; }

class MalformedCommand : public CommandHandlers, public ::testing::WithParamInterface<Malformed> {};

TEST_P(MalformedCommand, IsReportedAndDroppedWhileTheConnectionReadsOn) {
    ConsoleCapture console;
    // The probe inside handled() is what proves that the connection reads on: it is answered only
    // if the exception of the command before it did not end the reading.
    ASSERT_TRUE(handled(GetParam().topic, GetParam().payload));
    EXPECT_TRUE(console.contains(" UNHANDLED EXCEPTION ")) << console.text();
    EXPECT_TRUE(console.contains(GetParam().error)) << console.text();
    EXPECT_TRUE(venue.log.calls().empty());
    EXPECT_TRUE(venue.orders.empty());
    // Nothing was printed for the command itself before the error.
    EXPECT_FALSE(console.contains("Received order"));
    // CloseAllZero expects this line for a good command, so the count must be parsed before
    // anything is printed. With the order reversed, "all" would announce a closing that does not
    // happen.
    EXPECT_FALSE(console.contains("Closing all positions"));
}

// PushTooShort carries items 0 and 1, so item 2 is the first one missing. The order's JSON lacks
// its closing bracket, and the dwell time is empty, which stoi refuses because it finds no digit.
// FundingHistoryEnd has two good items before the bad one, so a failure in the last item must
// still keep the whole request from the venue.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedCommand,
    ::testing::Values(
        Malformed{"Letter", events::Set_Letter::topic, "x", "stoi"},
        Malformed{"UnitId", events::Set_UnitID::topic, "unit", "stod"},
        Malformed{"FundingInterval", events::Set_FundingsRequestInterval::topic, "soon", "stoi"},
        Malformed{"PlaceOrder", events::PlaceOrder::topic, "[\"A1\"", "parse_error"},
        Malformed{"PushTooShort", events::PushOrder::topic, items({"", "X1"}), "item 2 is missing"},
        Malformed{"CloseAll", events::CloseAllPositions::topic, "all", "stoi"},
        Malformed{"FundingHistoryEnd", events::RequestFundingHistory::topic,
                  items({"Q1", "1000", "later"}), "stoull"},
        Malformed{"MovingMethod", events::Set_MovingMethod::topic, "maker", "stoi"},
        Malformed{"DwellTime", events::Set_MovingChaseDwellTime::topic, "", "stoi"},
        Malformed{"SlipThreshold", events::Set_MovingChaseSlipThreshold::topic, "abc", "stod"}),
    [](const auto& info) { return info.param.name; });

// The test compares the registry file with this text byte for byte. Dwell time and moving method
// are absent on purpose of the comparison: if a refused value of either were written, it would
// show up as a new key.
const char* const OLD_SETTINGS =
    R"({"channel":"books","moving_chase_slip_threshold":0.5,"ticker":"BTC-USDT"})";

// One value that a setting's handler must refuse. The shown text equals the payload unless the
// payload has bytes that are not valid UTF-8; such a byte is expected as an escape, so the single
// byte FF becomes the four characters \xFF.
struct Refusal {
    std::string name;
    void (Server::*handler)(ipn::Server*, ipn::ServerWebSocketSession*, const Server::RawEventPtr&);
    std::string command;
    std::string payload;
    std::string shown;  // the value as the console error shows it
};

void PrintTo(const Refusal& value, std::ostream* os) { *os << value.name; }

class RefusedSetting : public CommandHandlers, public ::testing::WithParamInterface<Refusal> {
protected:
    RefusedSetting() : CommandHandlers(OLD_SETTINGS) {}
};

// The handler is called as the endpoint calls it: a text that is not valid UTF-8 cannot travel
// in a text frame.
TEST_P(RefusedSetting, ChangesNeitherFieldNorBroadcastsNorFileAndTheNextStartReadsTheOldValue) {
    const auto& refusal = GetParam();
    ConsoleCapture console;
    // The handler is picked by the row's member pointer, so the event's topic plays no part in the
    // dispatch and 0 will do.
    auto event = std::make_shared<ipn::RawEvent>(0, refusal.payload);
    // Nothing stands around this call to catch an exception, so one that left the handler would
    // fail the test. The refusal has to be completed inside the handler.
    auto frames = during([&] { (venue.*refusal.handler)(nullptr, nullptr, event); });

    // The message after << is evaluated only when the check fails, which means frames has an
    // element, so front() is not reached on an empty list.
    EXPECT_TRUE(frames.empty()) << frames.front();
    EXPECT_TRUE(console.contains(" ERROR ")) << console.text();
    EXPECT_TRUE(console.contains("Command " + refusal.command + " is refused")) << console.text();
    EXPECT_TRUE(console.contains("\"" + refusal.shown + "\"")) << console.text();
    EXPECT_TRUE(venue.log.calls().empty());
    // The registry's 0.5 is not expected here but in the restarted adapter below, after its run().
    // The 0.0 checked here is the field's value from before the refused command.
    EXPECT_EQ(venue.moving_chase_slip_threshold.get().value, 0.0);
    EXPECT_EQ(venue.moving_chase_dwell_time.get(), std::chrono::milliseconds(0));
    EXPECT_EQ(venue.moving_method.get(), MovingMethod::maker);
    EXPECT_EQ(venue.registry->get_string("ticker", ""), "BTC-USDT");
    EXPECT_EQ(venue.registry->get_string("channel", ""), "books");
    EXPECT_EQ(harness.registry_file(), OLD_SETTINGS);

    // A second adapter starts from the file as the refused command left it. This catches a value
    // that was kept out of the fields but would do harm at the next start, for instance by making
    // the file unreadable.
    AdapterHarness restarted(harness.registry_file());
    ConsoleCapture quiet;
    restarted.venue->run();
    EXPECT_EQ(restarted.venue->moving_chase_slip_threshold.get().value, 0.5);
    restarted.venue->stop();
}

// The words nan, inf and -Infinity are valid input for stod, so a successful conversion is not
// enough to accept a threshold. 4e444 lies beyond the largest double, about 1.8e308, 5000000000
// beyond the largest 32-bit int, 2147483647, and -2147483649 is one below the smallest. In the
// ticker, C3 opens a two-byte sequence that 28 cannot continue, so C3 is shown escaped while 28
// stays the plain character "(". FF occurs nowhere in valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSetting,
    ::testing::Values(Refusal{"NotANumber", &Server::on_set_moving_chase_slip_threshold,
                              "Set_MovingChaseSlipThreshold", "nan", "nan"},
                      Refusal{"Infinity", &Server::on_set_moving_chase_slip_threshold,
                              "Set_MovingChaseSlipThreshold", "inf", "inf"},
                      Refusal{"NegativeInfinity", &Server::on_set_moving_chase_slip_threshold,
                              "Set_MovingChaseSlipThreshold", "-Infinity", "-Infinity"},
                      Refusal{"BeyondTheRangeOfADouble",
                              &Server::on_set_moving_chase_slip_threshold,
                              "Set_MovingChaseSlipThreshold", "4e444", "4e444"},
                      Refusal{"DwellTimeBeyondTheIntegerRange",
                              &Server::on_set_moving_chase_dwell_time, "Set_MovingChaseDwellTime",
                              "5000000000", "5000000000"},
                      Refusal{"MovingMethodBeyondTheIntegerRange", &Server::on_set_moving_method,
                              "Set_MovingMethod", "-2147483649", "-2147483649"},
                      Refusal{"TickerNotUtf8", &Server::on_set_instrument, "Set_Instrument",
                              "BTC\xC3\x28", "BTC\\xC3("},
                      Refusal{"ChannelNotUtf8", &Server::on_set_orderbook_channel,
                              "Set_OrderbookChannel", "books\xFF", "books\\xFF"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CommandHandlers, AFiniteSlipThresholdIsStillStored) {
    ASSERT_TRUE(handled(events::Set_MovingChaseSlipThreshold::topic, "0.75"));
    EXPECT_EQ(venue.moving_chase_slip_threshold.get().value, 0.75);
    // Starting from an empty registry, the file must hold this one key: storing a setting does not
    // write out the defaults of the others.
    EXPECT_EQ(harness.registry_file(), R"({"moving_chase_slip_threshold":0.75})");
}

TEST_F(CommandHandlers, AMalformedOrderIsPrintedWithItsContextAndTheJournalsFailureToo) {
    ConsoleCapture console;
    ASSERT_TRUE(handled(events::PlaceOrder::topic, "not json"));
    std::string text = console.text();
    // The innermost context is printed first: Order::parse, where the text failed, and then the
    // PlaceOrder command that called for it.
    EXPECT_NE(text.find("STACKTRACE:\n  tavro::Order::parse()\n"
                        "  tavro::adapters::Server::Server()::PlaceOrder"),
              std::string::npos)
        << text;
    // This program's log folder cannot be made, so the journal fails; the command is still
    // dropped quietly and the next one is handled.
    EXPECT_NE(text.find("filesystem error"), std::string::npos) << text;
    // An empty array is valid JSON, so it gets past the parser that stopped "not json", but it
    // still must not leave an order behind. The answered probe shows that the failing journal did
    // not stop the connection.
    EXPECT_TRUE(handled(events::PlaceOrder::topic, "[]"));
    EXPECT_TRUE(venue.orders.empty());
}

// The commands of the core that must not reach the venue as they stand. The adapter is operative
// with an instrument selected and the instrument list loaded, so each would otherwise be sent.
class OrderCommandsOfATradingAdapter : public CommandHandlers {
protected:
    OrderCommandsOfATradingAdapter() {
        // This is the instrument that sendable_order names, so an unchanged order finds it. Any
        // other id, such as ETH-USDT:linear, is unknown to a list with this single entry.
        const auto listed = std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                                         ContractType::linear, "USDT");
        {
            std::lock_guard lock(venue.instruments_mutex);
            venue.instruments.insert(listed);
        }
        venue.instrument.store(listed);
        venue.operative.set(true);
        // Drops whatever the set-up made the venue record, so the counts in the tests come from
        // their own command alone.
        venue.log.clear();
    }

    // Takes orders_mutex itself, so it has to be called without that lock held.
    std::size_t orders_held() {
        std::lock_guard lock(venue.orders_mutex);
        return venue.orders.size();
    }
};

// One refused command and the frame that must answer it. The answer topic differs by case: a
// rejection of the order or cancellation, an update of the task, or a journal record when there is
// no usable id to answer to.
struct Answer {
    std::string name;
    std::uint16_t topic;
    std::string payload;
    std::uint16_t answer_topic;
    // A part of the answer's payload.
    std::string answer;
};

void PrintTo(const Answer& value, std::ostream* os) { *os << value.name; }

class RefusedOrderCommand : public OrderCommandsOfATradingAdapter,
                            public ::testing::WithParamInterface<Answer> {};

TEST_P(RefusedOrderCommand, IsAnsweredAndNothingReachesTheVenue) {
    const Answer& row = GetParam();
    ConsoleCapture console;
    client->send(test::ipn_frame(row.topic, row.payload));
    // Both the topic and the text are required, because an unrelated frame of the same topic may
    // arrive first, and the wait should go on past it.
    const auto answer = client->wait_for([&](const std::string& frame) {
        return test::has_topic(frame, row.answer_topic) &&
               payload_of(frame).find(row.answer) != std::string::npos;
    });
    ASSERT_TRUE(answer.has_value()) << console.text();
    if (row.answer_topic == events::Broadcast_JournalRecord::topic) {
        // The items of a payload are joined by the separator byte 1F, and the last item of a
        // journal record is its level, 2 for an error. The literal is in two pieces because a hex
        // escape takes in all hex digits that follow: \x1F2 would be read as one character that is
        // out of range.
        EXPECT_EQ(answer->substr(answer->size() - 2),
                  "\x1F"
                  "2")
            << "an error record";
    }
    // An order that was wrongly queued would not be at the venue yet, since orders are sent by the
    // cycle. SendableOrder shows that a good order goes out within one cycle, so three leave room
    // to spare.
    harness.cycle(3);
    EXPECT_EQ(venue.log.count("place_order_proc"), 0u);
    EXPECT_EQ(venue.log.count("cancel_order_proc"), 0u);
    EXPECT_EQ(venue.log.count("set_leverage_proc"), 0u);
    EXPECT_EQ(venue.log.count("blockchain_"), 0u);
    EXPECT_EQ(orders_held(), 0u);
}

// Makes a row from an order that is valid but for one slot, so the rejection can only come from
// that slot. The answer is searched for as a part of the payload, which lets the reason stop
// early, as in "cannot be read: stod", where the rest depends on the library.
Answer rejected(const std::string& name, std::size_t slot, const nlohmann::json& value,
                const std::string& reason) {
    return {name, events::PlaceOrder::topic, sendable_order({{slot, value}}),
            events::Broadcast_OrderRejected::topic, items({"R1", "1", reason})};
}

// An order whose internal id cannot be read, or is empty, has no id that a rejection could carry.
// Its refusal is therefore expected as a journal record instead of Broadcast_OrderRejected.
Answer unanswerable_order(const std::string& name, const std::string& payload,
                          const std::string& reason) {
    return {name, events::PlaceOrder::topic, payload, events::Broadcast_JournalRecord::topic,
            "PlaceOrder is refused: " + reason};
}

// The request must repeat the third item of the command, since the answer names it twice: as its
// own first item and inside the reason. A hyphen or a blank is enough to put an id outside the
// alphabet.
Answer refused_cancellation(const std::string& name, const std::vector<std::string>& command,
                            const std::string& request) {
    return {name, events::CancelOrder::topic, items(command),
            events::Broadcast_OrderCancellationRequestRejected::topic,
            items({request, "Request id <" + request +
                                "> holds a character outside the identifier alphabet 0-9, A-Z, "
                                "a-z"})};
}

// The payload is quoted as it was sent, not as a parsed number, so 1e999 and the empty text appear
// unchanged between the quotes.
Answer refused_leverage(const std::string& name, const std::string& payload) {
    return {name, events::Set_Leverage::topic, payload, events::Broadcast_JournalRecord::topic,
            "Command Set_Leverage is refused: the leverage \"" + payload +
                "\" is not a finite number above zero"};
}

// A task command answered with its task's one update: finished, failed, and the reason as its
// note. `after_note` stands between the note and the result in the task's JSON text.
Answer refused_task(const std::string& name, std::uint16_t command, std::uint16_t update,
                    const std::vector<std::string>& parts, const std::string& reason,
                    const std::string& after_note = "") {
    // The expected text depends on the keys following one another in alphabetical order: id, note,
    // position_id, result, state. That is why an extra field can only go between note and result.
    // Dumping the reason as JSON adds the quotes and escapes that it has inside the task, so "abc"
    // is looked for with backslashes before its quotes. The parts must not be empty, as the first
    // one is the task id.
    return {name, command, items(parts), update,
            "\"id\":\"" + parts.front() + "\",\"note\":" + nlohmann::json(reason).dump() + "," +
                after_note + "\"result\":2,\"state\":7"};
}

// Ending shared by the messages for quantity, price and swap amount. The leverage message has its
// own wording and does not use it.
const std::string NOT_ABOVE_ZERO = ": not a finite number above zero";
// Start of the text nlohmann::json gives when a value is not a string; each row adds the type that
// was found, null or number.
const std::string NOT_A_STRING = "[json.exception.type_error.302] type must be string, but is ";

// Quantities and prices travel as text: "-5", "0" and "inf" can be read and are refused for their
// value, while the empty price fails in the conversion itself. In the one-item array slot 2 reads
// as null, so its message is that of a null. The bandwidth 3000000000 is above the int limit of
// 2147483647. "A1" without a separator counts as one item of three. T-1 is no usable task id
// because of its hyphen, so a journal record answers instead of a task update.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedOrderCommand,
    ::testing::Values(
        rejected("SideSeven", 11, 7, "Slot 11 (side) holds 7: not 1 (buy) or 2 (sell)"),
        rejected("SideNotSet", 11, 0, "Slot 11 (side) holds 0: not 1 (buy) or 2 (sell)"),
        rejected("TypeNine", 12, 9,
                 "Slot 12 (type) holds 9: not 1 (market), 2 (limit), 3 (post-only), 4 (ioc) or "
                 "5 (fok)"),
        rejected("QuantityNegative", 3, "-5", "Slot 3 (quantity) holds -5" + NOT_ABOVE_ZERO),
        rejected("QuantityZero", 3, "0", "Slot 3 (quantity) holds 0" + NOT_ABOVE_ZERO),
        rejected("QuantityInfinite", 3, "inf", "Slot 3 (quantity) holds inf" + NOT_ABOVE_ZERO),
        rejected("LimitPriceZero", 4, "0",
                 "Slot 4 (price) holds 0" + NOT_ABOVE_ZERO + ", which an order of type 2 needs"),
        rejected("LimitPriceNan", 4, "nan",
                 "Slot 4 (price) holds nan" + NOT_ABOVE_ZERO + ", which an order of type 2 needs"),
        rejected("PriceEmpty", 4, "", "Slot 4 (price) holds \"\" and cannot be read: stod"),
        rejected("PriceNull", 4, nullptr,
                 "Slot 4 (price) holds null and cannot be read: " + NOT_A_STRING + "null"),
        Answer{"ArrayTooShort", events::PlaceOrder::topic, R"(["R1"])",
               events::Broadcast_OrderRejected::topic,
               items({"R1", "1",
                      "Slot 2 (instrument id) holds null and cannot be read: " + NOT_A_STRING +
                          "null"})},
        rejected("UnknownInstrument", 2, "ETH-USDT:linear",
                 "Slot 2 (instrument id) holds \"ETH-USDT:linear\": no such instrument"),
        unanswerable_order("NotJson", "not json", "[json.exception.parse_error.101]"),
        unanswerable_order("IdNotText", sendable_order({{0, 5}}), NOT_A_STRING + "number"),
        unanswerable_order("EmptyId", sendable_order({{0, ""}}),
                           "the order has no internal order id"),
        refused_cancellation("CancelWithHyphens", {"A1", "", "nc-cancel-1"}, "nc-cancel-1"),
        refused_cancellation("CancelByVenueIdWithABlank", {"", "X1", "a b"}, "a b"),
        Answer{"CancelWithoutIds", events::CancelOrder::topic, items({"", "", "R1"}),
               events::Broadcast_OrderCancellationRequestRejected::topic,
               items({"R1",
                      "CancelOrder names no order: its internal and venue ids are both "
                      "empty"})},
        Answer{"CancelTooShort", events::CancelOrder::topic, "A1",
               events::Broadcast_JournalRecord::topic,
               "CancelOrder is refused: it needs 3 items and carries 1"},
        refused_leverage("LeverageNegative", "-3"), refused_leverage("LeverageZero", "0"),
        refused_leverage("LeverageNan", "nan"), refused_leverage("LeverageInfinite", "inf"),
        refused_leverage("LeverageBeyondADouble", "1e999"), refused_leverage("LeverageEmpty", ""),
        refused_leverage("LeverageText", "abc"),
        refused_task("SwapAmountText", events::BlockchainSwapTask::topic,
                     events::BlockchainSwapTaskUpdate::topic, {"T1", "ETH", "USDC", "abc"},
                     "Item 3 (amount) holds \"abc\"" + NOT_ABOVE_ZERO),
        refused_task("MintBandwidthBeyondAnInt", events::BlockchainMintTask::topic,
                     events::BlockchainMintTaskUpdate::topic,
                     {"T1", "ETH", "USDC", "1", "2", "3000000000"},
                     "Item 5 (bandwidth) holds \"3000000000\": not a whole number from 1 to "
                     "2147483647"),
        refused_task("RemoveTooShort", events::BlockchainRemoveTask::topic,
                     events::BlockchainRemoveTaskUpdate::topic, {"T1"},
                     "Item 1 (position id) is missing: the command carries only 1 of its 2 items",
                     "\"position_id\":0,"),
        Answer{"TaskIdUnreadable", events::BlockchainRemoveTask::topic, items({"T-1", "5"}),
               events::Broadcast_JournalRecord::topic,
               "BlockchainRemoveTask is refused: Item 0 (task id) holds \"T-1\": not an "
               "identifier of the alphabet 0-9, A-Z, a-z; the frame's payload is "
               "\"T-1\\x1F5\""}),
    [](const auto& info) { return info.param.name; });

struct LeverageCase {
    std::string name;
    // What the venue's set_leverage_proc answers.
    bool venue_asked;
    bool instrument_selected;
    // The journal error that answers the command; empty: none.
    std::string refusal;
};

void PrintTo(const LeverageCase& value, std::ostream* os) { *os << value.name; }

class UsableLeverage : public OrderCommandsOfATradingAdapter,
                       public ::testing::WithParamInterface<LeverageCase> {};

// A Set_Leverage the venue cannot be asked for is told as a venue's refusal is, with a journal
// error, and on the console; one it is asked for is left to the venue's answer.
TEST_P(UsableLeverage, ThatTheVenueCannotBeAskedForIsAnsweredWithAJournalError) {
    const LeverageCase& row = GetParam();
    venue.sets_leverage = row.venue_asked;
    // Takes back the selection made by the fixture's constructor; the instrument stays in the
    // list.
    if (!row.instrument_selected) venue.instrument.store(nullptr);
    ConsoleCapture console;
    // An ASSERT that fails inside a lambda leaves only the lambda, not the test, so the checks
    // below still run and may report follow-up failures.
    const auto records = sent(events::Broadcast_JournalRecord::topic,
                              [&] { ASSERT_TRUE(handled(events::Set_Leverage::topic, "5")); });
    // The call is expected in every row, the refused ones included: the handler asks the venue
    // first, and the venue's answer decides between the success line and a refusal.
    EXPECT_EQ(venue.log.count("set_leverage_proc 5.000000"), 1u);
    if (row.refusal.empty()) {
        EXPECT_TRUE(records.empty()) << records.front();
        EXPECT_TRUE(console.contains("Adapter leverage is set to <5.000000>")) << console.text();
        return;
    }
    // Comparing the whole list also rules out a second record for the same command.
    EXPECT_EQ(records, std::vector<std::string>{items({row.refusal, "2"})});
    EXPECT_TRUE(console.contains(" ERROR ")) << console.text();
    EXPECT_TRUE(console.contains(row.refusal)) << console.text();
    EXPECT_FALSE(console.contains("Adapter leverage is set to")) << console.text();
}

// In NoInstrumentSelected both conditions are false, yet the one message expected names the
// missing instrument. That reason has to be looked at before the one about a venue that sets no
// leverage.
INSTANTIATE_TEST_SUITE_P(
    Table, UsableLeverage,
    ::testing::Values(LeverageCase{"VenueAsked", true, true, ""},
                      LeverageCase{"NoInstrumentSelected", false, false,
                                   "Command Set_Leverage is refused: no instrument is selected"},
                      LeverageCase{"VenueWithoutLeverage", false, true,
                                   "Command Set_Leverage is refused: this venue sets no leverage"}),
    [](const auto& info) { return info.param.name; });

struct Sendable {
    std::string name;
    SlotValues changes;
};

void PrintTo(const Sendable& value, std::ostream* os) { *os << value.name; }

class SendableOrder : public OrderCommandsOfATradingAdapter,
                      public ::testing::WithParamInterface<Sendable> {};

TEST_P(SendableOrder, ReachesTheVenueAtTheNextCycle) {
    ASSERT_TRUE(handled(events::PlaceOrder::topic, sendable_order(GetParam().changes)));
    // Handling the command only queues the order; the cycle hands it to the venue. Without this
    // call the count would be read too early.
    harness.cycle();
    EXPECT_EQ(venue.log.count("place_order_proc"), 1u)
        << ::testing::PrintToString(venue.log.calls());
}

// Slot 12 is the order type, where 1 is market, slot 4 the price and slot 2 the instrument id. The
// market row sends the same nan price that LimitPriceNan is refused for, so the price check has to
// depend on the type.
INSTANTIATE_TEST_SUITE_P(
    Table, SendableOrder,
    ::testing::Values(Sendable{"Limit", {}},
                      // A market order carries no price.
                      Sendable{"MarketWithoutPrice", {{12, 1}, {4, "nan"}}},
                      // The empty instrument id stands for the selected instrument.
                      Sendable{"SelectedInstrument", {{2, ""}}}),
    [](const auto& info) { return info.param.name; });

TEST_F(CommandHandlers, AnInstrumentTheLoadedListLacksIsRefusedAndNothingChanges) {
    {
        // The list is filled first, so the id is missing from a list that is loaded and not merely
        // from an empty one.
        std::lock_guard lock(venue.instruments_mutex);
        venue.instruments.insert(std::make_shared<Instrument>("BTC-USDT:linear", "BTC-USDT", 0.1, 1,
                                                              ContractType::linear, "USDT"));
    }
    const std::string file = harness.registry_file();
    ConsoleCapture console;
    const auto frames =
        during([&] { ASSERT_TRUE(handled(events::Set_Instrument::topic, "NOPE-USDT:linear")); });
    const std::string message =
        "Command Set_Instrument is refused: there is no instrument <NOPE-USDT:linear>";
    EXPECT_EQ(payloads(frames, events::Broadcast_JournalRecord::topic),
              std::vector<std::string>{items({message, "2"})});
    EXPECT_TRUE(payloads(frames, events::Broadcast_Instrument::topic).empty());
    EXPECT_TRUE(console.contains(" ERROR ")) << console.text();
    EXPECT_TRUE(console.contains(message)) << console.text();
    EXPECT_EQ(venue.log.count("set_instrument_proc"), 0u);
    EXPECT_EQ(harness.registry_file(), file);

    // A listed one is selected as before.
    ASSERT_TRUE(handled(events::Set_Instrument::topic, "BTC-USDT:linear"));
    // The log is not cleared between the two commands, so a count of 1 covers both: only the
    // listed instrument led to a call.
    EXPECT_EQ(venue.log.count("set_instrument_proc"), 1u);
    EXPECT_EQ(venue.registry->get_string("ticker", ""), "BTC-USDT:linear");
}

// A repeated internal id is the robot's mistake: the venue would take the id for the order that
// holds it, so the second order is refused at the door and the first is left as it was, live or
// finished and kept for the registry's retention.
class RepeatedInternalId : public CommandHandlers, public ::testing::WithParamInterface<bool> {};

TEST_P(RepeatedInternalId, IsRefusedAndTheOrderHoldingItIsUntouched) {
    ASSERT_TRUE(handled(events::PlaceOrder::topic, sendable_order()));
    std::shared_ptr<Order> first;
    {
        std::lock_guard lock(venue.orders_mutex);
        ASSERT_EQ(venue.orders.size(), 1u);
        // Keeps the pointer and not just the id, so the end of the test can tell the same object
        // from an equal replacement.
        first = venue.orders.front();
        // The finished state is written straight into the order under the lock, which spares the
        // test a whole fill at the venue.
        if (GetParam()) {
            first->status = OrderStatus::filled;
            first->processing_state = OrderProcessingState::finished;
        }
    }
    // The lambda gives the lock back as soon as the text is taken, so the test does not hold
    // orders_mutex while it waits for the next command to be handled.
    const std::string before = [&] {
        std::lock_guard lock(venue.orders_mutex);
        return first->dump();
    }();
    const auto rejections = sent(events::Broadcast_OrderRejected::topic, [&] {
        // The second order asks for 99 where the first has 100.5. If it overwrote the first
        // instead of being refused, the two dumps would differ.
        ASSERT_TRUE(handled(events::PlaceOrder::topic, sendable_order({{4, "99"}})));
    });
    EXPECT_EQ(rejections, std::vector<std::string>{items(
                              {"R1", "1", "Internal order id <R1> is in use by another order"})});
    std::lock_guard lock(venue.orders_mutex);
    ASSERT_EQ(venue.orders.size(), 1u);
    EXPECT_EQ(venue.orders.front(), first);
    EXPECT_EQ(first->dump(), before);
}

INSTANTIATE_TEST_SUITE_P(HeldOrder, RepeatedInternalId, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Finished" : "Queued";
                         });

}  // namespace
}  // namespace tavro::adapters::testing
