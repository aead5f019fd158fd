#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/mexc_venue.hpp"

namespace tavro::test {

// The "data" members of the local MEXC venue's REST replies and the frames it pushes, built from
// its state as MEXC documents them. `now` is the venue's clock in milliseconds.

// /api/v1/contract/detail/country: one record per contract.
nlohmann::ordered_json contracts_data(const std::vector<MexcContract>& contracts);
// /api/v1/contract/fair_price/SYMBOL and /api/v1/contract/index_price/SYMBOL.
nlohmann::ordered_json fair_price_data(const std::string& symbol, double price, std::int64_t now);
nlohmann::ordered_json index_price_data(const std::string& symbol, double price, std::int64_t now);
// One contract's record of /api/v1/contract/ticker, its best prices from the book.
nlohmann::ordered_json ticker_data(const std::string& symbol, const MexcPrices& prices,
                                   const MexcBook& book, std::int64_t now);
// /api/v1/contract/depth/SYMBOL.
nlohmann::ordered_json depth_data(const MexcBook& book, std::int64_t now);
// /api/v1/private/position/open_positions and /api/v1/private/account/assets.
nlohmann::ordered_json positions_data(const std::vector<MexcPosition>& positions, std::int64_t now);
nlohmann::ordered_json assets_data(const std::vector<MexcAsset>& assets);
// /api/v3/apiKeyInfo.
nlohmann::ordered_json api_key_info(const std::string& api_key, const std::string& note,
                                    std::int64_t now);

// {"channel":"pong","data":NOW}.
std::string pong_frame(std::int64_t now);
// {"channel":CHANNEL,"data":DATA,"ts":"NOW"}: the answer to a login or a (un)subscription.
std::string answer_frame(const std::string& channel, const std::string& data, std::int64_t now);
// The pushes; `ts` is the frame's time.
std::string depth_frame(const MexcDepthFrame& frame, std::uint64_t version, std::int64_t ts);
std::string deal_frame(const std::string& symbol, const nlohmann::ordered_json& data,
                       std::int64_t ts);
nlohmann::ordered_json deal_record(const MexcDeal& deal, std::int64_t now);
// "push.index.price" or "push.fair.price".
std::string price_frame(const std::string& channel, const std::string& symbol, double price,
                        std::int64_t ts);
std::string position_frame(const MexcPosition& position, std::int64_t ts);

}  // namespace tavro::test
