#include <gtest/gtest.h>

#include <string>

#include "ipn/console_capture.hpp"
#include "okx_fixture.hpp"

namespace tavro::test {
namespace {

TEST(RestTransportTest, GetIsSignedOverThePathAndItsOrderedQueryAndAccepted) {
    OkxHarness harness;
    harness.venue.reply("/api/v5/account/leverage-info", R"([{"lever":"5"}])");
    const std::string reply = harness.adapter->http_get(
        "/api/v5/account/leverage-info", {{"mgnMode", "cross"}, {"instId", "ETH-USD-SWAP"}});
    EXPECT_EQ(reply, R"({"code":"0","msg":"","data":[{"lever":"5"}]})");
    const auto request = harness.venue.wait_for_request("/api/v5/account/leverage-info");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->target(), "/api/v5/account/leverage-info?instId=ETH-USD-SWAP&mgnMode=cross");
    EXPECT_TRUE(request->accepted()) << request->refusal_code;
    EXPECT_EQ(request->header("OK-ACCESS-KEY"), "test-api-key");
    EXPECT_EQ(request->header("OK-ACCESS-PASSPHRASE"), "test-api-passphrase");
    EXPECT_EQ(request->header("OK-ACCESS-TIMESTAMP").size(), 24u);
    const std::string expected = adapters::OkxServer::get_sign(
        "test-api-secret", request->header("OK-ACCESS-TIMESTAMP"), "GET",
        "/api/v5/account/leverage-info", "?instId=ETH-USD-SWAP&mgnMode=cross");
    EXPECT_EQ(request->header("OK-ACCESS-SIGN"), expected);
}

TEST(RestTransportTest, GetWithoutParametersAddsNoQuestionMark) {
    OkxHarness harness;
    harness.venue.reply("/api/v5/public/time", R"([{"ts":"1"}])");
    harness.adapter->http_get("/api/v5/public/time", {});
    const auto request = harness.venue.wait_for_request("/api/v5/public/time");
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->target(), "/api/v5/public/time");
    EXPECT_TRUE(request->accepted()) << request->refusal_code;
}

TEST(RestTransportTest, PostSignsTheBodyExactlyAsSent) {
    OkxHarness harness;
    harness.venue.reply("/api/v5/account/set-leverage", "[]");
    for (const std::string& body :
         {std::string("{}"),
          std::string(R"({"instId":"ETH-USD-SWAP","lever":"2.5","mgnMode":"cross"})"),
          std::string("{ \"note\" : \"caf\xC3\xA9 & =\" }")}) {
        harness.adapter->http_post("/api/v5/account/set-leverage", body);
        const auto request = harness.venue.wait_for_request(
            [&](const OkxRestRequest& each) { return each.body == body; });
        ASSERT_TRUE(request.has_value()) << body;
        EXPECT_EQ(request->method, "POST");
        EXPECT_TRUE(request->accepted()) << body;
        EXPECT_EQ(request->header("Content-Type"), "application/json");
    }
}

TEST(RestTransportTest, TheVenueRefusesAWrongSecretAndTheRefusalIsTheReply) {
    OkxHarness harness(R"("api_secret": "not-the-secret")");
    harness.venue.reply("/api/v5/account/config", "[]");
    const std::string get_reply = harness.adapter->http_get("/api/v5/account/config", {});
    const std::string post_reply = harness.adapter->http_post("/api/v5/trade/close-position", "{}");
    ASSERT_TRUE(harness.venue.wait_for_requests(2));
    for (const auto& request : harness.venue.requests()) {
        EXPECT_EQ(request.refusal_code, "50113") << request.target();
    }
    EXPECT_NE(get_reply.find("\"50113\""), std::string::npos) << get_reply;
    EXPECT_NE(post_reply.find("\"50113\""), std::string::npos) << post_reply;
}

TEST(RestTransportTest, AHangingVenueIsATransportFailureAfterTheTimeOut) {
    OkxHarness harness;
    harness.adapter->rest_total_timeout = std::chrono::milliseconds(300);
    harness.venue.set_reply("/api/v5/public/time", OkxRestReply::hanging());
    harness.venue.set_reply("/api/v5/trade/close-position", OkxRestReply::hanging());
    ConsoleCapture console;
    EXPECT_EQ(harness.adapter->http_get("/api/v5/public/time", {}), "{}");
    EXPECT_EQ(harness.adapter->http_post("/api/v5/trade/close-position", "{}"), "{}");
    EXPECT_EQ(console.occurrences("timed out"), 2u) << console.text();
    harness.venue.release_hanging_requests();
}

TEST(RestTransportTest, AnUntrustedAuthorityIsATransportFailureNamingTheCertificate) {
    OkxHarness harness;
    harness.venue.reply("/api/v5/public/time", R"([{"ts":"1"}])");
    TrustedAuthority none("");
    ConsoleCapture console;
    EXPECT_EQ(harness.adapter->http_get("/api/v5/public/time", {}), "{}");
    EXPECT_TRUE(console.contains("SSL certificate problem")) << console.text();
    EXPECT_TRUE(harness.venue.requests().empty());
}

TEST(RestTransportTest, ACertificateForAnotherHostIsATransportFailure) {
    OkxHarness harness;
    TestCertificate elsewhere("venue.example");
    TrustedAuthority trust(elsewhere.ca_file());
    OkxVenue impostor(elsewhere);
    impostor.reply("/api/v5/public/time", R"([{"ts":"1"}])");
    harness.adapter->rest_api_url = impostor.rest_address();
    ConsoleCapture console;
    EXPECT_EQ(harness.adapter->http_get("/api/v5/public/time", {}), "{}");
    EXPECT_TRUE(console.contains("localhost")) << console.text();
    EXPECT_TRUE(impostor.requests().empty());
}

}  // namespace
}  // namespace tavro::test
