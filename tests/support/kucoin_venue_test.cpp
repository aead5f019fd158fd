#include "support/kucoin_venue.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_reader.hpp"
#include "support/https_test_client.hpp"
#include "support/ipn_test_client.hpp"
#include "support/manual_clock.hpp"
#include "support/test_certificate.hpp"

// A namespace of its own: the Bybit venue's tests, compiled with these, use the same helper names.
namespace tavro::test::kucoin_venue_test {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// The venue's clock in the tests: ManualClock's start, in milliseconds.
const std::int64_t NOW = 1'700'000'000'000;
const std::string OPEN_ORDERS_QUERY = "pageSize=20&symbol=XBTUSDTM&tradeType=FUTURES";
const std::string LEVERAGE_BODY = R"({"leverage":10.0,"symbol":"XBTUSDTM"})";
// Base64(HMAC-SHA256("test-api-secret", "test-api-passphrase")).
const std::string PASSPHRASE_SIGNATURE = "IhCLhsndcrgGZMPyieaTzTl29rifsGNkqYwbeEj3h1o=";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What a client signs with; the defaults are the venue's credentials and time.
struct Signing {
    std::string key = KuCoinCredentials{}.api_key;
    std::string secret = KuCoinCredentials{}.api_secret;
    std::string passphrase = KuCoinCredentials{}.api_passphrase;
    std::int64_t timestamp = NOW;
    std::string version = "3";
};

// The five headers of a request whose prehash after the timestamp is `signed_text`.
std::vector<std::string> signed_headers(const std::string& signed_text,
                                        const Signing& signing = {}) {
    const std::string timestamp = std::to_string(signing.timestamp);
    return {"KC-API-KEY: " + signing.key, "KC-API-KEY-VERSION: " + signing.version,
            "KC-API-PASSPHRASE: " + kucoin_signature(signing.secret, signing.passphrase),
            "KC-API-SIGN: " + kucoin_signature(signing.secret, timestamp + signed_text),
            "KC-API-TIMESTAMP: " + timestamp};
}

// A login frame as the adapter writes it: members in ascending order, "id" when `with_id`.
std::string login_frame(bool with_id, const Signing& signing = {}) {
    const std::string timestamp = std::to_string(signing.timestamp);
    Json frame = {{"kc-api-key", signing.key},
                  {"kc-api-passphrase", kucoin_signature(signing.secret, signing.passphrase)},
                  {"kc-api-sign",
                   kucoin_signature(signing.secret, timestamp + KuCoinVenue::LOGIN_PREHASH_SUFFIX)},
                  {"kc-api-timestamp", timestamp},
                  {"op", "auth"}};
    if (with_id) frame["id"] = KuCoinVenue::LOGIN_ID;
    return frame.dump();
}

// The member names of an object with the JSON type of each, in order.
std::vector<std::pair<std::string, std::string>> shape_of(const OrderedJson& object) {
    std::vector<std::pair<std::string, std::string>> shape;
    for (const auto& [name, value] : object.items()) shape.emplace_back(name, value.type_name());
    return shape;
}

std::vector<std::pair<std::string, std::string>> fixture_shape(const std::string& name) {
    return shape_of(OrderedJson::parse(read_fixture("kucoin", name)));
}

class KuCoinVenueTest : public ::testing::Test {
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
    // A GET signed over exactly what it sends.
    Json signed_get(const std::string& path, const std::string& query = "") {
        const std::string target = path + (query.empty() ? "" : "?" + query);
        const auto result = get(path, query, signed_headers("GET" + target));
        EXPECT_EQ(result.status, 200) << result.body;
        return Json::parse(result.body);
    }
    HttpResult post(const std::string& path, const std::string& body,
                    const std::vector<std::string>& headers) {
        return https(venue.rest_address() + path, headers, body, certificate.ca_file());
    }
    // The first frame `client` receives after it sent `frame`, its members in their order.
    OrderedJson answer_to(IpnTestClient& client, const std::string& frame) {
        const std::size_t before = client.frames().size();
        client.send(frame);
        EXPECT_TRUE(client.wait_for_count(before + 1));
        return OrderedJson::parse(client.frames().back());
    }
    // A private client whose login the venue has accepted.
    std::unique_ptr<IpnTestClient> logged_in_private() {
        auto client = std::make_unique<IpnTestClient>(venue.port(), KuCoinVenue::PRIVATE_PATH);
        EXPECT_TRUE(client->wait_for_count(1));
        EXPECT_EQ(answer_to(*client, login_frame(true)).at("result"), true);
        return client;
    }

    TestCertificate certificate;
    ManualClock clock;
    KuCoinVenue venue{certificate};
};

TEST(KuCoinSignature, KnownAnswers) {
    // Computed once with `printf %s TEXT | openssl dgst -sha256 -hmac SECRET -binary | base64`.
    const struct {
        const char* name;
        std::string secret;
        std::string text;
        const char* signature;
    } cases[] = {
        {"GET with a query, \"?\" included", "test-api-secret",
         "1700000000000GET/api/ua/v2/unified/order/open-list?" + OPEN_ORDERS_QUERY,
         "+WOg8WswjxddjDWglMxK5zaeZx256JsmVUFQncfjO2M="},
        {"GET without a query", "test-api-secret",
         "1700000000000GET/api/ua/v2/unified/account/overview",
         "bQhO4ZXADvu4bc3/jxN5TsJFRLsSIqNxjlq0Ve/jHtg="},
        {"POST with its body", "test-api-secret",
         "1700000000000POST/api/ua/v2/unified/account/modify-leverage" + LEVERAGE_BODY,
         "Z36CznwMD7xYXeovt8IemCiQ7Cf1lnRrRsGYkOIPMAM="},
        {"passphrase", "test-api-secret", "test-api-passphrase", PASSPHRASE_SIGNATURE.c_str()},
        {"passphrase with an empty secret", "", "test-api-passphrase",
         "uWP06HRzBF6CeoA1Nmox1l2ny2f47UBh6lreFWu9I9Q="},
        {"empty passphrase", "test-api-secret", "", "aqq0C0DZoKDrw6uG49rhmOLAE2zt2NAHf06mDjaHMng="},
        {"login", "test-api-secret", "1700000000000POST/api/websocket/users/verify",
         "CJxLBugivKHP5QAQh0WYuHSyCdsrvoYGy94sjKvKYJw="},
    };
    for (const auto& known : cases) {
        EXPECT_EQ(kucoin_signature(known.secret, known.text), known.signature) << known.name;
    }
}

TEST_F(KuCoinVenueTest, AcceptsRequestsSignedOverTheTargetAsSentAndTheBody) {
    const auto fixed = [](const std::string& sign) {
        return std::vector<std::string>{"KC-API-KEY: test-api-key", "KC-API-KEY-VERSION: 3",
                                        "KC-API-PASSPHRASE: " + PASSPHRASE_SIGNATURE,
                                        "KC-API-SIGN: " + sign, "KC-API-TIMESTAMP: 1700000000000"};
    };
    // The known answers above, as a client computed them independently of the venue.
    EXPECT_EQ(get(KuCoinVenue::OPEN_ORDERS, OPEN_ORDERS_QUERY,
                  fixed("+WOg8WswjxddjDWglMxK5zaeZx256JsmVUFQncfjO2M="))
                  .status,
              200);
    EXPECT_EQ(get(KuCoinVenue::OVERVIEW, "", fixed("bQhO4ZXADvu4bc3/jxN5TsJFRLsSIqNxjlq0Ve/jHtg="))
                  .status,
              200);
    venue.set_leverage("XBTUSDTM", "5");
    const auto changed = post(KuCoinVenue::MODIFY_LEVERAGE, LEVERAGE_BODY,
                              fixed("Z36CznwMD7xYXeovt8IemCiQ7Cf1lnRrRsGYkOIPMAM="));
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(Json::parse(changed.body), Json::parse(R"({"code":"200000","data":true})"));
    EXPECT_EQ(venue.leverage("XBTUSDTM"), "10");

    // Parameters in another order are signed as sent; a query sent URL-encoded is signed as
    // its plain text.
    const std::string reordered = "tradeType=FUTURES&symbol=XBTUSDTM&pageSize=20";
    EXPECT_EQ(get(KuCoinVenue::OPEN_ORDERS, reordered,
                  signed_headers(std::string("GET") + KuCoinVenue::OPEN_ORDERS + "?" + reordered))
                  .status,
              200);
    EXPECT_EQ(get(KuCoinVenue::LEDGER, "currency=US%44T",
                  signed_headers(std::string("GET") + KuCoinVenue::LEDGER + "?currency=USDT"))
                  .status,
              200);
    for (const auto& request : venue.requests()) EXPECT_TRUE(request.accepted()) << request.path;
}

TEST_F(KuCoinVenueTest, RefusesRequestsWithKuCoinsCodes) {
    const std::string target = std::string(KuCoinVenue::OVERVIEW);
    Signing wrong_secret, wrong_passphrase, stale, ahead, oldest, latest, unknown_key, version_two;
    wrong_secret.secret = "other-secret";
    wrong_passphrase.passphrase = "other-passphrase";
    stale.timestamp = NOW - 5001;
    ahead.timestamp = NOW + 5001;
    oldest.timestamp = NOW - 5000;
    latest.timestamp = NOW + 5000;
    unknown_key.key = "other-key";
    version_two.version = "2";
    auto without_version = signed_headers("GET" + target);
    without_version.erase(without_version.begin() + 1);
    const struct {
        const char* name;
        std::vector<std::string> headers;
        const char* code;
    } cases[] = {
        {"wrong secret", signed_headers("GET" + target, wrong_secret), "400005"},
        {"another query signed", signed_headers("GET" + target + "?accountType=FUTURES"), "400005"},
        {"another method signed", signed_headers("POST" + target), "400005"},
        {"wrong passphrase", signed_headers("GET" + target, wrong_passphrase), "400004"},
        {"timestamp too old", signed_headers("GET" + target, stale), "400002"},
        {"timestamp too far ahead", signed_headers("GET" + target, ahead), "400002"},
        {"unknown key", signed_headers("GET" + target, unknown_key), "400003"},
        {"key version 2", signed_headers("GET" + target, version_two), "400009"},
        {"no key version", without_version, "400001"},
        {"oldest timestamp of the window", signed_headers("GET" + target, oldest), ""},
        {"latest timestamp of the window", signed_headers("GET" + target, latest), ""},
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(request.name);
        const auto result = get(target, "", request.headers);
        const Json reply = Json::parse(result.body);
        if (*request.code == '\0') {
            EXPECT_EQ(result.status, 200);
            EXPECT_EQ(reply.at("code"), KuCoinVenue::SUCCESS);
        } else {
            EXPECT_EQ(result.status, 401);
            EXPECT_EQ(reply.at("code"), std::string(request.code));
            EXPECT_FALSE(reply.at("msg").get<std::string>().empty());
            EXPECT_FALSE(reply.contains("data"));
        }
        EXPECT_EQ(venue.requests().back().refusal_code, request.code);
    }
    // One byte of the body changed after signing.
    std::string body = LEVERAGE_BODY;
    const auto headers =
        signed_headers(std::string("POST") + KuCoinVenue::MODIFY_LEVERAGE + LEVERAGE_BODY);
    body[body.find("10.0")] = '2';
    EXPECT_EQ(Json::parse(post(KuCoinVenue::MODIFY_LEVERAGE, body, headers).body).at("code"),
              "400005");
    EXPECT_EQ(venue.leverage("XBTUSDTM"), "10");
}

TEST_F(KuCoinVenueTest, ListsInstrumentsWithoutASignatureButChecksOneSentAlong) {
    const auto listed = get(KuCoinVenue::INSTRUMENTS, "tradeType=FUTURES", {});
    ASSERT_EQ(listed.status, 200);
    const Json reply = Json::parse(listed.body);
    EXPECT_EQ(reply.at("code"), KuCoinVenue::SUCCESS);
    const Json& list = reply.at("data").at("list");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.at(0), Json::parse(R"({"symbol":"XBTUSDTM","tickSize":"0.1","lotSize":"1",
        "isInverse":false,"settlementCurrency":"USDT","maxLeverage":"125","unitSize":"0.001"})"));
    EXPECT_EQ(list.at(2).at("isInverse"), true);

    venue.set_instruments({{"SOLUSDTM", "0.001", "1", false, "usdt", "50", ""}});
    const Json replaced = Json::parse(get(KuCoinVenue::INSTRUMENTS, "tradeType=FUTURES", {}).body);
    EXPECT_EQ(replaced.at("data").at("list").size(), 1u);
    EXPECT_EQ(replaced.at("data").at("list").at(0).at("settlementCurrency"), "usdt");

    Signing wrong_secret;
    wrong_secret.secret = "other-secret";
    const std::string target = std::string(KuCoinVenue::INSTRUMENTS) + "?tradeType=FUTURES";
    EXPECT_EQ(get(KuCoinVenue::INSTRUMENTS, "tradeType=FUTURES",
                  signed_headers("GET" + target, wrong_secret))
                  .status,
              401);
    EXPECT_EQ(Json::parse(get(KuCoinVenue::INSTRUMENTS, "tradeType=SPOT", {}).body).at("code"),
              "400100");
}

TEST_F(KuCoinVenueTest, AnswersTheAccountRequestsFromItsState) {
    venue.set_account_name("robot-sub");
    venue.set_fee_rates("0.0001", "0.0005");
    venue.set_overview({"700", "500", "100", "0.2"});
    venue.set_positions({{"XBTUSDTM", "-2", "60000", "90000", "-1.5"}});
    venue.set_balances({{"usdt", "1000", "1200"}});
    venue.set_fundings({{"XBTUSDTM", NOW - 28'800'000, "0.0001"},
                        {"XBTUSDTM", NOW, "0.0002"},
                        {"ETHUSDTM", NOW, "0.0003"}});
    venue.set_ledger(
        {{"USDT", "0.5", "OUT", NOW - 1000}, {"USDT", "9", "IN", NOW - 1000, "TRADE"}});
    venue.set_open_orders(OrderedJson::parse(
        R"([{"orderId":"1","symbol":"XBTUSDTM"},{"orderId":"2","symbol":"ETHUSDTM"}])"));
    // KuCoin's documented record, its nanosecond times included, comes back as it is.
    const OrderedJson documented =
        OrderedJson::parse(read_fixture("kucoin", "order_details.json")).at("data");
    venue.set_order_history(OrderedJson::array({documented}));

    EXPECT_EQ(signed_get(KuCoinVenue::API_KEY).at("data").at("subName"), "robot-sub");
    const struct {
        const char* path;
        std::string query;
        std::string data;
    } cases[] = {
        {KuCoinVenue::FEE_RATE, "symbol=XBTUSDTM&tradeType=FUTURES",
         R"({"list":[{"symbol":"XBTUSDTM","makerFeeRate":"0.0001","takerFeeRate":"0.0005"}]})"},
        {KuCoinVenue::OVERVIEW, "",
         R"({"adjustedEquity":"700","availableMargin":"500","mm":"100","riskRatio":"0.2"})"},
        {KuCoinVenue::POSITIONS, "",
         R"([{"symbol":"XBTUSDTM","size":"-2","entryPrice":"60000","liquidationPrice":"90000",
             "unrealizedPnL":"-1.5"}])"},
        {KuCoinVenue::BALANCE, "accountType=FUTURES",
         R"({"accounts":[{"accountType":"FUTURES","currencies":[{"currency":"usdt",
             "balance":"1000","equity":"1200"}]}]})"},
        {KuCoinVenue::FUNDING_HISTORY,
         "endAt=" + std::to_string(NOW) + "&startAt=" + std::to_string(NOW - 1000) +
             "&symbol=XBTUSDTM",
         R"({"list":[{"symbol":"XBTUSDTM","fundingRate":"0.0002","ts":1700000000000}]})"},
        {KuCoinVenue::LEDGER,
         "accountType=UNIFIED&businessType=FUNDING_FEE&currency=USDT&endAt=" + std::to_string(NOW) +
             "&startAt=" + std::to_string(NOW - 600'000),
         R"({"items":[{"currency":"USDT","amount":"0.5","direction":"OUT",
             "businessType":"FUNDING_FEE","ts":1699999999000}]})"},
        {KuCoinVenue::OPEN_ORDERS, OPEN_ORDERS_QUERY,
         R"({"pageNumber":1,"tradeType":"FUTURES","items":[{"orderId":"1","symbol":"XBTUSDTM"}]})"},
        {KuCoinVenue::ORDER_HISTORY, OPEN_ORDERS_QUERY,
         R"({"lastId":0,"tradeType":"FUTURES","items":[]})"},
        // The documented record's time, in milliseconds, within the window asked.
        {KuCoinVenue::ORDER_HISTORY,
         "endAt=1767192230186&pageSize=20&startAt=1767192230186&symbol=BTC-USDT&tradeType=FUTURES",
         R"({"lastId":1,"tradeType":"FUTURES","items":[)" + documented.dump() + "]}"},
        {KuCoinVenue::LEVERAGE, "symbol=XBTUSDTM&tradeType=FUTURES",
         R"([{"symbol":"XBTUSDTM","leverage":"10"}])"},
    };
    for (const auto& request : cases) {
        SCOPED_TRACE(request.path);
        const Json reply = signed_get(request.path, request.query);
        EXPECT_EQ(reply.at("code"), KuCoinVenue::SUCCESS);
        EXPECT_EQ(reply.at("data"), Json::parse(request.data));
    }

    // A change is pushed to the private connections that follow the leverage.
    auto account = logged_in_private();
    account->send(R"({"action":"SUBSCRIBE","channel":"leverage","tradeType":"UNIFIED"})");
    ASSERT_TRUE(venue.wait_for_subscriptions(KuCoinVenue::PRIVATE_PATH, 1));
    const auto leverage_push = [](const std::string& frame) {
        return contains(frame, "leverage.UNIFIED");
    };
    const auto modify = [&](const std::string& body) {
        return Json::parse(
            post(KuCoinVenue::MODIFY_LEVERAGE, body,
                 signed_headers(std::string("POST") + KuCoinVenue::MODIFY_LEVERAGE + body))
                .body);
    };
    EXPECT_EQ(modify(R"({"leverage":25.0,"symbol":"XBTUSDTM"})").at("code"), KuCoinVenue::SUCCESS);
    EXPECT_EQ(signed_get(KuCoinVenue::LEVERAGE, "symbol=XBTUSDTM&tradeType=FUTURES")
                  .at("data")
                  .at(0)
                  .at("leverage"),
              "25");
    for (const char* refused :
         {R"({"leverage":126.0,"symbol":"XBTUSDTM"})", R"({"leverage":0.5,"symbol":"XBTUSDTM"})",
          R"({"leverage":"5","symbol":"XBTUSDTM"})", R"({"leverage":5.0,"symbol":"DOGEUSDTM"})"}) {
        EXPECT_EQ(modify(refused).at("code"), "400100") << refused;
    }
    EXPECT_EQ(venue.leverage("XBTUSDTM"), "25");
    const auto pushed = account->wait_for(leverage_push);
    ASSERT_TRUE(pushed);
    EXPECT_EQ(Json::parse(*pushed),
              Json::parse(R"({"T":"leverage.UNIFIED","d":{"s":"XBTUSDTM","l":"25"}})"));
    EXPECT_EQ(answer_to(*account, R"({"op":"ping"})").at("op"), "pong");
    EXPECT_EQ(account->count(leverage_push), 1u);
}

TEST_F(KuCoinVenueTest, ListsTheOrdersItTookAfterTheSetOnes) {
    venue.set_open_orders(OrderedJson::parse(R"([{"orderId":"1","symbol":"XBTUSDTM"}])"));
    IpnTestClient trading(venue.port(), KuCoinVenue::TRADING_PATH);
    ASSERT_EQ(answer_to(trading, login_frame(false)).at("data"), "welcome");
    for (const char* client_oid : {"resting", "cancelled"}) {
        const Json args = {{"clientOid", client_oid},
                           {"orderType", "LIMIT"},
                           {"postOnly", false},
                           {"price", "59990"},
                           {"reduceOnly", true},
                           {"side", "SELL"},
                           {"size", "2"},
                           {"sizeUnit", "UNIT"},
                           {"symbol", "XBTUSDTM"},
                           {"tradeType", "FUTURES"}};
        const std::string order =
            Json{{"args", args}, {"id", client_oid}, {"op", "uta.order"}}.dump();
        ASSERT_EQ(answer_to(trading, order).at("code"), KuCoinVenue::SUCCESS);
    }
    ASSERT_EQ(answer_to(trading, R"({"args":{"clientOid":"cancelled","symbol":"XBTUSDTM",)"
                                 R"("tradeType":"FUTURES"},"id":"c-1","op":"uta.cancel"})")
                  .at("code"),
              KuCoinVenue::SUCCESS);

    const Json open =
        signed_get(KuCoinVenue::OPEN_ORDERS, OPEN_ORDERS_QUERY).at("data").at("items");
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open.at(0).at("orderId"), "1");
    const Json& resting = open.at(1);
    // Every member the order records are read by, with the venue's types.
    for (const char* text :
         {"symbol", "clientOid", "orderId", "side", "size", "price", "filledSize", "avgPrice",
          "fee", "orderType", "timeInForce", "cancelReason"}) {
        EXPECT_TRUE(resting.at(text).is_string()) << text;
    }
    EXPECT_EQ(resting.at("clientOid"), "resting");
    EXPECT_EQ(resting.at("side"), "SELL");
    EXPECT_EQ(resting.at("price"), "59990");
    EXPECT_EQ(resting.at("reduceOnly"), true);
    EXPECT_EQ(resting.at("postOnly"), false);
    EXPECT_EQ(resting.at("status"), 2);
    EXPECT_EQ(resting.at("orderTime"), NOW * 1'000'000);
    EXPECT_EQ(resting.at("updatedTime"), NOW * 1'000'000);

    const Json ended =
        signed_get(KuCoinVenue::ORDER_HISTORY, OPEN_ORDERS_QUERY).at("data").at("items");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended.at(0).at("clientOid"), "cancelled");
    EXPECT_EQ(ended.at(0).at("status"), 5);
    EXPECT_EQ(ended.at(0).at("cancelReason"), "USER");
    EXPECT_EQ(signed_get(KuCoinVenue::OPEN_ORDERS, "pageSize=20&symbol=ETHUSDTM&tradeType=FUTURES")
                  .at("data")
                  .at("items"),
              Json::array());

    // The detail answers one order, live or ended, by its client or venue id, as the lists do;
    // of an order it does not hold, a null "data".
    const auto detail = [&](const std::string& query) {
        return signed_get(KuCoinVenue::ORDER_DETAIL, query);
    };
    EXPECT_EQ(detail("clientOid=resting&symbol=XBTUSDTM&tradeType=FUTURES").at("data"), resting);
    EXPECT_EQ(detail("clientOid=cancelled&symbol=XBTUSDTM&tradeType=FUTURES").at("data"),
              ended.at(0));
    EXPECT_EQ(detail("orderId=" + resting.at("orderId").get<std::string>() +
                     "&symbol=XBTUSDTM&tradeType=FUTURES")
                  .at("data")
                  .at("clientOid"),
              "resting");
    const Json unknown = detail("clientOid=never&symbol=XBTUSDTM&tradeType=FUTURES");
    EXPECT_EQ(unknown.at("code"), KuCoinVenue::SUCCESS);
    EXPECT_TRUE(unknown.at("data").is_null());
    EXPECT_TRUE(detail("clientOid=resting&symbol=ETHUSDTM&tradeType=FUTURES").at("data").is_null());
    EXPECT_EQ(detail("symbol=XBTUSDTM&tradeType=FUTURES").at("code"), KuCoinVenue::PARAMETER_ERROR);
}

// Records of XBTUSDTM "o1" to "o5", each a second later than the one before, the latest first.
OrderedJson numbered_records(std::int64_t first_time) {
    OrderedJson records = OrderedJson::array();
    for (int number = 5; number >= 1; --number) {
        records.push_back({{"orderId", "o" + std::to_string(number)},
                           {"symbol", "XBTUSDTM"},
                           {"orderTime", (first_time + (number - 1) * 1000) * 1'000'000}});
    }
    return records;
}

std::vector<std::string> ids_of(const Json& items) {
    std::vector<std::string> ids;
    for (const auto& item : items) ids.push_back(item.at("orderId"));
    return ids;
}

// The open list pages by number, the history by the cursor each page gives; the history answers
// for a window of at most seven days; a page size out of 1 to 200 is refused.
TEST_F(KuCoinVenueTest, OrderListsArePagedAsTheVenueDocuments) {
    venue.set_open_orders(numbered_records(NOW - 10'000));
    const auto open_page = [&](const std::string& number) {
        return signed_get(KuCoinVenue::OPEN_ORDERS, "pageNumber=" + number +
                                                        "&pageSize=2&symbol=XBTUSDTM&"
                                                        "tradeType=FUTURES")
            .at("data");
    };
    EXPECT_EQ(ids_of(open_page("1").at("items")), (std::vector<std::string>{"o5", "o4"}));
    EXPECT_EQ(open_page("2").at("pageNumber"), 2);
    EXPECT_EQ(ids_of(open_page("3").at("items")), (std::vector<std::string>{"o1"}));
    EXPECT_TRUE(open_page("4").at("items").empty());
    EXPECT_EQ(signed_get(KuCoinVenue::OPEN_ORDERS, "symbol=XBTUSDTM&tradeType=FUTURES")
                  .at("data")
                  .at("items")
                  .size(),
              5u)
        << "a page of 50 without a size";

    const std::int64_t week = 7 * 24 * 3600 * 1000LL;
    OrderedJson history = numbered_records(NOW - 10'000);
    // Older than the seven days before "endAt": never listed.
    history.push_back(
        {{"orderId", "old"}, {"symbol", "XBTUSDTM"}, {"orderTime", (NOW - week - 1) * 1'000'000}});
    venue.set_order_history(history);
    std::vector<std::string> read;
    std::int64_t cursor = 0;
    for (int page = 0; page < 4; ++page) {
        const Json data = signed_get(KuCoinVenue::ORDER_HISTORY,
                                     "lastId=" + std::to_string(cursor) +
                                         "&pageSize=2&startAt=0&symbol=XBTUSDTM&tradeType=FUTURES")
                              .at("data");
        for (const auto& id : ids_of(data.at("items"))) read.push_back(id);
        cursor = data.at("lastId");
    }
    EXPECT_EQ(read, (std::vector<std::string>{"o5", "o4", "o3", "o2", "o1"}));
    EXPECT_EQ(cursor, 5);
    // The window: "o1" and "o2" were made before "startAt".
    EXPECT_EQ(
        ids_of(signed_get(KuCoinVenue::ORDER_HISTORY, "startAt=" + std::to_string(NOW - 8'000) +
                                                          "&symbol=XBTUSDTM&tradeType=FUTURES")
                   .at("data")
                   .at("items")),
        (std::vector<std::string>{"o5", "o4", "o3"}));

    for (const char* query : {"pageSize=201", "pageSize=0", "pageNumber=0", "pageSize=x"}) {
        EXPECT_EQ(signed_get(KuCoinVenue::OPEN_ORDERS, std::string(query) + "&tradeType=FUTURES")
                      .at("code"),
                  KuCoinVenue::PARAMETER_ERROR)
            << query;
    }
    EXPECT_EQ(signed_get(KuCoinVenue::ORDER_HISTORY, "lastId=-1&tradeType=FUTURES").at("code"),
              KuCoinVenue::PARAMETER_ERROR);
}

// A forgotten order is gone from the lists and the detail, its engine's record included, and a
// cancel of it is refused as of an order the venue does not hold.
TEST_F(KuCoinVenueTest, AForgottenOrderIsKnownNowhere) {
    venue.set_order_history(numbered_records(NOW - 10'000));
    IpnTestClient trading(venue.port(), KuCoinVenue::TRADING_PATH);
    ASSERT_EQ(answer_to(trading, login_frame(false)).at("data"), "welcome");
    ASSERT_EQ(
        answer_to(trading, R"({"args":{"clientOid":"kept","orderType":"LIMIT","price":"59990",)"
                           R"("side":"SELL","size":"2","sizeUnit":"UNIT","symbol":"XBTUSDTM",)"
                           R"("tradeType":"FUTURES"},"id":"kept","op":"uta.order"})")
            .at("code"),
        KuCoinVenue::SUCCESS);
    const auto listed = [&](const char* path) {
        return ids_of(
            signed_get(path, "startAt=0&symbol=XBTUSDTM&tradeType=FUTURES").at("data").at("items"));
    };
    ASSERT_EQ(listed(KuCoinVenue::OPEN_ORDERS).size(), 1u);

    EXPECT_TRUE(venue.forget_order("kept"));
    EXPECT_TRUE(venue.forget_order("o3"));
    EXPECT_FALSE(venue.forget_order("o3"));
    EXPECT_TRUE(listed(KuCoinVenue::OPEN_ORDERS).empty());
    EXPECT_EQ(listed(KuCoinVenue::ORDER_HISTORY),
              (std::vector<std::string>{"o5", "o4", "o2", "o1"}));
    EXPECT_TRUE(venue.orders().empty());
    const Json detail =
        signed_get(KuCoinVenue::ORDER_DETAIL, "clientOid=kept&symbol=XBTUSDTM&tradeType=FUTURES");
    EXPECT_EQ(detail.at("code"), KuCoinVenue::SUCCESS);
    EXPECT_TRUE(detail.at("data").is_null());
    EXPECT_EQ(answer_to(trading, R"({"args":{"clientOid":"kept","symbol":"XBTUSDTM",)"
                                 R"("tradeType":"FUTURES"},"id":"c-1","op":"uta.cancel"})")
                  .at("code"),
              KuCoinVenue::PARAMETER_ERROR);
}

TEST_F(KuCoinVenueTest, ScriptedRestFaultsComeBeforeTheState) {
    venue.reply_error(KuCoinVenue::POSITIONS, "400007", "Access denied, requires more permission.");
    EXPECT_EQ(signed_get(KuCoinVenue::POSITIONS),
              Json::parse(R"({"code":"400007","msg":"Access denied, requires more permission."})"));
    venue.reply_error(KuCoinVenue::POSITIONS, "500000", std::nullopt);
    EXPECT_EQ(signed_get(KuCoinVenue::POSITIONS), Json::parse(R"({"code":"500000"})"));
    venue.reply(KuCoinVenue::API_KEY, R"({"subName":""})");
    EXPECT_EQ(signed_get(KuCoinVenue::API_KEY).at("data").at("subName"), "");

    const std::string overview_target = std::string("GET") + KuCoinVenue::OVERVIEW;
    venue.push_reply(KuCoinVenue::OVERVIEW, RestReply::raw(500, "<html>busy</html>"));
    venue.push_reply(KuCoinVenue::OVERVIEW, RestReply::raw(200, "not json"));
    const auto busy = get(KuCoinVenue::OVERVIEW, "", signed_headers(overview_target));
    EXPECT_EQ(busy.status, 500);
    EXPECT_EQ(busy.body, "<html>busy</html>");
    EXPECT_EQ(get(KuCoinVenue::OVERVIEW, "", signed_headers(overview_target)).body, "not json");
    EXPECT_EQ(signed_get(KuCoinVenue::OVERVIEW).at("code"), KuCoinVenue::SUCCESS);

    // A refused request gets its refusal even while a fault is scripted.
    Signing wrong_secret;
    wrong_secret.secret = "other-secret";
    venue.set_reply(KuCoinVenue::BALANCE, RestReply::hanging());
    EXPECT_EQ(get(KuCoinVenue::BALANCE, "accountType=FUTURES",
                  signed_headers(std::string("GET") + KuCoinVenue::BALANCE + "?accountType=FUTURES",
                                 wrong_secret))
                  .status,
              401);
    auto hanging = std::async(std::launch::async, [this] {
        return get(
            KuCoinVenue::BALANCE, "accountType=FUTURES",
            signed_headers(std::string("GET") + KuCoinVenue::BALANCE + "?accountType=FUTURES"));
    });
    ASSERT_TRUE(venue.wait_for_request([](const RestRequest& request) {
        return request.path == KuCoinVenue::BALANCE && request.accepted();
    }));
    venue.release_hanging_requests();
    EXPECT_NE(hanging.get().transport, CURLE_OK);
}

TEST_F(KuCoinVenueTest, WelcomesEachConnectionInItsDocumentedShape) {
    venue.set_ping_interval(KuCoinVenue::PRIVATE_PATH, 18000);
    const struct {
        const char* path;
        std::int64_t ping_interval;
    } cases[] = {{KuCoinVenue::PUBLIC_PATH, 30000}, {KuCoinVenue::PRIVATE_PATH, 18000}};
    for (const auto& connection : cases) {
        SCOPED_TRACE(connection.path);
        IpnTestClient client(venue.port(), connection.path);
        ASSERT_TRUE(client.wait_for_count(1));
        const auto welcome = nlohmann::ordered_json::parse(client.frames().front());
        EXPECT_EQ(shape_of(welcome), fixture_shape("welcome.json"));
        EXPECT_EQ(welcome.at("message"), "welcome");
        EXPECT_EQ(welcome.at("pingInterval"), connection.ping_interval);
        EXPECT_FALSE(welcome.at("sessionId").get<std::string>().empty());
    }

    // The trading connection says nothing before its login, and then its welcome.
    IpnTestClient trading(venue.port(), KuCoinVenue::TRADING_PATH);
    EXPECT_EQ(answer_to(trading, R"({"op":"ping"})").at("op"), "pong");
    const OrderedJson welcome = answer_to(trading, login_frame(false));
    EXPECT_EQ(shape_of(welcome), fixture_shape("trading_welcome.json"));
    EXPECT_EQ(welcome.at("data"), "welcome");
    EXPECT_EQ(welcome.at("pingInterval"), 18000);
    EXPECT_EQ(welcome.at("pingTimeout"), 10000);
    EXPECT_TRUE(venue.wait_for_logins(KuCoinVenue::TRADING_PATH, 1));
}

TEST_F(KuCoinVenueTest, AnswersPingsWithPongOnEveryConnection) {
    for (const char* path :
         {KuCoinVenue::PUBLIC_PATH, KuCoinVenue::PRIVATE_PATH, KuCoinVenue::TRADING_PATH}) {
        SCOPED_TRACE(path);
        IpnTestClient client(venue.port(), path);
        if (std::string(path) != KuCoinVenue::TRADING_PATH) {
            ASSERT_TRUE(client.wait_for_count(1));
        }
        const OrderedJson pong =
            answer_to(client, R"({"id":"ping-123","op":"ping","timestamp":1})");
        EXPECT_EQ(shape_of(pong), fixture_shape("pong.json"));
        EXPECT_EQ(pong.at("id"), "ping-123");
        EXPECT_EQ(pong.at("op"), "pong");
        EXPECT_EQ(pong.at("timestamp"), NOW);
        EXPECT_EQ(answer_to(client, R"({"op":"ping"})").dump(),
                  R"({"op":"pong","timestamp":1700000000000})");
    }
}

TEST_F(KuCoinVenueTest, ChecksBothSignaturesOfEachLogin) {
    Signing wrong_secret, wrong_passphrase, stale, unknown_key;
    wrong_secret.secret = "other-secret";
    wrong_passphrase.passphrase = "";
    stale.timestamp = NOW - 5001;
    unknown_key.key = "";
    Json numeric_time = Json::parse(login_frame(true));
    numeric_time["kc-api-timestamp"] = NOW;
    const struct {
        const char* name;
        std::string private_frame;
        std::string trading_frame;
        const char* code;
    } cases[] = {
        {"valid", login_frame(true), login_frame(false), ""},
        {"wrong secret", login_frame(true, wrong_secret), login_frame(false, wrong_secret),
         "400005"},
        {"wrong passphrase", login_frame(true, wrong_passphrase),
         login_frame(false, wrong_passphrase), "400004"},
        {"stale timestamp", login_frame(true, stale), login_frame(false, stale), "400002"},
        {"unknown key", login_frame(true, unknown_key), login_frame(false, unknown_key), "400003"},
        {"the other connection's members", login_frame(false), login_frame(true), "400100"},
        {"timestamp as a number", numeric_time.dump(), numeric_time.dump(), "400100"},
    };
    IpnTestClient private_client(venue.port(), KuCoinVenue::PRIVATE_PATH);
    ASSERT_TRUE(private_client.wait_for_count(1));
    IpnTestClient trading(venue.port(), KuCoinVenue::TRADING_PATH);
    for (const auto& login : cases) {
        SCOPED_TRACE(login.name);
        const bool valid = *login.code == '\0';
        const OrderedJson reply = answer_to(private_client, login.private_frame);
        EXPECT_EQ(reply.at("id"), KuCoinVenue::LOGIN_ID);
        EXPECT_EQ(reply.at("result"), valid);
        EXPECT_EQ(reply.contains("message"), !valid);
        if (valid) {
            EXPECT_EQ(reply, OrderedJson::parse(read_fixture("kucoin", "login_reply.json")));
        }

        const OrderedJson answer = answer_to(trading, login.trading_frame);
        if (valid) {
            EXPECT_EQ(answer.at("data"), "welcome");
        } else {
            // The "code" the check named, in the shape of KuCoin's connection error; the
            // connection stays open.
            EXPECT_EQ(shape_of(answer), fixture_shape("connection_error.json"));
            EXPECT_EQ(answer.at("code"), std::string(login.code));
            EXPECT_FALSE(answer.at("msg").get<std::string>().empty());
        }
    }
    EXPECT_EQ(venue.live_connections(KuCoinVenue::TRADING_PATH), 1u);
    EXPECT_TRUE(venue.wait_for_logins(KuCoinVenue::PRIVATE_PATH, 1));
    EXPECT_TRUE(venue.wait_for_logins(KuCoinVenue::TRADING_PATH, 1));
}

TEST_F(KuCoinVenueTest, LoginModesRefuseOrIgnoreOneConnectionOnly) {
    venue.set_login_mode(KuCoinVenue::LoginMode::refuse, KuCoinVenue::TRADING_PATH);
    IpnTestClient trading(venue.port(), KuCoinVenue::TRADING_PATH);
    EXPECT_EQ(answer_to(trading, login_frame(false)).dump(),
              R"({"code":"400003","msg":"KC-API-KEY not exists.","inTime":1700000000000,)"
              R"("outTime":1700000000000})");
    logged_in_private();

    venue.set_login_mode(KuCoinVenue::LoginMode::refuse);
    IpnTestClient refused(venue.port(), KuCoinVenue::PRIVATE_PATH);
    ASSERT_TRUE(refused.wait_for_count(1));
    EXPECT_EQ(answer_to(refused, login_frame(true)),
              OrderedJson::parse(read_fixture("kucoin", "login_refused.json")));

    venue.set_login_mode(KuCoinVenue::LoginMode::ignore);
    trading.send(login_frame(false));
    EXPECT_TRUE(venue.wait_for_logins(KuCoinVenue::TRADING_PATH, 1));
    // Frames are answered in order, so an answer to the login would come before the pong.
    EXPECT_EQ(answer_to(trading, R"({"op":"ping"})").at("op"), "pong");
    EXPECT_EQ(trading.frames().size(), 2u);
}

// Each subscription is answered as the venue's Pro API documents its acknowledgement, those it
// does not serve refused; the pushes go only to the subscribers.
TEST_F(KuCoinVenueTest, AnswersTheSubscriptionsAndPushesOnlyToSubscribers) {
    IpnTestClient market(venue.port(), KuCoinVenue::PUBLIC_PATH);
    ASSERT_TRUE(market.wait_for_count(1));
    const OrderedJson taken = OrderedJson::parse(R"({"result":"true"})");
    for (
        const char* frame : {
            R"({"action":"SUBSCRIBE","channel":"obu","depth":"1","symbol":"XBTUSDTM","tradeType":"FUTURES"})",
            R"({"action":"SUBSCRIBE","channel":"trade","symbol":"XBTUSDTM","tradeType":"FUTURES"})",
            R"({"action":"SUBSCRIBE","channel":"mark-price","symbol":"XBTUSDTM"})",
            R"({"action":"SUBSCRIBE","channel":"funding-fee","symbol":"XBTUSDTM"})",
        }) {
        EXPECT_EQ(answer_to(market, frame), taken) << frame;
    }
    // Not served: an unknown symbol, a book without its depth, an unknown channel.
    for (
        const char* frame : {
            R"({"action":"SUBSCRIBE","channel":"trade","symbol":"DOGEUSDTM","tradeType":"FUTURES"})",
            R"({"action":"SUBSCRIBE","channel":"obu","symbol":"ETHUSDTM","tradeType":"FUTURES"})",
            R"({"action":"SUBSCRIBE","channel":"kline","symbol":"XBTUSDTM","id":"k-1"})",
        }) {
        const OrderedJson answer = answer_to(market, frame);
        EXPECT_EQ(answer.at("result"), "false") << frame;
        EXPECT_FALSE(answer.at("message").get<std::string>().empty()) << frame;
    }
    EXPECT_EQ(market.frames().back(),
              R"({"id":"k-1","result":"false","message":"Parameter error: channel, symbol or )"
              R"(tradeType"})");
    const auto listed = venue.subscriptions(KuCoinVenue::PUBLIC_PATH);
    ASSERT_EQ(listed.size(), 4u);
    const char* const channels[] = {"obu", "trade", "mark-price", "funding-fee"};
    for (std::size_t index = 0; index < listed.size(); ++index) {
        EXPECT_EQ(listed[index].channel, channels[index]);
        EXPECT_EQ(listed[index].symbol, "XBTUSDTM");
    }
    EXPECT_EQ(listed[0].depth, "1");

    const std::size_t before = market.frames().size();
    EXPECT_EQ(venue.push_book("XBTUSDTM", {{"60000.1", "5"}}, {{"59999.9", "7"}}), 1u);
    EXPECT_EQ(venue.push_book("ETHUSDTM", {{"3000.01", "5"}}, {{"2999.99", "7"}}), 0u);
    EXPECT_EQ(venue.push_mark_price("XBTUSDTM", "60000", "60001"), 1u);
    ASSERT_TRUE(market.wait_for_count(before + 2));
    EXPECT_EQ(
        Json::parse(market.frames().at(before)),
        Json::parse(R"({"T":"obu.FUTURES","d":{"a":[["60000.1","5"]],"b":[["59999.9","7"]]}})"));
    EXPECT_EQ(Json::parse(market.frames().at(before + 1)),
              Json::parse(R"({"T":"mark-price","d":{"mp":"60000","ip":"60001"}})"));
    EXPECT_EQ(
        answer_to(
            market,
            R"({"action":"UNSUBSCRIBE","channel":"obu","symbol":"XBTUSDTM","tradeType":"FUTURES","depth":"1"})"),
        taken);
    EXPECT_EQ(venue.subscriptions(KuCoinVenue::PUBLIC_PATH).size(), 3u);

    // Private channels only after a login; the answer echoes the subscription's id.
    const std::string position =
        R"({"action":"SUBSCRIBE","channel":"position","id":"sub-req-position","symbol":"XBTUSDTM","tradeType":"UNIFIED"})";
    IpnTestClient anonymous(venue.port(), KuCoinVenue::PRIVATE_PATH);
    ASSERT_TRUE(anonymous.wait_for_count(1));
    EXPECT_EQ(answer_to(anonymous, position),
              OrderedJson::parse(R"({"id":"sub-req-position","result":"false",)"
                                 R"("message":"Session verification failed."})"));
    auto account = logged_in_private();
    for (
        const std::string& frame :
        {position,
         std::string(
             R"({"action":"SUBSCRIBE","channel":"order","id":"o-1","symbol":"XBTUSDTM","tradeType":"UNIFIED"})"),
         std::string(R"({"action":"SUBSCRIBE","channel":"leverage","tradeType":"UNIFIED"})"),
         std::string(
             R"({"action":"SUBSCRIBE","channel":"execution","id":"e-1","tradeType":"UNIFIED"})")}) {
        EXPECT_EQ(answer_to(*account, frame).at("result"), "true") << frame;
    }
    EXPECT_EQ(account->frames().at(3), R"({"id":"o-1","result":"true"})");
    const auto subscribed = venue.subscriptions(KuCoinVenue::PRIVATE_PATH);
    ASSERT_EQ(subscribed.size(), 4u);
    EXPECT_EQ(subscribed[0].channel, "position");
    EXPECT_EQ(subscribed[3].channel, "execution");
    EXPECT_EQ(subscribed[3].symbol, "");
    EXPECT_EQ(venue.publish(KuCoinVenue::PRIVATE_PATH, "leverage", "XBTUSDTM",
                            R"({"T":"leverage.UNIFIED","d":{"s":"XBTUSDTM","l":"5"}})"),
              1u);
    ASSERT_TRUE(account->wait_for(
        [](const std::string& frame) { return contains(frame, "leverage.UNIFIED"); }));
    // A fill goes to the connections subscribed to the executions: none but this one.
    KuCoinExecution fill;
    fill.trade_id = "t-1";
    fill.size = "1";
    fill.price = "60000";
    EXPECT_EQ(venue.push_execution(fill), 1u);
    EXPECT_EQ(venue.push_order_event(KuCoinOrderEvent{}), 1u);
    EXPECT_EQ(venue.push_order_event([] {
        KuCoinOrderEvent other;
        other.symbol = "ETHUSDTM";
        return other;
    }()),
              0u);
}

// A channel's subscriptions held take no effect and are not answered until released; refused
// ones are answered so and take no effect.
TEST_F(KuCoinVenueTest, SubscriptionAnswersAreHeldOrRefusedByChannel) {
    auto account = logged_in_private();
    venue.set_subscription_answer("order", KuCoinVenue::SubscriptionAnswer::held);
    venue.set_subscription_answer("execution", KuCoinVenue::SubscriptionAnswer::refused);
    account->send(
        R"({"action":"SUBSCRIBE","channel":"order","id":"o-1","symbol":"XBTUSDTM","tradeType":"UNIFIED"})");
    EXPECT_EQ(
        answer_to(
            *account,
            R"({"action":"SUBSCRIBE","channel":"execution","id":"e-1","tradeType":"UNIFIED"})"),
        OrderedJson::parse(R"({"id":"e-1","result":"false","message":")" +
                           std::string(KuCoinVenue::SUBSCRIPTION_REFUSAL) + R"("})"));
    // Answered in order: the held one would have come first.
    EXPECT_EQ(account->frames().size(), 3u);
    EXPECT_TRUE(venue.subscriptions(KuCoinVenue::PRIVATE_PATH).empty());
    EXPECT_EQ(venue.push_order_event(KuCoinOrderEvent{}), 0u);

    venue.release_subscriptions();
    ASSERT_TRUE(account->wait_for_count(4));
    EXPECT_EQ(account->frames().back(), R"({"id":"o-1","result":"true"})");
    EXPECT_EQ(venue.push_order_event(KuCoinOrderEvent{}), 1u);
    ASSERT_TRUE(account->wait_for_count(5));
    EXPECT_EQ(
        answer_to(
            *account,
            R"({"action":"SUBSCRIBE","channel":"execution","id":"e-2","tradeType":"UNIFIED"})"),
        OrderedJson::parse(R"({"id":"e-2","result":"true"})"));

    // Held subscriptions of a connection that ended are dropped, not taken.
    venue.set_subscription_answer("leverage", KuCoinVenue::SubscriptionAnswer::held);
    account->send(
        R"({"action":"SUBSCRIBE","channel":"leverage","id":"l-1","tradeType":"UNIFIED"})");
    ASSERT_TRUE(venue.wait_for_frame(
        KuCoinVenue::PRIVATE_PATH, [](const std::string& text) { return contains(text, "l-1"); }));
    account.reset();
    ASSERT_TRUE(venue.wait_for_disconnections(KuCoinVenue::PRIVATE_PATH, 1));
    venue.release_subscriptions();
    EXPECT_TRUE(venue.subscriptions(KuCoinVenue::PRIVATE_PATH).empty());
}

// A faulty history that answers its first page whatever cursor it is asked for.
TEST_F(KuCoinVenueTest, ARepeatingHistoryAnswersItsFirstPageForEveryCursor) {
    venue.set_order_history(numbered_records(NOW - 10'000));
    venue.repeat_history_page(true);
    for (const char* cursor : {"0", "2", "4"}) {
        const Json data = signed_get(KuCoinVenue::ORDER_HISTORY,
                                     std::string("lastId=") + cursor +
                                         "&pageSize=2&startAt=0&symbol=XBTUSDTM&tradeType=FUTURES")
                              .at("data");
        EXPECT_EQ(ids_of(data.at("items")), (std::vector<std::string>{"o5", "o4"})) << cursor;
        EXPECT_EQ(data.at("lastId"), 2) << cursor;
    }
    venue.repeat_history_page(false);
    EXPECT_EQ(ids_of(signed_get(KuCoinVenue::ORDER_HISTORY,
                                "lastId=4&pageSize=2&startAt=0&symbol=XBTUSDTM&tradeType=FUTURES")
                         .at("data")
                         .at("items")),
              (std::vector<std::string>{"o1"}));
}

TEST_F(KuCoinVenueTest, ConnectionFaultSwitches) {
    // No welcome while automatic replies are off; the frames are still recorded.
    venue.suppress_automatic_replies(true);
    IpnTestClient silent(venue.port(), KuCoinVenue::PRIVATE_PATH);
    silent.send(login_frame(true));
    ASSERT_TRUE(venue.wait_for_frame(
        KuCoinVenue::PRIVATE_PATH, [](const std::string& text) { return contains(text, "auth"); }));
    venue.suppress_automatic_replies(false);
    EXPECT_EQ(answer_to(silent, R"({"op":"ping"})").at("op"), "pong");
    EXPECT_EQ(silent.frames().size(), 1u);

    // A malformed frame reaches the client as it is.
    EXPECT_EQ(venue.push(KuCoinVenue::PRIVATE_PATH, "{\"T\":"), 1u);
    ASSERT_TRUE(silent.wait_for_count(2));
    EXPECT_EQ(silent.frames().back(), "{\"T\":");

    venue.drop_connections(KuCoinVenue::PRIVATE_PATH);
    EXPECT_TRUE(silent.wait_until_closed());
    venue.refuse_connections(KuCoinVenue::TRADING_PATH, true);
    EXPECT_ANY_THROW(IpnTestClient(venue.port(), KuCoinVenue::TRADING_PATH));
    IpnTestClient still_served(venue.port(), KuCoinVenue::PUBLIC_PATH);
    EXPECT_TRUE(still_served.wait_for_count(1));
    EXPECT_ANY_THROW(IpnTestClient(venue.port(), "/v1/private"));
}

}  // namespace
}  // namespace tavro::test::kucoin_venue_test
