#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/local_venue.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {

// The API key and secret the venue accepts.
struct MexcCredentials {
    std::string api_key = "test-api-key";
    std::string api_secret = "test-api-secret";
};

// {"success":true,"code":0,"data":DATA}: MEXC's contract envelope; `data_json` is JSON text.
std::string mexc_envelope(const std::string& data_json);
// {"success":false,"code":CODE,"message":MESSAGE}: its refusal.
std::string mexc_error(int code, const std::string& message);

// One contract as the contract list reports it; the defaults are a USDT-settled perpetual that
// the API may trade.
struct MexcContract {
    std::string symbol;
    std::string base_coin;
    std::string quote_coin;
    std::string settle_coin;
    double price_unit = 0.01;
    double vol_unit = 1;
    double contract_size = 0.01;
    double max_leverage = 200;
    int future_type = 1;  // 1 perpetual, 2 delivery
    int state = 0;        // 0 enabled; 1 delivering, 2 delivered, 3 offline, 4 paused
    bool api_allowed = true;
};

// The three prices of a contract.
struct MexcPrices {
    double fair_price = 0;
    double index_price = 0;
    double last_price = 0;
};

// One level of a book: price, volume in contracts, number of orders.
struct MexcLevel {
    double price = 0;
    double vol = 0;
    int count = 1;
};

// A contract's book as the depth snapshot reports it, best levels first.
struct MexcBook {
    std::vector<MexcLevel> asks;
    std::vector<MexcLevel> bids;
    std::uint64_t version = 0;
};

// One position as the open-positions reply and the position push report it. MEXC writes the
// volume unsigned: the side is "positionType".
struct MexcPosition {
    std::int64_t position_id = 1394650;
    std::string symbol;
    int position_type = 1;  // 1 long, 2 short
    double hold_vol = 0;
    double open_avg_price = 0;
    double liquidate_price = 0;
    int leverage = 20;
};

// One currency of the futures account.
struct MexcAsset {
    std::string currency;
    double equity = 0;
    double available_balance = 0;
};

// A "push.depth" frame: the levels changed since the previous push (volume 0 removes a level).
// The venue applies them to its book of the symbol, which the depth snapshot reports.
struct MexcDepthFrame {
    std::string symbol = "ETH_USDT";
    std::vector<MexcLevel> asks;
    std::vector<MexcLevel> bids;
    // 0: the book's version plus 1. Any other value becomes the book's version, so a test can
    // leave a gap or repeat a version.
    std::uint64_t version = 0;
    std::int64_t ts = 0;  // 0: the venue's clock
};

// One public trade of a "push.deal" frame.
struct MexcDeal {
    std::string symbol = "ETH_USDT";
    double price = 0;
    double vol = 0;
    int side = 1;        // "T": 1 buy, 2 sell
    std::int64_t t = 0;  // 0: the venue's clock
};

// One subscription of a live connection: its kind ("depth", "deal", "index.price", ...) and
// symbol.
struct MexcSubscription {
    std::size_t connection;
    std::string kind;
    std::string symbol;
};

class MexcProtocol;

// A local MEXC venue (contract API v1 wire format, and the account-key request of the spot API
// v3): HTTPS REST and the WebSocket path /edge, with everything a LocalVenue offers.
//
// REST, answered in MEXC's envelope with HTTP 200: the contract list
// (/api/v1/contract/detail/country), /api/v1/contract/fair_price/SYMBOL,
// /api/v1/contract/index_price/SYMBOL, /api/v1/contract/ticker (?symbol=), the depth snapshot
// /api/v1/contract/depth/SYMBOL (with its "version"), and the private
// /api/v1/private/position/open_positions (?symbol=) and /api/v1/private/account/assets. A
// private request must carry "ApiKey", "Request-Time" (milliseconds, within 10 s of the venue's
// clock) and "Signature" (hex HMAC-SHA256 of key, time and query text), and is refused as MEXC
// refuses it: code 401 for a missing or unknown key, 513 for a time outside the window, 602 for
// a wrong signature. An unknown symbol gets 1001, an unknown path HTTP 404.
//
// /api/v3/apiKeyInfo answers {"apiKey":...,"note":...,...} to a request with the header
// "X-MEXC-APIKEY" and the query parameters "timestamp" (milliseconds) and "signature" (hex
// HMAC-SHA256 of the query text as received, without "?" and without the signature); it is
// refused with HTTP 400 and {"code":...,"msg":...}: 700001 for a missing or unknown key, 700003
// for a timestamp outside [now - recvWindow, now + 1 s) ("recvWindow" default 5000, at most
// 60000, else 700005), 700002 for a wrong signature.
//
// WebSocket /edge: {"method":"ping"} gets {"channel":"pong","data":NOW}; {"method":"login",
// "param":{"apiKey","reqTime","signature"}} is checked (signature: hex HMAC-SHA256 of key and
// reqTime; reqTime milliseconds within 10 s) and answered "rs.login" "success" or "rs.error"
// "Login failed"; "sub.KIND" and "unsub.KIND" with "param"."symbol" are answered
// "rs.sub.KIND"/"rs.unsub.KIND" "success", or "rs.error" "Contract doesn't exist!". Pushes go to
// the connections subscribed to their kind and symbol; position pushes to the logged-in
// connections (unless their login carried "subscribe":false).
//
// Defaults: the contracts ETH_USDT and BTC_USDT (linear), ETH_USD and BTC_USD (inverse) with
// prices and a five-level book each (version 1000); the key note "local-mexc-venue"; 10000 USDT;
// no position; the system clock.
class MexcVenue : public LocalVenue {
public:
    static constexpr const char* EDGE_PATH = "/edge";
    // MEXC's codes of a refused contract request.
    static constexpr int UNAUTHORIZED = 401;
    static constexpr int OUTSIDE_TIME_WINDOW = 513;
    static constexpr int SIGNATURE_FAILED = 602;
    static constexpr int CONTRACT_MISSING = 1001;
    // Its codes of a refused account-key request.
    static constexpr int KEY_INVALID = 700001;
    static constexpr int SIGNATURE_INVALID = 700002;
    static constexpr int TIMESTAMP_OUTSIDE_WINDOW = 700003;

    // `port` 0 takes a free port.
    explicit MexcVenue(const TestCertificate& certificate, MexcCredentials credentials = {},
                       std::uint16_t port = 0);

    const MexcCredentials& credentials() const;
    // "localhost:PORT": the REST host ("EG_rest_api").
    std::string rest_host() const;
    // "localhost:PORT/edge": the WebSocket host and path ("EG_websocket_private_api").
    std::string websocket_host() const;

    // ---- time ----
    // The venue's clock, which the time checks and the times it writes read; called on the
    // venue's thread, so it must be safe to call from there.
    using Clock = std::function<std::chrono::system_clock::time_point()>;
    void set_clock(Clock clock);
    std::int64_t now_milliseconds() const;

    // ---- the state the REST replies are built from ----
    void set_contracts(std::vector<MexcContract> contracts);
    std::vector<MexcContract> contracts() const;
    void set_account_note(const std::string& note);
    void set_prices(const std::string& symbol, const MexcPrices& prices);
    MexcPrices prices(const std::string& symbol) const;
    // Replaces the book of `symbol`, its version included.
    void set_book(const std::string& symbol, MexcBook book);
    MexcBook book(const std::string& symbol) const;
    // The open positions (a volume of 0 is no position).
    void set_positions(std::vector<MexcPosition> positions);
    void set_assets(std::vector<MexcAsset> assets);

    // Standing replies of `key` in MEXC's envelope: a success carrying `data_json`, or a refusal
    // with that code and message (HTTP 200).
    void reply(const std::string& key, const std::string& data_json);
    void reply_error(const std::string& key, int code, const std::string& message);

    // ---- WebSocket switches ----
    enum class LoginMode {
        check,   // accept a valid login, refuse any other
        refuse,  // refuse every login
        ignore,  // answer no login (a valid one still logs the connection in)
    };
    void set_login_mode(LoginMode mode);

    // ---- pushes (each returns how many connections it went to) ----
    // Applies the frame to the venue's book and sends it to the subscribers of the symbol's
    // depth.
    std::size_t push_depth(const MexcDepthFrame& frame);
    // One trade, "data" an object as MEXC documents it; several in one frame, "data" a list.
    // The venue's last price becomes the (last) trade's price.
    std::size_t push_deal(const MexcDeal& deal);
    std::size_t push_deals(const std::string& symbol, const std::vector<MexcDeal>& deals);
    // The venue's price changes too.
    std::size_t push_index_price(const std::string& symbol, double price, std::int64_t ts = 0);
    std::size_t push_fair_price(const std::string& symbol, double price, std::int64_t ts = 0);
    // Replaces the venue's position of the symbol and pushes it to the logged-in connections.
    std::size_t push_position(const MexcPosition& position, std::int64_t ts = 0);

    // ---- records ----
    // Waits until `count` valid logins have been accepted, in all.
    bool wait_for_logins(std::size_t count, std::chrono::milliseconds timeout = WAIT);
    // The subscriptions of the live connections, in the order they were made.
    std::vector<MexcSubscription> subscriptions() const;
    bool wait_for_subscription(const std::string& kind, const std::string& symbol,
                               std::chrono::milliseconds timeout = WAIT);

private:
    MexcVenue(std::shared_ptr<MexcProtocol> protocol, const TestCertificate& certificate,
              std::uint16_t port);
    // Sets the price `field` of `symbol` and pushes it on the channel "push." and `kind`.
    std::size_t push_price(const std::string& kind, double MexcPrices::*field,
                           const std::string& symbol, double price, std::int64_t ts);

    std::shared_ptr<MexcProtocol> protocol;
};

// Lower-case hexadecimal HMAC-SHA256 of `text` keyed with `secret`: MEXC's signature of the
// contract prehash (key, time, query), of the account-key query and of the login (key, reqTime).
std::string mexc_signature(const std::string& secret, const std::string& text);

}  // namespace tavro::test
