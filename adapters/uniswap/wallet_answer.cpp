#include "adapters/uniswap/wallet_answer.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tavro::adapters::uniswap {

namespace {

using json = nlohmann::json;

double power_of_ten(int decimals) { return std::pow(10.0, decimals); }

// No wallet holds an infinite or negative amount: a script that reports one is refused whole
// rather than passed on to the robot.
double held_amount(double value, const std::string& what) {
    if (!std::isfinite(value) || value < 0) {
        throw std::invalid_argument(what + " is not a finite number of at least zero");
    }
    return value;
}

// Decimal text as the standard conversion reads it: leading blanks skipped, trailing characters
// ignored. A text without a number is refused.
double balance_value(const std::string& text, const std::string& address) {
    return held_amount(std::stod(text), "The balance \"" + text + "\" of token " + address);
}

double position_amount(const json& position, const char* key) {
    return held_amount(position.at(key).get<double>(),
                       std::string("The position's \"") + key + "\"");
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

    result.eth = held_amount(answer.at("eth").get<double>(), "\"eth\"") / 1e18;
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
    result.token0 = position_amount(position, "token0") / 1e18;
    result.token1 = position_amount(position, "token1") / 1e6;
    result.fee0 = position_amount(position, "fee0") / 1e18;
    result.fee1 = position_amount(position, "fee1") / 1e6;
    return result;
}

}  // namespace tavro::adapters::uniswap
