// Elements of the public channels' "data" arrays: every reader gives finite numbers, prices,
// price limits and trades never negative, or fails with the parser's error or a missing
// member's.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "adapters/okx/funding_trades_parse.hpp"
#include "adapters/okx/market_data_parse.hpp"
#include "foundation/exception.hpp"
#include "okx/data_elements.hpp"
#include "okx/okx_fuzz_adapter.hpp"

namespace {

using simdjson::ondemand::value;
using namespace tavro::adapters::okx;
using tavro::fuzz::require;

const std::string TICKER = tavro::fuzz::okx::SWAP_TICKER;

void check_price(double price) {
    require(tavro::fuzz::is_book_amount(price), "a price push gives a negative or infinite price");
}

// An empty limit is no limit: NaN.
bool is_limit(double limit) { return std::isnan(limit) || tavro::fuzz::is_book_amount(limit); }

void check_limits(const PriceLimits& limits) {
    require(is_limit(limits.buy) && is_limit(limits.sell), "a price limit is negative or infinite");
}

void check_rates(const std::optional<FundingRates>& rates) {
    if (!rates) return;
    require(std::isfinite(rates->current) && std::isfinite(rates->next),
            "a funding rate in percent is infinite");
}

void check_trade(const PublicTrade& trade) {
    require(tavro::fuzz::is_book_amount(trade.price) && tavro::fuzz::is_book_amount(trade.quantity),
            "a trade has a negative or non-finite price or size");
}

const std::function<void(value)> READERS[] = {
    [](value element) { check_price(read_price(element, "idxPx")); },
    [](value element) { check_price(read_price(element, "last")); },
    [](value element) { check_price(read_price(element, "markPx")); },
    [](value element) { check_limits(read_price_limits(element)); },
    [](value element) { check_rates(read_funding_record(element, &TICKER)); },
    [](value element) { check_rates(read_funding_record(element, nullptr)); },
    [](value element) { check_trade(read_trade_record(element)); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tavro::fuzz;
    for (const auto& read : READERS) {
        okx::for_each_data_element(text_of(data, size), [&](value element) {
            only_throws<simdjson::simdjson_error, tavro::exception>([&] { read(element); });
        });
    }
    return 0;
}
