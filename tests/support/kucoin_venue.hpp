#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/local_venue.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {

// The API key, secret and passphrase the venue accepts.
struct KuCoinCredentials {
    std::string api_key = "test-api-key";
    std::string api_secret = "test-api-secret";
    std::string api_passphrase = "test-api-passphrase";
};

// {"code":"200000","data":DATA}: KuCoin's envelope of a success; `data_json` is JSON text.
std::string kucoin_success(const std::string& data_json);
// {"code":CODE,"msg":MESSAGE}, or {"code":CODE} without a message: KuCoin's envelope of a refusal.
std::string kucoin_error(const std::string& code, const std::optional<std::string>& message);

// One futures instrument as the instrument list gives it; the texts are the venue's own.
struct KuCoinInstrument {
    std::string symbol;
    std::string tick_size;
    std::string lot_size;
    bool is_inverse = false;
    std::string settlement_currency;
    std::string max_leverage;
    // The contract's size in the base currency ("unitSize").
    std::string unit_size;
};

// The unified account's figures of the account overview.
struct KuCoinOverview {
    std::string adjusted_equity;
    std::string available_margin;
    std::string maintenance_margin;  // "mm"
    std::string risk_ratio;
};

// One open position of the unified account.
struct KuCoinPosition {
    std::string symbol;
    std::string size;  // negative for a short position
    std::string entry_price;
    std::string liquidation_price;
    std::string unrealized_pnl;
};

// One currency of the unified account's balance.
struct KuCoinBalance {
    std::string currency;
    std::string balance;
    std::string equity;
};

// One settled funding of an instrument.
struct KuCoinFunding {
    std::string symbol;
    std::int64_t ts;  // milliseconds
    std::string funding_rate;
};

// One entry of the account ledger.
struct KuCoinLedgerEntry {
    std::string currency;
    std::string amount;
    std::string direction;  // "IN" or "OUT"
    std::int64_t ts;        // milliseconds
    std::string business_type = "FUNDING_FEE";
};

// One level of a book: price and size, as the venue writes them.
struct KuCoinLevel {
    std::string price;
    std::string size;
};

// One channel a live public or private connection subscribed to.
struct KuCoinSubscription {
    std::size_t connection;
    std::string channel;
    std::string symbol;  // empty when the subscription names none
    std::string depth;   // "obu" only
};

// One record of the private "order.UNIFIED" topic, with the stream's short keys; the defaults are
// those of a new limit order.
struct KuCoinOrderEvent {
    std::string event = "OPEN";         // "eT": "OPEN", "MATCH", "FILLED", "UPDATE", "CANCELED"
    std::string symbol = "XBTUSDTM";    // "s"
    std::int64_t created = 0;           // "O", nanoseconds since the epoch
    std::int64_t updated = 0;           // "U", nanoseconds since the epoch
    std::string client_oid;             // "ci"
    std::string order_id;               // "oi"
    std::string side = "BUY";           // "S"
    std::string size = "1";             // "q"
    std::string price;                  // "p"; empty for a market order
    std::string filled_size = "0";      // "fS"
    std::string average_price = "0";    // "aP"; "0" while nothing is filled
    std::string fee = "0";              // "f"
    bool reduce_only = false;           // "rO"
    std::string order_type = "LIMIT";   // "oT": "LIMIT" or "MARKET"
    std::string time_in_force = "GTC";  // "tIF"
    bool post_only = false;             // "pO"
    // "os": 2 open, 4 partially filled, 3 filled, 5 cancelled, 6 cancelled after a partial fill.
    int status = 2;
    std::string cancel_reason;  // "cR": "USER", "POST_ONLY", "IOC", or empty
};

// One record of the private "execution.UNIFIED" topic: a fill of one of the account's orders.
struct KuCoinExecution {
    std::string trade_id;             // "ti"
    std::int64_t time = 0;            // "E", nanoseconds since the epoch
    std::string order_id;             // "oi"
    std::string client_oid;           // "ci"
    std::string symbol = "XBTUSDTM";  // "s"
    std::string fee = "0";            // "f"
    std::string size;                 // "q"
    std::string price;                // "p"
    std::string side = "BUY";         // "S"
    std::string liquidity = "MAKER";  // "lR": "MAKER" or "TAKER"
};

// {"T":TOPIC,"d":DATA}: the shape of every push of the public and private connections.
std::string kucoin_push(const std::string& topic, const nlohmann::ordered_json& data);

class KuCoinProtocol;

// A local KuCoin venue (unified account, "/api/ua/v2/" REST and the public, private and trading
// WebSocket connections), with everything a LocalVenue offers.
//
// REST: requests are checked as KuCoin checks them: KC-API-KEY, KC-API-SIGN, KC-API-TIMESTAMP,
// KC-API-PASSPHRASE and KC-API-KEY-VERSION present (else 400001), a known key (400003), version
// "3" (400009), a timestamp in milliseconds within 5 s of the venue's clock (400002), the sign
// as Base64(HMAC-SHA256(secret, timestamp + method + path[?query] + body)), the query not
// URL-encoded (400005), and the passphrase as Base64(HMAC-SHA256(secret, passphrase))
// (400004). A refusal is HTTP 401 with {"code":...,"msg":...}. The market paths
// ("/api/ua/v2/market/") need no signature, but one they carry is checked. Unless a script
// answers first, every path of the account polls is answered in {"code":"200000","data":...}
// from the venue's state; another path gets HTTP 404 with code "404000"; a parameter the venue
// cannot serve gets code "400100". The order detail ("clientOid" or "orderId", "symbol",
// "tradeType" "FUTURES") answers the order's record as the lists give it, or a "data" of null
// when the venue holds no such order.
//
// WebSocket: PUBLIC_PATH and PRIVATE_PATH greet each connection with {"sessionId":...,
// "message":"welcome","pingInterval":...}. An "auth" frame (members "kc-api-key",
// "kc-api-passphrase", "kc-api-sign", "kc-api-timestamp" and "op", plus "id"
// "private-channel-auth" on PRIVATE_PATH only, every one a text, else 400100) is checked with
// the REST checks, the sign being over the timestamp and "POST/api/websocket/users/verify".
// PRIVATE_PATH answers it with {"id":"private-channel-auth","result":true}, or with "result"
// false and a "message"; TRADING_PATH with its welcome {"sessionId":...,"data":"welcome",
// "pingInterval":...,"pingTimeout":10000}, or with the connection error {"code":...,"msg":...,
// "inTime":...,"outTime":...} while the connection stays open. {"op":"ping"} is answered
// {"op":"pong","timestamp":...} (with the ping's "id" when it has one) on every path.
// {"action":"SUBSCRIBE",...} frames of the channels the venue serves are recorded (private ones
// only after a successful login) and answered as KuCoin's Pro API documents its acknowledgement,
// {"id":...,"result":"true"} ("id" echoing the request's, left out when it has none);
// "UNSUBSCRIBE" removes them and is answered alike. Any other such frame is refused with
// {"id":...,"result":"false","message":...}. A private push goes only to the connections
// subscribed to its channel (and symbol).
//
// Trading: TRADING_PATH answers {"id":...,"op":"uta.order"|"uta.amend"|"uta.cancel","args":{...}}
// with {"id":...,"op":...,"code":"200000","data":{"orderId":...,"clientOid":...},"inTime":...,
// "outTime":...,"rateLimit":{...}}, or with {"code":...,"id":...,"op":...,"msg":...,"inTime":...,
// "outTime":...} (and "rateLimit" for 429000):
// 4001002 without "id" and "op" for a request without a non-empty text "id", 4001002 for another
// "op" or "args" that is not an object, 400011 before the login, a scripted refusal, or 400100
// from the matching engine. The engine keeps the orders: "uta.order" ("clientOid", "orderType"
// "LIMIT" or "MARKET", "postOnly", "price" of a limit order on the tick, "reduceOnly", "side",
// "size" in lots with "sizeUnit" "UNIT", "symbol", "tradeType" "FUTURES") opens an order and
// trades it as a taker against the book of move_book (a post-only order that would take is
// cancelled with "POST_ONLY", what a market order cannot fill with "IOC"); "uta.amend"
// ("clientOid" or "orderId", "newPrice", "symbol") moves a live order's price and trades it
// likewise; "uta.cancel" ("clientOid" or "orderId", "symbol", "tradeType") cancels it with
// "USER". Each change of an order is pushed on "order.UNIFIED" to the private connections
// subscribed to its symbol ("eT" "OPEN", "MATCH", "FILLED", "UPDATE" or "CANCELED"), each fill
// also on "execution.UNIFIED" at the fee rates, and the position it moves (averaged entry price,
// profit at the fill's price) on "position.UNIFIED" and in the open positions, which list a
// position only while it is open; a valid modify-leverage is pushed on "leverage.UNIFIED".
//
// Defaults: the instruments XBTUSDTM, ETHUSDTM (linear, USDT) and XBTUSDM (inverse, XBT); the
// sub-account "local-kucoin-venue"; fee rates 0.0002 and 0.0006; an overview of 10000 adjusted
// equity, 8000 available margin, 100 maintenance margin and a risk ratio of 0.01; 10000 USDT and
// 0.5 XBT; leverage 10 for every instrument; no position, order, funding or ledger entry; the
// system clock.
class KuCoinVenue : public LocalVenue {
public:
    static constexpr const char* PUBLIC_PATH = "/public";
    static constexpr const char* PRIVATE_PATH = "/private";
    static constexpr const char* TRADING_PATH = "/v2/private";
    static constexpr const char* SUCCESS = "200000";
    // KuCoin's refusal of a parameter, of a trading request without a valid "id" (or of an
    // unknown "op"), and of a request over the rate limit.
    static constexpr const char* PARAMETER_ERROR = "400100";
    static constexpr const char* REQUEST_PARAMETER_ERROR = "4001002";
    static constexpr const char* RATE_LIMITED = "429000";
    static constexpr const char* LOGIN_ID = "private-channel-auth";
    // What an "auth" frame signs after its timestamp.
    static constexpr const char* LOGIN_PREHASH_SUFFIX = "POST/api/websocket/users/verify";

    static constexpr const char* INSTRUMENTS = "/api/ua/v2/market/instrument";
    static constexpr const char* FUNDING_HISTORY = "/api/ua/v2/market/funding-rate-history";
    static constexpr const char* API_KEY = "/api/ua/v2/user/api-key";
    static constexpr const char* FEE_RATE = "/api/ua/v2/user/fee-rate";
    static constexpr const char* LEDGER = "/api/ua/v2/account/ledger";
    static constexpr const char* OVERVIEW = "/api/ua/v2/unified/account/overview";
    static constexpr const char* BALANCE = "/api/ua/v2/unified/account/balance";
    static constexpr const char* LEVERAGE = "/api/ua/v2/unified/account/leverage";
    static constexpr const char* MODIFY_LEVERAGE = "/api/ua/v2/unified/account/modify-leverage";
    static constexpr const char* POSITIONS = "/api/ua/v2/unified/position/open-list";
    static constexpr const char* OPEN_ORDERS = "/api/ua/v2/unified/order/open-list";
    static constexpr const char* ORDER_HISTORY = "/api/ua/v2/unified/order/history";
    static constexpr const char* ORDER_DETAIL = "/api/ua/v1/unified/order/detail";

    // `port` 0 takes a free port.
    explicit KuCoinVenue(const TestCertificate& certificate, KuCoinCredentials credentials = {},
                         std::uint16_t port = 0);

    const KuCoinCredentials& credentials() const;
    // The whole addresses of the three connections: "wss://localhost:PORT" and the path.
    std::string public_address() const;
    std::string private_address() const;
    std::string trading_address() const;

    // ---- time ----
    // The venue's clock, which the timestamp checks and the times it writes read; called on the
    // venue's thread, so it must be safe to call from there.
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    void set_clock(Clock clock);
    std::int64_t now_milliseconds() const;

    // ---- the state the REST replies are built from ----
    void set_instruments(std::vector<KuCoinInstrument> instruments);
    std::vector<KuCoinInstrument> instruments() const;
    // The API key's "subName".
    void set_account_name(const std::string& name);
    // The fee rates of every instrument, as fractions ("0.0002").
    void set_fee_rates(const std::string& maker, const std::string& taker);
    void set_overview(KuCoinOverview overview);
    // The open positions, which the engine's fills move.
    void set_positions(std::vector<KuCoinPosition> positions);
    std::vector<KuCoinPosition> positions() const;
    void set_balances(std::vector<KuCoinBalance> balances);
    // The fundings the history lists between its "startAt" and "endAt".
    void set_fundings(std::vector<KuCoinFunding> fundings);
    void set_ledger(std::vector<KuCoinLedgerEntry> entries);
    // Order records (JSON objects with the venue's long keys) of the open list and the history;
    // the engine's live orders follow them in the open list, its ended ones (the latest first)
    // in the history. Each list answers those of the asked "symbol" whose "orderTime" lies within
    // "startAt" and "endAt" (milliseconds), a page of "pageSize" records (1 to 200, 50 when
    // absent): the open list the page "pageNumber" (from 1), the history the page after the
    // cursor "lastId" (0 when absent), its "endAt" now when absent and its window cut to the
    // seven days before "endAt"; the history's reply gives the cursor of the page after it in
    // "lastId". A parameter out of its range is refused with 400100.
    void set_open_orders(nlohmann::ordered_json records);
    void set_order_history(nlohmann::ordered_json records);
    // While set, the history answers its first page whatever "lastId" it is asked for, and names
    // the cursor after that page in its reply: a faulty venue whose history never ends.
    void repeat_history_page(bool repeat);
    // The account's leverage in `symbol`, as a text; a valid modify-leverage changes it.
    void set_leverage(const std::string& symbol, const std::string& leverage);
    std::string leverage(const std::string& symbol) const;

    // Standing replies of `key` in KuCoin's envelope (HTTP 200): a success carrying `data_json`,
    // or a refusal with that code and, when given, that "msg".
    void reply(const std::string& key, const std::string& data_json);
    void reply_error(const std::string& key, const std::string& code,
                     const std::optional<std::string>& message);

    // ---- WebSocket switches ----
    enum class LoginMode {
        check,   // accept a valid "auth", refuse any other
        refuse,  // refuse every "auth" with 400003 "KC-API-KEY not exists."
        ignore,  // answer no "auth" (a valid one still logs the connection in)
    };
    // For PRIVATE_PATH, TRADING_PATH, or both when `path` is empty.
    void set_login_mode(LoginMode mode, const std::string& path = "");
    // The "pingInterval" (milliseconds) of the welcomes of `path` from now on.
    void set_ping_interval(const std::string& path, std::int64_t milliseconds);
    // What a subscription of a channel the venue serves is answered with.
    enum class SubscriptionAnswer {
        at_once,  // taken and acknowledged at once
        held,     // neither taken nor answered until release_subscriptions
        refused,  // refused with SUBSCRIPTION_REFUSAL
    };
    static constexpr const char* SUBSCRIPTION_REFUSAL = "Permission denied for this channel";
    // How the subscriptions of `channel` on any connection are answered from now on.
    void set_subscription_answer(const std::string& channel, SubscriptionAnswer answer);
    // The subscriptions held so far are taken and acknowledged now, those of connections that
    // ended since left out; every channel is answered at once again.
    void release_subscriptions();

    // ---- pushes (each returns how many connections it went to) ----
    // `text` to the live connections of `path` (logged-in ones on PRIVATE_PATH) subscribed to
    // `channel` for `symbol`, or without a symbol.
    std::size_t publish(const std::string& path, const std::string& channel,
                        const std::string& symbol, const std::string& text);
    // Market data frames to the public subscribers of the symbol: {"T":"obu.FUTURES","d":{"a":
    // [[price,size],...],"b":[...]}}, {"T":"trade.FUTURES","d":{"M":...,"s":...,"S":...,"p":...,
    // "q":...}} at the venue's time, {"T":"mark-price","d":{"mp":...,"ip":...}} and
    // {"T":"funding-fee","d":{"fr":...}}. Any other frame goes through publish.
    std::size_t push_book(const std::string& symbol, const std::vector<KuCoinLevel>& asks,
                          const std::vector<KuCoinLevel>& bids);
    std::size_t push_trade(const std::string& symbol, const std::string& side,
                           const std::string& price, const std::string& quantity);
    std::size_t push_mark_price(const std::string& symbol, const std::string& mark_price,
                                const std::string& index_price);
    std::size_t push_funding_rate(const std::string& symbol, const std::string& rate);

    // ---- private pushes (each returns how many connections it went to) ----
    // To the logged-in private connections subscribed to the record's channel and symbol.
    std::size_t push_order_event(const KuCoinOrderEvent& event);
    std::size_t push_execution(const KuCoinExecution& execution);
    std::size_t push_position(const KuCoinPosition& position);
    std::size_t push_leverage(const std::string& symbol, const std::string& leverage);

    // ---- trading ----
    // Every request of `op` ("uta.order", "uta.amend", "uta.cancel") that passes the connection's
    // checks is refused with this code and "msg", until an empty code clears it.
    void refuse_trading_requests(const std::string& op, const std::string& code,
                                 const std::string& message);
    // While set, trading requests are carried out (orders kept, records pushed) but not answered.
    void withhold_trading_replies(bool withhold);
    // While on (the default), the engine's records are pushed on the private connection; off,
    // tests push the records they want.
    void enable_order_stream(bool enabled);
    // The book of `symbol` now stands at these levels (best first): a live order it crosses is
    // filled at its own price, at most the best crossing level's size; an order placed or
    // amended later trades against it. No public frame is sent.
    void move_book(const std::string& symbol, const std::vector<KuCoinLevel>& asks,
                   const std::vector<KuCoinLevel>& bids);
    // Fills `size` (all that is left when empty) of the live order whose client or venue order id
    // is `id`, at its price, as a maker. False when no live order has that id.
    bool fill_order(const std::string& id, const std::string& size = "");
    // Cancels the live order `id` with the cancellation reason `reason` ("cR"), which may be
    // empty. False when no live order has that id.
    bool cancel_order(const std::string& id, const std::string& reason);
    // Forgets the order whose client or venue order id is `id`, live or ended, of the engine or
    // of the records set: it leaves every list, and the order detail answers for it as for an
    // order the venue never held; nothing is pushed. False when the venue holds no such order.
    bool forget_order(const std::string& id);
    // Every order the engine has taken, as its latest record, in the order placed.
    std::vector<KuCoinOrderEvent> orders() const;

    // ---- records ----
    // The frames received on TRADING_PATH whose "op" is `op` (every one when empty), as sent.
    std::vector<std::string> trading_requests(const std::string& op = "") const;
    // Waits until `count` valid "auth" frames have been accepted on `path`, in all.
    bool wait_for_logins(const std::string& path, std::size_t count,
                         std::chrono::milliseconds timeout = WAIT);
    // The subscriptions of the live connections of `path`, in the order they were made.
    std::vector<KuCoinSubscription> subscriptions(const std::string& path) const;
    bool wait_for_subscriptions(const std::string& path, std::size_t count,
                                std::chrono::milliseconds timeout = WAIT);

private:
    KuCoinVenue(std::shared_ptr<KuCoinProtocol> protocol, const TestCertificate& certificate,
                std::uint16_t port);

    std::shared_ptr<KuCoinProtocol> protocol;
};

// Base64(HMAC-SHA256(secret, text)): KuCoin's signature of a prehash, and its passphrase
// signature when `text` is the passphrase.
std::string kucoin_signature(const std::string& secret, const std::string& text);

}  // namespace tavro::test
