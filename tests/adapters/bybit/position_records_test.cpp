/*
 * Checks how replies listing Bybit positions become records, and how those records decide which
 * symbols count as open. JSON text, from a fixture or built by positions_reply, goes through
 * read_positions, which returns records with a signed size and optional prices, or throws for the
 * whole reply. The last two tests need no JSON: is_open_size judges a bare number, and
 * track_open_positions updates a caller's set of symbols from records built in place.
 */
#include "adapters/bybit/position_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "foundation/exception.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::bybit {
namespace {

// The elements are pasted in as raw JSON, so a caller with several writes the commas between them,
// and may pass an element that is no object at all.
std::string positions_reply(const std::string& elements) {
    return R"({"retCode":0,"retMsg":"OK","result":{"list":[)" + elements +
           R"(],"category":"linear"}})";
}

TEST(BybitPositions, TheDocumentedReplyGivesASignedSellPosition) {
    const auto records = read_positions(test::read_fixture("bybit", "position_list.json")).records;
    ASSERT_EQ(records.size(), 1u);
    const PositionRecord& record = records[0];
    EXPECT_EQ(record.symbol, "BTCUSD");
    EXPECT_EQ(record.size, -300);
    // Asserted, not expected, because the next line dereferences the optional. The value itself
    // needs isnan, since NaN compares unequal even to itself.
    ASSERT_TRUE(record.liquidation_price.has_value());
    EXPECT_TRUE(std::isnan(*record.liquidation_price));
    EXPECT_EQ(record.unrealised_profit, -0.00029413);
    EXPECT_EQ(record.entry_price, 27464.50441675);
}

TEST(BybitPositions, EmptyPricesReadAsTheirDefaultsAndOtherValuesAsAbsent) {
    // Six elements give three records. The last three have no text symbol and are dropped before
    // their size matters: a size of "x" next to a readable symbol would throw instead. An empty
    // avgPrice reads as 0, while an empty liqPrice or unrealisedPnl reads as NaN. A null or a bare
    // number such as 1 leaves the field absent.
    const auto records =
        read_positions(
            positions_reply(
                R"({"symbol":"ETHUSDT","side":"Sell","size":"0.5","avgPrice":"","liqPrice":"",)"
                R"("unrealisedPnl":""},)"
                R"({"symbol":"BTCUSDT","side":"Buy","size":"2","avgPrice":null,"liqPrice":1,)"
                R"("unrealisedPnl":"-3.5"},)"
                R"({"symbol":"XRPUSDT","size":"7"},)"
                R"({"symbol":5,"size":"x"},{"size":"y"},"not a record")"))
            .records;
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].size, -0.5);
    EXPECT_EQ(records[0].entry_price, 0.0);
    EXPECT_TRUE(std::isnan(records[0].liquidation_price.value()));
    EXPECT_TRUE(std::isnan(records[0].unrealised_profit.value()));
    EXPECT_EQ(records[1].size, 2);
    EXPECT_FALSE(records[1].entry_price.has_value());
    EXPECT_FALSE(records[1].liquidation_price.has_value());
    EXPECT_EQ(records[1].unrealised_profit, -3.5);
    EXPECT_EQ(records[2].size, 7);
    // Negating a zero for the sell side would give -0.0, which equals 0.0, so only the sign bit
    // can show that the size stays a plain zero.
    EXPECT_FALSE(
        std::signbit(read_positions(positions_reply(R"({"symbol":"A","side":"Sell","size":"0"})"))
                         .records[0]
                         .size));
}

TEST(BybitPositions, AnElementWithoutAReadableSizeFailsTheWholeReply) {
    struct Case {
        const char* element;
        const char* message;
    };
    // A size given as a bare number counts as missing, whereas text that is not wholly a number,
    // like "0.5 " with its trailing space, is reported as invalid and quoted. 1e400 is well-formed
    // but beyond the range of a double, so it is refused too.
    const Case cases[] = {
        {R"({"symbol":"BTCUSDT"})",
         "Field \"size\" is required but not found in position packet of BTCUSDT"},
        {R"({"symbol":"BTCUSDT","size":0.5})",
         "Field \"size\" is required but not found in position packet of BTCUSDT"},
        {R"({"symbol":"BTCUSDT","size":"0.5 "})", R"(Field <size> holds no valid number: "0.5 ")"},
        {R"({"symbol":"BTCUSDT","size":"1","avgPrice":"n/a"})",
         R"(Field <avgPrice> holds no valid number: "n/a")"},
        // The size is unsigned, its side in "side"; prices are never negative.
        {R"({"symbol":"BTCUSDT","size":"-5","side":"Sell","avgPrice":"100"})",
         R"(Field <size> holds no valid number: "-5")"},
        {R"({"symbol":"BTCUSDT","size":"-5","side":"Buy"})",
         R"(Field <size> holds no valid number: "-5")"},
        {R"({"symbol":"BTCUSDT","size":"5","side":"Sell","avgPrice":"-1"})",
         R"(Field <avgPrice> holds no valid number: "-1")"},
        {R"({"symbol":"BTCUSDT","size":"5","side":"Buy","liqPrice":"-0.5"})",
         R"(Field <liqPrice> holds no valid number: "-0.5")"},
        {R"({"symbol":"BTCUSDT","size":"1e400"})",
         R"(Field <size> holds no valid number: "1e400")"},
    };
    for (const Case& c : cases) {
        try {
            // A good ETHUSDT record comes first, so the throw shows that one bad element also
            // costs the caller the records before it.
            read_positions(
                positions_reply(R"({"symbol":"ETHUSDT","size":"1"},)" + std::string(c.element)));
            ADD_FAILURE() << c.element;
        } catch (const tavro::exception& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

TEST(BybitPositions, ASizeIsOpenUnlessItRoundsToZeroAtEightDecimals) {
    struct Case {
        double size;
        bool open;
    };
    // At eight decimals 0.000000004 is 0.4 of the last place and rounds to zero, while 0.000000006
    // is 0.6 and rounds up to one. 1e300 guards against scaling into an integer type, where it
    // would not fit.
    const Case cases[] = {{0, false},          {0.000000004, false}, {-0.000000004, false},
                          {0.000000006, true}, {-0.5, true},         {1e300, true}};
    for (const Case& c : cases) EXPECT_EQ(is_open_size(c.size), c.open) << c.size;
}

TEST(BybitPositions, OpenSymbolsFollowTheSizesListedAndKeepTheOthers) {
    std::set<std::string> open{"A", "B"};
    // A is listed with size 0 and leaves the set, C is listed as a short of 0.5 and enters, and B
    // is not listed and so stays.
    track_open_positions(open, {{"A", 0, {}, {}, {}}, {"C", -0.5, {}, {}, {}}});
    EXPECT_EQ(open, (std::set<std::string>{"B", "C"}));
}

}  // namespace
}  // namespace tavro::adapters::bybit
