// Replies of the REST requests, each read as its poll reads it: the instruments, the account
// name, the fee rates, the overview, the balances, the leverage, the fundings and their fee, the
// positions, the order lists and the order detail, with the venue's record of each order. Only
// tavro::exception escapes, and every number taken is finite or unset (NaN) and of its sign: tick
// and lot sizes, contract values and leverages above zero, prices and quantities not negative (an
// order's quantity above zero), profits, fees, balances and a position's size of either sign; a
// funding time leaves the clock room for the fee window.
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/kucoin/account_records.hpp"
#include "adapters/kucoin/instrument_records.hpp"
#include "adapters/kucoin/order_records.hpp"
#include "adapters/kucoin/order_updates.hpp"
#include "adapters/kucoin/position_records.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"
#include "kucoin/xbt_lookup.hpp"

namespace {

using namespace tavro::adapters::kucoin;
using tavro::Order;
using tavro::adapters::VenueOrderRecord;
using tavro::fuzz::finite_or_unset;
using tavro::fuzz::not_negative_or_unset;
using tavro::fuzz::positive_or_unset;
using tavro::fuzz::require;
using tavro::fuzz::kucoin::lookup;
using tavro::fuzz::kucoin::XBT;

template <typename Read>
void only_reply_errors(Read&& read) {
    tavro::fuzz::only_throws<tavro::exception>(read);
}

bool leaves_fee_window(std::uint64_t milliseconds) {
    using time_point = std::chrono::system_clock::time_point;
    if (milliseconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return false;
    }
    const auto event =
        tavro::adapters::time_of_milliseconds(static_cast<std::int64_t>(milliseconds));
    return event && *event <= time_point::max() - FUNDING_FEE_WINDOW;
}

void check_instruments(std::string_view text) {
    only_reply_errors([&] {
        for (const auto& instrument : read_instruments(text)) {
            require(std::isfinite(instrument->tick_size) && instrument->tick_size > 0 &&
                        std::isfinite(instrument->lot_size) && instrument->lot_size > 0,
                    "an instrument has a size that is not a positive number");
            require(std::isfinite(instrument->contract_value) && instrument->contract_value >= 0,
                    "a contract value is negative or infinite");
            require(instrument->max_leverage >= 1, "an instrument allows no leverage");
        }
    });
}

void check_account(std::string_view text) {
    only_reply_errors([&] { read_account_name(text); });
    only_reply_errors([&] {
        const FeeRates rates = read_fee_rates(text);
        require(finite_or_unset(rates.maker) && finite_or_unset(rates.taker), "a fee is infinite");
    });
    only_reply_errors([&] {
        const AccountOverview overview = read_account_overview(text);
        for (const double figure :
             {overview.margin_ratio, overview.margin_health, overview.adjusted_equity,
              overview.free_margin, overview.locked_margin}) {
            require(finite_or_unset(figure), "an overview figure is infinite");
        }
    });
    only_reply_errors([&] {
        const Balances balances = read_balances(text, std::string("USDT"));
        for (const auto* map : {&balances.wallets, &balances.equity_marks}) {
            for (const auto& [coin, amount] : *map) {
                require(std::isfinite(amount), "a currency amount is infinite");
            }
        }
    });
    only_reply_errors(
        [&] { require(positive_or_unset(read_leverage(text)), "a leverage not above zero"); });
}

void check_fundings_and_positions(std::string_view text) {
    only_reply_errors([&] {
        for (const FundingRate& rate : read_funding_rates(text)) {
            require(std::isfinite(rate.rate), "a funding rate is infinite");
            require(leaves_fee_window(rate.milliseconds),
                    "a funding time leaves the clock no room for the fee window");
        }
    });
    only_reply_errors([&] {
        const auto fee = read_funding_fee(text);
        require(!fee || std::isfinite(*fee), "a funding fee is infinite");
    });
    only_reply_errors([&] {
        const auto read = read_positions(text, "XBTUSDTM");
        if (!read) return;
        const PositionReading& reading = *read;
        require(std::isfinite(reading.count) && reading.count >= 0, "a position count is wrong");
        require(
            reading.count > 0 || (reading.size == 0 && reading.entry_price == 0 &&
                                  reading.liquidation_price == 0 && reading.unrealised_profit == 0),
            "an empty list is not a flat account");
        require(finite_or_unset(reading.size) && finite_or_unset(reading.unrealised_profit),
                "a position size or profit is infinite");
        require(not_negative_or_unset(reading.entry_price) &&
                    not_negative_or_unset(reading.liquidation_price),
                "a position price is negative or infinite");
    });
}

// An order of a list or of the detail, and the venue's record of it that the order checks apply.
void check_polled_order(const Order& order) {
    require(order.instrument_id == XBT->id, "an order of an unknown instrument");
    require(std::isfinite(order.quantity.value) && order.quantity.value > 0,
            "an order quantity is not a positive number");
    require(not_negative_or_unset(order.price.value) &&
                not_negative_or_unset(order.filled_quantity.value) &&
                not_negative_or_unset(order.average_price.value),
            "an order price or filled quantity is negative or infinite");
    require(finite_or_unset(order.fee.value), "an order fee is infinite");
    const VenueOrderRecord record = venue_record_of(order);
    require(not_negative_or_unset(record.price) && not_negative_or_unset(record.filled_quantity) &&
                not_negative_or_unset(record.average_price) && finite_or_unset(record.fee),
            "a venue record's figure is negative or infinite");
    require(record.status == order.status && order.status != tavro::OrderStatus::rejected,
            "a venue record's status is not the order's, or none the venue documents");
    require(record.external_order_id.value == order.external_order_id.value,
            "a venue record's id is not the order's");
}

void check_orders(std::string_view text) {
    only_reply_errors([&] {
        const OrderPage page = read_order_page(text, lookup);
        require(page.orders.size() <= page.items, "a page read more orders than it held");
        for (const auto& order : page.orders) check_polled_order(*order);
    });
    only_reply_errors([&] {
        const auto order = read_order_detail(text, lookup);
        if (order) check_polled_order(*order);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavro::fuzz::text_of(data, size);
    check_instruments(text);
    check_account(text);
    check_fundings_and_positions(text);
    check_orders(text);
    return 0;
}
