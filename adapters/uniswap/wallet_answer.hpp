#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Reading the wallet script's answer into plain values, before anything of the adapter changes.
namespace tavro::adapters::uniswap {

// A token whose balance the wallet script reports by its contract address.
struct TokenContract {
    std::string_view symbol;
    int decimals;
    std::string_view address;
};

// The wallet, its tokens and the liquidity position, converted to whole-token amounts.
struct WalletAnswer {
    // The script's own failure; when it is not empty nothing else was read.
    std::string error;
    double eth = 0;
    // Symbol and amount of each token record whose address is one of the contracts, in the
    // order of the records; a later record of the same symbol replaces an earlier one.
    std::vector<std::pair<std::string, double>> balances;
    std::int32_t position_id = 0;
    // WETH and USDC held in the position, and the fees it has earned in each.
    double token0 = 0;
    double token1 = 0;
    double fee0 = 0;
    double fee1 = 0;
};

// Reads the script's whole standard output, which must be exactly one JSON value. Throws the
// JSON library's errors for output that is not one JSON value or holds a member of the wrong
// type, and std::invalid_argument or std::out_of_range for "tokens" of another type, for a
// balance or position id whose text is not a number in range, and for a negative ETH balance,
// token balance, position amount or fee. Token addresses are compared byte for byte with
// `contracts`.
WalletAnswer read_wallet_answer(const std::string& output,
                                const std::array<TokenContract, 3>& contracts);

}  // namespace tavro::adapters::uniswap
