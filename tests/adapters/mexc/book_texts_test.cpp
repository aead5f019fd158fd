#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "adapters/mexc/depth_book.hpp"
#include "adapters/mexc/mexc_server.hpp"
#include "support/offline_venue.hpp"

namespace tavro::adapters::mexc {
namespace {

std::string mexc_depth_push(std::uint64_t version, const std::string& asks, const std::string& bids,
                            std::uint64_t ts) {
    return R"({"channel":"push.depth","data":{"asks":[)" + asks + R"(],"bids":[)" + bids +
           R"(],"version":)" + std::to_string(version) + R"(},"symbol":"BTC_USDT","ts":)" +
           std::to_string(ts) + "}";
}

// The depth reply's snapshot seeds the book as the adapter's fetch does, then each push in turn
// goes through the message hook; after each, the levels of the last book sent: the texts the
// adapter has always sent for these frames. A push that sends nothing leaves the last text as it
// was.
TEST(MexcBookTexts, SnapshotAndPushesGiveTheTextsTheyAlwaysGave) {
    test::OfflineVenue<MexcServer> venue(nlohmann::json{{"ticker", "BTC_USDT:linear"}});
    {
        std::lock_guard lock(venue.adapter->orderbook_mutex);
        seed(venue.adapter->depth_book,
             read_depth_snapshot(
                 R"({"success":true,"code":0,"data":{"asks":[[6860,100,1],[6860.5,2.5,3],)"
                 R"([6861,0.0001,1]],"bids":[[6859.5,200,2],[6859,1.25,1],[6858,3,1]],)"
                 R"("version":96801927,"timestamp":1587442022003}})"));
        venue.adapter->broadcast_orderbook();
    }
    EXPECT_EQ(venue.sent_levels(),
              "6860.000000|100.000000|1587442022003;"
              "6860.500000|2.500000|1587442022003;"
              "6861.000000|0.000100|1587442022003 || "
              "6859.500000|200.000000|1587442022003;"
              "6859.000000|1.250000|1587442022003;"
              "6858.000000|3.000000|1587442022003");
    const struct {
        std::string push;
        std::string levels;
    } cases[] = {
        {mexc_depth_push(96801928, "[6860,1,1]", "", 1587442022004),
         "6860.000000|1.000000|1587442022004;"
         "6860.500000|2.500000|1587442022003;"
         "6861.000000|0.000100|1587442022003 || "
         "6859.500000|200.000000|1587442022003;"
         "6859.000000|1.250000|1587442022003;"
         "6858.000000|3.000000|1587442022003"},
        {mexc_depth_push(96801929, "[6860.5,0,0],[6861.5,7.125,2]", "[6859.75,4,1]", 1587442022005),
         "6860.000000|1.000000|1587442022004;"
         "6861.000000|0.000100|1587442022003;"
         "6861.500000|7.125000|1587442022005 || "
         "6859.750000|4.000000|1587442022005;"
         "6859.500000|200.000000|1587442022003;"
         "6859.000000|1.250000|1587442022003;"
         "6858.000000|3.000000|1587442022003"},
        {mexc_depth_push(96801930, "[6860,1,1]", "", 1587442022005),
         "6860.000000|1.000000|1587442022005;"
         "6861.000000|0.000100|1587442022003;"
         "6861.500000|7.125000|1587442022005 || "
         "6859.750000|4.000000|1587442022005;"
         "6859.500000|200.000000|1587442022003;"
         "6859.000000|1.250000|1587442022003;"
         "6858.000000|3.000000|1587442022003"},
        {mexc_depth_push(96801931, "", "[6859.75,0,0],[6859.5,0,0],[6859,0,0],[6858,0,0]",
                         1587442022006),
         "6860.000000|1.000000|1587442022005;"
         "6861.000000|0.000100|1587442022003;"
         "6861.500000|7.125000|1587442022005 || "
         "6859.750000|4.000000|1587442022005;"
         "6859.500000|200.000000|1587442022003;"
         "6859.000000|1.250000|1587442022003;"
         "6858.000000|3.000000|1587442022003"},
        {mexc_depth_push(96801932, "", "[6859.9,0.0000005,1]", 1587442022007),
         "6860.000000|1.000000|1587442022005;"
         "6861.000000|0.000100|1587442022003;"
         "6861.500000|7.125000|1587442022005 || "
         "6859.900000|0.000000|1587442022007"},
    };
    for (const auto& c : cases) {
        venue.adapter->wss_client.notify_message(c.push);
        EXPECT_EQ(venue.sent_levels(), c.levels) << c.push;
    }
}

// A push that changes no level: its book is sent again only once the millisecond of the text's
// time field has turned, with the levels as they were and the new time.
TEST(MexcBookTexts, APushThatChangesNoLevelIsSentOnlyAtTheTurnOfTheMillisecond) {
    test::OfflineVenue<MexcServer> venue(nlohmann::json{{"ticker", "BTC_USDT:linear"}});
    MexcServer& adapter = *venue.adapter;
    const auto millisecond = [] {
        return ipn::adapters::Broadcast_Orderbook::time_field(std::chrono::system_clock::now());
    };
    {
        std::lock_guard lock(adapter.orderbook_mutex);
        seed(adapter.depth_book, {7, 1000, {{6860, 100}}, {{6859.5, 200}}});
        adapter.broadcast_orderbook();
        adapter.depth_book.levels_changed = false;
    }
    std::uint64_t version = 7;
    std::int64_t turns = 0;
    while (turns < 3) {
        std::string before;
        std::int64_t sent_at = 0;
        {
            std::lock_guard lock(adapter.orderbook_mutex);
            before = adapter.last_orderbook_payload;
            sent_at = adapter.last_orderbook_time;
        }
        const std::int64_t earliest = millisecond();
        adapter.wss_client.notify_message(mexc_depth_push(++version, "[6860,100,1]", "", 1000));
        const std::int64_t latest = millisecond();
        std::lock_guard lock(adapter.orderbook_mutex);
        ASSERT_EQ(adapter.orderbook.version, version);
        const std::string& after = adapter.last_orderbook_payload;
        const std::string levels = before.substr(0, before.rfind('\x1D') + 1);
        EXPECT_EQ(after.substr(0, after.rfind('\x1D') + 1), levels);
        EXPECT_EQ(after.substr(levels.size()), std::to_string(adapter.last_orderbook_time));
        if (after == before) {
            // Nothing sent: the millisecond had not turned when the book was encoded.
            EXPECT_LE(earliest, sent_at);
            EXPECT_LE(sent_at, latest);
            EXPECT_EQ(adapter.last_orderbook_time, sent_at);
        } else {
            EXPECT_GT(adapter.last_orderbook_time, sent_at);
            EXPECT_GE(adapter.last_orderbook_time, earliest);
            EXPECT_LE(adapter.last_orderbook_time, latest);
            ++turns;
        }
    }
    EXPECT_EQ(venue.sent_levels(), "6860.000000|100.000000|1000 || 6859.500000|200.000000|1000");
}

}  // namespace
}  // namespace tavro::adapters::mexc
