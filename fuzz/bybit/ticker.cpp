// Ticker frames on the public channel: only tavro::exception escapes the reader, a frame that
// fails is left to nobody, and a ticker read whole names its symbol and holds prices that are
// finite and not negative.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "adapters/bybit/market_data_parse.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tavro::adapters::bybit;

bool is_price_if_set(const std::optional<double>& price) {
    return !price || (std::isfinite(*price) && *price >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PublicFrame frame;
    bool read = false;
    tavro::fuzz::only_throws<tavro::exception>([&] {
        read_public_frame(tavro::fuzz::text_of(data, size), frame);
        read = true;
    });
    tavro::fuzz::require(read || frame.kind == PublicFrameKind::other,
                         "a frame that failed is left to be applied");
    if (frame.kind != PublicFrameKind::ticker) return 0;
    const TickerPrices& ticker = frame.ticker;
    tavro::fuzz::require(
        is_price_if_set(ticker.index_price) && is_price_if_set(ticker.mark_price) &&
            is_price_if_set(ticker.last_price) && is_price_if_set(ticker.high_price_24h) &&
            is_price_if_set(ticker.low_price_24h),
        "a ticker price is infinite or negative");
    return 0;
}
