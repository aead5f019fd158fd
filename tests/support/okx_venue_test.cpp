#include "support/okx_venue.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/https_test_client.hpp"
#include "support/ipn_test_client.hpp"
#include "support/test_certificate.hpp"

// A namespace of its own: the other venues' tests, compiled with these, use the same helper names.
namespace tavro::test::okx_venue_test {
namespace {

using Json = nlohmann::json;

const std::string fixed_timestamp = "2024-01-02T03:04:05.007Z";

struct Signing {
    std::string key = OkxCredentials{}.api_key;
    std::string secret = OkxCredentials{}.api_secret;
    std::string passphrase = OkxCredentials{}.api_passphrase;
    std::string timestamp = fixed_timestamp;
};

std::vector<std::string> signed_headers(const std::string& method, const std::string& target,
                                        const std::string& body, const Signing& signing = {}) {
    return {"OK-ACCESS-KEY: " + signing.key,
            "OK-ACCESS-SIGN: " +
                okx_signature(signing.secret, signing.timestamp + method + target + body),
            "OK-ACCESS-TIMESTAMP: " + signing.timestamp,
            "OK-ACCESS-PASSPHRASE: " + signing.passphrase, "Content-Type: application/json"};
}

std::string login_frame(const std::string& secret, const std::string& seconds = "1700000000") {
    const OkxCredentials credentials;
    return Json{{"op", "login"},
                {"args",
                 {{{"apiKey", credentials.api_key},
                   {"passphrase", credentials.api_passphrase},
                   {"timestamp", seconds},
                   {"sign", okx_signature(secret, seconds + "GET/users/self/verify")}}}}}
        .dump();
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class OkxVenueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    HttpResult get(const std::string& target, const std::vector<std::string>& headers) {
        return https(venue.rest_address() + target, headers, std::nullopt, certificate.ca_file());
    }
    HttpResult signed_get(const std::string& target) {
        return get(target, signed_headers("GET", target, ""));
    }

    TestCertificate certificate;
    OkxVenue venue{certificate};
};

TEST(OkxSignature, KnownAnswers) {
    // Expected values computed once with `openssl dgst -sha256 -hmac SECRET -binary | base64`
    // (the empty key with another HMAC tool, which the command line cannot take).
    EXPECT_EQ(
        okx_signature(
            "test-api-secret",
            fixed_timestamp + "GET/api/v5/account/leverage-info?instId=ETH-USD-SWAP&mgnMode=cross"),
        "W1/qAdhW8tX/Pyn96ZsIzBTBVtSSMpdTYd+cy+QoH2g=");
    EXPECT_EQ(okx_signature("test-api-secret", "1700000000GET/users/self/verify"),
              "9uuEETDkqnWE85ZTmYBZFWcn1kUYRHTrrEDCTa0Qfxo=");
    EXPECT_EQ(okx_signature("", "1700000000GET/users/self/verify"),
              "2gEBJEXaMHT8MXj4fnr7nKfy01WxHKX1JUdqX8uWLJc=");
}

TEST_F(OkxVenueTest, AnswersTheAccountConfigurationInThePositionModeSet) {
    const auto config_in = [&](OkxVenue::PositionMode mode) {
        venue.set_position_mode(mode);
        return signed_get("/api/v5/account/config").body;
    };
    EXPECT_EQ(config_in(OkxVenue::PositionMode::net),
              R"({"code":"0","msg":"","data":[{"uid":"100000001","label":"local-okx-venue",)"
              R"("acctLv":"2","posMode":"net_mode"}]})");
    EXPECT_EQ(config_in(OkxVenue::PositionMode::long_short),
              R"({"code":"0","msg":"","data":[{"uid":"100000001","label":"local-okx-venue",)"
              R"("acctLv":"2","posMode":"long_short_mode"}]})");
}

TEST_F(OkxVenueTest, AcceptsSignedRequestsRecordsThemAndAnswersFromTheScript) {
    venue.reply("/api/v5/account/config", R"([{"uid":"42","label":"main"}])");
    const auto config = signed_get("/api/v5/account/config");
    EXPECT_EQ(config.transport, CURLE_OK);
    EXPECT_EQ(config.status, 200);
    EXPECT_EQ(config.body, R"({"code":"0","msg":"","data":[{"uid":"42","label":"main"}]})");

    const std::string body = R"({"instId":"ETH-USD-SWAP","lever":"2.5","mgnMode":"cross"})";
    venue.reply("/api/v5/account/set-leverage", "[]");
    const auto posted = https(venue.rest_address() + "/api/v5/account/set-leverage",
                              signed_headers("POST", "/api/v5/account/set-leverage", body), body,
                              certificate.ca_file());
    EXPECT_EQ(posted.status, 200);

    const auto requests = venue.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target(), "/api/v5/account/config");
    EXPECT_TRUE(requests[0].accepted());
    EXPECT_EQ(requests[0].header("ok-access-timestamp"), fixed_timestamp);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].body, body);
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_TRUE(requests[1].accepted());
}

TEST_F(OkxVenueTest, RefusesMissingOrWrongAuthenticationAsOkxDoes) {
    const std::string target = "/api/v5/account/leverage-info?instId=ETH-USD-SWAP&mgnMode=cross";
    const auto good = signed_headers("GET", target, "");
    const auto without = [&](std::size_t index) {
        auto headers = good;
        headers.erase(headers.begin() + static_cast<long>(index));
        return headers;
    };
    const auto with = [&](Signing signing) { return signed_headers("GET", target, "", signing); };
    Signing wrong_key, wrong_secret, wrong_passphrase, bad_time;
    wrong_key.key = "other-key";
    wrong_secret.secret = "other-secret";
    wrong_passphrase.passphrase = "other-passphrase";
    bad_time.timestamp = "2024-01-02 03:04:05.007Z";
    const auto other_order = signed_headers(
        "GET", "/api/v5/account/leverage-info?mgnMode=cross&instId=ETH-USD-SWAP", "");

    const struct {
        const char* name;
        std::vector<std::string> headers;
        const char* code;
    } cases[] = {
        {"no key", without(0), "50103"},
        {"no passphrase", without(3), "50104"},
        {"no sign", without(1), "50106"},
        {"no timestamp", without(2), "50107"},
        {"malformed timestamp", with(bad_time), "50112"},
        {"wrong key", with(wrong_key), "50111"},
        {"wrong passphrase", with(wrong_passphrase), "50105"},
        {"wrong secret", with(wrong_secret), "50113"},
        {"query signed in another order", other_order, "50113"},
    };
    venue.reply("/api/v5/account/leverage-info", R"([{"lever":"10"}])");
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.name);
        const auto result = get(target, refused.headers);
        EXPECT_EQ(result.status, 401);
        const auto reply = Json::parse(result.body);
        EXPECT_EQ(reply.at("code"), refused.code);
        EXPECT_FALSE(reply.at("msg").get<std::string>().empty());
        EXPECT_EQ(venue.requests().back().refusal_code, refused.code);
    }
    EXPECT_EQ(get(target, good).status, 200);
}

TEST_F(OkxVenueTest, StaleTimestampsAreRefusedOnlyWhenFreshnessIsRequired) {
    venue.reply("/api/v5/public/time", R"([{"ts":"1704164645007"}])");
    EXPECT_EQ(signed_get("/api/v5/public/time").status, 200);
    venue.require_fresh_timestamps(true);
    const auto stale = signed_get("/api/v5/public/time");
    EXPECT_EQ(stale.status, 401);
    EXPECT_EQ(Json::parse(stale.body).at("code"), "50102");
}

TEST_F(OkxVenueTest, OneTimeRepliesComeFirstThenScriptThenStandingReplies) {
    const std::string path = "/api/v5/public/instruments";
    venue.reply(path, R"(["any type"])");
    venue.reply(path + "?instType=SWAP", R"(["swap"])");
    venue.push_reply(path + "?instType=SWAP", OkxRestReply::raw(500, "<html>busy</html>"));
    venue.push_reply(path, OkxRestReply::error("50001", "Service temporarily unavailable"));

    const auto first_swap = signed_get(path + "?instType=SWAP");
    EXPECT_EQ(first_swap.status, 500);
    EXPECT_EQ(first_swap.body, "<html>busy</html>");
    EXPECT_EQ(signed_get(path + "?instType=SPOT").body,
              R"({"code":"50001","msg":"Service temporarily unavailable","data":[]})");
    EXPECT_EQ(signed_get(path + "?instType=SWAP").body, R"({"code":"0","msg":"","data":["swap"]})");
    EXPECT_EQ(signed_get(path + "?instType=SPOT").body,
              R"({"code":"0","msg":"","data":["any type"]})");

    venue.set_rest_script([](const OkxRestRequest& request) -> std::optional<OkxRestReply> {
        if (request.query == "instType=FUTURES") return OkxRestReply::data("[]");
        return std::nullopt;
    });
    EXPECT_EQ(signed_get(path + "?instType=FUTURES").body, R"({"code":"0","msg":"","data":[]})");
    EXPECT_EQ(signed_get(path + "?instType=SPOT").body,
              R"({"code":"0","msg":"","data":["any type"]})");
    EXPECT_EQ(signed_get("/api/v5/unscripted").status, 404);
}

TEST_F(OkxVenueTest, HangingRequestWaitsUntilReleasedAndDroppedOneGetsNothing) {
    venue.set_reply("/api/v5/account/max-size", OkxRestReply::hanging());
    auto hanging =
        std::async(std::launch::async, [this] { return signed_get("/api/v5/account/max-size"); });
    ASSERT_TRUE(venue.wait_for_request("/api/v5/account/max-size"));
    EXPECT_EQ(hanging.wait_for(50ms), std::future_status::timeout);
    venue.release_hanging_requests();
    EXPECT_NE(hanging.get().transport, CURLE_OK);

    venue.set_reply("/api/v5/account/max-size", OkxRestReply::dropped());
    EXPECT_NE(signed_get("/api/v5/account/max-size").transport, CURLE_OK);
}

TEST(OkxVenue, DestroyingTheVenueEndsARequestThatHangs) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const TestCertificate certificate;
    auto venue = std::make_unique<OkxVenue>(certificate);
    venue->set_reply("/api/v5/public/time", OkxRestReply::hanging());
    const std::string address = venue->rest_address() + "/api/v5/public/time";
    auto hanging = std::async(std::launch::async, [&] {
        return https(address, signed_headers("GET", "/api/v5/public/time", ""), std::nullopt,
                     certificate.ca_file());
    });
    ASSERT_TRUE(venue->wait_for_request("/api/v5/public/time"));
    venue.reset();
    EXPECT_NE(hanging.get().transport, CURLE_OK);
}

TEST_F(OkxVenueTest, DelayedReplyIsHeldBackAfterTheRequestArrives) {
    venue.set_reply("/api/v5/public/time", OkxRestReply::data("[]").after(2s));
    auto late =
        std::async(std::launch::async, [this] { return signed_get("/api/v5/public/time"); });
    ASSERT_TRUE(venue.wait_for_request("/api/v5/public/time"));
    EXPECT_EQ(late.wait_for(0ms), std::future_status::timeout);
    EXPECT_EQ(late.get().status, 200);
}

TEST_F(OkxVenueTest, ClientsThatTrustAnotherAuthorityRefuseTheVenue) {
    const TestCertificate stranger;
    const auto result =
        https(venue.rest_address() + "/api/v5/public/time", {}, std::nullopt, stranger.ca_file());
    EXPECT_EQ(result.transport, CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_TRUE(venue.requests().empty());
}

TEST_F(OkxVenueTest, AnswersPingAndChecksTheLogin) {
    IpnTestClient client(venue.port(), "/ws/v5/private");
    client.send("ping");
    EXPECT_TRUE(client.wait_for([](const std::string& frame) { return frame == "pong"; }));

    client.send(login_frame("other-secret"));
    const auto refused = client.wait_for(
        [](const std::string& frame) { return contains(frame, R"("event":"error")"); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(Json::parse(*refused).at("code"), "60009");
    EXPECT_EQ(Json::parse(*refused).at("msg"), "Login failed.");

    client.send(login_frame(OkxCredentials{}.api_secret));
    const auto accepted = client.wait_for(
        [](const std::string& frame) { return contains(frame, R"("event":"login")"); });
    ASSERT_TRUE(accepted);
    const auto event = Json::parse(*accepted);
    EXPECT_EQ(event.at("code"), "0");
    EXPECT_EQ(event.at("msg"), "");
    EXPECT_FALSE(event.at("connId").get<std::string>().empty());
    EXPECT_TRUE(venue.wait_for_logins(1));
}

TEST_F(OkxVenueTest, LoginModesRefuseOrIgnoreAValidLogin) {
    IpnTestClient client(venue.port(), "/ws/v5/private");
    venue.set_login_mode(OkxVenue::LoginMode::refuse);
    client.send(login_frame(OkxCredentials{}.api_secret));
    EXPECT_TRUE(client.wait_for([](const std::string& frame) { return contains(frame, "60009"); }));

    venue.set_login_mode(OkxVenue::LoginMode::ignore);
    client.send(login_frame(OkxCredentials{}.api_secret));
    EXPECT_TRUE(venue.wait_for_logins(1));
    // Frames are handled in order, so a login event would come before the answer to "ping".
    client.send("ping");
    ASSERT_TRUE(client.wait_for([](const std::string& frame) { return frame == "pong"; }));
    EXPECT_EQ(client.count([](const std::string& frame) { return contains(frame, "login"); }), 0u);
}

TEST_F(OkxVenueTest, SubscriptionsGetOneEventPerArgumentAndPrivateOnesNeedALogin) {
    IpnTestClient public_client(venue.port(), "/ws/v5/public");
    public_client.send(
        R"({"op":"subscribe","args":[{"channel":"books5","instId":"ETH-USD-SWAP"},{"channel":"tickers","instId":"ETH-USD-SWAP"}]})");
    ASSERT_TRUE(public_client.wait_for_count(2));
    EXPECT_EQ(Json::parse(public_client.frames()[0]).at("arg").at("channel"), "books5");
    EXPECT_EQ(Json::parse(public_client.frames()[1]).at("event"), "subscribe");
    EXPECT_EQ(venue.subscriptions("/ws/v5/public").size(), 2u);

    public_client.send(
        R"({"op":"unsubscribe","args":[{"channel":"books5","instId":"ETH-USD-SWAP"}]})");
    ASSERT_TRUE(public_client.wait_for(
        [](const std::string& frame) { return contains(frame, R"("event":"unsubscribe")"); }));
    const auto left = venue.subscriptions("/ws/v5/public");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].channel, "tickers");
    EXPECT_EQ(left[0].inst_id, "ETH-USD-SWAP");

    IpnTestClient private_client(venue.port(), "/ws/v5/private");
    const std::string orders =
        R"({"op":"subscribe","args":[{"channel":"orders","instType":"ANY"}]})";
    private_client.send(orders);
    ASSERT_TRUE(
        private_client.wait_for([](const std::string& frame) { return contains(frame, "60011"); }));
    private_client.send(login_frame(OkxCredentials{}.api_secret));
    private_client.send(orders);
    EXPECT_TRUE(private_client.wait_for(
        [](const std::string& frame) { return contains(frame, R"("event":"subscribe")"); }));

    private_client.send("not json");
    const auto invalid =
        private_client.wait_for([](const std::string& frame) { return contains(frame, "60012"); });
    ASSERT_TRUE(invalid);
    EXPECT_EQ(Json::parse(*invalid).at("msg"), "Invalid request: not json");
}

TEST_F(OkxVenueTest, FrameScriptAnswersOpsAndSuppressionSilencesTheAutomaticReplies) {
    venue.set_frame_script([](const OkxFrame& frame) -> std::optional<std::string> {
        if (contains(frame.text, R"("op":"order")")) {
            return R"({"id":"7","op":"order","code":"0","msg":"","data":[{"ordId":"1","sCode":"0","sMsg":""}]})";
        }
        if (frame.text == "probe") return "probe answered";
        return std::nullopt;
    });
    IpnTestClient client(venue.port(), "/ws/v5/private");
    client.send(R"({"id":"7","op":"order","args":[{"instId":"ETH-USD-SWAP"}]})");
    ASSERT_TRUE(client.wait_for([](const std::string& frame) { return contains(frame, "ordId"); }));

    venue.suppress_automatic_replies(true);
    client.send("ping");
    client.send("probe");
    ASSERT_TRUE(
        client.wait_for([](const std::string& frame) { return frame == "probe answered"; }));
    EXPECT_EQ(client.count([](const std::string& frame) { return frame == "pong"; }), 0u);
    EXPECT_TRUE(venue.wait_for_frame("/ws/v5/private",
                                     [](const std::string& frame) { return frame == "ping"; }));
}

TEST_F(OkxVenueTest, LateRepliesGoOutAfterTheReplyDelay) {
    IpnTestClient client(venue.port(), "/ws/v5/public");
    venue.set_reply_delay(2s);
    client.send("ping");
    ASSERT_TRUE(venue.wait_for_frame("/ws/v5/public",
                                     [](const std::string& frame) { return frame == "ping"; }));
    EXPECT_EQ(client.count([](const std::string& frame) { return frame == "pong"; }), 0u);
    EXPECT_TRUE(client.wait_for([](const std::string& frame) { return frame == "pong"; }));
}

TEST_F(OkxVenueTest, PushesReachOnlyThePathAndConnectionsCanBeDroppedOrRefused) {
    IpnTestClient public_client(venue.port(), "/ws/v5/public");
    IpnTestClient private_client(venue.port(), "/ws/v5/private");
    ASSERT_TRUE(venue.wait_for_connections("/ws/v5/private", 1));
    EXPECT_EQ(venue.push("/ws/v5/public", "{malformed"), 1u);
    ASSERT_TRUE(
        public_client.wait_for([](const std::string& frame) { return frame == "{malformed"; }));
    private_client.send("ping");
    ASSERT_TRUE(private_client.wait_for([](const std::string& frame) { return frame == "pong"; }));
    EXPECT_EQ(private_client.count([](const std::string& frame) { return frame == "{malformed"; }),
              0u);

    venue.drop_connections("/ws/v5/public");
    EXPECT_TRUE(public_client.wait_until_closed());
    EXPECT_TRUE(venue.wait_for_disconnections("/ws/v5/public", 1));
    EXPECT_EQ(venue.live_connections("/ws/v5/public"), 0u);
    EXPECT_EQ(venue.live_connections("/ws/v5/private"), 1u);

    venue.refuse_connections(true);
    EXPECT_ANY_THROW(IpnTestClient(venue.port(), "/ws/v5/public"));
    venue.refuse_connections(false);
    IpnTestClient again(venue.port(), "/ws/v5/public");
    EXPECT_TRUE(venue.wait_for_connections("/ws/v5/public", 2));
}

}  // namespace
}  // namespace tavro::test::okx_venue_test
