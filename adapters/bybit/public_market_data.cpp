#include <mutex>
#include <optional>
#include <string>

#include "adapters/bybit/book_update.hpp"
#include "adapters/bybit/bybit_server.hpp"
#include "adapters/bybit/market_data_parse.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

constexpr const char* PUBLIC_CONTEXT =
    "tavro::adapters::BybitServer::on_public_api_client_message()";

// One per connection thread, so that a steady stream of books reuses its storage.
thread_local bybit::PublicFrame public_frame;

void set_price(ServerField<double>& field, const std::optional<double>& price) {
    if (price) field.set(*price);
}

}  // namespace

void BybitServer::on_public_api_client_message(ipn::WebSocketClient*, const std::string& text) {
    const std::shared_ptr<Instrument> selected = instrument.load();
    if (!selected) return;
    // A frame is read whole before anything changes, so one that fails changes nothing; the
    // connection goes on either way.
    try {
        bybit::read_public_frame(text, public_frame);
        if (public_frame.kind == bybit::PublicFrameKind::book) {
            const bybit::BookUpdate& update = public_frame.book;
            if (update.symbol != selected->ticker) return;
            std::lock_guard lock(orderbook_mutex);
            // A late frame of a channel or instrument left behind.
            if (public_frame.topic != subscribed_book_topic) return;
            bybit::apply_book_update(orderbook, update);
            broadcast_orderbook();
        } else if (public_frame.kind == bybit::PublicFrameKind::ticker) {
            const bybit::TickerPrices& prices = public_frame.ticker;
            if (prices.symbol != selected->ticker) return;
            set_price(index_price, prices.index_price);
            set_price(mark_price, prices.mark_price);
            set_price(last_price, prices.last_price);
            set_price(max_price, prices.high_price_24h);
            set_price(min_price, prices.low_price_24h);
        }
    } catch (tavro::exception& e) {
        e.stacktrace.push_back(PUBLIC_CONTEXT);
        console::exception(e, "");
    } catch (const std::exception& e) {
        console::exception(tavro::exception(e.what(), text, PUBLIC_CONTEXT), "");
    }
}

}  // namespace tavro::adapters
