// The wallet script's answer: only the documented errors escape, a script-reported error comes
// alone, and an answer read as good holds only finite amounts that are not negative, each of a
// token the adapter asked for or knows.
#include "adapters/uniswap/wallet_answer.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "adapters/uniswap/uniswap_server.hpp"
#include "fuzz_check.hpp"

namespace {

using tavro::adapters::UniswapServer;
using tavro::adapters::uniswap::WalletAnswer;
using tavro::fuzz::require;

bool is_held_amount(double amount) { return std::isfinite(amount) && amount >= 0; }

bool is_known_token(const std::string& symbol) {
    for (const auto& contract : UniswapServer::token_contracts) {
        if (symbol == contract.symbol) return true;
    }
    return false;
}

void check(const WalletAnswer& answer) {
    if (!answer.error.empty()) {
        require(answer.eth == 0 && answer.balances.empty() && answer.position_id == 0 &&
                    answer.token0 == 0 && answer.token1 == 0 && answer.fee0 == 0 &&
                    answer.fee1 == 0,
                "a script-reported error came with figures");
        return;
    }
    require(is_held_amount(answer.eth), "the ETH balance is infinite or negative");
    for (const auto& [symbol, amount] : answer.balances) {
        require(is_known_token(symbol), "a balance is of a token the adapter does not know");
        require(is_held_amount(amount), "a token balance is infinite or negative");
    }
    require(is_held_amount(answer.token0) && is_held_amount(answer.token1) &&
                is_held_amount(answer.fee0) && is_held_amount(answer.fee1),
            "a position amount or fee is infinite or negative");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string output(tavro::fuzz::text_of(data, size));
    tavro::fuzz::only_throws<nlohmann::json::exception, std::invalid_argument, std::out_of_range>(
        [&] {
            check(tavro::adapters::uniswap::read_wallet_answer(output,
                                                               UniswapServer::token_contracts));
        });
    return 0;
}
