/*
 * Runs a table of base, address and expected result through with_websocket_base and checks that
 * the base takes over the front of the address while the path is kept.
 */
#include "adapters/bybit/websocket_addresses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace tavro::adapters::bybit {
namespace {

TEST(WebsocketAddresses, TheBaseReplacesSchemeHostAndPortAndThePathStays) {
    // A trailing slash on the base must not double the path's own, a path on the base is dropped,
    // and the address's :443 goes with its host.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases{
        {"wss://localhost:9443", "wss://stream.bybit.com/v5/public/spot",
         "wss://localhost:9443/v5/public/spot"},
        {"wss://localhost:9443/", "wss://stream.bybit.com/v5/trade",
         "wss://localhost:9443/v5/trade"},
        {"ws://127.0.0.1:1/ignored/path", "wss://stream.bybit.com/v5/private",
         "ws://127.0.0.1:1/v5/private"},
        {"wss://stream-testnet.bybit.com", "wss://stream.bybit.com:443/v5/public/linear",
         "wss://stream-testnet.bybit.com/v5/public/linear"},
    };
    for (const auto& [base, address, expected] : cases) {
        EXPECT_EQ(with_websocket_base(base, address), expected) << base << " " << address;
    }
}

}  // namespace
}  // namespace tavro::adapters::bybit
