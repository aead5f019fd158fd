#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/instrument.hpp"
#include "foundation/order.hpp"

// The venue's order records, in the long keys of its REST lists ("orderId", "clientOid", ...) or
// the short keys of its order stream ("oi", "ci", ...), turned into orders.
namespace tavro::adapters::kucoin {

// The instrument of a venue symbol, of any contract type; empty when there is none.
using InstrumentLookup = std::function<std::shared_ptr<Instrument>(const std::string& symbol)>;

// What an order status code of the unified account, the same in its order stream ("os") and its
// order queries ("status"), says of the order: 1 (not yet in the book), 2 (open) and 4 (partially
// filled) are live, 3 filled, 5 and 6 (after a partial fill) cancelled. Any other code fails with
// tavro::exception, empty context.
OrderStatus order_status_of(std::int64_t code);

// Fills `target` (a new order when empty) from `record` and returns it: the REST keys when the
// record has "orderId", else the stream keys when it has "oi", else it fails with "Field set is
// undetected" and writes nothing. The symbol, both times (nanoseconds), both ids, the side, the
// quantity (above zero), the order type and a numeric status order_status_of knows are required;
// price, filled quantity, average price and fee read as NaN when absent or empty (an average of 0
// too). Quantities and prices are never negative; the fee is signed. A missing reduce-only,
// post-only, time in force or cancellation reason reads as false or empty. A symbol no
// instrument has fails the record. The order ends active when live, finished otherwise, and
// changed. Fails with tavro::exception, context "tavro::adapters::kucoin::parse_order()"; what was
// written before the failing key stays.
std::shared_ptr<Order> parse_order(simdjson::ondemand::object& record,
                                   std::shared_ptr<Order> target, const InstrumentLookup& lookup);

// One page of an order list: the orders read, how many elements the page held, and the cursor
// of the page after it ("lastId", of the history) when the reply gives one.
struct OrderPage {
    std::vector<std::shared_ptr<Order>> orders;
    std::size_t items = 0;
    std::optional<std::uint64_t> last_id;
};

// The orders of a list reply's "data"."items" whose "symbol" names an instrument, in order;
// elements of other symbols are left out but counted. A "lastId" that is no integer of 0 or more
// fails the reply.
// Fails with tavro::exception (a RefusedReply for a venue's error code), context
// "tavro::adapters::kucoin::read_order_page()", when the reply or any element cannot be read.
OrderPage read_order_page(std::string_view reply, const InstrumentLookup& lookup);

// The orders of read_order_page alone.
// Fails with tavro::exception (a RefusedReply for a venue's error code), context
// "tavro::adapters::kucoin::read_orders()", when the reply or any element cannot be read.
std::vector<std::shared_ptr<Order>> read_orders(std::string_view reply,
                                                const InstrumentLookup& lookup);

// The order of a detail reply's "data" object; null when the reply holds no "data" object.
// Fails with tavro::exception (a RefusedReply for a venue's error code), context
// "tavro::adapters::kucoin::read_order_detail()", when the reply or the record cannot be read.
std::shared_ptr<Order> read_order_detail(std::string_view reply, const InstrumentLookup& lookup);

}  // namespace tavro::adapters::kucoin
