#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/order.hpp"
#include "foundation/uid.hpp"

// The trade channel's frames: the answers to "auth", "order.create", "order.amend" and
// "order.cancel" ({"reqId","retCode","retMsg","op","data":{"orderId","orderLinkId"},"header",
// "connId"}) and the keep-alive's "pong", read into plain values. Failures are tavro::exception
// with an empty context, which the handler names.
namespace tavro::adapters::bybit {

// A frame's members as sent; each optional one is set only when it has the type shown.
struct TradeReply {
    // "op"; empty when missing or not a string.
    std::string op;
    // "retCode" when a JSON integer; an unsigned one beyond the signed range reads as the largest
    // signed value, since only zero or not matters.
    std::optional<std::int64_t> code;
    // "retMsg", "reqId", and "data"'s "orderId" and "orderLinkId", when strings.
    std::optional<std::string> message;
    std::optional<std::string> request_id;
    std::optional<std::string> venue_order_id;
    std::optional<std::string> client_order_id;
};

// Reads a frame whole; fails only for a text that is not one JSON value. A value that is not an
// object has no members.
TradeReply read_trade_reply(std::string_view text);

// What a frame asks of the adapter.
enum class TradeAnswerKind {
    // Nothing more to do: "pong", a successful amendment (the order stream reports it) and a
    // cancellation answer without "retCode".
    none,
    auth_succeeded,
    // `message` is the venue's reason.
    auth_failed,
    // `client_order_id` (possibly empty) is to carry `venue_order_id`.
    placement_succeeded,
    // The order `request_id` is refused with `message`, which may be empty.
    placement_refused,
    // The moving request `request` failed with `message`.
    amendment_refused,
    // The cancellation request `request` of the order `client_order_id` / `venue_order_id`.
    cancellation_accepted,
    // The cancellation request `request` is refused with `message`.
    cancellation_rejected,
    // An "op" the channel does not know, the empty one included.
    unknown,
};

struct TradeAnswer {
    TradeAnswerKind kind = TradeAnswerKind::none;
    std::string message{};
    std::string request_id{};
    uid request{};
    InternalOrderID client_order_id{};
    ExternalOrderID venue_order_id{};
};

// Decides what a frame asks. An answer that lacks what its kind needs fails with "There is no
// field \"<name>\" in exchange's response to <request> request" (<request>: auth, order placement,
// order amendment, order cancellation); a "reqId" that must name a request and holds no uid text
// fails with "Unexpected character in UID <text>".
TradeAnswer answer_of(const TradeReply& reply);

}  // namespace tavro::adapters::bybit
