#include "adapters/kucoin/private_pushes.hpp"

#include "adapters/kucoin/venue_reply.hpp"
#include "adapters/venue_frame.hpp"
#include "adapters/venue_members.hpp"

namespace tavro::adapters::kucoin {

namespace {

using simdjson::ondemand::object;

PrivateTopic topic_of(std::string_view topic) {
    if (topic == "order.UNIFIED") return PrivateTopic::order;
    if (topic == "execution.UNIFIED") return PrivateTopic::execution;
    if (topic == "position.UNIFIED") return PrivateTopic::position;
    if (topic == "leverage.UNIFIED") return PrivateTopic::leverage;
    return PrivateTopic::none;
}

void read_order(object& record, const InstrumentLookup& lookup, PrivatePush& push) {
    if (required_string(record, "ci").empty()) return;
    // Every record names the event that made it; the status tells what came of the order.
    required_string(record, "eT");
    push.order = parse_order(record, nullptr, lookup);
}

void read_execution(object& record, Execution& execution) {
    execution.trade_id = required_string(record, "ti");
    if (const auto error = record.find_field_unordered("E").get_int64().get(execution.time)) {
        unreadable("E", error);
    }
    execution.venue_order_id = required_string(record, "oi");
    execution.client_order_id = required_string(record, "ci");
    execution.symbol = required_string(record, "s");
    execution.fee = required_number(record, "f");
    // A fill of no quantity is no fill.
    execution.quantity = required_number(record, "q", Sign::positive);
    execution.price = required_number(record, "p", Sign::not_negative);
    execution.buy = required_string(record, "S") == "BUY";
    const std::string_view role = required_string(record, "lR");
    if (role == "TAKER") {
        execution.market_role = static_cast<std::int32_t>(MarketRole::taker);
    } else if (role == "MAKER") {
        execution.market_role = static_cast<std::int32_t>(MarketRole::maker);
    }
}

void read_position(object& record, PrivatePush& push) {
    push.symbol = required_string(record, "s");
    push.quantity = required_number(record, "q");
    push.entry_price = required_number(record, "eP", Sign::not_negative);
    push.liquidation_price = required_number(record, "lP", Sign::not_negative);
    push.unrealised_profit = required_number(record, "uPL");
}

}  // namespace

PrivatePush read_private_push(std::string_view text, const InstrumentLookup& lookup) {
    VenueFrame frame(text);
    PrivatePush push;
    auto members = frame_members(frame);
    if (!members) return push;
    const auto topic = string_member(*members, "T");
    if (!topic) return push;
    const PrivateTopic kind = topic_of(*topic);
    if (kind == PrivateTopic::none) return push;
    object record;
    if (const auto error = members->find_field_unordered("d").get_object().get(record)) {
        unreadable("d", error);
    }
    switch (kind) {
        case PrivateTopic::order:
            read_order(record, lookup, push);
            break;
        case PrivateTopic::execution:
            read_execution(record, push.execution);
            break;
        case PrivateTopic::position:
            read_position(record, push);
            break;
        default:
            push.symbol = required_string(record, "s");
            push.leverage = required_number(record, "l", Sign::positive);
            break;
    }
    push.topic = kind;
    return push;
}

}  // namespace tavro::adapters::kucoin
