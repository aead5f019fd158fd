#include "adapters/okx/ws_requests.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/instrument.hpp"

namespace tavro::adapters::okx {
namespace {

Instrument swap() {
    Instrument instrument("ETH-USD-SWAP:INVERSE", "ETH-USD-SWAP", 0.01, 1, ContractType::inverse,
                          "ETH");
    instrument.instrument_family = "ETH-USD";
    return instrument;
}

TEST(OkxRequests, LoginListsItsMembersInKeyOrder) {
    EXPECT_EQ(login_request("key", "phrase", "c2lnbg==", 1700000000),
              R"({"args":[{"apiKey":"key","passphrase":"phrase","sign":"c2lnbg==",)"
              R"("timestamp":"1700000000"}],"op":"login"})");
}

TEST(OkxRequests, LoginWithCredentialsThatAreNotUtf8Fails) {
    EXPECT_THROW(login_request("\xff", "", "", 1), nlohmann::json::type_error);
}

TEST(OkxRequests, PublicChannelsOfAContractAddTheDerivativeChannels) {
    EXPECT_EQ(public_channels_request("subscribe", swap(), "bbo-tbt", true),
              R"({"args":[{"channel":"price-limit","instId":"ETH-USD-SWAP"},)"
              R"({"channel":"tickers","instId":"ETH-USD-SWAP"},)"
              R"({"channel":"trades","instId":"ETH-USD-SWAP"},)"
              R"({"channel":"bbo-tbt","instId":"ETH-USD-SWAP"},)"
              R"({"channel":"mark-price","instId":"ETH-USD-SWAP"},)"
              R"({"channel":"funding-rate","instId":"ETH-USD-SWAP"},)"
              R"({"channel":"index-tickers","instId":"ETH-USD"}],"op":"subscribe"})");
}

TEST(OkxRequests, PublicChannelsOfASpotPairAreTheFirstFour) {
    EXPECT_EQ(public_channels_request("unsubscribe", swap(), "books5", false),
              R"({"args":[{"channel":"price-limit","instId":"ETH-USD-SWAP"},)"
              R"({"channel":"tickers","instId":"ETH-USD-SWAP"},)"
              R"({"channel":"trades","instId":"ETH-USD-SWAP"},)"
              R"({"channel":"books5","instId":"ETH-USD-SWAP"}],"op":"unsubscribe"})");
}

TEST(OkxRequests, PrivateChannelsFollowTheOrdersOfEveryInstrument) {
    EXPECT_EQ(private_channels_request("subscribe"),
              R"({"args":[{"channel":"account"},{"channel":"positions","instType":"ANY"},)"
              R"({"channel":"orders","instType":"ANY"}],"op":"subscribe"})");
    EXPECT_EQ(private_channels_request("unsubscribe"),
              R"({"args":[{"channel":"account"},{"channel":"positions","instType":"ANY"},)"
              R"({"channel":"orders","instType":"ANY"}],"op":"unsubscribe"})");
}

}  // namespace
}  // namespace tavro::adapters::okx
