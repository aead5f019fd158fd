#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/kucoin_venue.hpp"

namespace tavro::test {

// The "data" members of the local KuCoin venue's REST replies, built from its state with the
// keys KuCoin's unified account writes.

// The instrument list: {"list":[...]}.
nlohmann::ordered_json instruments_data(const std::vector<KuCoinInstrument>& instruments);
// The API key's description.
nlohmann::ordered_json api_key_data(const std::string& account_name, const std::string& api_key);
// The fee rates of `symbol`: {"list":[{"symbol":...,"makerFeeRate":...,"takerFeeRate":...}]}.
nlohmann::ordered_json fee_rate_data(const std::string& symbol, const std::string& maker,
                                     const std::string& taker);
// The funding history: {"list":[...]}, the fundings as given.
nlohmann::ordered_json funding_history_data(const std::vector<KuCoinFunding>& fundings);
// The ledger: {"items":[...]}, the entries as given.
nlohmann::ordered_json ledger_data(const std::vector<KuCoinLedgerEntry>& entries);
nlohmann::ordered_json overview_data(const KuCoinOverview& overview);
// The open positions: an array.
nlohmann::ordered_json positions_data(const std::vector<KuCoinPosition>& positions);
// The balance of `account_type`: {"accounts":[{"accountType":...,"currencies":[...]}]}.
nlohmann::ordered_json balance_data(const std::string& account_type,
                                    const std::vector<KuCoinBalance>& balances);
// An order of the matching engine as the REST order lists write it, with the long keys.
nlohmann::ordered_json order_rest_record(const KuCoinOrderEvent& order);
// The leverage of `symbol`: an array of one element.
nlohmann::ordered_json leverage_data(const std::string& symbol, const std::string& leverage);

// The frames of the WebSocket connections.

// The welcome of the public and private connections.
std::string welcome_frame(const std::string& session_id, std::int64_t ping_interval);
// The welcome of the trading connection, after its login.
std::string trading_welcome_frame(const std::string& session_id, std::int64_t ping_interval);
// The answer to a ping; `ping` supplies the "id" when it has one.
std::string pong_frame(const nlohmann::ordered_json& ping, std::int64_t now);
// The answer to the private connection's login: "result", and the "message" of a refusal.
std::string login_reply(bool result, const std::string& message);
// The answer to a subscription: {"id":...,"result":"true"}, or with `refusal` {"id":...,
// "result":"false","message":...}; without "id" when `id` is null.
std::string subscription_answer(const nlohmann::ordered_json& id,
                                const std::optional<std::string>& refusal);
// The trading connection's error frame.
std::string connection_error_frame(const std::string& code, const std::string& message,
                                   std::int64_t now);
// The "d" of the private pushes, with the topics' short keys.
nlohmann::ordered_json order_event_data(const KuCoinOrderEvent& event);
nlohmann::ordered_json execution_data(const KuCoinExecution& execution);
nlohmann::ordered_json position_event_data(const KuCoinPosition& position);
nlohmann::ordered_json leverage_event_data(const std::string& symbol, const std::string& leverage);
// The reply to a trading request the venue carried out: {"id":...,"op":...,"code":"200000",
// "data":DATA,"inTime":...,"outTime":...,"rateLimit":{...}}.
std::string trading_reply(const nlohmann::ordered_json& id, const std::string& op,
                          const nlohmann::ordered_json& data, std::int64_t now);
// The refusal of a trading request: {"code":...,"id":...,"op":...,"msg":...,"inTime":...,
// "outTime":...}, without "id" and "op" when `id` is null; a "429000" also carries its
// "rateLimit".
std::string trading_error(const std::string& code, const nlohmann::ordered_json& id,
                          const std::string& op, const std::string& message, std::int64_t now);
// The levels of a book side: [[price, size], ...].
nlohmann::ordered_json book_levels(const std::vector<KuCoinLevel>& levels);

}  // namespace tavro::test
