#include "order_fixtures.hpp"

#include <stdexcept>

namespace tavro::adapters::okx::order_testing {

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    std::size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("Fixture holds no " + from);
    while (at != std::string::npos) {
        text.replace(at, from.size(), to);
        at = text.find(from, at + to.size());
    }
    return text;
}

std::string order_object(const nlohmann::json& members) {
    nlohmann::json object = {{"instType", "SWAP"},
                             {"instId", "ETH-USD-SWAP"},
                             {"ordId", "601"},
                             {"clOrdId", "A1"},
                             {"px", "2500.5"},
                             {"sz", "2"},
                             {"ordType", "limit"},
                             {"side", "buy"},
                             {"accFillSz", "0"},
                             {"avgPx", ""},
                             {"state", "live"},
                             {"fee", "0"},
                             {"pnl", "0"},
                             {"cancelSource", ""},
                             {"cTime", "1700000000000"}};
    for (const auto& [key, value] : members.items()) {
        if (value.is_null()) {
            object.erase(key);
        } else {
            object[key] = value;
        }
    }
    return object.dump();
}

std::string reply_of(const std::string& code, const std::string& data) {
    return R"({"code":")" + code + R"(","msg":"","data":)" + data + "}";
}

}  // namespace tavro::adapters::okx::order_testing
