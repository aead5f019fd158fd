#include "adapters/kucoin/signing.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace tavro::adapters::kucoin {
namespace {

const ApiCredentials CREDENTIALS{"kucoin-test-key", "kucoin-test-secret", "kucoin-pass"};
const std::string TIMESTAMP = "1700000000123";
// Each computed once with:
// printf '%s' "<text>" | openssl dgst -sha256 -hmac "<secret>" -binary | base64
const std::string PASSPHRASE_SIGNED = "JbpSTgYgoN0t8Tkl4AOqi3+3AbEfOlbtwmaF515vtXQ=";

struct SignCase {
    const char* name;
    std::string method;
    std::string path;
    http::Parameters parameters;
    std::string body;
    // What the request sends after its path, and so what it signs.
    std::string sent;
    std::string expected;
};

void PrintTo(const SignCase& c, std::ostream* out) { *out << c.name; }

class RestSignatureTest : public ::testing::TestWithParam<SignCase> {};

TEST_P(RestSignatureTest, SignsWhatTheRequestSendsAsOpensslDoes) {
    const SignCase& c = GetParam();
    const std::string sent = c.method == "GET" ? http::query_text(c.parameters) : c.body;
    EXPECT_EQ(sent, c.sent);
    const http::Headers headers =
        signing_headers(CREDENTIALS, TIMESTAMP, prehash(TIMESTAMP, c.method, c.path, sent));
    const http::Headers expected{{"KC-API-KEY", "kucoin-test-key"},
                                 {"KC-API-KEY-VERSION", "3"},
                                 {"KC-API-PASSPHRASE", PASSPHRASE_SIGNED},
                                 {"KC-API-SIGN", c.expected},
                                 {"KC-API-TIMESTAMP", TIMESTAMP}};
    EXPECT_EQ(headers, expected);
}

INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, RestSignatureTest,
    ::testing::Values(
        SignCase{"GetWithParametersGivenOutOfOrder",
                 "GET",
                 "/api/ua/v2/unified/order/open-list",
                 {{"tradeType", "FUTURES"}, {"symbol", "XBTUSDTM"}, {"pageSize", "20"}},
                 "",
                 "?pageSize=20&symbol=XBTUSDTM&tradeType=FUTURES",
                 "uF4sh1STeBc58x5pyLNfdZf2bXqau8k6x/QTl9vfjyY="},
        SignCase{"GetWithoutParametersHasNoQuestionMark",
                 "GET",
                 "/api/ua/v2/user/api-key",
                 {},
                 "",
                 "",
                 "dsLQzdJjgbP97kLBAdR4m4FJ88pfEARNJuUYT/IIo3k="},
        SignCase{"PostSignsTheBodyAsSent",
                 "POST",
                 "/api/ua/v2/unified/account/modify-leverage",
                 {},
                 R"({"leverage":10.0,"symbol":"XBTUSDTM"})",
                 R"({"leverage":10.0,"symbol":"XBTUSDTM"})",
                 "Bme+1KrD7PB+wrMR2Rm7QshzU8IIi3awddbqw5vKFmY="},
        SignCase{"OneByteOfTheBodyChangesTheSignature",
                 "POST",
                 "/api/ua/v2/unified/account/modify-leverage",
                 {},
                 R"({"leverage":11.0,"symbol":"XBTUSDTM"})",
                 R"({"leverage":11.0,"symbol":"XBTUSDTM"})",
                 "2B1wek9pX7PhnpMRg7q5LjTjqkbsLmq44y0PRepT2+M="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RestSignatureTest, MissingCredentialsStillSignWithTheEmptySecret) {
    const http::Headers headers = signing_headers({}, TIMESTAMP, "");
    ASSERT_EQ(headers.size(), 5u);
    EXPECT_EQ(headers[0].second, "");
    // HMAC-SHA256 of the empty text under the empty key.
    EXPECT_EQ(headers[2].second, "thNnmggU2ex3L5XXeMNfxf8Wl8STcVZTxscSFEKSxa0=");
}

TEST(TimestampTest, IsWholeMillisecondsTruncated) {
    const auto time = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(1'700'000'000) + std::chrono::nanoseconds(123'456'789)));
    EXPECT_EQ(timestamp_text(time), TIMESTAMP);
}

TEST(LoginFrameTest, PrivateHasSixMembersAndTradingFiveWithoutId) {
    const std::string signature = "Z9JRkCsFQa9/OZ/sOthtQs4vjVuR14Acs7xMjOmYleY=";
    EXPECT_EQ(login_frame(CREDENTIALS, TIMESTAMP, LoginConnection::private_push),
              R"({"id":"private-channel-auth","kc-api-key":"kucoin-test-key",)"
              R"("kc-api-passphrase":")" +
                  PASSPHRASE_SIGNED + R"(","kc-api-sign":")" + signature +
                  R"(","kc-api-timestamp":"1700000000123","op":"auth"})");
    EXPECT_EQ(login_frame(CREDENTIALS, TIMESTAMP, LoginConnection::trading),
              R"({"kc-api-key":"kucoin-test-key","kc-api-passphrase":")" + PASSPHRASE_SIGNED +
                  R"(","kc-api-sign":")" + signature +
                  R"(","kc-api-timestamp":"1700000000123","op":"auth"})");
}

TEST(LoginFrameTest, WithoutPassphraseSignsTheEmptyText) {
    const auto frame = nlohmann::json::parse(
        login_frame({"k", "kucoin-test-secret", ""}, TIMESTAMP, LoginConnection::trading));
    EXPECT_EQ(frame["kc-api-passphrase"], "5YIBdE/pNBSW9QG2Og3Dt07cz52ZXRstoCIZQCggwCw=");
}

}  // namespace
}  // namespace tavro::adapters::kucoin
