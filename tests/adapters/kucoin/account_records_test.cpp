/*
 * Feeds hand-written replies to the readers of the account polls and compares either the figures
 * they return or the message they fail with. failure_of turns a throwing reader into a string, so
 * that tables can list a failure next to its reply. Parameterised suites cover the shared envelope
 * of code and message, the margin figures and malformed values; plain tests cover what is
 * particular to a reader. Some gaps in a reply come back as NaN, an empty optional or a
 * placeholder text, whereas a number outside its allowed range fails the whole reply.
 */
#include "adapters/kucoin/account_records.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "adapters/kucoin/position_records.hpp"
#include "adapters/kucoin/venue_reply.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::kucoin {
namespace {

// The message a reader fails with, or "" when it reads the reply.
std::string failure_of(const std::function<void()>& read) {
    // Only tavro::exception becomes text; an exception of another type leaves this function and
    // fails the test by itself. A reader that threw an empty message would look like one that
    // succeeded.
    try {
        read();
    } catch (const tavro::exception& e) {
        return e.what();
    }
    return "";
}

// One reply that every reader in the test's table must refuse. The name ends up in the test's
// name, so it has to be unique within the suite and made of characters GoogleTest accepts there.
struct EnvelopeCase {
    const char* name;
    std::string reply;
    // Each poll's reader fails with this, or with its own text where it is "own".
    std::string failure;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// type. Without it a failure would show the raw bytes of the struct.
void PrintTo(const EnvelopeCase& c, std::ostream* out) { *out << c.name; }

class PollEnvelopeTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(PollEnvelopeTest, EveryPollFailsAlikeOnAReplyWithoutTheSuccessCode) {
    const EnvelopeCase& c = GetParam();
    // Each reader is paired with the text it falls back on. The balance and funding fee readers
    // share one. read_account_name could not join this table: it answers "{}" with a name instead
    // of failing. The lambdas hold c by reference, which is fine as they run within this test.
    const std::vector<std::pair<std::string, std::function<void()>>> readers = {
        {"Unknown error while fetching fee rates", [&] { read_fee_rates(c.reply); }},
        {"Unknown error while fetching account overview", [&] { read_account_overview(c.reply); }},
        {"Unknown error while fetching balance", [&] { read_balances(c.reply, "USDT"); }},
        {"Unknown error while fetching leverage", [&] { read_leverage(c.reply); }},
        {"Unknown error while fetching fundings history", [&] { read_funding_rates(c.reply); }},
        {"Unknown error while fetching balance", [&] { read_funding_fee(c.reply); }},
        {"Unknown error while fetching position", [&] { read_positions(c.reply, "XBTUSDTM"); }}};
    for (const auto& [own, read] : readers) {
        // For a code of 400100 without a message, the leverage reader must say "Unknown error
        // while fetching leverage"; with a message in the reply, all of them must repeat that
        // message. The reader's own text is streamed to tell which one failed.
        EXPECT_EQ(failure_of(read), c.failure == "own" ? own : c.failure) << own;
    }
}

// An empty object is reported as a transport failure, while an object that has fields but no code
// is a format error. The success code counts only as a string: the number 200000 is refused like
// an error code, and having no message it gives the reader's own text.
INSTANTIATE_TEST_SUITE_P(
    Replies, PollEnvelopeTest,
    ::testing::Values(
        EnvelopeCase{"FailedRequest", "{}", "transport failure"},
        EnvelopeCase{"ObjectWithoutCode", R"({"data":{}})", "Wrong server response format"},
        EnvelopeCase{"NotAnObject", "[1,2]", "Wrong server response format"},
        EnvelopeCase{"Garbage", "<html>500 Internal Server Error</html>",
                     "The reply is not JSON: The JSON document has an improper structure: missing "
                     "or superfluous commas, braces, missing keys, etc."},
        EnvelopeCase{"ErrorCodeWithMessage", R"({"code":"400003","msg":"KC-API-KEY not exists."})",
                     "KC-API-KEY not exists."},
        EnvelopeCase{"ErrorCodeWithoutMessage", R"({"code":"400100"})", "own"},
        EnvelopeCase{"SuccessCodeAsANumber", R"({"code":200000,"data":{}})", "own"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RefusedReplyTest, KeepsTheCodeAsWritten) {
    try {
        // The constructor itself throws, and the msg of the reply wins over the fallback passed as
        // second argument.
        Reply(R"({"code":"400100","msg":"Leverage too high"})", "own");
        // Reached only when nothing was thrown; without it an accepted reply would pass the test
        // unnoticed.
        FAIL();
    } catch (const RefusedReply& refusal) {
        EXPECT_EQ(refusal.code, "400100");
        EXPECT_STREQ(refusal.what(), "Leverage too high");
    }
}

TEST(AccountNameTest, TakesTheSubNameOrErr) {
    EXPECT_EQ(read_account_name(R"({"code":"200000","data":{"subName":"robot-1"}})"), "robot-1");
    EXPECT_EQ(read_account_name(R"({"code":"200000","data":{"subName":""}})"), "err");
    // A name of the wrong type is treated like an empty one and does not fail the reply.
    EXPECT_EQ(read_account_name(R"({"code":"200000","data":{"subName":7}})"), "err");
    // A request that brought no response leaves the name unknown rather than failing.
    EXPECT_EQ(read_account_name("{}"), "err");
    // A refused request does still throw, with the same choice between msg and fallback as in the
    // other readers.
    EXPECT_EQ(failure_of([] { read_account_name(R"({"code":"400003"})"); }),
              "Unknown error while fetching user data");
    EXPECT_EQ(failure_of([] { read_account_name(R"({"code":"400003","msg":"No key"})"); }),
              "No key");
}

TEST(FeeRatesTest, ArePercentOfTheLastElement) {
    // The reply holds fractions and the reader returns percent: 0.0002 becomes 0.02 and 0.0006
    // becomes 0.06. The comparison leaves room for the rounding of that step.
    const FeeRates rates = read_fee_rates(
        R"({"code":"200000","data":{"list":[{"makerFeeRate":"0.0002","takerFeeRate":"0.0006"}]}})");
    EXPECT_DOUBLE_EQ(rates.maker, 0.02);
    EXPECT_DOUBLE_EQ(rates.taker, 0.06);
    // A success with an empty list gives NaN rather than zero, which would read as trading free of
    // fees.
    const FeeRates none = read_fee_rates(R"({"code":"200000","data":{"list":[]}})");
    EXPECT_TRUE(std::isnan(none.maker) && std::isnan(none.taker));
}

// The data object of a reply and the figures expected from it, where NaN stands for a figure that
// cannot be known.
struct OverviewCase {
    const char* name;
    std::string data;
    double margin_ratio;
    double margin_health;
    double adjusted_equity;
    double free_margin;
    double locked_margin;
};

void PrintTo(const OverviewCase& c, std::ostream* out) { *out << c.name; }

class AccountOverviewTest : public ::testing::TestWithParam<OverviewCase> {};

// NaN is unequal even to itself, so EXPECT_DOUBLE_EQ would fail where both sides are NaN; that
// case needs a check of its own.
void expect_same(double actual, double expected) {
    if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(actual)) << actual;
    } else {
        EXPECT_DOUBLE_EQ(actual, expected);
    }
}

TEST_P(AccountOverviewTest, ReadsTheMarginFigures) {
    const OverviewCase& c = GetParam();
    // The case's data is spliced in as it stands, so it must be a complete JSON value; the last
    // brace closes the envelope.
    const AccountOverview overview =
        read_account_overview(R"({"code":"200000","data":)" + c.data + "}");
    expect_same(overview.margin_ratio, c.margin_ratio);
    expect_same(overview.margin_health, c.margin_health);
    expect_same(overview.adjusted_equity, c.adjusted_equity);
    expect_same(overview.free_margin, c.free_margin);
    expect_same(overview.locked_margin, c.locked_margin);
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// In the first row the ratio is 500 / 100 in percent, 500; the health is 1 - 0.2 in percent, 80;
// the locked margin is 700 - 500 = 200. With mm at zero there is nothing to divide by, so the
// ratio is NaN while the free margin is still read. An unquoted 500 counts as no figure. In the
// last row the locked margin is -20 - (-50) = 30.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, AccountOverviewTest,
    ::testing::Values(
        OverviewCase{
            "AllFigures",
            R"({"availableMargin":"500","mm":"100","riskRatio":"0.2","adjustedEquity":"700"})", 500,
            80, 700, 500, 200},
        OverviewCase{"MaintenanceMarginZero", R"({"availableMargin":"500","mm":"0"})", NaN, NaN,
                     NaN, 500, NaN},
        OverviewCase{"AvailableMarginNotAString", R"({"availableMargin":500,"mm":"100"})", NaN, NaN,
                     NaN, NaN, NaN},
        OverviewCase{"NoFigures", "{}", NaN, NaN, NaN, NaN, NaN},
        // An account under water: its figures are signed.
        OverviewCase{"NegativeEquityAndMargin",
                     R"({"availableMargin":"-50","mm":"100","adjustedEquity":"-20"})", -50, NaN,
                     -20, -50, 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BalancesTest, NamesCurrenciesInCapitalsAndPicksTheInstruments) {
    const Balances balances = read_balances(
        R"({"code":"200000","data":{"accounts":[{"currencies":[
            {"currency":"usdt","balance":"120.5","equity":"130"},
            {"currency":"XBT","balance":"0.1","equity":"0.2"}]}]}})",
        "USDT");
    // Comparing whole maps also catches a currency that should not be there. The reply's "usdt"
    // has to appear as "USDT".
    EXPECT_EQ(balances.wallets, (std::map<std::string, double>{{"USDT", 120.5}, {"XBT", 0.1}}));
    EXPECT_EQ(balances.equity_marks, (std::map<std::string, double>{{"USDT", 130}, {"XBT", 0.2}}));
    // The single figures repeat the entry of the currency passed in, which is found although the
    // reply writes it in small letters.
    EXPECT_EQ(balances.wallet, 120.5);
    EXPECT_EQ(balances.equity_mark, 130);
}

TEST(BalancesTest, APartlyReadableWalletFailsWhole) {
    // The USDT entry is sound and comes first, yet the unreadable XBT balance must fail the call,
    // so that a caller never takes half a wallet for a whole one. The wording of the message is
    // left open.
    EXPECT_NE(failure_of([] {
                  read_balances(R"({"code":"200000","data":{"accounts":[{"currencies":[
                      {"currency":"USDT","balance":"120.5","equity":"130"},
                      {"currency":"XBT","balance":"lots","equity":"0.2"}]}]}})",
                                "USDT");
              }),
              "");
}

TEST(LeverageTest, IsTheOnlyElementsLeverage) {
    EXPECT_DOUBLE_EQ(read_leverage(R"({"code":"200000","data":[{"leverage":"5"}]})"), 5);
    // With two elements neither is picked, though both are readable, and the result is NaN just as
    // for an empty list.
    EXPECT_TRUE(std::isnan(
        read_leverage(R"({"code":"200000","data":[{"leverage":"5"},{"leverage":"7"}]})")));
    EXPECT_TRUE(std::isnan(read_leverage(R"({"code":"200000","data":[]})")));
}

// The list holds open positions only: one without the instrument shows the account flat there,
// as the venue's position push of a closed position does.
TEST(PositionsTest, CountsEverySymbolAndTakesTheInstrumentsLast) {
    const PositionReading others =
        read_positions(
            R"({"code":"200000","data":[{"symbol":"ETHUSDTM","size":"3","entryPrice":"1","liquidationPrice":"1","unrealizedPnL":"1"},
                                    {"symbol":"SOLUSDTM","size":"1","entryPrice":"1","liquidationPrice":"1","unrealizedPnL":"1"}]})",
            "XBTUSDTM")
            .value();
    // The count covers both foreign symbols, while the figures stay at zero because neither is
    // XBTUSDTM.
    EXPECT_EQ(others.count, 2);
    EXPECT_EQ(others.size, 0);
    EXPECT_EQ(others.entry_price, 0);
    EXPECT_EQ(others.liquidation_price, 0);
    EXPECT_EQ(others.unrealised_profit, 0);
    // A success without a list tells nothing.
    EXPECT_FALSE(read_positions(R"({"code":"200000"})", "XBTUSDTM").has_value());
    // An object in place of the list is no list either, so the result is empty and not a flat
    // position.
    EXPECT_FALSE(read_positions(R"({"code":"200000","data":{}})", "XBTUSDTM").has_value());

    const PositionReading own =
        read_positions(
            R"({"code":"200000","data":[{"symbol":"XBTUSDTM","size":"1","entryPrice":"1","liquidationPrice":"1","unrealizedPnL":"1"},
                                    {"symbol":"XBTUSDTM","size":"-2","entryPrice":"100","liquidationPrice":"150","unrealizedPnL":"-0.5"}]})",
            "XBTUSDTM")
            .value();
    // Both entries count although they share a symbol, but the figures come whole from the last
    // one: the size is -2, not the sum of 1 and -2. The signs of size and profit are kept.
    EXPECT_EQ(own.count, 2);
    EXPECT_EQ(own.size, -2);
    EXPECT_EQ(own.entry_price, 100);
    EXPECT_EQ(own.liquidation_price, 150);
    EXPECT_EQ(own.unrealised_profit, -0.5);
}

// Carries its own reader, since the expected message depends on the field that the reader rejects.
// The reader's result is dropped; only the failure matters.
struct MalformedValueCase {
    const char* name;
    std::function<void(const std::string&)> read;
    std::string reply;
    std::string failure;
};

void PrintTo(const MalformedValueCase& c, std::ostream* out) { *out << c.name; }

class MalformedValueTest : public ::testing::TestWithParam<MalformedValueCase> {};

TEST_P(MalformedValueTest, FailsTheReply) {
    const MalformedValueCase& c = GetParam();
    // The full message is compared, so a reply refused over some other field does not pass, and
    // neither does an accepted one, which yields an empty string.
    EXPECT_EQ(failure_of([&] { c.read(c.reply); }), c.failure);
}

// The last event time the funding poll can search the ledger ten minutes past.
constexpr std::int64_t LAST_FUNDING_TIME = 9223372036854 - 600000;

// What a figure worked out of the reply that leaves the range of a double fails with.
const std::string OUT_OF_RANGE = "Problem while parsing a number";

// In the locked margin row both inputs are readable; their difference, 1e308 - (-1e308) = 2e308,
// is what exceeds the largest double, about 1.8e308. Leverage is refused at zero as well as below
// it. The size of -1 in the liquidation price row is acceptable, so the message has to name the
// price.
INSTANTIATE_TEST_SUITE_P(
    Replies, MalformedValueTest,
    ::testing::Values(
        MalformedValueCase{"FundingTimeWithoutRoomForTheFeeWindow",
                           [](const std::string& reply) { read_funding_rates(reply); },
                           R"({"code":"200000","data":{"list":[{"ts":)" +
                               std::to_string(LAST_FUNDING_TIME + 1) + R"(,"fundingRate":"0"}]}})",
                           "Field <ts> is out of range"},
        MalformedValueCase{"LockedMarginBeyondADouble",
                           [](const std::string& reply) { read_account_overview(reply); },
                           R"({"code":"200000","data":{"availableMargin":"-1e308",)"
                           R"("adjustedEquity":"1e308"}})",
                           OUT_OF_RANGE},
        MalformedValueCase{"NegativeLeverage",
                           [](const std::string& reply) { read_leverage(reply); },
                           R"({"code":"200000","data":[{"leverage":"-3"}]})",
                           "Field <leverage> holds no valid number: \"-3\""},
        MalformedValueCase{"ZeroLeverage", [](const std::string& reply) { read_leverage(reply); },
                           R"({"code":"200000","data":[{"leverage":"0"}]})",
                           "Field <leverage> holds no valid number: \"0\""},
        MalformedValueCase{
            "NegativeEntryPrice",
            [](const std::string& reply) { read_positions(reply, "XBTUSDTM"); },
            R"({"code":"200000","data":[{"symbol":"XBTUSDTM","size":"1","entryPrice":"-5",)"
            R"("liquidationPrice":"1","unrealizedPnL":"0"}]})",
            "Field <entryPrice> holds no valid number: \"-5\""},
        MalformedValueCase{
            "NegativeLiquidationPrice",
            [](const std::string& reply) { read_positions(reply, "XBTUSDTM"); },
            R"({"code":"200000","data":[{"symbol":"XBTUSDTM","size":"-1","entryPrice":"5",)"
            R"("liquidationPrice":"-1","unrealizedPnL":"0"}]})",
            "Field <liquidationPrice> holds no valid number: \"-1\""},
        // The direction says which way the fee went; a negative amount would turn it.
        MalformedValueCase{
            "NegativeLedgerAmount", [](const std::string& reply) { read_funding_fee(reply); },
            R"({"code":"200000","data":{"items":[{"amount":"-0.5","direction":"OUT"}]}})",
            "Field <amount> holds no valid number: \"-0.5\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FundingRecordsTest, TakesTheLastTimeThatLeavesRoomForTheFeeWindow) {
    // Counterpart of the malformed case one millisecond later: together they fix the limit
    // exactly.
    const auto rates =
        read_funding_rates(R"({"code":"200000","data":{"list":[{"ts":)" +
                           std::to_string(LAST_FUNDING_TIME) + R"(,"fundingRate":"-0.0001"}]}})");
    // Stops the test here if the list is empty, before rates[0] would read past its end.
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].milliseconds, static_cast<std::uint64_t>(LAST_FUNDING_TIME));
    // A negative rate is valid and keeps its sign: -0.0001 becomes -0.01 percent.
    EXPECT_DOUBLE_EQ(rates[0].rate, -0.01);
}

TEST(FundingRecordsTest, ReadsRatesInPercentAndTheFeesDirection) {
    const auto rates = read_funding_rates(
        R"({"code":"200000","data":{"list":[{"ts":1700000000000,"fundingRate":"0.0001"}]}})");
    ASSERT_EQ(rates.size(), 1u);
    EXPECT_EQ(rates[0].milliseconds, 1700000000000u);
    EXPECT_DOUBLE_EQ(rates[0].rate, 0.01);
    // The amount carries no sign of its own; the direction supplies it, so 0.5 going OUT is -0.5
    // and the same amount going IN is 0.5.
    EXPECT_EQ(read_funding_fee(
                  R"({"code":"200000","data":{"items":[{"amount":"0.5","direction":"OUT"}]}})"),
              -0.5);
    EXPECT_EQ(read_funding_fee(
                  R"({"code":"200000","data":{"items":[{"amount":"0.5","direction":"IN"}]}})"),
              0.5);
    // An empty ledger gives no value, which a caller can tell from a fee of zero.
    EXPECT_EQ(read_funding_fee(R"({"code":"200000","data":{"items":[]}})"), std::nullopt);
    // The same digits in quotes are refused: ts has to be a JSON number, while the rate beside it
    // is read from a string.
    EXPECT_NE(
        failure_of([] {
            read_funding_rates(
                R"({"code":"200000","data":{"list":[{"ts":"1700000000000","fundingRate":"0.0001"}]}})");
        }),
        "");
}

}  // namespace
}  // namespace tavro::adapters::kucoin
