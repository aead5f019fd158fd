#include "adapters/okx/account_record.hpp"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/okx/okx_json.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::okx {
namespace {

AccountPush read_push(const std::string& text, std::optional<std::string_view> currency) {
    Frame frame(text);
    frame.require_opened();
    frame.data = frame.document.find_field_unordered("data").get_array();
    return read_account_push(frame.data, currency);
}

std::string push_of(const std::string& summaries) { return R"({"data":[)" + summaries + "]}"; }

// The code of the simdjson error that ended a reading; SUCCESS when none did.
simdjson::error_code error_of(const AccountPush& push) {
    if (!push.error) return simdjson::SUCCESS;
    try {
        std::rethrow_exception(push.error);
    } catch (const simdjson::simdjson_error& error) {
        return error.error();
    }
}

TEST(AccountRecord, TheWorkedExampleIsReadWhole) {
    const AccountPush push = read_push(test::read_fixture("okx", "account_push.json"), "USDT");
    EXPECT_TRUE(push.missing.empty());
    EXPECT_FALSE(push.error);
    ASSERT_EQ(push.summaries.size(), 1u);
    const AccountSummary& summary = push.summaries[0];
    ASSERT_EQ(summary.details.size(), 2u);
    const AccountDetail& usdt = summary.details[0];
    EXPECT_EQ(usdt.currency, "USDT");
    EXPECT_TRUE(usdt.of_instrument);
    EXPECT_EQ(usdt.equity, 100);
    EXPECT_EQ(usdt.unrealised, -5);
    EXPECT_EQ(usdt.wallet, 105);
    EXPECT_EQ(usdt.available, 80);
    const AccountDetail& btc = summary.details[1];
    EXPECT_EQ(btc.currency, "BTC");
    EXPECT_FALSE(btc.of_instrument);
    EXPECT_EQ(btc.wallet, 0.5);
    // Only the instrument's currency has its available balance read.
    EXPECT_FALSE(btc.available);
    EXPECT_EQ(summary.margin_ratio, 1250);
    EXPECT_EQ(summary.frozen_margin, 8.57);
    EXPECT_EQ(summary.adjusted_equity, 100.5);
    EXPECT_EQ(summary.free_margin, 40.25);
    EXPECT_EQ(summary.locked_margin, 60.25);
    EXPECT_TRUE(summary.complete);
}

TEST(AccountRecord, WithoutAnInstrumentNoAvailableBalanceIsRead) {
    const AccountPush push = read_push(
        push_of(R"({"details":[{"ccy":"usdt","eq":"","upl":"","availBal":"x"}]})"), std::nullopt);
    ASSERT_EQ(push.summaries.size(), 1u);
    const AccountSummary& summary = push.summaries[0];
    EXPECT_EQ(summary.details[0].equity, 0);
    EXPECT_FALSE(summary.details[0].available);
    EXPECT_TRUE(std::isnan(*summary.margin_ratio));
    EXPECT_EQ(summary.frozen_margin, 0);
    EXPECT_TRUE(summary.complete);
}

TEST(AccountRecord, AReadingEndsWhereAMemberIsMissingOrUnreadableKeepingWhatCameBefore) {
    struct Case {
        std::string text;
        std::string missing;
        simdjson::error_code error;
        // Summaries reached, details of the last, and whether the last detail has its equity.
        std::size_t summaries;
        std::size_t details;
        bool last_equity;
    };
    const std::string usdt = R"({"ccy":"USDT","eq":"1","upl":"0","availBal":"1"})";
    const Case cases[] = {
        {R"({"data":{}})", "details", simdjson::SUCCESS, 0, 0, false},
        {push_of(R"({"details":[)" + usdt + R"(],"imr":"1"},{"imr":"1"})"), "details",
         simdjson::SUCCESS, 1, 1, true},
        {push_of(R"({"details":[)" + usdt + R"(,{"ccy":"BTC","upl":"0"}]})"), "details::eq",
         simdjson::SUCCESS, 1, 2, false},
        {push_of(R"({"details":[{"ccy":"BTC","eq":"1"}]})"), "details::upl", simdjson::SUCCESS, 1,
         1, true},
        {push_of(R"({"details":[{"ccy":"USDT","eq":"1","upl":"0"}]})"), "details::availBal",
         simdjson::SUCCESS, 1, 1, true},
        {push_of(R"({"details":{}})"), "", simdjson::INCORRECT_TYPE, 1, 0, false},
        {push_of(R"({"details":[)" + usdt + R"(,{"ccy":"BTC","eq":"x","upl":"0"}]})"), "",
         simdjson::INCORRECT_TYPE, 1, 2, false},
        {push_of(R"({"details":[{"ccy":"BTC","eq":"1e308","upl":"-1e308"}]})"), "",
         simdjson::NUMBER_ERROR, 1, 1, true},
    };
    for (const Case& c : cases) {
        const AccountPush push = read_push(c.text, "USDT");
        EXPECT_EQ(push.missing, c.missing) << c.text;
        EXPECT_EQ(error_of(push), c.error) << c.text;
        ASSERT_EQ(push.summaries.size(), c.summaries) << c.text;
        if (c.summaries == 0) continue;
        const AccountSummary& last = push.summaries.back();
        EXPECT_EQ(last.complete, c.missing == "details" && c.error == simdjson::SUCCESS) << c.text;
        ASSERT_EQ(last.details.size(), c.details) << c.text;
        if (c.details > 0) {
            EXPECT_EQ(last.details.back().equity.has_value(), c.last_equity) << c.text;
        }
    }
}

}  // namespace
}  // namespace tavro::adapters::okx
