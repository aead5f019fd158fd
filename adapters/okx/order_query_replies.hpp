#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/venue_order_record.hpp"
#include "foundation/instrument.hpp"
#include "foundation/trade.hpp"

// Reading the replies of the venue's order queries (GET /api/v5/trade/order,
// /api/v5/trade/orders-pending and /api/v5/trade/orders-history): the envelope
// {"code":"0","msg":"","data":[...]} whose elements are order objects, each read into the core's
// record of a venue order; and of its fill list (GET /api/v5/trade/fills), whose elements are
// fills, each read into the core's trade record.
namespace tavro::adapters::okx {

// One order object of such a reply, read whole.
struct QueriedOrder {
    // The client order id the order was placed with; empty for one placed without.
    std::string client_order_id;
    VenueOrderRecord record;
};

struct OrderQueryReply {
    // The envelope's "code"; empty when the text is no envelope (the transport failure's "{}",
    // a text that is no JSON object, a "code" that is no text).
    std::string code;
    // The order objects of a complete answer read whole, in the reply's order. An object that
    // breaks a rule (a number
    // the venue could not have meant, a size that is not above zero, a state the venue does not
    // document, no venue id) is left out: the reply says nothing of that order.
    std::vector<QueriedOrder> orders;
    // How many elements "data" held, those left out included, and the venue id of the last one
    // (empty when it gave none): a full page of a list is followed by the next, after that id.
    std::size_t elements = 0;
    std::string last_venue_order_id;

    // "code" "0": the records are the venue's complete answer.
    bool answered() const { return code == "0"; }
};

// Never throws: what cannot be read is left out as above, and a text that is no well-formed
// reply gives an empty code.
OrderQueryReply read_order_query_reply(std::string_view text);

// One page of the fill list.
struct FillPage {
    // As OrderQueryReply's.
    std::string code;
    // The fills of a complete answer, each read whole as okx::fill_record reads it (for
    // `letter`), in the reply's order; a fill that breaks a rule is left out.
    std::vector<statistics::Trade> trades;
    // How many elements "data" held, those left out included, and the bill id of the last one
    // (empty when it gave none): a full page is followed by the next, after that id.
    std::size_t elements = 0;
    std::string last_bill_id;

    bool answered() const { return code == "0"; }
};

// Never throws, as read_order_query_reply.
FillPage read_fill_page(std::string_view text, Letter letter);

}  // namespace tavro::adapters::okx
