#include "adapters/bybit/order_query_replies.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <utility>

#include "adapters/bybit/order_record_reading.hpp"
#include "adapters/bybit/venue_reply.hpp"
#include "adapters/error_context.hpp"
#include "adapters/venue_members.hpp"
#include "adapters/venue_numbers.hpp"
#include "foundation/exception.hpp"

namespace tavro::adapters::bybit {

namespace {

using simdjson::ondemand::object;

[[noreturn]] void corrupted_query_member(std::string_view field) {
    throw tavro::exception("Corrupted field \"" + std::string(field) + "\" in server packet", "");
}

// The number of a member that must be present.
double required_number(const std::optional<std::string>& text, std::string_view field, Sign sign) {
    if (!text) corrupted_query_member(field);
    const auto number = parse_decimal(*text, sign);
    if (!number) corrupted_query_member(field);
    return *number;
}

// Milliseconds since the epoch, written in decimal digits only, up to the last time the system
// clock can hold.
std::optional<std::int64_t> milliseconds_of(std::string_view text) {
    static const std::int64_t LATEST = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::system_clock::duration::max())
                                           .count();
    std::int64_t milliseconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        milliseconds < 0 || milliseconds > LATEST) {
        return std::nullopt;
    }
    return milliseconds;
}

// Walks the objects of "result"."list" and reads "result"."nextPageCursor"; any other shape
// fails.
std::string for_each_listed(std::string_view text, const std::function<void(object&)>& visit) {
    Reply reply(text);
    auto result = reply.result();
    if (!result) throw tavro::exception("The reply holds no \"result\" object", "");
    simdjson::ondemand::array list;
    if (result->find_field_unordered("list").get_array().get(list)) {
        throw tavro::exception("Field \"list\" of the reply is no array", "");
    }
    for (auto element : list) {
        object listed;
        if (element.get_object().get(listed)) {
            throw tavro::exception("An element of \"list\" is no object", "");
        }
        visit(listed);
    }
    std::string cursor = string_copy(*result, "nextPageCursor").value_or("");
    // Sent back as it came, in the query of the next request: it must not end or split it.
    if (cursor.find_first_of("&# ") != std::string::npos) {
        throw tavro::exception("Field \"nextPageCursor\" is no cursor: " + cursor, "");
    }
    return cursor;
}

// Reads a fill or nothing when one of its members is missing or of another kind.
std::optional<Execution> read_execution(object& members) {
    Execution fill;
    const auto text = [&](std::string_view key) { return string_copy(members, key); };
    const auto trade_id = text("execId");
    const auto venue_id = text("orderId");
    const auto client_id = text("orderLinkId");
    const auto symbol = text("symbol");
    const auto side = text("side");
    const auto price = text("execPrice");
    const auto quantity = text("execQty");
    const auto fee = text("execFee");
    bool maker = false;
    const bool maker_read = !members.find_field_unordered("isMaker").get_bool().get(maker);
    const auto time = text("execTime");
    if (!trade_id || trade_id->empty() || !venue_id || !client_id || !symbol || !side ||
        (*side != "Buy" && *side != "Sell") || !price || !quantity || !fee || !maker_read ||
        !time) {
        return std::nullopt;
    }
    const auto price_number = parse_decimal(*price, Sign::positive);
    const auto quantity_number = parse_decimal(*quantity, Sign::positive);
    const auto fee_number = parse_decimal(*fee, Sign::any);
    const auto milliseconds = milliseconds_of(*time);
    if (!price_number || !quantity_number || !fee_number || !milliseconds) return std::nullopt;
    fill.trade_id = *trade_id;
    fill.venue_order_id = *venue_id;
    fill.client_order_id = *client_id;
    fill.symbol = *symbol;
    fill.buy = *side == "Buy";
    fill.price = *price_number;
    fill.quantity = *quantity_number;
    fill.fee = positive_zero(*fee_number);
    fill.market_role = maker ? MarketRole::maker : MarketRole::taker;
    fill.time = *milliseconds;
    return fill;
}

}  // namespace

VenueOrderRecord venue_record_of(const OrderRecord& record) {
    VenueOrderRecord read;
    if (record.venue_order_id.empty()) corrupted_query_member("orderId");
    read.external_order_id = ExternalOrderID(record.venue_order_id);
    const auto status = order_status_of(record.status.value_or(""));
    if (!status) corrupted_query_member("orderStatus");
    read.status = *status;
    required_number(record.quantity, "qty", Sign::positive);
    const double price = required_number(record.price, "price", Sign::not_negative);
    if (price > 0) read.price = price;
    read.filled_quantity =
        required_number(record.filled_quantity, "cumExecQty", Sign::not_negative);
    if (!record.average_price) corrupted_query_member("avgPrice");
    if (!record.average_price->empty()) {
        read.average_price = required_number(record.average_price, "avgPrice", Sign::not_negative);
    }
    read.fee = positive_zero(required_number(record.fee, "cumExecFee", Sign::any));
    if (record.profit) {
        read.pnl = positive_zero(required_number(record.profit, "closedPnl", Sign::any) + read.fee);
        if (!std::isfinite(read.pnl)) corrupted_query_member("closedPnl");
    }
    if (!record.order_type) corrupted_query_member("orderType");
    if (*record.order_type == "Market") read.market_role = MarketRole::taker;
    // The core cancels an accepted order the venue says it rejected.
    if (read.status == OrderStatus::cancelled || read.status == OrderStatus::rejected) {
        read.cancellation_reason = cancellation_reason_of(record);
    }
    if (read.status == OrderStatus::rejected && record.reject_reason &&
        *record.reject_reason != "EC_NoError") {
        read.note = *record.reject_reason;
    }
    return read;
}

OrderListPage read_order_list(std::string_view reply) {
    try {
        OrderListPage page;
        bool every_time_read = true;
        page.next_cursor = for_each_listed(reply, [&](object& members) {
            const OrderRecord record = read_order_record(members);
            const auto created = milliseconds_of(record.created_time.value_or(""));
            every_time_read = every_time_read && created.has_value();
            if (created) {
                const std::chrono::system_clock::time_point time{
                    std::chrono::milliseconds(*created)};
                if (!page.earliest_created || time < *page.earliest_created) {
                    page.earliest_created = time;
                }
            }
            if (record.client_order_id.empty()) return;
            try {
                page.records.insert_or_assign(record.client_order_id, venue_record_of(record));
            } catch (const tavro::exception&) {
                page.records.erase(record.client_order_id);
                page.malformed.insert(record.client_order_id);
            }
        });
        // A client id with a malformed record answers nothing, whatever its other records say.
        for (const auto& id : page.malformed) page.records.erase(id);
        if (!every_time_read) page.earliest_created.reset();
        return page;
    } catch (...) {
        rethrow_with_context("tavro::adapters::bybit::read_order_list()");
    }
}

ExecutionPage read_executions(std::string_view reply) {
    try {
        ExecutionPage page;
        page.next_cursor = for_each_listed(reply, [&](object& members) {
            if (auto fill = read_execution(members)) {
                page.fills.push_back(std::move(*fill));
            } else {
                ++page.malformed;
            }
        });
        return page;
    } catch (...) {
        rethrow_with_context("tavro::adapters::bybit::read_executions()");
    }
}

}  // namespace tavro::adapters::bybit
