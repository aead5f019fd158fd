#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "support/local_venue.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {

// The API key and secret the venue accepts.
struct BybitCredentials {
    std::string api_key = "test-api-key";
    std::string api_secret = "test-api-secret";
};

// {"retCode":CODE,"retMsg":MESSAGE,"result":RESULT,"retExtInfo":{},"time":TIME}: Bybit's REST
// envelope; `result_json` is JSON text.
std::string bybit_envelope(int ret_code, const std::string& ret_message,
                           const std::string& result_json, std::int64_t time);

// One instrument as /v5/market/instruments-info lists it; the texts are the venue's own.
struct BybitInstrument {
    std::string symbol;
    // "LinearPerpetual", "LinearFutures", "InversePerpetual" or "InverseFutures"; spot has none.
    std::string contract_type;
    std::string base_coin;
    std::string quote_coin;
    // Empty for spot, whose records carry no "settleCoin".
    std::string settle_coin;
    std::string tick_size;
    // "lotSizeFilter"."qtyStep" of a contract, "lotSizeFilter"."basePrecision" of a spot pair.
    std::string qty_step;
    std::string min_order_qty;
};

// The instrument's record in the category's list, with the members Bybit documents.
nlohmann::ordered_json bybit_instrument_record(const std::string& category,
                                               const BybitInstrument& instrument);

// One coin of the unified account.
struct BybitCoin {
    std::string coin;
    std::string wallet_balance;
    std::string equity;
};

// The unified account that /v5/account/wallet-balance?accountType=UNIFIED reports.
struct BybitWallet {
    std::string total_equity;
    std::string total_available_balance;
    std::vector<BybitCoin> coins;
};

// One position as /v5/position/list reports it.
struct BybitPosition {
    std::string category = "linear";
    std::string symbol;
    std::string side;  // "Buy", "Sell", or empty when flat
    std::string size = "0";
    std::string avg_price = "0";
    std::string liq_price;
    std::string unrealised_pnl = "0";
    std::string mark_price = "0";
};

// One record of the private "order" topic. The defaults are those of a new limit order.
struct BybitOrderRecord {
    std::string category = "linear";
    std::string symbol = "ETHUSDT";
    std::string order_id;
    std::string order_link_id;
    std::string side = "Buy";
    std::string order_type = "Limit";
    std::string time_in_force = "GTC";
    std::string price = "0";
    std::string qty = "0";
    // "New", "PartiallyFilled", "Filled", "Cancelled", "PartiallyFilledCanceled", "Rejected", ...
    std::string order_status = "New";
    std::string cancel_type = "UNKNOWN";
    std::string reject_reason = "EC_NoError";
    std::string avg_price;  // empty while nothing is filled
    std::string leaves_qty = "0";
    std::string leaves_value = "0";
    std::string cum_exec_qty = "0";
    std::string cum_exec_value = "0";
    std::string cum_exec_fee = "0";
    std::string closed_pnl = "0";
    bool reduce_only = false;
    std::string created_time = "0";
    std::string updated_time = "0";
};

// The record as the "order" topic carries it, with every member Bybit documents.
nlohmann::ordered_json bybit_order_record(const BybitOrderRecord& record);

// One fill, as /v5/execution/list lists it.
struct BybitExecution {
    std::string category = "linear";
    std::string symbol = "ETHUSDT";
    std::string exec_id;
    std::string order_id;
    std::string order_link_id;
    std::string side = "Buy";
    std::string order_type = "Limit";
    std::string order_price = "0";
    std::string order_qty = "0";
    std::string leaves_qty = "0";
    std::string exec_price = "0";
    std::string exec_qty = "0";
    std::string exec_value = "0";
    std::string exec_fee = "0";
    std::string fee_rate = "0";
    bool is_maker = false;
    std::string exec_time = "0";
};

// The record as /v5/execution/list carries it, with every member Bybit documents.
nlohmann::ordered_json bybit_execution_record(const BybitExecution& execution);

// One level of a book: price and size, as the venue writes them.
struct BybitLevel {
    std::string price;
    std::string size;
};

// An "orderbook.DEPTH.SYMBOL" push of a public channel.
struct BybitBookFrame {
    std::string category = "linear";
    int depth = 1;
    std::string symbol = "ETHUSDT";
    std::string type = "snapshot";  // or "delta"
    std::vector<BybitLevel> bids;
    std::vector<BybitLevel> asks;
    std::int64_t ts = 0;  // 0: the venue's clock
};

// A "tickers.SYMBOL" push of a public channel: "data" holds "symbol" and then `fields`.
struct BybitTickerFrame {
    std::string category = "linear";
    std::string symbol = "ETHUSDT";
    std::string type = "snapshot";  // or "delta"
    std::vector<std::pair<std::string, std::string>> fields;
    std::int64_t ts = 0;  // 0: the venue's clock
};

// One topic a live connection is subscribed to.
struct BybitSubscription {
    std::size_t connection;
    std::string topic;
};

class BybitProtocol;

// A local Bybit venue (API v5 wire format): HTTPS REST and the WebSocket paths /v5/public/spot,
// /v5/public/linear, /v5/public/inverse, /v5/private and /v5/trade, with everything a
// LocalVenue offers.
//
// REST: /v5/market/ paths are public; every other request must carry X-BAPI-API-KEY,
// X-BAPI-TIMESTAMP, X-BAPI-SIGN and, optionally, X-BAPI-RECV-WINDOW (default "5000"), and is
// refused in Bybit's envelope, with HTTP 200, as Bybit refuses it: retCode 10003 for a missing or
// unknown key, 10002 for a timestamp outside [now - window, now + 1000 ms) of the venue's clock,
// 10004 for a signature other than the lower-case hexadecimal HMAC-SHA256 of timestamp, key,
// window and query text. Unless a script answers first, /v5/market/instruments-info,
// /v5/user/query-api, /v5/account/wallet-balance, /v5/position/list, /v5/order/realtime,
// /v5/order/history and /v5/execution/list are answered from the venue's state; another path gets
// HTTP 404 with retCode 10017. The order queries, as Bybit documents them: one order by
// "orderId", else by "orderLinkId", else the orders of "symbol" (required without an id), newest
// first, in pages of "limit" (realtime and history at most 50, default 20; executions at most
// 100, default 50) continued by "cursor" from "nextPageCursor"; realtime lists the live orders,
// or with "openOnly" 1 the last 500 ended ones (by id, either); history lists the orders made
// in its time window, and executions the fills made in theirs ("startTime" and "endTime" in
// milliseconds: the last 7 days without either, 7 days from the one given, at most 7 days
// between both), the history an order that ended without a fill ("Cancelled", "Rejected",
// "Deactivated") for a day after it ended only.
//
// WebSocket: {"op":"ping"} is answered in the channel's shape (public: "success", "ret_msg"
// "pong"; private and trade: "op" "pong"); "subscribe" and "unsubscribe" are acknowledged
// ("error:handler not found" for a topic the channel does not serve, "error:already subscribed"
// for a repeat; private topics only after an "auth"); {"op":"auth","args":[key, expires,
// signature]} is checked (signature: hex HMAC-SHA256 of "GET/realtime" and expires; expires in
// the future) and answered with "success"/"ret_msg" on /v5/private, "retCode"/"retMsg" on
// /v5/trade. The trade channel answers "order.create", "order.amend" and "order.cancel" after its
// "auth": a repeated "reqId" on one connection gets 20006, a "header" without "X-BAPI-TIMESTAMP"
// 10001, one outside [now - window, now + 1000 ms) 10002; the request then goes to the venue's
// small matching engine (see enable_order_stream and move_book).
//
// Defaults: the instruments linear ETHUSDT and BTCUSDT, inverse ETHUSD and BTCUSD, spot ETHUSDT
// and BTCUSDT; the account note "local-bybit-venue" (user id 100000001); a unified wallet of
// 10000 USDT and 5 ETH; no position; the system clock.
class BybitVenue : public LocalVenue {
public:
    static constexpr const char* PRIVATE_PATH = "/v5/private";
    static constexpr const char* TRADE_PATH = "/v5/trade";
    // Bybit's "Params Error".
    static constexpr int PARAMETER_ERROR = 10001;
    // "/v5/public/" and the category ("spot", "linear" or "inverse").
    static std::string public_path(const std::string& category);

    // `port` 0 takes a free port.
    explicit BybitVenue(const TestCertificate& certificate, BybitCredentials credentials = {},
                        std::uint16_t port = 0);

    const BybitCredentials& credentials() const;
    // "wss://localhost:PORT": the scheme, host and port of every WebSocket address.
    std::string websocket_api() const;

    // ---- time ----
    // The venue's clock, which the timestamp and expiry checks and the times it writes read;
    // called on the venue's thread, so it must be safe to call from there.
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    void set_clock(Clock clock);
    std::int64_t now_milliseconds() const;

    // ---- the state the REST replies are built from ----
    void set_instruments(const std::string& category, std::vector<BybitInstrument> instruments);
    std::vector<BybitInstrument> instruments(const std::string& category) const;
    void set_account_note(const std::string& note);
    void set_wallet(BybitWallet wallet);
    // Replaces the positions (the engine's fills change them afterwards).
    void set_positions(std::vector<BybitPosition> positions);

    // Standing replies of `key` in Bybit's envelope: a success carrying `result_json`, or a
    // refusal with that retCode and retMsg (HTTP 200).
    void reply(const std::string& key, const std::string& result_json);
    void reply_error(const std::string& key, int ret_code, const std::string& ret_message);

    // ---- WebSocket switches ----
    enum class AuthMode {
        check,   // accept a valid "auth", refuse any other
        refuse,  // refuse every "auth"
        ignore,  // answer no "auth" (a valid one still authenticates the connection)
    };
    // For /v5/private, /v5/trade, or both when `path` is empty.
    void set_auth_mode(AuthMode mode, const std::string& path = "");
    // Every request of `op` ("order.create", "order.amend", "order.cancel") that passes the
    // channel's checks is refused with this retCode and retMsg, until a retCode of 0 clears it.
    void refuse_trade_requests(const std::string& op, int ret_code, const std::string& ret_message);
    // While on, the records of the orders the trade channel takes (placed "New", amended, filled,
    // cancelled) are pushed on the "order" topic of /v5/private. Off by default, so that tests
    // push the records they want.
    void enable_order_stream(bool enabled);
    // While on, a request of `op` ("order.create", "order.amend", "order.cancel") that passes
    // the channel's checks and that the engine takes is neither answered nor pushed: its answer
    // is lost, as with a connection that drops.
    void take_unanswered(const std::string& op, bool enabled);
    // While on, the answers to "subscribe" and "unsubscribe" on `path` are held back (the
    // subscriptions are made all the same); turning it off sends those of the connections still
    // live.
    void hold_subscription_answers(const std::string& path, bool hold);
    // Ends the live order of that "orderLinkId" without the adapter: cancelled by its user, or
    // filled whole at its own price. The records are pushed on the "order" topic (while the order
    // stream is on) to the private connections then live. False when no such order is live.
    bool cancel_order_at_venue(const std::string& order_link_id);
    bool fill_order_at_venue(const std::string& order_link_id);
    // The venue no longer knows the orders of that "orderLinkId": they and their fills leave every
    // list, and a query by their ids lists nothing, as for an order never placed. Nothing is
    // pushed. False when it holds none.
    bool forget_order(const std::string& order_link_id);

    // ---- pushes (each returns how many connections it went to) ----
    // To the connections of the category's public path subscribed to the frame's topic.
    std::size_t push_orderbook(const BybitBookFrame& frame);
    std::size_t push_ticker(const BybitTickerFrame& frame);
    // To the authenticated /v5/private connections subscribed to "order" (or to "order." and the
    // first record's category): {"id":...,"topic":...,"creationTime":...,"data":DATA}.
    std::size_t push_order_records(const std::vector<BybitOrderRecord>& records);
    std::size_t push_order_data(const std::string& data_json);
    // The book of `symbol` now stands at these levels (best first): a live order it crosses is
    // filled at its own price, at most the best crossing level's size; an order placed or
    // amended later trades against it. No public frame is sent.
    void move_book(const std::string& category, const std::string& symbol,
                   const std::vector<BybitLevel>& asks, const std::vector<BybitLevel>& bids);

    // ---- records ----
    // Waits until `count` valid "auth" frames have been accepted on `path`, in all.
    bool wait_for_auths(const std::string& path, std::size_t count,
                        std::chrono::milliseconds timeout = WAIT);
    // The subscriptions of the live connections of `path`, in the order they were made.
    std::vector<BybitSubscription> subscriptions(const std::string& path) const;
    bool wait_for_subscription(const std::string& path, const std::string& topic,
                               std::chrono::milliseconds timeout = WAIT);
    // Every order the trade channel has taken, as its latest record, in the order placed.
    std::vector<BybitOrderRecord> orders() const;
    // Every fill of those orders, oldest first.
    std::vector<BybitExecution> executions() const;

private:
    BybitVenue(std::shared_ptr<BybitProtocol> protocol, const TestCertificate& certificate,
               std::uint16_t port);

    std::shared_ptr<BybitProtocol> protocol;
};

// Lower-case hexadecimal HMAC-SHA256 of `text` keyed with `secret`: Bybit's signature, of the
// REST prehash (timestamp, key, window, query) and of the "auth" text ("GET/realtime", expires).
std::string bybit_signature(const std::string& secret, const std::string& text);

}  // namespace tavro::test
