#include "app/venue_choice.hpp"

#include "adapters/bybit/bybit_server.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/mexc/mexc_server.hpp"
#include "adapters/okx/okx_server.hpp"
#include "adapters/server.hpp"
#include "adapters/uniswap/uniswap_server.hpp"
#include "foundation/instrument.hpp"

namespace tavro::app {

std::shared_ptr<adapters::Server> make_venue_adapter(
    int exchange, const int& port, const std::shared_ptr<JsonRegistry>& registry,
    const std::shared_ptr<InstanceConfiguration>& configuration,
    const std::string& certificate_chain_file, const std::string& private_key_file) {
    switch (static_cast<Exchange>(exchange)) {
        // One case per venue adapter: its code and its constructor with the five arguments.
        case Exchange::okx:
            return std::make_shared<adapters::OkxServer>(port, registry, configuration,
                                                         certificate_chain_file, private_key_file);
        case Exchange::bybit:
            return std::make_shared<adapters::BybitServer>(
                port, registry, configuration, certificate_chain_file, private_key_file);
        case Exchange::kucoin:
            return std::make_shared<adapters::KuCoinServer>(
                port, registry, configuration, certificate_chain_file, private_key_file);
        case Exchange::uniswap:
            return std::make_shared<adapters::UniswapServer>(
                port, registry, configuration, certificate_chain_file, private_key_file);
        case Exchange::mexc:
            return std::make_shared<adapters::MexcServer>(port, registry, configuration,
                                                          certificate_chain_file, private_key_file);
        default:
            return nullptr;
    }
}

}  // namespace tavro::app
