// Replies of the REST requests, each read as its poll reads it: the instruments of the three
// categories, the account name, the wallet and the positions. Only tavro::exception escapes, and
// every number taken is finite: tick and lot sizes positive, a position's prices finite or unset
// (NaN).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/bybit/account_records.hpp"
#include "adapters/bybit/instrument_records.hpp"
#include "adapters/bybit/position_records.hpp"
#include "foundation/exception.hpp"
#include "fuzz_check.hpp"

namespace {

using namespace tavro::adapters::bybit;
using tavro::fuzz::finite_or_unset;
using tavro::fuzz::require;

template <typename Read>
void only_reply_errors(Read&& read) {
    tavro::fuzz::only_throws<tavro::exception>(read);
}

void check_instruments(std::string_view text) {
    for (const Category category : {Category::linear, Category::inverse, Category::spot}) {
        only_reply_errors([&] {
            for (const auto& instrument : read_instruments(text, category).instruments) {
                require(std::isfinite(instrument->tick_size) && instrument->tick_size > 0 &&
                            std::isfinite(instrument->lot_size) && instrument->lot_size > 0,
                        "an instrument has a size that is not a positive number");
                require(instrument->id == instrument->ticker + ":" + category_text(category),
                        "an instrument id is not its ticker and category");
            }
        });
    }
}

void check_wallet(std::string_view text) {
    only_reply_errors([&] {
        const WalletReading wallet = read_wallet(text, std::string("USDT"));
        require(!wallet.available || std::isfinite(*wallet.available), "avl is infinite");
        for (const auto* map : {&wallet.wallets, &wallet.equity_marks}) {
            for (const auto& [coin, amount] : *map) {
                require(std::isfinite(amount), "a coin amount is infinite");
            }
        }
        require(wallet.unified || (wallet.wallets.empty() && !wallet.available),
                "a reply without a unified account changes the wallet");
    });
}

void check_positions(std::string_view text) {
    only_reply_errors([&] {
        for (const PositionRecord& record : read_positions(text)) {
            require(std::isfinite(record.size), "a position size is infinite");
            for (const auto& price :
                 {record.liquidation_price, record.unrealised_profit, record.entry_price}) {
                require(!price || finite_or_unset(*price), "a position price is infinite");
            }
        }
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tavro::fuzz::text_of(data, size);
    check_instruments(text);
    only_reply_errors([&] { read_account_name(text); });
    check_wallet(text);
    check_positions(text);
    return 0;
}
