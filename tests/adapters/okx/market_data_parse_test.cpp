/*
 * Checks how one element of a push's "data" array is read into a book snapshot, a single price or
 * a pair of price limits. Each test wraps hand-written members in a small envelope, passes the
 * first element to a reader and compares either the values or the simdjson code the reader fails
 * with. A snapshot is filled in place and can be passed again for the next element, while prices
 * and limits are returned by value.
 */
#include "adapters/okx/market_data_parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>

#include "adapters/okx/json_elements.hpp"

namespace tavro::adapters::okx {
namespace {

using testing::JsonText;
using testing::simdjson_code;

// Takes the members without the object's braces, so that a test can reorder, repeat or omit them:
// `"ts":"1"` becomes `{"data":[{"ts":"1"}]}`.
std::string element(const std::string& members) { return R"({"data":[{)" + members + "}]}"; }

TEST(OkxBookSnapshot, ReadsPriceAndSizeOfEveryLevelWhateverTheMemberOrder) {
    // Bids stand before ts and asks here, and instId is a member the snapshot checks never look
    // at, so a reader that relied on one fixed order would fail.
    JsonText text(
        element(R"("bids":[["41006.7","2","0","1"],["41006.1","0.5","0","4"]],)"
                R"("ts":"1700000000123","asks":[["41006.8","0.6","0","3"]],"instId":"BTC-USDT")"));
    BookSnapshot snapshot;
    read_book_snapshot(text.first(), snapshot);
    EXPECT_EQ(snapshot.ts, 1700000000123);
    ASSERT_EQ(snapshot.asks.size(), 1u);
    // Exact comparison of doubles works because the text and the literal both round to the same
    // nearest double.
    EXPECT_EQ(snapshot.asks[0].price, 41006.8);
    EXPECT_EQ(snapshot.asks[0].size, 0.6);
    ASSERT_EQ(snapshot.bids.size(), 2u);
    EXPECT_EQ(snapshot.bids[1].price, 41006.1);
    EXPECT_EQ(snapshot.bids[1].size, 0.5);
}

TEST(OkxBookSnapshot, ShortLevelsKeepZeroForWhatTheyLack) {
    // `[]` gives a price and size of 0, and `["5"]` gives price 5 and size 0. A "-0" is accepted,
    // whereas "-0.5" is refused in the bad cases below.
    JsonText text(element(R"("ts":"1","asks":[[],["5"]],"bids":[["-0","-0"]])"));
    BookSnapshot snapshot;
    read_book_snapshot(text.first(), snapshot);
    ASSERT_EQ(snapshot.asks.size(), 2u);
    EXPECT_EQ(snapshot.asks[0].price, 0);
    EXPECT_EQ(snapshot.asks[1].price, 5);
    EXPECT_EQ(snapshot.asks[1].size, 0);
    // Negative zero compares equal to 0, so only the sign bit shows that it was turned into plain
    // zero.
    EXPECT_FALSE(std::signbit(snapshot.bids[0].price));
    EXPECT_FALSE(std::signbit(snapshot.bids[0].size));
}

TEST(OkxBookSnapshot, TheFirstOfARepeatedMemberCounts) {
    // The second ts is not a number: using it would make the read fail, not merely give another
    // value.
    JsonText text(element(R"("asks":[["1","1"]],"ts":"1","asks":[["2","2"]],"bids":[],"ts":"x")"));
    BookSnapshot snapshot;
    read_book_snapshot(text.first(), snapshot);
    ASSERT_EQ(snapshot.asks.size(), 1u);
    EXPECT_EQ(snapshot.asks[0].price, 1);
    EXPECT_EQ(snapshot.ts, 1);
}

TEST(OkxBookSnapshot, StorageIsReusedFromOneElementToTheNext) {
    BookSnapshot snapshot;
    {
        // This text ends with the inner scope, so the second read works on the snapshot alone,
        // with two asks and one bid left in it.
        JsonText text(element(R"("ts":"1","asks":[["1","1"],["2","1"]],"bids":[["0.5","1"]])"));
        read_book_snapshot(text.first(), snapshot);
    }
    JsonText text(element(R"("ts":"2","asks":[],"bids":[["0.4","1"]])"));
    read_book_snapshot(text.first(), snapshot);
    // The new element replaces the old levels instead of adding to them: asks go from two to none,
    // and bids stay at one rather than growing to two.
    EXPECT_TRUE(snapshot.asks.empty());
    EXPECT_EQ(snapshot.bids.size(), 1u);
    // The emptied side must keep its allocation, so that later elements need not allocate again
    // for as many levels.
    EXPECT_GE(snapshot.asks.capacity(), 2u);
}

// `data` is the complete element rather than its members, which lets a case supply something that
// is no object at all.
struct BadBook {
    const char* name;
    std::string data;
    simdjson::error_code code;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const BadBook& bad, std::ostream* out) { *out << bad.name; }

class OkxBadBookElement : public ::testing::TestWithParam<BadBook> {};

TEST_P(OkxBadBookElement, FailsWithTheParsersCode) {
    JsonText text(R"({"data":[)" + GetParam().data + "]}");
    BookSnapshot snapshot;
    EXPECT_EQ(simdjson_code([&] { read_book_snapshot(text.first(), snapshot); }), GetParam().code);
}

// The codes are not interchangeable: an unquoted price gives NUMBER_ERROR, an empty one
// INCORRECT_TYPE. The twenty-digit ts exceeds the signed 64-bit maximum of 9223372036854775807,
// while 9223372036854775 fits and is refused all the same. 1e400 lies beyond the largest double,
// about 1.8e308. The last argument names each instance after its case, and GoogleTest requires
// those names to be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, OkxBadBookElement,
    ::testing::Values(
        BadBook{"NotAnObject", R"([1,2])", simdjson::INCORRECT_TYPE},
        BadBook{"NoTs", R"({"asks":[],"bids":[]})", simdjson::NO_SUCH_FIELD},
        BadBook{"TsNotInAString", R"({"ts":17,"asks":[],"bids":[]})", simdjson::NUMBER_ERROR},
        BadBook{"TsWithTwentyDigits", R"({"ts":"12345678901234567890","asks":[],"bids":[]})",
                simdjson::INCORRECT_TYPE},
        BadBook{"TsBeyondTheBookClock", R"({"ts":"9223372036854775","asks":[],"bids":[]})",
                simdjson::NUMBER_ERROR},
        BadBook{"NegativeTs", R"({"ts":"-5","asks":[],"bids":[]})", simdjson::NUMBER_ERROR},
        BadBook{"NoBids", R"({"ts":"1","asks":[]})", simdjson::NO_SUCH_FIELD},
        BadBook{"AsksNotAnArray", R"({"ts":"1","asks":{},"bids":[]})", simdjson::INCORRECT_TYPE},
        BadBook{"LevelNotAnArray", R"({"ts":"1","asks":["1"],"bids":[]})",
                simdjson::INCORRECT_TYPE},
        BadBook{"UnquotedPrice", R"({"ts":"1","asks":[[41006.8,"1"]],"bids":[]})",
                simdjson::NUMBER_ERROR},
        BadBook{"EmptyPrice", R"({"ts":"1","asks":[["","1"]],"bids":[]})",
                simdjson::INCORRECT_TYPE},
        BadBook{"PriceWithTrailingText", R"({"ts":"1","asks":[["1.5x","1"]],"bids":[]})",
                simdjson::NUMBER_ERROR},
        BadBook{"PriceBeyondADouble", R"({"ts":"1","asks":[["1e400","1"]],"bids":[]})",
                simdjson::NUMBER_ERROR},
        BadBook{"NegativePrice", R"({"ts":"1","asks":[],"bids":[["-0.5","1"]]})",
                simdjson::NUMBER_ERROR},
        BadBook{"NegativeSize", R"({"ts":"1","asks":[["5","-1"]],"bids":[]})",
                simdjson::NUMBER_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OkxPricePush, ReadsTheNumberOfItsMember) {
    JsonText text(element(R"("instId":"BTC-USD","idxPx":"43350.2","ts":"1597026383085")"));
    EXPECT_EQ(read_price(text.first(), "idxPx"), 43350.2);
}

TEST(OkxPricePush, EmptyOrMissingPriceFails) {
    JsonText empty(element(R"("idxPx":"")"));
    // An empty price is an error here, unlike an empty limit, which has a meaning of its own.
    EXPECT_EQ(simdjson_code([&] { read_price(empty.first(), "idxPx"); }), simdjson::INCORRECT_TYPE);
    JsonText missing(element(R"("last":"1")"));
    EXPECT_EQ(simdjson_code([&] { read_price(missing.first(), "markPx"); }),
              simdjson::NO_SUCH_FIELD);
}

TEST(OkxPriceLimits, EmptyLimitReadsAsNoLimit) {
    JsonText text(element(R"("instId":"X","buyLmt":"200","sellLmt":"","ts":"1597026383085")"));
    const PriceLimits limits = read_price_limits(text.first());
    EXPECT_EQ(limits.buy, 200);
    // NaN is unequal even to itself, so the absent limit can only be recognised with isnan.
    EXPECT_TRUE(std::isnan(limits.sell));
}

TEST(OkxPriceLimits, TsIsCheckedBeforeTheLimits) {
    // Both limits are well formed in both texts, so the failure comes from ts alone: NO_SUCH_FIELD
    // when it is absent, INCORRECT_TYPE when it is "x".
    JsonText missing(element(R"("buyLmt":"200","sellLmt":"100")"));
    EXPECT_EQ(simdjson_code([&] { read_price_limits(missing.first()); }), simdjson::NO_SUCH_FIELD);
    JsonText malformed(element(R"("ts":"x","buyLmt":"200","sellLmt":"100")"));
    EXPECT_EQ(simdjson_code([&] { read_price_limits(malformed.first()); }),
              simdjson::INCORRECT_TYPE);
}

TEST(OkxPriceLimits, MalformedLimitFails) {
    // "2.0.0" begins with a valid number, so the reader has to insist that the whole string is
    // used up.
    JsonText text(element(R"("ts":"1","buyLmt":"2.0.0","sellLmt":"100")"));
    EXPECT_EQ(simdjson_code([&] { read_price_limits(text.first()); }), simdjson::NUMBER_ERROR);
}

}  // namespace
}  // namespace tavro::adapters::okx
