#include "adapters/okx/fill_record.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/okx/venue_replies.hpp"
#include "foundation/order.hpp"

namespace tavro::adapters::okx {

namespace {

constexpr std::uint8_t FILL_SIZE_DECIMALS = 8;

std::string text(nlohmann::json& item, const char* key) { return item[key].get<std::string>(); }

}  // namespace

statistics::Trade fill_record(nlohmann::json& item, Letter letter) {
    statistics::Trade trade;
    trade.amount.decimals = FILL_SIZE_DECIMALS;
    trade.amount.scale = currency::scale_of(FILL_SIZE_DECIMALS);
    trade.exchange = Exchange::okx;
    trade.changed = true;

    trade.timestamp = time_member(item, "ts");
    trade.letter = letter;
    trade.id = text(item, "tradeId");
    trade.external_order_id = text(item, "ordId");
    trade.internal_order_id = text(item, "clOrdId");
    trade.symbol = text(item, "instId");
    trade.fee.value = positive_zero(-number_member(item, "fee"));
    trade.amount.value = number_member(item, "fillSz", Sign::not_negative);
    trade.price.value = number_member(item, "fillPx", Sign::not_negative);
    nlohmann::json& role = item["execType"];
    if (role == "M") {
        trade.market_role = static_cast<std::int32_t>(MarketRole::maker);
    } else if (role == "T") {
        trade.market_role = static_cast<std::int32_t>(MarketRole::taker);
    }
    trade.side =
        static_cast<std::int32_t>(item["side"] == "buy" ? OrderSide::buy : OrderSide::sell);
    return trade;
}

}  // namespace tavro::adapters::okx
