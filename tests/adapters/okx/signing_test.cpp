#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "adapters/okx/okx_server.hpp"

namespace tavro::test {
namespace {

using adapters::OkxServer;
using namespace std::chrono_literals;

const std::string SECRET = "22582BD0CFF14C41EDBF1AB98506286D";

struct SignCase {
    std::string name;
    std::string secret;
    std::string timestamp;
    std::string method;
    std::string path;
    std::string body;
    // Computed once with: printf '%s' "<prehash>" | openssl dgst -sha256 -hmac "<secret>"
    // -binary | base64
    std::string expected;
};

class SignatureTest : public ::testing::TestWithParam<SignCase> {};

TEST_P(SignatureTest, MatchesTheOpensslHmacOfThePrehash) {
    const SignCase& c = GetParam();
    const std::string signature =
        OkxServer::get_sign(c.secret, c.timestamp, c.method, c.path, c.body);
    EXPECT_EQ(signature, c.expected);
    EXPECT_EQ(signature.size(), 44u);
}

INSTANTIATE_TEST_SUITE_P(
    KnownAnswers, SignatureTest,
    ::testing::Values(SignCase{"GetWithQuery", SECRET, "2020-12-08T09:08:57.715Z", "GET",
                               "/api/v5/account/balance", "?ccy=BTC",
                               "HiZhvSfMtWJA3uUIVXV3a/bSXNPCWvYFXoGCVS8V4zY="},
                      SignCase{"PostWithBody", SECRET, "2024-01-02T03:04:05.007Z", "POST",
                               "/api/v5/account/set-leverage",
                               R"({"instId":"ETH-USD-SWAP","lever":"5","mgnMode":"cross"})",
                               "3O2BXtF+Cn9OAlgjghVP2L4FpZ4HgEFhGS265+NcByE="},
                      SignCase{"EmptySecret", "", "2024-01-02T03:04:05.007Z", "GET",
                               "/api/v5/public/time", "",
                               "FDQmwBEAVZbeKnsRCiCdiOj0o2GkNkbObjEeTWwTcGU="}),
    [](const auto& info) { return info.param.name; });

TEST(SignatureTest, LoginFormWritesTheSecondsAsDecimalText) {
    EXPECT_EQ(
        OkxServer::get_sign(SECRET, std::int64_t{1538054050}, "GET", "/users/self/verify", ""),
        "+LdIr8lkkvhr5hoA3g9TMC0+uQJ849ftAcocA/ouu4M=");
    EXPECT_EQ(OkxServer::get_sign(SECRET, std::int64_t{-5}, "GET", "/p", ""),
              OkxServer::get_sign(SECRET, std::string("-5"), "GET", "/p", ""));
}

struct TimestampCase {
    std::string name;
    std::chrono::milliseconds since_epoch;
    std::string expected;
};

class RestTimestampTest : public ::testing::TestWithParam<TimestampCase> {};

TEST_P(RestTimestampTest, IsIsoUtcWithThreeDigitMilliseconds) {
    const TimestampCase& c = GetParam();
    const std::string text =
        OkxServer::rest_timestamp(std::chrono::system_clock::time_point(c.since_epoch));
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(text.size(), 24u);
}

// 2024-01-02T03:04:05Z is 1704164645 s after the epoch.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestTimestampTest,
    ::testing::Values(TimestampCase{"SevenMilliseconds", 1704164645007ms,
                                    "2024-01-02T03:04:05.007Z"},
                      TimestampCase{"HundredTwenty", 1704164645120ms, "2024-01-02T03:04:05.120Z"},
                      TimestampCase{"WholeSecond", 1704164645000ms, "2024-01-02T03:04:05.000Z"},
                      TimestampCase{"LastMillisecond", 1704164645999ms, "2024-01-02T03:04:05.999Z"},
                      TimestampCase{"LeapDay", 1709164800001ms, "2024-02-29T00:00:00.001Z"}),
    [](const auto& info) { return info.param.name; });

TEST(RestTimestampTest, SubMillisecondPartIsDropped) {
    const auto time = std::chrono::system_clock::time_point(1704164645007ms + 999us);
    EXPECT_EQ(OkxServer::rest_timestamp(time), "2024-01-02T03:04:05.007Z");
}

TEST(QueryTextTest, KeysInAscendingOrderUnencoded) {
    EXPECT_EQ(OkxServer::query_text({}), "");
    EXPECT_EQ(OkxServer::query_text({{"mgnMode", "cross"}, {"instId", "ETH-USD-SWAP"}}),
              "?instId=ETH-USD-SWAP&mgnMode=cross");
    EXPECT_EQ(OkxServer::query_text({{"b", "x&y=z"}, {"a", "1 2"}}), "?a=1 2&b=x&y=z");
}

}  // namespace
}  // namespace tavro::test
