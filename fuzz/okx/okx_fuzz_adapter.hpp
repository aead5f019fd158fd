#pragma once

#include <simdjson.h>

#include <stdexcept>

#include "adapters/okx/okx_server.hpp"
#include "fuzz_check.hpp"

// The OKX adapter the fuzz targets hand venue frames to, and what a frame may leave in it.
namespace tavro::fuzz::okx {

// The inverse swap the adapter has selected.
inline constexpr const char* SWAP_TICKER = "BTC-USD-SWAP";
// The client order ids of the registry, those of the venue's examples: an order sent and
// awaiting its acknowledgement, one live with a move pending, and one live.
inline constexpr const char* SENT_ORDER_ID = "e847386590ce4dBC";
inline constexpr const char* MOVING_ORDER_ID = "b6e1a5a8c4b1BCDE";
inline constexpr const char* LIVE_ORDER_ID = "A1";
// The venue's ids of the two live orders.
inline constexpr const char* MOVING_VENUE_ID = "1752588852617379840";
inline constexpr const char* LIVE_VENUE_ID = "12345689";

// One adapter per process that connects nowhere: its venue addresses are a closed port on
// 127.0.0.1, its IPN endpoint never opens and the console prints nothing. It knows the swap,
// selected, and a spot pair.
adapters::OkxServer& adapter();

// Puts the three orders above into the registry, dropping what earlier inputs left; the move is
// started the worker's way.
void register_orders(adapters::OkxServer& adapter);

// As register_orders, and the book, the fields, the fills, the venue's open orders and the
// newest funding as after a start, the selected swap's sizes in place: an input's outcome does
// not depend on the inputs before it.
void start_afresh(adapters::OkxServer& adapter);

// Runs `handle`, which hands a frame to the adapter; only the errors a malformed venue frame is
// documented to raise may escape: the parser's, a missing member's runtime error (the adapter's
// own exceptions among them) and a refused number or identifier.
template <typename Handle>
void only_frame_errors(Handle&& handle) {
    only_throws<simdjson::simdjson_error, std::runtime_error, std::invalid_argument>(handle);
}

// What any frame may leave in the core (see check_server_state), no lock held.
void check_state(adapters::OkxServer& adapter);

}  // namespace tavro::fuzz::okx
