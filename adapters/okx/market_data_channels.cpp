#include <simdjson.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <vector>

#include "adapters/book_levels.hpp"
#include "adapters/okx/exact_books5.hpp"
#include "adapters/okx/market_data_parse.hpp"
#include "adapters/okx/okx_json.hpp"
#include "adapters/okx/okx_server.hpp"

namespace tavro::adapters {

namespace {

using simdjson::ondemand::value;

// One per connection thread, so that a steady stream of books reuses its storage.
thread_local okx::BookSnapshot snapshot;

void stamp_with_now(OkxServer& server) {
    std::lock_guard lock(server.orderbook_mutex);
    server.orderbook.timestamp = server.now();
}

// Replaces the whole book with the element's levels, stamped with its "ts" when `venue_time`, and
// broadcasts it.
void apply_snapshot(OkxServer& server, const okx::BookSnapshot& snapshot, bool venue_time) {
    std::lock_guard lock(server.orderbook_mutex);
    if (venue_time) {
        server.orderbook.timestamp = OkxServer::time_point(std::chrono::milliseconds(snapshot.ts));
    }
    const auto ts = static_cast<std::uint64_t>(snapshot.ts);
    replace_levels(server.orderbook.asks, snapshot.asks, ts);
    replace_levels(server.orderbook.bids, snapshot.bids, ts);
    server.broadcast_orderbook();
}

// Each element replaces the whole book and is broadcast; a failing element leaves both sides
// empty. The book's time is the time of handling, or with `venue_time` the "ts" of the last
// element applied: the time of handling is then read only when no element is applied.
void apply_book_push(OkxServer& server, okx::Frame& frame, bool venue_time) {
    if (!venue_time) stamp_with_now(server);
    bool stamped_by_venue = false;
    const auto fail = [&] {
        if (venue_time && !stamped_by_venue) stamp_with_now(server);
        server.clear_orderbook();
    };
    if (frame.data.error()) {
        fail();
        throw simdjson::simdjson_error(simdjson::INCORRECT_TYPE);
    }
    for (auto element : frame.data.value_unsafe()) {
        try {
            okx::read_book_snapshot(element.value(), snapshot);
        } catch (...) {
            fail();
            throw;
        }
        apply_snapshot(server, snapshot, venue_time);
        stamped_by_venue = venue_time;
    }
    if (venue_time && !stamped_by_venue) stamp_with_now(server);
}

template <typename Apply>
void for_each_element(okx::Frame& frame, Apply apply) {
    if (frame.data.error()) throw simdjson::simdjson_error(simdjson::INCORRECT_TYPE);
    for (auto element : frame.data.value_unsafe()) apply(element.value());
}

// An empty limit is no limit: the field becomes NaN, and is not broadcast again while it stays
// so.
void set_limit(ServerField<double>& field, double limit) {
    if (std::isnan(limit) && std::isnan(field.get())) return;
    field.set(limit);
}

}  // namespace

bool OkxServer::handle_exact_books5(std::string_view text) {
    if (!okx::read_exact_books5(text, snapshot)) return false;
    apply_snapshot(*this, snapshot, true);
    return true;
}

void OkxServer::handle_books5(okx::Frame& frame) { apply_book_push(*this, frame, true); }

void OkxServer::handle_bbo_tbt(okx::Frame& frame) { apply_book_push(*this, frame, false); }

void OkxServer::handle_index_tickers(okx::Frame& frame) {
    for_each_element(frame,
                     [this](value element) { index_price.set(okx::read_price(element, "idxPx")); });
}

void OkxServer::handle_price_limit(okx::Frame& frame) {
    for_each_element(frame, [this](value element) {
        const okx::PriceLimits limits = okx::read_price_limits(element);
        set_limit(max_price, limits.buy);
        set_limit(min_price, limits.sell);
    });
}

void OkxServer::handle_tickers(okx::Frame& frame) {
    for_each_element(frame,
                     [this](value element) { last_price.set(okx::read_price(element, "last")); });
}

void OkxServer::handle_mark_price(okx::Frame& frame) {
    for_each_element(frame,
                     [this](value element) { mark_price.set(okx::read_price(element, "markPx")); });
}

}  // namespace tavro::adapters
