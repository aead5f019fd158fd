#include "adapters/okx/ws_requests.hpp"

#include <nlohmann/json.hpp>

namespace tavro::adapters::okx {

namespace {

nlohmann::json channel(const std::string& name, const std::string& instrument_id) {
    return nlohmann::json::object({{"channel", name}, {"instId", instrument_id}});
}

std::string request(const std::string& op, nlohmann::json args) {
    nlohmann::json text;
    text["args"] = std::move(args);
    text["op"] = op;
    return text.dump();
}

}  // namespace

std::string login_request(const std::string& api_key, const std::string& passphrase,
                          const std::string& sign, std::int64_t seconds) {
    nlohmann::json credentials = nlohmann::json::object({{"apiKey", api_key},
                                                         {"passphrase", passphrase},
                                                         {"sign", sign},
                                                         {"timestamp", std::to_string(seconds)}});
    return request("login", nlohmann::json::array({credentials}));
}

std::string public_channels_request(const std::string& op, const Instrument& instrument,
                                    const std::string& book_channel, bool derivatives) {
    nlohmann::json args = nlohmann::json::array(
        {channel("price-limit", instrument.ticker), channel("tickers", instrument.ticker),
         channel("trades", instrument.ticker), channel(book_channel, instrument.ticker)});
    if (derivatives) {
        args.push_back(channel("mark-price", instrument.ticker));
        args.push_back(channel("funding-rate", instrument.ticker));
        args.push_back(channel("index-tickers", instrument.instrument_family));
    }
    return request(op, std::move(args));
}

std::string private_channels_request(const std::string& op) {
    return request(op, nlohmann::json::array(
                           {nlohmann::json::object({{"channel", "account"}}),
                            nlohmann::json::object({{"channel", "positions"}, {"instType", "ANY"}}),
                            nlohmann::json::object({{"channel", "orders"}, {"instType", "ANY"}})}));
}

}  // namespace tavro::adapters::okx
