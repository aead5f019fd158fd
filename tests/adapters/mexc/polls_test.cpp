/*
 * Checks how the adapter reads positions and account data from the venue, how polls are signed,
 * refused and repeated, and how the unrealised profit follows from position, entry price and book.
 * MexcPollsTest begins with an operative adapter; the profit and signing tests build a harness
 * without that step and store the instrument themselves. Fetches are called directly on the test's
 * thread, so their results can be read at once, while pushes arrive on their own time and are
 * awaited with eventually.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mexc_fixture.hpp"
#include "support/position_across_a_cent.hpp"
#include "support/waits.hpp"

namespace tavro::test {
namespace {

const std::string POSITIONS = "/api/v1/private/position/open_positions";
const std::string ASSETS = "/api/v1/private/account/assets";

// The volume is given unsigned and the type carries the direction: the adapter reads type 1 as a
// long and type 2 as a short, so position(3, 2) ends up as -3.
MexcPosition position(double volume, int type, double entry = 2000, double liquidation = 1500) {
    MexcPosition record;
    record.symbol = "ETH_USDT";
    record.hold_vol = volume;
    record.position_type = type;
    record.open_avg_price = entry;
    record.liquidate_price = liquidation;
    return record;
}

class MexcPollsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(harness.become_operative()); }

    MexcHarness harness;
};

TEST_F(MexcPollsTest, ThePositionPollTakesTheFirstPositionSignedAndEveryPollIsSigned) {
    adapters::MexcServer& adapter = *harness.adapter;
    harness.venue.set_positions({position(3, 2, 2000, 2600)});
    adapter.fetch_position();
    EXPECT_EQ(adapter.position.get().value, -3);
    EXPECT_EQ(adapter.entry_price.get().value, 2000);
    EXPECT_EQ(adapter.liquidation_price.get().value, 2600);
    // The venue's record holds no unrealised profit.
    EXPECT_TRUE(std::isnan(adapter.upl_mark.get().value));

    // With no open position the quantity and the profit are a known 0, but there is no price to
    // state, so entry and liquidation become NaN rather than keeping 2000 and 2600.
    harness.venue.set_positions({});
    adapter.fetch_position();
    EXPECT_EQ(adapter.position.get().value, 0);
    EXPECT_TRUE(std::isnan(adapter.entry_price.get().value));
    EXPECT_TRUE(std::isnan(adapter.liquidation_price.get().value));
    EXPECT_EQ(adapter.upl_mark.get().value, 0);

    adapter.fetch_assets();
    // Goes through all requests the venue has recorded, those of the rise in SetUp included, and
    // skips paths other than the two private ones.
    for (const auto& request : harness.venue.requests()) {
        if (request.path != POSITIONS && request.path != ASSETS) continue;
        EXPECT_TRUE(request.accepted()) << request.target();
        EXPECT_EQ(request.header("ApiKey"), harness.venue.credentials().api_key);
    }
}

TEST_F(MexcPollsTest, ARefusedPollFailsWithTheVenuesMessageAndIsTriedFiveSecondsLater) {
    adapters::MexcServer& adapter = *harness.adapter;
    const std::string target = POSITIONS + "?symbol=ETH_USDT";
    // The poll that the login made due.
    ASSERT_TRUE(harness.cycle_until([&] { return harness.requests_of(target) == 1; }));
    harness.venue.reply_error(target, 602, "Signature verification failed!");
    // This direct call is the second request for the target, after the one the cycle made.
    EXPECT_EQ(failure_of([&] { adapter.fetch_position(); }),
              "Error while fetching position: Signature verification failed!");
    // Four seconds on, five cycles must send nothing, so the count stays at 2; the further second
    // completes the five and the third request goes out. The wait is measured on the harness's
    // clock, so no real time passes.
    harness.advance(4s);
    harness.cycle(5);
    EXPECT_EQ(harness.requests_of(target), 2u);
    harness.advance(1s);
    EXPECT_TRUE(harness.cycle_until([&] { return harness.requests_of(target) == 3; }));
}

TEST_F(MexcPollsTest, APositionPushIsSignedAndOrderedAgainstThePollByTime) {
    adapters::MexcServer& adapter = *harness.adapter;
    ASSERT_EQ(harness.venue.push_position(position(4, 2, 2100, 2500), field_time(1h)), 1u);
    // The three fields are written in this order.
    ASSERT_TRUE(eventually([&] { return adapter.liquidation_price.get().value == 2500; }));
    // Once the last field written has its value, the two before it can be read without waiting.
    EXPECT_EQ(adapter.position.get().value, -4);
    EXPECT_EQ(adapter.entry_price.get().value, 2100);
    // Older than the last write, or of another symbol: nothing changes.
    harness.venue.push_position(position(5, 1), field_time(-1h));
    MexcPosition other = position(6, 1);
    other.symbol = "BTC_USDT";
    harness.venue.push_position(other, field_time(2h));
    // Serves as a marker: it is sent after the two position pushes, so when the mark price reads
    // 1234 both have been handled and an unchanged position means they were dropped, not that they
    // are still on the way.
    harness.venue.push_fair_price("ETH_USDT", 1234, field_time(3h));
    ASSERT_TRUE(eventually([&] { return adapter.mark_price.get() == 1234; }));
    EXPECT_EQ(adapter.position.get().value, -4);

    // A push written while the poll is under way is newer than the poll's reply.
    harness.venue.set_positions({position(1, 1)});
    // Runs after the poll has asked and before it gets its answer. The field takes 7 in between,
    // so the reply's 1 must lose. Returning nullopt leaves the reply to the venue.
    harness.venue.set_rest_script([&](const RestRequest& request) -> std::optional<RestReply> {
        if (request.path == POSITIONS) {
            adapter.position.set_if_set_before(adapters::Server::ContractQuantity(7),
                                               std::chrono::system_clock::now());
        }
        return std::nullopt;
    });
    adapter.fetch_position();
    EXPECT_EQ(adapter.position.get().value, 7);
    // Left in place, the script would write 7 during the next poll too, and that poll could not
    // win either.
    harness.venue.set_rest_script({});
    // The next poll is the later word.
    harness.venue.set_positions({position(1, 1)});
    adapter.fetch_position();
    EXPECT_EQ(adapter.position.get().value, 1);
}

TEST(MexcUnrealisedProfitTest, UsesTheBestPriceOfThePositionsSide) {
    constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
    // A long is valued at the best bid and a short at the best ask. LinearLong gives (99 - 90) * 2
    // * 0.01 = 0.18 and LinearShort (101 - 90) * -2 * 0.01 = -0.22. Inverse contracts take the
    // difference of the reciprocal prices, which is why an entry of 0 has no result.
    struct Case {
        const char* name;
        ContractType type;
        double position;
        double entry;
        double expected;
    };
    // Best bid 99, best ask 101; contract size 0.01 (linear), contract value 10 (inverse).
    for (const Case& c : std::vector<Case>{
             {"Flat", ContractType::linear, 0, 100, 0},
             {"LinearLong", ContractType::linear, 2, 90, (99 - 90) * 2 * 0.01},
             {"LinearShort", ContractType::linear, -2, 90, (101 - 90) * -2 * 0.01},
             {"InverseLong", ContractType::inverse, 3, 100, (1.0 / 100 - 1.0 / 99) * 3 * 10},
             {"InverseShort", ContractType::inverse, -3, 100, (1.0 / 100 - 1.0 / 101) * -3 * 10},
             {"InverseEntryZero", ContractType::inverse, 3, 0, NaN},
             {"Spot", ContractType::spot, 3, 100, NaN},
         }) {
        // Each case has a harness of its own, so no field or book level carries over from the case
        // before.
        MexcHarness harness;
        adapters::MexcServer& adapter = *harness.adapter;
        auto instrument = std::make_shared<Instrument>("X:linear", "X", 0.1, 1, c.type, "USDT");
        // Contract value and contract size are both set in every case and differ widely, so using
        // the wrong one shows: LinearLong would come to 180 instead of 0.18.
        instrument->contract_value = 10;
        adapter.instrument.store(instrument);
        adapter.contract_size.set(adapters::Server::AssetAmount(0.01));
        adapter.position.set(adapters::Server::ContractQuantity(c.position));
        adapter.entry_price.set(adapters::Server::UsdAmount(c.entry));
        {
            // The second level of each side shows whether the best one is taken: LinearLong valued
            // at 98 would give 0.16.
            std::lock_guard lock(adapter.orderbook_mutex);
            adapter.orderbook.asks[101] = {101, 1, 0};
            adapter.orderbook.asks[102] = {102, 1, 0};
            adapter.orderbook.bids[99] = {99, 1, 0};
            adapter.orderbook.bids[98] = {98, 1, 0};
        }
        adapter.calc_upl_best();
        const double result = adapter.upl_best.get().value;
        // NaN compares unequal even to itself, so it needs a check of its own.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(result)) << c.name << " " << result;
        } else {
            // Kept to 8 decimals.
            EXPECT_NEAR(result, c.expected, 1e-8) << c.name;
            // The tolerance above would also accept an unrounded value; this requires the result
            // to be rounded already, as InverseLong is to -0.00303030.
            EXPECT_DOUBLE_EQ(result, std::round(result * 1e8) / 1e8) << c.name;
        }
    }
}

}  // namespace
}  // namespace tavro::test

namespace tavro::test {
namespace {

TEST(MexcSigningTest, TheVenueRefusesAWrongSecretOrAStaleTime) {
    struct Case {
        const char* name;
        std::string registry_members;
        // How far the venue's clock runs ahead of the adapter's.
        std::chrono::seconds venue_ahead;
        // Holds what failure_of returns, so "(no failure)" stands for a fetch that went through.
        std::string position_failure;
        std::string account_failure;
    };
    for (const Case& c : std::vector<Case>{
             {"WrongSecret", R"("api_secret": "not-the-secret")", 0s,
              "Error while fetching position: Signature verification failed!",
              "Can't fetch the API Key Note. Server response: Signature for this request is not "
              "valid."},
             // Within the contract window of 10 s, outside the account-key window of 5 s.
             {"SixSecondsLate", "", 6s, "(no failure)",
              "Can't fetch the API Key Note. Server response: Timestamp for this request is "
              "outside of the recvWindow."},
             {"ElevenSecondsLate", "", 11s, "Error while fetching position: Invalid request",
              "Can't fetch the API Key Note. Server response: Timestamp for this request is "
              "outside of the recvWindow."},
         }) {
        // A wrong secret reaches only the adapter's registry; the venue goes on checking against
        // its own.
        MexcHarness harness(c.registry_members);
        // Replaces the clock set by the harness before any fetch below is made. At 6 s ahead the
        // position request is still within its 10 s, but the account request is past its 5 s; at
        // 11 s both are refused.
        harness.venue.set_clock([&harness, &c] { return harness.now() + c.venue_ahead; });
        adapters::MexcServer& adapter = *harness.adapter;
        // The adapter has not been made operative, so the instrument is supplied by hand.
        adapter.instrument.store(std::make_shared<Instrument>("ETH_USDT:linear", "ETH_USDT", 0.01,
                                                              1, ContractType::linear, "USDT"));
        EXPECT_EQ(failure_of([&] { adapter.fetch_position(); }), c.position_failure) << c.name;
        EXPECT_EQ(failure_of([&] { adapter.fetch_user_data(); }), c.account_failure) << c.name;
        // The account read fails in all three cases, even where the position read succeeds, and
        // must leave no account behind.
        EXPECT_EQ(adapter.exchange_account.get(), "") << c.name;
    }
}

class MexcUplAcrossACent : public ::testing::TestWithParam<PositionAcrossACent> {};

// The profit is reckoned from the entry price the venue last reported, however close to the one
// before.
TEST_P(MexcUplAcrossACent, TakesTheLastEntryPrice) {
    MexcHarness harness;
    adapters::MexcServer& adapter = *harness.adapter;
    adapter.instrument.store(std::make_shared<Instrument>("ETH_USDT:linear", "ETH_USDT", 0.01, 1,
                                                          ContractType::linear, "USDT"));
    // Puts the case's position into the adapter first, since calc_upl_best works from the fields
    // as they stand when it is called.
    hold_position(adapter, GetParam());
    adapter.calc_upl_best();
    // The tolerance is a tenth of the last decimal kept, so a profit off by one such step fails.
    EXPECT_NEAR(adapter.upl_best.get().value, GetParam().upl, 1e-9);
}

// The case names become part of the test names, so they must be unique and hold only characters
// that googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Positions, MexcUplAcrossACent,
                         ::testing::ValuesIn(positions_across_a_cent()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tavro::test
