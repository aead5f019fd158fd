/*
 * Drives a KuCoinServer without a network, handing it order book pushes and comparing the levels
 * it sends on with fixed texts. The clock and the instrument are set up before the connected hook
 * is called, and the pushes follow. One adapter and one clock serve all the rows, so a row's
 * result depends on the rows before it and their order matters.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/kucoin/kucoin_server.hpp"
#include "foundation/instrument.hpp"
#include "support/offline_venue.hpp"

namespace tavro::adapters::kucoin {
namespace {

// Both arguments are bare lists of ["price","size"] pairs, without the outer brackets; an empty
// string gives an empty side.
std::string kucoin_book_push(const std::string& asks, const std::string& bids) {
    return R"({"T":"obu.FUTURES","d":{"a":[)" + asks + R"(],"b":[)" + bids + "]}}";
}

// Each push in turn through the message hook, the clock a millisecond on each time, and the
// levels of the last book sent after it: the texts the adapter has always sent for these pushes.
// A push that sends nothing leaves the last text as it was.
TEST(KuCoinBookTexts, PushesGiveTheTextsTheyAlwaysGave) {
    test::OfflineVenue<KuCoinServer> venue(
        nlohmann::json{{"ticker", "XBTUSDTM:linear"}, {"channel", "5"}});
    // Shared with the adapter's time source, so moving it in the loop moves the adapter's time
    // too.
    auto clock =
        std::make_shared<KuCoinServer::time_point>(std::chrono::milliseconds(1700000000000));
    venue.adapter->time_source = [clock] { return *clock; };
    {
        // The block releases the mutex before the connected hook runs.
        std::lock_guard lock(venue.adapter->instruments_mutex);
        venue.adapter->instruments.insert(std::make_shared<Instrument>(
            "XBTUSDTM:linear", "XBTUSDTM", 0.1, 1, ContractType::linear, "USDT"));
    }
    venue.adapter->on_public_client_connected(&venue.adapter->public_client);
    // Levels read price|size|milliseconds, asks before the double bar and bids after it. Every
    // level takes the time of the latest push, even an unchanged one, and a price missing from a
    // push is gone. The fourth push has no bids and sends nothing, so the text keeps ...003; the
    // clock still moved, hence ...005 in the fifth. There the asks come out rising and the bids
    // falling, whatever their order in the push.
    const struct {
        std::string push;
        std::string levels;
    } cases[] = {
        {kucoin_book_push(R"(["60000.1","1.5"],["60000.2","2"],["60000.3","0.001"])",
                          R"(["59999.9","3"],["59999.8","4.25"])"),
         "60000.100000|1.500000|1700000000001;"
         "60000.200000|2.000000|1700000000001;"
         "60000.300000|0.001000|1700000000001 || "
         "59999.900000|3.000000|1700000000001;"
         "59999.800000|4.250000|1700000000001"},
        {kucoin_book_push(R"(["60000.1","1.5"],["60000.2","2.5"],["60000.4","7"])",
                          R"(["59999.9","3"],["59999.8","4.25"])"),
         "60000.100000|1.500000|1700000000002;"
         "60000.200000|2.500000|1700000000002;"
         "60000.400000|7.000000|1700000000002 || "
         "59999.900000|3.000000|1700000000002;"
         "59999.800000|4.250000|1700000000002"},
        {kucoin_book_push(R"(["60000.3","1"])", R"(["60000","1"])"),
         "60000.300000|1.000000|1700000000003 || "
         "60000.000000|1.000000|1700000000003"},
        {kucoin_book_push(R"(["60000.3","1"])", ""),
         "60000.300000|1.000000|1700000000003 || "
         "60000.000000|1.000000|1700000000003"},
        {kucoin_book_push(R"(["60001","1"],["60000.5","2"])", R"(["60000","3"],["60000.25","4"])"),
         "60000.500000|2.000000|1700000000005;"
         "60001.000000|1.000000|1700000000005 || "
         "60000.250000|4.000000|1700000000005;"
         "60000.000000|3.000000|1700000000005"},
    };
    for (const auto& c : cases) {
        *clock += std::chrono::milliseconds(1);
        venue.adapter->public_client.notify_message(c.push);
        EXPECT_EQ(venue.sent_levels(), c.levels) << c.push;
    }
}

}  // namespace
}  // namespace tavro::adapters::kucoin
