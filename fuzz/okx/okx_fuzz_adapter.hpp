#pragma once

#include <simdjson.h>

#include <stdexcept>

#include "adapters/okx/okx_server.hpp"
#include "fuzz_check.hpp"

// The OKX adapter the fuzz targets hand venue frames to, and what a frame may leave in it.
namespace tavro::fuzz::okx {

// The inverse swap the adapter has selected and the client order ids its registry holds.
inline constexpr const char* SWAP_TICKER = "BTC-USD-SWAP";
inline constexpr const char* ORDER_IDS[] = {"A1", "b6e1a5a8c4b1BCDE", "e847386590ce4dBC"};

// One adapter per process that connects nowhere: its venue addresses are a closed port on
// 127.0.0.1, its IPN endpoint never opens and the console prints nothing. It knows the swap,
// selected, and a spot pair.
adapters::OkxServer& adapter();

// Puts fresh live orders under ORDER_IDS into the registry, dropping what earlier inputs left.
void reset_orders(adapters::OkxServer& adapter);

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
