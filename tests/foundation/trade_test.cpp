#include "foundation/trade.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using tavro::statistics::Trade;

TEST(Trade, DefaultTradeDumpsItsDefaultsInKeyOrder) {
    EXPECT_EQ(Trade().dump_json().dump(),
              R"({"amount":0.0,"exchange":"","external_order_id":"","fee":0.0,"id":"",)"
              R"("internal_order_id":"","letter":"","market_role":0,"price":0.0,)"
              R"("routine_id":"0","side":0,"symbol":"","timestamp":0})");
}

TEST(Trade, FilledTradeDumpsEveryMember) {
    Trade trade;
    trade.changed = true;
    trade.id = "t-991";
    trade.timestamp = std::chrono::system_clock::time_point(1717000000123999999ns);
    trade.letter = tavro::Letter::D;
    trade.symbol = "BTC-USDT-SWAP";
    trade.exchange = tavro::Exchange::mexc;
    trade.side = 2;
    trade.market_role = 1;
    trade.amount = 1234.5;
    trade.price = 64000.25;
    trade.fee = -0.0004;
    trade.external_order_id = "ex-5";
    trade.internal_order_id = "in-6";
    trade.routine_id = tavro::uid(3521614606208);
    EXPECT_EQ(trade.dump_json().dump(),
              R"({"amount":1234.5,"exchange":"MEXC","external_order_id":"ex-5","fee":-0.0004,)"
              R"("id":"t-991","internal_order_id":"in-6","letter":"D","market_role":1,)"
              R"("price":64000.25,"routine_id":"10000000","side":2,"symbol":"BTC-USDT-SWAP",)"
              R"("timestamp":1717000000123})");
}

TEST(Trade, TimestampIsTruncatedTowardZeroMilliseconds) {
    const std::vector<std::pair<std::chrono::nanoseconds, std::int64_t>> cases = {
        {1'500'000ns, 1}, {-1'500'000ns, -1}, {999'999ns, 0}, {-999'999ns, 0}, {2'000'000ns, 2}};
    for (const auto& [since_epoch, milliseconds] : cases) {
        Trade trade;
        trade.timestamp = std::chrono::system_clock::time_point(since_epoch);
        EXPECT_EQ(trade.dump_json()["timestamp"], milliseconds) << since_epoch.count();
    }
}

TEST(Trade, LetterAndExchangeAreWrittenAsText) {
    Trade trade;
    trade.letter = tavro::Letter{4};
    trade.exchange = tavro::Exchange{2};
    EXPECT_EQ(trade.dump_json()["letter"], "D");
    EXPECT_EQ(trade.dump_json()["exchange"], "");
    trade.exchange = tavro::Exchange{6};
    trade.letter = tavro::Letter{9};
    EXPECT_EQ(trade.dump_json()["exchange"], "MEXC");
    EXPECT_EQ(trade.dump_json()["letter"], "");
}

TEST(Trade, PriceKeepsItsUnitThroughCopiesAndAssignments) {
    Trade source;
    source.price = tavro::currency::Currency<tavro::currency::ASSET>(5.5);
    EXPECT_EQ(source.price.as_string(true), "5.50000000 APS");

    Trade assigned;
    assigned = source;
    const Trade copied(source);

    for (const Trade* trade : {static_cast<const Trade*>(&assigned), &copied}) {
        EXPECT_EQ(trade->price.value, 5.5);
        EXPECT_EQ(trade->price.unit, "APS");
        EXPECT_EQ(trade->amount.unit, "USD");
        EXPECT_EQ(trade->amount.decimals, 2);
        EXPECT_EQ(trade->fee.unit, "NTN");
    }
}

}  // namespace
