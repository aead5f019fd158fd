/*
 * Feeds text frames to the adapter's wss_message and checks what is left behind: the order book,
 * funding rates, ping times, console text, and whether an exception came out. An exception stands
 * for the end of the connection, which ends_connection turns into a bool. The larger tables run as
 * parameterised suites, one for bad frames and one for event frames, while single tests cover
 * book, funding and ping rules in detail. The book is shared state under orderbook_mutex, so the
 * tests handle a frame first and lock only afterwards to look at the result.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>

#include "adapters/okx/ws_harness.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx::testing {
namespace {

// Whether handling the frame ends its connection (an error leaves the dispatcher).
bool ends_connection(OkxServer& adapter, const std::string& frame, bool is_public = true) {
    // The boolean is_public tells the adapter which of its two connections the frame came in on.
    // Only exceptions derived from std::exception count as an ended connection; anything else
    // would escape and fail the test.
    try {
        adapter.wss_message(frame, is_public);
    } catch (const std::exception&) {
        return true;
    }
    return false;
}

// Tries the mutex without waiting, so a lock left behind by frame handling gives false instead of
// a hanging test. A lock obtained here is released on return. Call it only while the caller does
// not hold the mutex itself.
bool book_lock_is_free(OkxServer& adapter) {
    std::unique_lock lock(adapter.orderbook_mutex, std::try_to_lock);
    return lock.owns_lock();
}

// Starts a test from a book with five asks, so that a later frame which replaces, clears or spares
// the book can be told apart by size. The mutex is taken after wss_message has returned. The
// ASSERT leaves only this helper, not the calling test.
void fill_book(OkxServer& adapter) {
    adapter.wss_message(test::read_fixture("okx", "books5.json"), true);
    std::lock_guard lock(adapter.orderbook_mutex);
    ASSERT_EQ(adapter.orderbook.asks.size(), 5u);
}

// One row of the bad frame table. Rows that end the connection leave printed empty, and an empty
// printed means the console is not checked.
struct Malformed {
    const char* name;
    std::string frame;
    // True when an exception must leave wss_message, false when the frame must be dropped or
    // ignored with the connection kept.
    bool ends_connection;
    // Printed on the console when the connection stays up.
    std::string printed;
};

// GoogleTest finds this overload through the argument's namespace and uses it to show a parameter.
// Without it a failure would dump the struct's raw bytes instead of the case name.
void PrintTo(const Malformed& each, std::ostream* out) { *out << each.name; }

// Builds well-formed JSON whose only difficulty is its depth: nested(2) gives [[]], and
// nested(5000) gives 10,000 characters. A parser that recursed without a limit could run out of
// stack on it.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Builds a single books5 push with count equal elements, each a full book with one ask at 101 and
// one bid at 100. The comma goes before each element but the first, so a count of 0 still gives
// valid JSON with an empty data array.
std::string many_books(int count) {
    std::string data;
    for (int i = 0; i < count; ++i) {
        if (i > 0) data += ',';
        data += R"({"ts":"1700000000000","asks":[["101","1"]],"bids":[["100","1"]]})";
    }
    return R"({"arg":{"channel":"books5"},"data":[)" + data + "]}";
}

using namespace std::string_literals;

// Expected both for text that cannot be parsed, such as an empty frame, and for valid JSON that
// offers no arg, such as [] or 5. The two kinds are therefore not distinguishable on the console.
const std::string NO_ARG = "There is no field \"arg\" in packet";
// A book frame whose level array is closed by a brace.
const std::string BOOK_LEVEL_CLOSED_BY_A_BRACE =
    R"({"arg":{"channel":"books5","instId":"ETH-USDT-SWAP"},"data":[{"ts":"0","asks":[["5","0"}],"bids":[]}]})";
// Expected when arg names a channel but the push carries no data field.
const std::string NO_DATA = "There is no field \"data\" in packet";

class OkxMalformedFrame : public ::testing::TestWithParam<Malformed> {};

// Runs each bad frame against a filled book, then proves that the adapter still works by sending a
// good one. This holds for frames that threw as well, since the same adapter object is used on.
TEST_P(OkxMalformedFrame, NeitherCrashesNorHoldsALock) {
    BareAdapter bare;
    fill_book(*bare.adapter);
    ConsoleCapture console;
    EXPECT_EQ(ends_connection(*bare.adapter, GetParam().frame), GetParam().ends_connection);
    if (!GetParam().printed.empty()) {
        EXPECT_TRUE(console.contains(GetParam().printed));
    }
    // Checked before the next frame and before the lock below, because either could block for good
    // on a mutex that was never released.
    EXPECT_TRUE(book_lock_is_free(*bare.adapter));
    // The next good frame is handled as usual.
    EXPECT_FALSE(ends_connection(*bare.adapter, test::read_fixture("okx", "bbo_tbt.json")));
    // The one ask of this frame must have taken the place of whatever the bad frame left, be it
    // the five asks of fill_book or an emptied book.
    std::lock_guard lock(bare.adapter->orderbook_mutex);
    EXPECT_EQ(bare.adapter->orderbook.asks.size(), 1u);
}

// Broken JSON and unknown replies keep the connection, while a known channel with unusable content
// ends it. EventAfterABook has the same negative price as NegativeBookPrice but stays up, because
// its event field makes it an event and the book is not applied. The s suffix in
// NulAfterTheChannel keeps the zero byte, at which a plain literal would be cut. The rate 1e307 is
// a valid double, but as a percentage it would be 1e309, above the largest double of about
// 1.8e308. The ts 9223372036854775807 fits 64 bits as milliseconds but not once converted to finer
// clock ticks.
INSTANTIATE_TEST_SUITE_P(
    Cases, OkxMalformedFrame,
    ::testing::Values(
        Malformed{"Empty", "", false, NO_ARG},
        Malformed{"InvalidUtf8", "{\"event\":\"\xff\"}", false, NO_ARG},
        Malformed{"UnclosedString", R"({"event":"login)", false, NO_ARG},
        Malformed{"BookLevelClosedByABrace", BOOK_LEVEL_CLOSED_BY_A_BRACE, false, NO_ARG},
        Malformed{"JunkAfterTheChannel", R"({"arg":{"channel":"x"d}})", false, NO_ARG},
        Malformed{"NulAfterTheChannel", "{\"arg\":{\"channel\":\"\"\0}}"s, false, NO_ARG},
        Malformed{"TopLevelArray", "[]", false, NO_ARG},
        Malformed{"ArgKeyEscaped", R"({"\u0061rg":{"channel":"books5"},"data":[]})", false, NO_ARG},
        Malformed{"ByteOrderMarkFirst",
                  "\xEF\xBB\xBF{\"arg\":{\"channel\":\"books5\"},\"data\":[]}", false, NO_ARG},
        Malformed{
            "EventAfterABook",
            R"({"arg":{"channel":"books5"},"data":[{"ts":"1","asks":[["-5","1"]],"bids":[]}],)"
            R"("event":"channel-conn-count"})",
            false, ""},
        Malformed{"TopLevelNumber", "5", false, NO_ARG},
        Malformed{"CutShort", R"({"arg":{"channel":"books5"},"data":[{"ts":"1")", false, NO_ARG},
        Malformed{"DeeplyNested", nested(5000), false, NO_ARG},
        Malformed{"EventNotText", R"({"event":5})", true, ""},
        Malformed{"ErrorWithoutMsg", R"({"event":"error","code":"1"})", true, ""},
        Malformed{"ReplyWithoutOp", R"({"code":"0","id":"1","data":[]})", false, NO_ARG},
        Malformed{"ReplyWithAnOpOfNoText", R"({"code":"0","id":"1","data":[],"op":5})", false,
                  NO_ARG},
        Malformed{"OrderReplyWithoutCode", R"({"id":"1","data":[],"op":"order"})", false, NO_ARG},
        Malformed{"UnknownOp", R"({"id":"1","data":[],"op":"batch-orders"})", false, NO_ARG},
        Malformed{"PushWithoutData", R"({"arg":{"channel":"books5"}})", false, NO_DATA},
        Malformed{"ArgWithoutChannel", R"({"arg":{},"data":[]})", true, ""},
        Malformed{"ArgNotAnObject", R"({"arg":"books5","data":[]})", true, ""},
        Malformed{"UnknownChannel", R"({"arg":{"channel":"candle1m"},"data":5})", false,
                  "candle1m"},
        Malformed{"BookDataNotAnArray", R"({"arg":{"channel":"books5"},"data":{}})", true, ""},
        Malformed{"BookDataOfNumbers", R"({"arg":{"channel":"bbo-tbt"},"data":[1,2]})", true, ""},
        Malformed{
            "BookTsOverflowingTheClock",
            R"({"arg":{"channel":"books5"},"data":[{"ts":"9223372036854775807","asks":[],"bids":[]}]})",
            true, ""},
        Malformed{"ManyBooks", many_books(20000), false, ""},
        Malformed{
            "NegativeBookPrice",
            R"({"arg":{"channel":"books5"},"data":[{"ts":"1","asks":[["-5","1"]],"bids":[]}]})",
            true, ""},
        Malformed{"TradeOfNoNumber",
                  R"({"arg":{"channel":"trades"},"data":[{"px":"nan","sz":"1"}]})", true, ""},
        Malformed{"FundingRateBeyondPercent",
                  R"({"arg":{"channel":"funding-rate"},"data":[{"instId":"BTC-USD-SWAP",)"
                  R"("fundingRate":"1e307","nextFundingRate":"0"}]})",
                  true, ""},
        Malformed{"TickerWithNumber", R"({"arg":{"channel":"tickers"},"data":[{"last":5}]})", true,
                  ""},
        Malformed{"FundingNotAList", R"({"arg":{"channel":"funding-rate"},"data":"x"})", true, ""},
        Malformed{"TradesOfEmptyRecords", R"({"arg":{"channel":"trades"},"data":[{}]})", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The broken frame holds a readable ts and a level at 5 before the wrong brace. Reading it piece
// by piece would already have changed the book, so an unchanged book shows that the whole text is
// checked first.
TEST(OkxFrameDispatcher, AFrameThatIsNotWellFormedIsNotReadAtAll) {
    BareAdapter bare;
    OkxServer& adapter = *bare.adapter;
    fill_book(adapter);
    // The lambda limits the lock to the copy. Holding it until the frame is handled could deadlock
    // with the adapter, which uses the same mutex for the book.
    const Orderbook before = [&] {
        std::lock_guard lock(adapter.orderbook_mutex);
        return adapter.orderbook;
    }();
    EXPECT_FALSE(ends_connection(adapter, BOOK_LEVEL_CLOSED_BY_A_BRACE));
    std::lock_guard lock(adapter.orderbook_mutex);
    EXPECT_EQ(adapter.orderbook.asks.size(), before.asks.size());
    EXPECT_EQ(adapter.orderbook.bids.size(), before.bids.size());
    EXPECT_EQ(adapter.orderbook.timestamp, before.timestamp);
}

// Both connections keep their own ping time, and an incoming frame moves only the deadline of its
// connection to 20 seconds after it was handled. The exact comparison with start relies on the
// harness clock standing still during the test.
TEST(OkxFrameDispatcher, EveryFramePutsThePingOffIncludingPongAndFramesThatFail) {
    BareAdapter bare;
    OkxServer& adapter = *bare.adapter;
    const auto start = adapter.now();
    adapter.wss_message("pong", true);
    EXPECT_EQ(adapter.public_connection.next_ping(), start + std::chrono::seconds(20));
    // The result is ignored on purpose: the ping must be put off whether or not the empty frame
    // ends the private connection.
    ends_connection(adapter, "", false);
    EXPECT_EQ(adapter.private_connection.next_ping(), start + std::chrono::seconds(20));
}

// Only the exact text pong is taken as the answer to a ping. With a space in front it goes to the
// parser, is no JSON, and gives the missing arg message. The first console check has to come
// before the second frame, which prints the text looked for.
TEST(OkxFrameDispatcher, PongIsNotParsedButAnythingElseIs) {
    BareAdapter bare;
    ConsoleCapture console;
    EXPECT_FALSE(ends_connection(*bare.adapter, "pong"));
    EXPECT_FALSE(console.contains(NO_ARG));
    EXPECT_FALSE(ends_connection(*bare.adapter, " pong"));
    EXPECT_TRUE(console.contains(NO_ARG));
}

// The five old asks vanish and the bids are emptied, since an element describes the full book and
// is not a change to it. The price 5 comes twice with sizes 1 and 2; levels are keyed by price, so
// one ask is left and the later size 2 wins.
TEST(OkxFrameDispatcher, BookPushReplacesTheWholeBookOfEachElement) {
    BareAdapter bare;
    OkxServer& adapter = *bare.adapter;
    fill_book(adapter);
    adapter.wss_message(
        R"({"arg":{"channel":"books5"},"data":[{"ts":"1700000000001","asks":[["5","1"],["5","2"]],"bids":[]}]})",
        true);
    std::lock_guard lock(adapter.orderbook_mutex);
    ASSERT_EQ(adapter.orderbook.asks.size(), 1u);
    EXPECT_EQ(adapter.orderbook.asks.at(5).size, 2);
    // The level's count field holds the ts of the element it came from, in milliseconds.
    EXPECT_EQ(adapter.orderbook.asks.at(5).count, 1700000000001u);
    EXPECT_TRUE(adapter.orderbook.bids.empty());
}

// Without an element there is nothing to replace the book with, so its levels stay. Its timestamp
// still becomes the time of handling, as no ts is on offer.
TEST(OkxFrameDispatcher, EmptyBookDataOnlyMovesTheBookTime) {
    BareAdapter bare;
    OkxServer& adapter = *bare.adapter;
    fill_book(adapter);
    adapter.wss_message(R"({"arg":{"channel":"books5"},"data":[]})", true);
    std::lock_guard lock(adapter.orderbook_mutex);
    EXPECT_EQ(adapter.orderbook.asks.size(), 5u);
    EXPECT_EQ(adapter.orderbook.timestamp, adapter.now());
}

// The ask is readable and the failure comes only at the bid with an empty price. Neither the new
// ask nor the old levels may remain, so that no half-updated book can be read after the error.
TEST(OkxFrameDispatcher, FailingBookElementLeavesBothSidesEmpty) {
    BareAdapter bare;
    OkxServer& adapter = *bare.adapter;
    fill_book(adapter);
    EXPECT_TRUE(ends_connection(
        adapter,
        R"({"arg":{"channel":"books5"},"data":[{"ts":"1","asks":[["1","1"]],"bids":[[""]]}]})"));
    std::lock_guard lock(adapter.orderbook_mutex);
    EXPECT_TRUE(adapter.orderbook.asks.empty());
    EXPECT_TRUE(adapter.orderbook.bids.empty());
}

// The two elements carry different ts values, ending in 1 and 2, so the timestamp shows which one
// counted. The bad one fails on its price of -1, and its own ts must not be used.
TEST(OkxFrameDispatcher, FailingBookTakesTheTimeOfTheLastElementAppliedElseOfHandling) {
    const std::string good = R"({"ts":"1700000000001","asks":[["1","1"]],"bids":[["1","1"]]})";
    const std::string bad = R"({"ts":"1700000000002","asks":[["-1","1"]],"bids":[]})";
    BareAdapter bare;
    OkxServer& adapter = *bare.adapter;
    struct Case {
        std::string data;
        OkxServer::time_point time;
    };
    // With good before bad the book keeps the time ending in 1. With bad alone, a number as
    // element, or an object in place of the array, no element was applied and the time of handling
    // is expected.
    const Case cases[] = {
        {"[" + bad + "]", adapter.now()},
        {"[" + good + "," + bad + "]",
         OkxServer::time_point(std::chrono::milliseconds(1700000000001))},
        {"[5]", adapter.now()},
        {"{}", adapter.now()},
    };
    for (const Case& c : cases) {
        // Refilled for each case, so that the empty asks checked below come from this frame and
        // not from the one before. The lock further down ends with each pass, before the next
        // refill.
        fill_book(adapter);
        EXPECT_TRUE(
            ends_connection(adapter, R"({"arg":{"channel":"books5"},"data":)" + c.data + "}"))
            << c.data;
        std::lock_guard lock(adapter.orderbook_mutex);
        EXPECT_EQ(adapter.orderbook.timestamp, c.time) << c.data;
        EXPECT_TRUE(adapter.orderbook.asks.empty()) << c.data;
    }
}

// The first record names another instrument than the adapter's, which stops the push: the
// BTC-USD-SWAP record behind it is not applied either. The rate stays NaN, the sign that none has
// been received, and no exception is thrown.
TEST(OkxFrameDispatcher, FundingRateOfAnotherInstrumentEndsThePushUnapplied) {
    BareAdapter bare;
    OkxServer& adapter = *bare.adapter;
    adapter.wss_message(
        R"({"arg":{"channel":"funding-rate"},"data":[{"instId":"ETH-USD-SWAP","fundingRate":"0.1","nextFundingRate":"0.2"},)"
        R"({"instId":"BTC-USD-SWAP","fundingRate":"0.3","nextFundingRate":"0.4"}]})",
        true);
    EXPECT_TRUE(std::isnan(adapter.first_funding_rate.get().value));
    // With no instrument set there is nothing to compare with, so the ETH-USD-SWAP record is now
    // accepted. Rates are stored as percentages: 0.1 becomes 10 and -0.00025 becomes -0.025.
    adapter.instrument.store(nullptr);
    adapter.wss_message(
        R"({"arg":{"channel":"funding-rate"},"data":[{"instId":"ETH-USD-SWAP","fundingRate":"0.1","nextFundingRate":"-0.00025"}]})",
        true);
    EXPECT_DOUBLE_EQ(adapter.first_funding_rate.get().value, 10);
    EXPECT_DOUBLE_EQ(adapter.second_funding_rate.get().value, -0.025);
}

// One row of the event table: the frame, the connection it arrives on, and a piece of text that
// must appear on the console.
struct EventCase {
    const char* name;
    std::string frame;
    bool is_public;
    std::string printed;
};

void PrintTo(const EventCase& each, std::ostream* out) { *out << each.name; }

class OkxEvent : public ::testing::TestWithParam<EventCase> {};

// An event only reports something, so even an error event or an unknown one must not end the
// connection.
TEST_P(OkxEvent, IsReportedOnTheConsole) {
    BareAdapter bare;
    ConsoleCapture console;
    EXPECT_FALSE(ends_connection(*bare.adapter, GetParam().frame, GetParam().is_public));
    EXPECT_TRUE(console.contains(GetParam().printed));
}

// The name in angle brackets is the channel, followed by instId or instType where the expected
// text shows one; account has only ccy and stands alone. EventAndArgIsAnEvent also has arg and
// data, like a book push, and shows that the event field is looked at first. A private
// subscription to tickers is still reported, but with a prefix marking it as unexpected.
INSTANTIATE_TEST_SUITE_P(
    Cases, OkxEvent,
    ::testing::Values(
        EventCase{"PublicSubscribe", test::read_fixture("okx", "subscribe_success.json"), true,
                  "Subscribed to public channel <books:BTC-USDT>"},
        EventCase{"PrivatePositions",
                  R"({"event":"subscribe","arg":{"channel":"positions","instType":"ANY"}})", false,
                  "Subscribed to private channel <positions:ANY>"},
        EventCase{"PrivateAccount",
                  R"({"event":"subscribe","arg":{"channel":"account","ccy":"BTC"}})", false,
                  "Subscribed to private channel <account>"},
        EventCase{"PrivateOrders",
                  R"({"event":"subscribe","arg":{"channel":"orders","instType":"ANY"}})", false,
                  "Subscribed to private channel <orders:ANY>"},
        EventCase{"PrivateUnexpected",
                  R"({"event":"subscribe","arg":{"channel":"tickers","instId":"X"}})", false,
                  "UNEXPECTED BEHAVIOR: Subscribed to private channel <tickers>"},
        EventCase{"Unsubscribe",
                  R"({"event":"unsubscribe","arg":{"channel":"books5","instId":"X"}})", false,
                  "Unsubscribed from public channel <books5:X>"},
        EventCase{"SubscribeError", test::read_fixture("okx", "subscribe_failure.json"), true,
                  "Exchange server reporting error: Invalid request"},
        EventCase{"EventAndArgIsAnEvent",
                  R"({"arg":{"channel":"books5","instId":"X"},"event":"subscribe","data":[]})",
                  true, "Subscribed to public channel <books5:X>"},
        EventCase{"Unknown", R"({"event":"notice","msg":"maintenance"})", true,
                  "Unknown message from exchange server in public channel: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the unknown notice event in the table above, this one is known and dropped without a
// message.
TEST(OkxFrameDispatcher, ChannelConnectionCountIsIgnored) {
    BareAdapter bare;
    ConsoleCapture console;
    EXPECT_FALSE(ends_connection(
        *bare.adapter,
        R"({"event":"channel-conn-count","channel":"orders","connCount":"2","connId":"abcd1234"})",
        false));
    EXPECT_FALSE(console.contains("Unknown message"));
}

}  // namespace
}  // namespace tavro::adapters::okx::testing
