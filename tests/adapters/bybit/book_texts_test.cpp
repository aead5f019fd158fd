#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/bybit/bybit_server.hpp"
#include "foundation/instrument.hpp"
#include "support/offline_venue.hpp"

namespace tavro::adapters::bybit {
namespace {

// An orderbook.50 frame of BTCUSDT.
std::string bybit_book_frame(const std::string& type, const std::string& asks,
                             const std::string& bids, std::uint64_t ts) {
    return R"({"topic":"orderbook.50.BTCUSDT","type":")" + type + R"(","ts":)" +
           std::to_string(ts) + R"(,"data":{"s":"BTCUSDT","b":[)" + bids + R"(],"a":[)" + asks +
           R"(],"u":1,"seq":1},"cts":)" + std::to_string(ts) + "}";
}

// Each frame in turn through the message hook, and the levels of the last book sent after it:
// the texts the adapter has always sent for these frames. A frame that sends nothing leaves the
// last text as it was.
TEST(BybitBookTexts, FramesGiveTheTextsTheyAlwaysGave) {
    test::OfflineVenue<BybitServer> venue(
        {{"ticker", "BTCUSDT:linear"}, {"channel", "orderbook.50."}});
    {
        std::lock_guard lock(venue.adapter->instruments_mutex);
        venue.adapter->instruments.insert(std::make_shared<Instrument>(
            "BTCUSDT:linear", "BTCUSDT", 0.1, 0.001, ContractType::linear, "USDT"));
    }
    venue.adapter->on_public_api_client_connected(&venue.adapter->public_api_client);
    const struct {
        std::string frame;
        std::string levels;
    } cases[] = {
        {bybit_book_frame(
             "snapshot", R"(["16611","0.1"],["16611.5","0.2"],["16612","0.3"],["16612.5","0.4"])",
             R"(["16610.5","0.2"],["16610","1.5"],["16609.5","0.001"])", 1672304484978),

         "16611.000000|0.100000|1672304484978;"
         "16611.500000|0.200000|1672304484978;"
         "16612.000000|0.300000|1672304484978;"
         "16612.500000|0.400000|1672304484978 || "
         "16610.500000|0.200000|1672304484978;"
         "16610.000000|1.500000|1672304484978;"
         "16609.500000|0.001000|1672304484978"},
        {bybit_book_frame("delta", R"(["16611.25","0.4"],["16611.5","0"])", R"(["16610","1.75"])",
                          1672304484979),

         "16611.000000|0.100000|1672304484978;"
         "16611.250000|0.400000|1672304484979;"
         "16612.000000|0.300000|1672304484978;"
         "16612.500000|0.400000|1672304484978 || "
         "16610.500000|0.200000|1672304484978;"
         "16610.000000|1.750000|1672304484979;"
         "16609.500000|0.001000|1672304484978"},
        {bybit_book_frame("delta", R"(["16611","0"],["16624.5","9"])", R"(["16610.75","0.3"])",
                          1672304484980),

         "16611.250000|0.400000|1672304484979;"
         "16612.000000|0.300000|1672304484978;"
         "16612.500000|0.400000|1672304484978;"
         "16624.500000|9.000000|1672304484980 || "
         "16610.750000|0.300000|1672304484980;"
         "16610.500000|0.200000|1672304484978;"
         "16610.000000|1.750000|1672304484979;"
         "16609.500000|0.001000|1672304484978"},
        {bybit_book_frame("delta", R"(["16611.25","0.4"])", "", 1672304484981),
         "16611.250000|0.400000|1672304484981;"
         "16612.000000|0.300000|1672304484978;"
         "16612.500000|0.400000|1672304484978;"
         "16624.500000|9.000000|1672304484980 || "
         "16610.750000|0.300000|1672304484980;"
         "16610.500000|0.200000|1672304484978;"
         "16610.000000|1.750000|1672304484979;"
         "16609.500000|0.001000|1672304484978"},
        {bybit_book_frame("delta", "", R"(["16610.75","0"],["16610.5","0"],["16610","0"])",
                          1672304484982),

         "16611.250000|0.400000|1672304484981;"
         "16612.000000|0.300000|1672304484978;"
         "16612.500000|0.400000|1672304484978;"
         "16624.500000|9.000000|1672304484980 || "
         "16609.500000|0.001000|1672304484978"},
        {bybit_book_frame("delta", "", R"(["16609.5","0.0000005"],["16609.5","2"])", 1672304484983),

         "16611.250000|0.400000|1672304484981;"
         "16612.000000|0.300000|1672304484978;"
         "16612.500000|0.400000|1672304484978;"
         "16624.500000|9.000000|1672304484980 || "
         "16609.500000|2.000000|1672304484983"},
        {bybit_book_frame("snapshot", R"(["16700","1"],["16650","2"])",
                          R"(["16600","3"],["16649","4"])", 1672304484984),

         "16650.000000|2.000000|1672304484984;"
         "16700.000000|1.000000|1672304484984 || "
         "16649.000000|4.000000|1672304484984;"
         "16600.000000|3.000000|1672304484984"},
    };
    for (const auto& c : cases) {
        venue.adapter->public_api_client.notify_message(c.frame);
        EXPECT_EQ(venue.sent_levels(), c.levels) << c.frame;
    }
}

}  // namespace
}  // namespace tavro::adapters::bybit
