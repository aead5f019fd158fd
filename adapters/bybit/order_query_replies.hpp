#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/bybit/order_records.hpp"
#include "adapters/venue_order_record.hpp"

// The replies of the order queries: /v5/order/realtime and /v5/order/history (one page of order
// records) and /v5/execution/list (one page of fills), read into plain values. A reply whose
// envelope is no success, that is not JSON, whose "result"."list" is no array of objects, or whose
// "nextPageCursor" holds a character that would end or split the query it is sent back in ("&",
// "#", a blank), fails with tavro::exception, the reader named in its context: it answers
// nothing.
namespace tavro::adapters::bybit {

// One page of order records.
struct OrderListPage {
    // The records read, by "orderLinkId"; a record without one is left out.
    std::map<std::string, VenueOrderRecord> records;
    // The "orderLinkId" of each record that is malformed: it answers nothing for its order.
    std::set<std::string> malformed;
    // "nextPageCursor"; empty on the last page.
    std::string next_cursor;
    // The earliest "createdTime" (milliseconds since the epoch) of the page's records, those
    // without "orderLinkId" included; nothing for an empty page or when a record has none that
    // reads. The venue lists the newest first: the pages after it hold orders made before it.
    std::optional<std::chrono::system_clock::time_point> earliest_created;
};

OrderListPage read_order_list(std::string_view reply);

// The venue's record of one order in plain values:
// - "orderStatus" read with `order_status_of`; a cancellation or a rejection with the reason of
//   `cancellation_reason_of`, a rejection with a "rejectReason" other than "EC_NoError" as note;
// - "orderId" the venue id; "price" (0 reads as not given), "cumExecQty", "avgPrice" (empty
//   reads as not given), "cumExecFee" and "closedPnl" + "cumExecFee" as profit (when present),
//   the taker role for a "Market" order;
// - "qty" must be a positive number, as an order of no quantity is none.
// Fails with "Corrupted field \"<name>\" in server packet" for a member that is missing or not
// a number of the sign the venue writes, or a status `order_status_of` does not read.
VenueOrderRecord venue_record_of(const OrderRecord& record);

// One fill of one order.
struct Execution {
    // "execId", "orderId", "orderLinkId", "symbol".
    std::string trade_id;
    std::string venue_order_id;
    std::string client_order_id;
    std::string symbol;
    // "side" "Buy"; "Sell" otherwise.
    bool buy = false;
    // "execPrice" and "execQty", positive; "execFee", of any sign (a rebate is negative).
    double price = 0;
    double quantity = 0;
    double fee = 0;
    // Maker or taker, by "isMaker".
    MarketRole market_role = MarketRole{0};
    // "execTime", milliseconds since the epoch, a time the system clock can hold.
    std::int64_t time = 0;
};

// One page of fills.
struct ExecutionPage {
    std::vector<Execution> fills;
    // Records left out, malformed: a fill must have all the members above, of their kind.
    std::size_t malformed = 0;
    std::string next_cursor;
};

ExecutionPage read_executions(std::string_view reply);

}  // namespace tavro::adapters::bybit
