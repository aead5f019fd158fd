#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "ipn/console_capture.hpp"
#include "ipn/events_adapters.hpp"
#include "mexc_fixture.hpp"

// Numbers no venue sends (a price, a size or a volume below zero, a short written as a negative
// volume, contracts of no size), from the local venue to the real adapter: the frame or reply is
// refused as a malformed one is, and nothing of it reaches a field, the instruments or a robot.
namespace tavro::test {
namespace {

namespace events = ipn::adapters;

const std::string BTC_TICKER = R"("ticker": "BTC_USDT:linear")";

// `text` with every "{T}" replaced by `milliseconds`.
std::string at_time(std::string text, std::int64_t milliseconds) {
    const std::string time = std::to_string(milliseconds);
    for (auto at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at)) {
        text.replace(at, 3, time);
    }
    return text;
}

// The number an IPN payload of a field carries; NaN for the unset "nan".
double payload_number(const std::string& payload) { return std::strtod(payload.c_str(), nullptr); }

struct MalformedFrame {
    const char* name;
    // "{T}" stands for a venue time later than any field's last write, so that only the
    // frame's numbers can keep it from the fields.
    std::string frame;
};

void PrintTo(const MalformedFrame& each, std::ostream* out) { *out << each.name; }

class MexcMalformedFrame : public ::testing::TestWithParam<MalformedFrame> {
protected:
    void SetUp() override {
        ASSERT_TRUE(harness.become_operative());
        client = harness.snapshot_client();
    }

    MexcHarness harness{BTC_TICKER};
    std::unique_ptr<IpnTestClient> client;
};

TEST_P(MexcMalformedFrame, EndsTheConnectionAndReachesNoFieldNorRobot) {
    ASSERT_EQ(harness.venue.push(EDGE, at_time(GetParam().frame, field_time(1h))), 1u);
    // A frame that cannot be read ends the connection; the running step opens it again.
    EXPECT_TRUE(harness.venue.wait_for_disconnections(EDGE, 1));
    ASSERT_TRUE(harness.cycle_until([&] { return harness.venue.wait_for_logins(2, 0ms); }));
    // Broadcasts keep their order: once a later push is heard, all the frame did has been.
    harness.venue.push_fair_price("BTC_USDT", 4321.5, field_time(2h));
    ASSERT_TRUE(client->wait_for([](const std::string& frame) {
        return has_topic(frame, events::Broadcast_MarkPrice::topic) &&
               frame.find("4321.5") != std::string::npos;
    }));
    const auto frames = client->frames();
    EXPECT_TRUE(payloads(frames, events::Broadcast_Trade::topic).empty());
    for (const std::uint16_t topic :
         {events::Broadcast_IndexPrice::topic, events::Broadcast_MarkPrice::topic,
          events::Broadcast_LastPrice::topic, events::Broadcast_EntryPrice::topic,
          events::Broadcast_LiquidationPrice::topic}) {
        for (const std::string& payload : payloads(frames, topic)) {
            const double price = payload_number(payload);
            EXPECT_TRUE(std::isnan(price) || price >= 0) << topic << ": " << payload;
        }
    }
    // The venue holds no position: every word of one is 0.
    for (const std::string& payload : payloads(frames, events::Broadcast_Position::topic)) {
        const double position = payload_number(payload);
        EXPECT_TRUE(std::isnan(position) || position == 0) << payload;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Frames, MexcMalformedFrame,
    ::testing::Values(
        MalformedFrame{"TradeBelowZero",
                       R"({"channel":"push.deal","data":{"t":1700000000000,"p":-1,"v":-2},)"
                       R"("ts":1700000000000})"},
        MalformedFrame{"SecondTradeOfNegativeVolume",
                       R"({"channel":"push.deal","data":[{"t":{T},"p":100,"v":1},)"
                       R"({"t":{T},"p":100,"v":-1}]})"},
        MalformedFrame{"IndexPriceBelowZero",
                       R"({"channel":"push.index.price","data":{"price":-5},"ts":{T}})"},
        MalformedFrame{"FairPriceBelowZero",
                       R"({"channel":"push.fair.price","data":{"price":-0.5},"ts":{T}})"},
        MalformedFrame{"ShortOfNegativeVolume",
                       R"({"channel":"push.personal.position","ts":{T},"data":{"symbol":)"
                       R"("BTC_USDT","holdVol":-5,"positionType":2,"openAvgPrice":100,)"
                       R"("liquidatePrice":150}})"},
        MalformedFrame{"LongOfNegativeVolume",
                       R"({"channel":"push.personal.position","ts":{T},"data":{"symbol":)"
                       R"("BTC_USDT","holdVol":-5,"positionType":1,"openAvgPrice":100,)"
                       R"("liquidatePrice":50}})"},
        MalformedFrame{"PositionOfNoSide",
                       R"({"channel":"push.personal.position","ts":{T},"data":{"symbol":)"
                       R"("BTC_USDT","holdVol":5,"positionType":"2","openAvgPrice":100,)"
                       R"("liquidatePrice":150}})"},
        MalformedFrame{"EntryPriceBelowZero",
                       R"({"channel":"push.personal.position","ts":{T},"data":{"symbol":)"
                       R"("BTC_USDT","holdVol":5,"positionType":1,"openAvgPrice":-100,)"
                       R"("liquidatePrice":50}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MexcMalformedPollTest, APositionReplyOfNumbersOutOfRangeFailsThePollAndChangesNothing) {
    MexcHarness harness(BTC_TICKER);
    ASSERT_TRUE(harness.become_operative());
    adapters::MexcServer& adapter = *harness.adapter;
    MexcPosition held;
    held.symbol = "BTC_USDT";
    held.hold_vol = 3;
    held.open_avg_price = 2000;
    held.liquidate_price = 1500;
    harness.venue.set_positions({held});
    adapter.fetch_position();
    ASSERT_EQ(adapter.position.get().value, 3);

    const std::string positions = "/api/v1/private/position/open_positions";
    struct Case {
        std::string record;
        std::string failure;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"symbol":"BTC_USDT","holdVol":-5,"positionType":2,"openAvgPrice":100,)"
              R"("liquidatePrice":150})",
              R"(Member "holdVol" holds a number out of range: -5)"},
             {R"({"symbol":"BTC_USDT","holdVol":5,"positionType":1,"openAvgPrice":-100,)"
              R"("liquidatePrice":50})",
              R"(Member "openAvgPrice" holds a number out of range: -100)"},
             {R"({"symbol":"BTC_USDT","holdVol":5,"positionType":2,"openAvgPrice":100,)"
              R"("liquidatePrice":-150})",
              R"(Member "liquidatePrice" holds a number out of range: -150)"},
             {R"({"symbol":"BTC_USDT","holdVol":5,"positionType":3,"openAvgPrice":100,)"
              R"("liquidatePrice":150})",
              R"(Member "positionType" is neither 1 nor 2: 3)"},
         }) {
        harness.venue.reply(positions, "[" + c.record + "]");
        EXPECT_EQ(failure_of([&] { adapter.fetch_position(); }), c.failure) << c.record;
        EXPECT_EQ(adapter.position.get().value, 3) << c.record;
        EXPECT_EQ(adapter.entry_price.get().value, 2000) << c.record;
        EXPECT_EQ(adapter.liquidation_price.get().value, 1500) << c.record;
    }
    // The running step shows the failure and polls again 5 s later.
    ConsoleCapture console;
    harness.advance(5s);
    ASSERT_TRUE(harness.cycle_until([&] {
        return console.contains(R"(Member "positionType" is neither 1 nor 2: 3)");
    })) << console.text();
    EXPECT_EQ(adapter.position.get().value, 3);
}

TEST(MexcMalformedPollTest, APriceReplyBelowZeroIsShownAndLeavesItsFieldUnset) {
    MexcHarness harness(BTC_TICKER);
    const std::int64_t later = field_time(1h);
    harness.venue.reply("/api/v1/contract/fair_price/BTC_USDT",
                        at_time(R"({"symbol":"BTC_USDT","fairPrice":-5,"timestamp":{T}})", later));
    harness.venue.reply("/api/v1/contract/index_price/BTC_USDT",
                        at_time(R"({"symbol":"BTC_USDT","indexPrice":-5,"timestamp":{T}})", later));
    harness.venue.reply("/api/v1/contract/ticker",
                        at_time(R"({"symbol":"BTC_USDT","lastPrice":-5,"timestamp":{T}})", later));
    ConsoleCapture console;
    // The pushes keep the prices current: the connection outlives a price it could not read.
    ASSERT_TRUE(harness.become_operative());
    adapters::MexcServer& adapter = *harness.adapter;
    const auto shown = [&](const char* member) {
        return console.contains("Member \"" + std::string(member) +
                                "\" holds a number out of range: -5");
    };
    // The reads run on the worker's step after the opening, which the login may overtake.
    ASSERT_TRUE(harness.cycle_until(
        [&] { return shown("fairPrice") && shown("indexPrice") && shown("lastPrice"); }))
        << console.text();
    for (const auto& [field, member] : {std::pair{&adapter.mark_price, "fairPrice"},
                                        std::pair{&adapter.index_price, "indexPrice"},
                                        std::pair{&adapter.last_price, "lastPrice"}}) {
        EXPECT_TRUE(std::isnan(field->get())) << member;
    }
    EXPECT_EQ(failure_of([&] { adapter.fetch_mark_price(); }),
              R"(Member "fairPrice" holds a number out of range: -5)");
    EXPECT_TRUE(std::isnan(adapter.mark_price.get()));
}

TEST(MexcMalformedPollTest, AContractOfNoSizeIsLeftOutWithAConsoleLine) {
    MexcHarness harness;
    MexcContract eth{"ETH_USDT", "ETH", "USDT", "USDT"};
    MexcContract btc{"BTC_USDT", "BTC", "USDT", "USDT"};
    btc.price_unit = 0;
    btc.vol_unit = -1;
    btc.contract_size = -0.0001;
    MexcContract inverse{"BTC_USD", "BTC", "USD", "BTC"};
    inverse.contract_size = 0;
    harness.venue.set_contracts({eth, btc, inverse});
    ConsoleCapture console;
    harness.serve();
    ASSERT_TRUE(harness.cycle_until(
        [&] { return harness.adapter->state == adapters::Server::WorkingThreadState::running; }));
    EXPECT_TRUE(harness.adapter->get_instrument("ETH_USDT:linear"));
    EXPECT_FALSE(harness.adapter->get_instrument("BTC_USDT:linear"));
    EXPECT_FALSE(harness.adapter->get_instrument("BTC_USD:inverse"));
    for (const std::string line :
         {"Instrument left out: Instrument BTC_USDT is left out: field <priceUnit> holds no "
          "positive number: 0",
          "Instrument left out: Instrument BTC_USD is left out: field <contractSize> holds no "
          "positive number: 0"}) {
        EXPECT_TRUE(console.contains(line)) << console.text();
    }
    const auto client = harness.ready_client();
    const auto list = client->wait_for_topic(events::Broadcast_InstrumentsList::topic);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->find("BTC_USDT"), std::string::npos);
}

TEST(MexcMalformedPollTest, AListOfOnlyContractsOfNoSizeFailsTheLoadAfterNamingThem) {
    MexcHarness harness;
    harness.venue.set_reply(
        "/api/v1/contract/detail/country",
        RestReply::raw(200, R"({"code":0,"data":[{"symbol":"BTC_USDT","priceUnit":0,"volUnit":-1,)"
                            R"("maxLeverage":100,"futureType":1,"state":0,"baseCoin":"BTC",)"
                            R"("quoteCoin":"USDT","settleCoin":"USDT","apiAllowed":true,)"
                            R"("contractSize":-0.0001}]})"));
    ConsoleCapture console;
    adapters::MexcServer& adapter = *harness.adapter;
    EXPECT_EQ(failure_of([&] { adapter.worker_thread_startup_proc(); }),
              "Instruments list fetched from exchange is empty");
    EXPECT_TRUE(
        console.contains("Instrument BTC_USDT is left out: field <priceUnit> holds no "
                         "positive number: 0"))
        << console.text();
    EXPECT_EQ(adapter.state, adapters::Server::WorkingThreadState::delay);
    std::lock_guard lock(adapter.instruments_mutex);
    EXPECT_TRUE(adapter.instruments.empty());
}

}  // namespace
}  // namespace tavro::test
