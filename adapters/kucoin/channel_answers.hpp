#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/kucoin/trading_replies.hpp"

// The venue's control frames on its three connections read into plain values: the welcome with
// its keep-alive period, the private login's reply, "pong", the answer to a subscription, and an
// error instead of the trading welcome. Each reader fails with tavro::exception (empty context)
// only for a text that is not one JSON value; a value that is no object is a frame of kind `other`.
namespace tavro::adapters::kucoin {

// The "pingInterval" of a welcome: an integer of milliseconds from 1000 to 2^31 − 1, in whole
// seconds; nothing for any other value (a fraction, a string, a period under a second).
struct Welcome {
    std::optional<std::chrono::seconds> ping_interval;
    std::optional<std::string> session_id;
};

enum class PushKind { welcome, login_reply, pong, subscription, other };

struct PushFrame {
    PushKind kind = PushKind::other;
    Welcome welcome;
    // A login reply succeeded when "result" is true; otherwise `reason` is its "message" string,
    // or "Unspecified" without a non-empty one.
    bool login_succeeded = false;
    std::string reason;
    // The answer to a subscription: the subscription's "id" when it names one, and whether the
    // venue took it: a "result" of true, or of the text "true" as the venue's documents show it.
    // A refusal's reason is as a login's.
    std::optional<std::string> subscription_id;
    bool subscribed = false;
};

// A frame of the public or private connection: "message" "welcome" first, then (private only)
// "id" "private-channel-auth", then "op" "pong", then any other frame with a "result".
PushFrame read_push_frame(std::string_view text, bool private_connection);

enum class TradingKind { welcome, pong, reply, error, other };

struct TradingFrame {
    TradingKind kind = TradingKind::other;
    // A welcome's period, as for the other connections.
    std::optional<std::chrono::seconds> ping_interval;
    // An error's "msg" and its "code": "<msg> (Error #<code>)".
    std::string reason;
    // A reply to an order request.
    TradingReply reply;
};

// A frame of the trading connection: "data" "welcome", then "op" "pong", then a reply to an
// order request (read_trading_reply), then an error: a "code" other than the string "200000"
// with a "msg" string.
TradingFrame read_trading_frame(std::string_view text);

}  // namespace tavro::adapters::kucoin
