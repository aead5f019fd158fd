#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "foundation/http.hpp"
#include "ipn/console_capture.hpp"
#include "okx_fixture.hpp"
#include "support/loopback_http_server.hpp"

namespace tavro::test {
namespace {

const std::string LEVERAGE = "/api/v5/account/leverage-info";

// The request target of a request: "/path?query".
std::string target_of(const std::string& request) {
    const std::string line = request_line(request);
    const auto start = line.find(' ') + 1;
    return line.substr(start, line.rfind(' ') - start);
}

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

TEST(RestTransportTest, SignedRequestsSendTheirHeadersInTheVenuesOrder) {
    OkxHarness harness;
    LoopbackHttpServer server(http_response("200 OK", R"({"code":"0","data":[]})"));
    harness.adapter->rest_api_url = server.url("");
    harness.adapter->http_get(LEVERAGE, {{"mgnMode", "cross"}, {"instId", "ETH-USD-SWAP"}});
    harness.adapter->http_post("/api/v5/account/set-leverage", "{}");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::vector<std::string> authentication{"OK-ACCESS-KEY", "OK-ACCESS-SIGN",
                                                  "OK-ACCESS-TIMESTAMP", "OK-ACCESS-PASSPHRASE"};
    std::vector<std::string> among = authentication;
    among.push_back("Content-Type");
    EXPECT_EQ(header_names(requests[0], among), authentication);
    std::vector<std::string> post = {"Content-Type"};
    post.insert(post.end(), authentication.begin(), authentication.end());
    EXPECT_EQ(header_names(requests[1], among), post);
}

struct QueryCase {
    const char* name;
    std::map<std::string, std::string> parameters;
};

void PrintTo(const QueryCase& each, std::ostream* out) { *out << each.name; }

class SignedQueryTest : public ::testing::TestWithParam<QueryCase> {};

// The signature checks out over the request target as the venue receives it.
TEST_P(SignedQueryTest, TheQuerySignedIsTheQuerySent) {
    OkxHarness harness;
    LoopbackHttpServer server(http_response("200 OK", R"({"code":"0","data":[]})"));
    harness.adapter->rest_api_url = server.url("");
    harness.adapter->http_get(LEVERAGE, GetParam().parameters);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string target = target_of(requests[0]);
    EXPECT_EQ(target, LEVERAGE + http::query_text(GetParam().parameters));
    EXPECT_EQ(header_value(requests[0], "OK-ACCESS-SIGN"),
              adapters::OkxServer::get_sign(harness.venue.credentials().api_secret,
                                            header_value(requests[0], "OK-ACCESS-TIMESTAMP"), "GET",
                                            target, ""));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedQueryTest,
    ::testing::Values(
        QueryCase{"NoParameters", {}},
        QueryCase{"KeysGivenOutOfOrder", {{"mgnMode", "cross"}, {"instId", "ETH-USD-SWAP"}}},
        QueryCase{"AmpersandAndEqualsInAValue", {{"b", "x&y=z"}, {"a", "1"}}},
        QueryCase{"SlashQuestionColonAndPercent", {{"after", "a/b?c:d@e"}, {"rate", "50%25"}}},
        QueryCase{"NotAscii", {{"ccy", "caf\xC3\xA9"}}}),
    [](const auto& info) { return std::string(info.param.name); });

class UnsendableQueryTest : public ::testing::TestWithParam<QueryCase> {};

// A query that the address cannot carry as it is goes nowhere, rather than unlike its signature.
TEST_P(UnsendableQueryTest, IsATransportFailureAndReachesNoVenue) {
    OkxHarness harness;
    LoopbackHttpServer server(http_response("200 OK", R"({"code":"0","data":[]})"));
    harness.adapter->rest_api_url = server.url("");
    ConsoleCapture console;
    EXPECT_EQ(harness.adapter->http_get(LEVERAGE, GetParam().parameters), "{}");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(console.contains("ERROR")) << console.text();
}

INSTANTIATE_TEST_SUITE_P(Cases, UnsendableQueryTest,
                         ::testing::Values(QueryCase{"Hash", {{"instId", "ETH#1"}}},
                                           QueryCase{"Space", {{"instId", "ETH 1"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::test
