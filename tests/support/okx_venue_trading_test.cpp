/*
 * Runs the local OKX venue end to end: orders and subscriptions go over a private WebSocket,
 * account requests and polls over signed HTTPS, and the replies, pushes and records that come back
 * are checked against one another and against stored example messages. The fixture starts a venue
 * with a known book and a client that is logged in and subscribed. A test then sends operations,
 * moves the book or makes the venue act by itself, and picks the resulting pushes by channel and
 * position. Positions count from the start of the test, so an operation added in the middle shifts
 * the later ones.
 */
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/fixture_reader.hpp"
#include "support/https_test_client.hpp"
#include "support/ipn_test_client.hpp"
#include "support/okx_venue.hpp"
#include "support/test_certificate.hpp"

// A namespace of its own: the other venues' tests, compiled with these, use the same helper names.
namespace tavro::test::okx_venue_trading_test {
namespace {

using Json = nlohmann::ordered_json;

// Two instruments as OKX lists them: a linear swap traded in lots of 0.01 up to 50 times leveraged,
// and a spot pair.
const char* const INSTRUMENTS = R"([
  {"instType":"SWAP","instId":"ETH-USDT-SWAP","ctVal":"0.1","ctType":"linear","settleCcy":"USDT",
   "tickSz":"0.01","lotSz":"0.01","minSz":"0.01","instIdCode":10461,"lever":"50"},
  {"instType":"SPOT","instId":"ETH-USDT","baseCcy":"ETH","quoteCcy":"USDT","settleCcy":"",
   "tickSz":"0.01","lotSz":"0.000001","minSz":"0.001"}])";

const std::vector<OkxBookLevel> ASKS = {{3000.05, 10}, {3000.06, 13}};
const std::vector<OkxBookLevel> BIDS = {{2999.95, 10}, {2999.94, 13}};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The signature covers the timestamp followed by a fixed method and path, so the timestamp sent in
// the frame and the one signed have to be the same string.
std::string login_frame() {
    const OkxCredentials credentials;
    const std::string seconds = "1700000000";
    return Json{
        {"op", "login"},
        {"args",
         {{{"apiKey", credentials.api_key},
           {"passphrase", credentials.api_passphrase},
           {"timestamp", seconds},
           {"sign", okx_signature(credentials.api_secret, seconds + "GET/users/self/verify")}}}}}
        .dump();
}

// The member names of every object in `value`, nested ones included, as "outer.inner" paths.
void collect_names(const Json& value, const std::string& prefix, std::vector<std::string>& names) {
    // An array is represented by its first element and adds no step to the path:
    // {"data":[{"sCode":"0"}]} gives "data" and "data.sCode". Members found only in later elements
    // are not collected, and an empty array adds nothing beneath its own name.
    if (value.is_array()) {
        if (!value.empty()) collect_names(value.front(), prefix, names);
        return;
    }
    if (!value.is_object()) return;
    for (const auto& [name, member] : value.items()) {
        names.push_back(prefix + name);
        collect_names(member, prefix + name + ".", names);
    }
}

std::vector<std::string> names_of(const Json& value) {
    std::vector<std::string> names;
    collect_names(value, "", names);
    return names;
}

// The names in `names` that `others` lacks.
std::vector<std::string> difference(const std::vector<std::string>& names,
                                    const std::vector<std::string>& others) {
    // Paths are compared and values are not, so a stored example and a live message agree when
    // they have the same members, whatever their prices and ids. The result keeps the order of
    // `names`, which makes a failed comparison easy to read.
    std::vector<std::string> left;
    for (const auto& name : names) {
        if (std::find(others.begin(), others.end(), name) == others.end()) left.push_back(name);
    }
    return left;
}

// The members of the documented message `fixture` that the venue's `frame` lacks.
std::vector<std::string> missing_members(const std::string& fixture, const Json& frame) {
    return difference(names_of(Json::parse(read_fixture("okx", fixture))), names_of(frame));
}

// The members of the venue's `frame` that the documented message `fixture` does not show.
std::vector<std::string> undocumented_members(const std::string& fixture, const Json& frame) {
    return difference(names_of(frame), names_of(Json::parse(read_fixture("okx", fixture))));
}

// gtest builds a new object for each test, so the venue, its orders and cash, the frames the
// client has received and the push positions all start afresh.
class OkxVenueTradingTest : public ::testing::Test {
protected:
    // Trading and the book are in place before the client logs in. The four frames awaited are one
    // for the login and one for each of the three subscriptions; without the wait, a test's first
    // operation could cause its pushes before the client is subscribed, and the positions that
    // push() counts would be off.
    OkxVenueTradingTest() {
        venue.enable_trading(INSTRUMENTS);
        venue.move_book("ETH-USDT-SWAP", ASKS, BIDS);
        client.send(login_frame());
        client.send(
            R"({"op":"subscribe","args":[{"channel":"orders","instType":"ANY"},{"channel":"positions","instType":"ANY"},{"channel":"account"}]})");
        EXPECT_TRUE(client.wait_for_count(4));
    }

    // Sends an order operation and returns its reply.
    Json operate(const std::string& id, const std::string& op, const Json& argument) {
        // The reply is recognised by its id alone, so an id should be used once in a test: a
        // reused one could match the earlier reply. The closing quote in the searched text keeps
        // "r1" from matching "r10".
        client.send(Json{{"id", id}, {"op", op}, {"args", Json::array({argument})}}.dump());
        const auto reply = client.wait_for(
            [&](const std::string& frame) { return contains(frame, R"("id":")" + id + "\""); });
        EXPECT_TRUE(reply) << op << " " << id << " got no reply";
        // Without a reply the failure is recorded and a null value returned; a later at() on it
        // throws, which ends the test at that point.
        return reply ? Json::parse(*reply) : Json();
    }

    // The `index`-th push of `channel` (0 first), waiting for it.
    Json push(const std::string& channel, std::size_t index) {
        // The text a push of the channel begins with. It is compared with the start of the frame,
        // so it relies on "arg" being the first member and "channel" the first inside it; a
        // subscription's acknowledgement, which also names the channel, is not counted.
        const std::string marker = R"({"arg":{"channel":")" + channel + "\"";
        std::optional<std::string> found;
        const auto deadline = std::chrono::steady_clock::now() + WAIT;
        while (!found && std::chrono::steady_clock::now() < deadline) {
            const auto frames = client.frames();
            std::size_t seen = 0;
            for (const auto& frame : frames) {
                // `seen` grows only for frames of the channel, because the prefix test comes
                // first, and it equals `index` at one frame at most.
                if (frame.rfind(marker, 0) == 0 && seen++ == index) found = frame;
            }
            // Waits for one frame more than the copy held, in short steps, then scans again from
            // the first frame. A push that has already arrived is found at once, so a test may ask
            // for the same position twice or read the channels in whatever order suits it.
            if (!found) client.wait_for_count(frames.size() + 1, 100ms);
        }
        EXPECT_TRUE(found) << "no push " << index << " on " << channel;
        return found ? Json::parse(*found) : Json();
    }

    // Counts what has arrived so far, without waiting. An expected count of zero therefore means
    // something only after a later reply or push has been seen.
    std::size_t pushes(const std::string& channel) const {
        const std::string marker = R"({"arg":{"channel":")" + channel + "\"";
        return client.count([&](const std::string& frame) { return frame.rfind(marker, 0) == 0; });
    }

    // libcurl has to be initialised before the first transfer. gtest calls this once for each test
    // suite built on the fixture, the parameterised one below included, and curl_global_init may
    // be called repeatedly.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

    // A signed REST request: a GET of `target`, or a POST of `body` to it; the reply's JSON.
    Json rest(const std::string& target,
              const std::optional<std::string>& body = std::nullopt) const {
        // The signature is made over the timestamp, the method, the target with its query string
        // and the body, joined without separators, and an absent body counts as empty text. The
        // header and the signed text must carry the same timestamp, and the target signed must be
        // exactly the one requested.
        const std::string timestamp = "2024-01-02T03:04:05.007Z";
        const std::string method = body ? "POST" : "GET";
        const OkxCredentials credentials;
        const std::vector<std::string> headers = {
            "OK-ACCESS-KEY: " + credentials.api_key,
            "OK-ACCESS-SIGN: " + okx_signature(credentials.api_secret,
                                               timestamp + method + target + body.value_or("")),
            "OK-ACCESS-TIMESTAMP: " + timestamp,
            "OK-ACCESS-PASSPHRASE: " + credentials.api_passphrase,
            "Content-Type: application/json"};
        const HttpResult result =
            https(venue.rest_address() + target, headers, body, certificate.ca_file());
        EXPECT_EQ(result.transport, CURLE_OK) << target;
        // With exceptions turned off, a body that is not JSON gives a discarded value here instead
        // of a parse error; the caller's first at() on it then throws.
        return Json::parse(result.body, nullptr, false);
    }

    Json poll(const std::string& target) const { return rest(target); }

    // The venue trades afresh for an account that holds `balances`, at the same book.
    void trade_for(const OkxBalances& balances) {
        // The book has to be given again after trading is enabled: the venue's trading state is
        // built from instruments and balances, and without a book there is no market price and
        // nothing for an order to cross.
        venue.enable_trading(INSTRUMENTS, balances);
        venue.move_book("ETH-USDT-SWAP", ASKS, BIDS);
    }

    // The code 10461 is that of the swap in INSTRUMENTS, so a test that turns this into an order
    // for the spot pair has to change "instId" and remove the code. Price and size are strings,
    // passed on exactly as the test writes them.
    static Json limit(const std::string& client_id, const std::string& side,
                      const std::string& price, const std::string& size) {
        return Json{{"instId", "ETH-USDT-SWAP"},
                    {"instIdCode", 10461},
                    {"clOrdId", client_id},
                    {"ordType", "limit"},
                    {"side", side},
                    {"tdMode", "cross"},
                    {"sz", size},
                    {"reduceOnly", false},
                    {"px", price}};
    }

    // The order of these three members matters: the venue is built from the certificate, and the
    // client connects to the port of a venue that already exists. They are destroyed in reverse,
    // so the client goes before the venue it is connected to.
    TestCertificate certificate;
    OkxVenue venue{certificate};
    IpnTestClient client{venue.port(), "/ws/v5/private"};
};

// Follows one order through its life, with one order push for each step: 0 when placed, 1 when
// amended, 2 when canceled. Both prices stay below the best ask of 3000.05, so nothing trades.
// Replies are checked for documented members they lack, polled records for members the
// documentation does not show.
TEST_F(OkxVenueTradingTest, PlacesAmendsAndCancelsAnOrderWithOkxRepliesAndPushes) {
    const Json placed = operate("p1", "order", limit("abc", "buy", "2999.5", "0.5"));
    EXPECT_EQ(missing_members("ws_order_reply_success.json", placed), std::vector<std::string>{});
    EXPECT_EQ(placed.at("code"), "0");
    const Json& ack = placed.at("data").at(0);
    EXPECT_EQ(ack.at("sCode"), "0");
    EXPECT_EQ(ack.at("clOrdId"), "abc");
    const std::string ord_id = ack.at("ordId");
    EXPECT_FALSE(ord_id.empty());

    const Json live = push("orders", 0);
    EXPECT_EQ(live.at("data").at(0).at("state"), "live");
    EXPECT_EQ(live.at("data").at(0).at("ordId"), ord_id);
    EXPECT_EQ(live.at("data").at(0).at("px"), "2999.5");
    EXPECT_EQ(live.at("data").at(0).at("accFillSz"), "0");

    const Json pending = poll("/api/v5/trade/orders-pending?instId=ETH-USDT-SWAP");
    ASSERT_EQ(pending.at("data").size(), 1u);
    EXPECT_EQ(pending.at("data").at(0).at("clOrdId"), "abc");
    EXPECT_EQ(undocumented_members("rest_orders_pending.json", pending),
              std::vector<std::string>{});

    // The amend names the order by its client id and the cancel further down by its venue id, so
    // both ways of finding a live order are used.
    const Json amended = operate(
        "a1", "amend-order",
        Json{
            {"instId", "ETH-USDT-SWAP"}, {"clOrdId", "abc"}, {"newPx", "2999.7"}, {"reqId", "r1"}});
    EXPECT_EQ(missing_members("ws_amend_reply_success.json", amended), std::vector<std::string>{});
    EXPECT_EQ(amended.at("data").at(0).at("sCode"), "0");
    EXPECT_EQ(amended.at("data").at(0).at("reqId"), "r1");
    EXPECT_EQ(amended.at("data").at(0).at("ordId"), ord_id);
    const Json moved = push("orders", 1);
    EXPECT_EQ(moved.at("data").at(0).at("px"), "2999.7");
    EXPECT_EQ(moved.at("data").at(0).at("state"), "live");

    const Json cancelled =
        operate("c1", "cancel-order", Json{{"instId", "ETH-USDT-SWAP"}, {"ordId", ord_id}});
    EXPECT_EQ(missing_members("ws_cancel_reply_success.json", cancelled),
              std::vector<std::string>{});
    EXPECT_EQ(cancelled.at("data").at(0).at("sCode"), "0");
    EXPECT_EQ(cancelled.at("data").at(0).at("clOrdId"), "abc");
    const Json gone = push("orders", 2);
    EXPECT_EQ(gone.at("data").at(0).at("state"), "canceled");
    EXPECT_EQ(gone.at("data").at(0).at("cancelSource"), "1");
    EXPECT_TRUE(poll("/api/v5/trade/orders-pending?instId=ETH-USDT-SWAP").at("data").empty());
    // The order was never filled, so no position changed and none was pushed.
    EXPECT_EQ(pushes("positions"), 0u);
}

TEST_F(OkxVenueTradingTest, AnswersTheOrderQueriesFromItsStateAndPagesItsLists) {
    const std::string first =
        operate("p1", "order", limit("a", "buy", "2999.5", "1")).at("data").at(0).at("ordId");
    const std::string second =
        operate("p2", "order", limit("b", "buy", "2999.4", "1")).at("data").at(0).at("ordId");
    operate("p3", "order", limit("c", "buy", "2999.3", "1"));
    venue.cancel_at_venue("b");
    // The three placed orders took positions 0 to 2, so the cancellation is at 3. Its source is
    // "0" because the venue canceled by itself; a cancel by request gives "1".
    EXPECT_EQ(push("orders", 3).at("data").at(0).at("cancelSource"), "0");

    const Json live = poll("/api/v5/trade/order?clOrdId=a&instId=ETH-USDT-SWAP");
    EXPECT_EQ(live.at("code"), "0");
    EXPECT_EQ(live.at("data").at(0).at("ordId"), first);
    EXPECT_EQ(live.at("data").at(0).at("state"), "live");
    const Json canceled = poll("/api/v5/trade/order?instId=ETH-USDT-SWAP&ordId=" + second);
    EXPECT_EQ(canceled.at("data").at(0).at("state"), "canceled");
    EXPECT_EQ(canceled.at("data").at(0).at("cancelSource"), "0");
    const Json unknown = poll("/api/v5/trade/order?clOrdId=zz&instId=ETH-USDT-SWAP");
    EXPECT_EQ(unknown.at("code"), "51603");
    EXPECT_EQ(unknown.at("msg"), "Order does not exist");
    EXPECT_TRUE(unknown.at("data").empty());

    const Json ended = poll("/api/v5/trade/orders-history?instType=SWAP");
    ASSERT_EQ(ended.at("data").size(), 1u);
    EXPECT_EQ(ended.at("data").at(0).at("clOrdId"), "b");
    EXPECT_TRUE(poll("/api/v5/trade/orders-history?instType=SPOT").at("data").empty());
    // The instrument type is required for the history, and leaving it out is refused instead of
    // being read as "every type".
    EXPECT_EQ(poll("/api/v5/trade/orders-history").at("code"), "51000");

    // Newest first, a page at a time.
    const Json page = poll("/api/v5/trade/orders-pending?limit=1");
    ASSERT_EQ(page.at("data").size(), 1u);
    EXPECT_EQ(page.at("data").at(0).at("clOrdId"), "c");
    const std::string newest = page.at("data").at(0).at("ordId");
    // Pages continue from an order id, not from an offset. After "c" the next older order is "b",
    // but that one is canceled and no longer pending, so the page holds "a".
    const Json next = poll("/api/v5/trade/orders-pending?after=" + newest + "&limit=1");
    ASSERT_EQ(next.at("data").size(), 1u);
    EXPECT_EQ(next.at("data").at(0).at("clOrdId"), "a");
    EXPECT_EQ(poll("/api/v5/trade/orders-pending?limit=101").at("code"), "51000");

    venue.cancel_all_at_venue();
    EXPECT_TRUE(poll("/api/v5/trade/orders-pending").at("data").empty());
    // "b" was canceled earlier; "a" and "c" join it now, which makes three ended orders.
    EXPECT_EQ(poll("/api/v5/trade/orders-history?instType=SWAP").at("data").size(), 3u);
}

// The ended orders and the fills, newest first, a page of "limit" at a time after the id of the
// last record ("after": a venue order id, a bill id), and only those stamped from "begin" to "end".
TEST_F(OkxVenueTradingTest, PagesItsEndedOrdersAndItsFillsByIdAndByTime) {
    // All three rest below the best ask, so they stay live until the venue is told to end them:
    // "a" and "b" by a fill, "c" by a cancellation. The history thus has three records and the
    // fills two.
    for (const char* id : {"a", "b", "c"}) operate(id, "order", limit(id, "buy", "2999.5", "1"));
    venue.fill_at_venue("a");
    venue.fill_at_venue("b");
    venue.cancel_at_venue("c");
    const auto ids = [](const Json& reply, const char* key) {
        std::vector<std::string> found;
        for (const Json& record : reply.at("data")) found.push_back(record.at(key));
        return found;
    };
    const std::string history = "/api/v5/trade/orders-history?instType=SWAP";
    const Json first = poll(history + "&limit=2");
    EXPECT_EQ(ids(first, "clOrdId"), (std::vector<std::string>{"c", "b"}));
    const std::string b_id = first.at("data").at(1).at("ordId");
    EXPECT_EQ(ids(poll(history + "&after=" + b_id + "&limit=2"), "clOrdId"),
              std::vector<std::string>{"a"});
    // A minute ahead of the venue's clock, later than the stamps of this test's records. As
    // "begin" it leaves nothing, as "end" it leaves everything; an "end" of 1 is one millisecond
    // after the epoch and leaves nothing again.
    const std::string later = std::to_string(OkxTrading::now_milliseconds() + 60'000);
    EXPECT_TRUE(poll(history + "&begin=" + later).at("data").empty());
    EXPECT_TRUE(poll(history + "&end=1").at("data").empty());
    EXPECT_EQ(poll(history + "&begin=1&end=" + later).at("data").size(), 3u);

    const std::string fills = "/api/v5/trade/fills?instId=ETH-USDT-SWAP";
    const Json newest = poll(fills + "&limit=1");
    EXPECT_EQ(ids(newest, "clOrdId"), std::vector<std::string>{"b"});
    const std::string bill = newest.at("data").at(0).at("billId");
    EXPECT_EQ(ids(poll(fills + "&after=" + bill), "clOrdId"), std::vector<std::string>{"a"});
    EXPECT_TRUE(poll(fills + "&begin=" + later).at("data").empty());
    EXPECT_EQ(poll(fills + "&end=" + later).at("data").size(), 2u);

    // Paging values that cannot be used are refused, not adjusted: a limit must lie from 1 to 100,
    // and the times must be numbers that are not negative.
    for (const std::string& refused :
         {history + "&limit=0", history + "&begin=soon", fills + "&limit=101", fills + "&end=-1"}) {
        const Json reply = poll(refused);
        EXPECT_EQ(reply.at("code"), "51000") << refused;
        EXPECT_NE(reply.at("msg").get<std::string>().find("Parameter"), std::string::npos)
            << refused;
    }
}

// As OKX forgets an order canceled unfilled a while ago: no list holds it, and its query answers
// that it does not exist.
TEST_F(OkxVenueTradingTest, ForgetsAnOrderEntirely) {
    const std::string ord_id =
        operate("f", "order", limit("f", "buy", "2999.5", "1")).at("data").at(0).at("ordId");
    operate("k", "order", limit("k", "buy", "2999.4", "1"));
    // The order is canceled before it is forgotten, so without the second call it would be the one
    // record in the history checked next. The other order, "k", shows that forgetting touches just
    // the client id it is given.
    venue.cancel_at_venue("f");
    venue.forget_order("f");
    EXPECT_EQ(poll("/api/v5/trade/orders-history?instType=SWAP").at("data").size(), 0u);
    const Json pending = poll("/api/v5/trade/orders-pending");
    ASSERT_EQ(pending.at("data").size(), 1u);
    EXPECT_EQ(pending.at("data").at(0).at("clOrdId"), "k");
    // Asked by client id and by venue id, since either could still find the order. The first
    // target is made a std::string because the elements of the braced list must share one type and
    // the second, a concatenation, already has it.
    for (const std::string& target :
         {std::string("/api/v5/trade/order?clOrdId=f&instId=ETH-USDT-SWAP"),
          "/api/v5/trade/order?instId=ETH-USDT-SWAP&ordId=" + ord_id}) {
        EXPECT_EQ(poll(target).at("code"), "51603") << target;
    }
}

// An amend or a cancel of a live order taken without an answer: what it asked is done.
struct SilentOperation {
    const char* name;
    // The venue's method that makes it withhold answers to this kind of operation; the argument is
    // how many, and the test passes 1.
    void (OkxVenue::*leave_unanswered)(std::size_t);
    const char* op;
    // Besides the instrument and the order.
    Json extra;
    // What the order query shows of the order afterwards.
    const char* member;
    // Compared as text, as OKX writes its numbers.
    const char* value;
};

// gtest finds this function by its name and uses it to print the parameter in messages. Without
// it, a struct with no output operator is shown as raw bytes.
void PrintTo(const SilentOperation& each, std::ostream* out) { *out << each.name; }

// Combines the fixture's venue and client with a parameter, so the test below runs once for each
// operation listed in the instantiation.
class SilentOperations : public OkxVenueTradingTest,
                         public ::testing::WithParamInterface<SilentOperation> {};

TEST_P(SilentOperations, AreTakenWithoutAnAnswer) {
    const SilentOperation& each = GetParam();
    operate("p", "order", limit("m", "buy", "2999.5", "1"));
    EXPECT_EQ(push("orders", 0).at("data").at(0).at("clOrdId"), "m");
    (venue.*each.leave_unanswered)(1);
    // The parameter is const and shared, so a copy is completed with the instrument and the client
    // id that the two operations have in common.
    Json argument = each.extra;
    argument["instId"] = "ETH-USDT-SWAP";
    argument["clOrdId"] = "m";
    // Sent directly, because operate() waits for a reply and would record a failure. The second
    // order is then sent through operate(): once its reply is here, an answer to the silent
    // operation would have been here too.
    client.send(Json{{"id", "silent"}, {"op", each.op}, {"args", Json::array({argument})}}.dump());
    operate("next", "order", limit("n", "buy", "2999.4", "1"));
    EXPECT_EQ(client.count([](const std::string& frame) { return contains(frame, "silent"); }), 0u);
    // The pushes come in order too: the operation's would have come before the second order's.
    EXPECT_EQ(push("orders", 1).at("data").at(0).at("clOrdId"), "n");
    // With neither reply nor push, the order query is what shows that the operation took effect.
    const Json held = poll("/api/v5/trade/order?clOrdId=m&instId=ETH-USDT-SWAP");
    EXPECT_EQ(held.at("data").at(0).at(each.member), each.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SilentOperations,
    ::testing::Values(SilentOperation{"Amend", &OkxVenue::leave_amends_unanswered, "amend-order",
                                      Json{{"newPx", "2999.1"}, {"reqId", "r1"}}, "px", "2999.1"},
                      SilentOperation{"Cancel", &OkxVenue::leave_cancels_unanswered, "cancel-order",
                                      Json::object(), "state", "canceled"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OkxVenueTradingTest, TakesAnOrderWithoutAnsweringAndFillsItWithoutARequest) {
    // One order is to go unanswered, so the second one, sent the same way, is answered again and
    // marks the point by which an answer to the first would have arrived.
    venue.leave_orders_unanswered(1);
    client.send(Json{{"id", "silent"},
                     {"op", "order"},
                     {"args", Json::array({limit("s", "buy", "2999.5", "1")})}}
                    .dump());
    operate("heard", "order", limit("h", "buy", "2999.4", "1"));
    // The replies come in order: the first order's would have come before the second's.
    EXPECT_EQ(client.count([](const std::string& frame) { return contains(frame, "silent"); }), 0u);
    // The first push is that of the second order: the unanswered order's "live" push is withheld
    // along with its reply, although the venue holds the order as live.
    EXPECT_EQ(push("orders", 0).at("data").at(0).at("clOrdId"), "h");
    const Json held = poll("/api/v5/trade/order?clOrdId=s&instId=ETH-USDT-SWAP");
    EXPECT_EQ(held.at("data").at(0).at("state"), "live");

    // Filled at the order's own price of 2999.5, although the book's best ask is still 3000.05:
    // the fill does not come from the book. Its push is sent normally.
    venue.fill_at_venue("s");
    const Json filled = push("orders", 1);
    EXPECT_EQ(filled.at("data").at(0).at("clOrdId"), "s");
    EXPECT_EQ(filled.at("data").at(0).at("state"), "filled");
    EXPECT_EQ(filled.at("data").at(0).at("fillPx"), "2999.5");
    EXPECT_EQ(poll("/api/v5/trade/fills?instId=ETH-USDT-SWAP").at("data").at(0).at("clOrdId"), "s");
}

// An order's pushes reach the subscriptions of its instrument type, of "ANY" or of its instrument,
// and no other, as OKX routes them.
TEST_F(OkxVenueTradingTest, OrderPushesReachTheSubscriptionsOfTheirInstrumentOrType) {
    IpnTestClient spot_pair{venue.port(), "/ws/v5/private"};
    IpnTestClient swaps{venue.port(), "/ws/v5/private"};
    const auto subscribe = [](IpnTestClient& each, const std::string& arg) {
        each.send(login_frame());
        each.send(R"({"op":"subscribe","args":[)" + arg + "]}");
        return each
            .wait_for(
                [](const std::string& frame) { return contains(frame, R"("event":"subscribe")"); })
            .has_value();
    };
    ASSERT_TRUE(
        subscribe(spot_pair, R"({"channel":"orders","instType":"SPOT","instId":"ETH-USDT"})"));
    ASSERT_TRUE(subscribe(swaps, R"({"channel":"orders","instType":"SWAP"})"));

    // The swap order is turned into one for the spot pair: the instrument code is removed because
    // it belongs to the swap, and the trade mode becomes "cash". The size of 0.01 respects the
    // pair's minimum of 0.001 and its lot.
    Json spot = limit("p1", "buy", "2999.5", "0.01");
    spot["instId"] = "ETH-USDT";
    spot.erase("instIdCode");
    spot["tdMode"] = "cash";
    // The spot order goes between two swap orders. When the swap subscription has received "s2", a
    // wrongly routed "p1" would have come before it and would show in the list.
    operate("o1", "order", limit("s1", "buy", "2999.5", "0.5"));
    operate("o2", "order", spot);
    operate("o3", "order", limit("s2", "buy", "2999.5", "0.5"));
    // The client order ids of the order pushes a client has received, once it has `last`'s.
    const auto received = [](IpnTestClient& each, const std::string& last) {
        const auto is_push = [](const std::string& frame) {
            return frame.rfind(R"({"arg":{"channel":"orders")", 0) == 0;
        };
        std::vector<std::string> ids;
        // If the awaited push does not come, the list stays empty and the comparison fails, so a
        // lost push is reported as well as an extra one.
        if (!each.wait_for([&](const std::string& frame) {
                return is_push(frame) && contains(frame, R"("clOrdId":")" + last + "\"");
            })) {
            return ids;
        }
        for (const auto& frame : each.frames()) {
            if (is_push(frame)) ids.push_back(Json::parse(frame).at("data").at(0).at("clOrdId"));
        }
        return ids;
    };
    EXPECT_EQ(received(spot_pair, "p1"), std::vector<std::string>{"p1"});
    EXPECT_EQ(received(swaps, "s2"), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(received(client, "s2"), (std::vector<std::string>{"s1", "p1", "s2"}));
}

TEST_F(OkxVenueTradingTest, RefusesWhatOkxRefusesWithItsCodes) {
    struct Case {
        const char* what;
        const char* op;
        Json argument;
        const char* code;
    };
    // BTC-USDT-SWAP is not among INSTRUMENTS. Of the other cases, 0.015 is one and a half lots of
    // 0.01 and 2999.505 lies half a tick of 0.01 off; an unknown order has one code when amended
    // and another when canceled.
    Json unknown = limit("u1", "buy", "2999.5", "1");
    unknown["instId"] = "BTC-USDT-SWAP";
    const Case cases[] = {
        {"unknown instrument", "order", unknown, "51001"},
        {"size off the lot", "order", limit("u2", "buy", "2999.5", "0.015"), "51121"},
        {"price off the tick", "order", limit("u3", "buy", "2999.505", "1"), "51000"},
        {"side outside the enumeration", "order", limit("u4", "short", "2999.5", "1"), "51000"},
        {"amend of an unknown order", "amend-order",
         Json{{"instId", "ETH-USDT-SWAP"}, {"clOrdId", "none"}, {"newPx", "2999"}, {"reqId", "r"}},
         "51503"},
        {"cancel of an unknown order", "cancel-order",
         Json{{"instId", "ETH-USDT-SWAP"}, {"ordId", "123"}}, "51400"},
    };
    int index = 0;
    for (const auto& entry : cases) {
        // The running number gives each case an id of its own: "r0", "r1" and so on.
        const Json reply = operate("r" + std::to_string(index++), entry.op, entry.argument);
        SCOPED_TRACE(entry.what);
        EXPECT_EQ(reply.at("op"), entry.op);
        // A refusal shows at two levels: "1" for the request as a whole and the specific code in
        // the "sCode" of its item.
        EXPECT_EQ(reply.at("code"), "1");
        EXPECT_EQ(reply.at("data").at(0).at("sCode"), entry.code);
        EXPECT_FALSE(reply.at("data").at(0).at("sMsg").get<std::string>().empty());
    }
    EXPECT_EQ(missing_members("ws_order_reply_failure.json", operate("f", "order", unknown)),
              std::vector<std::string>{});
    // An argument that is not an object is refused as a frame: the code is at the top and there is
    // no item to carry an "sCode".
    const Json malformed = operate("m", "order", Json("not an object"));
    EXPECT_EQ(malformed.at("code"), "60013");
    EXPECT_TRUE(malformed.at("data").empty());
    EXPECT_EQ(pushes("orders"), 0u);
    EXPECT_TRUE(poll("/api/v5/trade/orders-pending").at("data").empty());
}

TEST_F(OkxVenueTradingTest, PostOnlyThatWouldTakeIsCanceledAsOkxDoes) {
    // A price equal to the best ask already counts as taking. The request itself is accepted, and
    // the cancellation comes as the second push, with nothing filled.
    Json post_only = limit("po", "buy", "3000.05", "1");
    post_only["ordType"] = "post_only";
    EXPECT_EQ(operate("p", "order", post_only).at("data").at(0).at("sCode"), "0");
    const Json canceled = push("orders", 1);
    EXPECT_EQ(canceled.at("data").at(0).at("state"), "canceled");
    EXPECT_EQ(canceled.at("data").at(0).at("cancelSource"), "31");
    EXPECT_EQ(canceled.at("data").at(0).at("accFillSz"), "0");
}

TEST_F(OkxVenueTradingTest, CrossingBookFillsAtTheLevelSizeAndReportsEverywhere) {
    // Rests at first, since 3000.10 is above the best bid of 2999.95. Waiting for its push ensures
    // that the order is in the book before the bids move.
    operate("p", "order", limit("fill", "sell", "3000.10", "15"));
    push("orders", 0);
    // The bids rise through the order's price: the best level (6 lots) trades first.
    venue.move_book("ETH-USDT-SWAP", {{3000.20, 10}}, {{3000.15, 6}, {3000.10, 20}});
    // As a maker the order trades at its own 3000.10, not at the higher bid of 3000.15. One move
    // of the book fills against the best level alone: the second bid also reaches the price, yet 9
    // of the 15 stay open.
    const Json partial = push("orders", 1).at("data").at(0);
    EXPECT_EQ(partial.at("state"), "partially_filled");
    EXPECT_EQ(partial.at("fillSz"), "6");
    EXPECT_EQ(partial.at("fillPx"), "3000.1");
    EXPECT_EQ(partial.at("accFillSz"), "6");
    EXPECT_EQ(partial.at("execType"), "M");
    const std::vector<std::string> none;
    EXPECT_EQ(undocumented_members("orders_push_filled.json", push("orders", 1)), none);
    const Json position = push("positions", 0).at("data").at(0);
    EXPECT_EQ(position.at("pos"), "-6");
    EXPECT_EQ(position.at("avgPx"), "3000.1");
    EXPECT_EQ(undocumented_members("positions_push.json", push("positions", 0)), none);
    EXPECT_EQ(undocumented_members("account_push.json", push("account", 0)), none);
    const Json account = push("account", 0).at("data").at(0);
    EXPECT_EQ(account.at("details").at(0).at("ccy"), "USDT");

    venue.move_book("ETH-USDT-SWAP", {{3000.20, 10}}, {{3000.12, 40}});
    const Json filled = push("orders", 2).at("data").at(0);
    EXPECT_EQ(filled.at("state"), "filled");
    // The bid offers 40, but the fill is limited to what is left: 15 - 6 = 9.
    EXPECT_EQ(filled.at("fillSz"), "9");
    EXPECT_EQ(filled.at("accFillSz"), "15");
    EXPECT_EQ(push("positions", 1).at("data").at(0).at("pos"), "-15");

    const Json fills = poll("/api/v5/trade/fills?instId=ETH-USDT-SWAP");
    ASSERT_EQ(fills.at("data").size(), 2u);
    EXPECT_EQ(fills.at("data").at(0).at("fillSz"), "9");
    EXPECT_EQ(fills.at("data").at(1).at("fillSz"), "6");
    EXPECT_EQ(fills.at("data").at(1).at("clOrdId"), "fill");
    EXPECT_EQ(undocumented_members("rest_fills.json", fills), std::vector<std::string>{});
    EXPECT_TRUE(poll("/api/v5/trade/orders-pending").at("data").empty());
    EXPECT_EQ(poll("/api/v5/account/positions").at("data").at(0).at("pos"), "-15");
}

// As OKX pushes them every few seconds besides the pushes of events.
TEST_F(OkxVenueTradingTest, PushesTheAccountAndEachOpenPositionWhenAsked) {
    venue.push_account();
    EXPECT_EQ(push("account", 0).at("data").at(0).at("details").at(0).at("ccy"), "USDT");
    // The account push comes after those of the positions, so once it has arrived a position push
    // would have arrived too.
    EXPECT_EQ(pushes("positions"), 0u) << "no position is open";

    operate("p", "order", limit("short", "sell", "3000.10", "6"));
    venue.move_book("ETH-USDT-SWAP", {{3000.20, 10}}, {{3000.15, 6}});
    // Account push 0 was the one asked for and 1 comes from the fill. Waiting for it here makes
    // the next request's account push number 2 and its position push number 1, after the fill's
    // own position push at 0.
    push("account", 1);
    venue.push_account();
    EXPECT_EQ(push("positions", 1).at("data").at(0).at("pos"), "-6");
    const Json event = push("account", 1).at("data").at(0).at("details").at(0);
    const Json asked = push("account", 2).at("data").at(0).at("details").at(0);
    // Nothing trades between the two pushes, so the amounts pushed on request must equal those
    // pushed by the fill.
    for (const char* member : {"eq", "availBal", "frozenBal"}) {
        EXPECT_EQ(asked.at(member), event.at(member)) << member;
    }
}

TEST_F(OkxVenueTradingTest, MarketableLimitTakesTheBookLevelByLevel) {
    // Takes 10 at 3000.05 and 13 at 3000.06, each at the level's price and as a taker. The
    // remaining 7 find no ask at or below 3000.06 and stay in the book, so the order is pending
    // with 23 filled. Push 0 is its placement.
    operate("p", "order", limit("take", "buy", "3000.06", "30"));
    const Json first = push("orders", 1).at("data").at(0);
    EXPECT_EQ(first.at("fillPx"), "3000.05");
    EXPECT_EQ(first.at("fillSz"), "10");
    EXPECT_EQ(first.at("execType"), "T");
    const Json second = push("orders", 2).at("data").at(0);
    EXPECT_EQ(second.at("fillPx"), "3000.06");
    EXPECT_EQ(second.at("fillSz"), "13");
    EXPECT_EQ(second.at("state"), "partially_filled");
    EXPECT_EQ(poll("/api/v5/trade/orders-pending").at("data").at(0).at("accFillSz"), "23");
}

TEST_F(OkxVenueTradingTest, AnswersTheLeverageRequestsFromItsStateAsOkxDoes) {
    const std::string info = "/api/v5/account/leverage-info?instId=ETH-USDT-SWAP&mgnMode=cross";
    const Json before = poll(info);
    EXPECT_EQ(before.at("code"), "0");
    EXPECT_EQ(before.at("data").at(0).at("lever"), "10");
    EXPECT_EQ(missing_members("leverage_info.json", before), std::vector<std::string>{});

    const Json changed = rest("/api/v5/account/set-leverage",
                              R"({"instId":"ETH-USDT-SWAP","lever":"5.000000","mgnMode":"cross"})");
    EXPECT_EQ(changed.at("code"), "0");
    EXPECT_EQ(changed.at("data").at(0).at("lever"), "5");
    EXPECT_EQ(missing_members("set_leverage_reply.json", changed), std::vector<std::string>{});
    EXPECT_EQ(poll(info).at("data").at(0).at("lever"), "5");
    // Asked without a margin mode, the venue gives the cross leverage: 5 was set for cross, while
    // isolated still has the default of 10, as the next check shows.
    EXPECT_EQ(venue.leverage("ETH-USDT-SWAP"), 5.0);
    // Each margin mode keeps its own.
    EXPECT_EQ(poll("/api/v5/account/leverage-info?instId=ETH-USDT-SWAP&mgnMode=isolated")
                  .at("data")
                  .at(0)
                  .at("lever"),
              "10");

    // The limit of 50 comes from the "lever" of the instrument's record, so 51 is the first whole
    // number refused. A refusal has its code at the top, a message and empty data, and the
    // leverage set before stays, which is checked after the loop.
    const struct {
        const char* what;
        const char* body;
        const char* code;
    } refused[] = {
        {"above the instrument's highest",
         R"({"instId":"ETH-USDT-SWAP","lever":"51","mgnMode":"cross"})", "51000"},
        {"zero", R"({"instId":"ETH-USDT-SWAP","lever":"0","mgnMode":"cross"})", "51000"},
        {"not a number", R"({"instId":"ETH-USDT-SWAP","lever":"five","mgnMode":"cross"})", "51000"},
        {"another margin mode", R"({"instId":"ETH-USDT-SWAP","lever":"5","mgnMode":"cash"})",
         "51000"},
        {"an unknown instrument", R"({"instId":"BTC-USDT-SWAP","lever":"5","mgnMode":"cross"})",
         "51001"},
        {"a body that is no object", "[]", "50002"},
    };
    for (const auto& request : refused) {
        const Json reply = rest("/api/v5/account/set-leverage", request.body);
        EXPECT_EQ(reply.at("code"), request.code) << request.what;
        EXPECT_FALSE(reply.at("msg").get<std::string>().empty()) << request.what;
        EXPECT_TRUE(reply.at("data").empty()) << request.what;
    }
    EXPECT_EQ(venue.leverage("ETH-USDT-SWAP"), 5.0);
    EXPECT_EQ(poll("/api/v5/account/leverage-info?instId=NONE&mgnMode=cross").at("code"), "51001");
}

TEST_F(OkxVenueTradingTest, MaximumSizesAndFeeRatesFollowTheAccount) {
    // 10000 USDT free at 10 times: 100000 USDT of contracts of 0.1 ETH at the best ask, or bid.
    const std::string sizes = "/api/v5/account/max-size?instId=ETH-USDT-SWAP&tdMode=cross";
    const Json free = poll(sizes);
    EXPECT_EQ(missing_members("max_size.json", free), std::vector<std::string>{});
    // A contract at the ask is worth 0.1 * 3000.05 = 300.005, and 100000 / 300.005 = 333.327; at
    // the bid it is 299.995, which gives 333.338. Both are rounded down to the lot of 0.01, since
    // rounding up would ask for more than the account has free.
    EXPECT_EQ(free.at("data").at(0).at("maxBuy"), "333.32");
    EXPECT_EQ(free.at("data").at(0).at("maxSell"), "333.33");
    EXPECT_EQ(free.at("data").at(0).at("ccy"), "USDT");

    // A resting buy of 100 contracts at 2500 commits 2500 USDT: three quarters are left.
    operate("p", "order", limit("rest", "buy", "2500", "100"));
    // The order commits 100 * 0.1 * 2500 / 10 = 2500, so 7500 is free; 75000 / 300.005 = 249.995,
    // rounded down to 249.99.
    EXPECT_EQ(poll(sizes).at("data").at(0).at("maxBuy"), "249.99");
    EXPECT_EQ(poll("/api/v5/account/balance").at("data").at(0).at("details").at(0).at("availBal"),
              "7500");

    const Json fees = poll("/api/v5/account/trade-fee?instType=SWAP");
    EXPECT_EQ(missing_members("trade_fee.json", fees), std::vector<std::string>{});
    EXPECT_EQ(fees.at("data").at(0).at("maker"), "-0.0002");
    EXPECT_EQ(fees.at("data").at(0).at("taker"), "-0.0005");
    EXPECT_EQ(poll("/api/v5/account/trade-fee?instType=SWAPS").at("code"), "51000");

    // Contracts settled in USDT and in USDC have rates of their own; spot pairs only the plain.
    venue.set_fee_schedule({{-0.0002, -0.0005}, {-0.0001, -0.0004}, {-0.00015, -0.00045}});
    // The schedule was given in the order plain, USDT, USDC, each pair with the maker's rate
    // before the taker's. A spot answer still has the members for contracts, but with empty text.
    const Json swap = poll("/api/v5/account/trade-fee?instType=SWAP").at("data").at(0);
    EXPECT_EQ(swap.at("maker"), "-0.0002");
    EXPECT_EQ(swap.at("makerU"), "-0.0001");
    EXPECT_EQ(swap.at("takerU"), "-0.0004");
    EXPECT_EQ(swap.at("makerUSDC"), "-0.00015");
    EXPECT_EQ(swap.at("takerUSDC"), "-0.00045");
    const Json spot = poll("/api/v5/account/trade-fee?instType=SPOT").at("data").at(0);
    EXPECT_EQ(spot.at("taker"), "-0.0005");
    EXPECT_EQ(spot.at("takerU"), "");
    EXPECT_EQ(spot.at("takerUSDC"), "");
}

TEST_F(OkxVenueTradingTest, RefusesAnOrderTheAccountCannotPay) {
    // 100 USDT at 10 times: contracts worth 1000 USDT, a little over 3 at 2999.5.
    trade_for({{"USDT", 100}});
    // Three contracts at 2999.5 commit 3 * 0.1 * 2999.5 / 10 = 89.985, which leaves 10.015. A
    // fourth needs 29.995 and the sell of one at 3100 needs 31, so both are refused; 0.3 of a
    // contract at 3100 needs 9.3 and passes. The cases build on one another, so their order
    // matters.
    const struct {
        const char* what;
        Json argument;
        const char* code;
    } orders[] = {
        {"three contracts are paid", limit("a", "buy", "2999.5", "3"), "0"},
        {"a fourth is not", limit("b", "buy", "2999.5", "1"), "51008"},
        {"nor a sell that opens as much", limit("c", "sell", "3100", "1"), "51008"},
        {"a third of one is", limit("d", "sell", "3100", "0.3"), "0"},
    };
    int index = 0;
    for (const auto& order : orders) {
        const Json reply = operate("o" + std::to_string(index++), "order", order.argument);
        const Json& item = reply.at("data").at(0);
        EXPECT_EQ(item.at("sCode"), order.code) << order.what;
        if (std::string(order.code) == "51008") {
            EXPECT_EQ(reply.at("code"), "1");
            EXPECT_EQ(item.at("sMsg"), "Order failed. Insufficient USDT balance in account");
            EXPECT_EQ(item.at("ordId"), "");
        }
    }
    // The two accepted orders, "a" and "d"; a refused order leaves no record.
    EXPECT_EQ(poll("/api/v5/trade/orders-pending").at("data").size(), 2u);

    // An account without that currency pays for nothing, and an amend must be paid too.
    trade_for({});
    EXPECT_EQ(
        operate("e", "order", limit("e", "buy", "2999.5", "0.01")).at("data").at(0).at("sCode"),
        "51008");
    trade_for({{"USDT", 100}});
    operate("f", "order", limit("f", "buy", "2999.5", "1"));
    // One contract commits 29.995 and five would commit 149.975, more than the 100 in the account
    // even when the amount already committed is counted back. The refused amend leaves the order
    // at its old size.
    const Json amend = operate(
        "g", "amend-order",
        Json{{"instId", "ETH-USDT-SWAP"}, {"clOrdId", "f"}, {"newSz", "5"}, {"reqId", "r"}});
    EXPECT_EQ(amend.at("data").at(0).at("sCode"), "51008");
    EXPECT_EQ(poll("/api/v5/trade/orders-pending").at("data").at(0).at("sz"), "1");
}

TEST_F(OkxVenueTradingTest, ClosePositionTradesTheWholePositionAtTheMarket) {
    const std::string close =
        R"({"autoCxl":true,"instId":"ETH-USDT-SWAP","instIdCode":10461,"mgnMode":"cross"})";
    // Asked first with no position open, which is refused with "51023"; the last line of the test
    // expects the same once the position is closed, so a close cannot be repeated.
    const Json nothing = rest("/api/v5/trade/close-position", close);
    EXPECT_EQ(nothing.at("code"), "51023");
    EXPECT_EQ(missing_members("close_position_refused.json", nothing), std::vector<std::string>{});

    // Bought 2 at the ask, with a reduce-only sell waiting above the book.
    operate("b", "order", limit("long", "buy", "3000.05", "2"));
    // At 3100 this sell rests far above the best bid, so it is still pending when the position is
    // closed. Being reduce-only, it is what "autoCxl" in the request cancels.
    Json take_profit = limit("tp", "sell", "3100", "2");
    take_profit["reduceOnly"] = true;
    operate("t", "order", take_profit);
    ASSERT_EQ(push("positions", 0).at("data").at(0).at("pos"), "2");

    const Json closed = rest("/api/v5/trade/close-position", close);
    EXPECT_EQ(closed.at("code"), "0");
    EXPECT_EQ(missing_members("close_position_reply.json", closed), std::vector<std::string>{});
    EXPECT_EQ(closed.at("data").at(0).at("instId"), "ETH-USDT-SWAP");
    // Position push 0 came from the buy. The push after the close reports a size of "0", whereas
    // the polled list of positions drops the record.
    const Json flat = push("positions", 1).at("data").at(0);
    EXPECT_EQ(flat.at("pos"), "0");
    EXPECT_EQ(venue.position("ETH-USDT-SWAP"), 0.0);
    EXPECT_TRUE(poll("/api/v5/account/positions").at("data").empty());
    // The closing market order sold at the best bid; the waiting sell was cancelled.
    const Json fills = poll("/api/v5/trade/fills?instId=ETH-USDT-SWAP");
    EXPECT_EQ(fills.at("data").at(0).at("side"), "sell");
    EXPECT_EQ(fills.at("data").at(0).at("fillPx"), "2999.95");
    EXPECT_EQ(fills.at("data").at(0).at("fillSz"), "2");
    EXPECT_TRUE(poll("/api/v5/trade/orders-pending").at("data").empty());
    // Pushed after the two orders (placed, filled; placed) and the closing order (placed,
    // filled).
    const Json cancelled = push("orders", 5).at("data").at(0);
    EXPECT_EQ(cancelled.at("clOrdId"), "tp");
    EXPECT_EQ(cancelled.at("state"), "canceled");
    EXPECT_EQ(cancelled.at("cancelSource"), "17");
    EXPECT_EQ(rest("/api/v5/trade/close-position", close).at("code"), "51023");
}

// Does without the fixture, whose constructor turns trading on before the test begins.
TEST(OkxVenueTrading, OrdersAreOnlyRecordedUntilTradingIsOnAndScriptsStillComeFirst) {
    TestCertificate certificate;
    OkxVenue venue(certificate);
    IpnTestClient client(venue.port(), "/ws/v5/private");
    client.send(login_frame());
    ASSERT_TRUE(venue.wait_for_logins(1));
    const std::string order =
        R"({"id":"1","op":"order","args":[{"instId":"ETH-USDT-SWAP","side":"buy","ordType":"limit","sz":"1","px":"3000"}]})";
    client.send(order);
    // The pong answers a frame sent after the order, so once it is here a reply to the order would
    // have arrived as well; this is how the test sees silence without a fixed wait.
    client.send("ping");
    ASSERT_TRUE(client.wait_for([](const std::string& frame) { return frame == "pong"; }));
    EXPECT_EQ(client.count([](const std::string& frame) { return contains(frame, "sCode"); }), 0u);

    venue.enable_trading(INSTRUMENTS);
    // The script sees a frame before the trading does: returned text is sent as the answer, while
    // nullopt lets the trading handle the frame.
    venue.set_frame_script([](const OkxFrame& frame) -> std::optional<std::string> {
        if (contains(frame.text, R"("id":"2")")) return "scripted";
        return std::nullopt;
    });
    std::string scripted = order;
    // The 8 is the length of the replaced text, "id":"1" with its quotes, so both would have to
    // change together.
    scripted.replace(scripted.find(R"("id":"1")"), 8, R"("id":"2")");
    client.send(scripted);
    // Sent after the scripted frame, so when its "sCode" reply arrives the scripted answer has
    // already been received and can be counted.
    client.send(order);
    ASSERT_TRUE(client.wait_for([](const std::string& frame) { return contains(frame, "sCode"); }));
    EXPECT_EQ(client.count([](const std::string& frame) { return frame == "scripted"; }), 1u);
}

}  // namespace
}  // namespace tavro::test::okx_venue_trading_test
