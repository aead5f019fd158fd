#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/currency.hpp"
#include "foundation/exception.hpp"
#include "foundation/order.hpp"

// The private channel's frames: the answers to "auth" and "ping" and the pushes of the "order"
// topic, read into plain values; and what one order record does to the order it names.
namespace tavro::adapters::bybit {

// One element of an "order" push. Members other than the two ids are kept as sent, each set only
// when it is a JSON string; their numbers are read when a record is applied.
struct OrderRecord {
    // "orderLinkId" and "orderId"; empty when missing or not a string.
    std::string client_order_id;
    std::string venue_order_id;
    std::optional<std::string> status;
    std::optional<std::string> price;
    // "qty": read by the order queries only; the push is applied without it.
    std::optional<std::string> quantity;
    std::optional<std::string> filled_quantity;  // "cumExecQty"
    std::optional<std::string> average_price;    // "avgPrice"
    std::optional<std::string> order_type;
    std::optional<std::string> fee;     // "cumExecFee"
    std::optional<std::string> profit;  // "closedPnl"
    std::optional<std::string> reject_reason;
    std::optional<std::string> cancel_type;
    std::optional<std::string> side;
    std::optional<std::string> create_type;
    // "createdTime": read by the order queries only, to know how far back a list has been read.
    std::optional<std::string> created_time;
};

// Bybit's "orderStatus" as the status of the order, one reading for the "order" push and the
// order queries:
// - "New", "PartiallyFilled", "Untriggered" (a conditional order waiting for its trigger),
//   "Triggered" (the moment it passes to "New"), and the older "Created", "Active" and
//   "PendingCancel": live;
// - "Filled": filled;
// - "Cancelled", "PartiallyFilledCanceled" (spot) and "Deactivated" (a conditional or TP/SL
//   order cancelled before its trigger): cancelled;
// - "Rejected": rejected.
// Nothing for any other text.
std::optional<OrderStatus> order_status_of(std::string_view status);

// One frame of the private channel.
struct PrivateFrame {
    // "op" and "topic"; empty when missing or not a string.
    std::string op;
    std::string topic;
    // "success" when a JSON boolean, "ret_msg" when a string.
    std::optional<bool> success;
    std::optional<std::string> reason;
    // For an "order" push (an "op" other than "pong" and "auth"): its records in order, up to the
    // first element that is no object. `failure` tells why the records stop early: "data" is no
    // array or an element is no object. The records before it are to be handled first.
    std::vector<OrderRecord> records;
    std::optional<tavro::exception> failure;
};

// Reads a frame whole; fails only for a text that is not one JSON value. A value that is not an
// object has no members.
PrivateFrame read_private_frame(std::string_view text);

// The outcome of an "auth" or "subscribe" answer: true when "success" is true; false when it is
// false and "ret_msg" a string (`reason`). Fails with "There is no field <success> in exchange's
// response to <op> request" or "There is no field <ret_msg> ...", <op> being the frame's "op".
bool private_answer_succeeded(const PrivateFrame& frame);

// What applying a record did.
struct RecordEffect {
    // The order awaited its acknowledgement and is now accepted with the venue's id.
    bool accepted = false;
    // A pending move to the record's price ended, and the order took that price.
    bool moved = false;
    // The record ended the order: filled, cancelled or rejected.
    std::optional<OrderStatus> ended;
    // The record's "price", once read: the venue's price of the order.
    std::optional<double> price;
};

// Asked with the record's price: whether a pending move of the order to it succeeded now (the
// caller has reported it).
using MoveEnding = std::function<bool(const currency::Currency<currency::ASSET>& price)>;

// Applies one record to the order it names, the record's steps in this order:
// - status: "orderStatus" is read with `order_status_of`;
// - acceptance: an order in state sent takes the venue's id and becomes accepted, unless the
//   record rejects it;
// - moving: `ends_move` is asked with "price"; when it answers true the order takes that price;
// - end: a filled record fills the order and a cancelled one cancels it with "cumExecQty",
//   "avgPrice", "cumExecFee", "closedPnl" + "cumExecFee" as profit, the taker role for a
//   "Market" order (else unset) and, for a cancellation, the reason of `cancellation_reason_of`;
//   a rejection rejects an order the venue has not accepted (reason refused, a non-empty
//   "rejectReason" as note), cancels one it has accepted as a cancelled record would (a
//   "rejectReason" other than "EC_NoError" as note), and leaves an order already rejected as it
//   is. An empty "avgPrice" reads as NaN, an empty amount as 0.
// An order already filled or cancelled is reported: the record changes nothing. An order the
// adapter rejected itself still takes a fill or a cancellation, which the venue may have made.
// Fails with "Corrupted field \"<name>\" in server packet" for an "orderStatus" that is missing
// or of no documented kind (before anything is written), for a "price" that is missing or no
// number, and, for a fill or cancellation, for one of "cumExecQty", "avgPrice", "orderType",
// "cumExecFee", "closedPnl" that is missing, or a number that is none, with the context
// "tavro::adapters::BybitServer::on_private_api_client_message():order"; what the steps before
// wrote stays.
RecordEffect apply_order_record(const OrderRecord& record, Order& order,
                                std::chrono::system_clock::time_point now,
                                const MoveEnding& ends_move);

// Rejects a placed order the venue refused: status and processing state rejected, reason refused,
// `message` as note unless empty, no moving price, updated now. An order already finished, filled
// or cancelled is left as it is, since it was reported already. True when the order changed.
bool reject_refused_order(Order& order, const std::string& message,
                          std::chrono::system_clock::time_point now);

// Post-only that would take ("rejectReason" "EC_PostOnlyWillTakeLiquidity") first, then a
// cancellation by the user ("cancelType" "CancelByUser"), else unspecified.
OrderCancellationReason cancellation_reason_of(const OrderRecord& record);

}  // namespace tavro::adapters::bybit
