/*
 * Checks how funding settlements are matched with the fees booked for them, using JSON records
 * without an adapter or network. LastFunding follows the newest settlement: a rate record moves it
 * forward, and after that one fee bill may complete it. The history functions work on whole
 * replies instead: read_rate_history makes the entries, apply_fee_bills adds the fees, and
 * history_text writes the result, in that order. A last test covers reply_failure, which tells an
 * answer from a refusal.
 */
#include "adapters/okx/funding_records.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/okx/venue_replies.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using time_point = std::chrono::system_clock::time_point;

// Milliseconds since the Unix epoch, the unit of the venue's time fields; the other times here are
// offsets from it.
constexpr std::int64_t SETTLEMENT_MS = 1'703'059'200'000;
const time_point SETTLEMENT{std::chrono::milliseconds(SETTLEMENT_MS)};

json rate_record(std::int64_t time_ms, const std::string& rate,
                 const std::string& instrument = "ETH-USD-SWAP") {
    return {
        {"fundingRate", rate}, {"fundingTime", std::to_string(time_ms)}, {"instId", instrument}};
}

json fee_bill(std::int64_t time_ms, const std::string& pnl,
              const std::string& instrument = "ETH-USD-SWAP") {
    return {{"instId", instrument}, {"pnl", pnl}, {"ts", std::to_string(time_ms)}, {"type", "8"}};
}

// Sets only the time after which settlements count as new. No settlement has been taken yet, so a
// bill cannot match at this point.
LastFunding starting_at(time_point start) {
    LastFunding last;
    last.time = start;
    return last;
}

// The newest settlement reported: SETTLEMENT with the rate 0.0001.
LastFunding after_settlement() {
    // Starting eight hours earlier makes SETTLEMENT later than the start, without which the record
    // would be ignored.
    auto last = starting_at(SETTLEMENT - 8h);
    EXPECT_TRUE(last.take_rate_record(rate_record(SETTLEMENT_MS, "0.0001")));
    return last;
}

TEST(LastFunding, TakesANewSettlementWithItsRateAndNoFee) {
    auto last = starting_at(SETTLEMENT - 8h);
    EXPECT_TRUE(last.take_rate_record(
        reply_data(json::parse(test::read_fixture("okx", "funding_rate_history_reply.json")))[0]));
    // The fraction 0.0001 of the reply is kept as the percentage 0.01, and the amount stays 0
    // until a bill is taken.
    EXPECT_EQ(last.time, SETTLEMENT);
    EXPECT_EQ(last.rate.value, 0.01);
    EXPECT_EQ(last.amount.value, 0);
    EXPECT_EQ(last.instrument_id, "ETH-USD-SWAP");
}

// Only a strictly later time is new; the same millisecond is refused, both against the start and
// against a settlement already taken. The last record differs in rate and instrument as well, and
// neither may leak into the stored settlement.
TEST(LastFunding, IgnoresSettlementsNotLaterThanTheNewest) {
    auto last = starting_at(SETTLEMENT);
    EXPECT_FALSE(last.take_rate_record(rate_record(SETTLEMENT_MS, "0.0001")));
    EXPECT_FALSE(last.take_rate_record(rate_record(SETTLEMENT_MS - 1, "0.0001")));

    auto reported = after_settlement();
    EXPECT_FALSE(reported.take_rate_record(rate_record(SETTLEMENT_MS, "0.0005", "BTC-USD-SWAP")));
    EXPECT_EQ(reported.instrument_id, "ETH-USD-SWAP");
    EXPECT_EQ(reported.rate.value, 0.01);
}

// A fee of 0 equals the amount before any bill, so the amount cannot tell whether a fee was taken;
// that needs a state of its own. Once a bill is taken, a repeat and a later different bill are
// both refused, and the amount stays.
TEST(LastFunding, TakesTheFeeOfTheSettlementOnceEvenWhenItIsZero) {
    for (const std::string pnl : {"-0.5", "0"}) {
        auto last = after_settlement();
        EXPECT_TRUE(last.take_fee_bill(fee_bill(SETTLEMENT_MS + 10'000, pnl))) << pnl;
        EXPECT_EQ(last.time, SETTLEMENT);
        EXPECT_EQ(last.rate.value, 0.01);
        EXPECT_EQ(last.amount.value, std::stod(pnl));
        EXPECT_FALSE(last.take_fee_bill(fee_bill(SETTLEMENT_MS + 10'000, pnl))) << pnl;
        EXPECT_FALSE(last.take_fee_bill(fee_bill(SETTLEMENT_MS + 20'000, "-1"))) << pnl;
        EXPECT_EQ(last.amount.value, std::stod(pnl));
    }
}

// Both ends of the hour belong to it: 0 and 3,600,000 ms after the settlement match, while -1 and
// 3,600,001 do not.
TEST(LastFunding, TakesOnlyBillsOfTheSettlementsInstrumentWithinTheHourAfterIt) {
    struct Case {
        const char* name;
        json bill;
        bool matches;
    };
    const Case cases[] = {
        {"at the settlement", fee_bill(SETTLEMENT_MS, "-1"), true},
        {"one hour after", fee_bill(SETTLEMENT_MS + 3'600'000, "-1"), true},
        {"one hour and 1 ms after", fee_bill(SETTLEMENT_MS + 3'600'001, "-1"), false},
        {"before", fee_bill(SETTLEMENT_MS - 1, "-1"), false},
        {"other instrument", fee_bill(SETTLEMENT_MS + 10'000, "-1", "BTC-USD-SWAP"), false},
    };
    for (const auto& c : cases) {
        // Each case needs a fresh settlement, because a bill taken by one case would make the next
        // ones fail for that reason alone.
        auto last = after_settlement();
        EXPECT_EQ(last.take_fee_bill(c.bill), c.matches) << c.name;
    }
}

// The records are later than SETTLEMENT, so they are refused for their numbers and not for their
// age. 1e307 overflows a double when turned into a percentage, and 9223372036855 ms is just beyond
// what 64-bit nanoseconds can hold. The numbers must be checked before any field is written, or a
// failed record would leave a mixed settlement behind.
TEST(LastFunding, ARecordItCannotTakeLeavesTheSettlementAsItWas) {
    for (const json& record :
         {rate_record(SETTLEMENT_MS + 1, "1e307"), rate_record(SETTLEMENT_MS + 1, "nan"),
          json{{"fundingRate", "0.0002"}, {"fundingTime", "9223372036855"}, {"instId", "X"}}}) {
        auto last = after_settlement();
        EXPECT_THROW(last.take_rate_record(record), RefusedNumber) << record.dump();
        EXPECT_EQ(last.time, SETTLEMENT);
        EXPECT_EQ(last.rate.value, 0.01);
        EXPECT_EQ(last.instrument_id, "ETH-USD-SWAP");
        EXPECT_FALSE(last.fee_reported);
    }
}

TEST(LastFunding, BillsAtTheEndsOfTheClockAreComparedWithoutOverflow) {
    // The last whole millisecond that fits a signed 64-bit count of nanoseconds. From one end of
    // the clock to the other is about twice that range, so simply subtracting the two times would
    // overflow.
    constexpr std::int64_t LATEST_MS = 9'223'372'036'854;
    auto last = starting_at(time_point(std::chrono::milliseconds(-LATEST_MS)));
    ASSERT_TRUE(last.take_rate_record(rate_record(-LATEST_MS + 1, "0.0001")));
    EXPECT_FALSE(last.take_fee_bill(fee_bill(LATEST_MS, "-1")));
    EXPECT_TRUE(last.take_fee_bill(fee_bill(-LATEST_MS + 1, "-1")));
}

// The bill lies one second after the start, within the hour that would otherwise count, so only
// the lack of a settlement can refuse it.
TEST(LastFunding, TakesNoFeeBeforeAnySettlement) {
    auto last = starting_at(SETTLEMENT);
    EXPECT_FALSE(last.take_fee_bill(fee_bill(SETTLEMENT_MS + 1000, "-1", "")));
}

// Each entry is written as time in milliseconds, rate in percent and fee, without spaces.
TEST(FundingHistory, PairsEachSettlementWithItsFeeAsTheCompactText) {
    auto entries = read_rate_history(
        json::parse(test::read_fixture("okx", "funding_rate_history_reply.json")));
    apply_fee_bills(entries, json::parse(test::read_fixture("okx", "funding_bills_reply.json")));
    EXPECT_EQ(history_text(entries), "[[" + std::to_string(SETTLEMENT_MS) + ",0.01,-0.0123]]");
}

TEST(FundingHistory, ListsOnlySettlementsWithAFeeInTheVenuesOrder) {
    // Eight hours apart and newest first. The bills below come in the opposite order and skip t2,
    // so the result shows that the order follows the rates and that a settlement without a fee is
    // left out.
    const std::int64_t t1 = SETTLEMENT_MS + 16 * 3'600'000, t2 = SETTLEMENT_MS + 8 * 3'600'000,
                       t3 = SETTLEMENT_MS;
    auto entries = read_rate_history(
        json{{"code", "0"},
             {"data",
              {rate_record(t1, "0.0001"), rate_record(t2, "-0.0002"), rate_record(t3, "0.0003")}}});
    apply_fee_bills(entries,
                    json{{"code", "0"},
                         {"data", {fee_bill(t3 + 30'000, "0.5"), fee_bill(t1 + 30'000, "-0.25")}}});
    EXPECT_EQ(history_text(entries),
              "[[" + std::to_string(t1) + ",0.01,-0.25],[" + std::to_string(t3) + ",0.03,0.5]]");
}

// The minute includes its start but not its end: 59,999 ms matches and 60,000 does not. This
// window is narrower than the hour LastFunding allows, and the two rules are separate.
TEST(FundingHistory, MatchesABillBookedWithinOneMinuteAfterTheSettlement) {
    struct Case {
        std::int64_t delay_ms;
        bool matches;
    };
    for (const auto& c :
         {Case{0, true}, Case{59'999, true}, Case{60'000, false}, Case{-1, false}}) {
        auto entries = read_rate_history(json{{"data", {rate_record(SETTLEMENT_MS, "0.0001")}}});
        apply_fee_bills(entries, json{{"data", {fee_bill(SETTLEMENT_MS + c.delay_ms, "1")}}});
        EXPECT_EQ(history_text(entries) != "null", c.matches) << c.delay_ms;
    }
}

// An empty list and a list without fees both give the text null, not an empty array.
TEST(FundingHistory, IsNullWhenNoSettlementHasAFee) {
    EXPECT_EQ(history_text({}), "null");
    auto entries = read_rate_history(json{{"data", {rate_record(SETTLEMENT_MS, "0.0001")}}});
    EXPECT_EQ(history_text(entries), "null");
}

// An object without a code and a reply that is not an object at all count as no answer. A refusal
// gives the venue's message with its code behind it.
TEST(VenueReplies, OnlyCodeZeroIsAnAnswer) {
    EXPECT_FALSE(reply_failure(json::parse(test::read_fixture("okx", "funding_bills_reply.json"))));
    EXPECT_EQ(reply_failure(json::object()), "No answer from the venue");
    EXPECT_EQ(reply_failure(json::array()), "No answer from the venue");
    EXPECT_EQ(reply_failure(json::parse(test::read_fixture("okx", "close_position_refused.json"))),
              "Position does not exist (Error #51023)");
}

}  // namespace
}  // namespace tavro::adapters::okx
