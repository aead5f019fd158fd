#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "adapters/error_context.hpp"
#include "adapters/mexc/mexc_server.hpp"
#include "app/console.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters {

namespace {

constexpr char MESSAGE_CONTEXT[] = "tavro::adapters::MexcServer::on_wss_client_message";

// One per connection thread, so that a steady stream of frames reuses its storage.
thread_local mexc::StreamFrame stream_frame;

}  // namespace

void MexcServer::on_wss_client_message(ipn::WebSocketClient*, const std::string& text) {
    // A frame that fails leaves here and ends the connection, which the worker opens again.
    try {
        mexc::read_stream_frame(text, stream_frame);
        switch (stream_frame.kind) {
            case mexc::FrameKind::other:
                console::log("WSS: " + text);
                break;
            case mexc::FrameKind::nothing:
                break;
            case mexc::FrameKind::logged_in:
                connection.logged_in();
                schedule_position_fetch(std::chrono::nanoseconds::zero());
                schedule_assets_fetch(std::chrono::nanoseconds::zero());
                operative.set(true);
                break;
            case mexc::FrameKind::login_refused:
                handle_login_refused(stream_frame.error);
                break;
            case mexc::FrameKind::depth:
                handle_depth(stream_frame.depth);
                break;
            case mexc::FrameKind::deals:
                handle_deals(stream_frame.deals);
                break;
            case mexc::FrameKind::index_price:
                index_price.set_pushed(stream_frame.price.price, stream_frame.price.time);
                break;
            case mexc::FrameKind::fair_price:
                mark_price.set_pushed(stream_frame.price.price, stream_frame.price.time);
                break;
            case mexc::FrameKind::position:
                handle_position(stream_frame);
                break;
        }
    } catch (...) {
        rethrow_with_context(MESSAGE_CONTEXT);
    }
}

void MexcServer::handle_login_refused(const std::string& why) {
    console::error(tavro::error("Authorisation FAILED!",
                                "tavro::adapters::MexcServer::on_wss_client_message()"),
                   "ERROR");
    notify_journal_error("Authorization on API WebSocket channel failed");
    connection.refuse_login(why);
}

void MexcServer::handle_depth(const mexc::DepthUpdate& push) {
    bool reseed = false;
    {
        std::lock_guard lock(orderbook_mutex);
        const mexc::DepthStep step = mexc::apply_push(depth_book, push);
        if (step == mexc::DepthStep::applied &&
            encode_orderbook(depth_book.levels_changed ? BookLevels::may_have_changed
                                                       : BookLevels::as_last_encoded)) {
            hand_off_orderbook();
        }
        if (step == mexc::DepthStep::applied) depth_book.levels_changed = false;
        reseed = step == mexc::DepthStep::reseed;
    }
    if (!reseed || now() < last_snapshot_request.load() + SNAPSHOT_SPACING) return;
    read_or_report(&MexcServer::fetch_depth_snapshot);
}

void MexcServer::handle_deals(const std::vector<mexc::Deal>& deals) {
    for (const mexc::Deal& deal : deals) {
        notify_trade(deal.time, AssetAmount(deal.price), ContractQuantity(deal.quantity));
    }
    if (const mexc::Deal* last = mexc::last_trade(deals)) {
        last_price.set_pushed(last->price, last->time);
    }
}

void MexcServer::handle_position(const mexc::StreamFrame& frame) {
    const std::shared_ptr<Instrument> selected = instrument.load();
    if (!selected) return;
    for (const mexc::PositionRecord& push : frame.positions) {
        if (push.symbol != selected->ticker) continue;
        position.set_pushed(ContractQuantity(push.size), frame.position_time);
        entry_price.set_pushed(UsdAmount(push.entry_price), frame.position_time);
        liquidation_price.set_pushed(UsdAmount(push.liquidation_price), frame.position_time);
        // One-way mode: one position a symbol.
        return;
    }
}

}  // namespace tavro::adapters
