#include "adapters/bybit/rest_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "adapters/bybit/signing.hpp"
#include "foundation/exception.hpp"
#include "support/local_venue.hpp"
#include "support/test_certificate.hpp"
#include "support/trusted_authority.hpp"

namespace tavro::adapters::bybit {
namespace {

using namespace std::chrono_literals;
using test::LocalVenue;
using test::RestReply;
using test::RestRequest;

const ApiCredentials CREDENTIALS{"test-key", "test-secret", ""};
constexpr std::uint64_t TIMESTAMP = 1700000000123;
const std::string WALLET = "/v5/account/wallet-balance";

// An HTTPS server on localhost that answers what each test sets; no WebSocket paths.
struct RestOnly : test::VenueProtocol {
    std::vector<std::string> websocket_paths() const override { return {}; }
};

class RestClientTest : public ::testing::Test {
protected:
    RestClientTest()
        : trust(certificate.ca_file()),
          venue(certificate, std::make_shared<RestOnly>()),
          client(venue.rest_address()) {}

    // The one request the venue received.
    RestRequest only_request() {
        const auto requests = venue.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RestRequest{} : requests.front();
    }

    // The error a request throws; fails the test when it throws none.
    template <typename Request>
    tavro::exception failure_of(Request request) {
        try {
            request();
        } catch (const tavro::exception& e) {
            return e;
        }
        ADD_FAILURE() << "the request did not fail";
        return tavro::exception("", "");
    }

    test::TestCertificate certificate;
    test::TrustedAuthority trust;
    LocalVenue venue;
    RestClient client;
};

struct QueryCase {
    const char* name;
    http::Parameters parameters;
    std::string target;
};

void PrintTo(const QueryCase& c, std::ostream* out) { *out << c.name; }

class SignedQueryTest : public RestClientTest, public ::testing::WithParamInterface<QueryCase> {};

// The venue checks the signature over the query text it receives: the one signed must be it.
TEST_P(SignedQueryTest, TheSignatureCoversTheQueryTheVenueReceives) {
    venue.set_reply(WALLET, RestReply::raw(200, R"({"retCode":0})"));
    EXPECT_EQ(client.get(WALLET, GetParam().parameters, CREDENTIALS, TIMESTAMP),
              R"({"retCode":0})");

    const RestRequest request = only_request();
    EXPECT_EQ(request.target(), GetParam().target);
    EXPECT_EQ(request.header("X-BAPI-API-KEY"), "test-key");
    EXPECT_EQ(request.header("X-BAPI-TIMESTAMP"), "1700000000123");
    EXPECT_EQ(request.header("X-BAPI-RECV-WINDOW"), "5000");
    EXPECT_EQ(request.header("X-BAPI-SIGN"),
              get_sign("test-key", "test-secret", TIMESTAMP, request.query));
}

INSTANTIATE_TEST_SUITE_P(Cases, SignedQueryTest,
                         ::testing::Values(QueryCase{"NoParameters", {}, WALLET},
                                           QueryCase{
                                               "ParametersGivenOutOfOrder",
                                               {{"symbol", "BTCUSD"}, {"category", "inverse"}},
                                               WALLET + "?category=inverse&symbol=BTCUSD"},
                                           QueryCase{"AValueHoldingAmpersand",
                                                     {{"accountType", "UNIFIED"}, {"coin", "A&B"}},
                                                     WALLET + "?accountType=UNIFIED&coin=A&B"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RestClientTest, AnUnsignedRequestCarriesNoSigningHeader) {
    venue.set_reply("/v5/market/instruments-info", RestReply::raw(200, "[]"));
    client.get("/v5/market/instruments-info", {{"category", "spot"}, {"limit", "1000"}});
    const RestRequest request = only_request();
    EXPECT_EQ(request.target(), "/v5/market/instruments-info?category=spot&limit=1000");
    for (const auto& [name, value] : request.headers) {
        EXPECT_NE(name.rfind("X-BAPI-", 0), 0u) << name;
    }
}

TEST_F(RestClientTest, TheBodyIsReturnedWhateverTheStatusAndAnEmptyObjectIsABody) {
    for (const auto& [status, body] : std::vector<std::pair<unsigned, std::string>>{
             {200, "{}"}, {500, "<html>Internal Server Error</html>"}, {404, ""}}) {
        venue.push_reply(WALLET, RestReply::raw(status, body));
        EXPECT_EQ(client.get(WALLET, {}, CREDENTIALS, TIMESTAMP), body) << status;
    }
}

// A venue that never answers fails the request at the total time-out, as a transfer failure.
TEST_F(RestClientTest, AHangingVenueIsATransferFailureAtTheTimeOut) {
    client.timeouts.total = 300ms;
    venue.set_reply(WALLET, RestReply::hanging());
    const auto error = failure_of([&] { client.get(WALLET, {}, CREDENTIALS, TIMESTAMP); });
    EXPECT_STREQ(error.what(), "curlpp::RuntimeError");
    EXPECT_NE(error.original_message.find("timed out"), std::string::npos)
        << error.original_message;
    EXPECT_EQ(error.stacktrace,
              std::vector<std::string>{"tavro::adapters::bybit::RestClient::get()"});
    venue.release_hanging_requests();
}

TEST_F(RestClientTest, AVenueWhoseCertificateCannotBeVerifiedIsRefused) {
    venue.set_reply(WALLET, RestReply::raw(200, "{}"));
    test::TrustedAuthority none("");
    const auto error = failure_of([&] { client.get(WALLET, {}); });
    EXPECT_STREQ(error.what(), "curlpp::RuntimeError");
    EXPECT_NE(error.original_message.find("SSL certificate problem"), std::string::npos)
        << error.original_message;
    EXPECT_TRUE(venue.requests().empty());
}

TEST_F(RestClientTest, AQueryTheAddressCannotCarryIsNotSent) {
    const auto error = failure_of([&] { client.get(WALLET, {{"coin", "A#B"}}); });
    EXPECT_STREQ(error.what(), "curlpp::LogicError");
    EXPECT_TRUE(venue.requests().empty());
}

TEST(RestClientTimeouts, AreTenSecondsEach) {
    const RestClient client("https://localhost");
    EXPECT_EQ(client.timeouts.connect, 10s);
    EXPECT_EQ(client.timeouts.total, 10s);
}

}  // namespace
}  // namespace tavro::adapters::bybit
