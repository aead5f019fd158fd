// Replies of the REST requests, each read as its poll reads it: the instruments, the account
// name, the fee rates, the overview, the balances, the leverage, the fundings and their fee, the
// positions and the order lists. Only tavro::exception escapes, and every number taken is finite
// or unset (NaN): tick and lot sizes positive.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "adapters/kucoin/account_records.hpp"
#include "adapters/kucoin/instrument_records.hpp"
#include "adapters/kucoin/order_records.hpp"
#include "adapters/kucoin/position_records.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tavro::adapters::kucoin;
using tavro::fuzz::finite_or_unset;
using tavro::fuzz::require;

template <typename Read>
void only_reply_errors(Read&& read) {
    tavro::fuzz::only_throws<tavro::exception>(read);
}

const auto XBT = std::make_shared<tavro::Instrument>("XBTUSDTM:linear", "XBTUSDTM", 0.1, 1,
                                                     tavro::ContractType::linear, "USDT");

std::shared_ptr<tavro::Instrument> lookup(const std::string& symbol) {
    return symbol == "XBTUSDTM" ? XBT : nullptr;
}

void check_instruments(std::string_view text) {
    only_reply_errors([&] {
        for (const auto& instrument : read_instruments(text)) {
            require(std::isfinite(instrument->tick_size) && instrument->tick_size > 0 &&
                        std::isfinite(instrument->lot_size) && instrument->lot_size > 0,
                    "an instrument has a size that is not a positive number");
            require(std::isfinite(instrument->contract_value), "a contract value is infinite");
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
        for (const double figure : {overview.margin_ratio, overview.margin_health,
                                    overview.adjusted_equity, overview.free_margin}) {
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
    only_reply_errors([&] { require(finite_or_unset(read_leverage(text)), "leverage infinite"); });
}

void check_fundings_and_positions(std::string_view text) {
    only_reply_errors([&] {
        for (const FundingRate& rate : read_funding_rates(text)) {
            require(std::isfinite(rate.rate), "a funding rate is infinite");
        }
    });
    only_reply_errors([&] {
        const auto fee = read_funding_fee(text);
        require(!fee || std::isfinite(*fee), "a funding fee is infinite");
    });
    only_reply_errors([&] {
        const PositionReading reading = read_positions(text, "XBTUSDTM");
        for (const double figure : {reading.size, reading.entry_price, reading.liquidation_price,
                                    reading.unrealised_profit}) {
            require(finite_or_unset(figure), "a position figure is infinite");
        }
    });
    only_reply_errors([&] {
        for (const auto& order : read_orders(text, lookup)) {
            require(order->instrument_id == XBT->id, "an order of an unknown instrument");
            require(finite_or_unset(order->price.value) && finite_or_unset(order->quantity.value),
                    "an order amount is infinite");
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavro::fuzz::text_of(data, size);
    check_instruments(text);
    check_account(text);
    check_fundings_and_positions(text);
    return 0;
}
