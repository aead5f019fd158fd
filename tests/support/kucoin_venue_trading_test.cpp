#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/fixture_reader.hpp"
#include "support/ipn_test_client.hpp"
#include "support/kucoin_venue.hpp"
#include "support/manual_clock.hpp"
#include "support/test_certificate.hpp"

// A namespace of its own: the other venues' tests, compiled with these, use the same helper names.
namespace tavro::test::kucoin_venue_trading_test {
namespace {

using Json = nlohmann::ordered_json;

// The venue's clock in the tests: ManualClock's start, in milliseconds and in nanoseconds.
const std::int64_t NOW = 1'700'000'000'000;
const std::int64_t NOW_NANOSECONDS = NOW * 1'000'000;
const std::string RATE_LIMIT_MESSAGE =
    "Too many requests in a short period of time, please retry later.";

// A login frame of the trading connection, signed with the venue's credentials and time.
std::string trading_login() {
    const KuCoinCredentials credentials;
    const std::string timestamp = std::to_string(NOW);
    return Json{
        {"kc-api-key", credentials.api_key},
        {"kc-api-passphrase", kucoin_signature(credentials.api_secret, credentials.api_passphrase)},
        {"kc-api-sign",
         kucoin_signature(credentials.api_secret, timestamp + KuCoinVenue::LOGIN_PREHASH_SUFFIX)},
        {"kc-api-timestamp", timestamp},
        {"op", "auth"}}
        .dump();
}

std::string private_login() {
    Json frame = Json::parse(trading_login());
    frame["id"] = KuCoinVenue::LOGIN_ID;
    return frame.dump();
}

// The member names of a JSON value with the JSON type of each, objects and arrays walked.
std::string shape_of(const Json& value) {
    if (value.is_object()) {
        std::string shape = "{";
        for (const auto& [name, member] : value.items())
            shape += name + ":" + shape_of(member) + ",";
        return shape + "}";
    }
    if (value.is_array()) {
        std::string shape = "[";
        for (const auto& element : value) shape += shape_of(element) + ",";
        return shape + "]";
    }
    return value.type_name();
}

std::string fixture_shape(const std::string& name) {
    return shape_of(Json::parse(read_fixture("kucoin", name)));
}

// A post-only buy of 3 XBTUSDTM at 59990, as the adapter writes it.
Json order_args(const std::string& client_oid) {
    return {{"clientOid", client_oid},
            {"orderType", "LIMIT"},
            {"postOnly", true},
            {"price", "59990"},
            {"reduceOnly", false},
            {"side", "BUY"},
            {"size", "3"},
            {"sizeUnit", "UNIT"},
            {"symbol", "XBTUSDTM"},
            {"tradeType", "FUTURES"}};
}

Json market_args(const std::string& client_oid, const std::string& side, const std::string& size) {
    return {{"clientOid", client_oid}, {"orderType", "MARKET"}, {"postOnly", false},
            {"reduceOnly", false},     {"side", side},          {"size", size},
            {"sizeUnit", "UNIT"},      {"symbol", "XBTUSDTM"},  {"tradeType", "FUTURES"}};
}

std::string request(const std::string& op, const std::string& id, const Json& args) {
    return Json{{"args", args}, {"id", id}, {"op", op}}.dump();
}

class KuCoinTradingTest : public ::testing::Test {
protected:
    void SetUp() override {
        venue.set_clock([this] { return clock.now(); });
        trading = std::make_unique<IpnTestClient>(venue.port(), KuCoinVenue::TRADING_PATH);
        ASSERT_EQ(answer(login_text).at("data"), "welcome");
        account = std::make_unique<IpnTestClient>(venue.port(), KuCoinVenue::PRIVATE_PATH);
        ASSERT_TRUE(account->wait_for_count(1));
        account->send(private_login());
        for (
            const char* frame : {
                R"({"action":"SUBSCRIBE","channel":"order","symbol":"XBTUSDTM","tradeType":"UNIFIED"})",
                R"({"action":"SUBSCRIBE","channel":"position","symbol":"XBTUSDTM","tradeType":"UNIFIED"})",
                R"({"action":"SUBSCRIBE","channel":"execution","tradeType":"UNIFIED"})",
                R"({"action":"SUBSCRIBE","channel":"leverage","tradeType":"UNIFIED"})",
            }) {
            account->send(frame);
        }
        ASSERT_TRUE(venue.wait_for_subscriptions(KuCoinVenue::PRIVATE_PATH, 4));
        // The welcome, the login's answer and the four subscriptions' come before any push.
        ASSERT_TRUE(account->wait_for_count(6));
    }

    // The trading connection's next frame after it sent `text`.
    Json answer(const std::string& text) {
        const std::size_t before = trading->frames().size();
        trading->send(text);
        EXPECT_TRUE(trading->wait_for_count(before + 1));
        const auto frames = trading->frames();
        return frames.size() > before ? Json::parse(frames[before]) : Json();
    }
    Json place(const std::string& id, const Json& args) {
        return answer(request("uta.order", id, args));
    }
    // The "d" of every private push of `topic` received so far, in order.
    std::vector<Json> pushes(const std::string& topic) const {
        std::vector<Json> records;
        for (const auto& frame : account->frames()) {
            const Json push = Json::parse(frame);
            if (push.value("T", "") == topic) records.push_back(push.at("d"));
        }
        return records;
    }
    // Waits until `count` pushes of `topic` have arrived; returns them.
    std::vector<Json> wait_for_pushes(const std::string& topic, std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + WAIT;
        while (pushes(topic).size() < count && std::chrono::steady_clock::now() < deadline) {
            account->wait_for_count(account->frames().size() + 1, std::chrono::milliseconds(100));
        }
        EXPECT_GE(pushes(topic).size(), count) << topic;
        return pushes(topic);
    }

    const std::string login_text = trading_login();
    TestCertificate certificate;
    ManualClock clock;
    KuCoinVenue venue{certificate};
    std::unique_ptr<IpnTestClient> trading;
    std::unique_ptr<IpnTestClient> account;
};

TEST_F(KuCoinTradingTest, PushesInTheShapesTheFixturesRecord) {
    IpnTestClient market(venue.port(), KuCoinVenue::PUBLIC_PATH);
    ASSERT_TRUE(market.wait_for_count(1));
    for (
        const char* frame : {
            R"({"action":"SUBSCRIBE","channel":"obu","depth":"5","symbol":"XBTUSDTM","tradeType":"FUTURES"})",
            R"({"action":"SUBSCRIBE","channel":"trade","symbol":"XBTUSDTM","tradeType":"FUTURES"})",
            R"({"action":"SUBSCRIBE","channel":"mark-price","symbol":"XBTUSDTM"})",
            R"({"action":"SUBSCRIBE","channel":"funding-fee","symbol":"XBTUSDTM"})",
        }) {
        market.send(frame);
    }
    ASSERT_TRUE(venue.wait_for_subscriptions(KuCoinVenue::PUBLIC_PATH, 4));
    // The welcome and the four subscriptions' answers come before any push.
    ASSERT_TRUE(market.wait_for_count(5));

    KuCoinOrderEvent event;
    event.created = event.updated = NOW_NANOSECONDS;
    event.client_oid = "5c52e11203aa677f33e493fb";
    event.order_id = "234125150956625920";
    event.size = "3";
    event.price = "59990";
    event.post_only = true;
    KuCoinExecution execution{"1800000001",
                              NOW_NANOSECONDS,
                              "234125150956625920",
                              "5c52e11203aa677f33e493fb",
                              "XBTUSDTM",
                              "0.108",
                              "3",
                              "60000",
                              "SELL",
                              "TAKER"};
    const struct {
        const char* fixture;
        IpnTestClient* client;
        std::function<std::size_t()> push;
    } cases[] = {
        {"book_snapshot.json", &market,
         [&] {
             return venue.push_book("XBTUSDTM", {{"60000.1", "5"}, {"60000.2", "8"}},
                                    {{"59999.9", "7"}, {"59999.8", "3"}});
         }},
        {"trade.json", &market,
         [&] { return venue.push_trade("XBTUSDTM", "SELL", "60000.1", "2"); }},
        {"mark_price.json", &market,
         [&] { return venue.push_mark_price("XBTUSDTM", "60000.5", "60001.2"); }},
        {"funding_fee.json", &market,
         [&] { return venue.push_funding_rate("XBTUSDTM", "0.0001"); }},
        {"order_open.json", account.get(), [&] { return venue.push_order_event(event); }},
        {"execution.json", account.get(), [&] { return venue.push_execution(execution); }},
        {"position.json", account.get(),
         [&] {
             return venue.push_position({"XBTUSDTM", "-2", "60000", "90000", "-1.5"});
         }},
        {"leverage.json", account.get(), [&] { return venue.push_leverage("XBTUSDTM", "5"); }},
    };
    for (const auto& push : cases) {
        SCOPED_TRACE(push.fixture);
        const std::size_t before = push.client->frames().size();
        EXPECT_EQ(push.push(), 1u);
        ASSERT_TRUE(push.client->wait_for_count(before + 1));
        // These fixtures were built with the values the pushes above carry: the frames are
        // equal, not only alike.
        EXPECT_EQ(Json::parse(push.client->frames().at(before)),
                  Json::parse(read_fixture("kucoin", push.fixture)));
    }

    // Another symbol's records reach no one subscribed to XBTUSDTM only, an account-wide
    // channel's every subscriber.
    EXPECT_EQ(venue.push_position({"ETHUSDTM", "1", "3000", "0", "0"}), 0u);
    event.symbol = "ETHUSDTM";
    EXPECT_EQ(venue.push_order_event(event), 0u);
    EXPECT_EQ(venue.push_leverage("ETHUSDTM", "3"), 1u);
}

TEST_F(KuCoinTradingTest, AnswersEachRequestInTheDocumentedShape) {
    const Json placed = place("order-1", order_args("client-1"));
    EXPECT_EQ(shape_of(placed), fixture_shape("order_reply.json"));
    EXPECT_EQ(placed.at("id"), "order-1");
    EXPECT_EQ(placed.at("op"), "uta.order");
    EXPECT_EQ(placed.at("code"), KuCoinVenue::SUCCESS);
    EXPECT_EQ(placed.at("data").at("clientOid"), "client-1");
    EXPECT_EQ(placed.at("inTime"), NOW);
    const std::string order_id = placed.at("data").at("orderId");
    EXPECT_FALSE(order_id.empty());

    const Json amended =
        answer(request("uta.amend", "amend-1",
                       {{"clientOid", "client-1"}, {"newPrice", "59995"}, {"symbol", "XBTUSDTM"}}));
    EXPECT_EQ(shape_of(amended), fixture_shape("order_reply.json"));
    EXPECT_EQ(amended.at("op"), "uta.amend");
    EXPECT_EQ(amended.at("data"), Json({{"orderId", order_id}, {"clientOid", "client-1"}}));

    const Json cancelled =
        answer(request("uta.cancel", "cancel-1",
                       {{"orderId", order_id}, {"symbol", "XBTUSDTM"}, {"tradeType", "FUTURES"}}));
    EXPECT_EQ(shape_of(cancelled), fixture_shape("order_reply.json"));
    EXPECT_EQ(cancelled.at("id"), "cancel-1");
    EXPECT_EQ(cancelled.at("op"), "uta.cancel");
    EXPECT_EQ(cancelled.at("data"), Json({{"orderId", order_id}, {"clientOid", "client-1"}}));

    // Requests the connection itself refuses, before any order is looked at.
    const std::string no_id_shape = fixture_shape("request_error.json");
    const struct {
        const char* name;
        std::string frame;
        const char* code;
        bool echoed;
    } refused[] = {
        {"no id", R"({"args":{},"op":"uta.order"})", KuCoinVenue::REQUEST_PARAMETER_ERROR, false},
        {"empty id", R"({"args":{},"id":"","op":"uta.order"})",
         KuCoinVenue::REQUEST_PARAMETER_ERROR, false},
        {"numeric id", R"({"args":{},"id":7,"op":"uta.cancel"})",
         KuCoinVenue::REQUEST_PARAMETER_ERROR, false},
        {"another op", request("futures.order", "x-1", order_args("client-2")),
         KuCoinVenue::REQUEST_PARAMETER_ERROR, true},
        {"args not an object", R"({"args":[],"id":"x-2","op":"uta.order"})",
         KuCoinVenue::REQUEST_PARAMETER_ERROR, true},
    };
    for (const auto& frame : refused) {
        SCOPED_TRACE(frame.name);
        const Json error = answer(frame.frame);
        EXPECT_EQ(error.at("code"), frame.code);
        EXPECT_FALSE(error.at("msg").get<std::string>().empty());
        EXPECT_FALSE(error.contains("data"));
        if (frame.echoed) {
            EXPECT_EQ(error.at("id"), Json::parse(frame.frame).at("id"));
        } else {
            EXPECT_EQ(shape_of(error), no_id_shape);
        }
    }
    // A connection that has not logged in is refused, whatever it asks.
    IpnTestClient stranger(venue.port(), KuCoinVenue::TRADING_PATH);
    stranger.send(request("uta.order", "s-1", order_args("client-3")));
    ASSERT_TRUE(stranger.wait_for_count(1));
    const Json unverified = Json::parse(stranger.frames().front());
    EXPECT_EQ(unverified.at("code"), "400011");
    EXPECT_EQ(unverified.at("id"), "s-1");
    EXPECT_EQ(venue.orders().size(), 1u);
    // Each request is recorded as it was sent.
    EXPECT_EQ(venue.trading_requests("uta.order"),
              (std::vector<std::string>{request("uta.order", "order-1", order_args("client-1")),
                                        R"({"args":{},"op":"uta.order"})",
                                        R"({"args":{},"id":"","op":"uta.order"})",
                                        R"({"args":[],"id":"x-2","op":"uta.order"})",
                                        request("uta.order", "s-1", order_args("client-3"))}));
}

TEST_F(KuCoinTradingTest, RefusesOrdersItCannotTakeWithTheirReason) {
    ASSERT_EQ(place("first", order_args("taken")).at("code"), KuCoinVenue::SUCCESS);
    const auto changed = [](const char* name, Json value) {
        Json args = order_args("new-id");
        if (value.is_null()) {
            args.erase(name);
        } else {
            args[name] = std::move(value);
        }
        return args;
    };
    const struct {
        const char* name;
        Json args;
    } cases[] = {
        {"unknown symbol", changed("symbol", "DOGEUSDTM")},
        {"spot", changed("tradeType", "SPOT")},
        {"lower-case side", changed("side", "buy")},
        {"stop order", changed("orderType", "STOP")},
        {"size in the base currency", changed("sizeUnit", "BASECCY")},
        {"size not a whole lot", changed("size", "1.5")},
        {"size zero", changed("size", "0")},
        {"size as a number", changed("size", 3)},
        {"price off the tick", changed("price", "59990.05")},
        {"limit order without a price", changed("price", nullptr)},
        {"post-only as a text", changed("postOnly", "true")},
        {"immediate or cancel", changed("timeInForce", "IOC")},
        {"client id already used", changed("clientOid", "taken")},
        {"no client id", changed("clientOid", nullptr)},
        {"client id of 41 characters", changed("clientOid", std::string(41, 'c'))},
    };
    for (const auto& order : cases) {
        SCOPED_TRACE(order.name);
        const Json error = place("refused", order.args);
        EXPECT_EQ(error.at("code"), KuCoinVenue::PARAMETER_ERROR);
        EXPECT_EQ(error.at("id"), "refused");
        EXPECT_EQ(error.at("op"), "uta.order");
        EXPECT_FALSE(error.at("msg").get<std::string>().empty());
    }
    EXPECT_EQ(venue.orders().size(), 1u);

    // Amends and cancels of orders the venue does not hold as live.
    const struct {
        const char* op;
        Json args;
    } unknown[] = {
        {"uta.amend", {{"clientOid", "nobody"}, {"newPrice", "59995"}, {"symbol", "XBTUSDTM"}}},
        {"uta.amend", {{"clientOid", "taken"}, {"newPrice", "59995"}, {"symbol", "ETHUSDTM"}}},
        {"uta.amend", {{"clientOid", "taken"}, {"newPrice", "59995.05"}, {"symbol", "XBTUSDTM"}}},
        {"uta.cancel", {{"orderId", "1"}, {"symbol", "XBTUSDTM"}, {"tradeType", "FUTURES"}}},
        {"uta.cancel", {{"symbol", "XBTUSDTM"}, {"tradeType", "FUTURES"}}},
    };
    for (const auto& operation : unknown) {
        SCOPED_TRACE(operation.args.dump());
        const Json error = answer(request(operation.op, "unknown", operation.args));
        EXPECT_EQ(error.at("code"), KuCoinVenue::PARAMETER_ERROR);
        EXPECT_EQ(error.at("op"), operation.op);
    }
    // Nothing but the first order's record was pushed.
    ASSERT_EQ(wait_for_pushes("order.UNIFIED", 1).size(), 1u);
    EXPECT_EQ(answer(R"({"op":"ping"})").at("op"), "pong");
    EXPECT_EQ(pushes("order.UNIFIED").size(), 1u);
    EXPECT_EQ(venue.orders().at(0).price, "59990");
}

TEST_F(KuCoinTradingTest, PushesTheOpenRecordOfAnAcceptedOrder) {
    const Json placed = place("order-1", order_args("client-1"));
    ASSERT_EQ(placed.at("code"), KuCoinVenue::SUCCESS);
    const auto records = wait_for_pushes("order.UNIFIED", 1);
    ASSERT_EQ(records.size(), 1u);
    const Json& record = records.front();
    EXPECT_EQ(shape_of(record),
              shape_of(Json::parse(read_fixture("kucoin", "order_open.json")).at("d")));
    EXPECT_EQ(record.at("eT"), "OPEN");
    EXPECT_EQ(record.at("ci"), "client-1");
    EXPECT_EQ(record.at("oi"), placed.at("data").at("orderId"));
    EXPECT_EQ(record.at("s"), "XBTUSDTM");
    EXPECT_EQ(record.at("S"), "BUY");
    EXPECT_EQ(record.at("q"), "3");
    EXPECT_EQ(record.at("p"), "59990");
    EXPECT_EQ(record.at("fS"), "0");
    EXPECT_EQ(record.at("aP"), "0");
    EXPECT_EQ(record.at("oT"), "LIMIT");
    EXPECT_EQ(record.at("pO"), true);
    EXPECT_EQ(record.at("rO"), false);
    EXPECT_EQ(record.at("os"), 2);
    EXPECT_EQ(record.at("cR"), "");
    // Times in nanoseconds: 19 digits.
    EXPECT_EQ(record.at("O"), NOW_NANOSECONDS);
    EXPECT_EQ(record.at("U"), NOW_NANOSECONDS);

    // Off, the engine keeps its orders and pushes nothing.
    venue.enable_order_stream(false);
    ASSERT_EQ(place("order-2", order_args("client-2")).at("code"), KuCoinVenue::SUCCESS);
    EXPECT_EQ(pushes("order.UNIFIED").size(), 1u);
    ASSERT_EQ(venue.orders().size(), 2u);
    EXPECT_EQ(venue.orders().at(1).client_oid, "client-2");
    EXPECT_EQ(venue.orders().at(1).event, "OPEN");
}

TEST_F(KuCoinTradingTest, FillsTakersAgainstTheBookAndRestingOrdersWhenItCrossesThem) {
    venue.move_book("XBTUSDTM", {{"60000.1", "2"}, {"60000.2", "5"}}, {{"59999.9", "1"}});
    // A market buy of 4 takes the two best asks at their prices.
    ASSERT_EQ(place("m-1", market_args("market-buy", "BUY", "4")).at("code"), KuCoinVenue::SUCCESS);
    auto records = wait_for_pushes("order.UNIFIED", 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].at("eT"), "OPEN");
    EXPECT_EQ(records[0].at("p"), "");
    EXPECT_EQ(records[1].at("eT"), "MATCH");
    EXPECT_EQ(records[1].at("os"), 4);
    EXPECT_EQ(records[1].at("fS"), "2");
    EXPECT_EQ(records[1].at("aP"), "60000.1");
    EXPECT_EQ(records[2].at("eT"), "FILLED");
    EXPECT_EQ(records[2].at("os"), 3);
    EXPECT_EQ(records[2].at("fS"), "4");
    EXPECT_EQ(records[2].at("aP"), "60000.15");
    auto executions = wait_for_pushes("execution.UNIFIED", 2);
    ASSERT_EQ(executions.size(), 2u);
    // 2 lots of 0.001 XBT at 60000.1 and the taker rate of 0.0006.
    EXPECT_EQ(executions[0], Json({{"ti", executions[0].at("ti")},
                                   {"E", NOW_NANOSECONDS},
                                   {"oi", records[0].at("oi")},
                                   {"ci", "market-buy"},
                                   {"s", "XBTUSDTM"},
                                   {"f", "0.07200012"},
                                   {"q", "2"},
                                   {"p", "60000.1"},
                                   {"S", "BUY"},
                                   {"lR", "TAKER"}}));
    EXPECT_NE(executions[1].at("ti"), executions[0].at("ti"));

    // What a market sell cannot fill is cancelled.
    ASSERT_EQ(place("m-2", market_args("market-sell", "SELL", "3")).at("code"),
              KuCoinVenue::SUCCESS);
    records = wait_for_pushes("order.UNIFIED", 6);
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[4].at("fS"), "1");
    EXPECT_EQ(records[5].at("eT"), "CANCELED");
    EXPECT_EQ(records[5].at("os"), 6);
    EXPECT_EQ(records[5].at("cR"), "IOC");

    // A resting buy at 59990 trades at its own price when the asks come down to it, one level's
    // size a move, then as the test tells.
    Json args = order_args("resting");
    args["postOnly"] = false;
    ASSERT_EQ(place("l-1", args).at("code"), KuCoinVenue::SUCCESS);
    venue.move_book("XBTUSDTM", {{"59995", "9"}}, {});
    venue.move_book("XBTUSDTM", {{"59989", "1"}}, {});
    records = wait_for_pushes("order.UNIFIED", 8);
    ASSERT_EQ(records.size(), 8u);
    EXPECT_EQ(records[7].at("eT"), "MATCH");
    EXPECT_EQ(records[7].at("fS"), "1");
    EXPECT_EQ(records[7].at("aP"), "59990");
    EXPECT_TRUE(venue.fill_order("resting"));
    records = wait_for_pushes("order.UNIFIED", 9);
    EXPECT_EQ(records.back().at("eT"), "FILLED");
    EXPECT_EQ(records.back().at("fS"), "3");
    executions = wait_for_pushes("execution.UNIFIED", 5);
    EXPECT_EQ(executions.back().at("lR"), "MAKER");
    EXPECT_EQ(executions.back().at("q"), "2");
    // 2 lots at 59990 and the maker rate of 0.0002.
    EXPECT_EQ(executions.back().at("f"), "0.023996");
    EXPECT_FALSE(venue.fill_order("resting"));
    EXPECT_FALSE(venue.fill_order("nobody"));
}

TEST_F(KuCoinTradingTest, FillsMoveThePositionThatIsPushedAndListed) {
    venue.move_book("XBTUSDTM", {{"60000.1", "5"}}, {{"59999.9", "5"}});
    const auto position = [](const char* size, const char* entry, const char* profit) {
        return Json{{"s", "XBTUSDTM"}, {"q", size}, {"eP", entry}, {"lP", "0"}, {"uPL", profit}};
    };
    const struct {
        const char* what;
        Json order;
        Json pushed;
    } fills[] = {
        {"a buy of 2 opens a long", market_args("buy-2", "BUY", "2"),
         position("2", "60000.1", "0")},
        // Valued at the fill's price: 1 lot of 0.001 XBT, 0.2 below the entry.
        {"a sell of 1 reduces it", market_args("sell-1", "SELL", "1"),
         position("1", "60000.1", "-0.0002")},
        {"a sell of 3 reverses it", market_args("sell-3", "SELL", "3"),
         position("-2", "59999.9", "0")},
        {"a buy of 2 closes it", market_args("buy-2-more", "BUY", "2"), position("0", "0", "0")},
    };
    std::size_t count = 0;
    for (const auto& fill : fills) {
        SCOPED_TRACE(fill.what);
        ASSERT_EQ(place("p-" + std::to_string(count), fill.order).at("code"), KuCoinVenue::SUCCESS);
        const auto pushed = wait_for_pushes("position.UNIFIED", ++count);
        ASSERT_EQ(pushed.size(), count);
        EXPECT_EQ(pushed.back(), fill.pushed);
        const auto listed = venue.positions();
        if (fill.pushed.at("q") == "0") {
            EXPECT_TRUE(listed.empty());
        } else {
            ASSERT_EQ(listed.size(), 1u);
            EXPECT_EQ(listed[0].size, fill.pushed.at("q"));
        }
    }
}

TEST_F(KuCoinTradingTest, AmendsMoveTheOrdersPrice) {
    const Json placed = place("order-1", order_args("post-only"));
    Json limit = order_args("limit");
    limit["postOnly"] = false;
    ASSERT_EQ(place("order-2", limit).at("code"), KuCoinVenue::SUCCESS);
    venue.move_book("XBTUSDTM", {{"60000", "1"}}, {{"59980", "4"}});
    const auto amend = [&](const std::string& client_oid, const std::string& price) {
        return answer(
            request("uta.amend", "amend-" + client_oid + "-" + price,
                    {{"clientOid", client_oid}, {"newPrice", price}, {"symbol", "XBTUSDTM"}}));
    };
    ASSERT_EQ(amend("post-only", "59995").at("code"), KuCoinVenue::SUCCESS);
    auto records = wait_for_pushes("order.UNIFIED", 3);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2].at("eT"), "UPDATE");
    EXPECT_EQ(records[2].at("p"), "59995");
    EXPECT_EQ(records[2].at("os"), 2);
    EXPECT_EQ(records[2].at("oi"), placed.at("data").at("orderId"));

    // Moved across the book: a limit order takes, a post-only one is cancelled instead.
    ASSERT_EQ(amend("limit", "60000").at("code"), KuCoinVenue::SUCCESS);
    ASSERT_EQ(amend("post-only", "60000").at("code"), KuCoinVenue::SUCCESS);
    records = wait_for_pushes("order.UNIFIED", 7);
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[4].at("eT"), "MATCH");
    EXPECT_EQ(records[4].at("aP"), "60000");
    EXPECT_EQ(records[6].at("ci"), "post-only");
    EXPECT_EQ(records[6].at("eT"), "CANCELED");
    EXPECT_EQ(records[6].at("cR"), "POST_ONLY");
    // A cancelled order is amended no more.
    EXPECT_EQ(amend("post-only", "59990").at("code"), KuCoinVenue::PARAMETER_ERROR);
}

TEST_F(KuCoinTradingTest, CancelsWithTheirReason) {
    const Json placed = place("order-1", order_args("by-client"));
    ASSERT_EQ(place("order-2", order_args("by-venue")).at("code"), KuCoinVenue::SUCCESS);
    const std::string venue_id = venue.orders().at(1).order_id;
    const auto cancel = [&](const char* member, const std::string& id) {
        return answer(request("uta.cancel", std::string("cancel-") + id,
                              {{member, id}, {"symbol", "XBTUSDTM"}, {"tradeType", "FUTURES"}}));
    };
    EXPECT_EQ(cancel("clientOid", "by-client").at("data").at("orderId"),
              placed.at("data").at("orderId"));
    EXPECT_EQ(cancel("orderId", venue_id).at("data").at("clientOid"), "by-venue");
    EXPECT_EQ(cancel("clientOid", "by-client").at("code"), KuCoinVenue::PARAMETER_ERROR);
    auto records = wait_for_pushes("order.UNIFIED", 4);
    ASSERT_EQ(records.size(), 4u);
    for (const std::size_t index : {2u, 3u}) {
        EXPECT_EQ(records[index].at("eT"), "CANCELED");
        EXPECT_EQ(records[index].at("os"), 5);
        EXPECT_EQ(records[index].at("cR"), "USER");
    }

    // Cancels the test scripts, with the venue's reasons; a post-only order that would take is
    // opened and cancelled at once; an order partly filled ends with status 6.
    const struct {
        const char* client_oid;
        const char* reason;
        const char* filled;
        int status;
    } scripted[] = {
        {"post-only", "POST_ONLY", "0", 5},
        {"by-user", "USER", "0", 5},
        {"no-reason", "", "0", 5},
        {"partly-filled", "USER", "1", 6},
    };
    for (const auto& order : scripted) {
        SCOPED_TRACE(order.client_oid);
        ASSERT_EQ(place(order.client_oid, order_args(order.client_oid)).at("code"),
                  KuCoinVenue::SUCCESS);
        if (std::string(order.filled) != "0") {
            EXPECT_TRUE(venue.fill_order(order.client_oid, order.filled));
        }
        EXPECT_TRUE(venue.cancel_order(order.client_oid, order.reason));
        EXPECT_FALSE(venue.cancel_order(order.client_oid, order.reason));
    }
    records = wait_for_pushes("order.UNIFIED", 13);
    ASSERT_EQ(records.size(), 13u);
    for (const std::size_t index : {5u, 7u, 9u, 12u}) {
        const auto& order = scripted[index == 12 ? 3 : (index - 5) / 2];
        EXPECT_EQ(records[index].at("ci"), order.client_oid);
        EXPECT_EQ(records[index].at("eT"), "CANCELED");
        EXPECT_EQ(records[index].at("cR"), order.reason);
        EXPECT_EQ(records[index].at("fS"), order.filled);
        EXPECT_EQ(records[index].at("os"), order.status);
    }

    venue.move_book("XBTUSDTM", {{"59990", "4"}}, {});
    ASSERT_EQ(place("order-3", order_args("would-take")).at("code"), KuCoinVenue::SUCCESS);
    records = wait_for_pushes("order.UNIFIED", 15);
    ASSERT_EQ(records.size(), 15u);
    EXPECT_EQ(records[13].at("eT"), "OPEN");
    EXPECT_EQ(records[14].at("eT"), "CANCELED");
    EXPECT_EQ(records[14].at("cR"), "POST_ONLY");
}

TEST_F(KuCoinTradingTest, ScriptedRefusalsAndTheTradingFaultSwitches) {
    venue.refuse_trading_requests("uta.order", KuCoinVenue::RATE_LIMITED, RATE_LIMIT_MESSAGE);
    const Json limited = place("order-1741590647179", order_args("limited"));
    EXPECT_EQ(shape_of(limited), fixture_shape("rate_limited.json"));
    EXPECT_EQ(limited.at("code"), KuCoinVenue::RATE_LIMITED);
    EXPECT_EQ(limited.at("id"), "order-1741590647179");
    EXPECT_EQ(limited.at("op"), "uta.order");
    EXPECT_EQ(limited.at("msg"), RATE_LIMIT_MESSAGE);
    venue.refuse_trading_requests("uta.cancel", "400100", "order_not_exist_or_not_allow_to_cancel");
    venue.refuse_trading_requests("uta.order", "", "");
    ASSERT_EQ(place("order-2", order_args("accepted")).at("code"), KuCoinVenue::SUCCESS);
    const Json refused = answer(
        request("uta.cancel", "cancel-1",
                {{"clientOid", "accepted"}, {"symbol", "XBTUSDTM"}, {"tradeType", "FUTURES"}}));
    EXPECT_EQ(refused.dump(),
              R"({"code":"400100","id":"cancel-1","op":"uta.cancel",)"
              R"("msg":"order_not_exist_or_not_allow_to_cancel","inTime":1700000000000,)"
              R"("outTime":1700000000000})");
    EXPECT_EQ(venue.orders().size(), 1u);
    EXPECT_EQ(venue.orders().at(0).status, 2);

    // Withheld: the order is taken and its record pushed, and the request is never answered
    // (answers go out in order, so one would come before the pong).
    venue.withhold_trading_replies(true);
    trading->send(request("uta.order", "order-3", order_args("unanswered")));
    const auto records = wait_for_pushes("order.UNIFIED", 2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].at("ci"), "unanswered");
    venue.withhold_trading_replies(false);
    EXPECT_EQ(answer(R"({"op":"ping"})").at("op"), "pong");

    // Without the automatic replies the request is recorded and nothing else happens.
    venue.suppress_automatic_replies(true);
    trading->send(request("uta.order", "order-lost", order_args("lost")));
    ASSERT_TRUE(venue.wait_for_frame(KuCoinVenue::TRADING_PATH, [](const std::string& text) {
        return text.find("order-lost") != std::string::npos;
    }));
    venue.suppress_automatic_replies(false);
    EXPECT_EQ(answer(R"({"op":"ping"})").at("op"), "pong");
    EXPECT_EQ(venue.orders().size(), 2u);

    // Late: the record goes out at once, the answer after the delay.
    venue.set_reply_delay(std::chrono::hours(1));
    const std::size_t before = trading->frames().size();
    trading->send(request("uta.order", "order-4", order_args("late")));
    EXPECT_EQ(wait_for_pushes("order.UNIFIED", 3).back().at("ci"), "late");
    EXPECT_EQ(trading->frames().size(), before);
    venue.set_reply_delay(std::chrono::milliseconds(0));

    // Scripted answers come first, a malformed one as it is; the request is still recorded.
    venue.set_frame_script([](const VenueFrame& frame) -> std::optional<std::string> {
        if (frame.text.find("malformed") == std::string::npos) return std::nullopt;
        return R"({"id":"order-5","op":"uta.order","code":)";
    });
    EXPECT_EQ(trading->frames().size(), before);
    trading->send(request("uta.order", "order-5", order_args("malformed")));
    ASSERT_TRUE(trading->wait_for_count(before + 1));
    EXPECT_EQ(trading->frames().back(), R"({"id":"order-5","op":"uta.order","code":)");
    EXPECT_EQ(venue.trading_requests("uta.order").back(),
              request("uta.order", "order-5", order_args("malformed")));
    EXPECT_EQ(venue.orders().size(), 3u);
}

}  // namespace
}  // namespace tavro::test::kucoin_venue_trading_test
