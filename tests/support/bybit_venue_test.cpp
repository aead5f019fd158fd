#include "support/bybit_venue.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/https_test_client.hpp"
#include "support/ipn_test_client.hpp"
#include "support/manual_clock.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {
namespace {

using Json = nlohmann::json;

// The venue's clock in the tests: ManualClock's start, in milliseconds.
const std::int64_t NOW = 1'700'000'000'000;
const std::string LINEAR_PATH = "/v5/public/linear";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

struct Signing {
    std::string key = BybitCredentials{}.api_key;
    std::string secret = BybitCredentials{}.api_secret;
    std::int64_t timestamp = NOW;
};

// The four headers of a signed GET of `query`.
std::vector<std::string> signed_headers(const std::string& query, const Signing& signing = {}) {
    const std::string timestamp = std::to_string(signing.timestamp);
    return {"X-BAPI-API-KEY: " + signing.key, "X-BAPI-TIMESTAMP: " + timestamp,
            "X-BAPI-RECV-WINDOW: 5000",
            "X-BAPI-SIGN: " +
                bybit_signature(signing.secret, timestamp + signing.key + "5000" + query)};
}

std::string auth_frame(const std::string& secret, std::int64_t expires) {
    const std::string text = std::to_string(expires);
    return Json{
        {"op", "auth"},
        {"args",
         {BybitCredentials{}.api_key, text, bybit_signature(secret, "GET/realtime" + text)}}}
        .dump();
}

std::string create_frame(const std::string& request_id, const Json& header,
                         const std::string& link_id = "order-1") {
    return Json{{"args",
                 {{{"category", "linear"},
                   {"orderLinkId", link_id},
                   {"orderType", "Limit"},
                   {"price", "3000.00000000"},
                   {"qty", "0.50000000"},
                   {"reduceOnly", false},
                   {"side", "Buy"},
                   {"symbol", "ETHUSDT"}}}},
                {"header", header},
                {"op", "order.create"},
                {"reqId", request_id}}
        .dump();
}

Json timestamp_header(std::int64_t milliseconds) {
    return {{"X-BAPI-TIMESTAMP", std::to_string(milliseconds)}};
}

class BybitVenueTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    void SetUp() override {
        venue.set_clock([this] { return clock.now(); });
    }

    HttpResult get(const std::string& path, const std::string& query,
                   const std::vector<std::string>& headers) {
        return https(venue.rest_address() + path + (query.empty() ? "" : "?" + query), headers,
                     std::nullopt, certificate.ca_file());
    }
    HttpResult signed_get(const std::string& path, const std::string& query) {
        return get(path, query, signed_headers(query));
    }
    // A client of `path` whose "auth" the venue has accepted.
    std::unique_ptr<IpnTestClient> authenticated(const std::string& path) {
        auto client = std::make_unique<IpnTestClient>(venue.port(), path);
        client->send(auth_frame(BybitCredentials{}.api_secret, NOW + 5000));
        EXPECT_TRUE(client->wait_for(
            [](const std::string& frame) { return contains(frame, R"("op":"auth")"); }));
        return client;
    }

    TestCertificate certificate;
    ManualClock clock;
    BybitVenue venue{certificate};
};

TEST(BybitSignature, KnownAnswers) {
    // Expected values computed once with `printf %s TEXT | openssl dgst -sha256 -hmac SECRET`.
    const struct {
        const char* text;
        const char* signature;
    } cases[] = {
        {"1700000000000test-api-key5000",
         "9dacfb206048593e00ca9ebb8e3160c1dd895a57034d77e0879c4b7f08390954"},
        {"1700000000000test-api-key5000accountType=UNIFIED",
         "fc84a15262df25de8fc8b0e5c78856642cbd6f957ecc4acb169ba66b293d75e5"},
        {"1700000000000test-api-key5000category=linear&symbol=ETHUSDT",
         "929198fd3f4bf3aa0c52127a72e975a5f5e4105236f00f940dbe2afa91b59080"},
        {"GET/realtime1700000005000",
         "e04b4b32ae460fdcfc59d6fe4bdcb613a8eb426adcc5921b2ebfa3c6e423a192"},
    };
    for (const auto& known : cases) {
        EXPECT_EQ(bybit_signature("test-api-secret", known.text), known.signature) << known.text;
    }
}

TEST_F(BybitVenueTest, ListsTheInstrumentsOfEachCategoryWithoutASignature) {
    const auto linear = get("/v5/market/instruments-info", "category=linear&limit=1000", {});
    ASSERT_EQ(linear.status, 200);
    const Json reply = Json::parse(linear.body);
    EXPECT_EQ(reply.at("retCode"), 0);
    EXPECT_EQ(reply.at("time"), NOW);
    const Json& eth = reply.at("result").at("list").at(0);
    EXPECT_EQ(eth.at("symbol"), "ETHUSDT");
    EXPECT_EQ(eth.at("contractType"), "LinearPerpetual");
    EXPECT_EQ(eth.at("settleCoin"), "USDT");
    EXPECT_EQ(eth.at("priceFilter").at("tickSize"), "0.01");
    EXPECT_EQ(eth.at("lotSizeFilter").at("qtyStep"), "0.01");

    venue.set_instruments("spot", {{"SOLUSDC", "", "SOL", "USDC", "", "0.001", "0.0001", "0.01"}});
    const Json spot =
        Json::parse(get("/v5/market/instruments-info", "category=spot&limit=1000", {}).body);
    ASSERT_EQ(spot.at("result").at("list").size(), 1u);
    const Json& sol = spot.at("result").at("list").at(0);
    EXPECT_EQ(sol.at("quoteCoin"), "USDC");
    EXPECT_FALSE(sol.contains("settleCoin"));
    EXPECT_EQ(sol.at("lotSizeFilter").at("basePrecision"), "0.0001");

    const Json other = Json::parse(get("/v5/market/instruments-info", "category=option", {}).body);
    EXPECT_EQ(other.at("retCode"), 10001);
    EXPECT_TRUE(venue.requests().front().accepted());
}

TEST_F(BybitVenueTest, AnswersTheAccountRequestsFromItsState) {
    venue.set_account_note("robot account");
    venue.set_wallet({"3.5", "1.25", {{"USDT", "1.25", "1.5"}, {"BTC", "0.1", "0.2"}}});
    venue.set_positions({{"linear", "ETHUSDT", "Sell", "0.5", "", "", "-1.5", "3000"}});

    const Json account = Json::parse(signed_get("/v5/user/query-api", "").body);
    EXPECT_EQ(account.at("result").at("note"), "robot account");
    EXPECT_EQ(account.at("result").at("apiKey"), "test-api-key");

    const Json wallet =
        Json::parse(signed_get("/v5/account/wallet-balance", "accountType=UNIFIED").body);
    const Json& unified = wallet.at("result").at("list").at(0);
    EXPECT_EQ(unified.at("accountType"), "UNIFIED");
    EXPECT_EQ(unified.at("totalAvailableBalance"), "1.25");
    ASSERT_EQ(unified.at("coin").size(), 2u);
    EXPECT_EQ(unified.at("coin").at(1).at("coin"), "BTC");
    EXPECT_EQ(unified.at("coin").at(1).at("walletBalance"), "0.1");
    EXPECT_EQ(unified.at("coin").at(1).at("equity"), "0.2");

    const Json held =
        Json::parse(signed_get("/v5/position/list", "category=linear&symbol=ETHUSDT").body);
    const Json& position = held.at("result").at("list").at(0);
    EXPECT_EQ(position.at("side"), "Sell");
    EXPECT_EQ(position.at("size"), "0.5");
    EXPECT_EQ(position.at("avgPrice"), "");
    EXPECT_EQ(position.at("unrealisedPnl"), "-1.5");
    // A symbol without a position is listed flat, as Bybit lists it.
    const Json flat =
        Json::parse(signed_get("/v5/position/list", "category=inverse&symbol=ETHUSD").body);
    EXPECT_EQ(flat.at("result").at("list").at(0).at("size"), "0");
    EXPECT_EQ(flat.at("result").at("list").at(0).at("side"), "");
}

TEST_F(BybitVenueTest, RefusesRequestsAsBybitDoes) {
    const std::string query = "accountType=UNIFIED";
    Signing unknown_key, wrong_secret, stale, early, oldest, latest;
    unknown_key.key = "other-key";
    wrong_secret.secret = "other-secret";
    stale.timestamp = NOW - 5001;
    early.timestamp = NOW + 1000;
    oldest.timestamp = NOW - 5000;
    latest.timestamp = NOW + 999;
    auto without_key = signed_headers(query);
    without_key.erase(without_key.begin());
    const struct {
        const char* name;
        std::vector<std::string> headers;
        int code;
    } cases[] = {
        {"unknown key", signed_headers(query, unknown_key), 10003},
        {"no key", without_key, 10003},
        {"wrong secret", signed_headers(query, wrong_secret), 10004},
        {"another query signed", signed_headers("accountType=CONTRACT"), 10004},
        {"timestamp older than the window", signed_headers(query, stale), 10002},
        {"timestamp a second ahead", signed_headers(query, early), 10002},
        {"oldest timestamp of the window", signed_headers(query, oldest), 0},
        {"latest timestamp of the window", signed_headers(query, latest), 0},
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(request.name);
        const auto result = get("/v5/account/wallet-balance", query, request.headers);
        EXPECT_EQ(result.status, 200);
        const Json reply = Json::parse(result.body);
        EXPECT_EQ(reply.at("retCode"), request.code);
        EXPECT_FALSE(reply.at("retMsg").get<std::string>().empty());
        EXPECT_EQ(venue.requests().back().accepted(), request.code == 0);
    }
}

TEST_F(BybitVenueTest, ScriptedRestFaultsComeBeforeTheState) {
    venue.reply_error("/v5/user/query-api", 10005, "Permission denied, please check your API key");
    const Json refused = Json::parse(signed_get("/v5/user/query-api", "").body);
    EXPECT_EQ(refused.at("retCode"), 10005);
    EXPECT_EQ(refused.at("retMsg"), "Permission denied, please check your API key");

    venue.push_reply("/v5/account/wallet-balance", RestReply::raw(500, "<html>busy</html>"));
    const auto busy = signed_get("/v5/account/wallet-balance", "accountType=UNIFIED");
    EXPECT_EQ(busy.status, 500);
    EXPECT_EQ(busy.body, "<html>busy</html>");
    EXPECT_EQ(Json::parse(signed_get("/v5/account/wallet-balance", "accountType=UNIFIED").body)
                  .at("retCode"),
              0);

    venue.set_reply("/v5/position/list", RestReply::hanging());
    auto hanging = std::async(std::launch::async, [this] {
        return signed_get("/v5/position/list", "category=linear&symbol=ETHUSDT");
    });
    ASSERT_TRUE(venue.wait_for_request("/v5/position/list"));
    venue.release_hanging_requests();
    EXPECT_NE(hanging.get().transport, CURLE_OK);
}

TEST_F(BybitVenueTest, AnswersPingsInEachChannelsShape) {
    const struct {
        std::string path;
        Json answer;
    } cases[] = {
        {LINEAR_PATH, {{"success", true}, {"ret_msg", "pong"}, {"req_id", "7"}, {"op", "ping"}}},
        {BybitVenue::PRIVATE_PATH,
         {{"req_id", "7"}, {"op", "pong"}, {"args", {std::to_string(NOW)}}}},
        {BybitVenue::TRADE_PATH,
         {{"req_id", "7"}, {"op", "pong"}, {"args", {std::to_string(NOW)}}}},
    };
    for (const auto& channel : cases) {
        SCOPED_TRACE(channel.path);
        IpnTestClient client(venue.port(), channel.path);
        client.send(R"({"op":"ping","req_id":"7"})");
        ASSERT_TRUE(client.wait_for_count(1));
        Json answer = Json::parse(client.frames().front());
        EXPECT_FALSE(answer.at("conn_id").get<std::string>().empty());
        answer.erase("conn_id");
        EXPECT_EQ(answer, channel.answer);
    }
}

TEST_F(BybitVenueTest, ChecksTheAuthFrameAndAnswersInEachChannelsShape) {
    const std::string secret = BybitCredentials{}.api_secret;
    const struct {
        const char* name;
        std::string frame;
        int code;
    } cases[] = {
        {"wrong secret", auth_frame("other-secret", NOW + 5000), 10004},
        {"expired", auth_frame(secret, NOW), 10002},
        {"not three arguments", R"({"op":"auth","args":["test-api-key"]})", 10001},
        {"valid", auth_frame(secret, NOW + 1), 0},
    };
    for (const std::string path : {BybitVenue::PRIVATE_PATH, BybitVenue::TRADE_PATH}) {
        IpnTestClient client(venue.port(), path);
        for (const auto& auth : cases) {
            SCOPED_TRACE(path + ": " + auth.name);
            const std::size_t before = client.frames().size();
            client.send(auth.frame);
            ASSERT_TRUE(client.wait_for_count(before + 1));
            const Json answer = Json::parse(client.frames().back());
            EXPECT_EQ(answer.at("op"), "auth");
            if (path == BybitVenue::PRIVATE_PATH) {
                EXPECT_EQ(answer.at("success"), auth.code == 0);
                EXPECT_EQ(answer.at("ret_msg").get<std::string>().empty(), auth.code == 0);
            } else {
                EXPECT_EQ(answer.at("retCode"), auth.code);
                EXPECT_FALSE(answer.at("connId").get<std::string>().empty());
            }
        }
        EXPECT_TRUE(venue.wait_for_auths(path, 1));
    }
}

TEST_F(BybitVenueTest, AuthModeRefusesOrIgnoresOneChannelOnly) {
    venue.set_auth_mode(BybitVenue::AuthMode::refuse, BybitVenue::TRADE_PATH);
    IpnTestClient trade(venue.port(), BybitVenue::TRADE_PATH);
    trade.send(auth_frame(BybitCredentials{}.api_secret, NOW + 5000));
    ASSERT_TRUE(trade.wait_for_count(1));
    EXPECT_NE(Json::parse(trade.frames().front()).at("retCode"), 0);
    authenticated(BybitVenue::PRIVATE_PATH);
    EXPECT_TRUE(venue.wait_for_auths(BybitVenue::PRIVATE_PATH, 1));

    venue.set_auth_mode(BybitVenue::AuthMode::ignore);
    trade.send(auth_frame(BybitCredentials{}.api_secret, NOW + 5000));
    EXPECT_TRUE(venue.wait_for_auths(BybitVenue::TRADE_PATH, 1));
    // Frames are answered in order, so an answer to the "auth" would come before the pong.
    trade.send(R"({"op":"ping"})");
    ASSERT_TRUE(trade.wait_for([](const std::string& frame) { return contains(frame, "pong"); }));
    EXPECT_EQ(trade.frames().size(), 2u);
}

TEST_F(BybitVenueTest, AcknowledgesSubscriptionsAndPushesOnlyToSubscribers) {
    IpnTestClient linear(venue.port(), LINEAR_PATH);
    linear.send(R"({"op":"subscribe","args":["orderbook.1.ETHUSDT","tickers.ETHUSDT"]})");
    linear.send(R"({"op":"subscribe","args":["orderbook.1.ETHUSD"]})");
    linear.send(R"({"op":"subscribe","args":["tickers.ETHUSDT"]})");
    ASSERT_TRUE(linear.wait_for_count(3));
    const auto answer = [&](std::size_t index) { return Json::parse(linear.frames().at(index)); };
    EXPECT_EQ(answer(0).at("success"), true);
    EXPECT_EQ(answer(0).at("op"), "subscribe");
    EXPECT_EQ(answer(1).at("success"), false);
    EXPECT_EQ(answer(1).at("ret_msg"), "error:handler not found,topic:orderbook.1.ETHUSD");
    EXPECT_EQ(answer(2).at("ret_msg"), "error:already subscribed,topic:tickers.ETHUSDT");
    ASSERT_EQ(venue.subscriptions(LINEAR_PATH).size(), 2u);

    BybitBookFrame book;
    book.bids = {{"2999.95", "10"}};
    book.asks = {{"3000.05", "12.5"}};
    EXPECT_EQ(venue.push_orderbook(book), 1u);
    ASSERT_TRUE(linear.wait_for_count(4));
    EXPECT_EQ(answer(3), Json::parse(R"({"topic":"orderbook.1.ETHUSDT","type":"snapshot",
        "ts":1700000000000,"data":{"s":"ETHUSDT","b":[["2999.95","10"]],"a":[["3000.05","12.5"]],
        "u":1,"seq":1},"cts":1700000000000})"));
    book.depth = 50;
    EXPECT_EQ(venue.push_orderbook(book), 0u);
    EXPECT_EQ(venue.push_ticker({"inverse", "ETHUSD", "snapshot", {{"lastPrice", "1"}}, 0}), 0u);
    EXPECT_EQ(venue.push_ticker({"linear", "ETHUSDT", "delta", {{"lastPrice", "3000.5"}}, 42}), 1u);
    ASSERT_TRUE(linear.wait_for_count(5));
    EXPECT_EQ(answer(4).at("data"), Json::parse(R"({"symbol":"ETHUSDT","lastPrice":"3000.5"})"));
    EXPECT_EQ(answer(4).at("ts"), 42);

    IpnTestClient private_channel(venue.port(), BybitVenue::PRIVATE_PATH);
    private_channel.send(R"({"op":"subscribe","args":["order"]})");
    ASSERT_TRUE(private_channel.wait_for_count(1));
    EXPECT_EQ(Json::parse(private_channel.frames().front()).at("success"), false);
    EXPECT_TRUE(venue.subscriptions(BybitVenue::PRIVATE_PATH).empty());
}

TEST_F(BybitVenueTest, TradeRequestsNeedAFreshTimestampAndAnUnusedRequestId) {
    auto trade = authenticated(BybitVenue::TRADE_PATH);
    const struct {
        const char* name;
        std::string frame;
        int code;
    } cases[] = {
        {"accepted", create_frame("a", timestamp_header(NOW)), 0},
        {"repeated reqId", create_frame("a", timestamp_header(NOW), "order-2"), 20006},
        {"older than the window", create_frame("b", timestamp_header(NOW - 5001), "order-3"),
         10002},
        {"a second ahead", create_frame("c", timestamp_header(NOW + 1000), "order-4"), 10002},
        {"no timestamp", create_frame("d", Json::object(), "order-5"), 10001},
        {"oldest of the window", create_frame("e", timestamp_header(NOW - 5000), "order-6"), 0},
        {"unknown op", R"({"op":"order.bulk","reqId":"f","header":{},"args":[]})", 10404},
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(request.name);
        const std::size_t before = trade->frames().size();
        trade->send(request.frame);
        ASSERT_TRUE(trade->wait_for_count(before + 1));
        const Json answer = Json::parse(trade->frames().back());
        EXPECT_EQ(answer.at("retCode"), request.code);
        EXPECT_EQ(answer.at("reqId"), Json::parse(request.frame).at("reqId"));
        EXPECT_FALSE(answer.at("connId").get<std::string>().empty());
    }
    const Json accepted = Json::parse(trade->frames().at(1));
    EXPECT_EQ(accepted.at("op"), "order.create");
    EXPECT_EQ(accepted.at("retMsg"), "OK");
    EXPECT_EQ(accepted.at("data").at("orderLinkId"), "order-1");
    EXPECT_EQ(accepted.at("data").at("orderId"), venue.orders().front().order_id);
    EXPECT_EQ(accepted.at("header").at("X-Bapi-Limit"), "10");
    EXPECT_EQ(accepted.at("header").at("Timenow"), std::to_string(NOW));
    EXPECT_EQ(venue.orders().size(), 2u);

    // A request id is unique per connection.
    auto again = authenticated(BybitVenue::TRADE_PATH);
    again->send(create_frame("a", timestamp_header(NOW), "order-7"));
    ASSERT_TRUE(again->wait_for_count(2));
    EXPECT_EQ(Json::parse(again->frames().back()).at("retCode"), 0);
}

TEST_F(BybitVenueTest, TradeFaultSwitchesRefuseSilenceOrDrop) {
    auto trade = authenticated(BybitVenue::TRADE_PATH);
    venue.refuse_trade_requests("order.create", 110007, "ab not enough for new order");
    trade->send(create_frame("a", timestamp_header(NOW)));
    ASSERT_TRUE(trade->wait_for_count(2));
    const Json refused = Json::parse(trade->frames().back());
    EXPECT_EQ(refused.at("retCode"), 110007);
    EXPECT_EQ(refused.at("retMsg"), "ab not enough for new order");
    EXPECT_EQ(refused.at("data"), Json::object());
    EXPECT_TRUE(venue.orders().empty());

    venue.refuse_trade_requests("order.create", 0, "");
    venue.suppress_automatic_replies(true);
    trade->send(create_frame("b", timestamp_header(NOW), "order-2"));
    ASSERT_TRUE(venue.wait_for_frame(BybitVenue::TRADE_PATH, [](const std::string& frame) {
        return contains(frame, R"("reqId":"b")");
    }));
    venue.suppress_automatic_replies(false);
    trade->send(R"({"op":"ping"})");
    ASSERT_TRUE(trade->wait_for([](const std::string& frame) { return contains(frame, "pong"); }));
    EXPECT_EQ(trade->frames().size(), 3u);

    venue.drop_connections(BybitVenue::TRADE_PATH);
    EXPECT_TRUE(trade->wait_until_closed());
    venue.refuse_connections(BybitVenue::TRADE_PATH, true);
    EXPECT_ANY_THROW(IpnTestClient(venue.port(), BybitVenue::TRADE_PATH));
    IpnTestClient still_served(venue.port(), BybitVenue::PRIVATE_PATH);
}

// A trade-channel request of `op` with one argument object, stamped with the venue's time.
std::string request_frame(const std::string& op, const std::string& request_id,
                          const Json& argument) {
    return Json{{"args", Json::array({argument})},
                {"header", timestamp_header(NOW)},
                {"op", op},
                {"reqId", request_id}}
        .dump();
}

Json limit_order(const std::string& link_id, const std::string& side, const std::string& price,
                 const std::string& qty) {
    return {
        {"category", "linear"}, {"orderLinkId", link_id}, {"orderType", "Limit"}, {"price", price},
        {"qty", qty},           {"side", side},           {"symbol", "ETHUSDT"}};
}

class BybitTradingTest : public BybitVenueTest {
protected:
    void SetUp() override {
        BybitVenueTest::SetUp();
        trade = authenticated(BybitVenue::TRADE_PATH);
    }

    // The answer to one request.
    Json send(const std::string& op, const Json& argument) {
        const std::size_t before = trade->frames().size();
        trade->send(request_frame(op, "request-" + std::to_string(++requests), argument));
        EXPECT_TRUE(trade->wait_for_count(before + 1));
        return Json::parse(trade->frames().back());
    }
    // The venue's record of the order `link_id`.
    std::optional<BybitOrderRecord> order(const std::string& link_id) const {
        for (const auto& record : venue.orders()) {
            if (record.order_link_id == link_id) return record;
        }
        return std::nullopt;
    }

    std::unique_ptr<IpnTestClient> trade;
    int requests = 0;
};

TEST_F(BybitTradingTest, StreamsTheRecordsOfAnOrderAmendedFilledByTheBookAndCancelled) {
    venue.enable_order_stream(true);
    auto stream = authenticated(BybitVenue::PRIVATE_PATH);
    stream->send(R"({"op":"subscribe","args":["order"]})");
    ASSERT_TRUE(venue.wait_for_subscription(BybitVenue::PRIVATE_PATH, "order"));
    venue.move_book("linear", "ETHUSDT", {{"3000.05", "1"}}, {{"2999.95", "1"}});
    std::vector<Json> records;
    // Waits until `count` records have been pushed, in all, and keeps them in `records`.
    const auto wait_for_records = [&](std::size_t count) {
        while (true) {
            const auto frames = stream->frames();
            records.clear();
            for (const auto& frame : frames) {
                const Json push = Json::parse(frame);
                if (push.value("topic", "") != "order") continue;
                for (const Json& record : push.at("data")) records.push_back(record);
            }
            if (records.size() >= count) return true;
            if (!stream->wait_for_count(frames.size() + 1)) return false;
        }
    };
    EXPECT_EQ(send("order.create", limit_order("o1", "Buy", "2999.00", "0.5")).at("retCode"), 0);
    ASSERT_TRUE(wait_for_records(1));
    EXPECT_EQ(records[0].at("orderStatus"), "New");
    EXPECT_EQ(records[0].at("orderLinkId"), "o1");
    EXPECT_EQ(records[0].at("orderId"), order("o1")->order_id);
    EXPECT_EQ(records[0].at("price"), "2999");
    EXPECT_EQ(records[0].at("avgPrice"), "");
    EXPECT_EQ(records[0].at("leavesQty"), "0.5");

    const Json amend = {{"category", "linear"},
                        {"orderLinkId", "o1"},
                        {"price", "2999.50000000"},
                        {"symbol", "ETHUSDT"}};
    EXPECT_EQ(send("order.amend", amend).at("data").at("orderLinkId"), "o1");
    ASSERT_TRUE(wait_for_records(2));
    EXPECT_EQ(records[1].at("price"), "2999.5");
    EXPECT_EQ(records[1].at("orderStatus"), "New");

    venue.move_book("linear", "ETHUSDT", {{"2999.40", "0.2"}}, {{"2999.30", "1"}});
    ASSERT_TRUE(wait_for_records(3));
    EXPECT_EQ(records[2].at("orderStatus"), "PartiallyFilled");
    EXPECT_EQ(records[2].at("cumExecQty"), "0.2");
    EXPECT_EQ(records[2].at("avgPrice"), "2999.5");
    EXPECT_EQ(records[2].at("leavesQty"), "0.3");

    const Json cancel = {{"category", "linear"}, {"orderLinkId", "o1"}, {"symbol", "ETHUSDT"}};
    EXPECT_EQ(send("order.cancel", cancel).at("retCode"), 0);
    ASSERT_TRUE(wait_for_records(4));
    EXPECT_EQ(records[3].at("orderStatus"), "Cancelled");
    EXPECT_EQ(records[3].at("cancelType"), "CancelByUser");
    EXPECT_EQ(records[3].at("cumExecQty"), "0.2");
    EXPECT_EQ(send("order.cancel", cancel).at("retCode"), 110001);

    const Json held =
        Json::parse(signed_get("/v5/position/list", "category=linear&symbol=ETHUSDT").body);
    EXPECT_EQ(held.at("result").at("list").at(0).at("side"), "Buy");
    EXPECT_EQ(held.at("result").at("list").at(0).at("size"), "0.2");
    EXPECT_EQ(held.at("result").at("list").at(0).at("avgPrice"), "2999.5");
}

TEST_F(BybitTradingTest, EachTimeInForceMeetsTheBookAsBybitEndsIt) {
    for (const char* category : {"linear", "spot"}) {
        venue.move_book(category, "ETHUSDT", {{"3000.05", "0.2"}, {"3000.10", "0.3"}},
                        {{"2999.95", "1"}});
    }
    const auto with = [](Json argument, const char* name, const Json& value) {
        argument[name] = value;
        return argument;
    };
    const Json buy = limit_order("", "Buy", "3000.10", "1");
    const struct {
        const char* link_id;
        Json argument;
        const char* status;
        const char* reject_reason;
        const char* filled;
    } cases[] = {
        {"post-only", with(buy, "timeInForce", "PostOnly"), "Cancelled",
         "EC_PostOnlyWillTakeLiquidity", "0"},
        {"post-only resting", with(with(buy, "timeInForce", "PostOnly"), "price", "2999.00"), "New",
         "EC_NoError", "0"},
        {"fill or kill", with(buy, "timeInForce", "FOK"), "Cancelled", "EC_CancelForNoFullFill",
         "0"},
        {"immediate or cancel", with(buy, "timeInForce", "IOC"), "Cancelled",
         "EC_NoImmediateQtyToFill", "0.5"},
        {"spot immediate or cancel", with(with(buy, "timeInForce", "IOC"), "category", "spot"),
         "PartiallyFilledCanceled", "EC_NoImmediateQtyToFill", "0.5"},
        {"market", with(with(buy, "orderType", "Market"), "qty", "0.4"), "Filled", "EC_NoError",
         "0.4"},
        {"good till cancelled", buy, "PartiallyFilled", "EC_NoError", "0.5"},
    };
    for (const auto& placed : cases) {
        SCOPED_TRACE(placed.link_id);
        EXPECT_EQ(send("order.create", with(placed.argument, "orderLinkId", placed.link_id))
                      .at("retCode"),
                  0);
        const auto record = order(placed.link_id);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->order_status, placed.status);
        EXPECT_EQ(record->reject_reason, placed.reject_reason);
        EXPECT_EQ(record->cum_exec_qty, placed.filled);
    }
    // The market order took 0.2 at 3000.05 and 0.2 at 3000.10.
    EXPECT_EQ(order("market")->avg_price, "3000.075");
}

TEST_F(BybitTradingTest, RefusesWhatBybitRefusesWithItsCodes) {
    ASSERT_EQ(send("order.create", limit_order("live", "Sell", "3100.00", "0.5")).at("retCode"), 0);
    const auto with = [](Json argument, const char* name, const Json& value) {
        argument[name] = value;
        return argument;
    };
    const Json sell = limit_order("other", "Sell", "3100.00", "0.5");
    const Json cancel = {{"category", "linear"}, {"orderLinkId", "live"}, {"symbol", "ETHUSDT"}};
    const struct {
        const char* name;
        const char* op;
        Json argument;
        int code;
    } cases[] = {
        {"unknown symbol", "order.create", with(sell, "symbol", "DOGEUSDT"), 10001},
        {"symbol of another category", "order.create", with(sell, "symbol", "ETHUSD"), 10001},
        {"unknown category", "order.create", with(sell, "category", "option"), 10404},
        {"quantity off the step", "order.create", with(sell, "qty", "0.505"), 10001},
        {"price off the tick", "order.create", with(sell, "price", "3100.005"), 10001},
        {"no price for a limit", "order.create", with(sell, "price", ""), 10001},
        {"side in lower case", "order.create", with(sell, "side", "sell"), 10001},
        {"orderLinkId taken", "order.create", with(sell, "orderLinkId", "live"), 110072},
        {"orderLinkId too long", "order.create", with(sell, "orderLinkId", std::string(37, 'x')),
         10001},
        {"amend without a change", "order.amend", cancel, 10001},
        {"amend of an unknown order", "order.amend",
         with(with(cancel, "orderLinkId", "gone"), "price", "3000"), 110001},
        {"amend naming another symbol", "order.amend",
         with(with(cancel, "symbol", "BTCUSDT"), "price", "3000"), 110001},
        {"cancel without an id", "order.cancel", with(cancel, "orderLinkId", ""), 10001},
        {"cancel naming another category", "order.cancel",
         with(with(cancel, "category", "spot"), "symbol", "ETHUSDT"), 110001},
    };
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.name);
        const Json answer = send(refused.op, refused.argument);
        EXPECT_EQ(answer.at("retCode"), refused.code);
        EXPECT_FALSE(answer.at("retMsg").get<std::string>().empty());
        EXPECT_EQ(answer.at("data"), Json::object());
    }
    EXPECT_EQ(venue.orders().size(), 1u);
    EXPECT_EQ(order("live")->order_status, "New");
}

TEST_F(BybitTradingTest, ScriptedRecordsReachOnlyAuthenticatedSubscribersOfTheOrderTopic) {
    auto subscriber = authenticated(BybitVenue::PRIVATE_PATH);
    subscriber->send(R"({"op":"subscribe","args":["order"]})");
    ASSERT_TRUE(subscriber->wait_for_count(2));
    auto bystander = authenticated(BybitVenue::PRIVATE_PATH);
    bystander->send(R"({"op":"subscribe","args":["wallet"]})");
    ASSERT_TRUE(bystander->wait_for_count(2));

    // The stream is off: a placement pushes nothing.
    ASSERT_EQ(send("order.create", limit_order("o1", "Buy", "2999.00", "0.5")).at("retCode"), 0);
    BybitOrderRecord filled;
    filled.order_link_id = "o1";
    filled.order_status = "Filled";
    filled.avg_price = "2999";
    EXPECT_EQ(venue.push_order_records({filled}), 1u);
    EXPECT_EQ(venue.push_order_data(R"([{"orderLinkId":"o1","orderStatus":7}])"), 1u);
    ASSERT_TRUE(subscriber->wait_for_count(4));
    const Json pushed = Json::parse(subscriber->frames().at(2));
    EXPECT_EQ(pushed.at("topic"), "order");
    EXPECT_EQ(pushed.at("creationTime"), NOW);
    EXPECT_EQ(pushed.at("data"), Json::array({bybit_order_record(filled)}));
    EXPECT_EQ(Json::parse(subscriber->frames().at(3)).at("data").at(0).at("orderStatus"), 7);
    bystander->send(R"({"op":"ping"})");
    ASSERT_TRUE(bystander->wait_for_count(3));
    EXPECT_TRUE(contains(bystander->frames().back(), "pong"));
}

// The link ids of a list reply's records, in order.
std::vector<std::string> listed(const HttpResult& reply) {
    std::vector<std::string> ids;
    const Json parsed = Json::parse(reply.body);
    for (const Json& record : parsed.at("result").at("list")) {
        ids.push_back(record.at("orderLinkId"));
    }
    return ids;
}

TEST_F(BybitTradingTest, AnswersTheOrderQueriesFromTheEngine) {
    for (const char* id : {"o1", "o2", "o3"}) {
        ASSERT_EQ(send("order.create", limit_order(id, "Buy", "2999.00", "0.5")).at("retCode"), 0);
    }
    EXPECT_TRUE(venue.fill_order_at_venue("o2"));
    EXPECT_TRUE(venue.cancel_order_at_venue("o3"));
    EXPECT_FALSE(venue.cancel_order_at_venue("o3"));

    const std::string realtime = "/v5/order/realtime";
    EXPECT_EQ(listed(signed_get(realtime, "category=linear&symbol=ETHUSDT")),
              std::vector<std::string>{"o1"});
    // The ended ones, newest first, a page at a time.
    const HttpResult first =
        signed_get(realtime, "category=linear&limit=1&openOnly=1&symbol=ETHUSDT");
    EXPECT_EQ(listed(first), std::vector<std::string>{"o3"});
    const std::string cursor = Json::parse(first.body).at("result").at("nextPageCursor");
    ASSERT_FALSE(cursor.empty());
    const HttpResult second = signed_get(
        realtime, "category=linear&cursor=" + cursor + "&limit=1&openOnly=1&symbol=ETHUSDT");
    EXPECT_EQ(listed(second), std::vector<std::string>{"o2"});
    EXPECT_EQ(Json::parse(second.body).at("result").at("nextPageCursor"), "");

    // By its client id, an order whatever its state; none of an unknown id.
    const Json filled = Json::parse(signed_get(realtime, "category=linear&orderLinkId=o2").body);
    EXPECT_EQ(filled.at("result").at("list").at(0).at("orderStatus"), "Filled");
    EXPECT_EQ(filled.at("result").at("list").at(0).at("cumExecQty"), "0.5");
    EXPECT_TRUE(listed(signed_get(realtime, "category=linear&orderLinkId=o9")).empty());
    EXPECT_EQ(listed(signed_get("/v5/order/history", "category=linear&symbol=ETHUSDT")),
              (std::vector<std::string>{"o3", "o2", "o1"}));

    const Json fills =
        Json::parse(signed_get("/v5/execution/list", "category=linear&symbol=ETHUSDT").body);
    ASSERT_EQ(fills.at("result").at("list").size(), 1u);
    const Json& fill = fills.at("result").at("list").at(0);
    EXPECT_EQ(fill.at("orderLinkId"), "o2");
    EXPECT_EQ(fill.at("orderId"), order("o2")->order_id);
    EXPECT_EQ(fill.at("execPrice"), "2999");
    EXPECT_EQ(fill.at("execQty"), "0.5");
    EXPECT_EQ(fill.at("isMaker"), true);
    EXPECT_EQ(venue.executions().at(0).exec_id, fill.at("execId"));

    // A linear list needs a symbol or an id.
    EXPECT_EQ(Json::parse(signed_get(realtime, "category=linear").body).at("retCode"),
              BybitVenue::PARAMETER_ERROR);
}

// The history lists the orders made in its window, and keeps one that ended without a fill for
// a day; the fills list theirs; the pages are no larger than Bybit's.
TEST_F(BybitTradingTest, TheHistoryAndTheFillsListTheirTimeWindowInPagesOfBybitsSize) {
    for (const char* id : {"o1", "o2", "o3"}) {
        ASSERT_EQ(send("order.create", limit_order(id, "Buy", "2999.00", "0.5")).at("retCode"), 0);
    }
    EXPECT_TRUE(venue.fill_order_at_venue("o2"));
    EXPECT_TRUE(venue.cancel_order_at_venue("o3"));
    const std::int64_t week = 7LL * 24 * 60 * 60 * 1000;
    const auto window = [](std::int64_t start, std::int64_t end) {
        return "startTime=" + std::to_string(start) + "&endTime=" + std::to_string(end) + "&";
    };
    const auto refused = [](const HttpResult& reply) {
        return Json::parse(reply.body).at("retCode") == BybitVenue::PARAMETER_ERROR;
    };
    const std::string history = "/v5/order/history";
    const std::string fills = "/v5/execution/list";
    const std::string linear = "category=linear&";
    const std::vector<std::string> all{"o3", "o2", "o1"};
    EXPECT_EQ(listed(signed_get(history, linear + "symbol=ETHUSDT")), all);
    EXPECT_EQ(listed(signed_get(history, linear + window(NOW - week, NOW) + "symbol=ETHUSDT")),
              all);
    EXPECT_TRUE(listed(signed_get(history, linear + "startTime=" + std::to_string(NOW + 1) +
                                               "&symbol=ETHUSDT"))
                    .empty());
    EXPECT_TRUE(listed(signed_get(history, linear + "endTime=" + std::to_string(NOW - 1) +
                                               "&symbol=ETHUSDT"))
                    .empty());
    EXPECT_TRUE(
        refused(signed_get(history, linear + window(NOW - week - 1, NOW) + "symbol=ETHUSDT")));
    EXPECT_TRUE(refused(signed_get(history, linear + "startTime=soon&symbol=ETHUSDT")));
    EXPECT_EQ(listed(signed_get(fills, linear + "symbol=ETHUSDT")), std::vector<std::string>{"o2"});
    EXPECT_TRUE(
        listed(signed_get(fills, linear + "endTime=" + std::to_string(NOW - 1) + "&symbol=ETHUSDT"))
            .empty());
    EXPECT_TRUE(
        refused(signed_get(fills, linear + window(NOW, NOW + week + 1) + "symbol=ETHUSDT")));
    EXPECT_TRUE(refused(signed_get("/v5/order/realtime", linear + "limit=51&symbol=ETHUSDT")));
    EXPECT_TRUE(refused(signed_get(history, linear + "limit=0&symbol=ETHUSDT")));
    EXPECT_TRUE(refused(signed_get(fills, linear + "limit=101&symbol=ETHUSDT")));
    EXPECT_FALSE(refused(signed_get(fills, linear + "limit=100&symbol=ETHUSDT")));

    clock.advance(std::chrono::hours(24) + std::chrono::milliseconds(1));
    const std::string query = linear + "symbol=ETHUSDT";
    const std::int64_t later = NOW + 24 * 60 * 60 * 1000 + 1;
    EXPECT_EQ(listed(get(history, query, signed_headers(query, Signing{.timestamp = later}))),
              (std::vector<std::string>{"o2", "o1"}));
}

// A forgotten order is gone from every list and query, its fills too; the others stay.
TEST_F(BybitTradingTest, AForgottenOrderIsNoLongerKnownToAnyQuery) {
    for (const char* id : {"o1", "o2"}) {
        ASSERT_EQ(send("order.create", limit_order(id, "Buy", "2999.00", "0.5")).at("retCode"), 0);
    }
    ASSERT_TRUE(venue.fill_order_at_venue("o1"));
    const std::string venue_id = order("o1")->order_id;
    EXPECT_TRUE(venue.forget_order("o1"));
    EXPECT_FALSE(venue.forget_order("o1"));
    EXPECT_FALSE(order("o1"));

    const std::string realtime = "/v5/order/realtime";
    for (const std::string& query :
         {std::string("category=linear&orderLinkId=o1"), "category=linear&orderId=" + venue_id,
          std::string("category=linear&openOnly=1&symbol=ETHUSDT")}) {
        EXPECT_TRUE(listed(signed_get(realtime, query)).empty()) << query;
    }
    EXPECT_TRUE(listed(signed_get("/v5/order/history", "category=linear&orderLinkId=o1")).empty());
    EXPECT_EQ(listed(signed_get("/v5/order/history", "category=linear&symbol=ETHUSDT")),
              std::vector<std::string>{"o2"});
    EXPECT_TRUE(listed(signed_get("/v5/execution/list", "category=linear&symbol=ETHUSDT")).empty());
    EXPECT_TRUE(venue.executions().empty());
    EXPECT_EQ(
        send("order.cancel", {{"category", "linear"}, {"orderLinkId", "o1"}, {"symbol", "ETHUSDT"}})
            .at("retCode"),
        110001);
}

TEST_F(BybitTradingTest, TakesARequestWithoutAnsweringIt) {
    venue.take_unanswered("order.create", true);
    venue.take_unanswered("order.cancel", true);
    trade->send(
        request_frame("order.create", "unanswered", limit_order("o1", "Buy", "2999.00", "0.5")));
    trade->send(
        request_frame("order.cancel", "unanswered-cancel",
                      {{"category", "linear"}, {"orderLinkId", "o1"}, {"symbol", "ETHUSDT"}}));
    trade->send(R"({"op":"ping"})");
    ASSERT_TRUE(trade->wait_for([](const std::string& frame) { return contains(frame, "pong"); }));
    // The pong follows both requests on the connection: no answer came before it.
    EXPECT_EQ(trade->frames().size(), 2u);
    ASSERT_TRUE(order("o1"));
    EXPECT_EQ(order("o1")->order_status, "Cancelled");

    venue.take_unanswered("order.create", false);
    EXPECT_EQ(send("order.create", limit_order("o2", "Buy", "2999.00", "0.5")).at("retCode"), 0);
}

TEST_F(BybitVenueTest, HoldsSubscriptionAnswersOfOnePathUntilReleased) {
    venue.hold_subscription_answers(BybitVenue::PRIVATE_PATH, true);
    auto private_channel = authenticated(BybitVenue::PRIVATE_PATH);
    private_channel->send(R"({"op":"subscribe","args":["order"]})");
    ASSERT_TRUE(venue.wait_for_subscription(BybitVenue::PRIVATE_PATH, "order"));
    IpnTestClient linear(venue.port(), LINEAR_PATH);
    linear.send(R"({"op":"subscribe","args":["tickers.ETHUSDT"]})");
    ASSERT_TRUE(linear.wait_for_count(1));
    EXPECT_EQ(Json::parse(linear.frames().front()).at("success"), true);
    private_channel->send(R"({"op":"ping"})");
    ASSERT_TRUE(private_channel->wait_for(
        [](const std::string& frame) { return contains(frame, "pong"); }));
    EXPECT_EQ(private_channel->frames().size(), 2u);

    venue.hold_subscription_answers(BybitVenue::PRIVATE_PATH, false);
    ASSERT_TRUE(private_channel->wait_for_count(3));
    const Json answer = Json::parse(private_channel->frames().back());
    EXPECT_EQ(answer.at("success"), true);
    EXPECT_EQ(answer.at("ret_msg"), "");
    EXPECT_EQ(answer.at("op"), "subscribe");
}

}  // namespace
}  // namespace tavro::test
