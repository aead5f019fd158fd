// The public connection's trades, mark and index prices and funding rates: only tavro::exception
// escapes the reader, and what it reads is what the fields may hold: prices and quantities
// finite and not negative, a trade time the clock can hold, a finite rate.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "adapters/kucoin/market_data_parse.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tavro::adapters::kucoin;
using tavro::fuzz::is_book_amount;
using tavro::fuzz::require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PublicFrame frame;
    tavro::fuzz::only_throws<tavro::exception>(
        [&] { read_public_frame(tavro::fuzz::text_of(data, size), frame); });
    switch (frame.kind) {
        case PublicFrameKind::trade:
            require(is_book_amount(frame.trade_price) && is_book_amount(frame.trade_quantity),
                    "a trade's price or quantity is negative or not finite");
            require(frame.trade_time.time_since_epoch().count() % 1'000'000 == 0,
                    "a trade time that is no whole millisecond");
            break;
        case PublicFrameKind::mark_price:
            require(is_book_amount(frame.mark_price) && is_book_amount(frame.index_price),
                    "a mark or index price is negative or not finite");
            break;
        case PublicFrameKind::funding_rate:
            require(std::isfinite(frame.funding_rate), "a funding rate that is not finite");
            break;
        default:
            break;
    }
    return 0;
}
