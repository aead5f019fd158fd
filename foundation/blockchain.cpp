#include "foundation/blockchain.hpp"

#include <nlohmann/json.hpp>

#include "foundation/exception.hpp"

namespace tavro::blockchain {

namespace {

using json = nlohmann::json;

std::string symbol_or_null(const std::shared_ptr<Token>& token) {
    return token ? token->symbol : "null";
}

std::string write(const json& object, const char* context) {
    try {
        return object.dump();
    } catch (const json::exception& e) {
        throw tavro::exception(e.what(), context);
    }
}

}  // namespace

const std::shared_ptr<Token> Tokens::ETH = std::make_shared<Token>(Token{"ETH", "Etherium", 18});
const std::shared_ptr<Token> Tokens::WETH =
    std::make_shared<Token>(Token{"WETH", "Wrapped Etherium", 18});
const std::shared_ptr<Token> Tokens::USDC = std::make_shared<Token>(Token{"USDC", "USDC", 6});
const std::shared_ptr<Token> Tokens::USDT = std::make_shared<Token>(Token{"USDT", "USDT", 6});

std::shared_ptr<Token> Tokens::get_by_symbol(const std::string& symbol) {
    for (const auto& token : {ETH, WETH, USDC, USDT}) {
        if (token->symbol == symbol) return token;
    }
    return nullptr;
}

std::string SwapTask::dump() const {
    const json object{
        {"id", id.text},
        {"state", static_cast<int>(state)},
        {"token_in", symbol_or_null(token_in)},
        {"token_out", symbol_or_null(token_out)},
        {"amount", amount.value},
        {"result", static_cast<int>(result)},
        {"fail_reason", fail_reason},
        {"note", note},
    };
    return write(object, "tavro::blockchain::SwapTask::dump()");
}

std::string MintTask::dump() const {
    const json object{
        {"id", id.text},
        {"state", static_cast<int>(state)},
        {"token0", symbol_or_null(token0)},
        {"token1", symbol_or_null(token1)},
        {"amount0", amount0.value},
        {"amount1", amount1.value},
        {"bandwidth", bandwidth},
        {"result", static_cast<int>(result)},
        {"fail_reason", fail_reason},
        {"note", note},
    };
    return write(object, "tavro::blockchain::MintTask::dump()");
}

std::string RemoveTask::dump() const {
    const json object{
        {"id", id.text},
        {"state", static_cast<int>(state)},
        {"position_id", position_id},
        {"result", static_cast<int>(result)},
        {"fail_reason", fail_reason},
        {"note", note},
    };
    return write(object, "tavro::blockchain::RemoveTask::dump()");
}

}  // namespace tavro::blockchain
