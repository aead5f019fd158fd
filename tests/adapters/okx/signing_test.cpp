#include <gtest/gtest.h>

#include <string>

#include "adapters/okx/okx_server.hpp"

namespace tavro::test {
namespace {

using adapters::OkxServer;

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

}  // namespace
}  // namespace tavro::test
