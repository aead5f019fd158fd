#include "adapters/bybit/account_records.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "foundation/exception.hpp"
#include "support/fixture_reader.hpp"

namespace tavro::adapters::bybit {
namespace {

std::string result_of(const std::string& members) {
    return R"({"retCode":0,"retMsg":"","result":{)" + members + "}}";
}

// The message of the error `read` throws; empty when it throws none.
template <typename Read>
std::string failure_of(Read read) {
    try {
        read();
    } catch (const tavro::exception& e) {
        return e.what();
    }
    return "";
}

TEST(BybitAccountName, TheDocumentedReplyGivesItsNote) {
    EXPECT_EQ(read_account_name(test::read_fixture("bybit", "query_api.json")), "XXXXXX");
}

TEST(BybitAccountName, FallsBackFromTheNoteToTheKeyToTheUserId) {
    struct Case {
        const char* members;
        const char* name;
    };
    const Case cases[] = {
        {R"("note":"","apiKey":"key-1","userID":1)", "key-1"},
        {R"("note":5,"apiKey":"","userID":123)", "123"},
        {R"("userID":-7)", "-7"},
        // Written as the venue sent it, not cut to 32 bits.
        {R"("userID":4294967296)", "4294967296"},
        {R"("userID":18446744073709551615)", "18446744073709551615"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_account_name(result_of(c.members)), c.name);
}

TEST(BybitAccountName, WithoutAUsableNameFails) {
    for (const std::string& reply :
         {result_of(R"("note":"","apiKey":"","userID":12.0)"), result_of(R"("userID":"123")"),
          std::string(R"({"retCode":0,"retMsg":""})")}) {
        EXPECT_EQ(failure_of([&] { read_account_name(reply); }),
                  "There is no account name in packet from exchange")
            << reply;
    }
}

TEST(BybitWallet, TheDocumentedReplyFillsTheMapsAndTheInstrumentsCurrency) {
    const std::string reply = test::read_fixture("bybit", "wallet_balance.json");
    const WalletReading wallet = read_wallet(reply, std::string("USDT"));
    EXPECT_TRUE(wallet.unified);
    EXPECT_EQ(wallet.available, 3.00326056);
    EXPECT_EQ(wallet.wallets,
              (std::map<std::string, double>{{"BTC", 0.0001}, {"USDT", 1532.64195341}}));
    EXPECT_EQ(wallet.equity_marks,
              (std::map<std::string, double>{{"BTC", 0.00011262}, {"USDT", 1520.44195341}}));
    EXPECT_EQ(wallet.wallet, 1532.64195341);
    EXPECT_EQ(wallet.equity_mark, 1520.44195341);

    // Without an instrument, or with a currency written otherwise, only the maps are filled.
    for (const auto& currency :
         {std::optional<std::string>(), std::optional<std::string>("usdt")}) {
        const WalletReading without = read_wallet(reply, currency);
        EXPECT_EQ(without.wallets.size(), 2u);
        EXPECT_FALSE(without.wallet.has_value());
        EXPECT_FALSE(without.equity_mark.has_value());
    }
}

std::string account(const std::string& type, const std::string& available,
                    const std::string& coins) {
    return R"({"accountType":")" + type + R"(","totalAvailableBalance":")" + available +
           R"(","coin":[)" + coins + "]}";
}

std::string wallet_reply(const std::string& accounts) {
    return result_of(R"("list":[)" + accounts + "]");
}

TEST(BybitWallet, CoinsWithoutATextCoinOrBalanceAndEmptyEquitiesAreLeftOut) {
    const WalletReading wallet =
        read_wallet(wallet_reply(account("UNIFIED", "",
                                         R"({"coin":"ETH","walletBalance":"2","equity":""},)"
                                         R"({"coin":7,"walletBalance":"3","equity":"3"},)"
                                         R"({"coin":"SOL","walletBalance":4,"equity":"4"},)"
                                         R"({"coin":"USDT","walletBalance":"-1.5"})")),
                    std::string("USDT"));
    EXPECT_FALSE(wallet.available.has_value());
    EXPECT_EQ(wallet.wallets, (std::map<std::string, double>{{"ETH", 2}, {"USDT", -1.5}}));
    EXPECT_TRUE(wallet.equity_marks.empty());
    EXPECT_EQ(wallet.wallet, -1.5);
    EXPECT_FALSE(wallet.equity_mark.has_value());
}

TEST(BybitWallet, OnlyUnifiedAccountsCountAndTheLastOneFillsTheMaps) {
    const WalletReading none = read_wallet(
        wallet_reply(account("CONTRACT", "9", R"({"coin":"USDT","walletBalance":"9"})")),
        std::string("USDT"));
    EXPECT_FALSE(none.unified);
    EXPECT_TRUE(none.wallets.empty());
    EXPECT_FALSE(none.available.has_value());

    const WalletReading two = read_wallet(
        wallet_reply(account("UNIFIED", "1", R"({"coin":"USDT","walletBalance":"10"})") + "," +
                     account("CONTRACT", "9", R"({"coin":"USDT","walletBalance":"9"})") + "," +
                     account("UNIFIED", "", R"({"coin":"BTC","walletBalance":"2"})")),
        std::string("USDT"));
    EXPECT_TRUE(two.unified);
    EXPECT_EQ(two.available, 1);
    EXPECT_EQ(two.wallets, (std::map<std::string, double>{{"BTC", 2}}));
    EXPECT_EQ(two.wallet, 10);
}

TEST(BybitWallet, ANumberThatCannotBeReadFailsTheWholeReply) {
    struct Case {
        std::string reply;
        const char* message;
    };
    const Case cases[] = {
        {wallet_reply(account("UNIFIED", "1",
                              R"({"coin":"BTC","walletBalance":"1"},)"
                              R"({"coin":"USDT","walletBalance":""})")),
         R"(Field <walletBalance> holds no valid number: "")"},
        {wallet_reply(
             account("UNIFIED", "1", R"({"coin":"USDT","walletBalance":"1","equity":"1e400"})")),
         R"(Field <equity> holds no valid number: "1e400")"},
        {wallet_reply(account("UNIFIED", " 1", "")),
         R"(Field <totalAvailableBalance> holds no valid number: " 1")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failure_of([&] { read_wallet(c.reply, std::string("USDT")); }), c.message);
    }
}

}  // namespace
}  // namespace tavro::adapters::bybit
