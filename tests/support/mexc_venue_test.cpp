#include "support/mexc_venue.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_reader.hpp"
#include "support/https_test_client.hpp"
#include "support/ipn_test_client.hpp"
#include "support/manual_clock.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {
namespace {

using Json = nlohmann::json;

// The venue's clock in the tests: ManualClock's start, in milliseconds.
const std::int64_t MEXC_NOW = 1'700'000'000'000;
const std::string EDGE = MexcVenue::EDGE_PATH;
const std::string OPEN_POSITIONS = "/api/v1/private/position/open_positions";
const std::string API_KEY_INFO = "/api/v3/apiKeyInfo";

bool mentions(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct MexcSigning {
    std::string key = MexcCredentials{}.api_key;
    std::string secret = MexcCredentials{}.api_secret;
    std::string time = std::to_string(MEXC_NOW);
};

// The headers of a signed contract GET of `query`, as MEXC documents them.
std::vector<std::string> contract_headers(const std::string& query,
                                          const MexcSigning& signing = {}) {
    return {"Content-Type: application/json", "ApiKey: " + signing.key,
            "Request-Time: " + signing.time,
            "Signature: " + mexc_signature(signing.secret, signing.key + signing.time + query)};
}

// The signed query of an account-key request: `signed_text` is what the signature covers.
std::string account_key_query(const std::string& parameters, const std::string& signed_text,
                              const std::string& secret = MexcCredentials{}.api_secret) {
    return parameters + "&signature=" + mexc_signature(secret, signed_text);
}

std::string login_frame(const std::string& secret, const std::string& request_time,
                        const std::string& key = MexcCredentials{}.api_key) {
    return Json{{"method", "login"},
                {"param",
                 {{"apiKey", key},
                  {"reqTime", request_time},
                  {"signature", mexc_signature(secret, key + request_time)}}}}
        .dump();
}

std::string subscription(const std::string& method, const std::string& symbol) {
    return Json{{"method", method}, {"param", {{"symbol", symbol}}}}.dump();
}

// True when `actual` has the members of `documented` with values of the same JSON types,
// recursively (arrays by their first element); numbers of any kind count as one type.
bool same_shape(const Json& documented, const Json& actual) {
    const auto kind = [](const Json& value) {
        return value.is_number() ? Json::value_t::number_float : value.type();
    };
    if (kind(documented) != kind(actual)) return false;
    if (documented.is_object()) {
        for (const auto& [name, value] : documented.items()) {
            if (!actual.contains(name) || !same_shape(value, actual.at(name))) return false;
        }
        return documented.size() == actual.size();
    }
    if (documented.is_array() && !documented.empty() && !actual.empty()) {
        return same_shape(documented.front(), actual.front());
    }
    return true;
}

class MexcVenueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    void SetUp() override {
        venue.set_clock([this] { return clock.now(); });
    }

    HttpResult get(const std::string& path, const std::string& query,
                   const std::vector<std::string>& headers = {}) {
        return https(venue.rest_address() + path + (query.empty() ? "" : "?" + query), headers,
                     std::nullopt, certificate.ca_file());
    }
    Json get_json(const std::string& path, const std::string& query,
                  const std::vector<std::string>& headers = {}) {
        return Json::parse(get(path, query, headers).body);
    }
    Json signed_get(const std::string& path, const std::string& query) {
        return get_json(path, query, contract_headers(query));
    }
    // A client of /edge whose login the venue has accepted.
    std::unique_ptr<IpnTestClient> logged_in(const std::string& frame = "") {
        auto client = std::make_unique<IpnTestClient>(venue.port(), EDGE);
        client->send(frame.empty()
                         ? login_frame(MexcCredentials{}.api_secret, std::to_string(MEXC_NOW))
                         : frame);
        EXPECT_TRUE(
            client->wait_for([](const std::string& frame) { return mentions(frame, "rs.login"); }));
        return client;
    }
    // The answer to `frame`, the next one the client receives.
    static Json exchange(IpnTestClient& client, const std::string& frame) {
        const std::size_t before = client.frames().size();
        client.send(frame);
        EXPECT_TRUE(client.wait_for_count(before + 1));
        return Json::parse(client.frames().at(before));
    }

    TestCertificate certificate;
    ManualClock clock;
    MexcVenue venue{certificate};
};

TEST(MexcSignature, KnownAnswers) {
    // Expected values computed once with `printf %s TEXT | openssl dgst -sha256 -hmac SECRET`.
    const struct {
        const char* secret;
        const char* text;
        const char* signature;
    } cases[] = {
        // A contract request: key, millisecond time, query.
        {"test-api-secret", "test-api-key1700000000000symbol=ETH_USDT",
         "fd38389eda44bc53a0a898382e737963613b5180be5119097df37850710cef92"},
        // The login: key, then reqTime.
        {"test-api-secret", "test-api-key1700000000000",
         "7daef97415cc76692ebacd0ae51a24d05d191a918108c2383cdbfa7b0efff718"},
        // The account-key request: its query without "?", a 13-digit timestamp.
        {"test-api-secret", "accessKey=test-api-key&timestamp=1700000000000",
         "d6caeba8ac70b231cc9fb8dfe024139365321b43089e787d105584ae615fc1ce"},
        // The example of MEXC's spot page.
        {"45d0b3c26f2644f19bfb98b07741b2f5",
         "symbol=BTCUSDT&side=BUY&type=LIMIT&quantity=1&price=11&recvWindow=5000&timestamp="
         "1644489390087",
         "fd3e4e8543c5188531eb7279d68ae7d26a573d0fc5ab0d18eb692451654d837a"},
    };
    for (const auto& known : cases) {
        EXPECT_EQ(mexc_signature(known.secret, known.text), known.signature) << known.text;
    }
}

TEST_F(MexcVenueTest, AnswersTheMarketReadsWithoutASignature) {
    // What an unsigned contract request carries: an empty key and a signature of its own.
    const std::vector<std::string> unsigned_headers = {
        "ApiKey: ", "Request-Time: 1", "Signature: 0", "Content-Type: application/json"};
    const Json list = get_json("/api/v1/contract/detail/country", "", unsigned_headers);
    EXPECT_EQ(list.at("success"), true);
    EXPECT_EQ(list.at("code"), 0);
    ASSERT_EQ(list.at("data").size(), 4u);
    const Json& inverse = list.at("data").at(2);
    EXPECT_EQ(inverse.at("symbol"), "ETH_USD");
    EXPECT_EQ(inverse.at("quoteCoin"), "USD");
    EXPECT_EQ(inverse.at("settleCoin"), "ETH");
    EXPECT_EQ(inverse.at("futureType"), 1);
    EXPECT_EQ(inverse.at("state"), 0);
    EXPECT_EQ(inverse.at("apiAllowed"), true);
    EXPECT_EQ(inverse.at("priceUnit"), 0.01);
    EXPECT_EQ(inverse.at("priceScale"), 2);

    venue.set_prices("ETH_USDT", {3001.5, 3000.25, 3001});
    EXPECT_EQ(get_json("/api/v1/contract/fair_price/ETH_USDT", "").at("data"),
              Json::parse(R"({"symbol":"ETH_USDT","fairPrice":3001.5,"timestamp":1700000000000})"));
    EXPECT_EQ(
        get_json("/api/v1/contract/index_price/ETH_USDT", "").at("data"),
        Json::parse(R"({"symbol":"ETH_USDT","indexPrice":3000.25,"timestamp":1700000000000})"));
    const Json ticker = get_json("/api/v1/contract/ticker", "symbol=ETH_USDT").at("data");
    EXPECT_EQ(ticker.at("lastPrice"), 3001);
    EXPECT_EQ(ticker.at("bid1"), 2999.99);
    EXPECT_EQ(ticker.at("ask1"), 3000.01);
    EXPECT_EQ(get_json("/api/v1/contract/ticker", "").at("data").size(), 4u);

    venue.set_book("ETH_USDT", {{{3000.5, 12, 2}}, {{2999.5, 7, 1}, {2999, 3, 1}}, 96801927});
    EXPECT_EQ(get_json("/api/v1/contract/depth/ETH_USDT", "").at("data"),
              Json::parse(R"({"asks":[[3000.5,12,2]],"bids":[[2999.5,7,1],[2999,3,1]],
                  "version":96801927,"timestamp":1700000000000})"));

    for (const std::string path :
         {"/api/v1/contract/fair_price/DOGE_USDT", "/api/v1/contract/depth/DOGE_USDT"}) {
        const Json missing = get_json(path, "");
        EXPECT_EQ(missing.at("success"), false) << path;
        EXPECT_EQ(missing.at("code"), MexcVenue::CONTRACT_MISSING) << path;
        EXPECT_FALSE(missing.at("message").get<std::string>().empty()) << path;
    }
    EXPECT_EQ(get("/api/v1/contract/nothing", "").status, 404);
    EXPECT_TRUE(venue.requests().front().accepted());
    EXPECT_EQ(venue.requests().front().header("ApiKey"), "");
}

TEST_F(MexcVenueTest, AnswersTheAccountReadsFromItsState) {
    venue.set_positions(
        {{7, "ETH_USDT", 2, 3, 2950.5, 3100, 10}, {8, "BTC_USDT", 1, 1, 60000, 0, 20}});
    venue.set_assets({{"USDT", 1250.5, 1000}});

    const Json positions = signed_get(OPEN_POSITIONS, "symbol=ETH_USDT");
    ASSERT_EQ(positions.at("data").size(), 1u);
    const Json& short_position = positions.at("data").at(0);
    EXPECT_EQ(short_position.at("positionType"), 2);
    EXPECT_EQ(short_position.at("holdVol"), 3);
    EXPECT_EQ(short_position.at("openAvgPrice"), 2950.5);
    EXPECT_EQ(short_position.at("liquidatePrice"), 3100);
    EXPECT_FALSE(short_position.contains("unRealizedPnl"));
    EXPECT_EQ(signed_get(OPEN_POSITIONS, "").at("data").size(), 2u);
    // A flat position is no open position.
    venue.set_positions({{7, "ETH_USDT", 1, 0, 0, 0, 10}});
    EXPECT_EQ(signed_get(OPEN_POSITIONS, "symbol=ETH_USDT").at("data"), Json::array());

    const Json assets = signed_get("/api/v1/private/account/assets", "");
    EXPECT_EQ(assets.at("data").at(0).at("currency"), "USDT");
    EXPECT_EQ(assets.at("data").at(0).at("equity"), 1250.5);
    EXPECT_EQ(assets.at("data").at(0).at("availableBalance"), 1000);
}

TEST_F(MexcVenueTest, RefusesContractRequestsAsMexcDoes) {
    const std::string query = "symbol=ETH_USDT";
    MexcSigning unknown_key, wrong_secret, stale, ahead, nanoseconds, oldest, latest;
    unknown_key.key = "other-key";
    wrong_secret.secret = "other-secret";
    stale.time = std::to_string(MEXC_NOW - 10'001);
    ahead.time = std::to_string(MEXC_NOW + 10'001);
    nanoseconds.time = std::to_string(MEXC_NOW * 1'000'000);
    oldest.time = std::to_string(MEXC_NOW - 10'000);
    latest.time = std::to_string(MEXC_NOW + 10'000);
    auto without_key = contract_headers(query);
    without_key.erase(without_key.begin() + 1);
    const struct {
        const char* name;
        std::vector<std::string> headers;
        int code;
    } cases[] = {
        {"no key", without_key, MexcVenue::UNAUTHORIZED},
        {"unknown key", contract_headers(query, unknown_key), MexcVenue::UNAUTHORIZED},
        {"wrong secret", contract_headers(query, wrong_secret), MexcVenue::SIGNATURE_FAILED},
        {"another query signed", contract_headers("symbol=BTC_USDT"), MexcVenue::SIGNATURE_FAILED},
        {"time older than 10 s", contract_headers(query, stale), MexcVenue::OUTSIDE_TIME_WINDOW},
        {"time 10 s ahead", contract_headers(query, ahead), MexcVenue::OUTSIDE_TIME_WINDOW},
        {"time in nanoseconds", contract_headers(query, nanoseconds),
         MexcVenue::OUTSIDE_TIME_WINDOW},
        {"oldest time of the window", contract_headers(query, oldest), 0},
        {"latest time of the window", contract_headers(query, latest), 0},
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(request.name);
        const auto result = get(OPEN_POSITIONS, query, request.headers);
        EXPECT_EQ(result.status, 200);
        const Json reply = Json::parse(result.body);
        EXPECT_EQ(reply.at("code"), request.code);
        EXPECT_EQ(reply.at("success"), request.code == 0);
        if (request.code != 0) {
            EXPECT_FALSE(reply.at("message").get<std::string>().empty());
        }
        EXPECT_EQ(venue.requests().back().accepted(), request.code == 0);
        EXPECT_EQ(venue.requests().back().refusal_code,
                  request.code == 0 ? "" : std::to_string(request.code));
    }
}

TEST_F(MexcVenueTest, ChecksTheAccountKeyRequestAsMexcDoes) {
    venue.set_account_note("robot account");
    const std::string key_header = "X-MEXC-APIKEY: " + MexcCredentials{}.api_key;
    const auto parameters = [](std::int64_t timestamp) {
        return "accessKey=test-api-key&timestamp=" + std::to_string(timestamp);
    };
    const auto signed_query = [&](std::int64_t timestamp) {
        return account_key_query(parameters(timestamp), parameters(timestamp));
    };
    const std::string windowed = parameters(MEXC_NOW) + "&recvWindow=60001";
    const struct {
        const char* name;
        std::string query;
        std::vector<std::string> headers;
        int code;
    } cases[] = {
        {"signed without \"?\"", signed_query(MEXC_NOW), {key_header}, 0},
        {"signed with \"?\"",
         account_key_query(parameters(MEXC_NOW), "?" + parameters(MEXC_NOW)),
         {key_header},
         MexcVenue::SIGNATURE_INVALID},
        {"wrong secret",
         account_key_query(parameters(MEXC_NOW), parameters(MEXC_NOW), "other"),
         {key_header},
         MexcVenue::SIGNATURE_INVALID},
        {"no key header", signed_query(MEXC_NOW), {}, MexcVenue::KEY_INVALID},
        {"timestamp in nanoseconds",
         signed_query(MEXC_NOW * 1'000'000),
         {key_header},
         MexcVenue::TIMESTAMP_OUTSIDE_WINDOW},
        {"timestamp older than 5000 ms",
         signed_query(MEXC_NOW - 5001),
         {key_header},
         MexcVenue::TIMESTAMP_OUTSIDE_WINDOW},
        {"timestamp a second ahead",
         signed_query(MEXC_NOW + 1000),
         {key_header},
         MexcVenue::TIMESTAMP_OUTSIDE_WINDOW},
        {"oldest timestamp of the window", signed_query(MEXC_NOW - 5000), {key_header}, 0},
        {"latest timestamp of the window", signed_query(MEXC_NOW + 999), {key_header}, 0},
        {"window too long", account_key_query(windowed, windowed), {key_header}, 700005},
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(request.name);
        const auto result = get(API_KEY_INFO, request.query, request.headers);
        const Json reply = Json::parse(result.body);
        if (request.code == 0) {
            EXPECT_EQ(result.status, 200);
            EXPECT_EQ(reply.at("note"), "robot account");
            EXPECT_EQ(reply.at("apiKey"), "test-api-key");
        } else {
            EXPECT_EQ(result.status, 400);
            EXPECT_EQ(reply.at("code"), request.code);
            EXPECT_FALSE(reply.at("msg").get<std::string>().empty());
        }
    }
}

TEST_F(MexcVenueTest, ScriptedRestFaultsComeBeforeTheState) {
    venue.reply_error(OPEN_POSITIONS, 2009, "Positions do not exist or have been closed");
    const Json refused = signed_get(OPEN_POSITIONS, "symbol=ETH_USDT");
    EXPECT_EQ(refused, Json::parse(R"({"success":false,"code":2009,
        "message":"Positions do not exist or have been closed"})"));
    // A scripted reply answers only a request the venue's checks accept.
    MexcSigning stale;
    stale.time = std::to_string(MEXC_NOW - 60'000);
    EXPECT_EQ(get_json(OPEN_POSITIONS, "", contract_headers("", stale)).at("code"),
              MexcVenue::OUTSIDE_TIME_WINDOW);

    venue.reply("/api/v1/contract/fair_price/ETH_USDT", R"({"symbol":"ETH_USDT","fairPrice":1})");
    EXPECT_EQ(get_json("/api/v1/contract/fair_price/ETH_USDT", "").at("data").at("fairPrice"), 1);

    const std::string assets = "/api/v1/private/account/assets";
    venue.push_reply(assets, RestReply::raw(500, "<html>busy</html>"));
    venue.push_reply(assets, RestReply::raw(200, "not json"));
    const auto busy = get(assets, "", contract_headers(""));
    EXPECT_EQ(busy.status, 500);
    EXPECT_EQ(busy.body, "<html>busy</html>");
    EXPECT_EQ(get(assets, "", contract_headers("")).body, "not json");
    EXPECT_EQ(signed_get(assets, "").at("code"), 0);

    venue.set_reply("/api/v1/contract/depth/ETH_USDT", RestReply::hanging());
    auto hanging = std::async(std::launch::async,
                              [this] { return get("/api/v1/contract/depth/ETH_USDT", ""); });
    ASSERT_TRUE(venue.wait_for_request("/api/v1/contract/depth/ETH_USDT"));
    venue.release_hanging_requests();
    EXPECT_NE(hanging.get().transport, CURLE_OK);
}

TEST_F(MexcVenueTest, AnswersPingsAndChecksTheLogin) {
    IpnTestClient client(venue.port(), EDGE);
    EXPECT_EQ(exchange(client, R"({"method":"ping"})"),
              Json::parse(R"({"channel":"pong","data":1700000000000})"));

    const std::string secret = MexcCredentials{}.api_secret;
    const struct {
        const char* name;
        std::string frame;
        bool accepted;
    } cases[] = {
        {"wrong secret", login_frame("other-secret", std::to_string(MEXC_NOW)), false},
        {"unknown key", login_frame(secret, std::to_string(MEXC_NOW), "other-key"), false},
        {"reqTime older than 10 s", login_frame(secret, std::to_string(MEXC_NOW - 10'001)), false},
        {"reqTime in nanoseconds", login_frame(secret, std::to_string(MEXC_NOW * 1'000'000)),
         false},
        {"no param", R"({"method":"login"})", false},
        {"valid", login_frame(secret, std::to_string(MEXC_NOW - 10'000)), true},
    };
    for (const auto& login : cases) {
        SCOPED_TRACE(login.name);
        const Json answer = exchange(client, login.frame);
        EXPECT_EQ(answer.at("channel"), login.accepted ? "rs.login" : "rs.error");
        EXPECT_EQ(answer.at("data"), login.accepted ? "success" : "Login failed");
        EXPECT_EQ(answer.at("ts"), "1700000000000");
    }
    EXPECT_TRUE(venue.wait_for_logins(1));
    EXPECT_EQ(venue.frames(EDGE).size(), 7u);
}

TEST_F(MexcVenueTest, LoginModeRefusesOrLeavesTheLoginUnanswered) {
    const std::string valid = login_frame(MexcCredentials{}.api_secret, std::to_string(MEXC_NOW));
    IpnTestClient client(venue.port(), EDGE);
    venue.set_login_mode(MexcVenue::LoginMode::refuse);
    EXPECT_EQ(exchange(client, valid).at("data"), "Login failed");

    venue.set_login_mode(MexcVenue::LoginMode::ignore);
    client.send(valid);
    EXPECT_TRUE(venue.wait_for_logins(1));
    // Frames are answered in order, so an answer to the login would come before the pong.
    EXPECT_EQ(exchange(client, R"({"method":"ping"})").at("channel"), "pong");
    EXPECT_EQ(client.frames().size(), 2u);
}

TEST_F(MexcVenueTest, AnswersSubscriptionsAndPushesOnlyToSubscribers) {
    IpnTestClient subscriber(venue.port(), EDGE);
    IpnTestClient bystander(venue.port(), EDGE);
    for (const std::string kind : {"depth", "index.price", "fair.price", "deal"}) {
        const Json answer = exchange(subscriber, subscription("sub." + kind, "ETH_USDT"));
        EXPECT_EQ(answer.at("channel"), "rs.sub." + kind);
        EXPECT_EQ(answer.at("data"), "success");
    }
    const Json missing = exchange(subscriber, subscription("sub.depth", "DOGE_USDT"));
    EXPECT_EQ(missing.at("channel"), "rs.error");
    EXPECT_EQ(missing.at("data"), "Contract doesn't exist!");
    ASSERT_EQ(venue.subscriptions().size(), 4u);
    EXPECT_EQ(venue.subscriptions().front().kind, "depth");
    EXPECT_EQ(venue.subscriptions().front().symbol, "ETH_USDT");
    EXPECT_EQ(exchange(bystander, subscription("sub.deal", "BTC_USDT")).at("channel"),
              "rs.sub.deal");

    const std::size_t answered = subscriber.frames().size();
    EXPECT_EQ(venue.push_index_price("ETH_USDT", 3000.5), 1u);
    EXPECT_EQ(venue.push_fair_price("ETH_USDT", 3001.25, 1587442022003), 1u);
    EXPECT_EQ(venue.push_deal({"ETH_USDT", 3000.75, 2, 2, 1587442049632}), 1u);
    EXPECT_EQ(
        venue.push_deals("ETH_USDT", {{"ETH_USDT", 3001, 1, 1, 0}, {"ETH_USDT", 3002, 4, 1, 0}}),
        1u);
    ASSERT_TRUE(subscriber.wait_for_count(answered + 4));
    const auto pushed = [&](std::size_t index) {
        return Json::parse(subscriber.frames().at(answered + index));
    };
    EXPECT_EQ(pushed(0), Json::parse(R"({"channel":"push.index.price",
        "data":{"price":3000.5,"symbol":"ETH_USDT"},"symbol":"ETH_USDT","ts":1700000000000})"));
    EXPECT_EQ(pushed(1).at("ts"), 1587442022003);
    EXPECT_EQ(pushed(2).at("data"), Json::parse(R"({"M":2,"O":3,"T":2,"p":3000.75,
        "t":1587442049632,"v":2})"));
    EXPECT_EQ(pushed(3).at("data").size(), 2u);
    EXPECT_EQ(pushed(3).at("data").at(1).at("p"), 3002);
    const MexcPrices prices = venue.prices("ETH_USDT");
    EXPECT_EQ(prices.index_price, 3000.5);
    EXPECT_EQ(prices.fair_price, 3001.25);
    EXPECT_EQ(prices.last_price, 3002);

    EXPECT_EQ(exchange(subscriber, subscription("unsub.deal", "ETH_USDT")).at("channel"),
              "rs.unsub.deal");
    EXPECT_EQ(venue.push_deal({"ETH_USDT", 3000, 1, 1, 0}), 0u);
    // The bystander took only its own answer.
    EXPECT_EQ(bystander.frames().size(), 1u);
    subscriber.close();
    EXPECT_TRUE(venue.wait_for_disconnections(EDGE, 1));
    EXPECT_EQ(venue.push_index_price("ETH_USDT", 3000), 0u);
}

TEST_F(MexcVenueTest, DepthPushesMoveTheSnapshotInStepWithTheirVersions) {
    venue.set_book("ETH_USDT", {{{3000.5, 10, 1}, {3001, 20, 2}}, {{2999.5, 5, 1}}, 96801927});
    IpnTestClient client(venue.port(), EDGE);
    exchange(client, subscription("sub.depth", "ETH_USDT"));
    const auto snapshot = [&] {
        return get_json("/api/v1/contract/depth/ETH_USDT", "").at("data");
    };
    const struct {
        const char* name;
        MexcDepthFrame frame;
        const char* pushed;
        const char* book;
    } cases[] = {
        {"the next version: a level replaced, one added",
         {"ETH_USDT", {{3000.5, 12, 2}}, {{2999, 1, 1}}, 0, 0},
         R"({"asks":[[3000.5,12,2]],"bids":[[2999,1,1]],"version":96801928})",
         R"({"asks":[[3000.5,12,2],[3001,20,2]],"bids":[[2999.5,5,1],[2999,1,1]],
             "version":96801928})"},
        {"volume 0 removes a level",
         {"ETH_USDT", {{3001, 0, 0}}, {}, 0, 0},
         R"({"asks":[[3001,0,0]],"bids":[],"version":96801929})",
         R"({"asks":[[3000.5,12,2]],"bids":[[2999.5,5,1],[2999,1,1]],"version":96801929})"},
        {"a gap",
         {"ETH_USDT", {}, {{2999.5, 0, 0}}, 96801940, 0},
         R"({"asks":[],"bids":[[2999.5,0,0]],"version":96801940})",
         R"({"asks":[[3000.5,12,2]],"bids":[[2999,1,1]],"version":96801940})"},
        {"a repeated version",
         {"ETH_USDT", {}, {}, 96801940, 1587442022003},
         R"({"asks":[],"bids":[],"version":96801940})",
         R"({"asks":[[3000.5,12,2]],"bids":[[2999,1,1]],"version":96801940})"},
    };
    for (const auto& step : cases) {
        SCOPED_TRACE(step.name);
        const std::size_t before = client.frames().size();
        EXPECT_EQ(venue.push_depth(step.frame), 1u);
        ASSERT_TRUE(client.wait_for_count(before + 1));
        const Json push = Json::parse(client.frames().back());
        EXPECT_EQ(push.at("channel"), "push.depth");
        EXPECT_EQ(push.at("symbol"), "ETH_USDT");
        EXPECT_EQ(push.at("ts"), step.frame.ts == 0 ? MEXC_NOW : step.frame.ts);
        EXPECT_EQ(push.at("data"), Json::parse(step.pushed));
        Json book = snapshot();
        book.erase("timestamp");
        EXPECT_EQ(book, Json::parse(step.book));
    }
}

TEST_F(MexcVenueTest, PositionPushesReachOnlyLoggedInConnections) {
    auto receiver = logged_in();
    // A login with "subscribe" false turns the private pushes off.
    Json quiet_login =
        Json::parse(login_frame(MexcCredentials{}.api_secret, std::to_string(MEXC_NOW)));
    quiet_login["subscribe"] = false;
    auto quiet = logged_in(quiet_login.dump());
    IpnTestClient stranger(venue.port(), EDGE);
    exchange(stranger, R"({"method":"ping"})");

    EXPECT_EQ(venue.push_position({1397818, "ETH_USDT", 2, 4, 2950, 3300, 15}), 1u);
    ASSERT_TRUE(receiver->wait_for_count(2));
    const Json push = Json::parse(receiver->frames().back());
    EXPECT_EQ(push.at("channel"), "push.personal.position");
    EXPECT_EQ(push.at("ts"), MEXC_NOW);
    EXPECT_EQ(push.at("data").at("positionType"), 2);
    EXPECT_EQ(push.at("data").at("holdVol"), 4);
    EXPECT_EQ(push.at("data").at("state"), 1);
    EXPECT_EQ(signed_get(OPEN_POSITIONS, "symbol=ETH_USDT").at("data").at(0).at("holdVol"), 4);
    exchange(*quiet, R"({"method":"ping"})");
    EXPECT_EQ(quiet->frames().size(), 2u);
    EXPECT_EQ(stranger.frames().size(), 1u);
}

TEST_F(MexcVenueTest, SpeaksTheDocumentedShapes) {
    IpnTestClient client(venue.port(), EDGE);
    const Json pong = exchange(client, R"({"method":"ping"})");
    const Json login =
        exchange(client, login_frame(MexcCredentials{}.api_secret, std::to_string(MEXC_NOW)));
    const Json subscribed = exchange(client, subscription("sub.deal", "ETH_USDT"));
    for (const std::string kind : {"depth", "index.price", "fair.price"}) {
        exchange(client, subscription("sub." + kind, "ETH_USDT"));
    }
    const std::size_t answered = client.frames().size();
    venue.push_depth({"ETH_USDT", {{3000.5, 1, 1}}, {}, 0, 0});
    venue.push_deal({"ETH_USDT", 3000, 1, 1, 0});
    venue.push_index_price("ETH_USDT", 3000);
    venue.push_fair_price("ETH_USDT", 3000);
    venue.push_position({1, "ETH_USDT", 1, 1, 3000, 0, 10});
    ASSERT_TRUE(client.wait_for_count(answered + 5));
    const auto pushed = [&](std::size_t index) {
        return Json::parse(client.frames().at(answered + index));
    };
    MexcSigning signing;
    const struct {
        const char* fixture;
        Json produced;
    } cases[] = {
        {"pong.json", pong},
        {"rs_login.json", login},
        {"rs_sub_deal.json", subscribed},
        {"push_depth.json", pushed(0)},
        {"push_deal.json", pushed(1)},
        {"push_index_price.json", pushed(2)},
        {"push_fair_price.json", pushed(3)},
        {"push_personal_position.json", pushed(4)},
        {"open_positions.json", signed_get(OPEN_POSITIONS, "")},
    };
    for (const auto& frame : cases) {
        EXPECT_TRUE(same_shape(Json::parse(read_fixture("mexc", frame.fixture)), frame.produced))
            << frame.fixture << ": " << frame.produced.dump();
    }
    // The documented contract and depth replies are the "data", or an element of it, of the
    // venue's.
    EXPECT_TRUE(same_shape(Json::parse(read_fixture("mexc", "contract_list.json")).at("data"),
                           get_json("/api/v1/contract/detail/country", "").at("data").at(0)));
    const Json depth = get_json("/api/v1/contract/depth/ETH_USDT", "").at("data");
    EXPECT_TRUE(same_shape(Json::parse(read_fixture("mexc", "depth_reply.json")), depth));
}

TEST_F(MexcVenueTest, FaultSwitchesSilenceMalformDropAndRefuse) {
    IpnTestClient client(venue.port(), EDGE);
    venue.suppress_automatic_replies(true);
    client.send(R"({"method":"ping"})");
    ASSERT_TRUE(venue.wait_for_frame(
        EDGE, [](const std::string& frame) { return mentions(frame, "ping"); }));
    venue.suppress_automatic_replies(false);
    // What the venue cannot read goes unanswered, so the next answer is the pong.
    client.send("not json");
    const std::string malformed = R"({"channel":"push.depth","data":)";
    EXPECT_EQ(venue.push(EDGE, malformed), 1u);
    ASSERT_TRUE(client.wait_for_count(1));
    EXPECT_EQ(client.frames().front(), malformed);
    EXPECT_EQ(exchange(client, R"({"method":"ping"})").at("channel"), "pong");
    EXPECT_EQ(client.frames().size(), 2u);

    venue.drop_connections(EDGE);
    EXPECT_TRUE(client.wait_until_closed());
    venue.refuse_connections(true);
    EXPECT_ANY_THROW(IpnTestClient(venue.port(), EDGE));
    venue.refuse_connections(false);
    IpnTestClient again(venue.port(), EDGE);
    EXPECT_EQ(exchange(again, R"({"method":"ping"})").at("channel"), "pong");
}

}  // namespace
}  // namespace tavro::test
