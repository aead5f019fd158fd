#include <cstdint>
#include <limits>
#include <mutex>
#include <string>

#include "adapters/book_levels.hpp"
#include "adapters/kucoin/kucoin_server.hpp"
#include "adapters/kucoin/market_data_parse.hpp"
#include "adapters/venue_numbers.hpp"

namespace tavro::adapters {

namespace {

// One per connection thread, so that a steady stream of books reuses its storage.
thread_local kucoin::PublicFrame market_frame;

}  // namespace

bool KuCoinServer::apply_market_data(const std::string& text) {
    kucoin::read_public_frame(text, market_frame);
    const kucoin::PublicFrame& frame = market_frame;
    switch (frame.kind) {
        case kucoin::PublicFrameKind::book: {
            // Every snapshot replaces the whole book; its levels carry the time it came.
            const time_point received = now();
            const std::uint64_t stamp = timestamp_milliseconds(received);
            std::lock_guard lock(orderbook_mutex);
            orderbook.timestamp = received;
            replace_levels(orderbook.asks, frame.asks, stamp);
            replace_levels(orderbook.bids, frame.bids, stamp);
            broadcast_orderbook();
            return true;
        }
        case kucoin::PublicFrameKind::trade:
            notify_trade(frame.trade_time, AssetAmount(frame.trade_price),
                         ContractQuantity(frame.trade_quantity));
            last_price.set(frame.trade_price);
            return true;
        case kucoin::PublicFrameKind::mark_price:
            mark_price.set(frame.mark_price);
            index_price.set(frame.index_price);
            return true;
        case kucoin::PublicFrameKind::funding_rate:
            first_funding_rate.set(PercentAmount(frame.funding_rate));
            second_funding_rate.set(PercentAmount(std::numeric_limits<double>::quiet_NaN()));
            return true;
        default:
            return false;
    }
}

void KuCoinServer::clear_orderbook() {
    std::lock_guard lock(orderbook_mutex);
    orderbook.asks.clear();
    orderbook.bids.clear();
}

}  // namespace tavro::adapters
