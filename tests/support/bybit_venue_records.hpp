#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/bybit_venue.hpp"

namespace tavro::test {

// The "result" members of the local Bybit venue's REST replies, built from its state as Bybit
// documents them.

// /v5/market/instruments-info: the category's instruments.
nlohmann::ordered_json instruments_result(const std::string& category,
                                          const std::vector<BybitInstrument>& instruments);
// /v5/user/query-api: the API key's information.
nlohmann::ordered_json api_key_result(const std::string& note, const std::string& api_key,
                                      std::int64_t user_id);
// /v5/account/wallet-balance?accountType=UNIFIED.
nlohmann::ordered_json wallet_result(const BybitWallet& wallet);
// /v5/position/list: `positions` of the category, each with the time `now`.
nlohmann::ordered_json positions_result(const std::string& category,
                                        const std::vector<BybitPosition>& positions,
                                        std::int64_t now);

// /v5/order/realtime, /v5/order/history and /v5/execution/list: one page of `records`, and the
// cursor of the next page (empty on the last).
nlohmann::ordered_json listed_result(const std::string& category,
                                     const std::vector<nlohmann::ordered_json>& records,
                                     const std::string& next_cursor);

// The frames of the pushes. `update_id` is the book's "u", `sequence` the venue's cross
// sequence; `time` the venue's clock when the frame gives no time of its own.
std::string orderbook_frame(const BybitBookFrame& frame, std::int64_t update_id,
                            std::int64_t sequence, std::int64_t time);
std::string ticker_frame(const BybitTickerFrame& frame, std::int64_t sequence, std::int64_t time);
// A push of the private "order" topic (or "order." and a category) carrying `data`.
std::string order_frame(const std::string& topic, const nlohmann::ordered_json& data,
                        std::int64_t sequence, std::int64_t time);

}  // namespace tavro::test
