#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/local_venue.hpp"
#include "support/okx_venue_trading.hpp"
#include "support/test_certificate.hpp"

namespace tavro::test {

using namespace std::chrono_literals;

// The API key, secret and passphrase the venue accepts.
struct OkxCredentials {
    std::string api_key = "test-api-key";
    std::string api_secret = "test-api-secret";
    std::string api_passphrase = "test-api-passphrase";
};

using OkxRestRequest = RestRequest;
using OkxFrame = VenueFrame;

// A REST reply, with replies in OKX's envelope beside the shared ones (raw, hanging, dropped).
struct OkxRestReply : RestReply {
    OkxRestReply() = default;
    OkxRestReply(RestReply reply) : RestReply(std::move(reply)) {}

    // {"code":"0","msg":"","data":DATA} with HTTP 200; `data_json` is JSON text.
    static RestReply data(const std::string& data_json);
    // {"code":CODE,"msg":MSG,"data":[]} with HTTP `status`.
    static RestReply error(const std::string& code, const std::string& message,
                           unsigned status = 200);
};

// One channel a live connection is subscribed to.
struct OkxSubscription {
    std::size_t connection;
    std::string channel;
    std::string inst_type;  // empty when the subscription names none
    std::string inst_id;    // empty when the subscription names none
    std::string arg;        // the subscription's "arg" object as compact JSON
};

class OkxProtocol;

// A local OKX venue (API v5 wire format): HTTPS REST under /api/v5/ and WebSocket on
// /ws/v5/public and /ws/v5/private, with everything a LocalVenue offers.
//
// REST: every request's OK-ACCESS-KEY, OK-ACCESS-SIGN, OK-ACCESS-TIMESTAMP and
// OK-ACCESS-PASSPHRASE are checked as OKX checks them (public paths included), the signature
// being Base64(HMAC-SHA256(secret, timestamp + method + path[?query] + body)). A refused request
// gets HTTP 401 with {"msg":...,"code":...}; an unanswered one HTTP 404
// {"msg":"Not Found","code":"404"}.
//
// WebSocket: "ping" is answered "pong"; a "login" op is checked (key, passphrase and the sign
// over timestamp + "GET" + "/users/self/verify") and answered with OKX's login event, or with
// {"event":"error","code":"60009","msg":"Login failed.","connId":...}; every "subscribe" and
// "unsubscribe" arg gets its own event (a subscription on the private path before a login gets
// error 60011 "Please log in"); a frame that is not a JSON object with an "op" gets error
// 60012. Other ops are only recorded unless the frame script answers them.
class OkxVenue : public LocalVenue {
public:
    // `port` 0 takes a free port.
    explicit OkxVenue(const TestCertificate& certificate, OkxCredentials credentials = {},
                      std::uint16_t port = 0);

    const OkxCredentials& credentials() const;
    // "wss://localhost:PORT/ws/v5/public" and "wss://localhost:PORT/ws/v5/private".
    std::string public_address() const;
    std::string private_address() const;

    // Shorthands of set_reply with OkxRestReply::data and OkxRestReply::error.
    void reply(const std::string& key, const std::string& data_json);
    void reply_error(const std::string& key, const std::string& code, const std::string& message);

    enum class LoginMode {
        check,   // accept a valid login, refuse any other
        refuse,  // refuse every login
        ignore,  // answer no login (it still counts as logged in when valid)
    };
    void set_login_mode(LoginMode mode);
    // Refuse a REST or login timestamp more than 30 s away from the venue's clock (off by
    // default, since tests may sign with a fixed time).
    void require_fresh_timestamps(bool required);

    // The account's position mode, which GET /api/v5/account/config answers with ("posMode")
    // beside its uid 100000001 and label "local-okx-venue": net mode unless set.
    enum class PositionMode { net, long_short };
    void set_position_mode(PositionMode mode);

    // Makes the venue trade the given instruments (OKX instrument records as
    // /api/v5/public/instruments returns them, as JSON text) for an account that holds
    // `balances`: "order", "amend-order" and "cancel-order" are answered (an order the account
    // cannot pay is refused with 51008) and pushed on the "orders", "positions" and "account"
    // channels (an order or a position to the subscriptions that name its instrument, its
    // instrument type or "ANY", or neither), and /api/v5/trade/orders-pending,
    // /api/v5/trade/orders-history, /api/v5/trade/order, /api/v5/trade/fills,
    // /api/v5/account/positions, /api/v5/account/balance, /api/v5/account/leverage-info,
    // /api/v5/account/set-leverage, /api/v5/account/max-size, /api/v5/account/trade-fee and
    // /api/v5/trade/close-position are answered from the same state unless a script or a
    // standing reply answers them (see OkxTrading). Off by default; a frame script still answers
    // first.
    void enable_trading(const std::string& instruments_json,
                        const OkxBalances& balances = {{"USDT", 10000}});
    // The book of `inst_id` now stands at these levels (best first): a live order it crosses is
    // filled at its own price, at most the best crossing level's size. Only while trading.
    void move_book(const std::string& inst_id, const std::vector<OkxBookLevel>& asks,
                   const std::vector<OkxBookLevel>& bids);

    // The leverage of `inst_id` in `margin_mode` ("cross" or "isolated"), which set-leverage
    // changes too; nothing while the venue does not trade the instrument.
    std::optional<double> leverage(const std::string& inst_id,
                                   const std::string& margin_mode = "cross") const;
    void set_leverage(const std::string& inst_id, const std::string& margin_mode, double leverage);
    // The fee rates the trade-fee answer gives and the fills charge. Only while trading.
    void set_fee_schedule(const OkxFeeSchedule& schedule);
    // The position in `inst_id`, in contracts (negative when short); 0 while not trading.
    double position(const std::string& inst_id) const;
    // Pushes every open position and the account to their subscriptions, as OKX does every few
    // seconds besides the pushes of events. Only while trading.
    void push_account();

    // Ends the live order of client id `cl_ord_id` without a request, as the venue's own work
    // would: canceled by the system, or filled in full at its price. The pushes go to the live
    // private connections only: none while the private connection is down. Only while trading.
    void cancel_at_venue(const std::string& cl_ord_id);
    void cancel_all_at_venue();
    void fill_at_venue(const std::string& cl_ord_id);
    // The next `count` "order" requests are taken (the order enters the book) but never
    // answered: no reply and no push of them. Only while trading.
    void leave_orders_unanswered(std::size_t count);
    // The same of the next `count` "amend-order" requests: the order takes its new price or size.
    void leave_amends_unanswered(std::size_t count);
    // The same of the next `count` "cancel-order" requests: the order is canceled.
    void leave_cancels_unanswered(std::size_t count);
    // The venue no longer knows the orders of client id `cl_ord_id`, as OKX forgets an order it
    // canceled unfilled a while ago: gone from every list, and GET /api/v5/trade/order answers
    // "51603" "Order does not exist" for it. No push. Only while trading.
    void forget_order(const std::string& cl_ord_id);

    // The client order ids of the live orders, the newest first (a hundred at most); none while
    // not trading.
    std::vector<std::string> live_orders() const;

    // Waits until `count` valid logins have been received, in all.
    bool wait_for_logins(std::size_t count, std::chrono::milliseconds timeout = WAIT);
    // The subscriptions of the live connections of `path`, in the order they were made.
    std::vector<OkxSubscription> subscriptions(const std::string& path) const;

private:
    OkxVenue(std::shared_ptr<OkxProtocol> protocol, const TestCertificate& certificate,
             std::uint16_t port);
    // Set once trading is on.
    std::shared_ptr<OkxTrading> trading() const;

    std::shared_ptr<OkxProtocol> protocol;
};

// Base64(HMAC-SHA256(secret, prehash)): the signature OKX expects over `prehash`.
std::string okx_signature(const std::string& secret, const std::string& prehash);

}  // namespace tavro::test
