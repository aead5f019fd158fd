#include "support/mexc_venue_records.hpp"

#include <cmath>

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

// How many decimals a step such as 0.05 has: MEXC's "priceScale" and "volScale".
int mexc_scale_of(double step) {
    int decimals = 0;
    while (decimals < 12 && std::abs(step - std::round(step)) > 1e-9) {
        step *= 10;
        ++decimals;
    }
    return decimals;
}

// A venue number as MEXC writes it: a whole number without a fraction, any other to 8 decimals
// (so that the noise of binary fractions does not show).
Json mexc_decimal(double value) {
    if (std::isfinite(value) && value == std::trunc(value) && std::abs(value) < 1e15) {
        return static_cast<std::int64_t>(value);
    }
    return std::round(value * 1e8) / 1e8;
}

Json mexc_contract_record(const MexcContract& contract, int id) {
    return Json{{"symbol", contract.symbol},
                {"displayName", contract.symbol + "永续"},
                {"displayNameEn", contract.symbol + " PERPETUAL"},
                {"positionOpenType", 3},
                {"baseCoin", contract.base_coin},
                {"quoteCoin", contract.quote_coin},
                {"baseCoinName", contract.base_coin},
                {"quoteCoinName", contract.quote_coin},
                {"futureType", contract.future_type},
                {"settleCoin", contract.settle_coin},
                {"contractSize", mexc_decimal(contract.contract_size)},
                {"minLeverage", 1},
                {"maxLeverage", mexc_decimal(contract.max_leverage)},
                {"countryConfigContractMaxLeverage", 0},
                {"priceScale", mexc_scale_of(contract.price_unit)},
                {"volScale", mexc_scale_of(contract.vol_unit)},
                {"amountScale", 4},
                {"priceUnit", mexc_decimal(contract.price_unit)},
                {"volUnit", mexc_decimal(contract.vol_unit)},
                {"minVol", mexc_decimal(contract.vol_unit)},
                {"maxVol", 400000},
                {"bidLimitPriceRate", 0.1},
                {"askLimitPriceRate", 0.1},
                {"takerFeeRate", 0.0004},
                {"makerFeeRate", 0.0001},
                {"maintenanceMarginRate", 0.004},
                {"initialMarginRate", 0.005},
                {"riskBaseVol", 4500000},
                {"riskIncrVol", 0},
                {"riskLongShortSwitch", 0},
                {"riskIncrMmr", 0},
                {"riskIncrImr", 0},
                {"riskLevelLimit", 1},
                {"priceCoefficientVariation", 0.004},
                {"indexOrigin", {"BINANCE", "OKX", "MEXC"}},
                {"state", contract.state},
                {"isNew", false},
                {"isHot", false},
                {"isHidden", false},
                {"conceptPlate", Json::array()},
                {"conceptPlateId", Json::array()},
                {"riskLimitType", "BY_VOLUME"},
                {"maxNumOrders", {200, 50}},
                {"marketOrderMaxLevel", 20},
                {"marketOrderPriceLimitRate1", 0.2},
                {"marketOrderPriceLimitRate2", 0.005},
                {"triggerProtect", 0.1},
                {"appraisal", 0},
                {"showAppraisalCountdown", 0},
                {"automaticDelivery", 0},
                {"apiAllowed", contract.api_allowed},
                {"depthStepList", {"0.1", "1", "10", "100"}},
                {"limitMaxVol", 2500000},
                {"threshold", 0},
                {"baseCoinIconUrl", ""},
                {"id", id},
                {"vid", ""},
                {"baseCoinId", ""},
                {"createTime", 1591242684000},
                {"openingTime", 0},
                {"openingCountdownOption", 1},
                {"showBeforeOpen", true},
                {"isMaxLeverage", false},
                {"isZeroFeeRate", false},
                {"riskLimitMode", "CUSTOM"},
                {"isZeroFeeSymbol", false},
                {"riskLimitCustom",
                 {{{"level", 1},
                   {"maxVol", 400000},
                   {"mmr", 0.004},
                   {"imr", 0.005},
                   {"maxLeverage", mexc_decimal(contract.max_leverage)}}}}};
}

// The initial margin of a position.
double mexc_margin_of(const MexcPosition& position) {
    return position.leverage > 0 ? position.hold_vol * position.open_avg_price / position.leverage
                                 : 0;
}

Json mexc_levels(const std::vector<MexcLevel>& levels) {
    Json list = Json::array();
    for (const auto& level : levels)
        list.push_back({mexc_decimal(level.price), mexc_decimal(level.vol), level.count});
    return list;
}

}  // namespace

std::string mexc_envelope(const std::string& data_json) {
    return Json{{"success", true}, {"code", 0}, {"data", Json::parse(data_json)}}.dump();
}

std::string mexc_error(int code, const std::string& message) {
    return Json{{"success", false}, {"code", code}, {"message", message}}.dump();
}

Json contracts_data(const std::vector<MexcContract>& contracts) {
    Json list = Json::array();
    for (const auto& contract : contracts) {
        list.push_back(mexc_contract_record(contract, static_cast<int>(list.size()) + 1));
    }
    return list;
}

Json fair_price_data(const std::string& symbol, double price, std::int64_t now) {
    return Json{{"symbol", symbol}, {"fairPrice", mexc_decimal(price)}, {"timestamp", now}};
}

Json index_price_data(const std::string& symbol, double price, std::int64_t now) {
    return Json{{"symbol", symbol}, {"indexPrice", mexc_decimal(price)}, {"timestamp", now}};
}

Json ticker_data(const std::string& symbol, const MexcPrices& prices, const MexcBook& book,
                 std::int64_t now) {
    const double bid = book.bids.empty() ? prices.last_price : book.bids.front().price;
    const double ask = book.asks.empty() ? prices.last_price : book.asks.front().price;
    return Json{{"symbol", symbol},
                {"lastPrice", mexc_decimal(prices.last_price)},
                {"bid1", mexc_decimal(bid)},
                {"ask1", mexc_decimal(ask)},
                {"volume24", 40146908},
                {"amount24", 124905007.4428},
                {"holdVol", 55102960},
                {"lower24Price", mexc_decimal(prices.last_price * 0.95)},
                {"high24Price", mexc_decimal(prices.last_price * 1.05)},
                {"riseFallRate", 0},
                {"riseFallValue", 0},
                {"indexPrice", mexc_decimal(prices.index_price)},
                {"fairPrice", mexc_decimal(prices.fair_price)},
                {"fundingRate", 0.0001},
                {"maxBidPrice", mexc_decimal(prices.fair_price * 1.1)},
                {"minAskPrice", mexc_decimal(prices.fair_price * 0.9)},
                {"timestamp", now}};
}

Json depth_data(const MexcBook& book, std::int64_t now) {
    return Json{{"asks", mexc_levels(book.asks)},
                {"bids", mexc_levels(book.bids)},
                {"version", book.version},
                {"timestamp", now}};
}

Json positions_data(const std::vector<MexcPosition>& positions, std::int64_t now) {
    Json list = Json::array();
    for (const auto& position : positions) {
        const double margin = mexc_margin_of(position);
        list.push_back({{"positionId", position.position_id},
                        {"symbol", position.symbol},
                        {"positionType", position.position_type},
                        {"openType", 1},
                        {"state", 1},
                        {"holdVol", mexc_decimal(position.hold_vol)},
                        {"frozenVol", 0},
                        {"closeVol", 0},
                        {"holdAvgPrice", mexc_decimal(position.open_avg_price)},
                        {"openAvgPrice", mexc_decimal(position.open_avg_price)},
                        {"closeAvgPrice", 0},
                        {"liquidatePrice", mexc_decimal(position.liquidate_price)},
                        {"oim", mexc_decimal(margin)},
                        {"im", mexc_decimal(margin)},
                        {"holdFee", 0},
                        {"realised", 0},
                        {"leverage", position.leverage},
                        {"createTime", now},
                        {"updateTime", now},
                        {"autoAddIm", false}});
    }
    return list;
}

Json assets_data(const std::vector<MexcAsset>& assets) {
    Json list = Json::array();
    for (const auto& asset : assets) {
        list.push_back({{"currency", asset.currency},
                        {"positionMargin", 0},
                        {"availableBalance", mexc_decimal(asset.available_balance)},
                        {"cashBalance", mexc_decimal(asset.available_balance)},
                        {"frozenBalance", 0},
                        {"equity", mexc_decimal(asset.equity)},
                        {"unrealized", 0},
                        {"bonus", 0}});
    }
    return list;
}

Json api_key_info(const std::string& api_key, const std::string& note, std::int64_t now) {
    return Json{{"apiKey", api_key},
                {"note", note},
                {"permissions", "CONTRACT_ACCOUNT_READ,CONTRACT_DEAL_READ"},
                {"ip", ""},
                {"creatTime", now}};
}

std::string pong_frame(std::int64_t now) { return Json{{"channel", "pong"}, {"data", now}}.dump(); }

std::string answer_frame(const std::string& channel, const std::string& data, std::int64_t now) {
    return Json{{"channel", channel}, {"data", data}, {"ts", std::to_string(now)}}.dump();
}

std::string depth_frame(const MexcDepthFrame& frame, std::uint64_t version, std::int64_t ts) {
    return Json{{"channel", "push.depth"},
                {"data",
                 {{"asks", mexc_levels(frame.asks)},
                  {"bids", mexc_levels(frame.bids)},
                  {"version", version}}},
                {"symbol", frame.symbol},
                {"ts", ts}}
        .dump();
}

Json deal_record(const MexcDeal& deal, std::int64_t now) {
    return Json{{"M", 2},
                {"O", 3},
                {"T", deal.side},
                {"p", mexc_decimal(deal.price)},
                {"t", deal.t == 0 ? now : deal.t},
                {"v", mexc_decimal(deal.vol)}};
}

std::string deal_frame(const std::string& symbol, const Json& data, std::int64_t ts) {
    return Json{{"channel", "push.deal"}, {"data", data}, {"symbol", symbol}, {"ts", ts}}.dump();
}

std::string price_frame(const std::string& channel, const std::string& symbol, double price,
                        std::int64_t ts) {
    return Json{{"channel", channel},
                {"data", {{"price", mexc_decimal(price)}, {"symbol", symbol}}},
                {"symbol", symbol},
                {"ts", ts}}
        .dump();
}

std::string position_frame(const MexcPosition& position, std::int64_t ts) {
    const bool closed = position.hold_vol == 0;
    const double margin = mexc_margin_of(position);
    return Json{{"channel", "push.personal.position"},
                {"data",
                 {{"autoAddIm", false},
                  {"closeAvgPrice", 0},
                  {"closeVol", 0},
                  {"frozenVol", 0},
                  {"holdAvgPrice", mexc_decimal(position.open_avg_price)},
                  {"holdFee", 0},
                  {"holdVol", mexc_decimal(position.hold_vol)},
                  {"im", mexc_decimal(margin)},
                  {"leverage", position.leverage},
                  {"liquidatePrice", mexc_decimal(position.liquidate_price)},
                  {"oim", mexc_decimal(margin)},
                  {"openAvgPrice", mexc_decimal(position.open_avg_price)},
                  {"openType", 1},
                  {"positionId", position.position_id},
                  {"positionType", position.position_type},
                  {"realised", 0},
                  {"state", closed ? 3 : 1},
                  {"symbol", position.symbol}}},
                {"ts", ts}}
        .dump();
}

}  // namespace tavro::test
