#include "adapters/uniswap/wallet_answer.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tavro::adapters::uniswap {

namespace {

using json = nlohmann::json;

double power_of_ten(int decimals) { return std::pow(10.0, decimals); }

// Decimal text as the standard conversion reads it: leading blanks skipped, trailing characters
// ignored. A text without a number, or whose number is not finite, is refused.
double balance_value(const std::string& text, const std::string& address) {
    const double value = std::stod(text);
    if (!std::isfinite(value)) {
        throw std::invalid_argument("The balance \"" + text + "\" of token " + address +
                                    " is not a finite number");
    }
    return value;
}

// The records of "tokens": the values of an object or the elements of an array; none for null.
std::vector<const json*> token_records(const json& answer) {
    std::vector<const json*> records;
    const auto found = answer.find("tokens");
    if (found == answer.end() || found->is_null()) return records;
    if (!found->is_object() && !found->is_array()) {
        throw std::invalid_argument(std::string("\"tokens\" must be an array, an object or null, "
                                                "but is ") +
                                    found->type_name());
    }
    for (const auto& record : *found) records.push_back(&record);
    return records;
}

}  // namespace

WalletAnswer read_wallet_answer(const std::string& output,
                                const std::array<TokenContract, 3>& contracts) {
    const json answer = json::parse(output);
    WalletAnswer result;
    result.error = answer.at("error").get<std::string>();
    if (!result.error.empty()) return result;

    result.eth = answer.at("eth").get<double>() / 1e18;
    for (const json* record : token_records(answer)) {
        const auto address = record->at("token").get<std::string>();
        const double balance = balance_value(record->at("balance").get<std::string>(), address);
        for (const auto& contract : contracts) {
            if (address == contract.address) {
                result.balances.emplace_back(std::string(contract.symbol),
                                             balance / power_of_ten(contract.decimals));
                break;
            }
        }
    }

    const json& position = answer.at("position");
    result.position_id = std::stoi(position.at("id").get<std::string>());
    result.token0 = position.at("token0").get<double>() / 1e18;
    result.token1 = position.at("token1").get<double>() / 1e6;
    result.fee0 = position.at("fee0").get<double>() / 1e18;
    result.fee1 = position.at("fee1").get<double>() / 1e6;
    return result;
}

}  // namespace tavro::adapters::uniswap
