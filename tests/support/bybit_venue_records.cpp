#include "support/bybit_venue_records.hpp"

#include <cstdio>

#include "support/venue_texts.hpp"

namespace tavro::test {

using Json = nlohmann::ordered_json;

namespace {

// How many decimals a step such as "0.05" has: Bybit's "priceScale".
std::string decimals_of(const std::string& step) {
    const auto point = step.find('.');
    return std::to_string(point == std::string::npos ? 0 : step.size() - point - 1);
}

Json contract_record(const BybitInstrument& instrument) {
    return Json{{"symbol", instrument.symbol},
                {"contractType", instrument.contract_type},
                {"status", "Trading"},
                {"baseCoin", instrument.base_coin},
                {"quoteCoin", instrument.quote_coin},
                {"launchTime", "1585526400000"},
                {"deliveryTime", "0"},
                {"deliveryFeeRate", ""},
                {"priceScale", decimals_of(instrument.tick_size)},
                {"leverageFilter",
                 {{"minLeverage", "1"}, {"maxLeverage", "100.00"}, {"leverageStep", "0.01"}}},
                {"priceFilter",
                 {{"minPrice", instrument.tick_size},
                  {"maxPrice", "1999999.00"},
                  {"tickSize", instrument.tick_size}}},
                {"lotSizeFilter",
                 {{"maxOrderQty", "1000000"},
                  {"minOrderQty", instrument.min_order_qty},
                  {"qtyStep", instrument.qty_step},
                  {"postOnlyMaxOrderQty", "1000000"},
                  {"maxMktOrderQty", "100000"},
                  {"minNotionalValue", "5"}}},
                {"unifiedMarginTrade", true},
                {"fundingInterval", 480},
                {"settleCoin", instrument.settle_coin},
                {"copyTrading", "both"},
                {"upperFundingRate", "0.00375"},
                {"lowerFundingRate", "-0.00375"},
                {"isPreListing", false},
                {"preListingInfo", nullptr}};
}

Json spot_record(const BybitInstrument& instrument) {
    return Json{{"symbol", instrument.symbol},
                {"baseCoin", instrument.base_coin},
                {"quoteCoin", instrument.quote_coin},
                {"innovation", "0"},
                {"status", "Trading"},
                {"marginTrading", "utaOnly"},
                {"stTag", "0"},
                {"lotSizeFilter",
                 {{"basePrecision", instrument.qty_step},
                  {"quotePrecision", "0.00000001"},
                  {"minOrderQty", instrument.min_order_qty},
                  {"maxOrderQty", "10000"},
                  {"minOrderAmt", "1"},
                  {"maxOrderAmt", "2000000"}}},
                {"priceFilter", {{"tickSize", instrument.tick_size}}},
                {"riskParameters", {{"priceLimitRatioX", "0.05"}, {"priceLimitRatioY", "0.05"}}}};
}

Json coin_record(const BybitCoin& coin) {
    return Json{{"availableToBorrow", ""},  {"bonus", "0"},
                {"accruedInterest", "0"},   {"availableToWithdraw", ""},
                {"totalOrderIM", "0"},      {"equity", coin.equity},
                {"totalPositionMM", "0"},   {"usdValue", "0"},
                {"unrealisedPnl", "0"},     {"collateralSwitch", true},
                {"spotHedgingQty", "0"},    {"borrowAmount", "0"},
                {"totalPositionIM", "0"},   {"walletBalance", coin.wallet_balance},
                {"cumRealisedPnl", "0"},    {"locked", "0"},
                {"marginCollateral", true}, {"coin", coin.coin}};
}

Json position_record(const std::string& category, const BybitPosition& position, std::int64_t now) {
    const double size = number_or_zero(position.size);
    const double average = number_or_zero(position.avg_price);
    const double value =
        category == "inverse" ? (average > 0 ? size / average : 0) : size * average;
    const std::string time = std::to_string(now);
    return Json{{"positionIdx", 0},
                {"riskId", 1},
                {"riskLimitValue", "2000000"},
                {"symbol", position.symbol},
                {"side", position.side},
                {"size", position.size},
                {"avgPrice", position.avg_price},
                {"positionValue", decimal_text(value)},
                {"tradeMode", 0},
                {"positionStatus", "Normal"},
                {"autoAddMargin", 0},
                {"adlRankIndicator", size == 0 ? 0 : 2},
                {"leverage", "10"},
                {"positionBalance", "0"},
                {"markPrice", position.mark_price},
                {"liqPrice", position.liq_price},
                {"bustPrice", ""},
                {"positionMM", "0"},
                {"positionIM", "0"},
                {"tpslMode", "Full"},
                {"takeProfit", "0"},
                {"stopLoss", "0"},
                {"trailingStop", "0"},
                {"unrealisedPnl", position.unrealised_pnl},
                {"curRealisedPnl", "0"},
                {"cumRealisedPnl", "0"},
                {"seq", -1},
                {"isReduceOnly", false},
                {"mmrSysUpdatedTime", ""},
                {"leverageSysUpdatedTime", ""},
                {"sessionAvgPrice", ""},
                {"createdTime", time},
                {"updatedTime", time}};
}

}  // namespace

std::string bybit_envelope(int ret_code, const std::string& ret_message,
                           const std::string& result_json, std::int64_t time) {
    return Json{{"retCode", ret_code},
                {"retMsg", ret_message},
                {"result", Json::parse(result_json)},
                {"retExtInfo", Json::object()},
                {"time", time}}
        .dump();
}

Json bybit_instrument_record(const std::string& category, const BybitInstrument& instrument) {
    return category == "spot" ? spot_record(instrument) : contract_record(instrument);
}

Json bybit_order_record(const BybitOrderRecord& record) {
    return Json{{"category", record.category},
                {"symbol", record.symbol},
                {"orderId", record.order_id},
                {"orderLinkId", record.order_link_id},
                {"blockTradeId", ""},
                {"side", record.side},
                {"positionIdx", 0},
                {"orderStatus", record.order_status},
                {"cancelType", record.cancel_type},
                {"rejectReason", record.reject_reason},
                {"timeInForce", record.time_in_force},
                {"isLeverage", ""},
                {"price", record.price},
                {"qty", record.qty},
                {"avgPrice", record.avg_price},
                {"leavesQty", record.leaves_qty},
                {"leavesValue", record.leaves_value},
                {"cumExecQty", record.cum_exec_qty},
                {"cumExecValue", record.cum_exec_value},
                {"cumExecFee", record.cum_exec_fee},
                {"orderType", record.order_type},
                {"stopOrderType", ""},
                {"orderIv", ""},
                {"triggerPrice", ""},
                {"takeProfit", ""},
                {"stopLoss", ""},
                {"triggerBy", ""},
                {"tpTriggerBy", ""},
                {"slTriggerBy", ""},
                {"triggerDirection", 0},
                {"placeType", ""},
                {"lastPriceOnCreated", ""},
                {"closeOnTrigger", false},
                {"reduceOnly", record.reduce_only},
                {"smpGroup", 0},
                {"smpType", "None"},
                {"smpOrderId", ""},
                {"slLimitPrice", ""},
                {"tpLimitPrice", ""},
                {"tpslMode", ""},
                {"createType", "CreateByUser"},
                {"feeCurrency", ""},
                {"closedPnl", record.closed_pnl},
                {"createdTime", record.created_time},
                {"updatedTime", record.updated_time}};
}

Json bybit_execution_record(const BybitExecution& execution) {
    return Json{{"symbol", execution.symbol},
                {"orderType", execution.order_type},
                {"underlyingPrice", ""},
                {"orderLinkId", execution.order_link_id},
                {"side", execution.side},
                {"indexPrice", ""},
                {"orderId", execution.order_id},
                {"stopOrderType", "UNKNOWN"},
                {"leavesQty", execution.leaves_qty},
                {"execTime", execution.exec_time},
                {"feeCurrency", ""},
                {"isMaker", execution.is_maker},
                {"execFee", execution.exec_fee},
                {"feeRate", execution.fee_rate},
                {"execId", execution.exec_id},
                {"tradeIv", ""},
                {"blockTradeId", ""},
                {"markPrice", execution.exec_price},
                {"execPrice", execution.exec_price},
                {"markIv", ""},
                {"orderQty", execution.order_qty},
                {"orderPrice", execution.order_price},
                {"execValue", execution.exec_value},
                {"execType", "Trade"},
                {"execQty", execution.exec_qty},
                {"closedSize", "0"},
                {"extraFees", ""},
                {"seq", 4688002127}};
}

Json listed_result(const std::string& category, const std::vector<Json>& records,
                   const std::string& next_cursor) {
    return Json{{"category", category}, {"list", records}, {"nextPageCursor", next_cursor}};
}

Json instruments_result(const std::string& category,
                        const std::vector<BybitInstrument>& instruments) {
    Json list = Json::array();
    for (const auto& instrument : instruments) {
        list.push_back(bybit_instrument_record(category, instrument));
    }
    return Json{{"category", category}, {"list", list}, {"nextPageCursor", ""}};
}

Json api_key_result(const std::string& note, const std::string& api_key, std::int64_t user_id) {
    return Json{{"id", "13770661"},
                {"note", note},
                {"apiKey", api_key},
                {"readOnly", 0},
                {"secret", ""},
                {"permissions",
                 {{"ContractTrade", {"Order", "Position"}},
                  {"Spot", {"SpotTrade"}},
                  {"Wallet", {"AccountTransfer", "SubMemberTransfer"}},
                  {"Options", {"OptionsTrade"}},
                  {"Derivatives", Json::array()},
                  {"CopyTrading", Json::array()},
                  {"BlockTrade", Json::array()},
                  {"Exchange", Json::array()},
                  {"NFT", Json::array()},
                  {"Affiliate", Json::array()}}},
                {"ips", {"*"}},
                {"type", 1},
                {"deadlineDay", 66},
                {"expiredAt", "2030-12-22T07:20:25Z"},
                {"createdAt", "2022-10-16T02:24:40Z"},
                {"unified", 0},
                {"uta", 1},
                {"userID", user_id},
                {"inviterID", 0},
                {"vipLevel", "No VIP"},
                {"mktMakerLevel", "0"},
                {"affiliateID", 0},
                {"rsaPublicKey", ""},
                {"isMaster", true},
                {"parentUid", "0"},
                {"kycLevel", "LEVEL_DEFAULT"},
                {"kycRegion", ""}};
}

Json wallet_result(const BybitWallet& wallet) {
    Json coins = Json::array();
    for (const auto& coin : wallet.coins) coins.push_back(coin_record(coin));
    const Json account = {{"totalEquity", wallet.total_equity},
                          {"accountIMRate", "0"},
                          {"totalMarginBalance", wallet.total_equity},
                          {"totalInitialMargin", "0"},
                          {"accountType", "UNIFIED"},
                          {"totalAvailableBalance", wallet.total_available_balance},
                          {"accountMMRate", "0"},
                          {"totalPerpUPL", "0"},
                          {"totalWalletBalance", wallet.total_equity},
                          {"accountLTV", "0"},
                          {"totalMaintenanceMargin", "0"},
                          {"coin", coins}};
    return Json{{"list", Json::array({account})}};
}

Json positions_result(const std::string& category, const std::vector<BybitPosition>& positions,
                      std::int64_t now) {
    Json list = Json::array();
    for (const auto& position : positions) {
        list.push_back(position_record(category, position, now));
    }
    return Json{{"list", list}, {"nextPageCursor", ""}, {"category", category}};
}

namespace {

Json level_texts(const std::vector<BybitLevel>& levels) {
    Json texts = Json::array();
    for (const auto& level : levels) texts.push_back(Json::array({level.price, level.size}));
    return texts;
}

}  // namespace

std::string orderbook_frame(const BybitBookFrame& frame, std::int64_t update_id,
                            std::int64_t sequence, std::int64_t time) {
    const std::int64_t ts = frame.ts == 0 ? time : frame.ts;
    return Json{{"topic", "orderbook." + std::to_string(frame.depth) + "." + frame.symbol},
                {"type", frame.type},
                {"ts", ts},
                {"data",
                 {{"s", frame.symbol},
                  {"b", level_texts(frame.bids)},
                  {"a", level_texts(frame.asks)},
                  {"u", update_id},
                  {"seq", sequence}}},
                {"cts", ts}}
        .dump();
}

std::string ticker_frame(const BybitTickerFrame& frame, std::int64_t sequence, std::int64_t time) {
    Json data = {{"symbol", frame.symbol}};
    for (const auto& [name, value] : frame.fields) data[name] = value;
    return Json{{"topic", "tickers." + frame.symbol},
                {"type", frame.type},
                {"data", data},
                {"cs", sequence},
                {"ts", frame.ts == 0 ? time : frame.ts}}
        .dump();
}

std::string order_frame(const std::string& topic, const Json& data, std::int64_t sequence,
                        std::int64_t time) {
    char id[48];
    std::snprintf(id, sizeof id, "5923240c6880ab-c59f-420b-9adb-%012llx",
                  static_cast<unsigned long long>(sequence));
    return Json{{"id", id}, {"topic", topic}, {"creationTime", time}, {"data", data}}.dump();
}

}  // namespace tavro::test
