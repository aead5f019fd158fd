#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/currency.hpp"
#include "foundation/uid.hpp"

namespace tavro {

enum class BlockchainTaskState : int { queued = 1, accepted = 5, running = 6, finished = 7 };

enum class BlockchainTaskResult : int { none = 0, succeeded = 1, failed = 2 };

}  // namespace tavro

// On-chain tokens and the swap, mint and remove tasks that IPN clients request. The task
// records are shared between the queues and the venue's task threads and have no lock of their
// own: their queue guards them.
namespace tavro::blockchain {

struct Token {
    std::string symbol;
    std::string name;
    // Decimals of the token's smallest unit.
    std::uint8_t decimals = 0;
};

class Tokens {
public:
    static const std::shared_ptr<Token> ETH;
    static const std::shared_ptr<Token> WETH;
    static const std::shared_ptr<Token> USDC;
    static const std::shared_ptr<Token> USDT;

    // The constant whose symbol equals `symbol` exactly; empty when none does.
    static std::shared_ptr<Token> get_by_symbol(const std::string& symbol);
};

class SwapTask {
public:
    // Compact JSON text with the keys in alphabetical order; an empty token is the string "null".
    // Throws tavro::exception when the note is not valid UTF-8.
    std::string dump() const;

    uid id;
    BlockchainTaskState state = BlockchainTaskState::queued;
    // Empty when the client named a symbol that is not among the tokens.
    std::shared_ptr<Token> token_in;
    std::shared_ptr<Token> token_out;
    // How much of `token_in` to swap.
    currency::Currency<currency::ASSET> amount;
    BlockchainTaskResult result = BlockchainTaskResult::none;
    // 0 when none; 2 when the adapter refused the task for being inoperative.
    int fail_reason = 0;
    std::string note;
};

class MintTask {
public:
    // As SwapTask::dump.
    std::string dump() const;

    uid id;
    BlockchainTaskState state = BlockchainTaskState::queued;
    std::shared_ptr<Token> token0;
    std::shared_ptr<Token> token1;
    currency::Currency<currency::ASSET> amount0;
    currency::Currency<currency::ASSET> amount1;
    // Passed to the venue unchanged.
    int bandwidth = 0;
    BlockchainTaskResult result = BlockchainTaskResult::none;
    int fail_reason = 0;
    std::string note;
};

class RemoveTask {
public:
    // As SwapTask::dump.
    std::string dump() const;

    uid id;
    BlockchainTaskState state = BlockchainTaskState::queued;
    // The on-chain position whose liquidity is removed.
    int position_id = 0;
    BlockchainTaskResult result = BlockchainTaskResult::none;
    int fail_reason = 0;
    std::string note;
};

// A swap as the adapter core queues it; the core leaves `callback` empty.
class SwapTaskOnServer : public SwapTask {
public:
    std::function<void()> callback;
};

}  // namespace tavro::blockchain
